// Note names both ways, as quorvel-render and the UIs read and show them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notes/notes.h"

namespace quorvel::notes {
namespace {

// Text becomes semitones through parse_note, or a plain number through parse_number, and both
// return an empty result for text they refuse; note_name, nearest_name and cents go the other way.
// Tables pin each direction by itself, then a round trip joins the two. C4 is 60 and the octave
// number belongs to the letter, so B#3 is 59 + 1 = 60 and Cb4 is 60 - 1 = 59.
TEST(Notes, NamesAndNumbersAreRead) {
    const struct { const char* text; float semitones; } cases[] = {
        {"C4", 60},       {"c4", 60},      {"A4", 69},       {"F#3", 54},    {"Bb2", 46},
        {"Cb4", 59},      {"B#3", 60},     {"C-1", 0},       {"G9", 127},    {"60", 60},
        {"62.5", 62.5f},  {"0", 0},        {"+60", 60},      {"D4+50c", 62.5f},
        {"C4-25c", 59.75f}, {"C4+0c", 60}, {"A4+12.5c", 69.125f}, {"C-1-50c", -0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_note(c.text), c.semitones) << c.text;
    }
}

// The whole text must match. C10 would be 132, above G9 at 127; 1e39 overflows float; and 100
// cents are refused as an offset.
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
    const struct { const char* text; double value; } taken[] = {
        {"5", 5},   {"+5", 5},       {"-5", -5},  {"0", 0},   {"-0", 0},     {"2.5", 2.5},
        {"+0.5", 0.5}, {"-1.25", -1.25}, {"1e3", 1000}, {"007", 7}, {"127", 127},
    };
    for (const auto& c : taken) {
        EXPECT_EQ(parse_number(c.text), c.value) << c.text;
    }
    // Overflow is a refusal too: 1e400 is past double's range.
    for (const char* bad : {"", "+", "-", "+-5", "-+5", "++5", "--5", "+-1", " 5", "5 ", "5x",
                            "0x10", "1,5", "1e", "nan", "+nan", "inf", "-inf", "+inf", "1e400"}) {
        EXPECT_FALSE(parse_number(bad)) << "'" << bad << "'";
    }
}

// 62.5 stays with D4 at +50, and -0.5 with C-1 at -50. Cents are rounded, so 60.004 has 0 and its
// name shows none.
TEST(Notes, NamesShowTheNearestNoteAndTheCents) {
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
    // 1e7 is finite but still names no note, so it is treated like NaN.
    for (const double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e7}) {
        EXPECT_EQ(note_name(odd), "?") << odd;
        EXPECT_EQ(cents(odd), 0) << odd;
    }
}

// A name read back gives the value it names: every whole note, and the
// quarter tones between them.
TEST(Notes, EveryNameReadsBack) {
    for (int q = 0; q <= 127 * 4; ++q) {
        // Quarters are exact in binary, so the float comparison needs no tolerance: 60.25 is a
        // quarter tone above C4 and must read back as 60.25.
        const double v = q / 4.0;
        const auto back = parse_note(note_name(v));
        ASSERT_TRUE(back) << note_name(v);
        EXPECT_EQ(*back, static_cast<float>(v)) << note_name(v);
    }
}

}  // namespace
}  // namespace quorvel::notes
