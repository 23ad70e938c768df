// Reads a recording of pitch_out made in a real host and checks that the
// pitch followed the steps: every stretch of constant pitch is the pitch of
// one active step, and each stretch is the step after the one before.
//
// usage: check_recording FILE MIN_MOVES STEP_COUNT OCTAVE NOTE...

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sequencer/sequencer.h"

namespace {

// The host's file keeps 32-bit integer samples: a pitch read back is within
// one step of 2^-31 of the plug-in's, far closer than two notes (1/60 apart).
constexpr double same_pitch = 1e-6;

int fail(const std::string& why) {
    std::fprintf(stderr, "check_recording: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(const int argc, char** argv) {
    if (argc < 6) {
        return fail("usage: check_recording FILE MIN_MOVES STEP_COUNT OCTAVE NOTE...");
    }
    const int min_moves = std::atoi(argv[2]);
    const auto active = quorvel::active_steps(std::strtof(argv[3], nullptr));
    const float octave = std::strtof(argv[4], nullptr);
    std::vector<double> expected;
    for (int i = 5; i < argc; ++i) {
        expected.push_back(quorvel::pitch(std::strtof(argv[i], nullptr), octave));
    }
    if (expected.size() < active) {
        return fail("fewer notes than active steps");
    }

    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (f == nullptr) {
        return fail(std::string("cannot read ") + argv[1] + ": " + sf_strerror(nullptr));
    }
    std::vector<double> samples(static_cast<size_t>(info.frames * info.channels));
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    const sf_count_t got = sf_readf_double(f, samples.data(), info.frames);
    sf_close(f);
    if (got != info.frames || info.frames == 0) {
        return fail("the recording is empty or short");
    }

    // Stretches of one pitch, in order; the first channel is pitch_out.
    std::vector<uint32_t> steps;
    std::vector<sf_count_t> lengths;
    sf_count_t gaps = 0;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        const double v = samples[static_cast<size_t>(i * info.channels)];
        // A cycle that the server dropped under load records as silence;
        // no step has the pitch 0, so it is no step's either.
        if (v == 0.0) {
            ++gaps;
            continue;
        }
        uint32_t step = active;
        for (uint32_t k = 0; k < active; ++k) {
            if (std::fabs(v - expected[k]) < same_pitch) {
                step = k;
            }
        }
        if (step == active) {
            return fail("sample " + std::to_string(i) + " is " + std::to_string(v) +
                        ", the pitch of no active step");
        }
        if (steps.empty() || steps.back() != step) {
            steps.push_back(step);
            lengths.push_back(0);
        }
        ++lengths.back();
    }
    if (gaps * 10 > info.frames) {
        return fail(std::to_string(gaps) + " of " + std::to_string(info.frames) +
                    " samples are silent");
    }
    std::printf("pitch_out over %.2f s at %d Hz walked the steps:",
                static_cast<double>(info.frames) / info.samplerate, info.samplerate);
    for (const uint32_t s : steps) {
        std::printf(" %u", s + 1);
    }
    std::printf("\n");
    for (size_t i = 1; i < steps.size(); ++i) {
        if (steps[i] != (steps[i - 1] + 1) % active) {
            return fail("step " + std::to_string(steps[i] + 1) + " came after step " +
                        std::to_string(steps[i - 1] + 1));
        }
    }
    const int moves = static_cast<int>(steps.size()) - 1;
    if (moves < min_moves) {
        return fail(std::to_string(moves) + " moves, expected at least " +
                    std::to_string(min_moves));
    }
    return 0;
}
