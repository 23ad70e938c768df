// What one block costs, per sample, in four typical uses: the plug-in as a
// host gets it (the built library, loaded through its entry point), the
// plain per-sample loop of the rules, and a copy of the block, the least
// that any plug-in which writes its output and reads a gate must do.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plugin/ports.h"
#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

// Each case's gates are a loop of this many samples, handed on a block
// further at each call.  It is a multiple of every block size.
constexpr uint32_t loop_samples = 32768;
constexpr uint32_t max_block = 4096;

// One gate as a run of blocks.  A host writes its port buffers just before
// it calls run, so they are warm in the cache; to keep them so here, blocks
// with the same contents share one buffer (a held or silent gate takes a
// block's worth of memory, a clock a few), and only gates that differ from
// block to block, like the random ones, take the whole loop.
class Gate {
public:
    Gate(const std::vector<float>& samples, const uint32_t block) {
        for (uint32_t at = 0; at < loop_samples; at += block) {
            const float* const wanted = samples.data() + at;
            size_t found = 0;
            while (found < distinct_.size() &&
                   std::memcmp(distinct_[found].data(), wanted, block * sizeof(float)) != 0) {
                ++found;
            }
            if (found == distinct_.size()) {
                distinct_.emplace_back(wanted, wanted + block);
            }
            which_.push_back(found);
        }
        for (const size_t k : which_) {
            blocks_.push_back(distinct_[k].data());
        }
    }
    // The buffer of block number k of the loop, k below blocks().
    const float* operator[](const size_t k) const { return blocks_[k]; }
    size_t blocks() const { return blocks_.size(); }

private:
    std::vector<std::vector<float>> distinct_;
    std::vector<size_t> which_;
    std::vector<const float*> blocks_;
};

struct Case {
    const char* name;
    float rate, tempo, division;
    std::vector<float> back, forward, reset;
};

std::vector<float> constant(const float value) { return std::vector<float>(loop_samples, value); }

std::vector<Case> make_cases() {
    std::vector<Case> cases;
    // Sixteenth-note pulses at 120 BPM: 6000 samples apart, high for half.
    auto clock = constant(0);
    for (uint32_t t = 0; t < loop_samples; ++t) {
        clock[t] = t % 6000 < 3000 ? 1.0f : 0.0f;
    }
    cases.push_back({"clock", 48000, 120, 0.0625f, constant(0), clock, constant(0)});
    cases.push_back({"held", 48000, 320, 0.03125f, constant(0), constant(1), constant(0)});
    cases.push_back({"quiet", 48000, 120, 0.25f, constant(0), constant(0), constant(0)});
    std::mt19937 gen(5);
    const auto random = [&](const double p) {
        std::bernoulli_distribution on(p);
        auto g = constant(0);
        for (auto& x : g) {
            x = on(gen) ? 1.0f : 0.0f;
        }
        return g;
    };
    auto forward = random(0.5);
    auto back = random(0.2);
    auto reset = random(0.01);
    cases.push_back({"busy", 1000, 320, 0.03125f, back, forward, reset});
    return cases;
}

Controls controls_of(const Case& c) {
    Controls controls{};
    controls.step_count = 16;
    controls.tempo = c.tempo;
    controls.division = c.division;
    for (uint32_t k = 0; k < step_total; ++k) {
        controls.step_values[k] = static_cast<float>(48 + 3 * k);
    }
    return controls;
}

const LV2_Descriptor* descriptor = nullptr;

// Nanoseconds per sample, from the time of all iterations; also the samples
// as items, for Google Benchmark's own rate.
void count_samples(benchmark::State& state, const uint32_t block) {
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns_per_sample"] =
        benchmark::Counter(block * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
}

// The plug-in through its descriptor, its gate ports moved on by a block at
// each call.
void bench_run(benchmark::State& state, const Case& c) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const Controls controls = controls_of(c);
    std::array<float, port_count> control{};
    control[step_count] = controls.step_count;
    control[tempo] = controls.tempo;
    control[division] = controls.division;
    for (uint32_t k = 0; k < step_total; ++k) {
        control[step_1 + k] = controls.step_values[k];
    }
    std::vector<float> out(max_block);
    LV2_Handle h = descriptor->instantiate(descriptor, c.rate, "", nullptr);
    if (h == nullptr) {
        state.SkipWithError("instantiate failed");
        return;
    }
    for (uint32_t p = 0; p < port_count; ++p) {
        descriptor->connect_port(h, p, &control[p]);
    }
    descriptor->connect_port(h, pitch_out, out.data());
    descriptor->activate(h);
    const Gate back(c.back, block), forward(c.forward, block), reset(c.reset, block);
    // Like a host, this connects a port again only when its buffer changes.
    const float* connected[3] = {};
    const auto connect = [&](const uint32_t port, const float* const buffer, const float*& last) {
        if (buffer != last) {
            descriptor->connect_port(h, port, const_cast<float*>(buffer));
            last = buffer;
        }
    };
    size_t k = 0;
    for (auto _ : state) {
        connect(back_gate, back[k], connected[0]);
        connect(forward_gate, forward[k], connected[1]);
        connect(reset_gate, reset[k], connected[2]);
        descriptor->run(h, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
    descriptor->cleanup(h);
}

// The direct reading of the rules, on the same gates.
void bench_plain(benchmark::State& state, const Case& c) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const Controls controls = controls_of(c);
    std::vector<float> out(max_block);
    Position position{0, 0};
    const Gate back(c.back, block), forward(c.forward, block), reset(c.reset, block);
    size_t k = 0;
    for (auto _ : state) {
        run_plain(controls, c.rate, {back[k], forward[k], reset[k], out.data()}, block, position);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(position);
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
}

// The floor: every output sample written, the reset gate read.
void bench_memcpy(benchmark::State& state, const Case& c) {
    const auto block = static_cast<uint32_t>(state.range(0));
    std::vector<float> out(max_block);
    const Gate reset(c.reset, block);
    size_t k = 0;
    for (auto _ : state) {
        const float* from = reset[k];
        benchmark::DoNotOptimize(from);
        std::memcpy(out.data(), from, block * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    using namespace quorvel;
    // Loaded first: loading sets this thread's floating-point mode, which the
    // plain loop then runs under too.
    void* library = dlopen(QUORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", QUORVEL_LIBRARY, dlerror());
        return 1;
    }
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    descriptor = entry == nullptr ? nullptr : entry(0);
    if (descriptor == nullptr) {
        std::fprintf(stderr, "%s has no descriptor\n", QUORVEL_LIBRARY);
        return 1;
    }

    static const std::vector<Case> cases = make_cases();
    using Path = void (*)(benchmark::State&, const Case&);
    const std::pair<const char*, Path> paths[] = {
        {"run", bench_run}, {"plain", bench_plain}, {"memcpy", bench_memcpy}};
    for (const Case& c : cases) {
        for (const auto& [path_name, path] : paths) {
            const std::string name = std::string(c.name) + "/" + path_name;
            benchmark::RegisterBenchmark(name.c_str(), path, c)
                ->Arg(64)
                ->Arg(512)
                ->Arg(4096)
                ->ArgName("block");
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
