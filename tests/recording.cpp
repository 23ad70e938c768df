#include "recording.h"

#include <algorithm>
#include <cmath>

#include "sequencer/sequencer.h"

namespace quorvel::test {
namespace {

// The host's file keeps 32-bit integer samples: a pitch read back is within
// one step of 2^-31 of the plug-in's, far closer than two notes (1/60 apart).
constexpr double same_pitch = 1e-6;

// A click is one burst of a few cycles: a rise past the gate's threshold
// within this many samples of the last click's start belongs to that click.
constexpr long quiet = 4800;

}  // namespace

Verdict judge(const Recording& r, const Expected& e) {
    Verdict v;
    const auto n = static_cast<long>(r.pitch.size());
    const auto active = static_cast<uint32_t>(e.pitches.size());
    if (n == 0 || active == 0) {
        v.failure = "the recording is empty, or no step is expected";
        return v;
    }

    // Stretches of one pitch, in order.
    std::vector<long> starts;
    long gaps = 0;
    for (long i = 0; i < n; ++i) {
        const double p = r.pitch[static_cast<size_t>(i)];
        // A cycle that the server dropped under load records as silence;
        // no step has the pitch 0, so it is no step's either.
        if (p == 0.0) {
            ++gaps;
            continue;
        }
        uint32_t step = active;
        for (uint32_t k = 0; k < active; ++k) {
            if (std::fabs(p - e.pitches[k]) < same_pitch) {
                step = k;
            }
        }
        if (step == active) {
            v.failure = "sample " + std::to_string(i) + " is " + std::to_string(p) +
                        ", the pitch of no active step";
            return v;
        }
        if (v.steps.empty() || v.steps.back() != step) {
            v.steps.push_back(step);
            starts.push_back(i);
        }
    }
    if (gaps * 10 > n) {
        v.failure = std::to_string(gaps) + " of " + std::to_string(n) + " samples are silent";
        return v;
    }
    for (size_t i = 1; i < v.steps.size(); ++i) {
        if (v.steps[i] != (v.steps[i - 1] + 1) % active) {
            v.failure = "step " + std::to_string(v.steps[i] + 1) + " came after step " +
                        std::to_string(v.steps[i - 1] + 1);
            return v;
        }
    }
    const auto moves = static_cast<long>(v.steps.size()) - 1;
    if (moves < e.min_moves) {
        v.failure = std::to_string(moves) + " moves, expected at least " + std::to_string(e.min_moves);
        return v;
    }
    // The whole steps: from one move to the next.
    for (size_t i = 1; i + 1 < starts.size(); ++i) {
        v.lengths.push_back(starts[i + 1] - starts[i]);
        if (v.lengths.back() <= e.step_length) {
            v.failure = "step " + std::to_string(v.steps[i] + 1) + " at sample " +
                        std::to_string(starts[i]) + " lasted " + std::to_string(v.lengths.back()) +
                        " samples, not more than the step length " + std::to_string(e.step_length);
            return v;
        }
    }
    if (e.within < 0) {
        return v;
    }
    if (r.clock.size() != r.pitch.size()) {
        v.failure = "no clock beside pitch_out in the recording";
        return v;
    }

    // The clicks' first high samples, as the plug-in reads the gate.  One
    // already high when the recording starts began before it: its move may
    // have come before it too, so it is not judged.
    std::vector<long> clicks;
    bool high = true;
    for (long i = 0; i < n; ++i) {
        const bool now = static_cast<float>(r.clock[static_cast<size_t>(i)]) >= gate_threshold;
        if (now && !high && (clicks.empty() || i - clicks.back() > quiet)) {
            clicks.push_back(i);
        }
        high = now;
    }
    v.clicks = static_cast<long>(clicks.size());

    // Every move within `within` samples after a click.
    std::string stray;
    long strays = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        const auto after = std::upper_bound(clicks.begin(), clicks.end(), starts[i]);
        const long late = after == clicks.begin() ? -1 : starts[i] - *(after - 1);
        v.lateness.push_back(late);
        if (late < 0 || late > e.within) {
            ++strays;
            stray += " step " + std::to_string(v.steps[i] + 1) + " at sample " +
                     std::to_string(starts[i]) +
                     (late < 0 ? " (no click before it)" : " (" + std::to_string(late) + " after)");
        }
    }
    // Every click that the recording holds to its end makes a move.
    std::string unanswered;
    long missed = 0;
    for (const long c : clicks) {
        if (c + e.within >= n) {
            continue;
        }
        const auto move = std::lower_bound(starts.begin() + 1, starts.end(), c);
        if (move == starts.end() || *move > c + e.within) {
            ++missed;
            unanswered += " sample " + std::to_string(c);
        }
    }

    const long allowed = std::min(e.excused, v.clicks / 2);
    const std::string excuse = " (" + std::to_string(e.excused) + " excused by skipped cycles)";
    if (strays > allowed) {
        v.failure = std::to_string(strays) + " moves came not within " + std::to_string(e.within) +
                    " samples after a click" + excuse + ":" + stray;
    }
    if (missed > allowed) {
        v.failure += (v.failure.empty() ? "" : "; ") + std::to_string(missed) + " of " +
                     std::to_string(v.clicks) + " clicks made no move" + excuse + ":" + unanswered;
    }
    if (v.failure.empty() && strays + missed > 0) {
        v.excused = std::to_string(strays) + " moves off their click," + stray + "; " +
                    std::to_string(missed) + " clicks with no move," + unanswered;
    }
    return v;
}

}  // namespace quorvel::test
