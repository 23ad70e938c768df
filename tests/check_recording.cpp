// Reads a recording of pitch_out made in a real host (a WAV file, with the
// clock that drove forward_gate as its second channel when --within is
// given) and judges it as recording.h says: the pitch walks the steps in
// order, each whole step lasts more than the step length, every move comes
// at most SAMPLES after a click and every click makes a move, but for as
// many as the server reported skipping (--excused).
//
// usage: check_recording [--within SAMPLES] [--excused N] [--step-length SAMPLES]
//                        FILE MIN_MOVES STEP_COUNT OCTAVE NOTE...

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording.h"
#include "sequencer/sequencer.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "check_recording: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::test::Expected e;
    int at = 1;
    for (; at + 1 < argc; at += 2) {
        const std::string option = argv[at];
        const long value = std::atol(argv[at + 1]);
        if (option == "--within") {
            e.within = value;
        } else if (option == "--excused") {
            e.excused = value;
        } else if (option == "--step-length") {
            e.step_length = value;
        } else {
            break;
        }
    }
    if (argc - at < 5) {
        return fail("usage: check_recording [--within SAMPLES] [--excused N] [--step-length SAMPLES] "
                    "FILE MIN_MOVES STEP_COUNT OCTAVE NOTE...");
    }
    const char* file = argv[at];
    e.min_moves = std::atol(argv[at + 1]);
    const auto active = quorvel::active_steps(std::strtof(argv[at + 2], nullptr));
    const float octave = std::strtof(argv[at + 3], nullptr);
    for (int i = at + 4; i < argc && e.pitches.size() < active; ++i) {
        e.pitches.push_back(quorvel::pitch(std::strtof(argv[i], nullptr), octave));
    }
    if (e.pitches.size() < active) {
        return fail("fewer notes than active steps");
    }

    SF_INFO info{};
    SNDFILE* f = sf_open(file, SFM_READ, &info);
    if (f == nullptr) {
        return fail(std::string("cannot read ") + file + ": " + sf_strerror(nullptr));
    }
    std::vector<double> samples(static_cast<size_t>(info.frames * info.channels));
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    const sf_count_t got = sf_readf_double(f, samples.data(), info.frames);
    sf_close(f);
    if (got != info.frames || info.frames == 0) {
        return fail("the recording is empty or short");
    }
    quorvel::test::Recording r;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        r.pitch.push_back(samples[static_cast<size_t>(i * info.channels)]);
        if (info.channels >= 2) {
            r.clock.push_back(samples[static_cast<size_t>(i * info.channels + 1)]);
        }
    }

    const auto v = quorvel::test::judge(r, e);
    std::printf("pitch_out over %.2f s at %d Hz walked the steps:",
                static_cast<double>(info.frames) / info.samplerate, info.samplerate);
    for (const uint32_t s : v.steps) {
        std::printf(" %u", s + 1);
    }
    std::printf("\nthe whole steps lasted (samples):");
    for (const long l : v.lengths) {
        std::printf(" %ld", l);
    }
    if (e.within >= 0) {
        std::printf("\n%ld clicks; each move came after its click by:", v.clicks);
        for (const long l : v.lateness) {
            std::printf(" %ld", l);
        }
    }
    std::printf("\n");
    if (!v.excused.empty()) {
        std::printf("excused by the server's skipped cycles: %s\n", v.excused.c_str());
    }
    return v.failure.empty() ? 0 : fail(v.failure);
}
