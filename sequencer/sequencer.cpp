#include "sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rule.h"

namespace quorvel {
namespace {

// Float to integer conversions, written out: NaN gives 0 and values beyond
// the type's range give its limits, where a plain cast would be undefined.
int64_t saturate_int64(const double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 0x1p63) {
        return std::numeric_limits<int64_t>::max();
    }
    if (x < -0x1p63) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(x);
}

int32_t saturate_int32(const double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 0x1p31) {
        return std::numeric_limits<int32_t>::max();
    }
    if (x <= -0x1p31) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(x);  // truncates toward zero
}

}  // namespace

namespace {

// x rounded to a whole number, ties to even, as std::nearbyint rounds in
// round-to-nearest mode, the mode that the plug-in's thread runs in.  A
// magnitude below 2^52 plus 2^52 lies where the doubles are the whole
// numbers, so the addition rounds it, and 2^52 is even, so a tie goes to
// the even neighbour; taking 2^52 away again is exact.  A larger magnitude
// is whole already, and a NaN passes through.  Written out because
// nearbyint is a library call on baseline x86-64 and runs on every block.
[[gnu::always_inline]] inline double round_to_even(const double x) {
    constexpr double whole = 0x1p52;
    const double magnitude = std::fabs(x);
    if (!(magnitude < whole)) {
        return x;
    }
    return std::copysign((magnitude + whole) - whole, x);
}

[[gnu::always_inline]] inline uint32_t count_active(const float step_count) {
    // The low 32 bits of the 64-bit value make every negative whole number
    // a large count.
    const auto wide = saturate_int64(round_to_even(static_cast<double>(step_count)));
    const auto n = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    if (n == 0) {
        return 1;
    }
    return n > step_total ? step_total : n;
}

// The minimum with hi, then the maximum with lo, each taking the other
// operand for a NaN one, as fmin and fmax do: a NaN x gives hi.  Written out
// because the limits are never NaN, and this runs on every block.
constexpr double limit(const double x, const double lo, const double hi) {
    const double below = x < hi ? x : hi;
    return below > lo ? below : lo;
}

[[gnu::always_inline]] inline int32_t step_length(const float tempo, const float division,
                                                  const float sample_rate) {
    // A NaN tempo or division acts as its upper limit.
    const double bpm = limit(static_cast<double>(tempo), tempo_min, tempo_max);
    const double note = limit(static_cast<double>(division), division_min, division_max);
    // This association is part of the rule: regrouping changes the result
    // for some inputs (a rate of 11 at 11 BPM gives 239, not 240).
    const double beat = 60.0 / bpm;
    const double step = beat * note;
    const double seconds = static_cast<double>(sample_rate) * step;
    return saturate_int32(seconds * 4.0);
}

// Inlined into the fast path, where the first pitch of a block stands
// between the block's start and its first output store.
[[gnu::always_inline]] inline float pitch_of(const float v, const float o) {
    return static_cast<float>(
        std::fma(static_cast<double>(v), semitone_octaves, static_cast<double>(o)) *
        octave_pitch);
}

}  // namespace

uint32_t active_steps(const float step_count) { return count_active(step_count); }

int32_t step_samples(const float tempo, const float division, const float sample_rate) {
    return step_length(tempo, division, sample_rate);
}

float pitch(const float v, const float o) { return pitch_of(v, o); }

namespace {

// The fast path.  It walks a block from event to event, where an event is a
// sample in which move_on_gates (rule.h) can do more than advance the
// counter, and hands each event sample to move_on_gates itself, so that the
// rule stays in one place.  Between two events nothing but the counter
// changes, so the output there is one constant.  Events are found thus:
//
//  - After a move, a reset or an activation the counter stays at or below
//    step_samples for the next step_samples - counter samples, so no forward
//    or back gate can be accepted there: only a high reset is an event.
//  - Past that, any high gate is one; a sample whose gates are all low only
//    advances the counter.
//
// Each stretch between events is searched and filled in one pass that reads
// the gates of each chunk, vector or sample before it writes their output,
// and that stops at the event: so pitch_out may share a gate's buffer.  A
// sample's gates are read again only near an event (the chunk that holds
// it is looked at once more, a vector at a time) and in the first and last
// vector of a stretch.

// Four floats, the vector width that every 64-bit x86 and ARM processor
// has, so the same code runs on both (and on a processor without vectors,
// where the compiler lowers the vector types to scalar code).  Loads and
// stores go through memcpy, so any alignment will do.
constexpr uint32_t width = 4;
using Floats = float __attribute__((vector_size(width * sizeof(float))));
using Mask = int32_t __attribute__((vector_size(width * sizeof(float))));
using Words = uint64_t __attribute__((vector_size(width * sizeof(float))));

// Copied, not computed: no arithmetic touches the value's bits.  Built in
// a vector register: a splat through memory leads g++ to keep the constant
// in two general registers and write each vector as two 8-byte stores.
[[gnu::always_inline]] inline Floats splat(const float value) {
    return Floats{value, value, value, value};
}

[[gnu::always_inline]] inline Floats load(const float* const from) {
    Floats v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(float* const to, const Floats v) {
    std::memcpy(to, &v, sizeof v);
}

template <size_t n>
[[gnu::always_inline]] inline bool any_high_at(const float* const (&gates)[n], const size_t i) {
    bool high = false;
    for (const float* g : gates) {
        high |= is_high(g[i]);
    }
    return high;
}

// Lane k is all ones where lane k of the vector at `at` has a high gate.
// NaN compares false, so a NaN lane is low.
template <size_t n>
[[gnu::always_inline]] inline Mask high_mask(const float* const (&gates)[n], const size_t at) {
    Mask high = load(gates[0] + at) >= gate_threshold;
    for (size_t k = 1; k < n; ++k) {
        high |= load(gates[k] + at) >= gate_threshold;
    }
    return high;
}

[[gnu::always_inline]] inline bool any_lane(const Mask m) {
    const Words w = reinterpret_cast<Words>(m);
    uint64_t any = 0;
    for (uint32_t k = 0; k < width / 2; ++k) {
        any |= w[k];
    }
    return any != 0;
}

// Bit k set: lane k set.
[[gnu::always_inline]] inline uint32_t lane_bits(const Mask m) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < width; ++k) {
        bits |= static_cast<uint32_t>(m[k]) & (1u << k);
    }
    return bits;
}

// Running maxima of gate samples, a chunk of `vectors` vectors at a time: a
// chunk that leaves them below the threshold has no high gate, and they
// carry on to the next chunk.  A NaN sample compares false and leaves a
// maximum as it was, so a maximum that starts below the threshold stays
// free of NaN and reaches the threshold exactly when one of its samples is
// high.  Several maxima, so that no long chain of them holds a chunk back:
// four for one gate, eight for three, whose chunk has three times the loads.
template <uint32_t vectors, size_t n>
struct RunningMax {
    static constexpr uint32_t count = vectors < (n > 1 ? 8 : 4) ? vectors : (n > 1 ? 8 : 4);
    Floats top[count];

    RunningMax() {
        for (auto& t : top) {
            t = splat(-std::numeric_limits<float>::infinity());
        }
    }

    // Takes in the chunk of samples at `from`: whether one of its gates is
    // high (or one of an earlier chunk's).
    [[gnu::always_inline]] bool takes_high(const float* const (&gates)[n], const size_t from) {
#pragma GCC unroll 3
        for (size_t k = 0; k < n; ++k) {
#pragma GCC unroll 16
            for (uint32_t q = 0; q < vectors; ++q) {
                const Floats v = load(gates[k] + from + q * width);
                Floats& t = top[(k * vectors + q) % count];
                t = v > t ? v : t;
            }
        }
        Floats all = top[0];
#pragma GCC unroll 8
        for (uint32_t q = 1; q < count; ++q) {
            all = top[q] > all ? top[q] : all;
        }
        return any_lane(all >= gate_threshold);
    }
};

// Writes the constant over whole chunks of `vectors` vectors from `from`
// while their gates are all low; stops at the first chunk with a high gate,
// unwritten, or where less than a chunk is left.
template <uint32_t vectors, size_t n>
[[gnu::always_inline]] inline void fill_chunks(const float* const (&gates)[n], float* const out,
                                               const Floats constant, size_t& from,
                                               const size_t to) {
    constexpr size_t chunk = vectors * width;
    RunningMax<vectors, n> maxima;
    for (; to - from >= chunk; from += chunk) {
        if (maxima.takes_high(gates, from)) {
            return;
        }
#pragma GCC unroll 16
        for (uint32_t q = 0; q < vectors; ++q) {
            store(out + from + q * width, constant);
        }
    }
}

// Writes value to out from `from` up to the first sample in [from, to) in
// which one of the gates is high, and returns that sample's index, or to.
// The gates of each chunk, vector or sample are read before its output is
// written.  The search goes in chunks of 64 samples, then 16, then
// vectors, so that a high gate costs at most a few looks to pin down.
// look_first: a high gate is likely within the first few samples (a gate
// held high, a dense clock), so the first vector is looked at before any
// chunk.
template <bool look_first, size_t n>
[[gnu::always_inline]] inline uint32_t fill_until_high(const float* const (&gate_list)[n],
                                                       float* const out, const float value,
                                                       const uint32_t start, const uint32_t stop) {
    const float* gates[n];  // a local copy, kept in registers
    std::copy_n(gate_list, n, gates);
    size_t from = start;
    const size_t to = stop;
    const Floats constant = splat(value);
    // The vector at `at` has a high gate first in lane `lane`: value goes to
    // the lanes before it, and the lanes from it on keep their bits (a
    // gate's samples not read yet, where pitch_out shares that buffer).  One
    // blend, where a loop over the lanes would branch on where the gate was.
    const auto fill_before = [&](const size_t at, const uint32_t lane) {
        const Mask before = Mask{0, 1, 2, 3} < static_cast<int32_t>(lane);
        const Mask kept = reinterpret_cast<Mask>(load(out + at)) & ~before;
        store(out + at, reinterpret_cast<Floats>((reinterpret_cast<Mask>(constant) & before) | kept));
    };
    const auto found = [&](const size_t at, const Mask high) {
        const auto lane = static_cast<uint32_t>(std::countr_zero(lane_bits(high)));
        fill_before(at, lane);
        return static_cast<uint32_t>(at + lane);
    };
    if (to - from < width) {
        for (; from < to; ++from) {
            if (any_high_at(gates, from)) {
                break;
            }
            out[from] = value;
        }
        return static_cast<uint32_t>(from);
    }
    // A vector store that straddles two cache lines costs about two, so the
    // vectors after the first lie on the output's 16-byte boundaries (after
    // an event they would lie a sample or three off).  skew: how many
    // samples out + from lies past the boundary before it.
    const auto skew = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out + from) /
                                            sizeof(float) % width);
    if (look_first || skew != 0) {
        // Looked at whole; the chunk that follows reads its lanes from the
        // boundary on again.
        if (const Mask high = high_mask(gates, from); any_lane(high)) {
            return found(from, high);
        }
        if (skew != 0) {
            fill_before(from, width - skew);
            from += width - skew;
        }
    }
    fill_chunks<16>(gates, out, constant, from, to);
    fill_chunks<4>(gates, out, constant, from, to);
    // The chunk with the high gate, or what is left of the stretch after
    // whole chunks: a vector at a time.
    for (; to - from >= width; from += width) {
        if (const Mask high = high_mask(gates, from); any_lane(high)) {
            return found(from, high);
        }
        store(out + from, constant);
    }
    if (from == to) {
        return stop;
    }
    // One to three samples are left, and the stretch is at least a vector
    // long: the last vector of the stretch, over samples already done.
    // Their lanes are left out of the search (their gates were low, but
    // their buffer may hold output by now), and they get value again.
    const size_t last = to - width;
    const Mask fresh = Mask{0, 1, 2, 3} >= static_cast<int32_t>(from - last);
    if (const Mask high = high_mask(gates, last) & fresh; any_lane(high)) {
        return found(last, high);
    }
    store(out + last, constant);
    return stop;
}

// The pitch of each step, worked out the first time a block shows the step.
class Pitches {
public:
    explicit Pitches(const Controls& c) : c_(c) {}
    float of(const uint32_t step) {
        if ((known_ >> step & 1) == 0) {
            pitches_[step] = pitch_of(c_.step_values[step], c_.octave);
            known_ |= 1u << step;
        }
        return pitches_[step];
    }

private:
    const Controls& c_;
    uint32_t known_ = 0;  // bit k: pitches_[k] is set
    float pitches_[step_total];
};

[[gnu::always_inline]] inline Position run_fast(const Controls& c, const int32_t step_len,
                                                const Buffers& b, const uint32_t sample_count,
                                                const Position position) {
    const float* const reset[] = {b.reset_gate};
    const float* const all[] = {b.back_gate, b.forward_gate, b.reset_gate};
    float* const out = b.pitch_out;
    Pitches pitches(c);
    Position p = position;
    float shown = pitches.of(p.step);
    // Worked out at the first event, not before: most blocks have none.
    uint32_t active = 0;
    uint32_t i = 0;
    while (i < sample_count) {
        // The samples from i on in which the counter stays at or below step_len.
        const int64_t waiting = static_cast<int64_t>(step_len) - p.samples_since_move;
        uint32_t event;  // the next sample that goes through move_on_gates, or the end
        if (waiting > 0) {
            const uint32_t end =
                waiting < sample_count - i ? i + static_cast<uint32_t>(waiting) : sample_count;
            event = fill_until_high<false>(reset, out, shown, i, end);
            // No overflow: the counter stays at or below step_len.
            p.samples_since_move += static_cast<int32_t>(event - i);
            if (event == end) {
                i = end;
                continue;  // the wait is over, or the block
            }
        } else {
            event = fill_until_high<true>(all, out, shown, i, sample_count);
            // What advance_counter leaves after event - i samples.
            const int64_t counter = static_cast<int64_t>(p.samples_since_move) + (event - i);
            p.samples_since_move = static_cast<int32_t>(
                std::min<int64_t>(counter, std::numeric_limits<int32_t>::max()));
            if (event == sample_count) {
                break;
            }
        }
        i = event;
        if (active == 0) {
            active = count_active(c.step_count);  // 1 to 16
        }
        move_on_gates(is_high(b.back_gate[i]), is_high(b.forward_gate[i]), is_high(b.reset_gate[i]),
                      active, step_len, p);
        shown = pitches.of(p.step);
        out[i] = shown;
        ++i;
    }
    return p;
}

}  // namespace

Position run_block(const Controls& c, const float sample_rate, const Buffers& b,
                   const uint32_t sample_count, const Position position) {
    const int32_t step_len = step_length(c.tempo, c.division, sample_rate);
    if (sample_count == 0) {
        return position;
    }
    return run_fast(c, step_len, b, sample_count, position);
}

}  // namespace quorvel
