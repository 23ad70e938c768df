/*
 * Turns one pattern of notes into another: shifts, reversal, transposition and random changes,
 * each held to 0..127 and to the scale lock. apply_move works on a copy of its input and returns
 * it with a count of the notes that had to be held at an edge. Transposing moves go through
 * by_degree or by_octave and then land; reordering ones take their table from move_sources, which
 * callers can also use by itself. Randomness comes from the seed passed in, so equal input gives
 * equal output. view_range picks the octaves to show for a set of notes.
 */
#include "moves.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel::ui {
namespace {

constexpr double note_min = 0, note_max = 127;
constexpr double view_span_min = 36;  // semitones the lanes show at least

// `name` is the key that move_named looks up, exact to the letter; `label` is the text for
// display. The first match wins, so names must differ.
struct MoveNames {
    Move move;
    std::string_view name, label;
};
constexpr MoveNames move_names[] = {
    {Move::shift_left, "shift_left", "Shift left"},
    {Move::shift_right, "shift_right", "Shift right"},
    {Move::reverse, "reverse", "Reverse"},
    {Move::up, "up", "Up a semitone"},
    {Move::down, "down", "Down a semitone"},
    {Move::octave_up, "octave_up", "Up an octave"},
    {Move::octave_down, "octave_down", "Down an octave"},
    {Move::randomise, "randomise", "Randomise"},
    {Move::mutate, "mutate", "Mutate"},
};

// The highest and lowest notes in 0..127 that the lock allows.
double top(const ScaleLock& lock) {
    double v = note_max;
    // Walks down to the first allowed note: 126 if the lock refuses 127 and allows 126. A lock
    // that is on must allow some note in the range, or the walk has no end. bottom walks up under
    // the same rule.
    while (lock.on() && !lock.contains(static_cast<long>(v))) {
        v -= 1;
    }
    return v;
}

double bottom(const ScaleLock& lock) {
    double v = note_min;
    while (lock.on() && !lock.contains(static_cast<long>(v))) {
        v += 1;
    }
    return v;
}

// A step moved to w: held at the edge it would pass, and counted.
float land(const ScaleLock& lock, const double w, int& held) {
    // The edge itself may be outside the scale, so a held note goes to the outermost allowed one.
    // NaN fails both comparisons and passes through uncounted.
    if (w > note_max) {
        ++held;
        return static_cast<float>(top(lock));
    }
    if (w < note_min) {
        ++held;
        return static_cast<float>(bottom(lock));
    }
    return static_cast<float>(w);
}

float by_degree(const ScaleLock& lock, const float v, const int dir, int& held) {
    return land(lock, lock.step(v, dir), held);
}

// The octave is added before the lock picks its nearest note, and the range is checked last: 120
// up an octave asks for 132 and, if the lock leaves it above 127, is held at the top.
float by_octave(const ScaleLock& lock, const float v, const int dir, int& held) {
    return land(lock, lock.nearest(static_cast<double>(v) + 12 * dir), held);
}

}  // namespace

std::string_view move_name(const Move m) {
    for (const auto& n : move_names) {
        if (n.move == m) return n.name;
    }
    return "";
}

std::string_view move_label(const Move m) {
    for (const auto& n : move_names) {
        if (n.move == m) return n.label;
    }
    return "";
}

std::optional<Move> move_named(const std::string_view name) {
    for (const auto& n : move_names) {
        if (n.name == name) return n.move;
    }
    return std::nullopt;
}

// A xorshift generator. Zero would stay zero for ever under these shifts, so it is replaced first.
// The caller's state moves on with each call.
uint32_t next_random(uint32_t& state) {
    uint32_t x = state != 0 ? state : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// Entry k tells which step the new step k comes from. With a count of 4, shift_left gives 1 2 3 0,
// shift_right 3 0 1 2 and reverse 3 2 1 0; steps past the count keep their own place.
std::optional<StepSources> move_sources(const Move m, const int count) {
    const int n = std::clamp(count, 1, lane_count);
    StepSources from{};
    for (int k = 0; k < lane_count; ++k) {
        const int j = k >= n                  ? k
                      : m == Move::shift_left  ? (k + 1) % n
                      : m == Move::shift_right ? (k + n - 1) % n
                                               : n - 1 - k;
        from[static_cast<size_t>(k)] = j;
    }
    if (m == Move::shift_left || m == Move::shift_right || m == Move::reverse) {
        return from;
    }
    return std::nullopt;
}

MoveResult apply_move(const Move m, const MoveInput& in) {
    MoveResult out{in.notes, 0};
    const int n = std::clamp(in.count, 1, lane_count);
    const auto at = [](const int k) { return static_cast<size_t>(k); };
    const ScaleLock& lock = in.lock;
    uint32_t state = in.seed;
    switch (m) {
    case Move::shift_left:
    case Move::shift_right:
    case Move::reverse: {
        // Reads from in.notes and writes to out.notes, as doing it in place would overwrite notes
        // still to be moved. These three moves are the ones that get a table, so the optional
        // holds a value.
        const StepSources from = *move_sources(m, n);
        for (int k = 0; k < n; ++k) out.notes[at(k)] = in.notes[at(from[at(k)])];
        break;
    }
    case Move::up:
    case Move::down:
        for (int k = 0; k < n; ++k) {
            out.notes[at(k)] = by_degree(lock, in.notes[at(k)], m == Move::up ? 1 : -1, out.held);
        }
        break;
    case Move::octave_up:
    case Move::octave_down:
        for (int k = 0; k < n; ++k) {
            out.notes[at(k)] =
                by_octave(lock, in.notes[at(k)], m == Move::octave_up ? 1 : -1, out.held);
        }
        break;
    case Move::randomise: {
        std::vector<float> choices;
        // Rounded inwards to whole notes: 47.5 to 50.2 offers 48, 49 and 50.
        const double lo = std::max(std::ceil(in.low), note_min);
        const double hi = std::min(std::floor(in.high), note_max);
        for (double v = lo; v <= hi; v += 1) {
            if (!lock.on() || lock.contains(static_cast<long>(v))) {
                choices.push_back(static_cast<float>(v));
            }
        }
        if (choices.empty()) {
            break;  // a range with no note of the scale: nothing to pick from
        }
        for (int k = 0; k < n; ++k) {
            out.notes[at(k)] = choices[next_random(state) % choices.size()];
        }
        break;
    }
    case Move::mutate: {
        const auto count = static_cast<uint32_t>(n);
        const uint32_t picks = n >= 2 ? 1 + next_random(state) % 2 : 1;
        const uint32_t first = next_random(state) % count;
        uint32_t steps[2] = {first, first};
        if (picks == 2) {
            // Draws among the other steps and skips over the first, so the two differ. With 4
            // steps and first = 1, draws of 0, 1, 2 mean steps 0, 2, 3.
            const uint32_t j = next_random(state) % (count - 1);
            steps[1] = j >= first ? j + 1 : j;
        }
        for (uint32_t i = 0; i < picks; ++i) {
            const int dir = next_random(state) % 2 == 0 ? 1 : -1;
            out.notes[steps[i]] = by_degree(lock, out.notes[steps[i]], dir, out.held);
        }
        break;
    }
    }
    return out;
}

PitchRange view_range(const Notes& notes) {
    double lo = 1e9, hi = -1e9;
    for (const float v : notes) {
        if (!std::isnan(v)) {
            lo = std::min(lo, static_cast<double>(v));
            hi = std::max(hi, static_cast<double>(v));
        }
    }
    if (lo > hi) {
        lo = 48, hi = 84;
    }
    // Whole octaves with at least a semitone to spare, low no less than 0. Notes 60 to 67 give 48
    // to 72.
    double low = std::floor(std::max(lo - 1, 0.0) / 12) * 12;
    double high = std::ceil((hi + 1) / 12) * 12;
    while (high - low < view_span_min) {
        // Grows the side with less room, and only upwards once low is 0. For 48 to 72 around 60 to
        // 67 there is 5 above and 12 below, so the top becomes 84.
        if (low > 0 && high - hi >= lo - low) {
            low -= 12;
        } else {
            high += 12;
        }
    }
    return {low, high};
}

}  // namespace quorvel::ui
