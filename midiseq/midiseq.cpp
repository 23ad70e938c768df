#include "midiseq.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "notes/scales.h"
#include "plugin/port_table.h"

namespace quorvel::midiseq {
namespace {

// A control's value after its port's rule: NaN gives the default, a value
// outside the range its nearer limit.
double ruled(const uint32_t port, const float value) {
    const PortInfo& p = midi::port_info(port);
    if (std::isnan(value)) {
        return p.default_value;
    }
    return value < p.minimum ? p.minimum : value > p.maximum ? p.maximum : value;
}

// A control's value as the bits that the host left in its port, read as a
// whole number (not as a float, to be moved across), for the comparisons
// with the values that the rules were worked out from.
[[gnu::always_inline]] inline uint32_t bits_at(const float* const port) {
    uint32_t bits;
    std::memcpy(&bits, port, sizeof bits);
    return bits;
}

// A whole-numbered control's value under its rule, worked out again only
// where the host has changed the port's bits since; and the kept value of
// a port that holds 0, as one does before the host writes it.
[[gnu::always_inline]] inline uint32_t kept_value(KeptValue& kept, const float* const port,
                                                  uint32_t (*const rule)(float)) {
    const uint32_t bits = bits_at(port);
    if (bits != kept.from) [[unlikely]] {
        kept = {bits, rule(*port)};
    }
    return kept.value;
}
KeptValue kept_at_zero(uint32_t (*const rule)(float)) {
    return {std::bit_cast<uint32_t>(0.0f), rule(0.0f)};
}

// The host's rounding of a position: a tick, as DAWs count 1920 to a beat.
constexpr double host_tick = 1.0 / 1920;

// floor and ceil of a value whose magnitude lies below 2^60, written out:
// on baseline x86-64 std::floor is a library call, and these run on every
// block.  The conversion truncates toward zero; one step down (or up)
// mends it for the values below (or above) zero.
constexpr int64_t floor_small(const double x) {
    const auto t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}
constexpr int64_t ceil_small(const double x) {
    const auto t = static_cast<int64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}

// Half up, on a value already inside a small range.
uint8_t round_small(const double x) { return static_cast<uint8_t>(floor_small(x + 0.5)); }

// Each control's rule.  The steps in the pattern are Quorvel's rule; a
// whole number from 1 to 16, as hosts send it, is the count itself.
uint32_t active_of(const float v) {
    if (v >= 1.0f && v <= static_cast<float>(step_total)) {
        const auto n = static_cast<uint32_t>(v);
        if (static_cast<float>(n) == v) {
            return n;
        }
    }
    return active_steps(v);
}
// A step's note, from its value and the octave's offset in semitones: a
// NaN step sounds as its default.
double semitones_of(const float octave) { return 12.0 * ruled(midi::octave, octave); }
uint8_t note_at(const double value, const double semitones) {
    const int64_t n = floor_small(value + semitones + 0.5);
    return static_cast<uint8_t>(n < 0 ? 0 : n > 127 ? 127 : n);
}
uint8_t step_note(const float v, const uint32_t k, const double semitones) {
    const PortInfo& p = midi::port_info(midi::step_1);
    const double value = std::isnan(v)      ? default_steps[k]
                         : v < p.minimum ? p.minimum
                         : v > p.maximum ? p.maximum
                                         : v;
    return note_at(value, semitones);
}
double tempo_of(const float v) { return ruled(midi::tempo, v); }
double division_of(const float v) { return ruled(midi::division, v); }
double gate_of(const float v) { return ruled(midi::gate, v) / 100.0; }
double swing_of(const float v) { return ruled(midi::swing, v) / 100.0; }
uint8_t velocity_of(const float v) { return round_small(ruled(midi::velocity, v)); }
uint8_t channel_of(const float v) {
    return static_cast<uint8_t>(round_small(ruled(midi::channel, v)) - 1);
}
bool own_tempo_of(const float v) { return ruled(midi::sync, v) >= 0.5; }

// A whole-numbered control's value: NaN its default, the nearer whole
// number, held to the range.  A whole number in range, as hosts send it, is
// the value itself, with no rounding to work out.
uint32_t whole_of(const uint32_t port, const float v) {
    const PortInfo& p = midi::port_info(port);
    if (p.minimum >= 0.0f && v >= p.minimum && v <= p.maximum) {
        const auto n = static_cast<uint32_t>(v);
        if (static_cast<float>(n) == v) {
            return n;
        }
    }
    return static_cast<uint32_t>(floor_small(ruled(port, v) + 0.5));
}

// floor(x) as a whole number of steps, written out: NaN gives 0 and values
// beyond +-2^60 stop there (so that twice it, plus one, still fits), where a
// plain cast would be undefined.
int64_t floor_steps(const double x) {
    constexpr double most = 0x1p60;
    if (std::fabs(x) < most) {
        return floor_small(x);
    }
    if (std::isnan(x)) {
        return 0;
    }
    return x > 0 ? INT64_C(1) << 60 : -(INT64_C(1) << 60);
}

// The index in the pattern of a step counted from beat 0.
uint32_t pattern_step(const int64_t step, const uint32_t active) {
    const int64_t r = step % static_cast<int64_t>(active);
    return static_cast<uint32_t>(r < 0 ? r + active : r);
}

// A note's record, when it fits with `beyond` bytes more.
[[gnu::always_inline]] inline bool put(Writer& w, const uint32_t frame, const uint64_t bytes,
                                       const uint32_t beyond) {
    const auto room = static_cast<uint32_t>(w.end - reinterpret_cast<const uint8_t*>(w.at));
    if (room < record_bytes + beyond) {
        return false;
    }
    // Stored as the 64-bit words they are, which of the engine's state only
    // the step's count could alias, so that the rest stays in registers
    // across a note.
    static_assert(record_bytes == 3 * sizeof(uint64_t));
    w.at[0] = frame;
    w.at[1] = w.head;
    w.at[2] = bytes;
    w.at += 3;
    return true;
}
// The room kept for the off that is owed.
[[gnu::always_inline]] inline uint32_t owed(const Steps& s) {
    return (s.sounding | s.pending_off) * record_bytes;
}
// A note-off, in the room kept for it; a note-on with room for its off too,
// beyond what is owed.
[[gnu::always_inline]] inline bool put_off(Writer& w, const uint32_t frame, const uint64_t bytes) {
    return put(w, frame, bytes, 0);
}
[[gnu::always_inline]] inline bool put_on(Writer& w, const Steps& s, const uint32_t frame,
                                          const uint64_t bytes) {
    return put(w, frame, bytes, record_bytes + owed(s));
}

// A MIDI message's bytes as a record holds them, the first lowest.
constexpr uint64_t message(const uint8_t status, const uint8_t data1, const uint8_t data2) {
    return status | uint64_t{data1} << 8 | uint64_t{data2} << 16;
}

bool own_clock_in_use(const Engine& e) { return e.own_in_use; }
// A host that rolls but has never given a tempo (jalv on a JACK transport
// that no timebase master drives) has no beats to follow either.
void choose_clock(Engine& e) {
    using midi::Clock;
    e.own_in_use = e.own_tempo || !e.host_seen || !(e.host_bpm > 0);
    const Clock c = e.own_tempo    ? Clock::own
                    : e.own_in_use ? Clock::own_no_host_tempo
                                   : Clock::host;
    e.clock = static_cast<float>(c);
}

// The geometry of the steps, from their start to the step at a position;
// all multiplications, no division, since this runs at every step.
double step_start(const Grid& g, const int64_t n) {
    const int64_t pair = n >> 1;  // floor(n / 2): the shift is arithmetic
    return g.step * (2.0 * static_cast<double>(pair) + g.into_pair[n & 1]);
}
int64_t step_at(const Grid& g, const double beats) {
    const double pairs = beats * g.per_beat;
    const int64_t pair = floor_steps(pairs);
    const double into = pairs - static_cast<double>(pair);
    return 2 * pair + (into >= g.swing ? 1 : 0);
}

// A note lasts `gate` of its step: gate x 2 x step x swing for a pair's
// first step, gate x 2 x step x (1 - swing) for its second.
Grid make_grid(const double division, const double unit, const double swing, const double gate) {
    const double step = division * unit;
    return {step,
            swing,
            {0.0, 2.0 * swing},
            1.0 / (2.0 * step),
            {gate * (step * 2.0 * swing), gate * (step * 2.0 * (1.0 - swing))}};
}

// The grids and paces again, after a change of the controls or of the
// host's tempo, speed or beat.
void retime(Engine& e) {
    e.own_grid = make_grid(e.division, 4.0, e.swing, e.gate);
    e.host_grid = make_grid(e.division, e.beat_unit, e.swing, e.gate);
    e.own_pace = {e.tempo / 60.0 / e.sample_rate, 60.0 * e.sample_rate / e.tempo};
    const double per_frame = e.speed * e.host_bpm / 60.0 / e.sample_rate;
    e.host_pace = {per_frame, per_frame > 0 ? 1.0 / per_frame : 0.0};
    Steps& s = e.steps;
    if (s.have_step) {
        s.next_start = step_start(s.own_clock ? e.own_grid : e.host_grid, s.step + 1);
        if (s.hits_left == 0) {
            s.next_hit = s.next_start;
        }
    }
}

const Grid& grid(const Engine& e, const bool own) { return own ? e.own_grid : e.host_grid; }

// The sounding note ends at `frame`, a frame of the block: with no room even
// for the off that its on kept room for, it owes the off to the next block's
// first frame.
[[gnu::always_inline]] inline void note_off(Steps& s, Writer& w, const uint32_t frame) {
    if (!s.sounding) {
        return;
    }
    s.sounding = false;
    if (!put_off(w, frame, s.off_message)) {
        s.pending_off = true;
    }
}

// Drops the step: the note ends now (or, at the block's end or in a block
// of no frames, at the next block's first frame), and the step is found
// again from the position when the clock next rolls.
void drop_step(Engine& e) {
    Steps& s = e.steps;
    if (e.cursor < e.frames) {
        note_off(s, e.out, e.cursor);
    } else if (s.sounding) {
        s.sounding = false;
        s.pending_off = true;
    }
    s.have_step = false;
}

// Each chance condition's share, in hundredths, from Always (all) to 10 %;
// a draw is 24 bits, and those below a share's bound sound:
// draw x 100 < share x 2^24 is draw < ceil(share x 2^24 / 100).
constexpr uint32_t chance_percent[] = {100, 90, 75, 50, 25, 10};

}  // namespace

uint32_t chance_below(const Condition c) {
    return is_chance(c) ? ((chance_percent[static_cast<uint32_t>(c)] << 24) + 99) / 100 : 0;
}

namespace {

// A step's lanes from the values they were worked out from.
[[gnu::noinline]] void settle_lanes(Lanes& l, const uint32_t (&from)[4]) {
    const auto v = [&from](const int i) { return std::bit_cast<float>(from[i]); };
    const Condition condition = condition_of(v(2));
    l = {{from[0], from[1], from[2], from[3]}, trig_of(v(0)),
         lane_velocity_of(v(1)),             condition,
         static_cast<uint8_t>(ratchet_of(v(3))), chance_below(condition)};
}

// Step k's lanes, worked out again only where the host has changed one.
template <class Ports>
[[gnu::always_inline]] inline const Lanes& lanes_of(const Engine& e, const Ports& c,
                                                    const uint32_t k) {
    const uint32_t from[4] = {bits_at(c.trig(k)), bits_at(c.velocity_lane(k)),
                              bits_at(c.condition(k)), bits_at(c.ratchet(k))};
    Lanes& l = e.lanes[k];
    if (((from[0] ^ l.from[0]) | (from[1] ^ l.from[1]) | (from[2] ^ l.from[2]) |
         (from[3] ^ l.from[3])) != 0) [[unlikely]] {
        settle_lanes(l, from);
    }
    return l;
}

// Whether a step that is not Always sounds under its condition at step n,
// where that is no chance under a seed from 1 up (trig_at draws those): a
// pass, a fill (`fill` is where its port's value lies), or a chance under
// seed 0, drawn fresh.
[[gnu::noinline]] bool condition_met(const Engine& e, const Condition cond, const int64_t n,
                                     const float* const fill) {
    uint32_t draw = 0;
    if (is_chance(cond)) {
        // Kept for the step it was drawn for: the step before draws for
        // this one when it looks ahead for a tie or a slide.
        if (!e.free_known || e.free_step != n) {
            e.free_value = free_draw(e.free_state);
            e.free_step = n;
            e.free_known = true;
        }
        draw = e.free_value;
    }
    const bool by_fill = cond == Condition::fill || cond == Condition::not_fill;
    return condition_holds(cond, n, e.active, by_fill && fill_of(*fill), draw);
}

// What a step does once its condition is asked: a step that fails it rests.
template <class Ports>
[[gnu::always_inline]] inline Trig trig_at(const Engine& e, const Ports& c, const Lanes& l,
                                           const int64_t n) {
    if (l.trig == Trig::rest || l.condition == Condition::always) {
        return l.trig;
    }
    // A chance under a seed from 1 up, as most are: its draw, here.
    if (is_chance(l.condition)) {
        const uint32_t seed = kept_value(e.seed, c.seed(), seed_of);
        if (seed != 0) [[likely]] {
            return chance_draw(seed, n) < l.below ? l.trig : Trig::rest;
        }
    }
    return condition_met(e, l.condition, n, c.fill()) ? l.trig : Trig::rest;
}

// The pitch class of each note, with no division.
constexpr std::array<uint8_t, 128> pitch_classes = [] {
    std::array<uint8_t, 128> pc{};
    for (uint32_t n = 0; n < pc.size(); ++n) {
        pc[n] = static_cast<uint8_t>(n % 12);
    }
    return pc;
}();

// A step's note as the key moves it, held to 0..127.
[[gnu::always_inline]] inline uint8_t moved(const Keyboard& kb, const uint8_t note) {
    const int n = note + kb.shifts[kb.now][pitch_classes[note]];
    return static_cast<uint8_t>(n < 0 ? 0 : n > 127 ? 127 : n);
}

// Step k's note, from its value at `port`, worked out again only where it changed.
[[gnu::noinline]] uint8_t settle_note(const Engine& e, const uint32_t k, const uint64_t from,
                                      const float v) {
    e.note_from[k] = from;
    e.notes[k] = step_note(v, k, e.semitones);
    return e.notes[k];
}
[[gnu::always_inline]] inline uint8_t note_of(const Engine& e, const uint32_t k,
                                              const float* const port) {
    const uint64_t from = bits_at(port) | uint64_t{1} << 32;
    return from == e.note_from[k] ? e.notes[k] : settle_note(e, k, from, *port);
}

// Step k's note, as written (kept, with the key that moved it, for the
// ratchet's next notes) and as `key` moves it (-1: no key).
template <class Ports>
[[gnu::always_inline]] inline uint8_t keyed_note(const Engine& e, const Ports& c, Steps& s,
                                                 const uint32_t k, const int16_t key) {
    const uint8_t note = note_of(e, k, c.step(k));
    s.written = note;
    s.key_used = key;
    return key >= 0 ? moved(e.keyboard, note) : note;
}

// The note whose note-on `on` was just written sounds, on the channel that
// new notes take.
[[gnu::always_inline]] inline void begin_sounding(const Engine& e, Steps& s, const uint64_t on,
                                                  const uint8_t note) {
    s.sounding = true;
    s.channel = e.channel_setting;
    s.on_message = on;
    s.off_message = message(0x80 | s.channel, note, 0);
}

// A ratchet's next note under the key that transposes now: false where no
// key is down under While held, and the ratchet ends.
[[gnu::noinline]] bool rekey_hit(const Engine& e, Steps& s) {
    const Keyboard& kb = e.keyboard;
    if (kb.silent) {
        return false;
    }
    if (kb.now != s.key_used) {
        const uint8_t note = kb.now < 0 ? s.written : moved(kb, s.written);
        s.key_used = kb.now;
        s.on_message = (s.on_message & ~uint64_t{0xFF00}) | uint64_t{note} << 8;
        s.off_message = (s.off_message & ~uint64_t{0xFF00}) | uint64_t{note} << 8;
    }
    return true;
}

// A ratchet's part of its step, by its count of notes.
constexpr double ratchet_parts[] = {1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4};

// The ratchet has no note left to start: the next to start is the next step's.
[[gnu::always_inline]] inline void end_ratchet(Steps& s) {
    s.hits_left = 0;
    s.next_hit = s.next_start;
}

// One of the ratchet's notes starts at `begin` (beats): it ends after its
// share of its part, or, the last one, with the step where its note goes on
// into the next.
[[gnu::always_inline]] inline void place_hit(Steps& s, const double begin) {
    const bool last = s.hits_left == 0;
    s.off_beats = last && s.held ? s.next_start : begin + s.hit_sounds;
}

// The step n starts at `frame`, where its clock stands at `beats`.  Started
// at its beginning, its note lasts `gate` of the step; started later (at a
// start or a locate mid-step), it sounds at once and ends where it would
// have ended, or, when that has passed, after `gate` of a step but no later
// than the step's end.  Its lanes say whether a note starts (Rest, or a
// condition that fails, starts none), whether the note before goes on (Tie,
// and Slide onto the same note), how loud it is and how many times it
// sounds over the step; and where the next step ties or slides, the note
// is held to that step's start.
template <class Ports>
[[gnu::always_inline]] inline void start_step(const Engine& e, const Ports& c, Steps& s, Writer& w,
                                              const Grid& g, const bool own, const int64_t n,
                                              const uint32_t frame, const double beats,
                                              const bool at_start) {
    // The next step of the pattern is counted on; any other is worked out
    // (a 64-bit remainder, which would cost more than the rest of a block).
    const uint32_t active = e.active;
    const bool next = s.have_step && n == s.step + 1;
    if (next && s.pattern < active) {
        s.pattern = s.pattern + 1 == active ? 0 : s.pattern + 1;
    } else {
        s.pattern = pattern_step(n, active);
    }
    // The step after the last one starts where that one said it would.
    const double start = next && s.own_clock == own ? s.next_start : step_start(g, n);
    s.step = n;
    s.have_step = true;
    s.own_clock = own;
    s.start = start;
    s.next_start = step_start(g, n + 1);
    end_ratchet(s);
    s.held = false;
    s.last_on = frame + 1;
    const uint32_t k = s.pattern;
    // A step whose lanes stand as they do by default, as hosts send them,
    // plays its note plainly: its lanes need no working out.
    static constexpr Lanes plain_lanes = {
        {0, 0, 0, std::bit_cast<uint32_t>(1.0f)}, Trig::play, 0, Condition::always, 1, 0};
    // (Bit for bit: -0 or a NaN goes the long way, to the same result.)
    constexpr uint32_t one = std::bit_cast<uint32_t>(1.0f);
    const auto bits = bits_at;
    const bool plain = (bits(c.trig(k)) | bits(c.condition(k)) | bits(c.velocity_lane(k)) |
                        (bits(c.ratchet(k)) ^ one)) == 0;
    const uint32_t k_next = k + 1 == active ? 0 : k + 1;
    // Most steps play or rest: those values, as hosts send them, say so at once.
    const uint32_t next_trig = bits(c.trig(k_next));
    const bool next_plays_or_rests = next_trig == 0 || next_trig == one;
    // The step that most blocks start: at its beginning, with its lanes as
    // they stand by default, no note owed, the next step not holding its
    // note, and not silenced by the keyboard.  It plays its note (as the key
    // moves it) for `gate` of the step, as the whole rule below would.
    const Keyboard& kb = e.keyboard;
    const bool keyed = kb.mode != Transpose::off;
    const int16_t key = keyed ? kb.now : int16_t{-1};  // the key that moves the note
    // Under While held, with no key down, the steps rest.
    const bool silenced = keyed && kb.silent;
    if (plain && at_start && next_plays_or_rests && !s.pending_off && !silenced) [[likely]] {
        const uint8_t note = keyed_note(e, c, s, k, key);
        note_off(s, w, frame);
        s.hit_sounds = g.sounds[n & 1];
        s.off_beats = start + s.hit_sounds;
        const uint64_t on = e.on_message | uint64_t{note} << 8;
        if (put_on(w, s, frame, on)) {
            begin_sounding(e, s, on, note);
        }
        return;
    }
    const Lanes& lanes = plain ? plain_lanes : lanes_of(e, c, k);
    Trig trig = plain ? Trig::play : trig_at(e, c, lanes, n);
    if (silenced) [[unlikely]] {
        trig = Trig::rest;
    }
    // A tie or slide goes on from a note that sounds into this step, which
    // only a step right before it can have left sounding.
    const bool from_before = s.sounding && next;
    if ((trig == Trig::tie || trig == Trig::slide) && !from_before) {
        trig = Trig::play;
    }
    uint8_t note = 0;
    if (trig == Trig::play || trig == Trig::slide) {
        note = keyed_note(e, c, s, k, key);
        if (trig == Trig::slide && note == static_cast<uint8_t>(s.off_message >> 8)) {
            trig = Trig::tie;
        }
    }
    if (trig == Trig::rest || trig == Trig::play) {
        note_off(s, w, frame);
    }
    if (trig == Trig::rest) {
        return;
    }
    // Held into the next step where that one ties or slides from it.
    if (!next_plays_or_rests) {
        const Lanes& next_lanes = lanes_of(e, c, k_next);
        const Trig after = next_lanes.trig;
        s.held =
            (after == Trig::tie || after == Trig::slide) && trig_at(e, c, next_lanes, n + 1) == after;
    }
    if (trig == Trig::tie) {
        // The note goes on, and ends where one started here would.
        s.hit_sounds = g.sounds[n & 1];
        place_hit(s, start);
        return;
    }
    const uint32_t ratchet = lanes.ratchet;
    double sounds = g.sounds[n & 1];
    double begin = start;
    if (ratchet > 1) {
        const double part = (s.next_start - start) * ratchet_parts[ratchet - 1];
        sounds = e.gate * part;
        uint32_t hit = 0;
        if (!at_start) {
            // Mid-step: the ratchet's note whose part this is.
            const int64_t into = floor_steps((beats - start) / part);
            hit = into < 0                                ? 0
                  : into >= static_cast<int64_t>(ratchet) ? ratchet - 1
                                                          : static_cast<uint32_t>(into);
            begin = start + static_cast<double>(hit) * part;
        }
        s.part = part;
        s.hit = static_cast<uint8_t>(hit);
        s.hits_left = static_cast<uint8_t>(ratchet - 1 - hit);
        s.next_hit = start + static_cast<double>(hit + 1) * part;
    }
    s.hit_sounds = sounds;
    place_hit(s, begin);
    if (!at_start && !(s.off_beats > beats)) {
        const double later = beats + sounds;
        s.off_beats = later < s.next_hit ? later : s.next_hit;
    }
    if (s.pending_off) {
        end_ratchet(s);
        return;  // the next block's first event is owed; this step stays silent
    }
    const uint8_t lane = lanes.velocity;
    const uint64_t on = (lane == 0 ? e.on_message : (e.on_message & 0xFFFF) | uint64_t{lane} << 16) |
                        uint64_t{note} << 8;
    // A slide's new note begins before the old one ends, in the same frame.
    const bool slide_from = trig == Trig::slide && s.sounding;
    const uint64_t old_off = s.off_message;
    if (put_on(w, s, frame, on)) {
        if (slide_from) {
            put_off(w, frame, old_off);  // fits: its room was kept when it began
        }
        begin_sounding(e, s, on, note);
    } else {
        note_off(s, w, frame);  // a slide's note before ends with no note to go to
        end_ratchet(s);
    }
}

// The ratchet's next note: the one before ends first, in the same frame if
// the gate lets it sound to the end of its part.
[[gnu::always_inline]] inline void start_hit(const Engine& e, Steps& s, Writer& w,
                                             const uint32_t frame) {
    note_off(s, w, frame);
    if (e.keyboard.mode != Transpose::off && !rekey_hit(e, s)) [[unlikely]] {
        end_ratchet(s);
        return;
    }
    const double begin = s.next_hit;
    s.hit = static_cast<uint8_t>(s.hit + 1);
    s.hits_left = static_cast<uint8_t>(s.hits_left - 1);
    s.next_hit = s.hits_left != 0 ? s.start + static_cast<double>(s.hit + 1) * s.part : s.next_start;
    place_hit(s, begin);
    s.last_on = frame + 1;
    if (s.pending_off || !put_on(w, s, frame, s.on_message)) {
        end_ratchet(s);
        return;
    }
    s.sounding = true;
}

}  // namespace

Trig trig_of(const float v) { return static_cast<Trig>(whole_of(midi::trig_1, v)); }
uint8_t lane_velocity_of(const float v) {
    return static_cast<uint8_t>(whole_of(midi::velocity_1, v));
}
Condition condition_of(const float v) {
    return static_cast<Condition>(whole_of(midi::condition_1, v));
}
uint32_t ratchet_of(const float v) { return whole_of(midi::ratchet_1, v); }
bool fill_of(const float v) { return ruled(midi::fill, v) >= 0.5; }
uint32_t seed_of(const float v) { return whole_of(midi::seed, v); }

Transpose transpose_of(const float v) {
    return static_cast<Transpose>(whole_of(midi::transpose, v));
}
Keys keys_of(const float v) { return static_cast<Keys>(whole_of(midi::keys, v)); }
uint32_t key_channel_of(const float v) { return whole_of(midi::key_channel, v); }
int root_of(const float v) { return static_cast<int>(whole_of(midi::root, v)); }
int scale_of(const float v) { return static_cast<int>(whole_of(midi::scale, v)); }

namespace {
// splitmix64's finaliser: every bit of the input moves about half the output's.
constexpr uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    return z ^ (z >> 31);
}
}  // namespace

uint32_t chance_draw(const uint32_t seed, const int64_t n) {
    const uint64_t z = mix(uint64_t{seed} * UINT64_C(0x9E3779B97F4A7C15) ^ static_cast<uint64_t>(n));
    return static_cast<uint32_t>(mix(z + UINT64_C(0x9E3779B97F4A7C15)) >> 40);
}

uint32_t free_draw(uint64_t& state) {
    state += UINT64_C(0x9E3779B97F4A7C15);
    return static_cast<uint32_t>(mix(state) >> 40);
}

bool condition_holds(const Condition c, const int64_t n, const uint32_t active, const bool fill,
                     const uint32_t draw) {
    using C = Condition;
    if (c <= C::chance_10) {
        return uint64_t{draw} * 100 < uint64_t{chance_percent[static_cast<uint32_t>(c)]} << 24;
    }
    if (c == C::fill) {
        return fill;
    }
    if (c == C::not_fill) {
        return !fill;
    }
    const int64_t a = active == 0 ? 1 : active;
    const int64_t pass = n >= 0 ? n / a : -((-n - 1) / a) - 1;
    if (c == C::first_pass) {
        return pass == 0;
    }
    if (c == C::not_first_pass) {
        return pass != 0;
    }
    // Pass A of B, for B from 2 to 4: the conditions run 1 of 2, 2 of 2, 1 of 3 ...
    const auto index = static_cast<uint32_t>(c) - static_cast<uint32_t>(C::pass_1_of_2);
    const uint32_t of = index < 2 ? 2 : index < 5 ? 3 : 4;
    const uint32_t which = index < 2 ? index : index < 5 ? index - 2 : index - 5;
    const int64_t r = pass % of;
    return (r < 0 ? r + of : r) == which;
}

void init(Engine& e, const double sample_rate) {
    e = Engine{};
    // A rate that is no positive number would stop time or run it backwards.
    e.sample_rate = sample_rate > 0 && sample_rate < std::numeric_limits<double>::infinity()
                        ? sample_rate
                        : 48000.0;
    e.beats_per_bar = 4;
    e.beat_unit = 4;
    e.host_bpm = 0;  // none given yet
    e.speed = 1;
    // Seed 0's draws differ from one instance to the next.
    e.free_state = mix(reinterpret_cast<uintptr_t>(&e));
    for (Lanes& l : e.lanes) {
        settle_lanes(l, {0, 0, 0, 0});
    }
    e.seed = kept_at_zero(seed_of);
    e.keyboard.channel = kept_at_zero(key_channel_of);
    choose_clock(e);
    activate(e);
}

namespace {
// No key transposes, and none is down.
void release_keys(Keyboard& kb) {
    kb.have_key = false;
    kb.down = 0;
    kb.known = false;
}
}  // namespace

// The host's transport is the host's: it goes on as it was across a
// deactivation, until the host tells it otherwise.  A DAW that deactivates
// a plug-in while its transport stands must not find it playing on its own
// tempo when it activates it again.
void activate(Engine& e) {
    Steps& s = e.steps;
    if (s.sounding) {
        s.sounding = false;
        s.pending_off = true;
    }
    e.own_beats = 0;
    s.have_step = false;
    e.cursor = 0;
    release_keys(e.keyboard);
}

namespace {

// The controls that the rules are worked out from, in the order of
// Engine::settled_from, which is their ports' (two runs of them: the step
// count and the octave, then tempo to sync); and which of them time the
// steps (tempo, division, gate and swing), the rest being the rules.
constexpr const float* ControlPorts::*settled_controls[] = {
    &ControlPorts::step_count, &ControlPorts::octave,   &ControlPorts::tempo,
    &ControlPorts::division,   &ControlPorts::gate,     &ControlPorts::velocity,
    &ControlPorts::channel,    &ControlPorts::swing,    &ControlPorts::sync};
static_assert(std::size(settled_controls) == std::size(Engine{}.settled_from));
constexpr uint32_t timing_controls = 1u << 2 | 1u << 3 | 1u << 4 | 1u << 7;
static_assert(midi::octave == midi::step_count + 1 && midi::division == midi::tempo + 1 &&
              midi::gate == midi::tempo + 2 && midi::velocity == midi::tempo + 3 &&
              midi::channel == midi::tempo + 4 && midi::swing == midi::tempo + 5 &&
              midi::sync == midi::tempo + 6);

// The bits in which the controls that the rules were worked out from
// differ from those they were worked out from: one running difference
// (which of them is left to the rare block that finds one, so that a block
// keeps fewer values at once), through their pointers, or, in the host's
// array, as the two runs of ports they are, a few at a time.
[[gnu::always_inline]] inline uint32_t settled_differs(const Engine& e, const ControlPorts& c,
                                                       const PortPointers&) {
    uint32_t differs = 0;
    for (uint32_t k = 0; k < std::size(settled_controls); ++k) {
        differs |= bits_at(c.*settled_controls[k]) ^ e.settled_from[k];
    }
    return differs;
}
[[gnu::always_inline]] inline uint32_t settled_differs(const Engine& e, const ControlPorts&,
                                                       const PortArray& a) {
    using Four = uint32_t __attribute__((vector_size(16)));
    using Two = uint32_t __attribute__((vector_size(8)));
    Two first, first_from;
    Four tempo, tempo_from, rest, rest_from;  // tempo..velocity, velocity..sync
    std::memcpy(&first, a.at(midi::step_count), sizeof first);
    std::memcpy(&first_from, e.settled_from, sizeof first_from);
    std::memcpy(&tempo, a.at(midi::tempo), sizeof tempo);
    std::memcpy(&tempo_from, e.settled_from + 2, sizeof tempo_from);
    std::memcpy(&rest, a.at(midi::velocity), sizeof rest);
    std::memcpy(&rest_from, e.settled_from + 5, sizeof rest_from);
    const Four d = (tempo ^ tempo_from) | (rest ^ rest_from);
    const Two d2 = first ^ first_from;
    return d[0] | d[1] | d[2] | d[3] | d2[0] | d2[1];
}

// A change of tempo, division, swing or gate while a step plays: the step
// that sounds is the one the new grid puts where the clock stands.  Where
// that is the step that sounds, in the ratchet's same part, its note goes
// on to the end it was given, and the next note starts where the new grid
// puts it.  Any other step is a move, as a locate is: the note ends here,
// and the step there sounds at once.
void regrid(Engine& e) {
    Steps& s = e.steps;
    const bool own = s.own_clock;
    if (!s.have_step || (!own && !e.rolling)) {
        return;
    }
    const Grid& g = grid(e, own);
    const double beats = own ? e.own_beats : e.host_beats;
    const double start = step_start(g, s.step);
    const uint32_t ratchet = s.hit + s.hits_left + 1u;  // 1..4
    const double part = (s.next_start - start) * ratchet_parts[ratchet - 1];
    const int64_t into = ratchet > 1 ? floor_steps((beats - start) / part) : 0;
    if (step_at(g, beats) != s.step || into != s.hit) {
        drop_step(e);
        return;
    }
    s.start = start;
    if (s.hits_left != 0) {
        s.part = part;
        s.hit_sounds = e.gate * part;
        s.next_hit = start + static_cast<double>(s.hit + 1) * part;
    } else if (s.held && s.sounding) {
        s.off_beats = s.next_start;  // held into the next step, wherever it now starts
    }
}

// The rules again from the controls, out of the way of the blocks that
// keep them: the steps and notes, or the grids and paces (those whose
// controls are not what they were worked out from), at the start of a
// block of `frames`.
[[gnu::noinline]] void settle_rules(Engine& e, const ControlPorts& c, const uint32_t frames) {
    bool rules = !e.settled, timing = !e.settled;
    for (uint32_t k = 0; k < std::size(settled_controls); ++k) {
        const bool differs = bits_at(c.*settled_controls[k]) != e.settled_from[k];
        ((timing_controls >> k & 1) != 0 ? timing : rules) |= differs;
    }
    if (rules) {
        Steps& s = e.steps;
        const uint32_t active = active_of(*c.step_count);
        if (active != e.active) {
            e.active = active;
            if (s.have_step) {
                s.pattern = pattern_step(s.step, active);
            }
        }
        e.velocity = velocity_of(*c.velocity);
        e.channel_setting = channel_of(*c.channel);
        e.on_message = message(0x90 | e.channel_setting, 0, e.velocity);
        e.own_tempo = own_tempo_of(*c.sync);
        choose_clock(e);
        const double semitones = semitones_of(*c.octave);
        if (std::bit_cast<uint64_t>(semitones) != std::bit_cast<uint64_t>(e.semitones)) {
            e.semitones = semitones;
            std::memset(e.note_from, 0, sizeof e.note_from);  // every note again
        }
    }
    if (timing) {
        e.tempo = tempo_of(*c.tempo);
        e.division = division_of(*c.division);
        e.swing = swing_of(*c.swing);
        e.gate = gate_of(*c.gate);
        retime(e);
        e.frames = frames;  // a note that the new timing ends, ends at the block's start
        e.cursor = 0;
        regrid(e);
    }
    for (uint32_t k = 0; k < std::size(settled_controls); ++k) {
        e.settled_from[k] = std::bit_cast<uint32_t>(*(c.*settled_controls[k]));
    }
    e.settled = true;
}

// How each key moves the notes, for the root and the scale as they stand:
// worked out for all 128 keys where one of them changed, so that a key
// played only looks its move up.
[[gnu::noinline]] void settle_key_table(Keyboard& kb, const float root_value,
                                        const float scale_value) {
    const int root = root_of(root_value);
    // Chromatic moves by semitones: by the degrees of the Chromatic scale.
    const int scale = kb.mode == Transpose::in_scale ? scale_of(scale_value) : 0;
    for (int key = 0; key < 128; ++key) {
        const notes::DegreeMove move =
            notes::move_between({root, scale}, midi::reference_key(root), key);
        // A note moves by what a note of its pitch class in any octave does.
        for (int pc = 0; pc < 12; ++pc) {
            kb.shifts[key][pc] = static_cast<int16_t>(notes::apply(move, 60 + pc) - (60 + pc));
        }
        kb.root_moves[key] = static_cast<int8_t>(kb.shifts[key][root]);
    }
    kb.table_from[0] = std::bit_cast<uint32_t>(root_value);
    kb.table_from[1] = std::bit_cast<uint32_t>(scale_value);
    kb.table_from[2] = static_cast<uint32_t>(kb.mode);
    kb.table_known = true;
}

// The key that transposes now, from the keys down, under the `keys`
// control's rule as last worked out.
[[gnu::always_inline]] inline void rekey(Keyboard& kb) {
    kb.silent = kb.while_held && kb.down == 0;
    kb.now = static_cast<int16_t>(kb.while_held ? (kb.down != 0 ? kb.held[kb.down - 1] : -1)
                                                : (kb.have_key ? kb.key : -1));
    kb.root_move = kb.now < 0 ? 0 : kb.root_moves[kb.now];
}

// The key that transposes now and how it moves the notes, from the keys
// down and the keys, root and scale controls; worked out again where one
// of them changed.
[[gnu::noinline]] void settle_keyboard(const Engine& e) {
    Keyboard& kb = e.keyboard;
    const ControlPorts& c = *e.ports;
    kb.from[0] = std::bit_cast<uint32_t>(*c.keys);
    kb.from[1] = std::bit_cast<uint32_t>(*c.root);
    kb.from[2] = std::bit_cast<uint32_t>(*c.scale);
    kb.known = true;
    kb.while_held = keys_of(*c.keys) == Keys::while_held;
    if (!kb.table_known || kb.table_from[0] != kb.from[1] || kb.table_from[1] != kb.from[2] ||
        kb.table_from[2] != static_cast<uint32_t>(kb.mode)) {
        settle_key_table(kb, *c.root, *c.scale);
    }
    rekey(kb);
}

// `transpose` changed: switched off, no key transposes any more.
[[gnu::noinline]] void settle_transpose(Keyboard& kb, const float v) {
    kb.transpose_from = std::bit_cast<uint32_t>(v);
    kb.mode = transpose_of(v);
    if (kb.mode == Transpose::off) {
        release_keys(kb);
    }
    kb.known = false;
}

}  // namespace

template <class Ports>
void begin_block(Engine& e, const ControlPorts& controls, const uint32_t frames,
                 uint64_t* const at, const uint32_t room) {
    const Ports ports = Ports::of(controls);
    e.ports = &controls;
    Steps& s = e.steps;
    Writer& writer = e.out;
    writer.at = at;
    writer.end = reinterpret_cast<const uint8_t*>(at) + room;
    e.due_known = false;
    // Bit for bit, so that a NaN that stays NaN counts as the same: the
    // rules are worked out again only for values that are not those they
    // were worked out from, which hosts keep from block to block.
    if (!e.settled || settled_differs(e, controls, ports) != 0) [[unlikely]] {
        settle_rules(e, controls, frames);
    }
    Keyboard& kb = e.keyboard;
    if (bits_at(ports.transpose()) != kb.transpose_from) [[unlikely]] {
        settle_transpose(kb, *ports.transpose());
    }
    if (kb.mode != Transpose::off) [[unlikely]] {
        const auto bits = bits_at;
        if (!kb.known || bits(ports.keys()) != kb.from[0] || bits(ports.root()) != kb.from[1] ||
            bits(ports.scale()) != kb.from[2]) {
            settle_keyboard(e);
        }
    }
    e.frames = frames;
    e.cursor = 0;
    s.last_on = 0;
    if (frames == 0) {
        return;  // nothing can be written; what is owed waits for a block with frames
    }
    if (s.pending_off) {
        s.pending_off = !put_off(writer, 0, s.off_message);
    }
    // A note on another channel, or on the clock no longer in use, ends here.
    if (s.sounding && s.channel != e.channel_setting) {
        note_off(s, writer, 0);
    }
    if (s.have_step && s.own_clock != own_clock_in_use(e)) {
        drop_step(e);
    }
}

namespace {

// The notes of the frames up to `to`; inlined where the block ends, which
// every block reaches.
template <class Ports>
[[gnu::always_inline]] inline void render_steps(Engine& e, const uint32_t to) {
    const uint32_t frame = to < e.frames ? to : e.frames;
    const uint32_t begin = e.cursor;
    if (frame <= begin) {
        return;
    }
    // A position at `begin` has found the step due there no later than the next.
    const bool due_known = e.due_known;
    e.due_known = false;
    const bool own = own_clock_in_use(e);
    const double frames = static_cast<double>(frame - begin);
    // The own clock runs from activate whichever clock is in use.
    const double own_beats = e.own_beats;
    e.own_beats = own_beats + frames * e.own_pace.per_frame;
    e.cursor = frame;
    if (!own && !e.rolling) {
        return;
    }
    const double beats = own ? own_beats : e.host_beats;
    const Pace pace = own ? e.own_pace : e.host_pace;
    if (!own) {
        e.host_beats = beats + frames * pace.per_frame;
    }
    const Grid& g = grid(e, own);

    Steps& s = e.steps;
    Writer w = e.out;
    const Ports ports = Ports::of(*e.ports);
    // Where the clock stands at `k`.
    const auto beats_at = [&](const uint32_t k) {
        return beats + static_cast<double>(k - begin) * pace.per_frame;
    };
    // The first frame from `from` at which the clock has reached `target`;
    // `frame` when that lies beyond the stretch (or never comes).
    const auto frame_of = [&](const double target, const uint32_t from) {
        const double ahead = target - beats;
        if (!(ahead > 0)) {
            return from;
        }
        const double q = ahead * pace.frames_per;
        if (!(q < frames)) {
            return frame;
        }
        // A hundredth of a frame is rounding, not lateness: hosts send the
        // beat within the bar in single precision, a few thousandths of a
        // frame off, and a boundary 6000 frames in must not come out as
        // 6001.
        const uint32_t k = begin + static_cast<uint32_t>(ceil_small(q - 0.01));
        return k > from ? k : from;
    };

    uint32_t k = begin;
    if (!s.have_step) {
        start_step(e, ports, s, w, g, own, step_at(g, beats), k, beats, false);
    }
    // A step due within the host's rounding of the block's end waits for the
    // next block's position: where the host loops back there, the step at
    // the loop's end never sounds.
    const bool to_end = !own && frame == e.frames;
    for (;;) {
        const double boundary = s.next_hit;  // the ratchet's next note, or the next step
        const bool off_first = s.sounding && s.off_beats < boundary;
        // One step starts at most once a frame, and no note ends in the
        // frame it began: a step shorter than a frame is skipped over.
        const uint32_t from = k > s.last_on ? k : s.last_on;
        const uint32_t at = frame_of(off_first ? s.off_beats : boundary, from);
        if (at >= frame) {
            break;
        }
        if (off_first) {
            note_off(s, w, at);
        } else if (s.hits_left != 0) {
            // Where one note a frame has put the ratchet's next note as late
            // as the next step, the step comes first, and the ratchet ends.
            if (at == s.last_on && frame_of(s.next_start, from) <= at) {
                end_ratchet(s);
                continue;
            }
            start_hit(e, s, w, at);
        } else {
            if (to_end && at > begin && e.host_beats - s.next_start < host_tick) {
                break;
            }
            // Right after the last step began, more than one step may be
            // due: the one at this frame plays, those between are skipped.
            int64_t next = s.step + 1;
            if (at == s.last_on && !(at == begin && due_known)) {
                const int64_t due = step_at(g, beats_at(at));
                next = due > next ? due : next;
            }
            start_step(e, ports, s, w, g, own, next, at, beats_at(at), true);
        }
        k = at;
    }
    // Write back
    e.out = w;
}

}  // namespace

// Out of line: most blocks render only from their end.
template <class Ports>
[[gnu::noinline]] void render_to(Engine& e, const uint32_t to) {
    render_steps<Ports>(e, to);
}

void position(Engine& e, const PositionUpdate& u) {
    using F = PositionUpdate;
    const uint32_t has = u.has;
    const auto given = [has](const F::Field f) { return (has & F::bit(f)) != 0; };
    const double* const v = u.value;
    const auto finite = [](const double x) { return std::isfinite(x); };
    const auto same = [](const double x, const double y) {
        return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
    };
    // Finite and above a limit, in two comparisons (each false for a NaN).
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto above = [](const double x, const double low) { return x > low && x < inf; };
    e.due_known = false;
    // Hosts send the tempo, the metre and the speed with every position,
    // and most often as they were: then there is nothing to check in them
    // (the same values again change nothing).
    constexpr uint32_t tempo = F::bit(F::beats_per_bar) | F::bit(F::beat_unit) |
                               F::bit(F::bpm) | F::bit(F::speed);
    if (!u.steady_as_before &&
        ((has & tempo) != tempo || !same(v[F::beats_per_bar], e.beats_per_bar) ||
         !same(v[F::beat_unit], e.beat_unit) || !same(v[F::bpm], e.host_bpm) ||
         !same(v[F::speed], e.speed))) {
        const double unit = e.beat_unit, bpm = e.host_bpm, speed = e.speed;
        if (given(F::beats_per_bar) && above(v[F::beats_per_bar], 0)) {
            e.beats_per_bar = v[F::beats_per_bar];
        }
        // A beat is a note value from a whole note to a 1/256 note.
        if (given(F::beat_unit) && v[F::beat_unit] >= 1 && v[F::beat_unit] < inf) {
            e.beat_unit = v[F::beat_unit] < 256 ? v[F::beat_unit] : 256;
        }
        if (given(F::bpm) && above(v[F::bpm], 0)) {
            const bool first = !(e.host_bpm > 0);
            e.host_bpm = v[F::bpm];
            if (first) {
                choose_clock(e);
            }
        }
        if (given(F::speed) && finite(v[F::speed])) {
            e.speed = v[F::speed];
        }
        if (e.beat_unit != unit || e.host_bpm != bpm || e.speed != speed) {
            retime(e);
        }
        // Another beat unit makes the host's steps another length: the step
        // that sounds is found again where the host puts its transport, as
        // at a locate.
        if (e.beat_unit != unit && !e.steps.own_clock) {
            drop_step(e);
        }
    }
    if (given(F::bar) && finite(v[F::bar])) {
        e.bar = v[F::bar];
    }
    if (given(F::bar_beat) && finite(v[F::bar_beat])) {
        e.bar_beat = v[F::bar_beat];
    }
    if (given(F::bar) || given(F::bar_beat)) {
        e.host_beats = e.bar * e.beats_per_bar + e.bar_beat;
    } else if (given(F::beat) && finite(v[F::beat])) {
        e.host_beats = v[F::beat];
    }
    e.rolling = e.speed > 0;
    // A host whose transport has never moved may say only that it stands,
    // with no place in bars and beats (jalv on a JACK transport with no
    // timebase master): that is no transport to follow yet.
    if (!e.host_seen && (e.rolling || given(F::bar) || given(F::bar_beat) || given(F::beat))) {
        e.host_seen = true;
        choose_clock(e);
    }

    const Steps& s = e.steps;
    if (!s.have_step) {
        return;
    }
    if (s.own_clock != own_clock_in_use(e)) {
        drop_step(e);
        return;
    }
    if (s.own_clock) {
        return;  // the host's position changes nothing on the own tempo
    }
    if (!e.rolling) {
        drop_step(e);  // stopped: every note ends at this frame
        return;
    }
    // The same step goes on, and so does the next one, which the rendering
    // starts at once.  A position a hair before the step that sounds is the
    // host's rounding, not a locate; any other is a locate, and the step
    // there starts at once.
    const Grid& g = e.host_grid;
    const int64_t n = step_at(g, e.host_beats);
    if (n != s.step && n != s.step + 1) {
        const double jitter = g.step / 16;
        if (!(n == s.step - 1 && step_start(g, s.step) - e.host_beats < jitter)) {
            drop_step(e);
            return;
        }
    }
    // The rendering that follows need not find the step due here again,
    // where the clock stands here as it does (a pace beyond the doubles
    // would stand it nowhere).
    e.due_known = e.host_pace.per_frame < inf;
}

template <class Ports>
void end_block(Engine& e) {
    render_steps<Ports>(e, e.frames);
    e.cursor = 0;
}

template <class Ports>
bool key_event(Engine& e, const uint8_t* const m, const uint32_t size) {
    Keyboard& kb = e.keyboard;
    if (size != 3) {
        return false;
    }
    const uint8_t type = m[0] & 0xF0;
    if (type != 0x80 && type != 0x90) {
        return false;
    }
    const uint32_t channel =
        kept_value(kb.channel, Ports::of(*e.ports).key_channel(), key_channel_of);
    if (channel != 0 && (m[0] & 0x0F) != channel - 1) {
        return false;
    }
    const uint8_t note = m[1] & 0x7F;
    const bool press = type == 0x90 && m[2] != 0;
    // Every key is counted for the UI's step entry, transposing or not.
    if (press) {
        ++kb.notes_in;
        kb.last_in = note;
    }
    if (kb.mode == Transpose::off) {
        return false;
    }
    // The key leaves the keys down wherever it stood among them.
    uint32_t j = 0;
    for (uint32_t i = 0; i < kb.down; ++i) {
        if (kb.held[i] != note) {
            kb.held[j++] = kb.held[i];
        }
    }
    kb.down = static_cast<uint8_t>(j);
    if (press) {
        if (kb.down == std::size(kb.held)) {
            std::memmove(kb.held, kb.held + 1, sizeof kb.held - 1);  // the first down goes
            --kb.down;
        }
        kb.held[kb.down++] = note;
        kb.key = note;
        kb.have_key = true;
    }
    // The controls stand as the block's start worked them out from.
    if (kb.known) {
        rekey(kb);
    } else {
        settle_keyboard(e);
    }
    return true;
}

uint32_t owed_bytes(const Engine& e) { return owed(e.steps); }

int32_t transposition(const Engine& e) {
    const Keyboard& kb = e.keyboard;
    return kb.mode == Transpose::off || !kb.known ? 0 : kb.root_move;
}

float key_in(const Engine& e) {
    const Keyboard& kb = e.keyboard;
    return kb.notes_in == 0 ? 0.0f : midi::key_in_value(kb.notes_in, kb.last_in);
}

uint32_t current_step(const Engine& e) {
    if (e.steps.have_step) {
        return e.steps.pattern;
    }
    const bool own = own_clock_in_use(e);
    return pattern_step(step_at(grid(e, own), own ? e.own_beats : e.host_beats), e.active);
}

double bpm_in_use(const Engine& e) { return own_clock_in_use(e) ? e.tempo : e.host_bpm; }

template void begin_block<PortPointers>(Engine&, const ControlPorts&, uint32_t, uint64_t*, uint32_t);
template void begin_block<PortArray>(Engine&, const ControlPorts&, uint32_t, uint64_t*, uint32_t);
template void render_to<PortPointers>(Engine&, uint32_t);
template void render_to<PortArray>(Engine&, uint32_t);
template void end_block<PortPointers>(Engine&);
template void end_block<PortArray>(Engine&);
template bool key_event<PortPointers>(Engine&, const uint8_t*, uint32_t);
template bool key_event<PortArray>(Engine&, const uint8_t*, uint32_t);

}  // namespace quorvel::midiseq
