// Reads a timebase master's log (jack_timebase's output) and a recording of
// MIDI from jack_midi_dump -a (with the master's marks in it) and judges
// them as transport_midi.h says: one note-on for each step the transport
// crossed while it rolled, in order, with the step's note, within TOLERANCE
// frames; no note sounding while the transport stood.
//
// With --trigs (0 play, 1 rest, 2 tie, 3 slide) and --ratchets, a number
// for each active step, the steps' lanes are judged too.
//
// usage: check_transport_midi [--channel N] [--tolerance FRAMES] [--trigs T,T,...] [--ratchets N,N,...]
//                             LOG DUMP RATE STEP_BEATS NOTE...

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "transport_midi.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "check_transport_midi: %s\n", why.c_str());
    return 1;
}

bool slurp(const char* path, std::string& text) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::test::Pattern p;
    int at = 1;
    for (; at + 1 < argc; at += 2) {
        const std::string option = argv[at];
        if (option == "--channel") {
            p.channel = std::atoi(argv[at + 1]) - 1;
        } else if (option == "--tolerance") {
            p.tolerance = std::atol(argv[at + 1]);
        } else if (option == "--trigs" || option == "--ratchets") {
            // Comma-separated, a number for each active step.
            std::istringstream list(argv[at + 1]);
            std::string item;
            while (std::getline(list, item, ',')) {
                const int n = std::atoi(item.c_str());
                if (option == "--trigs") {
                    p.trigs.push_back(static_cast<quorvel::test::Trig>(std::clamp(n, 0, 3)));
                } else {
                    p.ratchets.push_back(n);
                }
            }
        } else {
            break;
        }
    }
    if (argc - at < 5 || p.channel < 0 || p.channel > 15) {
        return fail("usage: check_transport_midi [--channel 1..16] [--tolerance FRAMES] [--trigs T,T,...] "
                    "[--ratchets N,N,...] LOG DUMP RATE STEP_BEATS NOTE...");
    }
    std::string log_text, dump_text;
    if (!slurp(argv[at], log_text) || !slurp(argv[at + 1], dump_text)) {
        return fail(std::string("cannot read ") + argv[at] + " or " + argv[at + 1]);
    }
    p.rate = std::strtod(argv[at + 2], nullptr);
    p.step_beats = std::strtod(argv[at + 3], nullptr);
    for (int i = at + 4; i < argc; ++i) {
        p.notes.push_back(std::atoi(argv[i]));
    }
    if (!(p.rate > 0) || !(p.step_beats > 0)) {
        return fail("the rate and the step's length in beats must be above 0");
    }

    quorvel::test::TransportLog log;
    std::vector<quorvel::test::MidiEvent> dump;
    if (auto error = quorvel::test::parse_log(log_text, log); !error.empty()) {
        return fail(error);
    }
    if (auto error = quorvel::test::parse_dump(dump_text, dump); !error.empty()) {
        return fail(error);
    }
    const auto v = quorvel::test::judge(log, dump, p);
    std::printf("%zu notes expected from the transport, %zu played; %d stands judged; "
                "%d rests, %d ties, %d slides and %d ratchets' notes among the steps\n",
                v.expected.size(), v.played.size(), v.stands, v.rests, v.ties, v.slides, v.ratchet_notes);
    std::printf("notes played:");
    for (const auto& n : v.played) {
        std::printf(" %d", n.note);
    }
    if (!v.lateness.empty()) {
        long worst = 0;
        for (const long l : v.lateness) {
            worst = std::max(worst, std::labs(l));
        }
        std::printf("\neach note's frames after its step's start: min %ld, max %ld (worst %ld, tolerance %ld)",
                    *std::min_element(v.lateness.begin(), v.lateness.end()),
                    *std::max_element(v.lateness.begin(), v.lateness.end()), worst,
                    static_cast<long>(p.tolerance));
    }
    std::printf("\n");
    return v.failure.empty() ? 0 : fail(v.failure);
}
