// Judges MIDI recorded from a plug-in that follows JACK's transport: the
// timebase master's log (tests/jack_timebase.cpp: the transport as every
// cycle read it, and when each command was given) says when each step began
// while the transport rolled, and the recording (jack_midi_dump -a, with the
// master's marks merged in to line the two up) must hold one note-on for
// each, in order, with the step's note, within the tolerance; and no note
// may sound while the transport stands.  The steps' lanes say which steps
// start notes and how many: a rest none, a tie none (the note before sounds
// on through it), a slide its own note, with the note before ending in the
// same frame, after it; a ratchet its notes at its parts.  Plain text in,
// a verdict out, so that a test can hold it against small made-up logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

struct Cycle {
    int64_t time = 0;  // JACK's frame time at the cycle's start
    bool rolling = false;
    int64_t frame = 0;       // the transport's
    double beats = 0.0;      // from bar 1 beat 1, as bar, beat and tick give it
    double bpm = 120.0;
};

struct TransportLog {
    std::vector<Cycle> cycles;
    std::vector<int64_t> commands;  // the frame times of the commands
};

struct MidiEvent {
    int64_t time = 0;
    std::vector<uint8_t> bytes;
};

// Both return an empty string, or what was wrong with the text.
std::string parse_log(const std::string& text, TransportLog& log);
std::string parse_dump(const std::string& text, std::vector<MidiEvent>& events);

// What a step does, as its trig lane says.
enum class Trig { play, rest, tie, slide };

struct Pattern {
    std::vector<int> notes;  // of the active steps, in order
    // Each active step's trig and ratchet (1 to 4 notes evenly over the
    // step), in order; empty: every step plays once.  A tie or slide goes on
    // from the note before only where the step before, reached by rolling
    // on, left one sounding; otherwise it plays.  A ratchet reached mid-step
    // starts with the note whose part the position is in.
    std::vector<Trig> trigs;
    std::vector<int> ratchets;
    double step_beats = 0.25;
    int channel = 0;  // counted from 0
    double rate = 48000.0;
    int64_t tolerance = 256;  // frames
};

struct Note {
    int64_t time = 0;  // in the master's frame time
    int note = 0;
};

struct TransportVerdict {
    std::string failure;  // empty: the recording is as expected
    std::vector<Note> expected, played;
    std::vector<int64_t> lateness;  // of each note played after its expected time
    int stands = 0;                 // the stretches where the transport stood, judged
    int rests = 0, ties = 0, slides = 0, ratchet_notes = 0;  // the lanes' cases judged
};

TransportVerdict judge(const TransportLog& log, const std::vector<MidiEvent>& dump, const Pattern& p);

}  // namespace quorvel::test
