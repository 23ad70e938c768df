// Note names both ways, as quorvel-render and the UIs read and show them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notes/notes.h"
#include "notes/scales.h"

namespace quorvel::notes {
namespace {

// Values are in semitones with C4 at 60 and twelve to an octave, so C-1 is 0. An accidental counts
// from its letter even across the octave's edge: Cb4 is 59 and B#3 is 60. Cents add hundredths,
// which makes A4+12.5c 69.125. C-1-50c reads as -0.5, so a name may lead below note 0.
TEST(Notes, NamesAndNumbersAreRead) {
    const struct { const char* text; float semitones; } cases[] = {
        {"C4", 60},       {"c4", 60},      {"A4", 69},       {"F#3", 54},    {"Bb2", 46},
        {"Cb4", 59},      {"B#3", 60},     {"C-1", 0},       {"G9", 127},    {"60", 60},
        {"62.5", 62.5f},  {"0", 0},        {"+60", 60},      {"D4+50c", 62.5f},
        {"C4-25c", 59.75f}, {"C4+0c", 60}, {"A4+12.5c", 69.125f}, {"C-1-50c", -0.5f},
    };
    for (const auto& c : cases) {
        // A refused text holds no value and so equals no number here: a refusal fails its case
        // too. The expected values are multiples of an eighth, which a float holds exactly, so
        // plain equality is enough.
        EXPECT_EQ(parse_note(c.text), c.semitones) << c.text;
    }
}

// Several of these are one character away from a form that is taken: C4+50 lacks its c, and "60 "
// has a space too many. C4+100c would be a whole semitone, which the cents may not reach. 1e39
// fits a double but not a float, so it has to be refused and not turned into infinity.
TEST(Notes, OtherTextIsRefused) {
    for (const char* bad : {"", " ", "H4", "C", "C#", "C4.5", "C10", "C-2", "4C", "E#x", "nan",
                            "inf", "-inf", "1e39", "C4+50", "C4+c", "C4 +50c", "C4+100c",
                            "C4++5c", "C4+-5c", "C4+50cc", "C4+nanc", "60 ", "C4,"}) {
        EXPECT_FALSE(parse_note(bad)) << "'" << bad << "'";
    }
}

// The number forms that options and typed notes take: one sign at most, and
// nothing before, after or instead of the digits.
TEST(Notes, NumberForms) {
    // -0 compares equal to 0, so the sign of a zero is not checked. In the refused list below,
    // 1e400 is well formed but beyond a double.
    const struct { const char* text; double value; } taken[] = {
        {"5", 5},   {"+5", 5},       {"-5", -5},  {"0", 0},   {"-0", 0},     {"2.5", 2.5},
        {"+0.5", 0.5}, {"-1.25", -1.25}, {"1e3", 1000}, {"007", 7}, {"127", 127},
    };
    for (const auto& c : taken) {
        EXPECT_EQ(parse_number(c.text), c.value) << c.text;
    }
    for (const char* bad : {"", "+", "-", "+-5", "-+5", "++5", "--5", "+-1", " 5", "5 ", "5x",
                            "0x10", "1,5", "1e", "nan", "+nan", "inf", "-inf", "+inf", "1e400"}) {
        // This asks whether there is a value at all, so a 0 read from bad text would still fail.
        EXPECT_FALSE(parse_number(bad)) << "'" << bad << "'";
    }
}

TEST(Notes, NamesShowTheNearestNoteAndTheCents) {
    // Cents are rounded to whole ones and left out of the name at 0: 60.004 is 0.4 cents up and
    // shows as plain C4. Two halfway cases are fixed: 62.5 is named from the note below it,
    // D4+50c, and -0.5 from the note above it, C-1-50c.
    const struct { double semitones; const char* name; const char* nearest; int cents; } cases[] = {
        {60, "C4", "C4", 0},          {63, "D#4", "D#4", 0},        {0, "C-1", "C-1", 0},
        {127, "G9", "G9", 0},         {62.5, "D4+50c", "D4", 50},   {59.75, "C4-25c", "C4", -25},
        {60.004, "C4", "C4", 0},      {69.13, "A4+13c", "A4", 13}, {-0.5, "C-1-50c", "C-1", -50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_name(c.semitones), c.name) << c.semitones;
        EXPECT_EQ(nearest_name(c.semitones), c.nearest) << c.semitones;
        EXPECT_EQ(cents(c.semitones), c.cents) << c.semitones;
    }
    // Two of these are finite but too far out to name. Converting a double to an integer type that
    // cannot hold it is undefined in C++, so a value like -1e300 has to be sorted out before any
    // such conversion.
    for (const double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e7}) {
        EXPECT_EQ(note_name(odd), "?") << odd;
        EXPECT_EQ(cents(odd), 0) << odd;
    }
}

// A name read back gives the value it names: every whole note, and the
// quarter tones between them.
TEST(Notes, EveryNameReadsBack) {
    // q counts quarters of a semitone, 25 cents each: q = 251 is 62.75. These are whole cents, so
    // the name loses nothing, and floats hold them exactly, so the comparison below can be exact.
    for (int q = 0; q <= 127 * 4; ++q) {
        const double v = q / 4.0;
        const auto back = parse_note(note_name(v));
        // An ASSERT, since the next line reads through `back`, which must hold a value by then.
        ASSERT_TRUE(back) << note_name(v);
        EXPECT_EQ(*back, static_cast<float>(v)) << note_name(v);
    }
}

// Scale degrees on whole notes, in C major (1), A natural minor (9, 2) and
// D minor pentatonic (2, 7): three scales from three roots.
TEST(Scales, DegreesMoveNotesAlongTheScale) {
    const Key c_major{0, 1}, a_minor{9, 2}, d_minor_penta{2, 7}, chromatic{5, 0};
    const struct {
        Key key;
        long note, degrees, moved;
        const char* why;
    } moves[] = {
        {c_major, 60, 2, 64, "C up two degrees is E"},
        {c_major, 64, 1, 65, "E to F is a semitone"},
        {c_major, 71, 1, 72, "B to the next octave's C"},
        {c_major, 60, -1, 59, "C down one is B below"},
        {c_major, 60, 7, 72, "seven degrees are an octave"},
        {c_major, 60, -15, 35, "two octaves and a degree down, across octaves"},
        {c_major, 61, 1, 63, "C# is off the scale: it moves as C does, a semitone above"},
        {a_minor, 57, 2, 60, "A up two is C"},
        {a_minor, 67, 1, 69, "G up one is A"},
        {a_minor, 56, 1, 58, "G# off A minor: moves as G, to A, and stays a semitone above"},
        {d_minor_penta, 62, 1, 65, "D up one is F"},
        {d_minor_penta, 62, 5, 74, "five degrees are an octave"},
        {d_minor_penta, 60, -1, 57, "C down one is A"},
        {d_minor_penta, 63, 1, 66, "D# off the scale: moves as D, a semitone above F"},
        {chromatic, 60, 5, 65, "on Chromatic a degree is a semitone"},
        {{99, -3}, 60, 3, 63, "a root or scale beyond the table is C, Chromatic"},
        {c_major, 0, -1, -1, "below note 0 the scale goes on"},
    };
    // A note off the scale is split into the scale note at or below it and the distance above
    // that. In C major 61 is 60 + 1; 60 moves up one degree to 62, and the 1 is added back for 63.
    // Nothing is clamped to 0..127, as the last case shows with -1.
    for (const auto& m : moves) {
        EXPECT_EQ(move_by_degrees(m.key, m.note, m.degrees), m.moved) << m.why;
    }

    const struct {
        Key key;
        long from, to, degrees;
        const char* why;
    } spans[] = {
        {c_major, 60, 64, 2, "C4 to E4"},
        {c_major, 60, 55, -3, "C4 to G3"},
        {c_major, 60, 72, 7, "an octave"},
        {c_major, 60, 61, 1, "C#: a tie between C and D, which goes up to D"},
        {a_minor, 57, 56, 0, "G#: a tie between G and A, which goes up to A"},
        {d_minor_penta, 62, 63, 0, "D#: nearer D than F"},
        {d_minor_penta, 62, 64, 1, "E: nearer F than D"},
        {d_minor_penta, 62, 50, -5, "an octave down"},
        {chromatic, 65, 58, -7, "semitones on Chromatic"},
    };
    for (const auto& s : spans) {
        EXPECT_EQ(degrees_between(s.key, s.from, s.to), s.degrees) << s.why;
        // Moving `from` by the degrees found must reach the scale note nearest `to`. This holds
        // because each `from` in the table is on its scale; one off it would carry its distance
        // along and land beside that note.
        const long landed = move_by_degrees(s.key, s.from, s.degrees);
        EXPECT_EQ(landed, nearest_in_scale(s.key, s.to)) << s.why << ": the move lands there";
    }
}

// The tables' move, with no loop, lands where walking the scale a note at a
// time does: from the scale note at or below, degree by degree, keeping the
// distance above it.
TEST(Scales, AMoveIsAWalkAlongTheScale) {
    for (int scale = 0; scale < static_cast<int>(scales.size()); ++scale) {
        for (const int root : {0, 4, 9, 11}) {
            const Key k{root, scale};
            // The degrees include none at all and moves of several octaves both ways. From the low
            // notes the long downward moves pass below 0, so the scale's functions must work for
            // negative notes too.
            for (const long degrees : {-23L, -7L, -1L, 0L, 1L, 2L, 5L, 12L, 40L}) {
                for (long note = 30; note < 54; ++note) {
                    const long below = scale_note_below(k, note);
                    long walked = below;
                    // The sign of `degrees` sets the direction, and 0 walks nowhere. Each degree
                    // takes at least one semitone and goes on to the next scale note: in C major
                    // from 60 it passes 61 and stops at 62. A scale without any note would never
                    // let the inner loop end.
                    for (long d = 0; d != degrees; d += degrees > 0 ? 1 : -1) {
                        do {
                            walked += degrees > 0 ? 1 : -1;
                        } while (!in_scale(k, walked));
                    }
                    EXPECT_EQ(move_by_degrees(k, note, degrees), walked + (note - below))
                        << scales[static_cast<size_t>(scale)].name << " from " << root << ", "
                        << degrees << " degrees, note " << note;
                }
            }
        }
    }
}

// A move shifts a note by what it shifts a note of the same pitch class in
// any other octave by: the engine keeps one shift for each pitch class.
TEST(Scales, AMoveShiftsEveryOctaveAlike) {
    for (int scale = 0; scale < static_cast<int>(scales.size()); ++scale) {
        for (int root = 0; root < 12; ++root) {
            for (const long degrees : {-30L, -8L, -1L, 1L, 3L, 7L, 26L}) {
                const DegreeMove m = degree_move({root, scale}, degrees);
                for (long note = 0; note < 128; ++note) {
                    // 60 is a multiple of 12, so the twin has the note's own pitch class: 37
                    // leaves 1 and is held against 61. Notes start at 0 because % gives negative
                    // remainders below it.
                    const long twin = 60 + note % 12;
                    EXPECT_EQ(apply(m, note) - note, apply(m, twin) - twin)
                        << scales[static_cast<size_t>(scale)].name << " from " << root << ", "
                        << degrees << " degrees, note " << note;
                }
            }
        }
    }
}

TEST(Scales, NearestAndBelowKeepToTheScale) {
    const Key c_major{0, 1}, blues{7, 8};
    // The range runs past both ends of MIDI's 0..127, so negative notes are tried as well.
    for (long n = -30; n < 160; ++n) {
        for (const Key k : {c_major, blues}) {
            const long below = scale_note_below(k, n), nearest = nearest_in_scale(k, n);
            EXPECT_TRUE(in_scale(k, below) && in_scale(k, nearest)) << n;
            // A scale repeats every octave, so a scale note lies at most 11 semitones below any
            // note.
            EXPECT_TRUE(below <= n && n - below < 12) << n;
            EXPECT_EQ(nearest == n, in_scale(k, n)) << n;
        }
    }
}

}  // namespace
}  // namespace quorvel::notes
