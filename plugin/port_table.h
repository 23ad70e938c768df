// What the bundle says of each port of both plug-ins: its symbol, name, kind,
// range, default and group, and the note values that `division` is picked
// from.  The ports that Quorvel and Quorvel MIDI share (the pattern, the
// tempo and the division) are written once here and placed in each
// plug-in's table at its own index.  One table for the glue, the UIs and the
// tests; a test holds bundle/quorvel.ttl and bundle/quorvel_midi.ttl against
// it.  No LV2 types, so a UI's plain logic can use it too.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "../notes/scales.h"
#include "../sequencer/sequencer.h"
#include "ports.h"

namespace quorvel {

enum class PortKind : uint8_t { cv_in, control_in, cv_out, control_out, atom_in, atom_out };

enum class Group : uint8_t {
    gates,
    pattern,
    timing,
    output,
    midi,
    notes,
    steps,
    trigs,
    velocities,
    conditions,
    ratchets,
    scale,
    keyboard
};

struct GroupInfo {
    Group group;
    std::string_view symbol;
    std::string_view name;
};

// Indexed by group.  A group of sixteen ports is one step's lane each: a
// host that pages its controls by fours (Zynthian) shows four steps a page.
constexpr std::array<GroupInfo, 13> group_table = {{
    {Group::gates, "gates", "Gates"},
    {Group::pattern, "pattern", "Pattern"},
    {Group::timing, "timing", "Timing"},
    {Group::output, "output", "Output"},
    {Group::midi, "midi", "MIDI"},
    {Group::notes, "notes", "Notes"},
    {Group::steps, "steps", "Steps"},
    {Group::trigs, "trigs", "Trigs"},
    {Group::velocities, "velocities", "Velocities"},
    {Group::conditions, "conditions", "Conditions"},
    {Group::ratchets, "ratchets", "Ratchets"},
    {Group::scale, "scale", "Scale"},
    {Group::keyboard, "keyboard", "Keyboard"},
}};

struct PortInfo {
    uint32_t index;
    std::string_view symbol;
    std::string_view name;
    PortKind kind;
    bool has_range;  // pitch_out and the atom ports have none for LV2 hosts
    float minimum;
    float maximum;
    float default_value;  // inputs only
    bool integer;
    Group group;
    bool toggled = false;  // an on/off switch (lv2:toggled)
};

// A named value that a port offers (an lv2:scalePoint).
struct ScalePoint {
    std::string_view label;
    float value;
};

// A note value that `division` offers, as a fraction of a whole note.
using NoteValue = ScalePoint;

// In ascending order; the first and the last are the port's limits.  No
// two labels are one for Ardour, which keys scale points by label with a
// natural-order comparison (runs of digits by their numbers) under which a
// label that ends with a run of digits equals any that goes on from there:
// "1/8" and "1/8 triplet", or "1" and "1/2", are one label, and it shows
// only one of them ("1/1" and "1/16" differ in their last number, so it
// shows both).
constexpr std::array<NoteValue, 12> division_values = {{
    {"1/32", 1.0f / 32},
    {"Triplet 1/16", 1.0f / 24},
    {"1/16", 1.0f / 16},
    {"Triplet 1/8", 1.0f / 12},
    {"Dotted 1/16", 3.0f / 32},
    {"1/8", 1.0f / 8},
    {"Triplet 1/4", 1.0f / 6},
    {"Dotted 1/8", 3.0f / 16},
    {"1/4", 1.0f / 4},
    {"Dotted 1/4", 3.0f / 8},
    {"1/2", 1.0f / 2},
    {"1/1", 1.0f},
}};

// The default pattern: a one-bar minor melody, C4 D#4 G4 A#4 C5 A#4 G4 D#4,
// F4 G#4 C5 D#5 D5 A#4 G4 D4.
constexpr std::array<float, step_total> default_steps = {60, 63, 67, 70, 72, 70, 67, 63,
                                                         65, 68, 72, 75, 74, 70, 67, 62};

namespace midi {

// What a step does: `trig_K`'s values.
enum class Trig : uint8_t { play, rest, tie, slide };
constexpr std::array<ScalePoint, 4> trig_values = {{
    {"Play", 0.0f},
    {"Rest", 1.0f},
    {"Tie", 2.0f},
    {"Slide", 3.0f},
}};

// When a step sounds: `condition_K`'s values.  A pass is one cycle of the
// steps in the pattern, counted from bar 1 beat 1 (or from activate).
enum class Condition : uint8_t {
    always,
    chance_90,
    chance_75,
    chance_50,
    chance_25,
    chance_10,
    first_pass,
    not_first_pass,
    pass_1_of_2,
    pass_2_of_2,
    pass_1_of_3,
    pass_2_of_3,
    pass_3_of_3,
    pass_1_of_4,
    pass_2_of_4,
    pass_3_of_4,
    pass_4_of_4,
    fill,
    not_fill,
};

struct ConditionInfo {
    ScalePoint point;
    std::string_view short_label;  // what a step cell shows of it
};

// Indexed by condition.  No label's runs begin another's (see division_values).
constexpr std::array<ConditionInfo, 19> condition_table = {{
    {{"Always", 0.0f}, ""},
    {{"90 %", 1.0f}, "90%"},
    {{"75 %", 2.0f}, "75%"},
    {{"50 %", 3.0f}, "50%"},
    {{"25 %", 4.0f}, "25%"},
    {{"10 %", 5.0f}, "10%"},
    {{"First pass", 6.0f}, "1st"},
    {{"Not first pass", 7.0f}, "!1st"},
    {{"Pass 1 of 2", 8.0f}, "1:2"},
    {{"Pass 2 of 2", 9.0f}, "2:2"},
    {{"Pass 1 of 3", 10.0f}, "1:3"},
    {{"Pass 2 of 3", 11.0f}, "2:3"},
    {{"Pass 3 of 3", 12.0f}, "3:3"},
    {{"Pass 1 of 4", 13.0f}, "1:4"},
    {{"Pass 2 of 4", 14.0f}, "2:4"},
    {{"Pass 3 of 4", 15.0f}, "3:4"},
    {{"Pass 4 of 4", 16.0f}, "4:4"},
    {{"Fill", 17.0f}, "FILL"},
    {{"Not fill", 18.0f}, "!FILL"},
}};

constexpr std::array<ScalePoint, condition_table.size()> make_condition_values() {
    std::array<ScalePoint, condition_table.size()> v{};
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = condition_table[i].point;
    }
    return v;
}
constexpr std::array<ScalePoint, condition_table.size()> condition_values =
    make_condition_values();

// A step's velocity of 0 is the `velocity` control's; a seed of 0 draws
// fresh on every pass.
constexpr std::array<ScalePoint, 1> velocity_lane_values = {{{"Default", 0.0f}}};
constexpr std::array<ScalePoint, 1> seed_values = {{{"Free", 0.0f}}};

constexpr uint32_t ratchet_most = 4;

// What a key played into `control` does: `transpose`'s values.  Off passes
// it through; Chromatic moves every note by the key's semitones from the
// root in octave 4; In scale by as many degrees of the scale.
enum class Transpose : uint8_t { off, chromatic, in_scale };
constexpr std::array<ScalePoint, 3> transpose_values = {{
    {"Off", 0.0f},
    {"Chromatic", 1.0f},
    {"In scale", 2.0f},
}};

// `keys`: Latch keeps the last key's transposition after its release;
// While held, the steps sound only while a key is down.
enum class Keys : uint8_t { latch, while_held };
constexpr std::array<ScalePoint, 2> keys_values = {{
    {"Latch", 0.0f},
    {"While held", 1.0f},
}};

constexpr std::array<ScalePoint, 1> key_channel_values = {{{"Omni", 0.0f}}};

// `root`, C to B, and `scale`, the scales of notes/scales.h by their names.
constexpr std::array<ScalePoint, 12> make_root_values() {
    std::array<ScalePoint, 12> v{};
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = {notes::root_names[i], static_cast<float>(i)};
    }
    return v;
}
constexpr std::array<ScalePoint, 12> root_values = make_root_values();
constexpr std::array<ScalePoint, notes::scales.size()> make_scale_values() {
    std::array<ScalePoint, notes::scales.size()> v{};
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = {notes::scales[i].name, static_cast<float>(i)};
    }
    return v;
}
constexpr std::array<ScalePoint, notes::scales.size()> scale_values = make_scale_values();

// The reference key, which plays the pattern as written: the root in octave 4.
constexpr int reference_key(const int root) { return 60 + root; }

}  // namespace midi

namespace detail {

// The symbol and name of each step's port in a lane: "trig_1", "Trig 1".
struct LaneNames {
    char symbol[step_total][16];
    char name[step_total][16];
};
constexpr LaneNames make_lane_names(const std::string_view symbol, const std::string_view name) {
    LaneNames n{};
    for (uint32_t k = 0; k < step_total; ++k) {
        const auto put = [k](char* to, const std::string_view prefix) {
            uint32_t i = 0;
            for (const char c : prefix) {
                to[i++] = c;
            }
            const uint32_t number = k + 1;
            if (number >= 10) {
                to[i++] = static_cast<char>('0' + number / 10);
            }
            to[i++] = static_cast<char>('0' + number % 10);
        };
        put(n.symbol[k], symbol);
        put(n.name[k], name);
    }
    return n;
}
constexpr LaneNames trig_names = make_lane_names("trig_", "Trig ");
constexpr LaneNames velocity_names = make_lane_names("velocity_", "Velocity ");
constexpr LaneNames condition_names = make_lane_names("condition_", "Condition ");
constexpr LaneNames ratchet_names = make_lane_names("ratchet_", "Ratchet ");

constexpr std::array<std::string_view, step_total> step_symbols = {
    "step_1", "step_2",  "step_3",  "step_4",  "step_5",  "step_6",  "step_7",  "step_8",
    "step_9", "step_10", "step_11", "step_12", "step_13", "step_14", "step_15", "step_16"};
constexpr std::array<std::string_view, step_total> step_names = {
    "Step 1", "Step 2",  "Step 3",  "Step 4",  "Step 5",  "Step 6",  "Step 7",  "Step 8",
    "Step 9", "Step 10", "Step 11", "Step 12", "Step 13", "Step 14", "Step 15", "Step 16"};

// The shared ports, at the index that a plug-in gives them.
constexpr PortInfo step_count_port(const uint32_t index) {
    return {index, "step_count", "Step count", PortKind::control_in, true, 1, 16, 16, true,
            Group::pattern};
}
constexpr PortInfo octave_port(const uint32_t index) {
    return {index, "octave", "Octave", PortKind::control_in, true, -4, 4, 0, false, Group::pattern};
}
constexpr PortInfo step_port(const uint32_t k, const uint32_t index) {
    return {index, step_symbols[k], step_names[k], PortKind::control_in, true, 0, 127,
            default_steps[k], false, Group::pattern};
}
constexpr PortInfo tempo_port(const uint32_t index) {
    return {index, "tempo", "Tempo", PortKind::control_in, true, 10, 320, 120, false,
            Group::timing};
}
constexpr PortInfo division_port(const uint32_t index) {
    return {index,
            "division",
            "Division",
            PortKind::control_in,
            true,
            division_values.front().value,
            division_values.back().value,
            1.0f / 16,
            false,
            Group::timing};
}
constexpr PortInfo current_step_port(const uint32_t index) {
    return {index, "current_step", "Current step", PortKind::control_out, true, 0, 15, 0, true,
            Group::output};
}

constexpr std::array<PortInfo, port_count> make_port_table() {
    std::array<PortInfo, port_count> t{};
    t[back_gate] = {back_gate, "back_gate", "Back gate", PortKind::cv_in, true, 0, 1, 0, false,
                    Group::gates};
    t[forward_gate] = {forward_gate, "forward_gate", "Forward gate", PortKind::cv_in, true, 0, 1,
                       0, false, Group::gates};
    t[step_count] = step_count_port(step_count);
    t[reset_gate] = {reset_gate, "reset_gate", "Reset gate", PortKind::cv_in, true, 0, 1, 0, false,
                     Group::gates};
    t[octave] = octave_port(octave);
    for (uint32_t k = 0; k < step_total; ++k) {
        t[step_1 + k] = step_port(k, step_1 + k);
    }
    t[pitch_out] = {pitch_out, "pitch_out", "Pitch", PortKind::cv_out, false, 0, 0, 0, false,
                    Group::output};
    t[current_step] = current_step_port(current_step);
    t[tempo] = tempo_port(tempo);
    t[division] = division_port(division);
    return t;
}

constexpr std::array<PortInfo, midi::port_count> make_midi_port_table() {
    using namespace midi;
    std::array<PortInfo, midi::port_count> t{};
    t[control] = {control, "control", "Control", PortKind::atom_in, false, 0, 0, 0, false,
                  Group::midi};
    t[midi_out] = {midi_out, "midi_out", "MIDI out", PortKind::atom_out, false, 0, 0, 0, false,
                   Group::midi};
    t[midi::step_count] = step_count_port(midi::step_count);
    t[midi::octave] = octave_port(midi::octave);
    for (uint32_t k = 0; k < step_total; ++k) {
        t[midi::step_1 + k] = step_port(k, midi::step_1 + k);
    }
    t[midi::tempo] = tempo_port(midi::tempo);
    t[midi::division] = division_port(midi::division);
    t[gate] = {gate, "gate", "Gate", PortKind::control_in, true, 1, 100, 50, false, Group::notes};
    t[velocity] = {velocity, "velocity", "Velocity", PortKind::control_in, true, 1, 127, 100, true,
                   Group::notes};
    t[channel] = {channel, "channel", "Channel", PortKind::control_in, true, 1, 16, 1, true,
                  Group::notes};
    t[swing] = {swing, "swing", "Swing", PortKind::control_in, true, 50, 75, 50, false,
                Group::timing};
    t[sync] = {sync, "sync", "Sync", PortKind::control_in, true, 0, 1, 0, true, Group::timing};
    t[midi::current_step] = current_step_port(midi::current_step);
    t[bpm] = {bpm, "bpm", "Tempo in use", PortKind::control_out, true, 0, 1000, 0, false,
              Group::output};
    // Notes are whole numbers here: a host that steps a float by a fraction
    // of its range (Zynthian's encoders) would land between notes.
    t[midi::octave].integer = true;
    for (uint32_t k = 0; k < step_total; ++k) {
        PortInfo& step = t[midi::step_1 + k];
        step.integer = true;
        step.group = Group::steps;
        const auto lane = [k](const LaneNames& n) {
            return std::pair{std::string_view(n.symbol[k]), std::string_view(n.name[k])};
        };
        const auto [ts, tn] = lane(trig_names);
        t[trig_1 + k] = {trig_1 + k, ts, tn, PortKind::control_in, true, 0, 3, 0, true,
                         Group::trigs};
        const auto [vs, vn] = lane(velocity_names);
        t[velocity_1 + k] = {velocity_1 + k, vs, vn, PortKind::control_in, true, 0, 127, 0, true,
                             Group::velocities};
        const auto [cs, cn] = lane(condition_names);
        t[condition_1 + k] = {condition_1 + k,
                              cs,
                              cn,
                              PortKind::control_in,
                              true,
                              0,
                              static_cast<float>(condition_table.size() - 1),
                              0,
                              true,
                              Group::conditions};
        const auto [rs, rn] = lane(ratchet_names);
        t[ratchet_1 + k] = {ratchet_1 + k, rs, rn, PortKind::control_in, true, 1, ratchet_most, 1,
                            true, Group::ratchets};
    }
    t[fill] = {fill, "fill", "Fill", PortKind::control_in, true, 0, 1, 0, true, Group::pattern,
               true};
    t[seed] = {seed, "seed", "Seed", PortKind::control_in, true, 0, 65535, 1, true,
               Group::pattern};
    t[clock] = {clock, "clock", "Clock in use", PortKind::control_out, true, 0, 2, 0, true,
                Group::output};
    t[root] = {root, "root", "Root", PortKind::control_in, true, 0, 11, 0, true, Group::scale};
    t[scale] = {scale,
                "scale",
                "Scale",
                PortKind::control_in,
                true,
                0,
                static_cast<float>(notes::scales.size() - 1),
                0,
                true,
                Group::scale};
    t[transpose] = {transpose, "transpose", "Transpose", PortKind::control_in, true, 0, 2, 0, true,
                    Group::keyboard};
    t[keys] = {keys, "keys", "Keys", PortKind::control_in, true, 0, 1, 0, true, Group::keyboard};
    t[key_channel] = {key_channel, "key_channel", "Key channel", PortKind::control_in, true, 0, 16,
                      0, true, Group::keyboard};
    t[transposition] = {transposition, "transposition", "Transposition", PortKind::control_out,
                        true, -127, 127, 0, true, Group::output};
    t[key_in] = {key_in, "key_in", "Key in", PortKind::control_out, true, 0, 16777215, 0, true,
                 Group::output};
    return t;
}

}  // namespace detail

// Quorvel's ports, indexed by port: port_table[p].index == p.
constexpr std::array<PortInfo, port_count> port_table = detail::make_port_table();

constexpr const PortInfo& port_info(const uint32_t port) { return port_table[port]; }

// A value that a UI may write to an input port: inside its range, whole where
// the port is, and the port's default for a NaN.  Infinities land on a limit.
inline float clamp_to_port(const PortInfo& p, const float value) {
    if (std::isnan(value)) {
        return p.default_value;
    }
    float v = value < p.minimum ? p.minimum : value > p.maximum ? p.maximum : value;
    if (p.integer) {
        v = std::nearbyint(v);
    }
    return v;
}

inline float clamp_to_port(const uint32_t port, const float value) {
    return clamp_to_port(port_info(port), value);
}

namespace midi {

// What `sync` offers: the host's transport, or the plug-in's own tempo.
enum class Sync : uint8_t { host = 0, own = 1 };

constexpr std::array<ScalePoint, 2> sync_values = {{
    {"Host transport", 0.0f},
    {"Own tempo", 1.0f},
}};

// The clock in use, as `clock` says it: `sync`'s choice, or the own tempo
// where the host has given no tempo (no position yet, or a transport that
// rolls without one).
enum class Clock : uint8_t { host = 0, own = 1, own_no_host_tempo = 2 };

constexpr std::array<ScalePoint, 3> clock_values = {{
    {"Host transport", 0.0f},
    {"Own tempo", 1.0f},
    {"Own: no host tempo", 2.0f},
}};

// Quorvel MIDI's ports, indexed by port: port_table[p].index == p.
constexpr std::array<PortInfo, port_count> port_table = detail::make_midi_port_table();

constexpr const PortInfo& port_info(const uint32_t port) { return port_table[port]; }

// The named values that a port offers, none for most; an enumeration is a
// port whose values are only these.
constexpr std::span<const ScalePoint> scale_points(const uint32_t port) {
    if (port == division) return division_values;
    if (port == sync) return sync_values;
    if (port == clock) return clock_values;
    if (port == seed) return seed_values;
    if (port >= trig_1 && port <= trig_16) return trig_values;
    if (port >= velocity_1 && port <= velocity_16) return velocity_lane_values;
    if (port >= condition_1 && port <= condition_16) return condition_values;
    if (port == root) return root_values;
    if (port == scale) return scale_values;
    if (port == transpose) return transpose_values;
    if (port == keys) return keys_values;
    if (port == key_channel) return key_channel_values;
    return {};
}
constexpr bool is_enumeration(const uint32_t port) {
    return port == division || port == sync || port == clock || (port >= trig_1 && port <= trig_16) ||
           (port >= condition_1 && port <= condition_16) || port == root || port == scale ||
           port == transpose || port == keys;
}

// `key_in`'s value: the note of the keyboard's last note-on, and how many
// have come (modulo 2^17), so that a UI sees each one as a change: count x
// 128 + note, 0 before the first.  Whole and exact in a float.
constexpr uint32_t key_in_counts = 1u << 17;
constexpr float key_in_value(const uint32_t count, const uint8_t note) {
    return static_cast<float>((count % key_in_counts) * 128u + (note & 0x7Fu));
}

inline float clamp_to_port(const uint32_t port, const float value) {
    return quorvel::clamp_to_port(port_info(port), value);
}

}  // namespace midi

// Each plug-in of the bundle: its URI, its name and its ports, for the
// code (UIs, tests) that serves both from one table.
struct PluginInfo {
    std::string_view uri;
    std::string_view name;
    std::span<const PortInfo> ports;  // indexed by port
};

constexpr PluginInfo quorvel_plugin{"http://quorvel.org/lv2/quorvel", "Quorvel", port_table};
constexpr PluginInfo quorvel_midi_plugin{"http://quorvel.org/lv2/quorvel-midi", "Quorvel MIDI",
                                         midi::port_table};

}  // namespace quorvel
