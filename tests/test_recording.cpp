// The checker of real-host recordings against synthetic ones: a clock of
// eight clicks and the pitch_out that a plug-in on time, late, missing a
// move or making one too many would give.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recording.h"

namespace quorvel::test {
namespace {

constexpr long period = 19200;  // a click every 400 ms at 48 kHz
constexpr long first_click = 1000;
constexpr long clicks = 8;
constexpr long click_width = 1440;
const std::vector<double> pitches = {1.0, 1.1, 1.2, 1.3};

// A move `delay` samples after each click (none for a negative delay), and
// moves at the samples `extra` besides.
Recording record(const std::vector<long>& delay, const std::vector<long>& extra) {
    const long n = first_click + clicks * period;
    Recording r{std::vector<double>(n), std::vector<double>(n, 0.0)};
    std::vector<long> moves = extra;
    for (long k = 0; k < clicks; ++k) {
        const long c = first_click + k * period;
        std::fill_n(r.clock.begin() + c, click_width, 1.0);
        if (delay[static_cast<size_t>(k)] >= 0) {
            moves.push_back(c + delay[static_cast<size_t>(k)]);
        }
    }
    std::sort(moves.begin(), moves.end());
    size_t step = 0, next = 0;
    for (long i = 0; i < n; ++i) {
        for (; next < moves.size() && moves[next] == i; ++next) {
            step = (step + 1) % pitches.size();
        }
        r.pitch[static_cast<size_t>(i)] = pitches[step];
    }
    return r;
}

TEST(Recording, JudgesMovesAgainstClicks) {
    const struct {
        const char* what;
        std::vector<long> delay;
        std::vector<long> extra;
        long excused;
        const char* failure;  // a part of the message, or empty for a pass
    } cases[] = {
        {"on time", {0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, ""},
        {"up to a period late", {0, 256, 3, 100, 0, 256, 255, 0}, {}, 0, ""},
        {"late by one sample more", {0, 0, 0, 257, 0, 0, 0, 0}, {}, 0,
         "1 moves came not within 256 samples after a click"},
        {"a move before its click", {0, 0, 0, 0, 0, 0, 0, 0}, {first_click + 4 * period - 1}, 0,
         "not more than the step length"},
        {"a missed move", {0, 0, 0, -1, 0, 0, 0, 0}, {}, 0, "1 of 8 clicks made no move"},
        {"a missed move, one cycle skipped", {0, 0, 0, -1, 0, 0, 0, 0}, {}, 1, ""},
        {"a move on every other click", {0, -1, 0, -1, 0, -1, 0, -1}, {}, 1,
         "clicks made no move"},
        {"an extra move between clicks", {0, 0, 0, 0, 0, 0, 0, 0}, {first_click + 2 * period + 9600}, 0,
         "1 moves came not within 256 samples after a click"},
        {"a move off its click, one cycle skipped", {0, 0, -1, 0, 0, 0, 0, 0},
         {first_click + 2 * period + 9600}, 1, ""},
        {"a double move on one click", {0, 0, 0, 0, 0, 0, 0, 0}, {first_click + 5 * period + 100}, 0,
         "lasted 100 samples, not more than the step length 6000"},
    };
    for (const auto& c : cases) {
        Expected e;
        e.pitches = pitches;
        e.min_moves = 4;
        e.within = 256;
        e.excused = c.excused;
        e.step_length = 6000;
        const Verdict v = judge(record(c.delay, c.extra), e);
        if (*c.failure == '\0') {
            EXPECT_EQ(v.failure, "") << c.what;
        } else {
            EXPECT_NE(v.failure.find(c.failure), std::string::npos)
                << c.what << ": expected \"" << c.failure << "\", got \"" << v.failure << "\"";
        }
    }
}

// Without a clock: the pitches of the steps, in order.
TEST(Recording, JudgesThePitchesWalked) {
    Expected e;
    e.pitches = pitches;
    e.min_moves = 4;
    Recording walk = record({0, 0, 0, 0, 0, 0, 0, 0}, {});
    EXPECT_EQ(judge(walk, e).failure, "");
    walk.clock.clear();
    EXPECT_EQ(judge(walk, e).failure, "");

    Recording skip = walk;
    std::replace(skip.pitch.begin(), skip.pitch.end(), 1.1, 1.2);
    EXPECT_NE(judge(skip, e).failure.find("step 3 came after step 1"), std::string::npos)
        << judge(skip, e).failure;

    Recording stray = walk;
    stray.pitch[5000] = 0.7;
    EXPECT_NE(judge(stray, e).failure.find("sample 5000 is 0.700000, the pitch of no active step"),
              std::string::npos);

    e.min_moves = 9;
    EXPECT_NE(judge(walk, e).failure.find("8 moves, expected at least 9"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::test
