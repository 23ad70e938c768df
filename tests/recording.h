// Judges a recording of pitch_out made in a real host: the pitch must walk
// the active steps one after the other, and with the clock that drove
// forward_gate recorded beside it, every move must answer a click and every
// click must make a move.  Plain data in, a verdict out, so that a test can
// hold it against synthetic recordings; check_recording reads the host's
// WAV file into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

struct Recording {
    std::vector<double> pitch;  // pitch_out, sample by sample
    std::vector<double> clock;  // the clock beside it, or empty
};

struct Expected {
    std::vector<double> pitches;  // of the active steps, in order
    long min_moves = 1;
    // Samples that a move may come after its click's first high sample;
    // below 0, the clock is not checked.
    long within = -1;
    // Cycles that the server reported skipping: each may have cost a click
    // its move and moved one move off its click.  Never more than half of
    // the clicks are excused.
    long excused = 0;
    // The plug-in's step length: no whole step may be as short or shorter.
    long step_length = 0;
};

struct Verdict {
    std::string failure;           // empty: the recording is as expected
    std::vector<uint32_t> steps;   // the steps walked, counted from 0
    std::vector<long> lengths;     // of the whole steps, in samples
    std::vector<long> lateness;    // of each move after its click, -1 for none
    long clicks = 0;
    std::string excused;           // the misses let through, if any
};

Verdict judge(const Recording& r, const Expected& e);

}  // namespace quorvel::test
