// Many instances at once: a host runs instances on several threads together,
// and each must give exactly what it gives alone.  Built with
// ThreadSanitizer too, where the same run shows any shared state.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "plugin_rig.h"

namespace quorvel {
namespace {

TEST(Threads, InstancesOnManyThreadsGiveWhatEachGivesAlone) {
    const LV2_Descriptor* d = rig::load_descriptor();
    ASSERT_NE(d, nullptr) << dlerror();
    constexpr size_t threads = 8;
    constexpr int rounds = 3;  // each thread plays its script this many times over

    std::vector<rig::Script> scripts;
    std::vector<rig::Played> alone;
    for (size_t t = 0; t < threads; ++t) {
        scripts.push_back(rig::ScriptMaker(static_cast<uint32_t>(7000 + t)).make(80, 2048));
        alone.push_back(rig::play_plugin(d, scripts[t]));
        ASSERT_EQ(rig::first_difference(alone[t], rig::play_plain(scripts[t])), "") << "instance " << t;
    }

    // Each thread instantiates, plays and cleans up its own instances; the
    // latch lets them all start at once.
    std::vector<std::vector<rig::Played>> together(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                together[t].push_back(rig::play_plugin(d, scripts[t]));
            }
        });
    }
    for (std::thread& th : pool) {
        th.join();
    }
    for (size_t t = 0; t < threads; ++t) {
        for (int r = 0; r < rounds; ++r) {
            EXPECT_EQ(rig::first_difference(together[t][r], alone[t]), "")
                << "instance " << t << ", round " << r;
        }
    }
}

// Several instances interleaved block by block on one thread: no instance
// sees another's state.
TEST(Threads, InterleavedInstancesDoNotShareState) {
    const LV2_Descriptor* d = rig::load_descriptor();
    ASSERT_NE(d, nullptr) << dlerror();
    constexpr size_t count = 5;
    std::vector<rig::Script> scripts;
    std::vector<std::unique_ptr<rig::Player>> players;
    for (size_t i = 0; i < count; ++i) {
        scripts.push_back(rig::ScriptMaker(static_cast<uint32_t>(9100 + i)).make(60, 1024));
        players.push_back(std::make_unique<rig::Player>(d, scripts[i]));
        ASSERT_TRUE(players[i]->ready());
    }
    for (size_t b = 0; b < 60; ++b) {
        for (size_t i = 0; i < count; ++i) {
            players[i]->feed(scripts[i].blocks[b], b == 0);
            players[i]->run();
            players[i]->record(scripts[i].blocks[b]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rig::first_difference(players[i]->finish(), rig::play_plain(scripts[i])), "")
            << "instance " << i;
    }
}

}  // namespace
}  // namespace quorvel
