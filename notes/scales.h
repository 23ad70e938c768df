// The scales that the UIs lock gestures to and that Quorvel MIDI transposes
// by, with the arithmetic of their degrees on whole notes.  Plain code with
// no allocation, cheap enough for the audio thread: every function walks at
// most an octave.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quorvel::notes {

struct Scale {
    std::string_view name;
    uint16_t pitch_classes;  // bit n: n semitones above the root is in the scale
};

constexpr uint16_t pitch_class_bits(std::initializer_list<int> degrees) {
    uint16_t b = 0;
    for (const int d : degrees) {
        b = static_cast<uint16_t>(b | (1u << d));
    }
    return b;
}

// The first, every semitone, is no scale at all: a lock to it is no lock,
// and a transposition on it is chromatic.
constexpr std::array<Scale, 9> scales = {{
    {"Chromatic", 0x0FFF},
    {"Major", pitch_class_bits({0, 2, 4, 5, 7, 9, 11})},
    {"Natural minor", pitch_class_bits({0, 2, 3, 5, 7, 8, 10})},
    {"Harmonic minor", pitch_class_bits({0, 2, 3, 5, 7, 8, 11})},
    {"Melodic minor", pitch_class_bits({0, 2, 3, 5, 7, 9, 11})},
    {"Dorian", pitch_class_bits({0, 2, 3, 5, 7, 9, 10})},
    {"Major pentatonic", pitch_class_bits({0, 2, 4, 7, 9})},
    {"Minor pentatonic", pitch_class_bits({0, 3, 5, 7, 10})},
    {"Blues", pitch_class_bits({0, 3, 5, 6, 7, 10})},
}};

constexpr std::array<std::string_view, 12> root_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

// A root (0..11, C..B) and one of `scales`.  Out-of-range values are taken
// as C and Chromatic, so that no value read from a port leaves the table.
struct Key {
    int root = 0;
    int scale = 0;
};

// Whether a whole note is in the key's scale.
bool in_scale(Key key, long note);

// The scale note at or below a whole note.
long scale_note_below(Key key, long note);

// The scale note nearest a whole note, ties going up (as the UIs' lock lands
// a gesture).
long nearest_in_scale(Key key, long note);

// How many scale degrees `to` lies from `from`, `from` being a scale note:
// positive above, negative below.  A `to` off the scale counts as the scale
// note nearest it.
long degrees_between(Key key, long from, long to);

// A whole note moved by `degrees` scale degrees.  A note off the scale moves
// as the scale note below it does and keeps its distance above that note,
// so that a passing note stays a passing note.
long move_by_degrees(Key key, long note, long degrees);

// Many notes moved by the same degrees, as move_by_degrees moves each: the
// division of the degrees into octaves done once, each note then a few
// operations with no loop or division, for the audio thread.
struct DegreeMove {
    int root;     // 0..11
    int scale;    // index into `scales`
    long octaves;  // whole octaves of the scale moved
    int rest;     // degrees beyond those, 0 up to the scale's count
};
DegreeMove degree_move(Key key, long degrees);
long apply(const DegreeMove& move, long note);
// The move of degrees_between(key, from, to), with no division.
DegreeMove move_between(Key key, long from, long to);

// What move_by_degrees adds to a note of each pitch class above the root
// (offsets[0] for the root's own), for `degrees`: all twelve at once, in one
// walk of the scale, for a table that moves many notes alike.
void offsets_by_degrees(Key key, long degrees, int (&offsets)[12]);

}  // namespace quorvel::notes
