// Quorvel MIDI's built library, driven as a host drives it: controls on its
// ports, synthetic time:Position events and MIDI on `control`, and the
// notes read back from `midi_out`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "midi_rig.h"

namespace quorvel {
namespace {

using midi_rig::InEvent;
using midi_rig::OutEvent;
using midi_rig::Plugin;
using midi_rig::Position;
using midi_rig::rolling_at;

// At 48 kHz and 120 BPM a beat is 24000 frames, a sixteenth 6000.
constexpr int64_t sixteenth = 6000;

// Something that happens at a frame of the stream: a position or MIDI on
// `control`, or (at a block's start) a control set, the output's capacity
// changed, or the plug-in activated again.
struct Cue {
    enum Kind : uint8_t { position, midi, control, capacity, activate } kind;
    int64_t frame;
    Position pos{};
    std::vector<uint8_t> bytes{};
    uint32_t port = 0;
    float value = 0;
};

Cue at(const int64_t frame, const Position& p) { return {Cue::position, frame, p}; }
Cue thru(const int64_t frame, std::vector<uint8_t> bytes) {
    return {Cue::midi, frame, {}, std::move(bytes)};
}
Cue set(const int64_t frame, const uint32_t port, const float value) {
    return {Cue::control, frame, {}, {}, port, value};
}
Cue capacity(const int64_t frame, const uint32_t bytes) {
    return {Cue::capacity, frame, {}, {}, 0, static_cast<float>(bytes)};
}
Cue reactivate(const int64_t frame) { return {Cue::activate, frame}; }

OutEvent on(const int64_t frame, const uint8_t note, const uint8_t channel = 1) {
    return {frame, {static_cast<uint8_t>(0x90 | (channel - 1)), note, 100}};
}
OutEvent off(const int64_t frame, const uint8_t note, const uint8_t channel = 1) {
    return {frame, {static_cast<uint8_t>(0x80 | (channel - 1)), note, 0}};
}
OutEvent raw(const int64_t frame, std::vector<uint8_t> bytes) { return {frame, std::move(bytes)}; }
OutEvent accent(const int64_t frame, const uint8_t note, const uint8_t velocity) {
    return {frame, {0x90, note, velocity}};
}

// Each step's lanes, as controls: step K's (from 1) trig, velocity,
// condition or ratchet.
std::pair<uint32_t, float> trig(const uint32_t k, const midi::Trig t) {
    return {midi::trig_1 + k - 1, static_cast<float>(t)};
}
std::pair<uint32_t, float> condition(const uint32_t k, const midi::Condition c) {
    return {midi::condition_1 + k - 1, static_cast<float>(c)};
}
std::pair<uint32_t, float> ratchet(const uint32_t k, const float times) {
    return {midi::ratchet_1 + k - 1, times};
}
using midi::Trig;
using Cond = midi::Condition;

struct Played {
    std::vector<OutEvent> events;
    float current_step, bpm, clock, transposition, key_in;  // after the last block
    midi_rig::Ledger ledger;
    bool overrun, misplaced;
};

// Plays `length` frames in blocks of `block`; the controls and capacity
// cues take effect at the start of the block they fall in.
Played play(const std::vector<Cue>& cues, const int64_t length, const uint32_t block,
            const std::vector<std::pair<uint32_t, float>>& controls,
            const midi_rig::Numbering numbering = {}) {
    Plugin p(48000, 1 << 16, numbering);
    Played out{};
    if (!p.ready()) {
        ADD_FAILURE() << "cannot instantiate " << QUORVEL_MIDI_LIBRARY;
        return out;
    }
    for (const auto& [port, value] : controls) {
        p[port] = value;
    }
    for (int64_t begin = 0; begin < length; begin += block) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(block, length - begin));
        std::vector<InEvent> events;
        for (const Cue& c : cues) {
            if (c.frame < begin || c.frame >= begin + n) {
                continue;
            }
            const auto frame = static_cast<uint32_t>(c.frame - begin);
            switch (c.kind) {
            case Cue::position: events.push_back({frame, c.pos, {}}); break;
            case Cue::midi: events.push_back({frame, std::nullopt, c.bytes}); break;
            case Cue::control: p[c.port] = c.value; break;
            case Cue::capacity: p.set_out_capacity(static_cast<uint32_t>(c.value)); break;
            case Cue::activate: p.activate(); break;
            }
        }
        const auto got = p.run(n, events);
        out.ledger.take(got);
        out.events.insert(out.events.end(), got.begin(), got.end());
    }
    out.current_step = p[midi::current_step];
    out.bpm = p[midi::bpm];
    out.clock = p[midi::clock];
    out.transposition = p[midi::transposition];
    out.key_in = p[midi::key_in];
    out.overrun = p.overrun();
    out.misplaced = p.misplaced();
    return out;
}

// Rolling at `bpm` at `beats` from bar 1 beat 1, in a metre of
// `beats_per_bar` beats of 1/`unit` notes.
Position rolling_in(const double beats, const double bpm, const double beats_per_bar,
                    const double unit = 4) {
    Position p = rolling_at(beats, bpm);
    p.bar = std::floor(beats / beats_per_bar);
    p.bar_beat = beats - beats_per_bar * *p.bar;
    p.beats_per_bar = beats_per_bar;
    p.beat_unit = unit;
    return p;
}

// The host's position at the start of every block, where it has moved on
// to: at 90 BPM in 3/4 from bar 3.
std::vector<Cue> every_block(const int64_t length, const uint32_t block) {
    std::vector<Cue> cues;
    for (int64_t f = 0; f < length; f += block) {
        cues.push_back(at(f, rolling_in(6 + static_cast<double>(f) / 32000, 90, 3)));
    }
    return cues;
}

Position blank_at(const double beats, const double bpm) {
    Position p = rolling_at(beats, bpm);
    p.as_blank = true;
    return p;
}

Position doubles(Position p) {
    p.as_doubles = true;
    return p;
}

Position without_bar(Position p) {
    p.bar.reset();
    return p;
}

// A host that rolls with no tempo, no bar and no beat: jalv on a JACK
// transport that no timebase master drives sends the speed and the frame.
Position speed_and_frame(const double speed, const int64_t frame) {
    Position p;
    p.speed = speed;
    p.frame = frame;
    return p;
}

Position stopped_at(const double beats) { return rolling_at(beats, 120, 0); }

Position tempo_alone(const double bpm) {
    Position p;
    p.bpm = bpm;
    return p;
}

struct Scenario {
    const char* name;
    std::vector<std::pair<uint32_t, float>> controls;
    std::vector<Cue> cues;
    int64_t length;
    std::vector<OutEvent> expected;  // everything that comes out, in order
    float bpm = std::numeric_limits<float>::quiet_NaN();  // at the end, where checked
    uint32_t block = 512;
};

// The default pattern's notes: 60 63 67 70 72 70 67 63 65 68 72 75 ...
const std::vector<Scenario> scenarios = {
    // At 150 BPM a sixteenth is 4800 frames; bar 2 beat 2 is step 20, the
    // pattern's fifth.
    {"straight 1/16 at 150 BPM from bar 2 beat 2",
     {},
     {at(0, rolling_at(5, 150))},
     4 * 4800,
     {on(0, 72), off(2400, 72), on(4800, 70), off(7200, 70), on(9600, 67), off(12000, 67),
      on(14400, 63), off(16800, 63)},
     150},
    // At 90 BPM a sixteenth is 8000 frames; bar 3 of 3/4 is beat 6, step 24.
    {"the host's position every block, at 90 BPM in 3/4 from bar 3, changes nothing",
     {},
     every_block(4 * 8000, 512),
     4 * 8000,
     {on(0, 65), off(4000, 65), on(8000, 68), off(12000, 68), on(16000, 72), off(20000, 72),
      on(24000, 75), off(28000, 75)},
     90},
    {"an atom:Blank position, as older hosts send, at 90 BPM from beat 2",
     {},
     {at(0, blank_at(1, 90))},
     2 * 8000,
     {on(0, 72), off(4000, 72), on(8000, 70), off(12000, 70)},
     90},
    // Bar 2 of 3/4, beat 1.5: beat 3.5, step 14.
    {"a position in atom:Double numbers",
     {},
     {at(0, doubles(rolling_in(3.5, 90, 3)))},
     2 * 8000,
     {on(0, 67), off(4000, 67), on(8000, 62), off(12000, 62)},
     90},
    // Five steps: bar 2 is step 16, the pattern's second, and beat 2.1 of
    // it (beat 5.1) step 20, its first; beat 1.1 of bar 1 would be its fifth.
    {"a position that leaves out the bar keeps the last one",
     {{midi::step_count, 5}},
     {at(0, rolling_at(4)), at(7000, without_bar(rolling_at(1.1)))},
     14000,
     {on(0, 63), off(3000, 63), on(6000, 67), off(7000, 67), on(7000, 60), off(7600, 60),
      on(10600, 63), off(13600, 63)}},
    // A pair of sixteenths is 12000 frames: the first takes 7920 (0.33 of a
    // beat), the second 4080.  At beat 0.29 the first sounds, until 0.33.
    {"a start inside the first step of a swung pair",
     {{midi::swing, 66}},
     {at(0, rolling_at(0.29))},
     5100,
     {on(0, 60), off(960, 60), on(960, 63), off(3000, 63), on(5040, 67)}},
    {"a locate inside the first step of a swung pair",
     {{midi::swing, 66}},
     {at(0, rolling_at(0)), at(14000, rolling_at(0.29))},
     17100,
     {on(0, 60), off(3960, 60), on(7920, 63), off(9960, 63), on(12000, 67), off(14000, 67),
      on(14000, 60), off(14960, 60), on(14960, 63), off(17000, 63)}},
    // The second step began at 6000; at 6100 the host puts its transport
    // 1/256 of a beat before it (194 frames behind the plug-in's count,
    // within a sixteenth of a step): the step goes on, from there.
    {"a position a hair behind the step that sounds is the host's rounding",
     {},
     {at(0, rolling_at(0)), at(6100, rolling_at(0.25 - 1.0 / 256))},
     12300,
     {on(0, 60), off(3000, 60), on(6000, 63), off(9194, 63), on(12194, 67)}},
    {"a position further behind is a locate",
     {},
     {at(0, rolling_at(0)), at(6100, rolling_at(0.25 - 1.0 / 32))},
     12900,
     {on(0, 60), off(3000, 60), on(6000, 63), off(6100, 63), on(6100, 60), off(6850, 60),
      on(6850, 63), off(9850, 63), on(12850, 67)}},
    // Bar 3 (bar 2 counted from 0), beat 1.1: step 36, the pattern's fifth.
    {"a locate into the middle of a bar",
     {},
     {at(0, rolling_at(0)), at(7000, [] {
          Position p = rolling_at(0);
          p.bar = 2;
          p.bar_beat = 1.1;
          return p;
      }())},
     14000,
     {on(0, 60), off(3000, 60), on(6000, 63), off(7000, 63), on(7000, 72), off(7600, 72),
      on(10600, 70), off(13600, 70)}},
    // At 13500 the step that began at 12000 sounds; from there a beat is 48000 frames.
    {"a tempo change mid-step",
     {},
     {at(0, rolling_at(0)), at(13500, rolling_at(0.5625, 60))},
     35000,
     {on(0, 60), off(3000, 60), on(6000, 63), off(9000, 63), on(12000, 67), off(16500, 67),
      on(22500, 70), off(28500, 70), on(34500, 72)},
     60},
    {"a position with the tempo alone keeps the rest",
     {},
     {at(0, rolling_at(0)), at(6000, tempo_alone(60))},
     18100,
     {on(0, 60), off(3000, 60), on(6000, 63), off(12000, 63), on(18000, 67)},
     60},
    {"stop, then start mid-step",
     {},
     {at(0, rolling_at(0)), at(7000, stopped_at(7000.0 / 24000)), at(20000, rolling_at(1.1))},
     27000,
     {on(0, 60), off(3000, 60), on(6000, 63), off(7000, 63), on(20000, 72), off(20600, 72),
      on(23600, 70), off(26600, 70)}},
    // A pair of sixteenths is 12000 frames: the first takes 7920, the second 4080.
    {"swing 66 %",
     {{midi::swing, 66}},
     {at(0, rolling_at(0))},
     4 * sixteenth,
     {on(0, 60), off(3960, 60), on(7920, 63), off(9960, 63), on(12000, 67), off(15960, 67),
      on(19920, 70), off(21960, 70)}},
    {"gate 100: the old note's off before the next one's on, in the same frame",
     {{midi::gate, 100}},
     {at(0, rolling_at(0))},
     2 * sixteenth + 100,
     {on(0, 60), off(6000, 60), on(6000, 63), off(12000, 63), on(12000, 67)}},
    // A change of the timing while a step plays.  At 1024 the first step
    // sounds on both grids: its note goes on, and the next step starts where
    // the new grid puts it.
    {"swing 66 from mid-step: the next step starts where the pair puts it",
     {},
     {at(0, rolling_at(0)), set(1024, midi::swing, 66)},
     12100,
     {on(0, 60), off(3000, 60), on(7920, 63), off(9960, 63), on(12000, 67)}},
    {"gate 25 from mid-step: the next note is that long",
     {},
     {at(0, rolling_at(0)), set(1024, midi::gate, 25)},
     8000,
     {on(0, 60), off(3000, 60), on(6000, 63), off(7500, 63)}},
    {"1/32 from mid-step: the next step starts an eighth of a beat in",
     {},
     {at(0, rolling_at(0)), set(1024, midi::division, 1.0f / 32)},
     6100,
     {on(0, 60), off(3000, 60), on(3000, 63), off(4500, 63), on(6000, 67)}},
    // At swing 60 the second step runs from 7200, its ratchet's parts 1200
    // frames long; at 55 from 6600, in parts of 1350.  At 7680 the first
    // part sounds on both: it goes on, and the others start where 55 puts them.
    {"swing 55 in a ratchet's first part: its other notes move with the step",
     {{midi::swing, 60}, ratchet(2, 4)},
     {at(0, rolling_at(0)), set(7680, midi::swing, 55)},
     12100,
     {on(0, 60), off(3600, 60), on(7200, 63), off(7800, 63), on(7950, 63), off(8625, 63),
      on(9300, 63), off(9975, 63), on(10650, 63), off(11325, 63), on(12000, 67)}},
    // Step 5 (from 0) plays at beat 1.28, where 1/1 puts its first step,
    // which ends at beat 2; the one after starts at beat 4.  The host sends
    // its position once: the plug-in's own count goes on.
    {"a longer division while step 5 plays, on the own tempo: the step the new grid puts there",
     {},
     {set(30720, midi::division, 1)},
     96100,
     {on(0, 60), off(3000, 60), on(6000, 63), off(9000, 63), on(12000, 67), off(15000, 67),
      on(18000, 70), off(21000, 70), on(24000, 72), off(27000, 72), on(30000, 70),
      off(30720, 70), on(30720, 60), off(48000, 60), on(96000, 63)},
     120},
    {"a longer division while step 5 plays, on the host's clock at 90 BPM",
     {},
     {at(0, rolling_at(0, 90)), set(40960, midi::division, 1)},
     128100,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67), off(20000, 67),
      on(24000, 70), off(28000, 70), on(32000, 72), off(36000, 72), on(40000, 70),
      off(40960, 70), on(40960, 60), off(64000, 60), on(128000, 63)},
     90},
    {"a change of channel ends the note on the old channel",
     {},
     {at(0, rolling_at(0)), set(1024, midi::channel, 2)},
     10000,
     {on(0, 60), off(1024, 60), on(6000, 63, 2), off(9000, 63, 2)}},
    // At 90 BPM a sixteenth is 8000 frames; the host's positions are ignored.
    {"own tempo",
     {{midi::sync, 1}, {midi::tempo, 90}},
     {at(0, rolling_at(0)), at(5000, rolling_at(3.3)), at(9000, stopped_at(1))},
     17000,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67)},
     90},
    // In 6/8 the host's sixteenth is half a beat; the own tempo's is a
    // quarter of a quarter note still.
    {"own tempo after the host's 6/8",
     {{midi::sync, 1}, {midi::tempo, 90}},
     {at(0, rolling_in(0, 120, 6, 8))},
     17000,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67)},
     90},
    {"a host that rolls with no tempo: own tempo",
     {{midi::tempo, 90}},
     {at(0, speed_and_frame(1, 0)), at(6000, speed_and_frame(1, 6000))},
     17000,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67)},
     90},
    {"no position from the host yet: own tempo from activate",
     {{midi::tempo, 90}},
     {},
     17000,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67)},
     90},
    {"a host that stands with no place has not started: own tempo",
     {{midi::tempo, 90}},
     {at(0, [] {
          Position p;
          p.speed = 0;
          return p;
      }())},
     17000,
     {on(0, 60), off(4000, 60), on(8000, 63), off(12000, 63), on(16000, 67)},
     90},
    // The transport goes on across it: the step there starts again at once.
    {"activated again: the sounding note ends",
     {},
     {at(0, rolling_at(0)), reactivate(1024)},
     7100,
     {on(0, 60), off(1024, 60), on(1024, 60), off(3000, 60), on(6000, 63)}},
    {"activated again on its own tempo: it counts from the activation",
     {{midi::tempo, 90}},
     {reactivate(1024)},
     9100,
     {on(0, 60), off(1024, 60), on(1024, 60), off(5024, 60), on(9024, 63)}},
    {"activated again while the host stands: nothing sounds",
     {},
     {at(0, rolling_at(0)), at(2000, stopped_at(2000.0 / 24000)), reactivate(4096)},
     20000,
     {on(0, 60), off(2000, 60)}},
    // Room for the sequence's header and three notes: a note-on needs room
    // for its off as well, so the second step's on is dropped, and the
    // steps after it with it; the next block has room again.
    {"a tiny output buffer",
     {},
     {capacity(0, 16 + 3 * 24), at(0, rolling_at(0)), capacity(24000, 1 << 16)},
     30000,
     {on(0, 60), off(3000, 60), on(24000, 72), off(27000, 72)},
     120,
     24000},
    // The lanes.  A rest starts nothing and lets the note before end where it would.
    {"a rest",
     {trig(2, Trig::rest)},
     {at(0, rolling_at(0))},
     3 * sixteenth,
     {on(0, 60), off(3000, 60), on(12000, 67), off(15000, 67)}},
    {"two ties: one long note over three steps, ending as the third step's would",
     {trig(2, Trig::tie), trig(3, Trig::tie)},
     {at(0, rolling_at(0))},
     4 * sixteenth,
     {on(0, 60), off(15000, 60), on(18000, 70), off(21000, 70)}},
    {"a tie after a rest plays",
     {trig(2, Trig::rest), trig(3, Trig::tie)},
     {at(0, rolling_at(0))},
     3 * sixteenth,
     {on(0, 60), off(3000, 60), on(12000, 67), off(15000, 67)}},
    {"a slide: the new note's on before the old one's off, in the same frame",
     {trig(2, Trig::slide)},
     {at(0, rolling_at(0))},
     2 * sixteenth,
     {on(0, 60), on(6000, 63), off(6000, 60), off(9000, 63)}},
    {"a slide at gate 100, into a step that plays",
     {trig(2, Trig::slide), {midi::gate, 100}},
     {at(0, rolling_at(0))},
     2 * sixteenth + 100,
     {on(0, 60), on(6000, 63), off(6000, 60), off(12000, 63), on(12000, 67)}},
    {"a slide onto the same note ties",
     {trig(2, Trig::slide), {midi::step_1 + 1, 60}},
     {at(0, rolling_at(0))},
     2 * sixteenth,
     {on(0, 60), off(9000, 60)}},
    {"an accent, and a velocity of 0 as the velocity control's",
     {{midi::velocity_1 + 1, 127}, {midi::velocity_1 + 2, 0}},
     {at(0, rolling_at(0))},
     3 * sixteenth,
     {on(0, 60), off(3000, 60), accent(6000, 63, 127), off(9000, 63), on(12000, 67),
      off(15000, 67)}},
    // A pair is 12000 frames: the first step takes 7920, the second 4080.
    {"ratchets of 2, 3 and 4 at swing 66",
     {ratchet(1, 2), ratchet(2, 3), ratchet(3, 4), {midi::swing, 66}},
     {at(0, rolling_at(0))},
     4 * sixteenth,
     {on(0, 60),     off(1980, 60),  on(3960, 60),   off(5940, 60),  on(7920, 63),
      off(8600, 63), on(9280, 63),   off(9960, 63),  on(10640, 63),  off(11320, 63),
      on(12000, 67), off(12990, 67), on(13980, 67),  off(14970, 67), on(15960, 67),
      off(16950, 67), on(17940, 67), off(18930, 67), on(19920, 70),  off(21960, 70)}},
    {"a ratchet at gate 100: each note ends in the frame the next begins",
     {ratchet(1, 2), {midi::gate, 100}},
     {at(0, rolling_at(0))},
     sixteenth + 100,
     {on(0, 60), off(3000, 60), on(3000, 60), off(6000, 60), on(6000, 63)}},
    {"a tie that spans a locate ends there",
     {trig(2, Trig::tie)},
     {at(0, rolling_at(0)), at(7000, rolling_at(1.5))},
     10000,
     {on(0, 60), off(7000, 60), on(7000, 67)}},
    {"a tie that spans a stop ends there",
     {trig(2, Trig::tie)},
     {at(0, rolling_at(0)), at(7000, stopped_at(7000.0 / 24000))},
     10000,
     {on(0, 60), off(7000, 60)}},
    {"a held note ends at a change of channel",
     {trig(2, Trig::tie)},
     {at(0, rolling_at(0)), set(5120, midi::channel, 2)},
     10000,
     {on(0, 60), off(5120, 60), on(6000, 63, 2), off(9000, 63, 2)}},
    // One step a pass; back to bar 1 at the fourth.
    {"first pass, again after a locate back to bar 1",
     {{midi::step_count, 1}, condition(1, Cond::first_pass)},
     {at(0, rolling_at(0)), at(18000, rolling_at(0))},
     23000,
     {on(0, 60), off(3000, 60), on(18000, 60), off(21000, 60)}},
    {"not first pass, and not after a locate back to bar 1",
     {{midi::step_count, 1}, condition(1, Cond::not_first_pass)},
     {at(0, rolling_at(0)), at(18000, rolling_at(0))},
     23000,
     {on(6000, 60), off(9000, 60), on(12000, 60), off(15000, 60)}},
    // Fill switched on at 8192, in the second step: from the third step on.
    {"fill switched on mid-pattern",
     {{midi::step_count, 4}, condition(2, Cond::fill), condition(3, Cond::not_fill)},
     {at(0, rolling_at(0)), set(8192, midi::fill, 1)},
     40000,
     {on(0, 60), off(3000, 60), on(18000, 70), off(21000, 70), on(24000, 60), off(27000, 60),
      on(30000, 63), off(33000, 63)}},
    {"a step that fails its condition lets no tie through it",
     {{midi::step_count, 1}, condition(1, Cond::pass_2_of_2), trig(1, Trig::tie)},
     {at(0, rolling_at(0))},
     3 * sixteenth,
     {on(6000, 60), off(9000, 60)}},
    // The thru event before the pattern's own in the same frame.
    {"MIDI thru merged with the pattern's notes",
     {},
     {at(0, rolling_at(0)), thru(100, {0x94, 40, 90}), thru(3000, {0x84, 40, 0}),
      thru(6000, {0xB0, 7, 100}), thru(6001, {0xF8})},
     10000,
     {on(0, 60), raw(100, {0x94, 40, 90}), raw(3000, {0x84, 40, 0}), off(3000, 60),
      raw(6000, {0xB0, 7, 100}), on(6000, 63), raw(6001, {0xF8}), off(9000, 63)}},
};

// What a scenario played gave, against what it should.
void expect_as_in(const Scenario& s, const Played& got) {
    bool same = got.events.size() == s.expected.size();
    for (size_t i = 0; same && i < got.events.size(); ++i) {
        same = got.events[i].frame == s.expected[i].frame &&
               got.events[i].bytes == s.expected[i].bytes;
    }
    EXPECT_TRUE(same) << "got\n"
                      << midi_rig::describe(got.events) << "expected\n"
                      << midi_rig::describe(s.expected);
    EXPECT_FALSE(got.overrun) << "written past the output's capacity";
    EXPECT_FALSE(got.misplaced) << "an event out of order or outside its block";
    EXPECT_EQ(got.ledger.offs_without_on, 0);
    EXPECT_EQ(got.ledger.ons_while_sounding, 0);
    if (!std::isnan(s.bpm)) {
        EXPECT_EQ(got.bpm, s.bpm);
    }
}

TEST(MidiPlugin, TransportScenarios) {
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        expect_as_in(s, play(s.cues, s.length, s.block, s.controls));
    }
}

// The same notes whatever numbers the host gives the URIDs: above what it
// mapped for other plug-ins before (Ardour maps hundreds), beyond 16 bits,
// near the top of 32, or spread over them, alike in their low bits; and
// with the positions' fields as doubles and a property that is none of
// them (time:frame, a Long), each looked up by its URID too.
TEST(MidiPlugin, TransportScenariosWhateverTheUrids) {
    const std::pair<const char*, midi_rig::Numbering> numberings[] = {
        {"URIDs from 1", {1, 1}},
        {"URIDs from 301", {301, 1}},
        {"URIDs from 70001", {70001, 1}},
        {"URIDs from 2^32 - 256", {0xFFFFFF00, 1}},
        {"URIDs 2^20 apart", {7, 1 << 20}},
        {"URIDs 2^24 apart", {3, 1 << 24}},
        // Fixed: mapped in the rig's order, these are URIDs that no table of
        // 16 slots takes, nor of 64 or 128 for the last, with the
        // multipliers that the plug-in tries first; they need 32, 128 and
        // 256 slots.
        {"URIDs 646 apart", {1, 646}},
        {"URIDs 2576 apart", {1, 2576}},
        {"URIDs 3312 apart", {1, 3312}},
    };
    for (const auto& [name, numbering] : numberings) {
        SCOPED_TRACE(name);
        for (const bool other_types : {false, true}) {
            SCOPED_TRACE(other_types ? "doubles and a frame" : "as the other tests send");
            for (Scenario s : scenarios) {
                SCOPED_TRACE(s.name);
                for (Cue& c : s.cues) {
                    if (c.kind == Cue::position && other_types) {
                        c.pos.as_doubles = true;
                        c.pos.frame = c.frame;
                    }
                }
                expect_as_in(s, play(s.cues, s.length, s.block, s.controls, numbering));
            }
        }
    }
}

// A keyboard's keys into `control`, on `channel` (from 1).
Cue key(const int64_t frame, const uint8_t note, const uint8_t channel = 1) {
    return thru(frame, {static_cast<uint8_t>(0x90 | (channel - 1)), note, 100});
}
Cue release(const int64_t frame, const uint8_t note, const uint8_t channel = 1) {
    return thru(frame, {static_cast<uint8_t>(0x80 | (channel - 1)), note, 0});
}

// The keys transpose the default pattern (60 63 67 70 72 ...), as each of
// `transpose`'s rules says, from the next note that starts; the step notes
// 63 (D#) and 70 (A#) are off the scales below but blues' and Chromatic.
TEST(MidiPlugin, KeysTransposeThePattern) {
    using midi::Transpose;
    const auto mode = [](const Transpose t) {
        return std::pair{midi::transpose, static_cast<float>(t)};
    };
    const auto in_key = [](const int root, const int scale) {
        return std::vector<std::pair<uint32_t, float>>{
            {midi::transpose, static_cast<float>(Transpose::in_scale)},
            {midi::root, static_cast<float>(root)},
            {midi::scale, static_cast<float>(scale)}};
    };
    const auto rolling = at(0, rolling_at(0));
    const struct {
        Scenario s;
        float transposition;  // after the last block
    } cases[] = {
        {{"Chromatic: a key above C4 moves every note up",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 65)},
          2 * sixteenth,
          {on(0, 65), off(3000, 65), on(6000, 68), off(9000, 68)}},
         5},
        {{"Chromatic: a key below moves them down",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 55)},
          2 * sixteenth,
          {on(0, 55), off(3000, 55), on(6000, 58), off(9000, 58)}},
         -5},
        {{"a key during a note: the note is not cut, the next one moves",
          {mode(Transpose::chromatic)},
          {rolling, key(1500, 62)},
          2 * sixteenth,
          {on(0, 60), off(3000, 60), on(6000, 65), off(9000, 65)}},
         2},
        {{"a key during a ratchet moves its next note",
          {mode(Transpose::chromatic), ratchet(1, 4)},
          {rolling, key(1000, 62)},
          2 * sixteenth,
          {on(0, 60), off(750, 60), on(1500, 62), off(2250, 62), on(3000, 62), off(3750, 62),
           on(4500, 62), off(5250, 62), on(6000, 65), off(9000, 65)}},
         2},
        // E4 is two degrees above C4: C to E, G to B; D# and A# move as D
        // and A do, and stay a semitone above them.
        {{"In scale, C major, E4: two degrees",
          in_key(0, 1),
          {rolling, key(0, 64)},
          4 * sixteenth,
          {on(0, 64), off(3000, 64), on(6000, 66), off(9000, 66), on(12000, 71), off(15000, 71),
           on(18000, 73), off(21000, 73)}},
         4},
        // D minor pentatonic (D F G A C): F4 is a degree above D4.
        {{"In scale, D minor pentatonic, F4: one degree",
          in_key(2, 7),
          {rolling, key(0, 65)},
          4 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 66), off(9000, 66), on(12000, 69), off(15000, 69),
           on(18000, 73), off(21000, 73)}},
         3},
        // E harmonic minor (E F# G A B C D#): D4 is off it, nearest D#4, a
        // degree below E4.
        {{"In scale, E harmonic minor, D4 off the scale: as its nearest, one degree down",
          in_key(4, 3),
          {rolling, key(0, 62)},
          4 * sixteenth,
          {on(0, 59), off(3000, 59), on(6000, 60), off(9000, 60), on(12000, 66), off(15000, 66),
           on(18000, 68), off(21000, 68)}},
         -1},
        {{"In scale on Chromatic is chromatic",
          in_key(0, 0),
          {rolling, key(0, 65)},
          2 * sixteenth,
          {on(0, 65), off(3000, 65), on(6000, 68), off(9000, 68)}},
         5},
        {{"Latch: the key moves the notes after its release",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 62), release(1000, 62)},
          2 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 65), off(9000, 65)}},
         2},
        // The note that sounds at the release ends as it would; the next
        // step rests; a key mid-step sounds from the next step on.
        {{"While held: the steps rest with no key down, on the grid",
          {mode(Transpose::chromatic), {midi::keys, 1}},
          {rolling, key(0, 62), release(7000, 62), key(13000, 64)},
          4 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 65), off(9000, 65), on(18000, 74), off(21000, 74)}},
         4},
        {{"While held: the last key still down transposes",
          {mode(Transpose::chromatic), {midi::keys, 1}},
          {rolling, key(0, 62), key(100, 67), release(200, 67)},
          2 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 65), off(9000, 65)}},
         2},
        // Channel 1's note and every other message pass; channel 2's keys are taken.
        {{"the key channel's notes are taken; all else passes through",
          {mode(Transpose::chromatic), {midi::key_channel, 2}},
          {rolling, thru(0, {0x90, 40, 90}), key(0, 64, 2), thru(10, {0xB1, 7, 100}),
           thru(20, {0xE1, 0, 64}), release(30, 64, 2), thru(6000, {0x80, 40, 0})},
          2 * sixteenth,
          {raw(0, {0x90, 40, 90}), on(0, 64), raw(10, {0xB1, 7, 100}), raw(20, {0xE1, 0, 64}),
           off(3000, 64), raw(6000, {0x80, 40, 0}), on(6000, 67), off(9000, 67)}},
         4},
        {{"a stop keeps a latched key",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 62), at(7000, stopped_at(7000.0 / 24000)), at(12000, rolling_at(0.5))},
          16 * 1000,
          {on(0, 62), off(3000, 62), on(6000, 65), off(7000, 65), on(12000, 69), off(15000, 69)}},
         2},
        // Each at a block's start (512 frames): the step sounding then
        // starts again as at a start, untransposed.
        {{"activate returns to no key",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 62), reactivate(6144), at(6144, rolling_at(6144.0 / 24000))},
          3 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 65), off(6144, 65), on(6144, 63), off(9000, 63),
           on(12000, 67), off(15000, 67)}},
         0},
        {{"transpose switched off returns to no key",
          {mode(Transpose::chromatic)},
          {rolling, key(0, 62), set(6144, midi::transpose, 0), set(9216, midi::transpose, 1)},
          3 * sixteenth,
          {on(0, 62), off(3000, 62), on(6000, 65), off(9000, 65), on(12000, 67), off(15000, 67)}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.name);
        const Played got = play(c.s.cues, c.s.length, c.s.block, c.s.controls);
        expect_as_in(c.s, got);
        EXPECT_EQ(got.transposition, c.transposition);
    }
}

// `key_in` counts the keyboard's note-ons, with the last one's note, for
// the UI to see each as a change, whether the keys transpose or not.
TEST(MidiPlugin, KeyInShowsEachNoteOn) {
    const std::vector<Cue> keys = {at(0, rolling_at(0)), key(0, 62), release(100, 62),
                                   key(200, 64)};
    EXPECT_EQ(play(keys, 512, 512, {{midi::transpose, 1}}).key_in, midi::key_in_value(2, 64));
    EXPECT_EQ(play(keys, 512, 512, {}).key_in, midi::key_in_value(2, 64)) << "passed through";
    EXPECT_EQ(play(keys, 512, 512, {{midi::key_channel, 2}}).key_in, 0.0f) << "another channel";
    EXPECT_EQ(play({}, 512, 512, {}).key_in, 0.0f);
}

// The clock in use and its tempo, as the outputs tell a UI: the host's
// transport where it gives a tempo, else the own tempo (90 here), and
// whether that is by the sync control's choice or for want of a host's tempo.
TEST(MidiPlugin, TheClockInUseAndItsTempo) {
    using midi::Clock;
    Position place_only;  // a bar and a beat, no tempo
    place_only.bar = 1;
    place_only.bar_beat = 0;
    const struct {
        const char* what;
        float sync;
        std::vector<Cue> cues;
        Clock clock;
        float bpm;
    } cases[] = {
        {"no position yet", 0, {}, Clock::own_no_host_tempo, 90},
        {"a host that rolls with no tempo", 0, {at(0, speed_and_frame(1, 0))},
         Clock::own_no_host_tempo, 90},
        {"a host that gives a place but no tempo", 0, {at(0, place_only)},
         Clock::own_no_host_tempo, 90},
        {"a host that rolls, then gives its tempo", 0,
         {at(0, speed_and_frame(1, 0)), at(1000, rolling_at(0.5, 140))}, Clock::host, 140},
        {"a host that stands where it gave a tempo", 0, {at(0, stopped_at(3))}, Clock::host, 120},
        {"own tempo, asked for", 1, {at(0, rolling_at(0, 140))}, Clock::own, 90},
        {"own tempo, asked for, with no host", 1, {}, Clock::own, 90},
    };
    for (const auto& c : cases) {
        const Played got = play(c.cues, 2048, 512, {{midi::sync, c.sync}, {midi::tempo, 90}});
        EXPECT_EQ(got.clock, static_cast<float>(c.clock)) << c.what;
        EXPECT_EQ(got.bpm, c.bpm) << c.what;
    }
}

// MIDI thru as the host may send it: an event beyond the block goes out on
// the block's last frame, one before the frame reached on the frame
// reached; and where the output has room for the note-offs owed alone,
// thru is dropped and the offs go out on time.  Own tempo: the first
// note sounds from 0 to 3000.
TEST(MidiPlugin, ThruOnItsFrameAndWithinTheRoomLeft) {
    using Bytes = std::vector<uint8_t>;
    const Bytes cc = {0xB0, 7, 100}, cc2 = {0xB0, 7, 50};
    const struct {
        const char* what;
        uint32_t capacity;              // of the output, in bytes
        std::vector<InEvent> in;        // in the block of 512 frames from 2560
        std::vector<OutEvent> expected;
    } cases[] = {
        {"beyond the block: its last frame", 1 << 16, {{600, std::nullopt, cc}},
         {off(3000, 60), raw(3071, cc)}},
        {"out of order: the frame reached", 1 << 16,
         {{300, std::nullopt, cc}, {100, std::nullopt, cc2}},
         {raw(2860, cc), raw(2860, cc2), off(3000, 60)}},
        // The sequence's header and one event: the off owed takes it.
        {"room for the note-off owed alone", 16 + 24, {{100, std::nullopt, cc}},
         {off(3000, 60)}},
        {"room for both", 16 + 48, {{100, std::nullopt, cc}}, {raw(2660, cc), off(3000, 60)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plugin p;
        ASSERT_TRUE(p.ready());
        const auto first = p.run(2560);
        ASSERT_EQ(midi_rig::describe(first), midi_rig::describe({on(0, 60)}));
        p.set_out_capacity(c.capacity);
        const auto got = p.run(512, c.in);
        EXPECT_EQ(midi_rig::describe(got), midi_rig::describe(c.expected));
        EXPECT_FALSE(p.overrun());
        EXPECT_FALSE(p.misplaced());
    }
}

// One step a pass, twelve passes: each pass condition sounds on its passes.
TEST(MidiPlugin, PassConditionsOverTwelvePasses) {
    const struct {
        Cond condition;
        uint32_t of, which;  // sounds where pass % of == which
    } cases[] = {
        {Cond::pass_1_of_2, 2, 0}, {Cond::pass_2_of_2, 2, 1}, {Cond::pass_1_of_3, 3, 0},
        {Cond::pass_2_of_3, 3, 1}, {Cond::pass_3_of_3, 3, 2}, {Cond::pass_1_of_4, 4, 0},
        {Cond::pass_2_of_4, 4, 1}, {Cond::pass_3_of_4, 4, 2}, {Cond::pass_4_of_4, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(midi::condition_table[static_cast<size_t>(c.condition)].point.label));
        std::vector<OutEvent> expected;
        for (uint32_t pass = 0; pass < 12; ++pass) {
            if (pass % c.of == c.which) {
                expected.push_back(on(pass * sixteenth, 60));
                expected.push_back(off(pass * sixteenth + 3000, 60));
            }
        }
        const Played got = play({at(0, rolling_at(0))}, 12 * sixteenth, 512,
                                {{midi::step_count, 1}, condition(1, c.condition)});
        EXPECT_EQ(midi_rig::describe(got.events), midi_rig::describe(expected));
    }
}

// Chance from a seed is a function of the place in the song: two runs, and
// a locate back to bar 1, play the same steps; another seed plays others.
TEST(MidiPlugin, ChanceWithASeedRepeatsAtTheSamePlace) {
    std::vector<std::pair<uint32_t, float>> controls = {{midi::seed, 7}};
    for (uint32_t k = 1; k <= step_total; ++k) {
        controls.push_back(condition(k, Cond::chance_50));
    }
    constexpr int64_t bar = 16 * sixteenth;
    const auto notes = [](const Played& p, const int64_t from, const int64_t to) {
        std::vector<OutEvent> in;
        for (const OutEvent& e : p.events) {
            if (e.frame >= from && e.frame < to) {
                in.push_back({e.frame - from, e.bytes});
            }
        }
        return midi_rig::describe(in);
    };
    const Played a = play({at(0, rolling_at(0))}, 2 * bar, 512, controls);
    const Played b = play({at(0, rolling_at(0))}, 2 * bar, 512, controls);
    EXPECT_EQ(a.events.size(), b.events.size());
    EXPECT_EQ(notes(a, 0, 2 * bar), notes(b, 0, 2 * bar));
    EXPECT_NE(notes(a, 0, bar), notes(a, bar, 2 * bar)) << "the second pass draws anew";
    const Played back = play({at(0, rolling_at(0)), at(bar, rolling_at(0))}, 2 * bar, 512, controls);
    EXPECT_EQ(notes(back, bar, 2 * bar), notes(a, 0, bar));
    controls[0].second = 8;
    const Played other = play({at(0, rolling_at(0))}, bar, 512, controls);
    EXPECT_NE(notes(other, 0, bar), notes(a, 0, bar));
    EXPECT_EQ(a.ledger.offs_without_on + back.ledger.offs_without_on, 0);
}

// A host that loops splits its cycle at the loop's end and gives the loop's
// start in the next.  Where its rounding puts the step at the loop's end a
// few frames before the block's end, that step waits for the next block:
// it never sounds where the transport loops back, and sounds at the next
// block's first frame where it goes on.
TEST(MidiPlugin, AStepAtTheLoopsEndWaitsForTheNextBlock) {
    constexpr int64_t end = 16 * sixteenth;  // one bar
    const double early = 3.0 / 24000;        // three frames, in beats
    const auto run = [&](const double next_beats) {
        return play({at(0, rolling_at(0)), at(end - 500, rolling_at((end - 500) / 24000.0 + early)),
                     at(end, rolling_at(next_beats))},
                    end + 500, 500, {});
    };
    for (const auto& [what, next_beats] :
         {std::pair{"looped back", 0.0}, std::pair{"going on", end / 24000.0}}) {
        SCOPED_TRACE(what);
        const Played got = run(next_beats);
        std::vector<OutEvent> tail;
        for (const OutEvent& e : got.events) {
            if (e.frame >= end - 500) {
                tail.push_back(e);
            }
        }
        EXPECT_EQ(midi_rig::describe(tail), midi_rig::describe({on(end, 60)}));
        EXPECT_EQ(got.ledger.ons_while_sounding, 0);
    }
}

TEST(MidiPlugin, NeedsTheUridMap) {
    const LV2_Descriptor* d = midi_rig::load_descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "http://quorvel.org/lv2/quorvel-midi");
    EXPECT_EQ(midi_rig::load_entry()(1), nullptr);
    EXPECT_EQ(d->instantiate(d, 48000, "/nonexistent/", nullptr), nullptr);
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(d->instantiate(d, 48000, "/nonexistent/", none), nullptr);
}

// Steps between semitones sound as the nearest note, and the octave moves
// them; a note stops at 0 and 127.  The current step and the tempo in use
// follow the transport.
TEST(MidiPlugin, NotesOfTheStepsAndTheOutputs) {
    struct Case {
        float step, octave;
        uint8_t note;
    };
    const Case cases[] = {{60, 0, 60},    {60.4f, 0, 60}, {60.5f, 0, 61},  {61.6f, -1, 50},
                          {10, -4, 0},    {120, 4, 127},  {-5, 0, 0},      {200, 0, 127},
                          {64, 0.5f, 70}, {NAN, 0, 60},   {62, NAN, 62}};
    for (const Case& c : cases) {
        const Played got = play({at(0, rolling_at(0))}, 100, 64,
                                {{midi::step_1, c.step}, {midi::octave, c.octave}});
        ASSERT_FALSE(got.events.empty());
        EXPECT_EQ(got.events[0].note(), c.note) << "step " << c.step << ", octave " << c.octave;
    }
    // A step's value or the octave changed while the pattern plays sounds
    // from the next note on.
    const Played changed =
        play({at(0, rolling_at(0)), set(13000, midi::octave, 1), set(25000, midi::step_1, 62.4f)},
             36000, 64, {{midi::step_count, 1}, {midi::step_1, 60}});
    std::vector<int> notes;
    for (const auto& e : changed.events) {
        if (e.on()) {
            notes.push_back(e.note());
        }
    }
    EXPECT_EQ(notes, (std::vector<int>{60, 60, 60, 72, 72, 74}));
    // Step 7 of 4 steps is the pattern's fourth, 70; in 3/8 at 150 BPM a
    // step of 1/16 is half a beat.
    Position p = rolling_at(0, 150);
    p.beats_per_bar = 3;
    p.beat_unit = 8;
    p.bar = 1;
    p.bar_beat = 0.5;  // beat 3.5: step 7
    const Played got = play({at(0, p)}, 64, 64, {{midi::step_count, 4}});
    ASSERT_FALSE(got.events.empty());
    EXPECT_EQ(got.events[0].note(), 70);
    EXPECT_EQ(got.current_step, 3.0f);
    EXPECT_EQ(got.bpm, 150.0f);
}

// Streams of random blocks, controls (the odd values a careless host sends
// too), positions (rolling, stopped, located, re-tempoed, fields left out,
// values that are no number), output capacities down to nothing and
// re-activations.  Whatever comes, every note-on gets its note-off on its
// channel, no off comes without its on, nothing lands outside its block or
// the output's room, and after the transport stops nothing sounds.
TEST(MidiPlugin, RandomStreamsLeaveNoNoteHanging) {
    using f = std::numeric_limits<float>;
    const float odd[] = {f::quiet_NaN(), f::infinity(), -f::infinity(), 1e30f,
                         -1e30f,         -1.0f,         0.0f,           1e-40f};
    const double odd_beats[] = {std::nan(""), 1e300, -1e300, -3.5, 1e18, 0};
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 gen(seed);
        const auto chance = [&](const double p) { return std::bernoulli_distribution(p)(gen); };
        const auto uniform = [&](const double lo, const double hi) {
            return std::uniform_real_distribution<double>(lo, hi)(gen);
        };
        Plugin p(seed % 3 == 0 ? 44100 : 48000);
        ASSERT_TRUE(p.ready());
        midi_rig::Ledger ledger;
        double beats = 0;
        for (int block = 0; block < 400; ++block) {
            // Lanes of any kind, at random steps, and the keyboard's
            // controls, with odd values among them.
            for (int i = 0; i < 3; ++i) {
                if (chance(0.3)) {
                    const uint32_t lane = midi::trig_1 + std::uniform_int_distribution<uint32_t>(
                                                             0, midi::key_channel - midi::trig_1)(gen);
                    const PortInfo& info = midi::port_info(lane);
                    if (info.kind != PortKind::control_in) {
                        continue;  // the clock in use, an output
                    }
                    p[lane] = chance(0.1) ? odd[std::uniform_int_distribution<size_t>(0, 7)(gen)]
                                          : static_cast<float>(std::round(
                                                uniform(info.minimum, info.maximum)));
                }
            }
            if (chance(0.2)) {
                const uint32_t ports[] = {
                    midi::step_count, midi::octave,   midi::step_1 + 3, midi::tempo, midi::division,
                    midi::gate,       midi::velocity, midi::channel,    midi::swing, midi::sync};
                const uint32_t port = ports[std::uniform_int_distribution<size_t>(0, 9)(gen)];
                const PortInfo& info = midi::port_info(port);
                p[port] = chance(0.15) ? odd[std::uniform_int_distribution<size_t>(0, 7)(gen)]
                                       : static_cast<float>(uniform(info.minimum, info.maximum));
            }
            p.set_out_capacity(chance(0.1) ? std::uniform_int_distribution<uint32_t>(8, 100)(gen)
                                           : 1 << 16);
            if (chance(0.02)) {
                p.activate();
            }
            const uint32_t n =
                chance(0.05) ? 0 : std::uniform_int_distribution<uint32_t>(1, 2048)(gen);
            std::vector<InEvent> events;
            const int count = chance(0.6) ? 0 : std::uniform_int_distribution<int>(1, 3)(gen);
            for (int i = 0; i < count; ++i) {
                Position pos =
                    rolling_at(beats + uniform(-0.01, 0.01), uniform(20, 300), chance(0.2) ? 0 : 1);
                if (chance(0.2)) {
                    pos = rolling_at(uniform(0, 64), uniform(20, 300));
                }
                if (chance(0.1)) {
                    pos.bar_beat = odd_beats[std::uniform_int_distribution<size_t>(0, 5)(gen)];
                }
                if (chance(0.2)) {
                    pos.bar.reset();
                    pos.beat_unit.reset();
                }
                if (chance(0.1)) {
                    pos.bpm = odd[std::uniform_int_distribution<size_t>(0, 7)(gen)];
                }
                pos.as_blank = chance(0.3);
                const uint32_t frame =
                    n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n + 10)(gen);
                events.push_back({frame, pos, {}});
            }
            // Keys on channel 16, which transpose or pass through as the
            // controls say; those that pass are left out of the ledger.
            std::vector<std::vector<uint8_t>> keys;
            for (int i = chance(0.7) ? 0 : std::uniform_int_distribution<int>(1, 3)(gen); i > 0;
                 --i) {
                const auto note = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 127)(gen));
                keys.push_back({static_cast<uint8_t>(chance(0.5) ? 0x9F : 0x8F), note, 1});
                const uint32_t frame =
                    n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n + 10)(gen);
                events.push_back({frame, std::nullopt, keys.back()});
            }
            std::stable_sort(events.begin(), events.end(),
                             [](const InEvent& a, const InEvent& b) { return a.frame < b.frame; });
            auto got = p.run(n, events);
            std::erase_if(got, [&keys](const OutEvent& e) {
                return std::find(keys.begin(), keys.end(), e.bytes) != keys.end();
            });
            ledger.take(got);
            beats += n / 24000.0;
        }
        // The transport stops, with room to say so, on the host's clock.
        p.set_out_capacity(1 << 16);
        p[midi::sync] = 0;
        ledger.take(p.run(64, {{0, stopped_at(beats), {}}}));
        ledger.take(p.run(64));
        EXPECT_EQ(ledger.hanging(), 0);
        EXPECT_EQ(ledger.offs_without_on, 0);
        EXPECT_EQ(ledger.ons_while_sounding, 0);
        EXPECT_FALSE(p.overrun());
        EXPECT_FALSE(p.misplaced());
    }
}

// The choices of a random test, from its seed.
struct Dice {
    std::mt19937 gen;
    explicit Dice(const uint32_t seed) : gen(seed) {}
    bool chance(const double p) { return std::bernoulli_distribution(p)(gen); }
    uint32_t pick(const uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen);
    }
    float uniform(const float lo, const float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(gen);
    }
};

// Hosts keep the control ports' values in one array by port index, or
// each apart from the next; the plug-in reads them in place in the first
// case.  In random streams of blocks, with every control input changed at
// random, positions, locates and keys, an instance whose controls lie in
// one array plays what one whose controls lie apart plays, block for block,
// and shows the same at its outputs.  Now and then one port of the first is
// connected elsewhere, with the value there and another left in its place
// in the array, and later back, as a host may.  (The seed stays from 0,
// whose draws differ from one instance to the next.)
TEST(MidiPlugin, TheControlsPlayAlikeWhereverTheHostKeepsThem) {
    std::vector<uint32_t> inputs;
    for (const PortInfo& p : midi::port_table) {
        if (p.kind == PortKind::control_in) {
            inputs.push_back(p.index);
        }
    }
    const uint32_t outputs[] = {midi::current_step, midi::bpm, midi::clock, midi::transposition,
                                midi::key_in};
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        Plugin in_array, apart(48000, 1 << 16, {}, midi_rig::Controls::apart);
        ASSERT_TRUE(in_array.ready() && apart.ready());
        float elsewhere = 0;
        constexpr uint32_t none = midi::port_count;
        uint32_t moved = none;  // the port of in_array that is connected elsewhere
        const auto set = [&](const uint32_t port, const float value) {
            (moved == port ? elsewhere : in_array[port]) = value;
            apart[port] = value;
        };
        double beats = 0;
        for (int block = 0; block < 300; ++block) {
            for (int i = 0; i < 4; ++i) {
                if (!dice.chance(0.5)) {
                    continue;
                }
                const uint32_t port = inputs[dice.pick(static_cast<uint32_t>(inputs.size()))];
                const PortInfo& info = midi::port_info(port);
                const float value =
                    port == midi::seed ? static_cast<float>(1 + dice.pick(65535))
                    : dice.chance(0.1)      ? std::numeric_limits<float>::quiet_NaN()
                                       : std::round(std::uniform_real_distribution<float>(
                                             info.minimum, info.maximum)(dice.gen));
                set(port, value);
            }
            if (dice.chance(0.05)) {
                if (moved == none) {
                    moved = inputs[dice.pick(static_cast<uint32_t>(inputs.size()))];
                    elsewhere = in_array[moved];
                    in_array[moved] = moved == midi::seed ? elsewhere + 1 : elsewhere - 1;
                    in_array.connect_control(moved, &elsewhere);
                } else {
                    in_array[moved] = elsewhere;
                    in_array.connect_control(moved, &in_array[moved]);
                    moved = none;
                }
            }
            const uint32_t n = dice.chance(0.03) ? 0 : 1 + dice.pick(512);
            std::vector<InEvent> events;
            if (dice.chance(0.9)) {
                events.push_back(
                    {0, rolling_at(dice.chance(0.05) ? static_cast<double>(dice.pick(64)) : beats), {}});
            }
            if (dice.chance(0.3)) {
                const auto note = static_cast<uint8_t>(40 + dice.pick(40));
                events.push_back({n == 0 ? 0 : dice.pick(n),
                                  std::nullopt,
                                  {static_cast<uint8_t>(dice.chance(0.7) ? 0x90 : 0x80), note, 100}});
            }
            std::stable_sort(events.begin(), events.end(),
                             [](const InEvent& a, const InEvent& b) { return a.frame < b.frame; });
            const auto a = in_array.run(n, events);
            const auto b = apart.run(n, events);
            ASSERT_EQ(midi_rig::describe(a), midi_rig::describe(b)) << "block " << block;
            for (const uint32_t port : outputs) {
                ASSERT_EQ(in_array[port], apart[port]) << "block " << block << ", port " << port;
            }
            beats += n / 24000.0;
        }
    }
}

// Streams of random blocks in which the division, the swing, the gate and
// the tempo change while the steps play, on each clock, with the host
// sending its position only when it changes (at the start, then its tempo
// alone).  From each change to the next, the note-ons are those of an
// instance that had the new timing already: on the host's clock, one that
// the host starts there, at the same place and tempo; on the own tempo, one
// that played the same blocks and tempos from activate, since its count
// cannot be placed otherwise.  And every note-on gets its note-off.
TEST(MidiPlugin, RandomTimingChangesPlayAsTheNewTimingWould) {
    struct Timing {
        float division, swing, gate, tempo;
    };
    constexpr size_t count = 600;  // blocks
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        // Ratchets at random steps: a change may fall in any of a step's parts.
        std::vector<std::pair<uint32_t, float>> lanes = {
            {midi::step_count, static_cast<float>(1 + dice.pick(16))}};
        for (uint32_t k = 1; k <= step_total; ++k) {
            if (dice.chance(0.3)) {
                lanes.push_back(ratchet(k, static_cast<float>(2 + dice.pick(3))));
            }
        }
        // Each block's frames, the timing from its start, whether it changed
        // there, and where the host's clock stands at its start, counted as
        // the plug-in counts it.
        std::vector<uint32_t> frames(count);
        std::vector<Timing> timing(count);
        std::vector<bool> changed(count);
        std::vector<int64_t> frame_at(count + 1);
        std::vector<double> beats_at(count + 1);
        Timing t = {division_values[dice.pick(12)].value, 50, 50, 120};
        for (size_t b = 0; b < count; ++b) {
            frames[b] = dice.chance(0.03) ? 0 : 1 + dice.pick(2048);
            if (b > 0 && dice.chance(0.08)) {
                switch (dice.pick(4)) {
                case 0: t.division = division_values[dice.pick(12)].value; break;
                case 1: t.swing = dice.uniform(50, 75); break;
                case 2: t.gate = dice.uniform(1, 100); break;
                default: t.tempo = static_cast<float>(40 + dice.pick(200)); break;
                }
                changed[b] = true;
            }
            timing[b] = t;
            frame_at[b + 1] = frame_at[b] + frames[b];
            beats_at[b + 1] = beats_at[b] + static_cast<double>(frames[b]) *
                                                (1.0 * static_cast<double>(t.tempo) / 60.0 / 48000.0);
        }

        for (const bool own : {false, true}) {
            SCOPED_TRACE(own ? "own tempo" : "the host's clock");
            // Blocks [from, to), on the host's clock started at `from`, on
            // the own tempo from activate (`from` is then 0); each block
            // with its timing, or with `kept`'s but for the tempo.  The
            // note-ons after frame `after`, in frames from the stream's start.
            const auto run = [&](const size_t from, const size_t to,
                                 const std::optional<Timing>& kept, const int64_t after,
                                 midi_rig::Ledger& ledger) {
                Plugin p;
                std::vector<OutEvent> ons;
                if (!p.ready()) {
                    ADD_FAILURE() << "cannot instantiate " << QUORVEL_MIDI_LIBRARY;
                    return ons;
                }
                for (const auto& [port, value] : lanes) {
                    p[port] = value;
                }
                p[midi::sync] = own ? 1 : 0;
                for (size_t b = from; b < to; ++b) {
                    const Timing& u = kept ? *kept : timing[b];
                    p[midi::division] = u.division;
                    p[midi::swing] = u.swing;
                    p[midi::gate] = u.gate;
                    p[midi::tempo] = timing[b].tempo;
                    std::vector<InEvent> events;
                    if (!own && b == from) {
                        Position start;  // the beat as the bar's, exactly
                        start.bar = 0;
                        start.bar_beat = beats_at[b];
                        start.beats_per_bar = 4;
                        start.beat_unit = 4;
                        start.bpm = timing[b].tempo;
                        start.speed = 1;
                        start.as_doubles = true;
                        events.push_back({0, start, {}});
                    } else if (!own && timing[b].tempo != timing[b - 1].tempo) {
                        events.push_back({0, tempo_alone(timing[b].tempo), {}});
                    }
                    const int64_t elapsed = p.elapsed();
                    const auto got = p.run(frames[b], events);
                    ledger.take(got);
                    for (OutEvent e : got) {
                        e.frame = e.frame - elapsed + frame_at[b];
                        if (e.on() && e.frame > after) {
                            ons.push_back(e);
                        }
                    }
                }
                return ons;
            };
            midi_rig::Ledger ledger;
            const std::vector<OutEvent> whole = run(0, count, std::nullopt, -1, ledger);
            EXPECT_EQ(ledger.offs_without_on, 0);
            EXPECT_EQ(ledger.ons_while_sounding, 0);
            EXPECT_GT(whole.size(), 20u);
            for (size_t from = 1; from < count; ++from) {
                if (!changed[from]) {
                    continue;
                }
                size_t to = from + 1;
                while (to < count && !changed[to]) {
                    ++to;
                }
                const int64_t begin = frame_at[from], end = frame_at[to];
                std::vector<OutEvent> got;
                for (const OutEvent& e : whole) {
                    if (e.frame > begin && e.frame < end) {
                        got.push_back(e);
                    }
                }
                midi_rig::Ledger unused;
                std::vector<OutEvent> expected = run(own ? 0 : from, to, timing[from], begin, unused);
                EXPECT_EQ(midi_rig::describe(got), midi_rig::describe(expected))
                    << "from block " << from << " (frame " << begin << ", beat " << beats_at[from]
                    << ") to block " << to
                    << ": division " << timing[from].division << ", swing " << timing[from].swing
                    << ", gate " << timing[from].gate << ", " << timing[from].tempo << " BPM";
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
