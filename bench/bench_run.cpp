// What one block costs, per sample, in four typical uses: the plug-in as a
// host gets it (the built library, loaded through its entry point), the
// floor (a kernel of the plug-in's vector width that does only what the
// rules make unavoidable in that use), the plain per-sample loop with each
// step's pitch worked out before the loop, and the literal per-sample loop
// of the rules, which the others are held against bit for bit.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "plugin/port_table.h"
#include "plugin/ports.h"
#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

// Each case's gates are a loop of this many samples, handed on a block
// further at each call.  It is a multiple of every block size.
constexpr uint32_t loop_samples = 32768;
constexpr uint32_t max_block = 4096;

// The buffers of one benchmark in one piece of memory, laid out alike for
// every path: the output at the start of a page, then each gate's blocks
// from a page of their own, a few cache lines in.  How far apart two
// buffers lie changes what their loads and stores cost (a load that lies a
// multiple of 4 KiB after a store still in flight waits for it, as if it
// were the same address), so the paths must not differ in it; and a gate
// that begins just after the output's page offset never meets such a store.
class Arena {
public:
    static constexpr size_t page = 4096;  // bytes
    Arena() : base_(static_cast<float*>(std::aligned_alloc(page, bytes))) {
        if (base_ == nullptr) {
            std::fprintf(stderr, "cannot allocate the benchmark's buffers\n");
            std::exit(1);
        }
    }
    ~Arena() { std::free(base_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Where the next buffer starts: at a new page, skew bytes into it.
    void new_buffer(const size_t skew) {
        used_ = (used_ + page_floats - 1) / page_floats * page_floats + skew / sizeof(float);
    }
    // n floats, after the last ones taken.
    float* take(const size_t n) {
        if (used_ + n > capacity) {
            std::fprintf(stderr, "the benchmark's buffers do not fit\n");
            std::exit(1);
        }
        float* const p = base_ + used_;
        used_ += n;
        return p;
    }

private:
    static constexpr size_t page_floats = page / sizeof(float);
    // The output and three gates of a whole loop each, each from a page of
    // its own.
    static constexpr size_t capacity = max_block + 3 * loop_samples + 4 * page_floats;
    static constexpr size_t bytes = capacity * sizeof(float);
    float* base_;
    size_t used_ = 0;
};

// One gate as a run of blocks.  A host writes its port buffers just before
// it calls run, so they are warm in the cache; to keep them so here, blocks
// with the same contents share one buffer (a held or silent gate takes a
// block's worth of memory, a clock a few), and only gates that differ from
// block to block, like the random ones, take the whole loop.
class Gate {
public:
    Gate(const std::vector<float>& samples, const uint32_t block, Arena& arena, const size_t skew) {
        arena.new_buffer(skew);
        std::vector<const float*> distinct;
        for (uint32_t at = 0; at < loop_samples; at += block) {
            const float* const wanted = samples.data() + at;
            size_t found = 0;
            while (found < distinct.size() &&
                   std::memcmp(distinct[found], wanted, block * sizeof(float)) != 0) {
                ++found;
            }
            if (found == distinct.size()) {
                float* const copy = arena.take(block);
                std::memcpy(copy, wanted, block * sizeof(float));
                distinct.push_back(copy);
            }
            blocks_.push_back(distinct[found]);
        }
    }
    // The buffer of block number k of the loop, k below blocks().
    const float* operator[](const size_t k) const { return blocks_[k]; }
    size_t blocks() const { return blocks_.size(); }

private:
    std::vector<const float*> blocks_;
};

// What a block must do at least, once the walk has reached its steady state.
enum class Floor {
    reset,  // a move happened and the step length has not passed: the reset gate read
    gates,  // silence past the step length: all three gates read
    none,   // moves all the time: no floor of that kind
};

struct Case {
    const char* name;
    float rate, tempo, division;
    std::vector<float> back, forward, reset;
    Floor floor;
};

std::vector<float> constant(const float value) { return std::vector<float>(loop_samples, value); }

std::vector<Case> make_cases() {
    std::vector<Case> cases;
    // Sixteenth-note pulses at 120 BPM: 6000 samples apart, high for half.
    auto clock = constant(0);
    for (uint32_t t = 0; t < loop_samples; ++t) {
        clock[t] = t % 6000 < 3000 ? 1.0f : 0.0f;
    }
    cases.push_back({"clock", 48000, 120, 0.0625f, constant(0), clock, constant(0), Floor::reset});
    cases.push_back({"held", 48000, 320, 0.03125f, constant(0), constant(1), constant(0), Floor::reset});
    cases.push_back({"quiet", 48000, 120, 0.25f, constant(0), constant(0), constant(0), Floor::gates});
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
    cases.push_back({"busy", 1000, 320, 0.03125f, back, forward, reset, Floor::none});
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

// What every path works on: the output buffer and the case's gates.
struct Blocks {
    Arena arena;
    float* const out;
    const Gate back, forward, reset;
    Blocks(const Case& c, const uint32_t block)
        : out(arena.take(max_block)),
          back(c.back, block, arena, 64),
          forward(c.forward, block, arena, 192),
          reset(c.reset, block, arena, 320) {}
};

const LV2_Descriptor* descriptor = nullptr;

// The control ports' values for a case, to connect the plug-in's ports to.
std::array<float, port_count> control_ports(const Controls& controls) {
    std::array<float, port_count> control{};
    control[step_count] = controls.step_count;
    control[octave] = controls.octave;
    control[tempo] = controls.tempo;
    control[division] = controls.division;
    for (uint32_t k = 0; k < step_total; ++k) {
        control[step_1 + k] = controls.step_values[k];
    }
    return control;
}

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
    std::array<float, port_count> control = control_ports(controls);
    const Blocks blocks(c, block);
    const auto& [arena, out, back, forward, reset] = blocks;
    LV2_Handle h = descriptor->instantiate(descriptor, c.rate, "", nullptr);
    if (h == nullptr) {
        state.SkipWithError("instantiate failed");
        return;
    }
    for (uint32_t p = 0; p < port_count; ++p) {
        descriptor->connect_port(h, p, &control[p]);
    }
    descriptor->connect_port(h, pitch_out, out);
    descriptor->activate(h);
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
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
    descriptor->cleanup(h);
}

using Loop = void (*)(const Controls&, float, const Buffers&, uint32_t, Position&);

// A plain loop on the same gates: the literal reading of the rules, or the
// one with the pitches hoisted.
template <Loop loop>
void bench_plain(benchmark::State& state, const Case& c) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const Controls controls = controls_of(c);
    const Blocks blocks(c, block);
    const auto& [arena, out, back, forward, reset] = blocks;
    Position position{0, 0};
    size_t k = 0;
    for (auto _ : state) {
        loop(controls, c.rate, {back[k], forward[k], reset[k], out}, block, position);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(position);
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
}

// The floor of the case on the same gates, writing the pitch of the first step.
void bench_floor(benchmark::State& state, const Case& c) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const Controls controls = controls_of(c);
    const float value = pitch(controls.step_values[0], controls.octave);
    const Blocks blocks(c, block);
    const auto& [arena, out, back, forward, reset] = blocks;
    size_t k = 0;
    for (auto _ : state) {
        const bool high = c.floor == Floor::reset
                              ? bench::floor_reset(reset[k], out, block, value)
                              : bench::floor_gates(back[k], forward[k], reset[k], out, block,
                                                   value);
        benchmark::DoNotOptimize(high);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        k = k + 1 == reset.blocks() ? 0 : k + 1;
    }
    count_samples(state, block);
}

// The hoisted loop and the plug-in against the literal loop over the whole
// of a case's gates, before anything is timed: a figure of a loop that
// renders something else would mean nothing.
bool agree(const Case& c, const uint32_t block) {
    const Controls controls = controls_of(c);
    std::vector<float> literal(loop_samples), hoisted(loop_samples), plugin(loop_samples);
    Position a{0, 0}, b{0, 0};
    std::array<float, port_count> control = control_ports(controls);
    LV2_Handle h = descriptor->instantiate(descriptor, c.rate, "", nullptr);
    if (h == nullptr) {
        return false;
    }
    for (uint32_t p = 0; p < port_count; ++p) {
        descriptor->connect_port(h, p, &control[p]);
    }
    descriptor->activate(h);
    for (uint32_t at = 0; at < loop_samples; at += block) {
        const float* const g[] = {c.back.data() + at, c.forward.data() + at, c.reset.data() + at};
        run_plain(controls, c.rate, {g[0], g[1], g[2], literal.data() + at}, block, a);
        bench::run_hoisted(controls, c.rate, {g[0], g[1], g[2], hoisted.data() + at}, block, b);
        descriptor->connect_port(h, back_gate, const_cast<float*>(g[0]));
        descriptor->connect_port(h, forward_gate, const_cast<float*>(g[1]));
        descriptor->connect_port(h, reset_gate, const_cast<float*>(g[2]));
        descriptor->connect_port(h, pitch_out, plugin.data() + at);
        descriptor->run(h, block);
    }
    descriptor->cleanup(h);
    const size_t bytes = loop_samples * sizeof(float);
    return a.step == b.step && a.samples_since_move == b.samples_since_move &&
           std::memcmp(literal.data(), hoisted.data(), bytes) == 0 &&
           std::memcmp(literal.data(), plugin.data(), bytes) == 0;
}

// ---- Quorvel MIDI, and x42-stepseq beside it ---------------------------------
// Their run as a DAW drives it: one time:Position at the start of every block
// (as Ardour and jalv send it while rolling), at a tempo where one step is
// one block long, so that every block has a note-on and a note-off.

const LV2_Descriptor* midi_descriptor = nullptr;

// The peer, loaded by its URI through lilv as a host loads it: Debian's
// x42-plugins, eight steps of eight notes.
constexpr char x42_uri[] = "http://gareus.org/oss/lv2/stepseq#s8n8";
LilvWorld* x42_world = nullptr;
const LilvPlugin* x42_plugin = nullptr;

class UridMap {
public:
    // `unrelated` URIs are mapped first, as by a host that has mapped many
    // for other plug-ins (Ardour maps hundreds): the next ones come above them.
    explicit UridMap(const uint32_t unrelated = 0) {
        for (uint32_t i = 0; i < unrelated; ++i) {
            uris_.push_back("urn:quorvel:bench:unrelated:" + std::to_string(i));
        }
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto& uris = static_cast<UridMap*>(h)->uris_;
                         for (size_t i = 0; i < uris.size(); ++i) {
                             if (uris[i] == uri) {
                                 return static_cast<LV2_URID>(i + 1);
                             }
                         }
                         uris.emplace_back(uri);
                         return static_cast<LV2_URID>(uris.size());
                     }};
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }

private:
    std::vector<std::string> uris_;
};

constexpr uint32_t midi_loop_blocks = 64;  // distinct positions, then around again
constexpr uint32_t midi_capacity = 8192;   // bytes of the output buffer
// Bytes of each block's input: the sequences lie side by side, as warm in
// the cache as the one buffer that a host writes before each run (8 KiB
// apart, they would all fall in the same few cache sets).
constexpr uint32_t midi_input_bytes = 256;

// The control input of each block of the loop: a position at frame 0.
struct MidiInputs {
    std::vector<uint64_t> buffers;
    double bpm;
    const uint64_t* operator[](const size_t k) const {
        return buffers.data() + k * midi_input_bytes / 8;
    }
};

// With `keys`, a keyboard's note-on after the position in every block,
// alternately D4 and E4, so that the key that transposes changes each block.
MidiInputs midi_inputs(UridMap& map, const uint32_t block, const double rate,
                       const bool keys = false) {
    // A step of 1/32 is an eighth of a beat: one block long at this tempo.
    const double bpm = 60.0 * rate / block / 8.0;
    MidiInputs in{std::vector<uint64_t>(midi_loop_blocks * midi_input_bytes / 8), bpm};
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map.map);
    for (uint32_t k = 0; k < midi_loop_blocks; ++k) {
        lv2_atom_forge_set_buffer(
            &forge, reinterpret_cast<uint8_t*>(in.buffers.data() + k * midi_input_bytes / 8),
            midi_input_bytes);
        LV2_Atom_Forge_Frame seq, obj;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &obj, 0, map(LV2_TIME__Position));
        const double beats = k / 8.0;
        lv2_atom_forge_key(&forge, map(LV2_TIME__bar));
        lv2_atom_forge_long(&forge, static_cast<int64_t>(beats / 4));
        lv2_atom_forge_key(&forge, map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge,
                             static_cast<float>(beats - 4 * static_cast<int64_t>(beats / 4)));
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, 4);
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge, 4);
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, static_cast<float>(bpm));
        lv2_atom_forge_key(&forge, map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, 1);
        lv2_atom_forge_pop(&forge, &obj);
        if (keys) {
            const uint8_t note_on[3] = {0x90, static_cast<uint8_t>(k % 2 == 0 ? 62 : 64), 100};
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_atom(&forge, sizeof note_on, map(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge, note_on, sizeof note_on);
        }
        lv2_atom_forge_pop(&forge, &seq);
    }
    return in;
}

// One instance of either plug-in, every port connected; what a block takes
// and gives.
struct Sequencer {
    UridMap map;
    LV2_Feature map_feature{LV2_URID__map, &map.map};
    std::vector<float> control;  // every port's value, indexed by port
    std::vector<uint64_t> out = std::vector<uint64_t>(midi_capacity / 8);
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    uint32_t control_port = 0;  // the atom input
    bool keys = false;          // a keyboard's note in every block's input

    explicit Sequencer(const uint32_t unrelated_uris) : map(unrelated_uris) {}
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // One block, as a host runs it: the output's capacity set, the input
    // connected.
    void run(const uint64_t* input, const uint32_t block) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(out.data());
        seq->atom.size = midi_capacity - sizeof(LV2_Atom);
        d->connect_port(h, control_port, const_cast<uint64_t*>(input));
        d->run(h, block);
    }
    // The note-ons that the last block wrote.
    uint32_t notes_on() const {
        uint32_t n = 0;
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(out.data());
        LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
            const auto* msg = reinterpret_cast<const uint8_t*>(&ev->body + 1);
            n += ev->body.size == 3 && (msg[0] & 0xF0) == 0x90 && msg[2] != 0;
        }
        return n;
    }
};

// How Quorvel MIDI is set up in a case.
struct MidiCase {
    const char* name;
    uint32_t unrelated_uris;  // mapped before the plug-in's own
    bool lanes;               // every lane of every step in use
    bool keys = false;        // transposed in C major by a key in every block
};

const MidiCase midi_cases[] = {
    {"midi", 0, false},
    {"midi-urids", 300, false},  // the position's URIDs above 300
    {"midi-lanes", 0, true},
    {"midi-keys", 0, false, true},
};

// Each step's lanes: rests, ties and a slide among the plays, velocities of
// their own, every chance (1..5: 90, 75, 50, 25 and 10 %) and ratchets of
// one to four; a fixed seed, so that every run draws alike.
void set_lanes(std::vector<float>& control) {
    using midi::Trig;
    constexpr Trig P = Trig::play, R = Trig::rest, T = Trig::tie, S = Trig::slide;
    constexpr Trig trigs[step_total] = {P, P, R, T, P, S, P, R, P, P, T, P, R, P, S, P};
    for (uint32_t k = 0; k < step_total; ++k) {
        control[midi::trig_1 + k] = static_cast<float>(trigs[k]);
        control[midi::velocity_1 + k] = static_cast<float>(40 + 5 * k);
        control[midi::condition_1 + k] = static_cast<float>(k % 6);  // 0: always
        control[midi::ratchet_1 + k] = static_cast<float>(1 + k % midi::ratchet_most);
    }
    control[midi::fill] = 0;
    control[midi::seed] = 1234;
}

struct MidiInstance : Sequencer {
    MidiInstance(const double rate, const MidiCase& c) : Sequencer(c.unrelated_uris) {
        control.resize(midi::port_count);
        for (const PortInfo& p : midi::port_table) {
            control[p.index] = p.default_value;
        }
        control[midi::division] = 1.0f / 32;
        if (c.lanes) {
            set_lanes(control);
        }
        keys = c.keys;
        if (c.keys) {
            control[midi::transpose] = static_cast<float>(midi::Transpose::in_scale);
            control[midi::scale] = 1;  // Major
        }
        const LV2_Feature* features[] = {&map_feature, nullptr};
        d = midi_descriptor;
        control_port = midi::control;
        h = d->instantiate(d, rate, "", features);
        if (h == nullptr) {
            return;
        }
        for (uint32_t p = 0; p < midi::port_count; ++p) {
            d->connect_port(h, p, &control[p]);
        }
        d->connect_port(h, midi::midi_out, out.data());
        d->activate(h);
    }
    ~MidiInstance() {
        if (h != nullptr) {
            d->cleanup(h);
        }
    }
};

// x42-stepseq synced to the host, steps of a 32nd as Quorvel MIDI's, each of
// its eight steps with one note on (a diagonal of its grid).
struct X42Instance : Sequencer {
    LilvInstance* instance = nullptr;

    explicit X42Instance(const double rate) : Sequencer(0) {
        const LilvPlugin* p = x42_plugin;
        const uint32_t ports = lilv_plugin_get_num_ports(p);
        control.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
        for (uint32_t i = 0; i < ports; ++i) {
            control[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        }
        const auto index = [&](const std::string& symbol) {
            LilvNode* const s = lilv_new_string(x42_world, symbol.c_str());
            const LilvPort* const port = lilv_plugin_get_port_by_symbol(p, s);
            lilv_node_free(s);
            return port == nullptr ? UINT32_MAX : lilv_port_get_index(p, port);
        };
        const uint32_t in = index("control"), midi_out = index("midiout");
        const uint32_t settings[] = {index("sync"), index("div")};
        for (const uint32_t i : settings) {
            if (i >= ports) {
                return;
            }
        }
        control[settings[0]] = 1;  // host sync
        control[settings[1]] = 0;  // a 32nd
        for (uint32_t step = 1; step <= 8; ++step) {
            for (uint32_t note = 1; note <= 8; ++note) {
                const uint32_t i =
                    index("grid_" + std::to_string(step) + "_" + std::to_string(note));
                if (i >= ports) {
                    return;
                }
                control[i] = note == step ? 100.0f : 0.0f;
            }
        }
        if (in >= ports || midi_out >= ports) {
            return;
        }
        const LV2_Feature* features[] = {&map_feature, nullptr};
        instance = lilv_plugin_instantiate(p, rate, features);
        if (instance == nullptr) {
            return;
        }
        d = lilv_instance_get_descriptor(instance);
        control_port = in;
        for (uint32_t i = 0; i < ports; ++i) {
            d->connect_port(lilv_instance_get_handle(instance), i, &control[i]);
        }
        d->connect_port(lilv_instance_get_handle(instance), midi_out, out.data());
        lilv_instance_activate(instance);
        h = lilv_instance_get_handle(instance);
    }
    ~X42Instance() {
        if (instance != nullptr) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
};

template <class Instance, class... Args>
void bench_sequencer(benchmark::State& state, Args... args) {
    const auto block = static_cast<uint32_t>(state.range(0));
    constexpr double rate = 48000;
    Instance m(rate, args...);
    if (m.h == nullptr) {
        state.SkipWithError("instantiate failed");
        return;
    }
    const MidiInputs in = midi_inputs(m.map, block, rate, m.keys);
    size_t k = 0;
    for (auto _ : state) {
        m.run(in[k], block);
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
        k = k + 1 == midi_loop_blocks ? 0 : k + 1;
    }
    count_samples(state, block);
}

// Before timing: a note in every block of the loop but the first, which
// only starts the first note, and the last, whose position goes back to the
// start (a locate): each block that moves on one step plays one note.  With
// the lanes in use a step plays from none (a rest, a tie, a chance not
// taken) to four notes (a ratchet), and some steps play.
template <class Instance, class... Args>
bool plays_a_note_a_block(const char* name, const bool lanes, const uint32_t block,
                          Args... args) {
    Instance m(48000, args...);
    if (m.h == nullptr) {
        std::fprintf(stderr, "%s: cannot instantiate\n", name);
        return false;
    }
    const MidiInputs in = midi_inputs(m.map, block, 48000, m.keys);
    uint32_t total = 0;
    for (uint32_t k = 0; k < midi_loop_blocks; ++k) {
        m.run(in[k], block);
        const uint32_t n = m.notes_on();
        total += n;
        if (lanes ? n > midi::ratchet_most : n != 1) {
            std::fprintf(stderr, "%s, block %u of %u frames: %u note-ons\n", name, k, block, n);
            return false;
        }
    }
    if (total == 0) {
        std::fprintf(stderr, "%s, blocks of %u frames: no note\n", name, block);
        return false;
    }
    return true;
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
    // The clock case at 256 frames too, for Quorvel MIDI's ratio to it.
    const auto blocks_of = [](const Case& c) {
        std::vector<int64_t> blocks = {64, 128, 512, 4096};
        if (std::string(c.name) == "clock") {
            blocks.insert(blocks.begin() + 2, 256);
        }
        return blocks;
    };
    for (const Case& c : cases) {
        for (const int64_t block : blocks_of(c)) {
            if (!agree(c, static_cast<uint32_t>(block))) {
                std::fprintf(stderr, "%s, block %lld: the loops render different output\n", c.name,
                             static_cast<long long>(block));
                return 1;
            }
        }
    }
    using Path = void (*)(benchmark::State&, const Case&);
    const std::pair<const char*, Path> paths[] = {{"run", bench_run},
                                                  {"floor", bench_floor},
                                                  {"hoisted", bench_plain<bench::run_hoisted>},
                                                  {"plain", bench_plain<run_plain>}};
    for (const Case& c : cases) {
        for (const auto& [path_name, path] : paths) {
            if (path == bench_floor && c.floor == Floor::none) {
                continue;
            }
            const std::string name = std::string(c.name) + "/" + path_name;
            auto* b = benchmark::RegisterBenchmark(name.c_str(), path, c)->ArgName("block");
            for (const int64_t block : blocks_of(c)) {
                b->Arg(block);
            }
        }
    }
    void* midi_library = dlopen(QUORVEL_MIDI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const auto midi_entry = midi_library == nullptr
                                ? nullptr
                                : reinterpret_cast<Entry>(dlsym(midi_library, "lv2_descriptor"));
    midi_descriptor = midi_entry == nullptr ? nullptr : midi_entry(0);
    if (midi_descriptor == nullptr) {
        std::fprintf(stderr, "cannot load Quorvel MIDI from %s\n", QUORVEL_MIDI_LIBRARY);
        return 1;
    }
    constexpr int64_t midi_blocks[] = {64, 256, 512};
    for (const MidiCase& c : midi_cases) {
        for (const int64_t block : midi_blocks) {
            if (!plays_a_note_a_block<MidiInstance>(c.name, c.lanes, static_cast<uint32_t>(block),
                                                    c)) {
                return 1;
            }
        }
        auto* b = benchmark::RegisterBenchmark((std::string(c.name) + "/run").c_str(),
                                               bench_sequencer<MidiInstance, MidiCase>, c);
        b->ArgName("block");
        for (const int64_t block : midi_blocks) {
            b->Arg(block);
        }
    }

    // The peer, found where the host's LV2_PATH says (or lilv's default).
    x42_world = lilv_world_new();
    lilv_world_load_all(x42_world);
    LilvNode* const x42 = lilv_new_uri(x42_world, x42_uri);
    x42_plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(x42_world), x42);
    lilv_node_free(x42);
    if (x42_plugin == nullptr) {
        std::fprintf(stderr, "%s is not installed (Debian's x42-plugins): not measured\n", x42_uri);
    } else {
        for (const int64_t block : midi_blocks) {
            if (!plays_a_note_a_block<X42Instance>("x42-stepseq", false,
                                                   static_cast<uint32_t>(block))) {
                return 1;
            }
        }
        auto* b = benchmark::RegisterBenchmark("x42/run", bench_sequencer<X42Instance>);
        b->ArgName("block");
        for (const int64_t block : midi_blocks) {
            b->Arg(block);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lilv_world_free(x42_world);
    return 0;
}
