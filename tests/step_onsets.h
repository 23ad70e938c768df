// Where a synthesiser's notes begin, step by step: a synthesiser whose
// voices fall to silence between notes (ACE Reasonable Synth's do, to exact
// zeros, a release after each note-off) starts a note where its output rises
// above a floor after a stretch at or below it.  Plain samples in, a verdict
// out, so that a test can hold it against made-up bursts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::test {

// Each sample whose magnitude is above `floor` after at least `gap` samples
// at or below it (the file's start counts as such a stretch).
std::vector<size_t> onsets(const std::vector<float>& samples, float floor, size_t gap);

struct OnsetPattern {
    std::vector<int> hits;  // a step's notes, evenly spread over it; 0: a rest, silent up to the next
    double step_length = 0.0;  // samples
    size_t steps = 0;          // from the file's start; hits repeat over them
    double tolerance = 48.0;   // samples
    float floor = 1e-4f;
    size_t gap = 240;  // samples
};

struct OnsetVerdict {
    std::string failure;  // empty: the onsets are as the pattern says
    std::vector<double> offsets;  // each expected onset's measured one, minus its time, in samples
    double loudest_rest = 0.0;    // the peak magnitude over the rest steps
};

OnsetVerdict judge_onsets(const std::vector<float>& samples, const OnsetPattern& p);

}  // namespace quorvel::test
