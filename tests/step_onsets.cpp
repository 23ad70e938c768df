/*
 * Finds where notes begin in audio and checks those starts against a repeating pattern of notes
 * per step. judge_onsets lays the pattern out as due times, measuring the rests on the way, then
 * walks that list beside the starts that onsets found. The first mismatch ends the walk with a
 * failure text.
 */
#include "step_onsets.h"

#include <algorithm>
#include <cmath>

namespace quorvel::test {

std::vector<size_t> onsets(const std::vector<float>& samples, const float floor, const size_t gap) {
    std::vector<size_t> found;
    size_t quiet = gap;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= floor) {
            ++quiet;
            continue;
        }
        if (quiet >= gap) {
            found.push_back(i);
        }
        // A loud sample restarts the count, so a wave's brief dips through zero do not split a
        // note: with a gap of 240, 239 quiet samples in a row start nothing new.
        quiet = 0;
    }
    return found;
}

OnsetVerdict judge_onsets(const std::vector<float>& samples, const OnsetPattern& p) {
    OnsetVerdict v;
    // Negated so that a NaN step length is refused too.
    if (p.hits.empty() || !(p.step_length > 0.0) || p.steps == 0 ||
        p.step_length * static_cast<double>(p.steps) > static_cast<double>(samples.size())) {
        v.failure = "no pattern, or the audio is shorter than its steps";
        return v;
    }
    struct Expected {
        double at;
        size_t step, hit;
    };
    std::vector<Expected> expected;
    for (size_t k = 0; k < p.steps; ++k) {
        const int n = p.hits[k % p.hits.size()];
        const double start = static_cast<double>(k) * p.step_length;
        if (n == 0) {
            const auto begin = samples.begin() + static_cast<long>(std::lround(start));
            // Up to the next step's note, which may come within the tolerance early.
            const auto end = samples.begin() + static_cast<long>(std::lround(start + p.step_length - p.tolerance));
            for (auto it = begin; it != end; ++it) {
                v.loudest_rest = std::max(v.loudest_rest, static_cast<double>(std::fabs(*it)));
            }
        }
        for (int j = 0; j < n; ++j) {
            // A step of 6000 samples with 3 notes puts them 0, 2000 and 4000 after its start.
            // Times come out in rising order, so one index can walk them below.
            expected.push_back({start + p.step_length * j / n, k, static_cast<size_t>(j)});
        }
    }
    const auto heard = onsets(samples, p.floor, p.gap);
    const double end = p.step_length * static_cast<double>(p.steps);
    const auto where = [&](const Expected& e) {
        return "step " + std::to_string(e.step + 1) + "'s note " + std::to_string(e.hit + 1) + " (due at sample " +
               std::to_string(std::lround(e.at)) + ")";
    };
    size_t next = 0;
    for (const size_t at : heard) {
        // One due at the end is the first of the steps after.
        if (static_cast<double>(at) >= end - p.tolerance) {
            break;
        }
        const double a = static_cast<double>(at);
        // With a note due at 3000 and a tolerance of 48, a start at 3048 matches, but one at 3049
        // means the due note is missing.
        if (next < expected.size() && a > expected[next].at + p.tolerance) {
            v.failure = "no note began at " + where(expected[next]);
            return v;
        }
        if (next == expected.size() || a < expected[next].at - p.tolerance) {
            const auto step = static_cast<size_t>(a / p.step_length);
            v.failure = "a note began at sample " + std::to_string(at) + ", in step " + std::to_string(step + 1) +
                        ", where none was due";
            return v;
        }
        v.offsets.push_back(a - expected[next].at);
        ++next;
    }
    if (next < expected.size()) {
        v.failure = "no note began at " + where(expected[next]);
        return v;
    }
    // A note held over into a rest has no start there, so the walk cannot notice it; the peak
    // does.
    if (v.loudest_rest > p.floor) {
        v.failure = "a rest step is not silent: its peak is " + std::to_string(v.loudest_rest);
    }
    return v;
}

}  // namespace quorvel::test
