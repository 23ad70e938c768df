// Reads a recording of pitch_out made in a real host and checks that the
// pitch followed the steps: every stretch of constant pitch is the pitch of
// one active step, and each stretch is the step after the one before.
//
// With --within, the recording's second channel is the clock that drove
// forward_gate, recorded beside pitch_out in the same cycles, and every move
// must come with a click: no earlier than the click's first high sample and
// at most that many samples later.  So each step lasts as long as the clock
// says, and a cycle that the recorder drops takes as much from both channels.
//
// A busy machine makes a JACK server without real-time scheduling skip
// clients' cycles, and then the plug-in and the recorder may see the clock in
// different cycles: --excused N lets up to N moves (the skips that the server
// reported) miss their click, but never half of them.
//
// usage: check_recording [--within SAMPLES [--excused N]] FILE MIN_MOVES STEP_COUNT OCTAVE NOTE...

#include <sndfile.h>

#include <algorithm>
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

// A click is one burst of a few cycles: a rise past the gate's threshold
// within this many samples of the last click's start belongs to that click.
constexpr sf_count_t quiet = 4800;

int fail(const std::string& why) {
    std::fprintf(stderr, "check_recording: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long within = -1;  // samples; below 0, no clock in the recording
    long excused = 0;  // moves that may miss their click
    while (argc >= 3 && (std::string(argv[1]) == "--within" || std::string(argv[1]) == "--excused")) {
        (std::string(argv[1]) == "--within" ? within : excused) = std::atol(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 6) {
        return fail("usage: check_recording [--within SAMPLES [--excused N]] FILE MIN_MOVES "
                    "STEP_COUNT OCTAVE NOTE...");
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
    if (within >= 0 && info.channels < 2) {
        return fail("no clock in the recording's second channel");
    }

    // Stretches of one pitch, in order; the first channel is pitch_out.
    std::vector<uint32_t> steps;
    std::vector<sf_count_t> starts, lengths;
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
            starts.push_back(i);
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
    if (within < 0) {
        return 0;
    }

    // The clicks' first high samples, as the plug-in reads the gate.
    std::vector<sf_count_t> clicks;
    bool high = false;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        const auto v = static_cast<float>(samples[static_cast<size_t>(i * info.channels + 1)]);
        const bool now = v >= quorvel::gate_threshold;
        if (now && !high && (clicks.empty() || i - clicks.back() > quiet)) {
            clicks.push_back(i);
        }
        high = now;
    }
    std::printf("the steps lasted (samples):");
    for (size_t i = 1; i + 1 < lengths.size(); ++i) {
        std::printf(" %ld", static_cast<long>(lengths[i]));
    }
    std::printf("\neach move came after its click by:");
    std::string missed;
    long misses = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        // The last click at or before the move.
        const auto after = std::upper_bound(clicks.begin(), clicks.end(), starts[i]);
        const long late = after == clicks.begin() ? -1 : static_cast<long>(starts[i] - *(after - 1));
        std::printf(" %ld", late);
        if (late < 0 || late > within) {
            ++misses;
            missed += " step " + std::to_string(steps[i] + 1) + " at sample " + std::to_string(starts[i]);
        }
    }
    std::printf("\n");
    if (misses > std::min(excused, static_cast<long>(moves - 1) / 2)) {
        return fail(std::to_string(misses) + " moves came not within " + std::to_string(within) +
                    " samples after a click (" + std::to_string(excused) +
                    " excused by skipped cycles):" + missed);
    }
    if (misses > 0) {
        std::printf("%ld moves missed their click, excused by the server's skipped cycles:%s\n",
                    misses, missed.c_str());
    }
    return 0;
}
