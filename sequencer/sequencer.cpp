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

uint32_t active_steps(const float step_count) {
    // Ties to even under the default rounding mode; the low 32 bits of the
    // 64-bit value make every negative whole number a large count.
    const auto wide = saturate_int64(std::nearbyint(static_cast<double>(step_count)));
    const auto n = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    if (n == 0) {
        return 1;
    }
    return n > step_total ? step_total : n;
}

namespace {

// The minimum with hi, then the maximum with lo, each taking the other
// operand for a NaN one, as fmin and fmax do: a NaN x gives hi.  Written out
// because the limits are never NaN, and this runs on every block.
constexpr double limit(const double x, const double lo, const double hi) {
    const double below = x < hi ? x : hi;
    return below > lo ? below : lo;
}

}  // namespace

int32_t step_samples(const float tempo, const float division, const float sample_rate) {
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

float pitch(const float v, const float o) {
    return static_cast<float>(
        std::fma(static_cast<double>(v), semitone_octaves, static_cast<double>(o)) *
        octave_pitch);
}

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
// The first high reset at or after the current sample, and the first high
// forward or back, are each searched for once and kept until the walk
// passes them: the gates ahead of the walk have not been written, so what
// was found there still holds when pitch_out shares a gate's buffer.

// Four floats, the vector width that every 64-bit x86 and ARM processor
// has, so the same code runs on both.  Loads and stores go through memcpy,
// so any alignment will do.
constexpr uint32_t width = 4;
using Floats = float __attribute__((vector_size(width * sizeof(float))));
using Words = uint64_t __attribute__((vector_size(width * sizeof(float))));

// Copied, not computed: no arithmetic touches the value's bits.
[[gnu::always_inline]] inline Floats splat(const float value) {
    float lanes[width];
    std::fill_n(lanes, width, value);
    Floats v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

constexpr uint32_t vectors_per_chunk = 4;
// Samples looked at one by one before a search goes over to vectors.
constexpr uint32_t first_looks = 4;

template <size_t n>
[[gnu::always_inline]] inline bool any_high_at(const float* const (&gates)[n], const uint32_t i) {
    bool high = false;
    for (const float* g : gates) {
        high |= is_high(g[i]);
    }
    return high;
}

// Running maxima of gate samples, a chunk at a time: a chunk that leaves
// them below the threshold has no high gate, and they carry on to the next
// chunk.  A NaN sample compares false and leaves a maximum as it was, so a
// maximum that starts below the threshold stays free of NaN and reaches the
// threshold exactly when one of its samples is high.
struct RunningMax {
    Floats top[vectors_per_chunk];

    RunningMax() {
        for (auto& t : top) {
            t = splat(-std::numeric_limits<float>::infinity());
        }
    }

    // Takes in the chunk of samples at `from`: whether one of its gates is
    // high (or one of an earlier chunk's).
    template <size_t n>
    [[gnu::always_inline]] bool takes_high(const float* const (&gates)[n], const uint32_t from) {
#pragma GCC unroll 3
        for (size_t k = 0; k < n; ++k) {
#pragma GCC unroll 8
            for (uint32_t q = 0; q < vectors_per_chunk; ++q) {
                Floats v;
                std::memcpy(&v, gates[k] + from + q * width, sizeof v);
                top[q] = v > top[q] ? v : top[q];
            }
        }
        Floats all = top[0];
        for (uint32_t q = 1; q < vectors_per_chunk; ++q) {
            all = top[q] > all ? top[q] : all;
        }
        const Words high = reinterpret_cast<Words>(all >= gate_threshold);
        uint64_t any = 0;
        for (uint32_t k = 0; k < width / 2; ++k) {
            any |= high[k];
        }
        return any != 0;
    }
};

// The first sample in [from, to) in which one of the gates is high, or to.
template <size_t n>
[[gnu::always_inline]] inline uint32_t first_high(const float* const (&gate_list)[n],
                                                  uint32_t from, const uint32_t to) {
    constexpr uint32_t chunk = vectors_per_chunk * width;
    const float* gates[n];  // a local copy, kept in registers
    std::copy_n(gate_list, n, gates);
    // An event often comes within a few samples, as when a gate is held
    // high or a clock is dense: look at those one by one first.
    for (const uint32_t near = from + std::min(to - from, first_looks); from < near; ++from) {
        if (any_high_at(gates, from)) {
            return from;
        }
    }
    RunningMax maxima;
    for (; to - from >= chunk; from += chunk) {
        if (maxima.takes_high(gates, from)) {
            break;
        }
    }
    for (; from < to; ++from) {
        if (any_high_at(gates, from)) {
            return from;
        }
    }
    return to;
}

// Writes value to out[from..to).
[[gnu::always_inline]] inline void fill(float* const out, uint32_t from, const uint32_t to,
                                        const float value) {
    if (to - from < width) {
        for (; from < to; ++from) {
            out[from] = value;
        }
        return;
    }
    const Floats constant = splat(value);
    for (; to - from > width; from += width) {
        std::memcpy(out + from, &constant, sizeof constant);
    }
    // The last vector ends at to, over samples already written if need be.
    std::memcpy(out + to - width, &constant, sizeof constant);
}

// first_high and fill in one pass, for long runs: writes value to out from
// `from` up to the first sample in [from, to) in which one of the gates is
// high, and returns that sample's index, or to.  Each chunk's gates are read
// before its output is written.
template <size_t n>
[[gnu::always_inline]] inline uint32_t fill_until_high(const float* const (&gate_list)[n],
                                                       float* const out, const float value,
                                                       uint32_t from, const uint32_t to) {
    constexpr uint32_t chunk = vectors_per_chunk * width;
    const float* gates[n];
    std::copy_n(gate_list, n, gates);
    if (from < to && any_high_at(gates, from)) {
        return from;
    }
    const Floats constant = splat(value);
    RunningMax maxima;
    for (; to - from >= chunk; from += chunk) {
        if (maxima.takes_high(gates, from)) {
            break;
        }
#pragma GCC unroll 8
        for (uint32_t q = 0; q < vectors_per_chunk; ++q) {
            std::memcpy(out + from + q * width, &constant, sizeof constant);
        }
    }
    for (; from < to; ++from) {
        if (any_high_at(gates, from)) {
            return from;
        }
        out[from] = value;
    }
    return to;
}

// The pitch of each step, worked out the first time a block shows the step.
class Pitches {
public:
    explicit Pitches(const Controls& c) : c_(c) {}
    float of(const uint32_t step) {
        if ((known_ >> step & 1) == 0) {
            pitches_[step] = pitch(c_.step_values[step], c_.octave);
            known_ |= 1u << step;
        }
        return pitches_[step];
    }

private:
    const Controls& c_;
    uint32_t known_ = 0;  // bit k: pitches_[k] is set
    float pitches_[step_total];
};

// A wait at least this long is searched and filled in one pass; a shorter
// one has its reset gate searched to the end of the block at once, which
// serves the waits that follow too.
constexpr uint32_t long_run = 256;

[[gnu::always_inline]] inline void run_fast(const Controls& c, const uint32_t active,
                                            const int32_t step_len, const Buffers& b,
                                            const uint32_t sample_count, Position& position) {
    const float* const reset[] = {b.reset_gate};
    const float* const moves[] = {b.back_gate, b.forward_gate};
    const float* const all[] = {b.back_gate, b.forward_gate, b.reset_gate};
    float* const out = b.pitch_out;
    Pitches pitches(c);
    Position p = position;
    float shown = pitches.of(p.step);
    // Once known, and while i <= next_reset, no reset is high in
    // [i, next_reset); likewise forward and back with next_move.
    uint32_t next_reset = 0, next_move = 0;
    bool reset_known = false, move_known = false;
    uint32_t i = 0;
    while (i < sample_count) {
        reset_known = reset_known && next_reset >= i;
        move_known = move_known && next_move >= i;
        // The samples from i on in which the counter stays at or below step_len.
        const int64_t waiting = static_cast<int64_t>(step_len) - p.samples_since_move;
        uint32_t event;  // the next sample that goes through move_on_gates, or the end
        if (waiting > 0) {
            const uint32_t end =
                waiting < sample_count - i ? i + static_cast<uint32_t>(waiting) : sample_count;
            if (!reset_known && end - i >= long_run) {
                event = fill_until_high(reset, out, shown, i, end);
                reset_known = event < end;
                next_reset = event;
            } else {
                if (!reset_known) {
                    next_reset = first_high(reset, i, sample_count);
                    reset_known = true;
                }
                event = std::min(next_reset, end);
                fill(out, i, event, shown);
            }
            // No overflow: the counter stays at or below step_len.
            p.samples_since_move += static_cast<int32_t>(event - i);
            if (event == end) {
                i = end;
                continue;  // the wait is over, or the block
            }
        } else {
            if (!reset_known && !move_known) {
                event = fill_until_high(all, out, shown, i, sample_count);
                next_reset = next_move = event;
            } else {
                if (!reset_known) {
                    next_reset = first_high(reset, i, sample_count);
                }
                if (!move_known) {
                    next_move = first_high(moves, i, sample_count);
                }
                event = std::min(next_reset, next_move);
                fill(out, i, event, shown);
            }
            reset_known = move_known = true;
            // What advance_counter leaves after event - i samples.
            const int64_t counter = static_cast<int64_t>(p.samples_since_move) + (event - i);
            p.samples_since_move = static_cast<int32_t>(
                std::min<int64_t>(counter, std::numeric_limits<int32_t>::max()));
            if (event == sample_count) {
                break;
            }
        }
        i = event;
        move_on_gates(is_high(b.back_gate[i]), is_high(b.forward_gate[i]), is_high(b.reset_gate[i]),
                      active, step_len, p);
        shown = pitches.of(p.step);
        out[i] = shown;
        ++i;
    }
    position = p;
}

}  // namespace

void run_block(const Controls& c, const float sample_rate, const Buffers& b,
               const uint32_t sample_count, Position& position) {
    const uint32_t active = active_steps(c.step_count);
    const int32_t step_len = step_samples(c.tempo, c.division, sample_rate);
    if (sample_count == 0) {
        return;
    }
    run_fast(c, active, step_len, b, sample_count, position);
}

}  // namespace quorvel
