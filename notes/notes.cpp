#include "notes.h"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvel::notes {
namespace {

// Beyond this a value names no note (and the integer conversions below stay
// in range).
constexpr double name_limit = 1e6;

}  // namespace

std::optional<double> parse_number(const std::string_view text) {
    // from_chars takes no '+', and takes "nan" and "inf", which are refused.
    // One sign at most: after a '+', from_chars would still take a '-'.
    const bool plus = !text.empty() && text.front() == '+';
    const std::string_view s = plus ? text.substr(1) : text;
    if (plus && !s.empty() && s.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> parse_note(const std::string_view text) {
    if (const auto v = parse_number(text)) {
        if (std::fabs(*v) > 3.4e38) {
            return std::nullopt;  // no float holds it
        }
        return static_cast<float>(*v);
    }
    // Letter, accidentals, octave, cents: C4 is 60, so C-1 is 0.
    constexpr std::array<int, 7> letter_semitones = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (text.empty()) {
        return std::nullopt;
    }
    const char letter = static_cast<char>(text[0] & ~0x20);  // upper case
    if (letter < 'A' || letter > 'G') {
        return std::nullopt;
    }
    int semitone = letter_semitones[static_cast<size_t>(letter - 'A')];
    size_t i = 1;
    for (; i < text.size() && (text[i] == '#' || text[i] == 'b'); ++i) {
        semitone += text[i] == '#' ? 1 : -1;
    }
    // The octave: an optional minus and one digit (C-1 to G9).
    size_t end = i + (i < text.size() && text[i] == '-' ? 1 : 0);
    if (end >= text.size() || text[end] < '0' || text[end] > '9') {
        return std::nullopt;
    }
    ++end;
    const auto octave = parse_number(text.substr(i, end - i));
    if (!octave || *octave < -1 || *octave > 9) {
        return std::nullopt;
    }
    double cent = 0;
    if (end < text.size()) {
        // "+50c" or "-25c": cents within a semitone either way.
        const std::string_view rest = text.substr(end);
        if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-') || rest.back() != 'c') {
            return std::nullopt;
        }
        const auto c = parse_number(rest.substr(1, rest.size() - 2));
        if (!c || *c >= 100 || rest[1] == '+' || rest[1] == '-') {
            return std::nullopt;
        }
        cent = rest[0] == '-' ? -*c : *c;
    }
    return static_cast<float>((*octave + 1) * 12 + semitone + cent / 100);
}

std::string nearest_name(const double semitones) {
    static constexpr std::array<const char*, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};
    if (!std::isfinite(semitones) || std::fabs(semitones) > name_limit) {
        return "?";
    }
    const double nearest = std::nearbyint(semitones);
    const auto n = static_cast<long>(nearest);  // finite and small: checked above
    const long pitch_class = ((n % 12) + 12) % 12;
    const long octave = (n - pitch_class) / 12 - 1;
    return names[static_cast<size_t>(pitch_class)] + std::to_string(octave);
}

int cents(const double semitones) {
    if (!std::isfinite(semitones) || std::fabs(semitones) > name_limit) {
        return 0;
    }
    return static_cast<int>(std::nearbyint((semitones - std::nearbyint(semitones)) * 100));
}

std::string note_name(const double semitones) {
    std::string name = nearest_name(semitones);
    if (const int c = cents(semitones); c != 0) {
        name += (c > 0 ? "+" : "") + std::to_string(c) + "c";
    }
    return name;
}

}  // namespace quorvel::notes
