// The scale lock: a root and a scale that the UI's gestures land on.  It is
// the UI's own state and changes no port.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::ui {

struct ScaleInfo {
    std::string_view name;
    uint16_t pitch_classes;  // bit n: n semitones above the root is in the scale
};

constexpr uint16_t bits(std::initializer_list<int> degrees) {
    uint16_t b = 0;
    for (const int d : degrees) {
        b = static_cast<uint16_t>(b | (1u << d));
    }
    return b;
}

// The first is no lock at all.
constexpr std::array<ScaleInfo, 9> scales = {{
    {"Chromatic", 0x0FFF},
    {"Major", bits({0, 2, 4, 5, 7, 9, 11})},
    {"Natural minor", bits({0, 2, 3, 5, 7, 8, 10})},
    {"Harmonic minor", bits({0, 2, 3, 5, 7, 8, 11})},
    {"Melodic minor", bits({0, 2, 3, 5, 7, 9, 11})},
    {"Dorian", bits({0, 2, 3, 5, 7, 9, 10})},
    {"Major pentatonic", bits({0, 2, 4, 7, 9})},
    {"Minor pentatonic", bits({0, 3, 5, 7, 10})},
    {"Blues", bits({0, 3, 5, 6, 7, 10})},
}};

constexpr std::array<std::string_view, 12> root_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

struct ScaleLock {
    int root = 0;   // 0..11, C..B
    int scale = 0;  // index into scales; 0 is chromatic (no lock)

    bool on() const { return scale != 0; }
    // Whether a whole note number is in the scale.
    bool contains(long note) const;
    // The scale note nearest to a value (ties go up); the value itself when
    // the lock is off.  Only for finite values.
    double nearest(double value) const;
    // The scale note `steps` scale notes away from a value: from a note off
    // the scale, one step up is the next scale note above it.  With the lock
    // off, whole semitones from the value.
    double step(double value, int steps) const;
};

}  // namespace quorvel::ui
