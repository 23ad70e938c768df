// Reads a host's audio export (a WAV file; its first channel) of a pattern
// played through ACE Reasonable Synth and judges where its notes begin (see
// step_onsets.h): each step's notes at their times, a rest step silent.
//
// usage: check_step_onsets FILE STEP_SECONDS STEPS HITS...
//   the number of notes of each step of the pattern (0 for a rest), which
//   repeat over STEPS steps from the file's start

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "first_channel.h"
#include "step_onsets.h"

namespace {

// Two milliseconds.  The synth's output rises past the floor within 5
// samples of a note-on; Ardour's export puts the steps within 0.2 ms of the
// tempo's grid over a few seconds, but for one: the note due at 1.5 s comes
// 62 samples (1.3 ms) early, whatever the division, and x42-stepseq's comes
// as early in the same session, where Ardour's real-time play records it on
// its tick; the host's position in that export, then.  The faults to catch
// are far larger: a ratchet's notes at the wrong parts of the step are a
// twelfth of it off or more (41 ms for a quarter note at 120 BPM), a note a
// block late 21 ms.
constexpr double tolerance_seconds = 0.002;

int fail(const std::string& why) {
    std::fprintf(stderr, "check_step_onsets: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return fail("usage: check_step_onsets FILE STEP_SECONDS STEPS HITS...");
    }
    quorvel::test::OnsetPattern p;
    const double step_seconds = std::strtod(argv[2], nullptr);
    const long steps = std::atol(argv[3]);
    for (int i = 4; i < argc; ++i) {
        p.hits.push_back(std::atoi(argv[i]));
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
    p.step_length = step_seconds * rate;
    p.steps = static_cast<size_t>(steps);
    p.tolerance = tolerance_seconds * rate;
    p.gap = static_cast<size_t>(0.005 * rate);
    const auto v = quorvel::test::judge_onsets(first, p);
    std::printf("%s: %.2f s at %d Hz; %zu notes began on time, each this many ms after its time:", argv[1],
                static_cast<double>(first.size()) / rate, static_cast<int>(rate), v.offsets.size());
    for (const double o : v.offsets) {
        std::printf(" %.2f", 1000.0 * o / rate);
    }
    std::printf("\nthe rests' peak: %s\n",
                v.loudest_rest > 0.0 ? (std::to_string(20.0 * std::log10(v.loudest_rest)) + " dBFS").c_str()
                                     : "0 (digital silence)");
    return v.failure.empty() ? 0 : fail(v.failure);
}
