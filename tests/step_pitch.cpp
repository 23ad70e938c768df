/*
 * Turns audio into fractional MIDI notes by finding the lag at which a stretch best repeats
 * itself. step_pitches cuts the stretches and pitch_of measures each one independently, with -1
 * marking those it cannot judge. No real note is negative, since 40 Hz is already about 27.5.
 */
#include "step_pitch.h"

#include <algorithm>
#include <cmath>

namespace quorvel::test {

double pitch_of(const std::vector<float>& samples, size_t begin, size_t end, double rate) {
    end = std::min(end, samples.size());
    const auto shortest = static_cast<size_t>(rate / 2000.0);
    const auto longest = static_cast<size_t>(rate / 40.0);
    // At 48 kHz the lags run from 24 to 1200, so 2400 samples are needed. Testing begin >= end
    // first keeps the unsigned subtraction from wrapping.
    if (begin >= end || end - begin < 2 * longest || shortest < 1) {
        return -1.0;
    }
    double energy = 0.0;
    for (size_t i = begin; i < end; ++i) {
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    if (energy / static_cast<double>(end - begin) < 1e-8) {
        return -1.0;
    }

    // The normalised autocorrelation at every lag up to the longest period.
    std::vector<double> r(longest + 2, 0.0);
    for (size_t lag = 1; lag < r.size(); ++lag) {
        double sum = 0.0, a = 0.0, b = 0.0;
        for (size_t i = begin; i + lag < end; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i + lag];
            a += static_cast<double>(samples[i]) * samples[i];
            b += static_cast<double>(samples[i + lag]) * samples[i + lag];
        }
        r[lag] = a > 0.0 && b > 0.0 ? sum / std::sqrt(a * b) : 0.0;
    }
    // Past the lobe around lag 0 (where the signal is still like itself
    // for want of time to change), the first peak near the highest one.
    size_t from = shortest;
    // If the correlation never falls to zero, best stays 0 and the result is -1.
    while (from <= longest && r[from] > 0.0) {
        ++from;
    }
    double best = 0.0;
    for (size_t lag = from; lag <= longest; ++lag) {
        best = std::max(best, r[lag]);
    }
    if (best < 0.5) {
        return -1.0;
    }
    for (size_t lag = from; lag <= longest; ++lag) {
        // A period of 100 also peaks at 200 and 300; taking the earliest avoids reading an octave
        // low.
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double curve = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
            // A parabola through three points places the peak between lags: 0.8, 1.0, 0.9 give a
            // shift of about +0.17.
            const double shift = curve < 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / curve : 0.0;
            const double hz = rate / (static_cast<double>(lag) + shift);
            return 69.0 + 12.0 * std::log2(hz / 440.0);
        }
    }
    return -1.0;
}

std::vector<double> step_pitches(const std::vector<float>& samples, double rate, double start,
                                 double step_length, size_t steps) {
    std::vector<double> notes;
    for (size_t k = 0; k < steps; ++k) {
        const double at = start + static_cast<double>(k) * step_length;
        const double begin = at + step_length / 4.0, end = at + step_length * 3.0 / 4.0;
        // A negative start cannot be converted to size_t; pushing -1 keeps notes[k] matched to
        // step k.
        notes.push_back(begin < 0.0 ? -1.0
                                    : pitch_of(samples, static_cast<size_t>(begin), static_cast<size_t>(end), rate));
    }
    return notes;
}

}  // namespace quorvel::test
