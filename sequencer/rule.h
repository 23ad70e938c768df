// The movement rule for one sample, and the plain per-sample loop built on
// it.  The loop is the direct reading of the rules: it is what every faster
// path must equal bit for bit, and the tests, the fuzzer and the benchmark
// hold the plug-in against it.
#pragma once

#include "sequencer.h"

namespace quorvel {

// NaN compares false, so a NaN gate sample is low.
constexpr bool is_high(const float gate) { return gate >= gate_threshold; }

constexpr uint32_t next_step(const uint32_t step, const uint32_t active) {
    return step + 1 < active ? step + 1 : 0;
}

// From a step at or above the active count (step_count was lowered) this
// goes down by one, not to the last active step.
constexpr uint32_t previous_step(const uint32_t step, const uint32_t active) {
    return step > 0 ? step - 1 : active - 1;
}

// The counter stops at its largest value: after any pause, however long, the
// first high gate still moves the pointer at once.
constexpr int32_t advance_counter(const int32_t samples) {
    return samples < std::numeric_limits<int32_t>::max() ? samples + 1 : samples;
}

// Gate logic for one sample.
constexpr void move_on_gates(const bool back, const bool forward, const bool reset,
                             const uint32_t active, const int32_t step_len,
                             Position& p) {
    if (reset) {
        // A reset sample does nothing else: the counter does not advance.
        p.step = 0;
        p.samples_since_move = 0;
        return;
    }
    p.samples_since_move = advance_counter(p.samples_since_move);
    if (p.samples_since_move <= step_len) {
        return;
    }
    if (forward) {
        p.step = next_step(p.step, active);
        if (back) {
            p.step = previous_step(p.step, active);
        }
        p.samples_since_move = 0;
    } else if (back) {
        p.step = previous_step(p.step, active);
        p.samples_since_move = 0;
    }
}

// The plain loop: the gate logic, then the output of the step now current.
inline void run_plain(const Controls& c, const float sample_rate, const Buffers& b,
                      const uint32_t sample_count, Position& position) {
    const uint32_t active = active_steps(c.step_count);
    const int32_t step_len = step_samples(c.tempo, c.division, sample_rate);
    Position p = position;
    for (uint32_t i = 0; i < sample_count; ++i) {
        move_on_gates(is_high(b.back_gate[i]), is_high(b.forward_gate[i]),
                      is_high(b.reset_gate[i]), active, step_len, p);
        b.pitch_out[i] = pitch(c.step_values[p.step], c.octave);
    }
    position = p;
}

}  // namespace quorvel
