#include "kernels.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "sequencer/rule.h"

namespace quorvel::bench {
namespace {

// The plug-in's width: four floats.
using Floats = float __attribute__((vector_size(4 * sizeof(float))));
using Words = int32_t __attribute__((vector_size(4 * sizeof(float))));
constexpr uint32_t lanes = 4;
constexpr uint32_t unroll = 4;  // independent maxima, so no chain of maxima holds a loop back

Floats load(const float* const from) {
    Floats v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

Floats splat(const float value) { return Floats{value, value, value, value}; }

// Maxima that started at minus infinity hold no NaN, so any order will do.
template <size_t n>
bool any_high(const Floats (&top)[n]) {
    Floats all = top[0];
    for (size_t q = 1; q < n; ++q) {
        all = top[q] > all ? top[q] : all;
    }
    const Words high = all >= gate_threshold;
    return (high[0] | high[1] | high[2] | high[3]) != 0;
}

}  // namespace

bool floor_reset(const float* const reset, float* const out, const uint32_t n, const float value) {
    const Floats constant = splat(value);
    Floats top[unroll];
    for (auto& t : top) {
        t = splat(-std::numeric_limits<float>::infinity());
    }
    // Pointers walked, not an index: g++ then keeps the loop free of
    // address arithmetic and of a repeat of the last stores.
    const float* r = reset;
    for (float* o = out; o != out + n; o += unroll * lanes, r += unroll * lanes) {
        for (uint32_t q = 0; q < unroll; ++q) {
            const Floats v = load(r + q * lanes);
            top[q] = v > top[q] ? v : top[q];
            std::memcpy(o + q * lanes, &constant, sizeof constant);
        }
    }
    return any_high(top);
}

bool floor_gates(const float* const back, const float* const forward, const float* const reset,
                 float* const out, const uint32_t n, const float value) {
    const Floats constant = splat(value);
    // Two maxima of its own for each gate, so that no long chain of maxima
    // holds the loop back; twelve would not fit in the registers.  Named,
    // not an array, which g++ would keep in memory.
    const Floats low = splat(-std::numeric_limits<float>::infinity());
    Floats b0 = low, b1 = low, f0 = low, f1 = low, r0 = low, r1 = low;
    const auto take = [](Floats& top, const float* const from) {
        const Floats v = load(from);
        top = v > top ? v : top;
    };
    const float *b = back, *f = forward, *r = reset;
    for (float* o = out; o != out + n; o += 2 * lanes, b += 2 * lanes, f += 2 * lanes, r += 2 * lanes) {
        take(b0, b);
        take(f0, f);
        take(r0, r);
        std::memcpy(o, &constant, sizeof constant);
        take(b1, b + lanes);
        take(f1, f + lanes);
        take(r1, r + lanes);
        std::memcpy(o + lanes, &constant, sizeof constant);
    }
    const Floats top[] = {b0, b1, f0, f1, r0, r1};
    return any_high(top);
}

void run_hoisted(const Controls& c, const float sample_rate, const Buffers& b,
                 const uint32_t sample_count, Position& position) {
    const uint32_t active = active_steps(c.step_count);
    const int32_t step_len = step_samples(c.tempo, c.division, sample_rate);
    float pitches[step_total];
    for (uint32_t k = 0; k < step_total; ++k) {
        pitches[k] = pitch(c.step_values[k], c.octave);
    }
    Position p = position;
    for (uint32_t i = 0; i < sample_count; ++i) {
        move_on_gates(is_high(b.back_gate[i]), is_high(b.forward_gate[i]),
                      is_high(b.reset_gate[i]), active, step_len, p);
        b.pitch_out[i] = pitches[p.step];
    }
    position = p;
}

}  // namespace quorvel::bench
