// Reads a host's audio export (a WAV file; its first channel) and measures
// the pitch over each step's middle half: each must be the pattern's note
// within a third of a semitone.
//
// usage: check_step_pitch FILE STEP_SECONDS STEPS NOTE...
//   the notes of the active steps, which repeat over STEPS steps from the
//   file's start

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "first_channel.h"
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
    const quorvel::test::FirstChannel wav = quorvel::test::first_channel(argv[1]);
    if (wav.samples.empty()) {
        return fail(wav.error);
    }
    const std::vector<float>& first = wav.samples;
    const double rate = wav.rate;
    const auto heard = quorvel::test::step_pitches(first, rate, 0.0, step_seconds * rate, static_cast<size_t>(steps));
    std::printf("%s: %.2f s at %d Hz; the pitch over each step's middle (expected note: measured):\n", argv[1],
                static_cast<double>(first.size()) / rate, static_cast<int>(rate));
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
