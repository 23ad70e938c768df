// The pitch estimator of the Ardour test against made-up tones: a sine, a
// tone whose second harmonic is stronger than its fundamental, a low note
// and silence.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "step_pitch.h"

namespace quorvel::test {
namespace {

constexpr double rate = 48000.0;

double hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

// `seconds` of a tone at `note`, with harmonics of the given amplitudes.
std::vector<float> tone(double note, const std::vector<double>& harmonics, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    const double two_pi = 2.0 * std::acos(-1.0);
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        for (size_t h = 0; h < harmonics.size(); ++h) {
            v += harmonics[h] * std::sin(two_pi * hz(note) * static_cast<double>(h + 1) * static_cast<double>(i) / rate);
        }
        out[i] = static_cast<float>(0.3 * v);
    }
    return out;
}

TEST(StepPitch, FindsTheFundamental) {
    const struct {
        double note;
        std::vector<double> harmonics;
    } cases[] = {
        {69.0, {1.0}},                 // a sine
        {60.0, {0.4, 1.0, 0.5, 0.3}},  // the second harmonic the strongest
        {45.5, {1.0, 0.5, 0.33}},      // a quarter tone, low
        {88.0, {1.0}},                 // high (1.3 kHz)
    };
    for (const auto& c : cases) {
        const auto samples = tone(c.note, c.harmonics, 0.125);
        EXPECT_NEAR(pitch_of(samples, 1500, 4500, rate), c.note, 0.02) << c.note;
    }
    EXPECT_LT(pitch_of(std::vector<float>(6000, 0.0f), 1500, 4500, rate), 0.0);
}

TEST(StepPitch, MeasuresEachStepsMiddle) {
    // Three steps of 6000 samples; the notes change at the steps' starts,
    // with a click at each change, which the middle halves leave out.
    std::vector<float> samples;
    for (const double note : {60.0, 67.0, 64.0}) {
        auto step = tone(note, {1.0, 0.5}, 0.125);
        step[0] = 1.0f;
        samples.insert(samples.end(), step.begin(), step.end());
    }
    const auto notes = step_pitches(samples, rate, 0.0, 6000.0, 3);
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_NEAR(notes[0], 60.0, 0.02);
    EXPECT_NEAR(notes[1], 67.0, 0.02);
    EXPECT_NEAR(notes[2], 64.0, 0.02);
}

}  // namespace
}  // namespace quorvel::test
