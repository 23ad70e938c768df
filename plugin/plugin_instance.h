// The instance record that the host holds as its LV2_Handle.
#pragma once

#include <cstdint>

#include "../sequencer/sequencer.h"

namespace quorvel {

struct PluginInstance {
    // Input ports.  tempo and division stand here among the inputs although
    // their port indices are the last two: the indices are the interface.
    const float* back_gate;     // per sample
    const float* forward_gate;  // per sample
    const float* step_count;    // control
    const float* reset_gate;    // per sample
    const float* octave;        // control, octaves
    const float* tempo;         // control, beats per minute
    const float* division;      // control, fraction of a whole note
    const float* step_values[step_total];  // control, semitones; element k is port 5 + k

    // Output ports.
    float* pitch_out;     // per sample
    float* current_step;  // control, index of the current step

    float sample_rate;            // Hz, as given to instantiate, in single precision
    uint32_t step;                // index of the current step, 0..15
    int32_t samples_since_move;   // samples since the last move, reset or activation
};

}  // namespace quorvel
