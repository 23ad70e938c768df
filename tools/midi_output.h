// What quorvel-render makes of Quorvel MIDI's notes: a Standard MIDI File,
// the trace of the notes on the terminal, and a small voice of its own that
// plays them for the audible preview.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "render_midi.h"

namespace quorvel::render {

// A note as it sounded: from its note-on to its note-off.
struct Note {
    uint64_t on, off;  // frames from the render's start
    uint8_t channel, pitch, velocity;
    bool cut = false;  // still sounding at the render's end, ended there
};

// Pairs each note-on with the note-off of its channel and pitch.
class NoteTracker {
public:
    void take(const MidiEvent& e);
    // The note-offs that end what still sounds at `end`: the renderer
    // sends them there, so that no note is left hanging.
    std::vector<MidiEvent> offs_at(uint64_t end) const;
    // Every note, ended at `end` where still sounding, in the order begun.
    std::vector<Note> notes(uint64_t end) const;

private:
    std::vector<Note> done_, sounding_;  // sounding: off not known yet
};

// A Standard MIDI File of one track (type 0): the track's name, the tempo
// and the meter, then the notes, in ticks of 1/ppq quarter note from the
// start of the bar that the render starts in.  Written under a temporary
// name beside its path and renamed into place by commit(), as WavFile is.
class MidiFile {
public:
    static constexpr uint16_t ppq = 960;
    // Throws Error if the path cannot be written.
    MidiFile(const std::string& path, const Transport& transport, double sample_rate,
             const std::string& name);
    ~MidiFile();
    MidiFile(const MidiFile&) = delete;
    MidiFile& operator=(const MidiFile&) = delete;

    uint64_t tick_of(uint64_t frame) const;
    void event(const MidiEvent& e);    // at its frame from the render's start
    void commit(uint64_t end_frame);   // ends the track there; throws Error
    const std::string& path() const { return path_; }

private:
    void delta(uint64_t tick);
    std::string path_, temp_;
    int fd_ = -1;
    Transport transport_;
    double rate_;
    double origin_beats_;  // beats from bar 1 beat 1 at tick 0
    uint64_t last_tick_ = 0;
    std::vector<uint8_t> track_;
};

// The renderer's own voice: a few oscillator voices, each with an
// envelope, as many sounding at once as the notes need (up to 16): a
// slide's two notes overlap for a moment, and a ratchet's notes are struck
// anew.  Mono.
class OwnVoice {
public:
    explicit OwnVoice(double sample_rate);
    // n frames of sound for the events (frames from the block's start).
    void run(const std::vector<MidiEvent>& events, uint32_t n, std::vector<float>& audio);

private:
    struct Voice {
        bool active = false, held = false;
        uint8_t channel = 0, pitch = 0;
        double gain = 0;    // from the velocity
        double phase = 0;   // cycles, 0..1
        double freq = 0;    // cycles a sample
        double level = 0;   // the envelope
        double age = 0;     // samples since the note-on
        uint64_t started = 0;
    };
    void on(const MidiEvent& e);
    void off(const MidiEvent& e);
    double rate_;
    uint64_t count_ = 0;
    std::vector<Voice> voices_;
};

// Frequency in Hz of a MIDI note (69 is A4, 440 Hz).
double note_frequency(double pitch);

// The lanes of a step as the trace tells them.
struct StepLanes {
    float note;          // the step's note with the octave, as played
    uint32_t trig;       // 0 Play, 1 Rest, 2 Tie, 3 Slide
    uint32_t velocity;   // 0: the velocity control's
    uint32_t condition;  // 0: Always
    uint32_t ratchet;
    std::string condition_label;
};

// The trace of the notes: a line for each note-on (its step, where it
// falls in bars and beats and in seconds, its note, velocity and length,
// and what its step's lanes made of it), and a line for each step that
// started no note (a rest, a tie, a condition that left it out).
void write_midi_trace(std::ostream& out, const std::vector<Note>& notes,
                      const std::vector<MidiEvent>& grid, const std::vector<StepLanes>& lanes,
                      const Transport& transport, double sample_rate, uint64_t frames);

}  // namespace quorvel::render
