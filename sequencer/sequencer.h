// The sequencer engine: block values, pitch and one block of samples.
// Free of LV2 types, so that tests, tools and benchmarks drive it directly.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace quorvel {

static_assert(std::numeric_limits<float>::is_iec559 &&
                  std::numeric_limits<double>::is_iec559,
              "the pitch and timing rules are written for IEEE 754 arithmetic");

constexpr uint32_t step_total = 16;

// Double nearest to 1/12 (it lies just below 1/12).
constexpr double semitone_octaves = std::bit_cast<double>(UINT64_C(0x3FB5555555555555));
// Double nearest to 0.2: the pitch of one octave.
constexpr double octave_pitch = std::bit_cast<double>(UINT64_C(0x3FC999999999999A));
// Single nearest to 0.4: a gate sample at or above it is high.
constexpr float gate_threshold = std::bit_cast<float>(UINT32_C(0x3ECCCCCD));

constexpr double tempo_min = 10.0;     // beats per minute
constexpr double tempo_max = 320.0;    // beats per minute
constexpr double division_min = 0.03125;  // a thirty-second note
constexpr double division_max = 1.0;      // a whole note

// The controls that one block reads, taken once at the start of the block.
struct Controls {
    float step_count;              // number of active steps, rounded and limited to 1..16
    float octave;                  // octaves added to every step's pitch
    float tempo;                   // beats per minute, limited to 10..320
    float division;                // step length as a fraction of a whole note
    float step_values[step_total]; // note value of each step, in semitones
};

// What an instance carries from one block to the next.
struct Position {
    uint32_t step;               // index of the current step, 0..15
    int32_t samples_since_move;  // samples since the last move, reset or activation
};

// The per-sample buffers of one block.  pitch_out may share its buffer
// with any of the gates: each sample's gates are read before it is written.
struct Buffers {
    const float* back_gate;
    const float* forward_gate;
    const float* reset_gate;
    float* pitch_out;
};

// Number of steps the pointer cycles through, from the step_count control.
uint32_t active_steps(float step_count);

// Shortest time between two moves, in samples.
int32_t step_samples(float tempo, float division, float sample_rate);

// Output sample for a note value v and an octave offset o.
float pitch(float v, float o);

// Renders one block: sample_count output samples.  Returns the position
// after the block.  Taken and returned by value, in registers: written back
// through a reference as two 4-byte fields, it would be read by the caller
// as one 8-byte value, a load that cannot be served from those two stores
// and waits for them to reach the cache.
Position run_block(const Controls& controls, float sample_rate, const Buffers& buffers,
                   uint32_t sample_count, Position position);

}  // namespace quorvel
