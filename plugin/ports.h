// The plug-ins' ports.  The values are the lv2:index of each port in the
// bundle's descriptions (bundle/quorvel.ttl, bundle/quorvel_midi.ttl); the
// host-level tests hold the bundle against them.
#pragma once

#include <cstdint>

namespace quorvel {

// Quorvel: gates in, pitch out as CV.
enum Port : uint32_t {
    back_gate = 0,
    forward_gate = 1,
    step_count = 2,
    reset_gate = 3,
    octave = 4,
    step_1 = 5,  // step_1 + k is the note value of step k + 1
    step_16 = 20,
    pitch_out = 21,
    current_step = 22,
    tempo = 23,
    division = 24,
};

constexpr uint32_t port_count = 25;

// Quorvel MIDI: the host's transport in, MIDI notes out.
namespace midi {

enum Port : uint32_t {
    control = 0,   // atom sequence in: time:Position and MIDI (passed through, or the keys that transpose)
    midi_out = 1,  // atom sequence out: MIDI
    step_count = 2,
    octave = 3,
    step_1 = 4,  // step_1 + k is the note value of step k + 1
    step_16 = 19,
    tempo = 20,
    division = 21,
    gate = 22,
    velocity = 23,
    channel = 24,
    swing = 25,
    sync = 26,
    current_step = 27,
    bpm = 28,
    // Four lanes of each step, lane_1 + k for step k + 1
    trig_1 = 29,
    trig_16 = 44,
    velocity_1 = 45,
    velocity_16 = 60,
    condition_1 = 61,
    condition_16 = 76,
    ratchet_1 = 77,
    ratchet_16 = 92,
    fill = 93,
    seed = 94,
    clock = 95,  // the clock in use, as Sync counts: 2 is the own tempo where the host gives none
    // Played from a keyboard
    root = 96,
    scale = 97,
    transpose = 98,
    keys = 99,
    key_channel = 100,
    transposition = 101,  // out: semitones the keyboard moves the notes by
    key_in = 102,         // out: the keyboard's last note-on, for the UI's step entry
};

constexpr uint32_t port_count = 103;

}  // namespace midi

}  // namespace quorvel
