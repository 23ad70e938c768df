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

namespace detail {

// A scale's pitch classes laid out for arithmetic with no loop: a note's
// degree and the note of a degree each take a few operations, cheap enough
// for every note the audio thread starts.
struct Shape {
    int count;         // pitch classes in the scale
    int8_t pcs[12];    // the scale's pitch classes, rising; the first `count`
    int8_t below[12];  // for each pitch class, the scale's at or below it
    int8_t rank[12];   // for each pitch class, the place of `below` in `pcs`
    int8_t nearest[12];  // for each pitch class, the scale's nearest, ties up: 12 the next root
};

constexpr Shape shape_of(const uint16_t bits) {
    Shape s{};
    for (int pc = 0; pc < 12; ++pc) {
        if ((bits >> pc) & 1u) {
            s.pcs[s.count++] = static_cast<int8_t>(pc);
        }
        s.below[pc] = s.pcs[s.count - 1];  // the root, pitch class 0, is in every scale
        s.rank[pc] = static_cast<int8_t>(s.count - 1);
    }
    for (int pc = 0; pc < 12; ++pc) {
        int above = pc;
        while (above < 12 && !((bits >> above) & 1u)) {
            ++above;
        }
        s.nearest[pc] = static_cast<int8_t>(above - pc <= pc - s.below[pc] ? above : s.below[pc]);
    }
    return s;
}

constexpr std::array<Shape, scales.size()> make_shapes() {
    std::array<Shape, scales.size()> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        t[i] = shape_of(scales[i].pitch_classes);
    }
    return t;
}
constexpr std::array<Shape, scales.size()> shapes = make_shapes();

// A note as its octave above the root's in octave -1 and its pitch class.
struct Place {
    long octave;
    int pc;
};
constexpr Place place_of(const int root, const long note) {
    const long above = note - root;
    const long octave = above / 12, pc = above % 12;  // by a constant: no division
    return pc < 0 ? Place{octave - 1, static_cast<int>(pc + 12)}
                  : Place{octave, static_cast<int>(pc)};
}

}  // namespace detail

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
// Inline: the audio thread moves each note it starts.
inline long apply(const DegreeMove& m, const long note) {
    const detail::Shape& shape = detail::shapes[static_cast<size_t>(m.scale)];
    const detail::Place p = detail::place_of(m.root, note);
    // The scale note at or below, moved on by the rest within the scale's
    // octave, and on into the next where it goes past the top.
    int to = shape.rank[p.pc] + m.rest;
    const bool past = to >= shape.count;
    to -= past ? shape.count : 0;
    return m.root + 12 * (p.octave + m.octaves + past) + shape.pcs[to] +
           (p.pc - shape.below[p.pc]);
}
// The move of degrees_between(key, from, to), with no division.
DegreeMove move_between(Key key, long from, long to);

}  // namespace quorvel::notes
