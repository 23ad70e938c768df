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

#include "../sequencer/sequencer.h"
#include "ports.h"

namespace quorvel {

enum class PortKind : uint8_t { cv_in, control_in, cv_out, control_out, atom_in, atom_out };

enum class Group : uint8_t { gates, pattern, timing, output, midi, notes };

struct GroupInfo {
    Group group;
    std::string_view symbol;
    std::string_view name;
};

// Indexed by group.
constexpr std::array<GroupInfo, 6> group_table = {{
    {Group::gates, "gates", "Gates"},
    {Group::pattern, "pattern", "Pattern"},
    {Group::timing, "timing", "Timing"},
    {Group::output, "output", "Output"},
    {Group::midi, "midi", "MIDI"},
    {Group::notes, "notes", "Notes"},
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
};

// A named value that a port offers (an lv2:scalePoint).
struct ScalePoint {
    std::string_view label;
    float value;
};

// A note value that `division` offers, as a fraction of a whole note.
using NoteValue = ScalePoint;

// In ascending order; the first and the last are the port's limits.  No
// label begins with another one: Ardour keys scale points by label with a
// natural-order comparison under which "1/8" and "1/8 triplet", or "1" and
// "1/2", are one label, and it shows only one of them.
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

namespace detail {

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

// Quorvel MIDI's ports, indexed by port: port_table[p].index == p.
constexpr std::array<PortInfo, port_count> port_table = detail::make_midi_port_table();

constexpr const PortInfo& port_info(const uint32_t port) { return port_table[port]; }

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
