// What the benchmark holds the plug-in against, compiled as the plug-in is
// and apart from the benchmark's loop, so that each is one real call.
#pragma once

#include <cstdint>

#include "sequencer/sequencer.h"

namespace quorvel::bench {

// The floor of a block in which a move has happened and the step length has
// not passed again (a clock, a held gate): the reset gate read and a
// running maximum kept, four samples at a time, and one value written to
// every output sample.  Whether a reset sample was high.  n is a multiple
// of 16.
bool floor_reset(const float* reset, float* out, uint32_t n, float value);

// The floor of a block in silence past the step length: all three gates
// read into running maxima and one value written.  Whether a gate was high.
bool floor_gates(const float* back, const float* forward, const float* reset, float* out,
                 uint32_t n, float value);

// The plain per-sample loop of the rules with each step's pitch worked out
// once before the sample loop: the best plain reading, not the literal one
// (run_plain works out a pitch on every sample).
void run_hoisted(const Controls& c, float sample_rate, const Buffers& b, uint32_t sample_count,
                 Position& position);

}  // namespace quorvel::bench
