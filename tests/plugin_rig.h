// A rig for the tests that drive the built library as a host does, for many
// blocks: a script of blocks (controls, gates, reconnections, re-activations),
// the plug-in playing it through its descriptor, and the plain rule playing
// it alone, so that the two outputs can be held against each other bit for bit.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/plugin_instance.h"
#include "plugin/ports.h"
#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

// Defined where a sanitizer brings its own allocator, which the tests must
// not replace: g++ says so with __SANITIZE_*__, clang only through
// __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_SANITIZER_ALLOCATOR 1
#endif

namespace quorvel::rig {

using Entry = const LV2_Descriptor* (*)(uint32_t);

// The entry point of the library built beside the test, loaded once and
// never unloaded; null, with the loader's reason on stderr, if it fails.
inline Entry load_entry() {
    static const Entry entry = [] {
        void* const library = dlopen(QUORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return static_cast<Entry>(nullptr);
        }
        return reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    }();
    return entry;
}

inline const LV2_Descriptor* load_descriptor() {
    const Entry entry = load_entry();
    return entry == nullptr ? nullptr : entry(0);
}

// One instance with every port connected: the controls in an array by port
// index (sixteen steps from 48 up, 120 BPM, sixteenths), the gates and
// pitch_out in buffers of `block` samples each.
struct Instance {
    const LV2_Descriptor* d = load_descriptor();
    LV2_Handle handle = nullptr;
    std::array<float, port_count> control{};
    std::vector<float> back, forward, reset, out;

    Instance(const uint32_t block, const double rate)
        : back(block), forward(block), reset(block), out(block) {
        handle = d->instantiate(d, rate, "/nonexistent/", nullptr);
        control[step_count] = 16;
        control[tempo] = 120;
        control[division] = 0.0625f;
        for (uint32_t k = 0; k < step_total; ++k) {
            control[step_1 + k] = static_cast<float>(48 + k);
        }
        for (uint32_t p = 0; p < port_count; ++p) {
            d->connect_port(handle, p, &control[p]);
        }
        d->connect_port(handle, back_gate, back.data());
        d->connect_port(handle, forward_gate, forward.data());
        d->connect_port(handle, reset_gate, reset.data());
        d->connect_port(handle, pitch_out, out.data());
    }
    ~Instance() { d->cleanup(handle); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    PluginInstance& record() const { return *static_cast<PluginInstance*>(handle); }
    float pitch_of(const uint32_t step) const {
        return pitch(control[step_1 + step], control[octave]);
    }
};

// Where pitch_out writes: its own buffer, or in place over one of the gates.
enum class Output : uint8_t { separate, over_back, over_forward, over_reset };

struct Block {
    std::array<float, port_count> control{};  // the control inputs; other entries unused
    std::vector<float> back, forward, reset;  // one entry per sample
    Output output = Output::separate;
    bool activate = false;  // activate before this block

    uint32_t size() const { return static_cast<uint32_t>(forward.size()); }
};

struct Script {
    double rate = 48000;
    std::vector<Block> blocks;

    uint32_t longest_block() const {
        uint32_t n = 0;
        for (const Block& b : blocks) {
            n = std::max(n, b.size());
        }
        return n;
    }
    size_t total_samples() const {
        size_t n = 0;
        for (const Block& b : blocks) {
            n += b.size();
        }
        return n;
    }
};

// What a script gives: every pitch_out sample of every block in order, the
// current_step after each block, and the pointer and counter at the end.
struct Played {
    std::vector<uint32_t> pitch_bits;
    std::vector<float> current_step;
    Position end{};

    // Room for a script's whole output, so that recording it allocates nothing.
    void reserve(const Script& s) {
        pitch_bits.reserve(s.total_samples());
        current_step.reserve(s.blocks.size());
    }
};

// Where two playings part, for a failure message; empty when they agree.
inline std::string first_difference(const Played& a, const Played& b) {
    const auto [pa, pb] = std::mismatch(a.pitch_bits.begin(), a.pitch_bits.end(),
                                        b.pitch_bits.begin(), b.pitch_bits.end());
    if (pa != a.pitch_bits.end() || pb != b.pitch_bits.end()) {
        std::ostringstream o;
        o << "pitch_out differs first at sample " << (pa - a.pitch_bits.begin()) << " of "
          << a.pitch_bits.size() << " and " << b.pitch_bits.size();
        return o.str();
    }
    const auto [ca, cb] = std::mismatch(a.current_step.begin(), a.current_step.end(),
                                        b.current_step.begin(), b.current_step.end());
    if (ca != a.current_step.end() || cb != b.current_step.end()) {
        return "current_step differs first after block " + std::to_string(ca - a.current_step.begin());
    }
    if (a.end.step != b.end.step || a.end.samples_since_move != b.end.samples_since_move) {
        return "the final step or counter differs";
    }
    return {};
}

inline Controls controls_of(const Block& b) {
    Controls c;
    c.step_count = b.control[step_count];
    c.octave = b.control[octave];
    c.tempo = b.control[tempo];
    c.division = b.control[division];
    for (uint32_t k = 0; k < step_total; ++k) {
        c.step_values[k] = b.control[step_1 + k];
    }
    return c;
}

// The script played by the plain rule alone.  The first block activates,
// whatever it says: a host always activates before the first run.
inline Played play_plain(const Script& s) {
    Played played;
    played.reserve(s);
    const auto rate = static_cast<float>(s.rate);
    Position p{0, 0};
    std::vector<float> out(s.longest_block());
    for (const Block& b : s.blocks) {
        if (b.activate) {
            p = {0, 0};
        }
        run_plain(controls_of(b), rate, {b.back.data(), b.forward.data(), b.reset.data(), out.data()},
                  b.size(), p);
        for (uint32_t i = 0; i < b.size(); ++i) {
            played.pitch_bits.push_back(std::bit_cast<uint32_t>(out[i]));
        }
        played.current_step.push_back(static_cast<float>(p.step));
    }
    played.end = p;
    return played;
}

// One instance of the plug-in playing a script, block by block.  Everything
// that allocates happens in the constructor, so that feed, run and record can
// be watched for allocations and system calls.
class Player {
public:
    Player(const LV2_Descriptor* d, const Script& s)
        : d_(d), handle_(d->instantiate(d, s.rate, "/nonexistent/", nullptr)),
          back_(s.longest_block()), forward_(s.longest_block()), reset_(s.longest_block()),
          out_(s.longest_block()) {
        played_.reserve(s);
    }
    ~Player() {
        if (handle_ != nullptr) {
            d_->cleanup(handle_);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool ready() const { return handle_ != nullptr; }
    LV2_Handle handle() const { return handle_; }

    // Everything a host does before one run: the gates and controls copied into
    // the buffers, every port connected again, and activate when asked.
    void feed(const Block& b, const bool first) {
        n_ = b.size();
        control_ = b.control;
        std::copy_n(b.back.data(), n_, back_.data());
        std::copy_n(b.forward.data(), n_, forward_.data());
        std::copy_n(b.reset.data(), n_, reset_.data());
        for (uint32_t p = 0; p < port_count; ++p) {
            d_->connect_port(handle_, p, &control_[p]);
        }
        d_->connect_port(handle_, back_gate, back_.data());
        d_->connect_port(handle_, forward_gate, forward_.data());
        d_->connect_port(handle_, reset_gate, reset_.data());
        d_->connect_port(handle_, pitch_out, output_buffer(b.output));
        if (b.activate || first) {
            d_->activate(handle_);
        }
    }
    void run() { d_->run(handle_, n_); }
    // Appends the block's output; within the reserved room, so it allocates nothing.
    void record(const Block& b) {
        const float* out = output_buffer(b.output);
        for (uint32_t i = 0; i < n_; ++i) {
            played_.pitch_bits.push_back(std::bit_cast<uint32_t>(out[i]));
        }
        played_.current_step.push_back(control_[current_step]);
    }
    // The pointer and counter that the instance keeps in its record.
    const Played& finish() {
        const auto& r = *static_cast<const PluginInstance*>(handle_);
        played_.end = {r.step, r.samples_since_move};
        return played_;
    }

private:
    float* output_buffer(const Output o) {
        switch (o) {
        case Output::over_back: return back_.data();
        case Output::over_forward: return forward_.data();
        case Output::over_reset: return reset_.data();
        case Output::separate: break;
        }
        return out_.data();
    }

    const LV2_Descriptor* d_;
    LV2_Handle handle_;
    std::array<float, port_count> control_{};
    std::vector<float> back_, forward_, reset_, out_;
    uint32_t n_ = 0;
    Played played_;
};

// The script played by the plug-in, through its descriptor.
inline Played play_plugin(const LV2_Descriptor* d, const Script& s) {
    Player player(d, s);
    for (size_t i = 0; i < s.blocks.size(); ++i) {
        player.feed(s.blocks[i], i == 0);
        player.run();
        player.record(s.blocks[i]);
    }
    return player.finish();
}

// Random scripts: mostly the values a user sets, now and then the values a
// careless host sends (NaN, infinities, denormals, huge and negative values),
// gates at and just under the threshold, empty and long blocks, outputs in
// place, re-activations.
class ScriptMaker {
public:
    explicit ScriptMaker(const uint32_t seed) : gen_(seed) {}

    Script make(const size_t blocks, const uint32_t max_block) {
        Script s;
        s.rate = chance(0.8) ? pick<double>({44100, 48000, 96000, 1000, 100, 11})
                             : pick<double>({0, -48000, 1e-300, 1e300, 0.5, 1.0 / 3.0,
                                             std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity()});
        Block b;
        b.control[step_count] = 16;
        b.control[tempo] = 320;
        b.control[division] = 0.03125f;
        for (uint32_t k = 0; k < step_total; ++k) {
            b.control[step_1 + k] = static_cast<float>(48 + 3 * k);
        }
        for (size_t i = 0; i < blocks; ++i) {
            if (chance(0.3)) {
                change_a_control(b);
            }
            const uint32_t n = chance(0.1) ? pick<uint32_t>({0, 1, 2, max_block})
                                           : std::uniform_int_distribution<uint32_t>(0, max_block)(gen_);
            b.back = gate(n, 0.05);
            b.forward = gate(n, 0.4);
            b.reset = gate(n, 0.005);
            b.output = chance(0.3) ? pick({Output::over_back, Output::over_forward, Output::over_reset})
                                   : Output::separate;
            b.activate = i == 0 || chance(0.03);
            s.blocks.push_back(b);
        }
        return s;
    }

private:
    bool chance(const double p) { return std::bernoulli_distribution(p)(gen_); }
    template <typename T>
    T pick(const std::initializer_list<T> values) {
        std::uniform_int_distribution<size_t> at(0, values.size() - 1);
        return values.begin()[at(gen_)];
    }
    float uniform(const float lo, const float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(gen_);
    }
    float odd_value() {
        using f = std::numeric_limits<float>;
        return pick<float>({f::quiet_NaN(), -f::quiet_NaN(), f::infinity(), -f::infinity(), f::denorm_min(),
                            -f::denorm_min(), 0x1.fffffcp-127f, f::max(), -f::max(), 1e30f, -1e30f, -0.0f});
    }

    void change_a_control(Block& b) {
        const bool odd = chance(0.2);
        switch (std::uniform_int_distribution<int>(0, 4)(gen_)) {
        case 0: b.control[step_count] = odd ? odd_value() : std::round(uniform(-3, 20)); break;
        case 1: b.control[tempo] = odd ? odd_value() : uniform(5, 400); break;
        case 2: b.control[division] = odd ? odd_value() : pick<float>({0.03125f, 0.0625f, 0.125f, 0.25f, 1}); break;
        case 3: b.control[octave] = odd ? odd_value() : std::round(uniform(-4, 4)); break;
        default: {
            const auto k = std::uniform_int_distribution<uint32_t>(0, step_total - 1)(gen_);
            b.control[step_1 + k] = odd ? odd_value() : uniform(0, 127);
            break;
        }
        }
    }

    // High now and then: as clean pulses, or as values on either side of the
    // threshold, or NaN, which counts as low.
    std::vector<float> gate(const uint32_t n, const double high) {
        const float low_value = chance(0.8) ? 0.0f : pick({std::nextafter(gate_threshold, 0.0f), -1.0f,
                                                           std::numeric_limits<float>::quiet_NaN()});
        const float high_value = chance(0.8) ? 1.0f : pick({gate_threshold, 1e30f,
                                                            std::numeric_limits<float>::infinity()});
        std::bernoulli_distribution on(high);
        std::vector<float> g(n);
        for (float& x : g) {
            x = on(gen_) ? high_value : low_value;
        }
        return g;
    }

    std::mt19937 gen_;
};

}  // namespace quorvel::rig
