// The pitch of a synthesiser's audio, step by step: over the middle half
// of each step, the fundamental from the autocorrelation's first peak that
// comes near its highest (so that a strong harmonic does not pass for the
// fundamental), as a MIDI note number with its fraction.  Plain samples in,
// notes out, so that a test can hold it against made-up tones.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::test {

// The note sounding over samples [begin, end), or a negative number when
// the stretch is silent or holds no pitch between 40 Hz and 2 kHz.
double pitch_of(const std::vector<float>& samples, size_t begin, size_t end, double rate);

// pitch_of over the middle half of each of `steps` steps of `step_length`
// samples from `start`.
std::vector<double> step_pitches(const std::vector<float>& samples, double rate, double start,
                                 double step_length, size_t steps);

}  // namespace quorvel::test
