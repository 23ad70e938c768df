// The pattern as text, both ways, in the form that `quorvel-render --steps`
// reads: notes separated by spaces or commas, a name such as C4, F#3 or
// D4+50c, or a number of semitones.  In Quorvel MIDI a note may carry its
// step's lanes after it, each after a slash, in any order: what the step
// does (rest, tie, slide; none for play), its velocity (v1..v127; none for
// the velocity control's), its condition by its short label (90%, 1st,
// !1st, 1:2, FILL, !FILL...; none for always) and its ratchet (x2..x4; none
// for one note): "C4 D#4/rest G4/tie A#4/slide/v120 C5/1:2/x3".  A note
// alone is a step with no lanes set, so the text of a pattern that sets
// none reads as before.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::ui {

// The steps from the first to the count: each as its name where the name
// reads back as exactly that value, else as the shortest number that does.
std::string pattern_text(const float* steps, int count);

// One note as pattern_text writes it.
std::string note_text(float value);

struct PatternError {
    std::string why;  // a sentence for the status line
};

// 1 to 16 notes, each within the steps' range 0..127; anything else is
// refused with the reason.  Lanes after a note are read and left out.
std::variant<std::vector<float>, PatternError> parse_pattern(std::string_view text);

// A step's lanes, as Quorvel MIDI's ports hold them (the defaults: a step
// that plays at the velocity control's velocity, always, once).
struct StepLanes {
    int trig = 0;       // midi::Trig
    int velocity = 0;   // 0: the velocity control's
    int condition = 0;  // into midi::condition_table
    int ratchet = 1;
    bool operator==(const StepLanes&) const = default;
};

struct PatternStep {
    float note = 0;
    StepLanes lanes;
    bool operator==(const PatternStep&) const = default;
};

// The steps with their lanes, as above; a lane with a value outside its
// range is written as its nearest limit.
std::string pattern_text(std::span<const PatternStep> steps);

// As parse_pattern, with each step's lanes; a lane that is no lane of a
// step is refused with the reason.
std::variant<std::vector<PatternStep>, PatternError> parse_steps(std::string_view text);

}  // namespace quorvel::ui
