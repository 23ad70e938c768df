// Judges MIDI recorded from a plug-in that follows JACK's transport: the
// timebase master's log (tests/jack_timebase.cpp: the transport as every
// cycle read it, and when each command was given) says when each step began
// while the transport rolled, and the recording (jack_midi_dump -a, with the
// master's marks merged in to line the two up) must hold one note-on for
// each, in order, with the step's note, within the tolerance; and no note
// may sound while the transport stands.  Plain text in, a verdict out, so
// that a test can hold it against small made-up logs.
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

struct Pattern {
    std::vector<int> notes;  // of the active steps, in order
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
};

TransportVerdict judge(const TransportLog& log, const std::vector<MidiEvent>& dump, const Pattern& p);

}  // namespace quorvel::test
