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
struct LongHost : rig::Instance {
    static constexpr uint32_t block = 1 << 16;

    LongHost() : Instance(block, 48000) { d->activate(handle); }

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
        EXPECT_EQ(out[0], pitch_of(from + 1));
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
    EXPECT_EQ(host.out[LongHost::block - 1], host.pitch_of(0));
    host.expect_move_at_once(0);
}

}  // namespace
}  // namespace quorvel
