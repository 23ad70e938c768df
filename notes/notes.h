// Note names both ways, as quorvel-render, the desktop UI and the MOD pedal
// show and read them: "C4" is middle C (60), "C-1" is 0, sharps for the
// black keys, and a note between semitones named by its nearest note and
// the distance in cents ("D4+50c").  Plain code: no LV2, no UI toolkit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::notes {

// "C4" (60), "F#3", "Bb2", "c4", "C-1" (0), with cents after the name
// ("D4+50c", "C4-25c"), or a number of semitones such as "62.5" or "+60".
// Nothing for any other text, nor for a number that is not finite.
std::optional<float> parse_note(std::string_view text);

// A finite number written out and nothing else ("62.5", "+60", "-1e3"):
// no spaces, no "nan" or "inf".  The numbers in a note's text and in
// quorvel-render's options are read with it.
std::optional<double> parse_number(std::string_view text);

// The nearest note's name, with the distance in whole cents when it is not
// whole: "C4", "D#4", "A3+50c", "C4-25c"; "?" for a value that is not finite
// or is beyond any note.
std::string note_name(double semitones);

// The name without the cents, and the cents on their own (0 for a whole
// note), for a display that shows them apart: "C4" and +50.
std::string nearest_name(double semitones);
int cents(double semitones);

}  // namespace quorvel::notes
