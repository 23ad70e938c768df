// Long runs: a host that plays for hours without a move.  The counter of
// samples since the last move stops at its largest value, so after any pause,
// however long, the first high gate sample moves the pointer at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "plugin_rig.h"

namespace quorvel {
namespace {

constexpr int32_t counter_max = std::numeric_limits<int32_t>::max();

// One instance at 48 kHz, 120 BPM, sixteenths, all gates low, with blocks
// long enough that few calls cover hours.
struct LongHost {
    static constexpr uint32_t block = 1 << 16;
    const LV2_Descriptor* d = rig::load_descriptor();
    LV2_Handle handle = d->instantiate(d, 48000, "/nonexistent/", nullptr);
    std::array<float, port_count> control{};
    std::vector<float> back = std::vector<float>(block), forward = std::vector<float>(block),
                       reset = std::vector<float>(block), out = std::vector<float>(block);

    LongHost() {
        control[step_count] = 16;
        control[tempo] = 120;
        control[division] = 0.0625f;
        for (uint32_t k = 0; k < step_total; ++k) {
            control[step_1 + k] = static_cast<float>(60 + k);
        }
        for (uint32_t p = 0; p < port_count; ++p) {
            d->connect_port(handle, p, &control[p]);
        }
        d->connect_port(handle, back_gate, back.data());
        d->connect_port(handle, forward_gate, forward.data());
        d->connect_port(handle, reset_gate, reset.data());
        d->connect_port(handle, pitch_out, out.data());
        d->activate(handle);
    }
    ~LongHost() { d->cleanup(handle); }
    LongHost(const LongHost&) = delete;
    LongHost& operator=(const LongHost&) = delete;

    PluginInstance& record() const { return *static_cast<PluginInstance*>(handle); }

    // Plays n samples of low gates in as few calls as the block allows.
    void pause(uint64_t n) {
        for (; n > 0; n -= std::min<uint64_t>(n, block)) {
            d->run(handle, static_cast<uint32_t>(std::min<uint64_t>(n, block)));
        }
    }

    // One high forward gate sample, then low gates again: the pointer must
    // move in that very sample.
    void expect_move_at_once(const uint32_t from) {
        forward[0] = 1.0f;
        d->run(handle, 2);
        forward[0] = 0.0f;
        EXPECT_EQ(out[0], pitch(control[step_1 + from + 1], 0.0f));
        EXPECT_EQ(control[current_step], static_cast<float>(from + 1));
        EXPECT_EQ(record().samples_since_move, 1);
    }
};

TEST(LongRun, CounterNearItsLimitStopsThereAndTheNextGateMoves) {
    LongHost host;
    ASSERT_NE(host.handle, nullptr);
    host.record().step = 4;
    host.record().samples_since_move = counter_max - 1000;
    host.pause(5000);
    EXPECT_EQ(host.record().samples_since_move, counter_max);
    EXPECT_EQ(host.control[current_step], 4.0f);
    host.expect_move_at_once(4);
}

// The same through real run calls only: more than 2^31 samples (about 12.4
// hours at 48 kHz) without a move.  Some seconds natively; under the
// sanitizers or an emulator it would take minutes, so those builds rely on
// the test above, which starts the counter near its limit.
TEST(LongRun, MoreThanTwoToThe31SamplesWithoutAMove) {
#ifdef QUORVEL_SLOW_BUILD
    GTEST_SKIP() << "too slow in this build; the counter is started near its limit in the test above";
#endif
    LongHost host;
    ASSERT_NE(host.handle, nullptr);
    host.pause((uint64_t{1} << 31) + 12345);
    EXPECT_EQ(host.record().samples_since_move, counter_max);
    EXPECT_EQ(host.control[current_step], 0.0f);
    EXPECT_EQ(host.out[LongHost::block - 1], pitch(60, 0));
    host.expect_move_at_once(0);
}

}  // namespace
}  // namespace quorvel
