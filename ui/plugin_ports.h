// The plug-ins that the UI serves, each with the ports the UI shows by their
// index in that plug-in: Quorvel's and Quorvel MIDI's indices differ, and
// Quorvel MIDI has controls of its own.  The plug-in's URI, name and ranges
// come from the one port table (plugin/port_table.h); every value the UI
// writes is clamped to them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "layout.h"
#include "plugin/port_table.h"

namespace quorvel::ui {

constexpr uint32_t no_port = UINT32_MAX;  // a port that this plug-in lacks

// Quorvel MIDI's four lanes of a step, in PluginPorts::lane_1's order.
enum class Lane : uint8_t { trig, velocity, condition, ratchet };
constexpr std::array<Lane, 4> all_lanes = {Lane::trig, Lane::velocity, Lane::condition,
                                           Lane::ratchet};

struct PluginPorts {
    const PluginInfo* plugin;     // its URI, name (a window of its own is titled so) and ports
    Face face;                    // the layout: Quorvel MIDI's has a row for its notes
    std::string_view ui_uri;
    std::string_view title;       // drawn in the top left corner
    std::string_view tag;         // under the title, in the colour of the lit step
    std::string_view subtitle;
    uint32_t step_count, octave, step_1, tempo, division, current_step;
    // Quorvel MIDI's alone (no_port in Quorvel).
    uint32_t gate, velocity, channel, swing, sync, bpm, clock;
    std::span<const ScalePoint> sync_points;  // what `sync` offers, by name
    // The first step's port of each lane, by Lane; lane_1 + k is step k + 1's.
    std::array<uint32_t, 4> lane_1;
    // Quorvel MIDI's keyboard: the scale (its root and scale are the scale
    // lock's), what a key does, and what the keys did (outputs).
    uint32_t root, scale, transpose, keys, key_channel, transposition, key_in;
    std::span<const ScalePoint> transpose_points, keys_points;

    std::span<const PortInfo> table() const { return plugin->ports; }  // indexed by port
    std::string_view plugin_uri() const { return plugin->uri; }
    std::string_view name() const { return plugin->name; }
    uint32_t step(const int k) const { return step_1 + static_cast<uint32_t>(k); }
    bool has_lanes() const { return has(lane_1[0]); }
    uint32_t lane(const Lane which, const int k) const {
        return lane_1[static_cast<size_t>(which)] + static_cast<uint32_t>(k);
    }
    bool has(const uint32_t port) const { return port < table().size(); }
    const PortInfo& info(const uint32_t port) const { return table()[port]; }
    // A value this plug-in's port takes: see quorvel::clamp_to_port.
    float clamp(const uint32_t port, const float value) const {
        return clamp_to_port(table()[port], value);
    }
};

inline constexpr PluginPorts quorvel_ports = {
    &quorvel_plugin,
    Face::cv,
    "http://quorvel.org/lv2/quorvel#ui",
    "QUORVEL",
    "",
    "16-step CV sequencer",
    quorvel::step_count,
    quorvel::octave,
    quorvel::step_1,
    quorvel::tempo,
    quorvel::division,
    quorvel::current_step,
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    {},
    {no_port, no_port, no_port, no_port},
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    no_port,
    {},
    {},
};

inline constexpr PluginPorts quorvel_midi_ports = {
    &quorvel_midi_plugin,
    Face::midi,
    "http://quorvel.org/lv2/quorvel-midi#ui",
    "QUORVEL",
    "MIDI",
    "16-step MIDI sequencer",
    midi::step_count,
    midi::octave,
    midi::step_1,
    midi::tempo,
    midi::division,
    midi::current_step,
    midi::gate,
    midi::velocity,
    midi::channel,
    midi::swing,
    midi::sync,
    midi::bpm,
    midi::clock,
    midi::sync_values,
    {midi::trig_1, midi::velocity_1, midi::condition_1, midi::ratchet_1},
    midi::root,
    midi::scale,
    midi::transpose,
    midi::keys,
    midi::key_channel,
    midi::transposition,
    midi::key_in,
    midi::transpose_values,
    midi::keys_values,
};

}  // namespace quorvel::ui
