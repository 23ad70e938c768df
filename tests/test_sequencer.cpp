// The engine's rules, driven directly: block values, pitch, and the
// movement of the pointer sample by sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t counter_max = std::numeric_limits<int32_t>::max();

uint32_t bits(const float x) { return std::bit_cast<uint32_t>(x); }

TEST(BlockValues, ActiveStepsRoundsAndLimits) {
    struct Case { float step_count; uint32_t active; };
    const Case cases[] = {
        {0.4f, 1}, {0.5f, 1}, {1.0f, 1}, {1.5f, 2}, {2.5f, 2}, {8.0f, 8},
        {15.5f, 16}, {16.5f, 16}, {17.0f, 16}, {1e30f, 16},
        {-0.5f, 1}, {-1.0f, 16}, {-1e30f, 1},  // -1e30 saturates to INT64_MIN: low bits 0
        {inf, 16}, {-inf, 1}, {nan, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(active_steps(c.step_count), c.active) << "step_count " << c.step_count;
    }
}

// The engine rounds the step count without a library call: it must round
// as std::nearbyint does (ties to even, in the default rounding mode), for
// every tie, its neighbours, the edges of the 64-bit range and any bits.
TEST(BlockValues, ActiveStepsRoundsAsNearbyint) {
    const auto reference = [](const float x) {
        const double r = std::nearbyint(static_cast<double>(x));
        const int64_t wide = std::isnan(r)      ? 0
                             : r >= 0x1p63      ? std::numeric_limits<int64_t>::max()
                             : r < -0x1p63      ? std::numeric_limits<int64_t>::min()
                                                : static_cast<int64_t>(r);
        const auto n = static_cast<uint32_t>(static_cast<uint64_t>(wide));
        return n == 0 ? 1u : (n > 16 ? 16u : n);
    };
    std::vector<float> values;
    for (int k = -40000; k <= 40000; ++k) {  // every half from -20000 to 20000
        const float half = static_cast<float>(k) / 2;
        values.insert(values.end(), {half, std::nextafter(half, -inf), std::nextafter(half, inf)});
    }
    for (const float edge : {0x1p22f, 0x1p23f, 0x1p24f, 0x1p31f, 0x1p32f, 0x1p52f, 0x1p63f, 0x1p64f}) {
        for (const float sign : {1.0f, -1.0f}) {
            float x = sign * edge;
            for (int k = 0; k < 40; ++k, x = std::nextafter(x, 0.0f)) {
                values.push_back(x);
                values.push_back(x + sign * 0.5f);
            }
        }
    }
    std::mt19937 gen(12);
    for (int k = 0; k < 200000; ++k) {
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(gen())));
    }
    for (const float x : values) {
        ASSERT_EQ(active_steps(x), reference(x)) << "step_count " << x << " (bits " << bits(x) << ")";
    }
}

TEST(BlockValues, StepSamplesFollowsTempoDivisionAndRate) {
    struct Case { float rate, tempo, division; int32_t samples; };
    const Case cases[] = {
        {100, 60, 0.25f, 100},
        {100, 320, 0.03125f, 2},  // 2.34 truncated, not rounded
        {11, 11, 1, 239},         // 60 / 11 rounds down in double
        {48000, 120, 0.0625f, 6000},
        {48000, 5, 0.25f, 288000},       // tempo 5 acts as 10
        {48000, 400, 0.25f, 9000},       // tempo 400 acts as 320
        {48000, 120, 0, 3000},           // division 0 acts as 1/32
        {48000, 120, 2, 96000},          // division 2 acts as 1
        {48000, nan, 0.25f, 9000},       // NaN tempo acts as 320
        {48000, 120, nan, 96000},        // NaN division acts as 1
        {48000, -inf, inf, 1152000},
        {0, 120, 0.25f, 0},
        {nan, 120, 0.25f, 0},
        {1, 320, 0.03125f, 0},
        {inf, 120, 0.25f, counter_max},
        {-inf, 120, 0.25f, std::numeric_limits<int32_t>::min()},
        {1e9f, 10, 1, counter_max},
        {-48000, 120, 0.25f, -24000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_samples(c.tempo, c.division, c.rate), c.samples)
            << "rate " << c.rate << " tempo " << c.tempo << " division " << c.division;
    }
}

TEST(Pitch, FusedMultiplyAddOnThePitchScale) {
    // Expected bits worked out with exact rational arithmetic, not with this
    // code: they pin the single rounding of the multiply-add.
    struct Case { float v, o; uint32_t expected; };
    const Case cases[] = {
        {60, 0, 0x3F800000},       // middle C is exactly 1.0
        {12, 0, 0x3E4CCCCD},       // one octave: the single nearest 0.2
        {0, 1, 0x3E4CCCCD},
        {7, -1, 0xBDAAAAAB},       // about -0.0833
        {-12, 1, 0x234CCCCD},      // about 1.1e-17, not 0: the add is fused
        {-24, 2, 0x23CCCCCD},
        {24, -2, 0xA3CCCCCD},      // the tiny value takes the octave's sign
        {61, 0, 0x3F822222},
        {59.5f, 0.5f, 0x3F8BBBBC},
        {127, 4, 0x403AAAAB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(pitch(c.v, c.o)), c.expected) << "v " << c.v << " o " << c.o;
    }
    EXPECT_TRUE(std::isnan(pitch(nan, 0)));
    EXPECT_TRUE(std::isnan(pitch(60, nan)));
    EXPECT_EQ(pitch(inf, 0), inf);
}

// A block rig: step k holds note value k, so each output sample tells which
// step was current.
struct Rig {
    Controls controls{};
    float sample_rate = 100;  // with tempo 60 and a quarter note: 100 samples a step
    Position position{0, 0};

    Rig() {
        controls.step_count = 16;
        controls.tempo = 60;
        controls.division = 0.25f;
        for (uint32_t k = 0; k < step_total; ++k) {
            controls.step_values[k] = static_cast<float>(k);
        }
    }

    static uint32_t step_of(const float out, const float octave) {
        for (uint32_t k = 0; k < step_total; ++k) {
            if (bits(pitch(static_cast<float>(k), octave)) == bits(out)) {
                return k;
            }
        }
        return 99;
    }

    // Runs one block; returns the step shown on every sample.
    std::vector<uint32_t> run(const std::vector<float>& back, const std::vector<float>& forward,
                              const std::vector<float>& reset) {
        std::vector<float> out(forward.size());
        position = run_block(controls, sample_rate,
                             {back.data(), forward.data(), reset.data(), out.data()},
                             static_cast<uint32_t>(out.size()), position);
        std::vector<uint32_t> steps;
        for (const float x : out) {
            steps.push_back(step_of(x, controls.octave));
        }
        return steps;
    }
};

std::vector<float> low(const size_t n) { return std::vector<float>(n, 0.0f); }
std::vector<float> high(const size_t n) { return std::vector<float>(n, 1.0f); }

std::vector<size_t> moves(const std::vector<uint32_t>& steps, uint32_t before) {
    std::vector<size_t> at;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] != before) {
            at.push_back(i);
        }
        before = steps[i];
    }
    return at;
}

TEST(Gates, ThresholdIsPointFourInSinglePrecision) {
    struct Case { float gate; bool high; };
    const Case cases[] = {
        {0.4f, true},
        {std::nextafter(0.4f, 0.0f), false},
        {1.0f, true}, {inf, true}, {0.0f, false}, {-1.0f, false}, {-inf, false},
        {nan, false}, {-nan, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.position.samples_since_move = 1000;
        const auto steps = rig.run(low(1), {c.gate}, low(1));
        EXPECT_EQ(steps[0], c.high ? 1u : 0u) << "gate " << c.gate;
        EXPECT_EQ(is_high(c.gate), c.high) << "gate " << c.gate;
    }
}

TEST(Gates, HeldGateMovesOnceEveryStepLengthPlusOne) {
    Rig rig;
    const auto steps = rig.run(low(420), high(420), low(420));
    EXPECT_EQ(moves(steps, 0), (std::vector<size_t>{100, 201, 302, 403}));
    EXPECT_EQ(steps[100], 1u);  // shown in the very sample of the move
    EXPECT_EQ(steps.back(), 4u);

    Rig back;
    const auto down = back.run(high(210), low(210), low(210));
    EXPECT_EQ(moves(down, 0), (std::vector<size_t>{100, 201}));
    EXPECT_EQ(down.back(), 14u);  // 0 wraps back to 15, then 14
}

TEST(Gates, ZeroStepLengthMovesOnEverySample) {
    Rig rig;
    rig.sample_rate = 1;
    rig.controls.tempo = 320;
    rig.controls.division = 0.03125f;
    rig.controls.step_count = 4;
    EXPECT_EQ(rig.run(low(6), high(6), low(6)), (std::vector<uint32_t>{1, 2, 3, 0, 1, 2}));
}

TEST(Gates, FastClockIsThinnedToTheStepLength) {
    // A pulse on every tenth sample: only those more than 100 samples after
    // the last move are taken.
    Rig rig;
    auto clock = low(500);
    for (size_t i = 0; i < clock.size(); i += 10) {
        clock[i] = 1.0f;
    }
    EXPECT_EQ(moves(rig.run(low(500), clock, low(500)), 0),
              (std::vector<size_t>{100, 210, 320, 430}));
}

TEST(Gates, AcceptedMovesWrapOverTheActiveSteps) {
    struct Case { float step_count; uint32_t from; bool back, forward; uint32_t to; };
    const Case cases[] = {
        {4, 3, false, true, 0},   // past the last active step to the first
        {4, 0, true, false, 3},   // before the first to the last active step
        {4, 1, false, true, 2},
        {4, 2, true, false, 1},
        {4, 1, true, true, 1},    // both: forward then back
        {4, 3, true, true, 3},
        {4, 9, true, true, 3},    // above the active steps: forward goes to 0, back to 3
        {4, 9, false, true, 0},   // step_count lowered under the pointer
        {4, 9, true, false, 8},   // goes down by one, not to the last active step
        {nan, 0, false, true, 0}, // one active step: every move stays on it
        {nan, 0, true, false, 0},
        {-1, 15, false, true, 0}, // -1 gives 16 active steps
        {-1, 4, false, true, 5},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.controls.step_count = c.step_count;
        rig.position = {c.from, 1000};
        const auto steps = rig.run({c.back ? 1.0f : 0.0f}, {c.forward ? 1.0f : 0.0f}, low(1));
        EXPECT_EQ(steps[0], c.to) << "from " << c.from << " of " << c.step_count;
        EXPECT_EQ(rig.position.step, c.to);
        EXPECT_EQ(rig.position.samples_since_move, 0);
    }
}

TEST(Gates, MoveWaitsUntilTheCounterPassesTheStepLength) {
    Rig rig;
    rig.position = {5, 99};  // advanced to 100: not yet past 100
    EXPECT_EQ(rig.run(low(1), high(1), low(1))[0], 5u);
    EXPECT_EQ(rig.position.samples_since_move, 100);
    EXPECT_EQ(rig.run(low(1), high(1), low(1))[0], 6u);
}

TEST(Gates, ResetWinsAndRestartsTheCounter) {
    Rig rig;
    rig.position = {6, 0};
    auto reset = low(300);
    reset[50] = reset[51] = reset[52] = 1.0f;
    const auto steps = rig.run(high(300), high(300), reset);
    // Both gates held: at the accepted move at 100 the pointer would go
    // forward and back, but the reset has put it on 0 first, and restarted
    // the counter at the last reset sample.
    EXPECT_EQ(steps[49], 6u);
    EXPECT_EQ(steps[50], 0u);  // shown in the reset sample itself
    EXPECT_EQ(moves(steps, 6), (std::vector<size_t>{50}));  // forward + back at 153 cancel out

    Rig fwd;
    fwd.position = {6, 0};
    const auto ahead = fwd.run(low(300), high(300), reset);
    EXPECT_EQ(moves(ahead, 6), (std::vector<size_t>{50, 153, 254}));
}

TEST(Gates, CounterStopsAtItsLargestValue) {
    Rig rig;
    rig.position = {3, counter_max - 2};
    rig.run(low(5), low(5), low(5));
    EXPECT_EQ(rig.position.samples_since_move, counter_max);
    EXPECT_EQ(rig.position.step, 3u);
    EXPECT_EQ(rig.run(low(2), high(2), low(2)), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(rig.position.samples_since_move, 1);
}

TEST(Blocks, EmptyBlockWritesNothingAndKeepsThePosition) {
    Rig rig;
    rig.position = {7, 42};
    float out = -3.0f;
    const float gate = 1.0f;
    rig.position =
        run_block(rig.controls, rig.sample_rate, {&gate, &gate, &gate, &out}, 0, rig.position);
    EXPECT_EQ(out, -3.0f);
    EXPECT_EQ(rig.position.step, 7u);
    EXPECT_EQ(rig.position.samples_since_move, 42);
}

struct Random {
    std::mt19937 gen{20261220};
    std::vector<float> gate(const size_t n, const double p) {
        std::bernoulli_distribution on(p);
        std::vector<float> g(n);
        for (auto& x : g) {
            x = on(gen) ? 1.0f : 0.0f;
        }
        return g;
    }
};

TEST(Blocks, AnySplitGivesTheSameOutputAsOneBlock) {
    Random random;
    const size_t n = 6000;
    const auto back = random.gate(n, 0.1), forward = random.gate(n, 0.3),
               reset = random.gate(n, 0.005);
    Rig whole;
    whole.sample_rate = 1000;
    whole.controls.step_count = 11;
    whole.controls.tempo = 320;
    whole.controls.division = 0.03125f;
    Rig split = whole;
    std::vector<float> one(n), parts(n);
    whole.position = run_block(whole.controls, whole.sample_rate,
                               {back.data(), forward.data(), reset.data(), one.data()}, n,
                               whole.position);
    std::uniform_int_distribution<uint32_t> size(0, 300);
    for (size_t at = 0; at < n;) {
        const auto len = static_cast<uint32_t>(std::min<size_t>(size(random.gen), n - at));
        split.position = run_block(
            split.controls, split.sample_rate,
            {back.data() + at, forward.data() + at, reset.data() + at, parts.data() + at}, len,
            split.position);
        at += len;
    }
    EXPECT_EQ(std::memcmp(one.data(), parts.data(), n * sizeof(float)), 0);
    EXPECT_EQ(whole.position.step, split.position.step);
    EXPECT_EQ(whole.position.samples_since_move, split.position.samples_since_move);
}

TEST(Blocks, InPlaceEqualsSeparateBuffers) {
    Random random;
    const size_t n = 3000;
    const auto back = random.gate(n, 0.2), forward = random.gate(n, 0.5),
               reset = random.gate(n, 0.01);
    Rig rig;
    rig.sample_rate = 1000;
    rig.controls.tempo = 320;
    rig.controls.step_count = 7;
    std::vector<float> separate(n);
    Position expected = rig.position;
    expected = run_block(rig.controls, rig.sample_rate,
                         {back.data(), forward.data(), reset.data(), separate.data()}, n, expected);
    for (int shared = 0; shared < 3; ++shared) {
        auto b = back, f = forward, r = reset;
        float* out = shared == 0 ? b.data() : shared == 1 ? f.data() : r.data();
        Position p = rig.position;
        p = run_block(rig.controls, rig.sample_rate, {b.data(), f.data(), r.data(), out}, n, p);
        EXPECT_EQ(std::memcmp(out, separate.data(), n * sizeof(float)), 0) << "shared gate " << shared;
        EXPECT_EQ(p.step, expected.step);
    }
}

}  // namespace
}  // namespace quorvel
