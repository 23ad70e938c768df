/*
 * Writes steps as text and reads such text back into steps. Both writers get each note's text from
 * note_text and join the steps with spaces, while parse_steps does all the reading: it splits the
 * text at separators, then each token at its slashes into a note and its lanes. parse_pattern runs
 * parse_steps and keeps the notes. Writer and reader take lane labels from the same midi tables,
 * so the two forms stay in step. The first bad token ends a read with an error and no steps.
 */
#include "pattern_text.h"

#include <algorithm>
#include <charconv>

#include "notes/notes.h"
#include "plugin/port_table.h"

namespace quorvel::ui {
namespace {

constexpr size_t steps_max = 16;

// A token quoted for an error message. Past 24 characters it is cut and dots follow, so a long
// pasted word can't swamp the sentence.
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
    // The name is tested by reading it back: if it comes back as another float, the number is
    // written instead.
    const auto back = notes::parse_note(name);
    if (back && *back == value) {
        return name;
    }
    char buf[32];
    // Without a precision, to_chars gives the fewest digits that restore this exact float,
    // whatever the locale.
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

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Setting bit 0x20 turns an ASCII capital small ('A' 0x41 becomes 'a' 0x61); other bytes
        // stay as they are.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    }
    return out;
}

// A whole number of 1 to 3 digits after a letter ("v120", "x3"), or -1.
int small_number(const std::string_view s) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses trailing characters, as in "12a". A minus sign does get through ("-5"
    // gives -5), so callers must test the range.
    return s.empty() || s.size() > 3 || ec != std::errc() || end != s.data() + s.size() ? -1 : v;
}

// One lane after a note's slash, into the step's lanes; false if it is none.
bool read_lane(const std::string_view word, StepLanes& lanes) {
    const std::string w = lower(word);
    for (size_t t = 0; t < midi::trig_values.size(); ++t) {
        if (w == lower(midi::trig_values[t].label)) {
            lanes.trig = static_cast<int>(t);
            return true;
        }
    }
    // Starts at 1 because entry 0 stands for no condition, which is written as no lane at all.
    for (size_t c = 1; c < midi::condition_table.size(); ++c) {
        if (w == lower(midi::condition_table[c].short_label)) {
            lanes.condition = static_cast<int>(c);
            return true;
        }
    }
    const int n = w.size() > 1 ? small_number(std::string_view(w).substr(1)) : -1;
    // v0 is refused, since a stored 0 means the velocity control's value.
    if (w[0] == 'v' && n >= 1 && n <= 127) {
        lanes.velocity = n;
        return true;
    }
    if (w[0] == 'x' && n >= 1 && n <= static_cast<int>(midi::ratchet_most)) {
        lanes.ratchet = n;
        return true;
    }
    return false;
}

}  // namespace

std::string pattern_text(const std::span<const PatternStep> steps) {
    std::string text;
    for (const PatternStep& s : steps) {
        if (!text.empty()) {
            text += ' ';
        }
        text += note_text(s.note);
        const StepLanes& l = s.lanes;
        // The lanes are clamped before use, as trig and condition index tables. A step with
        // velocity 200 and ratchet 3 gets "/v127/x3".
        const int trig = std::clamp(l.trig, 0, static_cast<int>(midi::trig_values.size()) - 1);
        if (trig != 0) {
            text += "/" + lower(midi::trig_values[static_cast<size_t>(trig)].label);
        }
        if (const int v = std::clamp(l.velocity, 0, 127); v != 0) {
            text += "/v" + std::to_string(v);
        }
        const int c = std::clamp(l.condition, 0, static_cast<int>(midi::condition_table.size()) - 1);
        if (c != 0) {
            text += "/" + std::string(midi::condition_table[static_cast<size_t>(c)].short_label);
        }
        if (const int r = std::clamp(l.ratchet, 1, static_cast<int>(midi::ratchet_most)); r != 1) {
            text += "/x" + std::to_string(r);
        }
    }
    return text;
}

std::variant<std::vector<float>, PatternError> parse_pattern(const std::string_view text) {
    auto steps = parse_steps(text);
    // A bad lane refuses the text here too, though good lanes are dropped.
    if (auto* e = std::get_if<PatternError>(&steps)) {
        return std::move(*e);
    }
    std::vector<float> notes;
    for (const PatternStep& s : std::get<std::vector<PatternStep>>(steps)) {
        notes.push_back(s.note);
    }
    return notes;
}

std::variant<std::vector<PatternStep>, PatternError> parse_steps(const std::string_view text) {
    std::vector<PatternStep> steps;
    const PortInfo& range = port_info(step_1);
    constexpr std::string_view separators = " ,\t\r\n";
    size_t i = 0;
    size_t tokens = 0;
    while (i < text.size()) {
        const size_t j = text.find_first_of(separators, i);
        const size_t end = j == std::string_view::npos ? text.size() : j;
        if (end > i) {
            const std::string_view token = text.substr(i, end - i);
            if (++tokens > steps_max) {
                // Count them all, for the message.
                size_t rest = tokens;
                // The 17th token is already in rest, so counting goes on from its end: with 20
                // notes, three more are added.
                for (size_t p = end; p < text.size();) {
                    const size_t q = text.find_first_of(separators, p);
                    const size_t e = q == std::string_view::npos ? text.size() : q;
                    rest += e > p ? 1 : 0;
                    p = e + 1;
                }
                return PatternError{"Not a pattern: " + std::to_string(rest) +
                                    " notes, and a pattern has 1 to 16"};
            }
            const size_t slash = token.find('/');
            const std::string_view note = token.substr(0, slash);
            const auto v = notes::parse_note(note);
            if (!v) {
                return PatternError{"Not a pattern: " + shown(note) +
                                    " is not a note (C4, F#3, Bb2, D4+50c or 0..127)"};
            }
            // Written as a negated test so that a NaN, which fails both comparisons, is refused
            // too.
            if (!(*v >= range.minimum && *v <= range.maximum)) {
                return PatternError{"Not a pattern: " + shown(note) +
                                    " is outside the notes 0..127 (C-1..G9)"};
            }
            PatternStep step{*v, {}};
            // p stands on a slash and q on the next one. In "D4/tie/x2", p = 2 and q = 6 give
            // "tie", then p = 6 gives "x2". A lane given twice keeps its last value.
            for (size_t p = slash; p != std::string_view::npos;) {
                const size_t q = token.find('/', p + 1);
                const std::string_view word =
                    token.substr(p + 1, q == std::string_view::npos ? std::string_view::npos : q - p - 1);
                if (word.empty() || !read_lane(word, step.lanes)) {
                    return PatternError{"Not a pattern: " + shown(token) + " has " + shown(word) +
                                        ", which is no lane of a step (rest, tie, slide, v1..v127, "
                                        "90%..10%, 1st, !1st, 1:2..4:4, FILL, !FILL, x2..x4)"};
                }
                p = q;
            }
            steps.push_back(step);
        }
        // Steps over one separator. In a run of them end equals i, so no token is taken and "C4,,
        // D4" is two notes.
        i = end + 1;
    }
    if (steps.empty()) {
        return PatternError{"Not a pattern: no notes in the text"};
    }
    return steps;
}

}  // namespace quorvel::ui
