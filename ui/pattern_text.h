// The pattern as text, both ways, in the form that `quorvel-render --steps`
// reads: notes separated by spaces or commas, a name such as C4, F#3 or
// D4+50c, or a number of semitones.
#pragma once

#include <array>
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
// refused with the reason.
std::variant<std::vector<float>, PatternError> parse_pattern(std::string_view text);

}  // namespace quorvel::ui
