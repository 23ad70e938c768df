// The host side of quorvel-render for Quorvel MIDI: the host's transport
// played to the plug-in as time:Position atoms on its control input, the
// plug-in run block by block through lilv, and an LV2 instrument (found by
// lilv) that can play its notes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render_host.h"

namespace quorvel::render {

// The transport a render plays: rolling at one tempo and meter from a
// start, as a host's is when it plays a song from there.
struct Transport {
    double bpm = 120;              // beats a minute; a beat is the beat unit's note
    uint32_t beats_per_bar = 4;
    uint32_t beat_unit = 4;        // 4: a quarter note
    double start_beats = 0;        // beats from bar 1 beat 1 at the render's first frame

    // Beats from bar 1 beat 1 at a frame of the render.
    double beats_at(uint64_t frame, double sample_rate) const {
        return start_beats + static_cast<double>(frame) * bpm / 60.0 / sample_rate;
    }
    // Quarter notes in one beat: 1 in 4/4, 0.5 in 6/8.
    double quarters_per_beat() const { return 4.0 / beat_unit; }
};

// One MIDI message of up to three bytes, at a frame.
struct MidiEvent {
    uint64_t frame;  // from the render's first frame, or the block's in a synth's block
    std::array<uint8_t, 3> bytes;
    uint8_t size;

    uint8_t status() const { return bytes[0] & 0xF0; }
    uint8_t channel() const { return bytes[0] & 0x0F; }
    bool note_on() const { return size == 3 && status() == 0x90 && bytes[2] > 0; }
    bool note_off() const {
        return size == 3 && (status() == 0x80 || (status() == 0x90 && bytes[2] == 0));
    }
};

struct MidiSetup {
    std::vector<float> controls;  // one value per port index (others ignored)
    double sample_rate = 48000;
    uint32_t block = 512;
    uint64_t frames = 0;
    Transport transport;
};

// One block of a render: what the plug-in sent, and the step grid.
struct MidiBlockView {
    uint64_t start;  // first frame of the block
    uint32_t n;      // frames
    std::span<const MidiEvent> events;  // the plug-in's MIDI, frames from the render's start
    // The grid: a note-on at the start of every step that the plug-in
    // plays, its note the step's index from 0 (see render_midi).
    std::span<const MidiEvent> grid;
};

// The position a host sends at a frame of the render, rolling.
struct PositionFields {
    int64_t frame;  // the transport's frame: from bar 1 beat 1
    float speed;
    int64_t bar;    // from 0: bar 1 is 0
    float bar_beat; // beats into the bar, from 0
    float beats_per_bar;
    int32_t beat_unit;
    float beats_per_minute;
};
PositionFields position_at(const Transport& t, double sample_rate);

// Runs Quorvel MIDI over setup.frames frames, setup.block at a time, its
// transport rolling from setup.transport's start: a time:Position in the
// first block's first frame, as a host sends one when it starts (and again
// only when the transport jumps, which it does not here).  A second instance
// beside it, whose steps are all played (trig Play, condition Always,
// ratchet 1) with step k + 1 holding note k, gives the grid: where each step
// starts, swing and all.
void render_midi(const Plugin& plugin, const MidiSetup& setup,
                 const std::function<void(const MidiBlockView&)>& sink);

// An LV2 instrument found by lilv by its URI on the LV2 path: its MIDI input
// (an atom port that supports midi:MidiEvent) fed with the notes, its audio
// outputs read, its other ports at their defaults.
class Synth {
public:
    // Throws Error when no such plug-in is found, when it has no MIDI input
    // or no audio output, or needs a feature that the renderer lacks.
    Synth(const std::string& uri, double sample_rate, uint32_t block);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    const std::string& name() const { return name_; }
    const std::string& bundle_dir() const { return bundle_dir_; }
    uint32_t channels() const { return static_cast<uint32_t>(outputs_.size()); }

    // n frames of sound for the events (frames from the block's start), as
    // interleaved samples of channels() channels.
    void run(std::span<const MidiEvent> events, uint32_t n, std::vector<float>& interleaved);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string name_, bundle_dir_;
    std::vector<uint32_t> outputs_;  // the audio outputs' indices
};

}  // namespace quorvel::render
