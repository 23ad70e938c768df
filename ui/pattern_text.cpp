/*
 * Turns a pattern of float notes into text and back. pattern_text joins what note_text gives for
 * each step with single spaces, which parse_pattern accepts as separators. parse_pattern walks the
 * text from left to right, and the first bad token, or a seventeenth one, ends it with a
 * PatternError, so a caller gets either the full list or a reason, not part of a pattern.
 */
#include "pattern_text.h"

#include <charconv>

#include "notes/notes.h"
#include "plugin/port_table.h"

namespace quorvel::ui {
namespace {

constexpr size_t steps_max = 16;

// Keeps at most 24 bytes of the token, so pasted text of any length still gives a short message.
std::string shown(const std::string_view token) {
    constexpr size_t shown_max = 24;
    std::string s(token.substr(0, shown_max));
    if (token.size() > shown_max) {
        s += "...";
    }
    return "\"" + s + "\"";
}

}  // namespace

std::string note_text(const float value) {
    std::string name = notes::note_name(value);
    const auto back = notes::parse_note(name);
    if (back && *back == value) {
        return name;
    }
    // to_chars without a precision writes the shortest digits that read back as the same float,
    // where the name would lose part of the value.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : name;
}

std::string pattern_text(const float* const steps, const int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            text += ' ';
        }
        text += note_text(steps[k]);
    }
    return text;
}

std::variant<std::vector<float>, PatternError> parse_pattern(const std::string_view text) {
    std::vector<float> values;
    const PortInfo& range = port_info(step_1);
    constexpr std::string_view separators = " ,\t\r\n";
    size_t i = 0;
    size_t tokens = 0;
    while (i < text.size()) {
        const size_t j = text.find_first_of(separators, i);
        const size_t end = j == std::string_view::npos ? text.size() : j;
        // In "C4, E4" the comma and the space enclose an empty token, which is skipped and not
        // counted.
        if (end > i) {
            const std::string_view token = text.substr(i, end - i);
            if (++tokens > steps_max) {
                // Count them all, for the message.
                size_t rest = tokens;
                for (size_t p = end; p < text.size();) {
                    const size_t q = text.find_first_of(separators, p);
                    const size_t e = q == std::string_view::npos ? text.size() : q;
                    rest += e > p ? 1 : 0;
                    p = e + 1;
                }
                return PatternError{"Not a pattern: " + std::to_string(rest) +
                                    " notes, and a pattern has 1 to 16"};
            }
            const auto v = notes::parse_note(token);
            if (!v) {
                return PatternError{"Not a pattern: " + shown(token) +
                                    " is not a note (C4, F#3, Bb2, D4+50c or 0..127)"};
            }
            // Negated so that a NaN, which fails both comparisons, is refused too.
            if (!(*v >= range.minimum && *v <= range.maximum)) {
                return PatternError{"Not a pattern: " + shown(token) +
                                    " is outside the notes 0..127 (C-1..G9)"};
            }
            values.push_back(*v);
        }
        i = end + 1;
    }
    if (values.empty()) {
        return PatternError{"Not a pattern: no notes in the text"};
    }
    return values;
}

}  // namespace quorvel::ui
