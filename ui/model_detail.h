// What the parts of the model share: the numeric steppers, number and note
// text, the Moves list and how a history step is named.  Only the model's
// own files include it.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model.h"
#include "notes/notes.h"

namespace quorvel::ui::model_detail {

inline constexpr double double_click_seconds = 0.4;
inline constexpr size_t edit_max = 24;  // characters typed into a field

// A value moved by whole notches: from a fraction, the first notch goes to
// the whole number beside it in the notch's direction.
inline float whole_notches(const float v, const int steps) {
    return (steps > 0 ? std::floor(v) : std::ceil(v)) + static_cast<float>(steps);
}

inline bool same_bits(const float a, const float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The Moves list, in its order.
inline constexpr Move menu_moves[] = {Move::shift_left, Move::shift_right, Move::reverse,
                                      Move::up,         Move::down,        Move::octave_up,
                                      Move::octave_down, Move::randomise,  Move::mutate};

inline constexpr const char* menu_move_keys[] = {
    "Ctrl+Shift+Left", "Ctrl+Shift+Right",   "Ctrl+R", "Ctrl+Shift+Up", "Ctrl+Shift+Down",
    "Ctrl+Shift+PgUp", "Ctrl+Shift+PgDn", "Ctrl+D", "Ctrl+M"};

// A step of the history by its ports: "step 3", "steps 2 to 5", "4 steps
// and the step count", "the tempo".
inline std::string describe(const PluginPorts& table, const std::vector<uint32_t>& ports) {
    std::vector<int> steps;
    std::string others;
    // A lane's port counts as its step's.
    const auto step_of = [&table](const uint32_t p) {
        if (p >= table.step_1 && p < table.step(lane_count)) {
            return static_cast<int>(p - table.step_1) + 1;
        }
        for (const Lane lane : all_lanes) {
            if (table.has_lanes() && p >= table.lane(lane, 0) && p < table.lane(lane, lane_count)) {
                return static_cast<int>(p - table.lane(lane, 0)) + 1;
            }
        }
        return 0;
    };
    for (const uint32_t p : ports) {
        if (const int k = step_of(p); k > 0) {
            if (std::find(steps.begin(), steps.end(), k) == steps.end()) {
                steps.push_back(k);
            }
        } else {
            std::string n(table.info(p).name);
            n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
            others += " and the " + n;
        }
    }
    std::sort(steps.begin(), steps.end());
    const auto n = static_cast<int>(steps.size());
    std::string s = n == 0                                ? ""
                    : n == 1                              ? "step " + std::to_string(steps[0])
                    : steps.back() - steps.front() + 1 == n ? "steps " + std::to_string(steps.front()) +
                                                                " to " + std::to_string(steps.back())
                                                          : std::to_string(n) + " steps";
    return s.empty() ? others.substr(5) : s + others;
}

// With a scale lock, a step up or down is a scale note's.
inline std::string move_text(const Move m, const ScaleLock& lock) {
    if (lock.on() && (m == Move::up || m == Move::down)) {
        return m == Move::up ? "Up a scale note" : "Down a scale note";
    }
    return std::string(move_label(m));
}

// The arrows and Page Up/Down move the whole pattern with Ctrl and Shift
// held together (Ctrl or Shift alone keep their meaning for one step).
inline std::optional<Move> key_move(const Key k, const unsigned mods) {
    const bool ctrl = (mods & mod_ctrl) != 0 && (mods & mod_shift) != 0;
    switch (k) {
    case Key::left: return ctrl ? std::optional(Move::shift_left) : std::nullopt;
    case Key::right: return ctrl ? std::optional(Move::shift_right) : std::nullopt;
    case Key::up: return ctrl ? std::optional(Move::up) : std::nullopt;
    case Key::down: return ctrl ? std::optional(Move::down) : std::nullopt;
    case Key::page_up: return ctrl ? std::optional(Move::octave_up) : std::nullopt;
    case Key::page_down: return ctrl ? std::optional(Move::octave_down) : std::nullopt;
    case Key::reverse: return Move::reverse;
    case Key::randomise: return Move::randomise;
    case Key::mutate: return Move::mutate;
    default: return std::nullopt;
    }
}

// "120", "120.5", "-0.25": at most two decimals, no trailing zeros.
inline std::string short_number(const double v, const bool sign) {
    char buf[48];
    std::snprintf(buf, sizeof buf, sign ? "%+.2f" : "%.2f", v);
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    if (s == "+0" || s == "-0") {
        s = "0";
    }
    return s;
}

inline std::optional<double> number(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

inline std::string with_cents(const double v) {
    std::string s = notes::nearest_name(v);
    if (const int c = notes::cents(v); c != 0) {
        s += (c > 0 ? " +" : " ") + std::to_string(c) + "\u00a2";
    }
    return s;
}

// The division's list index at or next to a value.
inline int division_exact(const float v) {
    for (size_t i = 0; i < division_values.size(); ++i) {
        if (std::fabs(v - division_values[i].value) <= 1e-6f * division_values[i].value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

inline int division_nearest(const float v) {
    int best = 0;
    double best_d = 1e30;
    for (size_t i = 0; i < division_values.size(); ++i) {
        const double d = std::fabs(std::log(v / division_values[i].value));
        if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// A stepper whose value is a number: -/+, the wheel, a vertical drag, and a
// double-click to type it.
struct Numeric {
    Part less, value, more;
    uint32_t PluginPorts::*port;
    const char* name;   // in the status line: "Tempo"
    const char* unit;   // after the value: " BPM"
    bool sign;          // "+1" for a rise
    float fine;         // a notch with Shift; 0: as without
    double drag_units;  // design units of vertical drag per notch
    const char* zero = nullptr;  // the name of 0, shown and typed for it ("Omni")
};

inline constexpr Numeric numerics[] = {
    {Part::octave_less, Part::octave_value, Part::octave_more, &PluginPorts::octave, "Octave", "", true,
     0, 24},
    {Part::tempo_less, Part::tempo_value, Part::tempo_more, &PluginPorts::tempo, "Tempo", " BPM", false,
     0.1f, 3},
    {Part::gate_less, Part::gate_value, Part::gate_more, &PluginPorts::gate, "Gate", " %", false, 0.1f,
     3},
    {Part::velocity_less, Part::velocity_value, Part::velocity_more, &PluginPorts::velocity, "Velocity",
     "", false, 0, 3},
    {Part::channel_less, Part::channel_value, Part::channel_more, &PluginPorts::channel, "Channel", "",
     false, 0, 12},
    {Part::swing_less, Part::swing_value, Part::swing_more, &PluginPorts::swing, "Swing", " %", false,
     0.1f, 6},
    {Part::key_channel_less, Part::key_channel_value, Part::key_channel_more, &PluginPorts::key_channel,
     "Key channel", "", false, 0, 12, "Omni"},
};

// What a stepper takes, as typed: "1..16", "Omni or 1..16".
inline std::string range_text(const Numeric& n, const PortInfo& p) {
    const bool named = n.zero != nullptr && p.minimum == 0;
    return (named ? std::string(n.zero) + " or " : std::string()) +
           short_number(named ? 1 : p.minimum, false) + ".." + short_number(p.maximum, false);
}

inline const Numeric* numeric(const Part part) {
    for (const Numeric& n : numerics) {
        if (part == n.less || part == n.value || part == n.more) {
            return &n;
        }
    }
    return nullptr;
}

// A stepper whose value is one of its port's named values: arrows, the
// wheel, and a click on the name for the list.
struct Choice {
    Part less, value, more;
    uint32_t PluginPorts::*port;
    std::span<const ScalePoint> PluginPorts::*points;
    Menu menu;
    const char* name;  // in the status line: "Sync"
};

inline constexpr Choice choices[] = {
    {Part::sync_less, Part::sync_value, Part::sync_more, &PluginPorts::sync, &PluginPorts::sync_points,
     Menu::sync, "Sync"},
    {Part::transpose_less, Part::transpose_value, Part::transpose_more, &PluginPorts::transpose,
     &PluginPorts::transpose_points, Menu::transpose, "Transpose"},
    {Part::keys_less, Part::keys_value, Part::keys_more, &PluginPorts::keys, &PluginPorts::keys_points,
     Menu::keys, "Keys"},
};

inline const Choice* choice(const Part part) {
    for (const Choice& c : choices) {
        if (part == c.less || part == c.value || part == c.more) {
            return &c;
        }
    }
    return nullptr;
}

inline const Choice* choice(const Menu menu) {
    for (const Choice& c : choices) {
        if (menu == c.menu) {
            return &c;
        }
    }
    return nullptr;
}

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](const char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
    return s;
}

// The index of a scale point whose value is v's (as a whole number), or -1.
inline int point_at(const std::span<const ScalePoint> points, const float v) {
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].value == v) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace quorvel::ui::model_detail
