// Reads a host's audio export (a WAV file; its first channel) and measures
// the pitch over each step's middle half: each must be the pattern's note
// within a third of a semitone.
//
// usage: check_step_pitch FILE STEP_SECONDS STEPS NOTE...
//   the notes of the active steps, which repeat over STEPS steps from the
//   file's start

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "step_pitch.h"

namespace {

constexpr double within = 1.0 / 3.0;  // semitones

int fail(const std::string& why) {
    std::fprintf(stderr, "check_step_pitch: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return fail("usage: check_step_pitch FILE STEP_SECONDS STEPS NOTE...");
    }
    const double step_seconds = std::strtod(argv[2], nullptr);
    const long steps = std::atol(argv[3]);
    std::vector<int> notes;
    for (int i = 4; i < argc; ++i) {
        notes.push_back(std::atoi(argv[i]));
    }
    if (!(step_seconds > 0.0) || steps < 1) {
        return fail("the step's length and the number of steps must be above 0");
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (f == nullptr) {
        return fail(std::string("cannot read ") + argv[1] + ": " + sf_strerror(nullptr));
    }
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    if (got != info.frames || info.frames == 0) {
        return fail(std::string(argv[1]) + " is empty or short");
    }
    std::vector<float> first(static_cast<size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i) {
        first[static_cast<size_t>(i)] = all[static_cast<size_t>(i * info.channels)];
    }
    const double rate = info.samplerate;
    const auto heard = quorvel::test::step_pitches(first, rate, 0.0, step_seconds * rate, static_cast<size_t>(steps));
    std::printf("%s: %.2f s at %d Hz; the pitch over each step's middle (expected note: measured):\n", argv[1],
                static_cast<double>(info.frames) / rate, info.samplerate);
    std::string wrong;
    for (size_t k = 0; k < heard.size(); ++k) {
        const int expected = notes[k % notes.size()];
        std::printf(" %d:%.2f", expected, heard[k]);
        if (!(std::fabs(heard[k] - expected) <= within)) {
            wrong += " step " + std::to_string(k + 1) + " (note " + std::to_string(expected) + ", heard " +
                     (heard[k] < 0 ? std::string("no pitch") : std::to_string(heard[k])) + ")";
        }
    }
    std::printf("\n");
    return wrong.empty() ? 0 : fail("the pitch is not the pattern's note at" + wrong);
}
