// Quorvel MIDI's engine: the host's transport position to the step that
// sounds, and the notes that the steps give, each on its exact frame.  Free
// of LV2 types: the glue (plugin/quorvel_midi.cpp) reads the host's atoms
// into the structures below, and the engine appends its notes to the
// host's output in the layout that the glue gives it.
//
// Time is counted in beats, as the host counts them (a beat is one
// 1/beatUnit note); a step is division x beatUnit beats long.  In the host's
// time, beat 0 is bar 1 beat 1; on the engine's own tempo (the `sync`
// control, or no position or no tempo from the host yet) beat 0 is the last
// activate, and a beat is a quarter note.
#pragma once

#include <cstdint>

#include "notes/scales.h"
#include "plugin/port_table.h"
#include "sequencer/sequencer.h"

namespace quorvel::midiseq {

// Where a block's controls lie: each where the host keeps its port's
// value.  The engine reads each when it needs it, the steps' values only at
// a note-on.
struct ControlPorts {
    const float* step_count;
    const float* octave;
    const float* step_values[step_total];
    const float* tempo;
    const float* division;
    const float* gate;
    const float* velocity;
    const float* channel;
    const float* swing;
    const float* sync;
    // Each step's lanes, read at the step's start (and at the start of the
    // step before it, which may hold its note into it).
    const float* trig[step_total];
    const float* velocity_lane[step_total];
    const float* condition[step_total];
    const float* ratchet[step_total];
    const float* fill;
    const float* seed;
    // The keyboard's: `transpose` every block, the rest where a key comes
    // or a note starts while it transposes.
    const float* root;
    const float* scale;
    const float* transpose;
    const float* keys;
    const float* key_channel;
    // Where the host keeps every control input in one array of floats by
    // port index (as the glue finds from the ports' pointers): that array's
    // `step_count`, the first control input.  nullptr where it does not.
    const float* array;
};

// How the blocks read the controls: through each port's own pointer, or,
// where the host keeps them in one array, at their places in it, with no
// pointer to load first.  The rules worked out again when a control
// changes read the pointers either way.
struct PortPointers {
    const ControlPorts& c;
    static PortPointers of(const ControlPorts& c) { return {c}; }
    const float* step(const uint32_t k) const { return c.step_values[k]; }
    const float* trig(const uint32_t k) const { return c.trig[k]; }
    const float* velocity_lane(const uint32_t k) const { return c.velocity_lane[k]; }
    const float* condition(const uint32_t k) const { return c.condition[k]; }
    const float* ratchet(const uint32_t k) const { return c.ratchet[k]; }
    const float* fill() const { return c.fill; }
    const float* seed() const { return c.seed; }
    const float* root() const { return c.root; }
    const float* scale() const { return c.scale; }
    const float* transpose() const { return c.transpose; }
    const float* keys() const { return c.keys; }
    const float* key_channel() const { return c.key_channel; }
};
struct PortArray {
    const float* first;  // ControlPorts::array
    static PortArray of(const ControlPorts& c) { return {c.array}; }
    const float* at(const uint32_t port) const { return first + (port - midi::step_count); }
    const float* step(const uint32_t k) const { return at(midi::step_1 + k); }
    const float* trig(const uint32_t k) const { return at(midi::trig_1 + k); }
    const float* velocity_lane(const uint32_t k) const { return at(midi::velocity_1 + k); }
    const float* condition(const uint32_t k) const { return at(midi::condition_1 + k); }
    const float* ratchet(const uint32_t k) const { return at(midi::ratchet_1 + k); }
    const float* fill() const { return at(midi::fill); }
    const float* seed() const { return at(midi::seed); }
    const float* root() const { return at(midi::root); }
    const float* scale() const { return at(midi::scale); }
    const float* transpose() const { return at(midi::transpose); }
    const float* keys() const { return at(midi::keys); }
    const float* key_channel() const { return at(midi::key_channel); }
};

// Each step's lanes after their rules: NaN as the default, a value between
// two whole ones as the nearer, out of range as the limit.
using midi::Condition;
using midi::Trig;
Trig trig_of(float v);
uint8_t lane_velocity_of(float v);  // 0: the `velocity` control's
Condition condition_of(float v);
uint32_t ratchet_of(float v);       // 1..4
bool fill_of(float v);
uint32_t seed_of(float v);          // 0..65535; 0 draws fresh

// Whether a step sounds under its condition.  `n` counts the step from
// beat 0 of its clock (bar 1 beat 1, or activate), in a pattern of `active`
// steps, so the pass is floor(n / active).  A chance is a draw in 0..2^24 - 1:
// chance_draw() for a seed from 1 up, a function of the seed and n alone,
// and free_draw() for seed 0, fresh on every call.
uint32_t chance_draw(uint32_t seed, int64_t n);
uint32_t free_draw(uint64_t& state);
bool condition_holds(Condition c, int64_t n, uint32_t active, bool fill, uint32_t draw);
// A chance condition's draws that sound are those below this (0 for a
// condition that is no chance), as condition_holds says.
uint32_t chance_below(Condition c);
constexpr bool is_chance(const Condition c) {
    return c >= Condition::chance_90 && c <= Condition::chance_10;
}

// The keyboard's controls after their rules.
using midi::Keys;
using midi::Transpose;
Transpose transpose_of(float v);
Keys keys_of(float v);
uint32_t key_channel_of(float v);  // 0 omni, 1..16
int root_of(float v);              // 0..11, C..B
int scale_of(float v);             // index into notes::scales

// The fields of one time:Position that a host sent; a field it left out is
// not in `has`, and the engine keeps its last value.
struct PositionUpdate {
    enum Field : uint8_t {
        bar,            // bars from bar 1, which is 0
        bar_beat,       // beats from the start of the bar
        beat,           // beats from bar 1 beat 1, where no bar is given
        beats_per_bar,
        beat_unit,      // the note value of a beat: 4 is a quarter note
        bpm,
        speed,          // 0 stopped, 1 rolling
        field_count
    };
    static constexpr uint8_t bit(const Field f) { return static_cast<uint8_t>(1u << f); }
    uint8_t has = 0;             // bit(f) for each field given
    // The tempo, the metre and the speed are given, bit for bit, as in the
    // update before: nothing to read in them.
    bool steady_as_before = false;
    // Each given field's value; the others are not read, nor is the last,
    // which takes what a reader finds that is no field of these.
    double value[field_count + 1];
};

// The engine appends its notes to a run of records in memory, each of three
// 64-bit words: the frame, then `head` (the record's size and type, as the
// reader wants them), then the message's bytes, zero-padded.  A record is
// written only where it fits before `end`; a note-on only with room for its
// note-off as well, beyond the room kept for the off still owed (one note
// sounds at a time: owed_bytes()), so that an off always fits once its on
// did.
struct Writer {
    uint64_t* at;        // where the next record goes
    const uint8_t* end;  // where the room ends (`at` where nothing may be written)
    uint64_t head;       // the second word of every note's record
};
constexpr uint32_t record_bytes = 24;

// Steps in beats: a step is division x beatUnit beats, and of each pair of
// steps from beat 0 the first takes `swing` of the pair.
struct Grid {
    double step;       // beats of a straight step
    double swing;      // fraction of a pair that its first step takes
    double into_pair[2];  // where a pair's first and second step start in it, in straight steps
    double per_beat;   // pairs per beat: 1 / (2 step)
    double sounds[2];  // beats that the note of a pair's first and second step sounds
};

// How fast a clock runs.
struct Pace {
    double per_frame;   // beats per frame
    double frames_per;  // frames per beat
};

// The step that sounds and its note: what rendering a block moves on.
struct Steps {
    bool have_step;     // `step` is the step of the clock in use
    bool own_clock;     // the clock that `step` counts on
    bool sounding;
    bool pending_off;   // a note-off owed from before: the next block's first event
    bool held;          // the sounding note goes on into the next step (a tie or slide there)
    uint8_t channel;    // of the sounding note
    uint8_t hits_left;  // of the step's ratchet, the notes still to start
    uint8_t hit;        // the ratchet's note that sounds, from 0
    uint32_t pattern;   // index of `step` in the pattern, 0..active - 1
    uint32_t last_on;   // frame of the last note-on in this block, plus 1; 0 none
    int64_t step;       // steps from beat 0 of its clock
    double start;       // where `step` starts, on that clock
    double next_start;  // where the step after it starts, on that clock
    double off_beats;   // where the sounding note ends, on that clock
    double part;        // beats from one of the ratchet's notes to the next
    double hit_sounds;  // beats that each of the ratchet's notes sounds
    double next_hit;    // where the ratchet's next note starts, or the next step where none is left
    uint64_t on_message;   // the sounding note's note-on, for the ratchet's next
    uint64_t off_message;  // the sounding note's note-off, as a record holds its bytes
    uint8_t written;       // the step's note as written, before the keyboard moves it
    int16_t key_used;      // the key that moved it, -1 none: a ratchet's next note follows a new one
};

// One step's lanes after their rules, and the values, bit for bit, that
// they were worked out from: a step's start works them out again only when
// the host has changed one.
struct Lanes {
    uint32_t from[4];     // trig, velocity, condition, ratchet
    Trig trig;
    uint8_t velocity;     // 0: the `velocity` control's
    Condition condition;
    uint8_t ratchet;      // 1..4
    uint32_t below;       // a chance condition's: the draws below it sound
};

// A whole-numbered control's value after its rule, and the bits, as the
// host left them in its port, that it was worked out from.
struct KeptValue {
    uint32_t from;
    uint32_t value;
};

// The keyboard that transposes the steps: the keys down, the key that
// transposes, and what it moves each note by.
struct Keyboard {
    uint32_t transpose_from;  // `transpose`, bit for bit, as last read
    Transpose mode;           // its rule
    bool have_key;            // a key transposes: the last pressed (Latch), or the
                              // last pressed of those still down (While held)
    uint8_t key;              // that key
    uint8_t down;             // keys down, in `held`
    uint8_t held[16];         // the keys down, in the order pressed; beyond 16 the first go
    uint32_t from[3];         // `keys`, `root` and `scale`, bit for bit, as the rest
                              // was worked out from them
    bool known;               // `while_held`, `now`, `silent` and `root_move` are worked out
    bool while_held;          // `keys` is While held, not Latch
    bool silent;              // While held with no key down: the steps rest
    int16_t now;              // the key that transposes now, -1 none
    int32_t root_move;        // semitones that it moves the root by
    KeptValue channel;        // `key_channel`: 0 omni, 1..16
    // For each key, the semitones that it moves a note by, by the note's
    // pitch class (along Chromatic, unless In scale, a note moves by the
    // same for each note of its pitch class), and the root's move; as worked
    // out from `root` and `scale` (bit for bit) and `transpose`'s rule in
    // `table_from`.
    int16_t shifts[128][12];  // semitones, under 140 either way
    int8_t root_moves[128];   // semitones, under 80 either way
    uint32_t table_from[3];
    bool table_known;
    uint32_t notes_in;        // note-ons that came from the keyboard, for `key_in`
    uint8_t last_in;          // the last one's note
};

// The engine's whole state.  Plain data, zeroed by calloc, so the glue needs
// no C++ runtime: init() gives it its starting values.
struct Engine {
    // The host's transport, as last told and moved on since.
    bool host_seen;             // a position that rolls or has a place came
    bool rolling;               // speed above 0
    double host_beats;          // beats from bar 1 beat 1, at the cursor
    double bar, bar_beat;       // as last told
    double beats_per_bar;       // as last told
    double beat_unit;           // the note value of a beat: 4 a quarter
    double host_bpm;            // beats per minute, as last told; 0 before the first
    double speed;               // as last told
    double own_beats;           // quarter notes since activate, at the cursor
    Grid own_grid, host_grid;   // the steps on each clock
    Pace own_pace, host_pace;   // each clock's speed

    Steps steps;

    // The controls' rules as the blocks use them, worked out again only when
    // a control is not what they were worked out from.
    uint32_t active;            // steps in the pattern, 1..16; 0 before the first block
    uint8_t velocity;           // 1..127
    uint8_t channel_setting;    // 0..15, the channel that new notes take
    bool own_tempo;             // the `sync` control asks for the own tempo
    bool own_in_use;            // the own tempo is the clock: asked for, or no host's tempo yet
    float clock;                // the clock in use as a midi::Clock, as the clock output shows it
    double semitones;           // the octave's offset of every note
    double tempo;               // beats per minute, 10..320
    double division;            // fraction of a whole note, 1/32..1
    double swing;               // fraction of a pair, 0.5..0.75
    double gate;                // fraction of a step, 0.01..1
    bool settled;               // the rules are those of `settled_from`
    uint32_t settled_from[9];   // step count, octave, tempo, division, gate, velocity,
                                // channel, swing, sync (in the order of their ports), bit for bit

    // The block.
    double sample_rate;         // Hz
    const ControlPorts* ports;  // the block's controls, from begin_block to end_block
    uint32_t frames;            // of the block
    uint32_t cursor;            // frames rendered
    Writer out;                 // where the notes go; its head is the glue's to set, once
    bool due_known;             // a position at the cursor found no step due beyond the next
    uint64_t on_message;        // a note-on's bytes but its note: the channel and velocity

    // Seed 0's draws: the generator, and the last draw with the step it was for
    // (the step before looks at it first, to know whether to hold its note).
    mutable Lanes lanes[step_total];  // kept for each step's start
    // Each step's note, with the value it was worked out from, bit for bit,
    // and 1 << 32 (so that 0 is none): worked out again where the host
    // changed the step, or the octave changed every note.
    mutable uint64_t note_from[step_total];
    mutable uint8_t notes[step_total];

    mutable Keyboard keyboard;

    mutable KeptValue seed;  // 0..65535, as last worked out

    mutable uint64_t free_state;
    mutable int64_t free_step;
    mutable uint32_t free_value;
    mutable bool free_known;
};

void init(Engine& e, double sample_rate);

// A new run of the plug-in: nothing sounds after it that sounded before (a
// sounding note's off goes out at frame 0 of the next block), the own tempo
// counts again from here, and the step that sounds is found again from the
// position, as at a start.
void activate(Engine& e);

// One block: begin, then render and position in frame order, then end.
// The controls are read until end_block returns, and the notes appended to
// the `room` bytes from `at` (none where room is 0): e.out.at is then
// where they end.  The blocks of one run read the controls one way
// (`Ports`, PortArray only where ControlPorts::array is given).
template <class Ports = PortPointers>
void begin_block(Engine& e, const ControlPorts& controls, uint32_t frames, uint64_t* at,
                 uint32_t room);
// Renders the notes of the frames up to `frame` (exclusive, at most the block's frames).
template <class Ports = PortPointers>
void render_to(Engine& e, uint32_t frame);
// The host's position at the cursor (render_to the event's frame first).
void position(Engine& e, const PositionUpdate& update);
// Renders to the end of the block and moves the clocks on; the cursor is 0 again.
template <class Ports = PortPointers>
void end_block(Engine& e);

// A MIDI message from the host at the cursor (render_to its frame first).
// A note-on on `key_channel` is counted for `key_in`; while `transpose` is
// on, a note-on or note-off there is the keyboard's: the engine takes it,
// and it is not passed through.  Returns whether it was taken.
template <class Ports = PortPointers>
bool key_event(Engine& e, const uint8_t* message, uint32_t size);

// The room that a block keeps for the note-off it owes (a note that
// sounds, or an off that waits for room), which other events leave free.
uint32_t owed_bytes(const Engine& e);

// The semitones that the keyboard moves the root by now (0 with no key, or
// with `transpose` off), and `key_in`'s value.
int32_t transposition(const Engine& e);
float key_in(const Engine& e);

// The step that sounds or would sound (0..15), and the tempo in use.  The
// clock in use is Engine::clock.
uint32_t current_step(const Engine& e);
double bpm_in_use(const Engine& e);

}  // namespace quorvel::midiseq
