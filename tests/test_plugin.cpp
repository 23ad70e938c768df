// The built library, loaded as a host loads it: through dlopen and its one
// entry point, with the record inspected behind the handle.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "float_mode.h"
#include "plugin_rig.h"

// The allocator, interposed so that a test can make instantiate's one
// allocation fail.  Sanitizer builds keep their own allocator.
#ifndef QUORVEL_SANITIZER_ALLOCATOR
#define QUORVEL_FAILING_CALLOC 1
namespace {
// Calls go through the descriptor of the loaded library, in a host's order: instantiate,
// connect_port, activate, run, cleanup. Host supplies an instance with its buffers and controls,
// and record() opens the plug-in's own state, so a test can set a step or counter directly and see
// what one run makes of it. Outputs get marker values first where a write must be told from no
// write. This flag links the calloc below to the test that arms it.
bool fail_next_calloc = false;
}
extern "C" void* __libc_calloc(size_t, size_t);
// Defined in the executable, this symbol also takes the calls that the loaded library makes. The
// flag is cleared before returning, so arming it fails one call. Forwarding goes to glibc's inner
// name, because calling calloc here would recurse.
extern "C" void* calloc(size_t n, size_t size) {
    if (fail_next_calloc) {
        fail_next_calloc = false;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
#endif

namespace quorvel {
namespace {

// Null has two causes: a library that did not load, which also records a failure, and an index
// past the last descriptor, which is a normal answer.
const LV2_Descriptor* load(const uint32_t index = 0) {
    const rig::Entry entry = rig::load_entry();
    if (entry == nullptr) {
        ADD_FAILURE() << "cannot load " << QUORVEL_LIBRARY;
        return nullptr;
    }
    return entry(index);
}

TEST(Descriptor, OneDescriptorWithTheUriAndNoExtensions) {
    const LV2_Descriptor* d = load();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "http://quorvel.org/lv2/quorvel");
    EXPECT_EQ(d->deactivate, nullptr);
    EXPECT_EQ(d->extension_data, nullptr);
    EXPECT_NE(d->instantiate, nullptr);
    EXPECT_NE(d->connect_port, nullptr);
    EXPECT_NE(d->activate, nullptr);
    EXPECT_NE(d->run, nullptr);
    EXPECT_NE(d->cleanup, nullptr);
    EXPECT_EQ(load(1), nullptr);
    EXPECT_EQ(load(0xFFFFFFFF), nullptr);
}

TEST(Descriptor, LoadingSetsTheFloatingPointControl) {
    ASSERT_NE(load(), nullptr);  // loaded on this thread, the test's main thread
#if defined(QUORVEL_FLOAT_MODE)
    const auto mode = test::float_mode();
    // Status bits are masked out because ordinary arithmetic can set them as it goes.
    EXPECT_EQ(mode & ~test::status_bits, test::loaded_mode) << std::hex << "0x" << mode;
#else
    GTEST_SKIP() << "no floating-point control on this processor";
#endif
}

struct Host : rig::Instance {
    static constexpr uint32_t block = 4096;
    explicit Host(const double rate = 48000) : Instance(block, rate) {}
};

TEST(Lifecycle, InstantiateStoresTheRateInSinglePrecisionInAClearedRecord) {
    // The last two are not exact in single precision: 44100.000001 is stored as 44100.
    const double rates[] = {22050, 44100, 48000, 88200, 96000, 192000, 1.0 / 3.0, 44100.000001};
    const LV2_Descriptor* d = load();
    for (const double rate : rates) {
        LV2_Handle h = d->instantiate(d, rate, "", nullptr);
        ASSERT_NE(h, nullptr);
        PluginInstance expected;
        // memset rather than an initializer, because memcmp also reads padding bytes.
        std::memset(&expected, 0, sizeof expected);
        expected.sample_rate = static_cast<float>(rate);
        EXPECT_EQ(std::memcmp(h, &expected, sizeof expected), 0) << "rate " << rate;
        d->cleanup(h);
    }
}

#ifdef QUORVEL_FAILING_CALLOC
TEST(Lifecycle, FailedAllocationGivesANullHandle) {
    const LV2_Descriptor* d = load();
    // Armed after load, since dlopen may call calloc itself and use up the flag.
    fail_next_calloc = true;
    EXPECT_EQ(d->instantiate(d, 48000, "", nullptr), nullptr);
    EXPECT_FALSE(fail_next_calloc);  // the plug-in's allocation was the one that failed
}
#endif

TEST(Ports, EachIndexFillsItsOwnField) {
    Host host;
    PluginInstance& r = host.record();
    // One buffer per port makes each address unique, so a swapped pair of fields shows.
    std::array<float, port_count> buffers{};
    for (uint32_t p = 0; p < port_count; ++p) {
        host.d->connect_port(host.handle, p, &buffers[p]);
    }
    EXPECT_EQ(r.back_gate, &buffers[back_gate]);
    EXPECT_EQ(r.forward_gate, &buffers[forward_gate]);
    EXPECT_EQ(r.step_count, &buffers[step_count]);
    EXPECT_EQ(r.reset_gate, &buffers[reset_gate]);
    EXPECT_EQ(r.octave, &buffers[octave]);
    EXPECT_EQ(r.tempo, &buffers[tempo]);
    EXPECT_EQ(r.division, &buffers[division]);
    for (uint32_t k = 0; k < step_total; ++k) {
        EXPECT_EQ(r.step_values[k], &buffers[5 + k]) << "step " << k + 1;
    }
    EXPECT_EQ(r.pitch_out, &buffers[pitch_out]);
    EXPECT_EQ(r.current_step, &buffers[current_step]);

    float other = 0;
    // Connecting again replaces the pointer; 12 - 5 is index 7.
    host.d->connect_port(host.handle, 12, &other);
    EXPECT_EQ(r.step_values[7], &other);  // port 12 is step_8
}

TEST(Ports, ConnectingChangesNothingElse) {
    Host host;
    host.d->activate(host.handle);
    // Playing a block first moves the counter off zero, so a connect that reset it would be
    // noticed.
    std::fill(host.forward.begin(), host.forward.end(), 1.0f);
    host.d->run(host.handle, Host::block);
    const PluginInstance before = host.record();
    float other = 0;
    for (const uint32_t p : {25u, 100u, 0xFFFFFFFFu}) {
        host.d->connect_port(host.handle, p, &other);
        EXPECT_EQ(std::memcmp(&host.record(), &before, sizeof before), 0) << "port " << p;
    }
    // A real port changes its own pointer, so only the playing state is compared.
    host.d->connect_port(host.handle, tempo, &other);
    EXPECT_EQ(host.record().step, before.step);
    EXPECT_EQ(host.record().samples_since_move, before.samples_since_move);
}

TEST(Run, FreshInstancePlaysTheFirstStep) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Host host(rate);
        host.control[octave] = -1;
        host.control[current_step] = -5;
        host.d->activate(host.handle);
        host.d->run(host.handle, Host::block);
        // At 44.1 kHz, the lowest rate here, a step is about 5512 samples, so a block of 4096
        // stays within the first.
        for (const float x : host.out) {
            ASSERT_EQ(x, host.pitch_of(0));
        }
        EXPECT_EQ(host.control[current_step], 0.0f);
    }
}

TEST(Run, EmptyBlockStillReportsTheStep) {
    Host host;
    host.d->activate(host.handle);
    // Step 9 is set by hand; a block of no samples must report it, yet write no pitch and count
    // nothing.
    host.record().step = 9;
    host.out[0] = -7;
    host.control[current_step] = -1;
    host.d->run(host.handle, 0);
    EXPECT_EQ(host.out[0], -7.0f);
    EXPECT_EQ(host.control[current_step], 9.0f);
    EXPECT_EQ(host.record().samples_since_move, 0);
}

TEST(Run, ReconnectedOutputTakesTheNextBlock) {
    Host host;
    host.d->activate(host.handle);
    host.d->run(host.handle, 64);
    std::vector<float> other(64, -1.0f);
    // The first run wrote here, so the marker goes in after it.
    std::fill(host.out.begin(), host.out.end(), -2.0f);
    host.d->connect_port(host.handle, pitch_out, other.data());
    host.d->run(host.handle, 64);
    EXPECT_EQ(other[63], host.pitch_of(0));
    EXPECT_EQ(host.out[0], -2.0f);  // the old buffer is left untouched
}

TEST(Run, ActivateReturnsToTheFirstStepAndRestartsTheCounter) {
    Host host;  // 48 kHz, 120 BPM, sixteenths: 6000 samples a step
    const int32_t len = step_samples(120, 0.0625f, 48000);
    host.d->activate(host.handle);
    std::fill(host.forward.begin(), host.forward.end(), 1.0f);
    host.record().step = 5;
    // Far past the 6000 of a step, so a single sample is enough to move from 5 to 6.
    host.record().samples_since_move = 1 << 20;
    host.d->run(host.handle, 1);
    EXPECT_EQ(host.control[current_step], 6.0f);
    host.d->activate(host.handle);
    EXPECT_EQ(host.record().step, 0u);
    EXPECT_EQ(host.record().samples_since_move, 0);
    // Blocks of 4096 and 1904 make exactly 6000 samples; the move comes on the 6001st.
    for (int32_t done = 0; done < len; done += Host::block) {
        host.d->run(host.handle, static_cast<uint32_t>(std::min<int32_t>(Host::block, len - done)));
    }
    EXPECT_EQ(host.control[current_step], 0.0f);  // not yet past the step length
    host.d->run(host.handle, 1);
    EXPECT_EQ(host.control[current_step], 1.0f);
    // The pitch changes in the very sample that moves.
    EXPECT_EQ(host.out[0], host.pitch_of(1));
}

}  // namespace
}  // namespace quorvel
