// run_block against the plain per-sample loop of rule.h: every output
// sample and the final position must match bit for bit, whatever the
// controls, gates, sample rate, block split or buffer sharing.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_mode.h"
#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t counter_max = std::numeric_limits<int32_t>::max();

// Values that sit on an edge of some rule: the threshold and its
// neighbours, NaNs of both signs and with payloads, infinities, denormals,
// signed zeros.
const float edge_values[] = {
    0.0f, -0.0f, 1.0f, -1.0f, gate_threshold, std::nextafter(gate_threshold, 0.0f),
    std::nextafter(gate_threshold, 1.0f), nan, -nan, std::bit_cast<float>(UINT32_C(0x7FA00001)),
    std::bit_cast<float>(UINT32_C(0xFFC12345)), inf, -inf,
    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
    std::bit_cast<float>(UINT32_C(0x007FFFFF)), std::numeric_limits<float>::min(),
    std::numeric_limits<float>::max(), 0.5f, 0.39f, 1e-30f,
};

struct Random {
    std::mt19937_64 gen;
    explicit Random(const uint64_t seed) : gen(seed) {}

    uint32_t below(const uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen); }
    bool chance(const double p) { return std::bernoulli_distribution(p)(gen); }
    float edge() { return edge_values[below(std::size(edge_values))]; }
    float low_edge() {
        float v = edge();
        while (is_high(v)) {
            v = edge();
        }
        return v;
    }
    float any_bits() { return std::bit_cast<float>(static_cast<uint32_t>(gen())); }
    float uniform(const float lo, const float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(gen);
    }
    float control(const float lo, const float hi) {
        switch (below(4)) {
        case 0: return edge();
        case 1: return any_bits();
        default: return uniform(lo, hi);
        }
    }

    // A gate as runs of low, high and mixed samples, some long enough for
    // the vector search, some a sample or two.  Density 0: low throughout,
    // with the low values among the edge values.
    std::vector<float> gate(const size_t n, const double density) {
        std::vector<float> g(n);
        for (size_t at = 0; at < n;) {
            const size_t len = std::min<size_t>(n - at, chance(0.3) ? below(4) + 1 : below(400) + 1);
            const uint32_t kind = chance(density) ? below(3) : 0;
            for (size_t k = at; k < at + len; ++k) {
                switch (kind) {
                case 0:
                    g[k] = chance(0.02) ? (density > 0 ? edge() : low_edge())
                                        : (chance(0.5) ? 0.0f : uniform(-1, 0.39f));
                    break;
                case 1: g[k] = chance(0.05) ? edge() : 1.0f; break;
                default: g[k] = chance(0.3) ? edge() : uniform(-1, 2); break;
                }
            }
            at += len;
        }
        return g;
    }
};

Controls random_controls(Random& r) {
    Controls c{};
    c.step_count = r.chance(0.5) ? static_cast<float>(r.below(20)) : r.control(-3, 20);
    c.octave = r.control(-4, 4);
    c.tempo = r.control(0, 400);
    c.division = r.control(0, 1.5f);
    for (float& v : c.step_values) {
        v = r.chance(0.8) ? r.uniform(-20, 140) : r.control(-1e3f, 1e3f);
    }
    return c;
}

float random_rate(Random& r) {
    // Tiny rates make the step length 0, 1 or 2 samples and moves dense.
    const float rates[] = {0, 1, 2, 3, 5, 11, 40, 100, 1000, 44100, 48000, 96000, -48000, nan, inf, 1e9f};
    return r.chance(0.9) ? rates[r.below(std::size(rates))] : r.control(0, 2e5f);
}

struct Run {
    std::vector<float> out;
    Position position;
};

// One stream of blocks through both paths.  shared: -1 for a separate
// output buffer, 0, 1 or 2 for the output sharing the back, forward or
// reset gate's buffer.
void compare_stream(Random& r, const std::string& what) {
    const size_t n = 1 + r.below(5000);
    // Some streams are long silences from a counter near its limit, so that
    // it reaches the limit inside a block, as after hours without a move.
    const bool silence = r.chance(0.15);
    auto back = r.gate(n, silence ? 0 : 0.2), forward = r.gate(n, silence ? 0 : 0.5),
         reset = r.gate(n, silence ? 0 : 0.05);
    Controls controls = random_controls(r);
    float rate = random_rate(r);
    Position start{r.below(step_total), 0};
    switch (silence ? 0 : r.below(4)) {
    case 0: start.samples_since_move = counter_max - static_cast<int32_t>(r.below(3000)); break;
    case 1: start.samples_since_move = static_cast<int32_t>(r.below(100000)); break;
    default: break;
    }
    // Most silences end in a gate a little after the counter has reached its
    // limit, and the block that reaches the limit goes on past that gate: the
    // walk's first event after the limit, in the same block.
    size_t limit_at = n, event_at = n;
    if (silence && r.chance(0.8)) {
        limit_at = static_cast<size_t>(counter_max - start.samples_since_move);
        event_at = limit_at + 1 + r.below(70);
        if (event_at < n) {
            auto& g = r.below(3) == 0 ? (r.chance(0.5) ? back : reset) : forward;
            std::fill_n(g.begin() + static_cast<ptrdiff_t>(event_at),
                        std::min<size_t>(n - event_at, 1 + r.below(3)), 1.0f);
        }
    }

    Position plain = start, fast = start;
    std::vector<float> plain_out(n), fast_out(n);
    for (size_t at = 0; at < n;) {
        auto len = static_cast<uint32_t>(std::min<size_t>(
            n - at, r.chance(0.1) ? 0 : (r.chance(0.5) ? r.below(70) : r.below(1200))));
        if (at <= limit_at && limit_at < at + len && at + len <= event_at) {
            len = static_cast<uint32_t>(std::min<size_t>(n - at, event_at + 1 + r.below(100) - at));
        }
        if (r.chance(0.1)) {
            controls = random_controls(r);
        }
        if (r.chance(0.05)) {
            rate = random_rate(r);
        }
        if (!silence && r.chance(0.05)) {
            plain = fast = Position{0, 0};  // activate
        }
        const int shared = static_cast<int>(r.below(4)) - 1;
        std::vector<float> gates[2][3];
        for (auto& copy : gates) {
            copy[0].assign(back.begin() + at, back.begin() + at + len);
            copy[1].assign(forward.begin() + at, forward.begin() + at + len);
            copy[2].assign(reset.begin() + at, reset.begin() + at + len);
        }
        float* const plain_dst = shared < 0 ? plain_out.data() + at : gates[0][shared].data();
        float* const fast_dst = shared < 0 ? fast_out.data() + at : gates[1][shared].data();
        run_plain(controls, rate, {gates[0][0].data(), gates[0][1].data(), gates[0][2].data(), plain_dst},
                  len, plain);
        fast = run_block(controls, rate,
                         {gates[1][0].data(), gates[1][1].data(), gates[1][2].data(), fast_dst},
                         len, fast);
        if (shared >= 0 && len > 0) {
            std::memcpy(plain_out.data() + at, plain_dst, len * sizeof(float));
            std::memcpy(fast_out.data() + at, fast_dst, len * sizeof(float));
        }
        ASSERT_EQ(fast.step, plain.step) << what << " block at " << at << " length " << len;
        ASSERT_EQ(fast.samples_since_move, plain.samples_since_move) << what << " block at " << at;
        at += len;
    }
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(std::bit_cast<uint32_t>(fast_out[k]), std::bit_cast<uint32_t>(plain_out[k]))
            << what << " sample " << k << " of " << n;
    }
}

// In the default floating-point mode and in the one that loading the
// plug-in sets (on the processors where the plug-in sets one).
TEST(FastPath, EqualsThePlainLoopBitForBit) {
    for (const bool flush : {false, true}) {
#if defined(QUORVEL_FLOAT_MODE)
        const auto saved = test::float_mode();
        if (flush) {
            test::set_float_mode(test::loaded_mode);
        }
#else
        if (flush) {
            continue;
        }
#endif
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            Random r(seed * 7919 + 4);
            const std::string what = "seed " + std::to_string(seed) + (flush ? " flushed" : "");
            compare_stream(r, what);
            if (HasFatalFailure()) {
                break;
            }
        }
#if defined(QUORVEL_FLOAT_MODE)
        test::set_float_mode(saved);
#endif
    }
}

// Hand-made gates at the edges of the search: events on the first and last
// sample of a chunk and of a block, the step length ending on a chunk edge.
TEST(FastPath, EventsAtChunkAndBlockEdges) {
    const uint32_t spots[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 200};
    for (const uint32_t n : {1u, 16u, 33u, 64u, 129u, 201u}) {
        for (const uint32_t spot : spots) {
            for (int gate = 0; gate < 3; ++gate) {
                for (const int32_t counter : {0, 15, 31, 1000, counter_max}) {
                    if (spot >= n) {
                        continue;
                    }
                    std::vector<float> g[3] = {std::vector<float>(n), std::vector<float>(n),
                                               std::vector<float>(n)};
                    g[gate][spot] = 1.0f;
                    Controls c{};
                    c.step_count = 16;
                    c.tempo = 320;
                    c.division = 0.03125f;
                    for (uint32_t k = 0; k < step_total; ++k) {
                        c.step_values[k] = static_cast<float>(k);
                    }
                    std::vector<float> a(n), b(n);
                    Position pa{3, counter}, pb{3, counter};
                    // 1365.33 samples a second at 320 BPM and 1/32: a step length of 32
                    run_plain(c, 1365.34f, {g[0].data(), g[1].data(), g[2].data(), a.data()}, n, pa);
                    pb = run_block(c, 1365.34f, {g[0].data(), g[1].data(), g[2].data(), b.data()},
                                   n, pb);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(float)), 0)
                        << "n " << n << " gate " << gate << " at " << spot
                        << " counter " << counter;
                    ASSERT_EQ(pa.step, pb.step);
                    ASSERT_EQ(pa.samples_since_move, pb.samples_since_move);
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
