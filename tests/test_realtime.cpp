// Real-time safety of the audio path: connect_port, activate and run make no
// allocation and no system call, for any block size and any input, in both
// plug-ins: Quorvel, and Quorvel MIDI with the host's transport and MIDI in.
//
// Allocations are counted by hooks on the allocator; system calls are caught
// by running the plug-in in a child process under strict seccomp, where any
// system call but read, write, _exit and sigreturn kills the child.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>

#include "midi_rig.h"
#include "plugin_rig.h"

#ifdef QUORVEL_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Allocations seen while watching: written only by the test's own thread.
bool watching = false;
long allocations = 0;

void count_allocation() {
    if (watching) {
        ++allocations;
    }
}

}  // namespace

#ifdef QUORVEL_SANITIZER_ALLOCATOR
// The sanitizer owns the allocator and reports each allocation to this hook.
namespace {
void on_malloc(const volatile void*, size_t) { count_allocation(); }
void on_free(const volatile void*) { count_allocation(); }
[[maybe_unused]] const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
// The C allocator, interposed: every other allocator (operator new included)
// ends in one of these.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    count_allocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    count_allocation();
    return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size) {
    count_allocation();
    *p = __libc_memalign(alignment, size);
    return *p == nullptr ? ENOMEM : 0;
}
void free(void* p) {
    count_allocation();  // releasing is no more real-time safe than allocating
    __libc_free(p);
}
}
#endif

namespace quorvel {
namespace {

// Scripts over every kind of block: random sizes and inputs, and one block of
// each size in a table, from empty to far longer than any host's block.
std::vector<rig::Script> scripts() {
    std::vector<rig::Script> all;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        all.push_back(rig::ScriptMaker(seed).make(100, 4096));
    }
    rig::Script sizes = rig::ScriptMaker(99).make(0, 0);
    rig::Script pattern = rig::ScriptMaker(100).make(1, 1 << 16);
    for (const uint32_t n : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 15u, 16u, 17u, 31u, 64u, 255u, 1000u, 4096u,
                             8191u, 65536u, 1u << 20}) {
        rig::Block b = pattern.blocks[0];
        b.back.resize(n, 0.0f);
        b.forward.resize(n, 1.0f);
        b.reset.resize(n, 0.0f);
        b.activate = sizes.blocks.empty();
        sizes.blocks.push_back(b);
    }
    all.push_back(sizes);
    return all;
}

TEST(RealTime, TheHooksSeeThePluginsOwnAllocation) {
    // Without this the test below could pass with hooks that see nothing:
    // instantiate allocates the record once and cleanup releases it.
    const LV2_Descriptor* d = rig::load_descriptor();
    ASSERT_NE(d, nullptr) << dlerror();
    allocations = 0;
    watching = true;
    LV2_Handle h = d->instantiate(d, 48000, "", nullptr);
    watching = false;
    EXPECT_EQ(allocations, 1);
    watching = true;
    d->cleanup(h);
    watching = false;
    EXPECT_EQ(allocations, 2);
}

TEST(RealTime, NoAllocationWhileConnectingActivatingOrRunning) {
    const LV2_Descriptor* d = rig::load_descriptor();
    ASSERT_NE(d, nullptr) << dlerror();
    for (const rig::Script& s : scripts()) {
        rig::Player player(d, s);
        ASSERT_TRUE(player.ready());
        for (size_t i = 0; i < s.blocks.size(); ++i) {
            allocations = 0;
            watching = true;
            player.feed(s.blocks[i], i == 0);
            player.run();
            player.record(s.blocks[i]);
            watching = false;
            ASSERT_EQ(allocations, 0) << "block " << i << " of " << s.blocks[i].size() << " samples";
        }
        EXPECT_EQ(rig::first_difference(player.finish(), rig::play_plain(s)), "");
    }
}

// The child's exit status when it cannot enter strict mode: the system
// refuses it (qemu-user does: it needs system calls of its own).
constexpr int strict_mode_refused = 77;

// In the child: plays the script under strict seccomp and writes what it
// played to the pipe.  Only read, write and exit are left, so the child ends
// with the exit system call itself, not exit_group (which strict mode kills).
[[noreturn]] void play_in_strict_mode(const LV2_Descriptor* d, const rig::Script& s, const int fd) {
    rig::Player player(d, s);
    if (!player.ready()) {
        _exit(2);
    }
    // Once through outside strict mode first, so that the dynamic linker has
    // bound every function before the watch starts.
    player.feed(s.blocks[0], true);
    player.run();
    rig::Player strict(d, s);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
        _exit(strict_mode_refused);
    }
    for (size_t i = 0; i < s.blocks.size(); ++i) {
        strict.feed(s.blocks[i], i == 0);
        strict.run();
        strict.record(s.blocks[i]);
    }
    const rig::Played& played = strict.finish();
    const auto send = [fd](const void* data, size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = write(fd, bytes, size);
            if (n <= 0) {
                syscall(SYS_exit, 3);
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    };
    send(played.pitch_bits.data(), played.pitch_bits.size() * sizeof(uint32_t));
    send(played.current_step.data(), played.current_step.size() * sizeof(float));
    send(&played.end, sizeof played.end);
    syscall(SYS_exit, 0);
    __builtin_unreachable();
}

TEST(RealTime, NoSystemCallWhileConnectingActivatingOrRunning) {
#if defined(__SANITIZE_THREAD__)
#define QUORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef QUORVEL_THREAD_SANITIZER
    // Strict mode holds one thread only, and ThreadSanitizer starts a thread of
    // its own in the child, which would keep it alive after the exit call.
    GTEST_SKIP() << "the forked child is not single-threaded under ThreadSanitizer";
#endif
    const LV2_Descriptor* d = rig::load_descriptor();
    ASSERT_NE(d, nullptr) << dlerror();
    for (const rig::Script& s : scripts()) {
        const rig::Played expected = rig::play_plain(s);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            play_in_strict_mode(d, s, fds[1]);
        }
        close(fds[1]);
        // Read everything before waiting: the child blocks on a full pipe.
        std::vector<char> got;
        char chunk[1 << 16];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(n, 0);
            got.insert(got.end(), chunk, chunk + n);
        }
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == strict_mode_refused) {
            GTEST_SKIP() << "this system does not let a process enter strict seccomp mode";
        }
        ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "killed in strict mode: the plug-in made a system call";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

        rig::Played played;
        const size_t samples = expected.pitch_bits.size(), blocks = expected.current_step.size();
        ASSERT_EQ(got.size(), samples * sizeof(uint32_t) + blocks * sizeof(float) + sizeof(Position));
        played.pitch_bits.resize(samples);
        played.current_step.resize(blocks);
        std::memcpy(played.pitch_bits.data(), got.data(), samples * sizeof(uint32_t));
        std::memcpy(played.current_step.data(), got.data() + samples * sizeof(uint32_t), blocks * sizeof(float));
        std::memcpy(&played.end, got.data() + samples * sizeof(uint32_t) + blocks * sizeof(float), sizeof(Position));
        EXPECT_EQ(rig::first_difference(played, expected), "");
    }
}

// Quorvel MIDI: blocks of every size, positions rolling, stopped, located
// and re-tempoed, MIDI to pass through, controls with odd values, output
// buffers from roomy to too small for one note, and re-activations.
struct MidiBlock {
    uint32_t frames;
    std::vector<midi_rig::InEvent> events;
    std::array<float, midi::port_count> controls;
    uint32_t capacity;
    bool activate;
};

std::vector<MidiBlock> midi_script(const uint32_t seed) {
    std::mt19937 gen(seed);
    const auto chance = [&](const double p) { return std::bernoulli_distribution(p)(gen); };
    std::array<float, midi::port_count> controls{};
    for (const PortInfo& p : midi::port_table) {
        controls[p.index] = p.default_value;
    }
    std::vector<MidiBlock> blocks;
    double beats = 0;
    const uint32_t sizes[] = {0, 1, 2, 3, 17, 64, 255, 1000, 4096, 8191, 65536};
    for (size_t i = 0; i < 120; ++i) {
        const uint32_t n =
            i < std::size(sizes) ? sizes[i] : std::uniform_int_distribution<uint32_t>(0, 4096)(gen);
        if (chance(0.2)) {
            const uint32_t port =
                std::uniform_int_distribution<uint32_t>(midi::step_count, midi::sync)(gen);
            controls[port] =
                chance(0.2)
                    ? std::numeric_limits<float>::quiet_NaN()
                    : static_cast<float>(std::uniform_real_distribution<double>(
                          midi::port_info(port).minimum, midi::port_info(port).maximum)(gen));
        }
        MidiBlock b{n, {}, controls, chance(0.1) ? 40u : 1u << 14, chance(0.03)};
        for (uint32_t frame = 0; frame < n;
             frame += std::uniform_int_distribution<uint32_t>(1, 3000)(gen)) {
            if (chance(0.5)) {
                b.events.push_back(
                    {frame,
                     midi_rig::rolling_at(chance(0.8) ? beats : beats + 3.3, chance(0.9) ? 120 : 77,
                                          chance(0.8) ? 1 : 0),
                     {}});
            } else {
                b.events.push_back({frame, std::nullopt, {0x91, 40, 90}});
            }
        }
        beats += n / 24000.0;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// Plays a script; `each` sees the output of every block, outside any watch.
template <typename Each>
void play_midi(midi_rig::Plugin& p, const std::vector<MidiBlock>& blocks, Each&& each,
               const bool watch = false) {
    for (const MidiBlock& b : blocks) {
        allocations = 0;
        watching = watch;
        for (uint32_t port = 0; port < midi::port_count; ++port) {
            p[port] = b.controls[port];
        }
        p.connect();
        if (b.activate) {
            p.activate();
        }
        p.set_out_capacity(b.capacity);
        p.run_only(b.frames, b.events);
        watching = false;
        each(b, allocations);
    }
}

TEST(RealTime, QuorvelMidiAllocatesNothingWhileConnectingActivatingOrRunning) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::vector<MidiBlock> blocks = midi_script(seed);
        midi_rig::Plugin p;
        ASSERT_TRUE(p.ready());
        size_t events = 0;
        play_midi(
            p, blocks,
            [&](const MidiBlock& b, const long counted) {
                EXPECT_EQ(counted, 0) << b.frames << " frames, " << b.events.size() << " events";
                events += p.read_output(b.frames).size();
            },
            true);
        EXPECT_GT(events, 0u) << "the script played no note";
    }
}

// A hash of every byte that the blocks wrote to the output.
uint64_t fold(uint64_t h, const uint8_t* bytes, const uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
        h = (h ^ bytes[i]) * UINT64_C(0x100000001B3);
    }
    return h;
}

TEST(RealTime, QuorvelMidiMakesNoSystemCall) {
#ifdef QUORVEL_THREAD_SANITIZER
    GTEST_SKIP() << "the forked child is not single-threaded under ThreadSanitizer";
#endif
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        const std::vector<MidiBlock> blocks = midi_script(seed);
        uint64_t expected = UINT64_C(0xCBF29CE484222325);
        {
            midi_rig::Plugin p;
            ASSERT_TRUE(p.ready());
            play_midi(p, blocks, [&](const MidiBlock&, long) {
                uint32_t size = 0;
                const uint8_t* bytes = p.output_bytes(size);
                expected = fold(expected, bytes, size);
            });
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            midi_rig::Plugin warm, p;
            if (!warm.ready() || !p.ready()) {
                _exit(2);
            }
            // Once through outside strict mode, so that every function is bound.
            play_midi(warm, blocks, [](const MidiBlock&, long) {});
            uint64_t h = UINT64_C(0xCBF29CE484222325);
            if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
                _exit(strict_mode_refused);
            }
            play_midi(p, blocks, [&](const MidiBlock&, long) {
                uint32_t size = 0;
                const uint8_t* bytes = p.output_bytes(size);
                h = fold(h, bytes, size);
            });
            if (write(fds[1], &h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
                syscall(SYS_exit, 3);
            }
            syscall(SYS_exit, 0);
            __builtin_unreachable();
        }
        close(fds[1]);
        uint64_t got = 0;
        const ssize_t n = read(fds[0], &got, sizeof got);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == strict_mode_refused) {
            GTEST_SKIP() << "this system does not let a process enter strict seccomp mode";
        }
        ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "killed in strict mode: the plug-in made a system call";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
        EXPECT_EQ(got, expected) << "the output differs in strict mode";
    }
}

}  // namespace
}  // namespace quorvel
