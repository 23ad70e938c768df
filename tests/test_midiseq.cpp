// Quorvel MIDI's engine alone: the controls' rules, and the notes of a
// stream held against the same stream cut into other blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "midiseq/midiseq.h"
#include "plugin/port_table.h"

namespace quorvel::midiseq {
namespace {

// The controls' values, as a host keeps them on its ports: any value, NaN
// included.
struct Controls {
    float step_count;
    float octave;
    float step_values[step_total];
    float tempo;      // beats per minute, for the engine's own tempo
    float division;   // step length as a fraction of a whole note
    float gate;       // note length, percent of its step
    float velocity;   // 1..127
    float channel;    // 1..16
    float swing;      // percent of a pair of steps that the first one takes
    float sync;       // 0: the host's transport, 1: own tempo
    float trig[step_total];           // midi::Trig
    float velocity_lane[step_total];  // 0: `velocity`'s
    float condition[step_total];      // midi::Condition
    float ratchet[step_total];        // 1..4
    float fill;                       // 0 or 1
    float seed;                       // 0..65535, 0 free
    float root;                       // 0..11, C..B
    float scale;                      // index into notes::scales
    float transpose;                  // midi::Transpose
    float keys;                       // midi::Keys
    float key_channel;                // 0 omni, 1..16
};

Controls defaults() {
    Controls c{};
    c.step_count = 16;
    c.octave = 0;
    for (uint32_t k = 0; k < step_total; ++k) {
        c.step_values[k] = default_steps[k];
    }
    c.tempo = 120;
    c.division = 0.0625f;
    c.gate = 50;
    c.velocity = 100;
    c.channel = 1;
    c.swing = 50;
    c.sync = 0;
    for (uint32_t k = 0; k < step_total; ++k) {
        c.ratchet[k] = 1;
    }
    c.seed = 1;
    return c;
}

// Where the engine reads the controls: the fields of `c`.
ControlPorts ports_of(const Controls& c) {
    ControlPorts p{};
    p.step_count = &c.step_count;
    p.octave = &c.octave;
    p.tempo = &c.tempo;
    p.division = &c.division;
    p.gate = &c.gate;
    p.velocity = &c.velocity;
    p.channel = &c.channel;
    p.swing = &c.swing;
    p.sync = &c.sync;
    for (uint32_t k = 0; k < step_total; ++k) {
        p.step_values[k] = &c.step_values[k];
        p.trig[k] = &c.trig[k];
        p.velocity_lane[k] = &c.velocity_lane[k];
        p.condition[k] = &c.condition[k];
        p.ratchet[k] = &c.ratchet[k];
    }
    p.fill = &c.fill;
    p.seed = &c.seed;
    p.root = &c.root;
    p.scale = &c.scale;
    p.transpose = &c.transpose;
    p.keys = &c.keys;
    p.key_channel = &c.key_channel;
    return p;
}

// The rules as the engine works them out at a block's start, where the
// host has left `c` on the ports, and the note that the block starts with
// (on the own tempo, no position given: step 1 at frame 0).
struct Ruled {
    Engine e;
    uint8_t first_note;
};
Ruled ruled_at_a_block(const Controls& c) {
    Ruled r{};
    init(r.e, 48000);
    const ControlPorts ports = ports_of(c);
    uint64_t records[3 * 4] = {};
    begin_block(r.e, ports, 64, records, sizeof records);
    end_block(r.e);
    r.first_note = static_cast<uint8_t>(records[2] >> 8);
    r.e.ports = nullptr;  // `ports` ends here
    return r;
}

TEST(MidiSeq, ControlsActAsTheirDefaultOrLimit) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float Controls::*control;
        float value;
        double Engine::*rule;
        double expected;
    };
    const Case doubles[] = {
        {"tempo NaN", &Controls::tempo, nan, &Engine::tempo, 120},
        {"tempo high", &Controls::tempo, 1000, &Engine::tempo, 320},
        {"division NaN", &Controls::division, nan, &Engine::division, 0.0625},
        {"division low", &Controls::division, 0, &Engine::division, 0.03125},
        {"gate NaN", &Controls::gate, nan, &Engine::gate, 0.5},
        {"gate 0", &Controls::gate, 0, &Engine::gate, 0.01},
        {"gate infinite", &Controls::gate, inf, &Engine::gate, 1},
        {"swing NaN", &Controls::swing, nan, &Engine::swing, 0.5},
        {"swing 90", &Controls::swing, 90, &Engine::swing, 0.75},
    };
    for (const Case& c : doubles) {
        Controls controls = defaults();
        controls.*c.control = c.value;
        EXPECT_EQ(ruled_at_a_block(controls).e.*c.rule, c.expected) << c.what;
    }
    struct Small {
        float velocity, channel;
        uint8_t velocity_out, channel_out;  // the channel as MIDI counts, from 0
    };
    for (const Small& c : {Small{nan, nan, 100, 0}, Small{0, 0, 1, 0}, Small{200, 17, 127, 15},
                           Small{63.5f, 2.5f, 64, 2}, Small{-inf, inf, 1, 15}}) {
        Controls controls = defaults();
        controls.velocity = c.velocity;
        controls.channel = c.channel;
        const Engine& e = ruled_at_a_block(controls).e;
        EXPECT_EQ(e.velocity, c.velocity_out) << c.velocity;
        EXPECT_EQ(e.channel_setting, c.channel_out) << c.channel;
    }
    for (const auto& [sync, own] :
         {std::pair{nan, false}, {0.0f, false}, {1.0f, true}, {5.0f, true}, {-3.0f, false}}) {
        Controls controls = defaults();
        controls.sync = sync;
        EXPECT_EQ(ruled_at_a_block(controls).e.own_tempo, own) << sync;
    }
    // A NaN step sounds as its default, a NaN octave as none.
    struct Note {
        float step, octave;
        uint8_t note;
    };
    for (const Note& c : {Note{nan, 0, 60}, Note{nan, 1, 72}, Note{64, nan, 64}, Note{nan, nan, 60}}) {
        Controls controls = defaults();
        controls.step_values[0] = c.step;
        controls.octave = c.octave;
        EXPECT_EQ(ruled_at_a_block(controls).first_note, c.note) << c.step << ", " << c.octave;
    }
}

TEST(MidiSeq, LanesActAsTheirDefaultNearestOrLimit) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        Trig trig;
        uint8_t velocity;
        Condition condition;
        uint32_t ratchet, seed;
    };
    const Case cases[] = {
        {nan, Trig::play, 0, Condition::always, 1, 1},
        {1.4f, Trig::rest, 1, Condition::chance_90, 1, 1},
        {2.6f, Trig::slide, 3, Condition::chance_50, 3, 3},
        {-5, Trig::play, 0, Condition::always, 1, 0},
        {inf, Trig::slide, 127, Condition::not_fill, 4, 65535},
        {1e30f, Trig::slide, 127, Condition::not_fill, 4, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trig_of(c.value), c.trig) << c.value;
        EXPECT_EQ(lane_velocity_of(c.value), c.velocity) << c.value;
        EXPECT_EQ(condition_of(c.value), c.condition) << c.value;
        EXPECT_EQ(ratchet_of(c.value), c.ratchet) << c.value;
        EXPECT_EQ(seed_of(c.value), c.seed) << c.value;
    }
    EXPECT_FALSE(fill_of(nan));
    EXPECT_TRUE(fill_of(1));
}

// Over 10 000 passes each chance sounds within two points of its share,
// from a seed and drawn free; a seed's draws are the same at the same step.
TEST(MidiSeq, ChancesSoundTheirShare) {
    const struct {
        Condition c;
        double share;
    } chances[] = {{Condition::chance_90, 0.9}, {Condition::chance_75, 0.75},
                   {Condition::chance_50, 0.5}, {Condition::chance_25, 0.25},
                   {Condition::chance_10, 0.1}};
    uint64_t state = 12345;
    for (const auto& [c, share] : chances) {
        for (const uint32_t seed : {0u, 1u, 2u, 65535u}) {
            int sounded = 0;
            for (int64_t pass = 0; pass < 10000; ++pass) {
                const int64_t n = pass * 16 + 5;
                const uint32_t draw = seed == 0 ? free_draw(state) : chance_draw(seed, n);
                sounded += condition_holds(c, n, 16, false, draw);
            }
            EXPECT_NEAR(sounded / 10000.0, share, 0.02) << share << " with seed " << seed;
        }
    }
    // The steps' rule draws against a bound: the last draw below it sounds
    // and the bound itself does not.
    for (const auto& [c, share] : chances) {
        const uint32_t below = chance_below(c);
        EXPECT_TRUE(condition_holds(c, 0, 16, false, below - 1)) << share;
        EXPECT_FALSE(condition_holds(c, 0, 16, false, below)) << share;
    }
    EXPECT_EQ(chance_draw(9, 1234), chance_draw(9, 1234));
    EXPECT_NE(chance_draw(9, 1234), chance_draw(10, 1234));
    // Passes before bar 1 count down from -1.
    EXPECT_TRUE(condition_holds(Condition::pass_2_of_2, -1, 16, false, 0));
    EXPECT_FALSE(condition_holds(Condition::first_pass, -1, 16, false, 0));
    EXPECT_TRUE(condition_holds(Condition::first_pass, 15, 16, false, 0));
}

// A note as the engine's records hold it.
struct Message {
    uint32_t frame;
    uint8_t size;
    uint8_t bytes[3];
};

// The events of one stream, cut into blocks as given.
std::vector<Message> render(const std::vector<uint32_t>& blocks, const Controls& c,
                            const double bpm) {
    Engine e{};
    init(e, 48000);
    const ControlPorts ports = ports_of(c);
    std::vector<Message> got;
    uint32_t total = 0;
    for (const uint32_t n : blocks) {
        total += n;
    }
    // Room for an on and an off in every frame, the most there can be.
    std::vector<uint64_t> records(3 * (2 * size_t{total} + 2));
    uint32_t elapsed = 0;
    for (const uint32_t n : blocks) {
        begin_block(e, ports, n, records.data(),
                    static_cast<uint32_t>(records.size() * sizeof(uint64_t)));
        if (elapsed == 0) {
            using F = PositionUpdate;
            PositionUpdate u;
            u.has = F::bit(F::bar) | F::bit(F::bar_beat) | F::bit(F::bpm) | F::bit(F::speed);
            u.value[F::bar] = 0;
            u.value[F::bar_beat] = 0.3;
            u.value[F::bpm] = bpm;
            u.value[F::speed] = 1;
            position(e, u);
        }
        end_block(e);
        const auto* at = records.data();
        for (; at != e.out.at; at += 3) {
            Message m{static_cast<uint32_t>(at[0]) + elapsed, 3, {}};
            for (int b = 0; b < 3; ++b) {
                m.bytes[b] = static_cast<uint8_t>(at[2] >> (8 * b));
            }
            got.push_back(m);
        }
        elapsed += n;
    }
    return got;
}

// Where a block ends changes nothing in what sounds, and when only for a
// step due within a tick (the host's rounding) of a block's end, which
// waits for the next block's first frame: at a sixteenth's pace, and where
// a step is a third of a frame long, so that steps are skipped, at a
// block's end as inside it.
TEST(MidiSeq, TheBlocksDoNotMatter) {
    Controls c = defaults();
    c.swing = 61;
    c.gate = 37;
    // Lanes that move notes within and across steps.
    c.ratchet[2] = 4;
    c.ratchet[5] = 3;
    c.trig[3] = static_cast<float>(Trig::tie);
    c.trig[6] = static_cast<float>(Trig::slide);
    c.trig[8] = static_cast<float>(Trig::rest);
    c.condition[10] = static_cast<float>(Condition::chance_50);
    const struct {
        double bpm;
        uint32_t frames;
    } paces[] = {{133, 100000}, {48000 * 60 * 0.25 * 3, 20000}};
    for (const auto& [bpm, frames] : paces) {
        const std::vector<Message> whole = render({frames}, c, bpm);
        ASSERT_GT(whole.size(), 20u) << bpm;
        for (const std::vector<uint32_t>& cut :
             {std::vector<uint32_t>(frames / 64 + 1, 64),
              std::vector<uint32_t>{1, 4095, 1, 0, frames / 2, frames / 2 - 4097},
              std::vector<uint32_t>(frames, 1)}) {
            std::vector<Message> got = render(cut, c, bpm);
            ASSERT_GE(got.size(), whole.size()) << bpm;
            got.resize(whole.size());
            std::vector<uint32_t> starts;  // of the blocks
            for (uint32_t f = 0; const uint32_t n : cut) {
                starts.push_back(f);
                f += n;
            }
            const double tick = 48000 * 60 / bpm / 1920;  // frames
            for (size_t i = 0; i < whole.size(); ++i) {
                const bool waited = got[i].frame > whole[i].frame &&
                                    got[i].frame - whole[i].frame <= tick + 1 &&
                                    std::binary_search(starts.begin(), starts.end(), got[i].frame);
                ASSERT_TRUE(got[i].frame == whole[i].frame || waited)
                    << "event " << i << " of " << cut.size() << " blocks at " << bpm << " BPM: "
                    << got[i].frame << ", not " << whole[i].frame;
                ASSERT_EQ(got[i].bytes[0], whole[i].bytes[0]) << "event " << i << " at " << bpm;
                ASSERT_EQ(got[i].bytes[1], whole[i].bytes[1]) << "event " << i << " at " << bpm;
            }
        }
    }
}

// A ratchet whose notes come faster than one a frame never holds the next
// step back: where steps are three frames long and each sounds four times,
// every step's first note is on the step's own frame.
TEST(MidiSeq, AFastRatchetEndsForTheNextStep) {
    Controls c = defaults();
    for (uint32_t k = 0; k < step_total; ++k) {
        c.ratchet[k] = 4;
    }
    // A beat is 12 frames, a sixteenth 3; the run starts at beat 0.3, so
    // step n begins at frame 3n - 3.6, rounded up.
    const std::vector<Message> got = render({3000}, c, 48000 * 60 / 12.0);
    int steps = 0;
    uint8_t last = 0;
    for (const Message& m : got) {
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[1] != last) {
            last = m.bytes[1];
            ++steps;
            EXPECT_EQ(m.frame % 3, 0u) << "a step's note at frame " << m.frame;
        }
    }
    EXPECT_GT(steps, 900);
}

}  // namespace
}  // namespace quorvel::midiseq
