// The onset judge of the Ardour test against made-up notes: sine bursts
// decaying over their length, exact silence between them, as ACE Reasonable
// Synth's voices leave it.  Steps of 4800 samples; the pattern is a note, a
// rest, a ratchet of three and one of two.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "step_onsets.h"

namespace quorvel::test {
namespace {

constexpr double step = 4800.0;

struct Burst {
    double at;              // samples
    size_t length = 600;    // samples
};

std::vector<float> render(const std::vector<Burst>& bursts) {
    std::vector<float> out(static_cast<size_t>(8 * step), 0.0f);
    for (const Burst& b : bursts) {
        const auto from = static_cast<size_t>(std::lround(b.at));
        for (size_t i = 0; i < b.length && from + i < out.size(); ++i) {
            const double t = static_cast<double>(i);
            out[from + i] += static_cast<float>(0.3 * std::exp(-3.0 * t / static_cast<double>(b.length)) * std::sin(0.05 * (t + 1.0)));
        }
    }
    return out;
}

// The pattern's notes, on time, over eight steps.
std::vector<Burst> on_time() {
    std::vector<Burst> b;
    for (const double pass : {0.0, 4.0 * step}) {
        b.push_back({pass});
        for (int j = 0; j < 3; ++j) b.push_back({pass + 2 * step + step * j / 3});
        for (int j = 0; j < 2; ++j) b.push_back({pass + 3 * step + step * j / 2});
    }
    return b;
}

TEST(StepOnsets, JudgesRatchetsAndRests) {
    const auto changed = [](size_t index, const Burst& to) {
        auto b = on_time();
        b[index] = to;
        return b;
    };
    auto dropped = on_time();
    dropped.erase(dropped.begin() + 2);
    auto extra = on_time();
    extra.push_back({5 * step + 1000});
    const struct {
        const char* what;
        std::vector<Burst> bursts;
        const char* failure;  // a part of the message, or empty for a pass
    } cases[] = {
        {"on time", on_time(), ""},
        {"a ratchet's note 40 samples late", changed(2, {2 * step + step / 3 + 40}), ""},
        {"a ratchet's note 60 samples late", changed(2, {2 * step + step / 3 + 60}),
         "no note began at step 3's note 2 (due at sample 11200)"},
        {"a ratchet's note missing", dropped, "no note began at step 3's note 2"},
        {"a note in a rest", extra, "a note began at sample 25000, in step 6, where none was due"},
        {"a note ringing on into the rest", changed(0, {0.0, 6000}), "a rest step is not silent"},
        {"a ratchet's notes too long to part", changed(1, {2 * step, 1500}),
         "no note began at step 3's note 2"},
    };
    OnsetPattern p;
    p.hits = {1, 0, 3, 2};
    p.step_length = step;
    p.steps = 8;
    for (const auto& c : cases) {
        const auto v = judge_onsets(render(c.bursts), p);
        if (*c.failure == '\0') {
            EXPECT_EQ(v.failure, "") << c.what;
            EXPECT_EQ(v.offsets.size(), 12U) << c.what;
            EXPECT_EQ(v.loudest_rest, 0.0) << c.what;
        } else {
            EXPECT_NE(v.failure.find(c.failure), std::string::npos) << c.what << ": " << v.failure;
        }
    }
}

}  // namespace
}  // namespace quorvel::test
