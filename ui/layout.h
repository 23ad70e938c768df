// Where everything sits in the UI's window, for a size in pixels and the
// host's scale factor.  The drawing is laid out on a design canvas of
// design_width x design_height units and scaled uniformly to fit the window;
// the extra width or height that the window's shape leaves goes to the
// lanes, so a wide window gets wide lanes and a tall one tall bars.  Plain
// code: the model hit-tests with it, the painter draws with it, and a test
// host aims real clicks at it.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel::ui {

constexpr int lane_count = 16;

// Quorvel's face, or Quorvel MIDI's: a second row of controls for its
// notes (gate, velocity, channel), its swing, its sync and the tempo in use,
// and a third for its keyboard (what a key does, the keys' move, and the
// switch that records the keys into the steps).
enum class Face { cv, midi };

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;

    constexpr bool contains(const double px, const double py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    constexpr double cx() const { return x + w / 2; }
    constexpr double cy() const { return y + h / 2; }
    constexpr double right() const { return x + w; }
    constexpr double bottom() const { return y + h; }
};

// A value shown between a "less" and a "more" button: octave, tempo,
// division, the scale's root and the scale.
struct Stepper {
    Rect caption;  // the small label above
    Rect less;     // "-" or the left arrow
    Rect value;    // drag, wheel, double-click to type
    Rect more;     // "+" or the right arrow
};

struct Layout {
    Face face = Face::cv;
    int width = 0, height = 0;  // the window, in pixels (at least 1 each)
    double unit = 1;            // pixels per design unit
    Rect title;
    Stepper octave, tempo, division, root, scale;
    // Face::midi alone (empty rectangles otherwise): the second row.
    Stepper gate, velocity, channel, swing, sync;
    Rect in_use;  // the tempo in use: caption and value, no buttons
    // Face::midi alone: the third row.
    Stepper transpose, keys, key_channel;
    Rect transposition;  // the keys' move now: caption and value, no buttons
    Rect record;         // the record switch: caption and its three modes
    std::array<Rect, 3> record_modes;  // Off, Step, Live
    Rect lanes_area;  // all sixteen lanes with their gaps
    // One lane per step: the name row at its top, then the bar area, whose
    // height maps the view's pitch range.
    std::array<Rect, lane_count> lanes;
    std::array<Rect, lane_count> names;
    std::array<Rect, lane_count> bars;
    // Face::midi alone: under each bar, the step's lanes as cells: what it
    // does (play, rest, tie, slide) on top, then its velocity beside its
    // ratchet, then its condition.
    std::array<Rect, lane_count> trigs, velocities, ratchets, conditions;
    // The strip of step numbers under the lanes; the step-count marker sits
    // on it at the right edge of the last active step.
    Rect count_strip;
    std::array<Rect, lane_count> numbers;
    Rect status;  // messages, the value being dragged, errors
    Rect undo, redo, moves, copy, paste;  // the buttons beside the status line
};

constexpr double design_width = 1000;
constexpr double design_height = 460;  // Face::cv's
constexpr double control_row_height = 54;  // each row of controls that Face::midi adds
constexpr int midi_rows = 2;               // its notes' and its keyboard's
constexpr double design_height_of(const Face face) {
    return design_height + (face == Face::midi ? midi_rows * control_row_height : 0);
}

// The window's default size at a scale factor: the design canvas scaled, but
// no larger than fits a 1280x720 screen with room for a host's frame.
struct Size {
    int width, height;
};
Size default_size(double scale, Face face = Face::cv);
// The smallest size that keeps the text readable.
Size minimum_size(Face face = Face::cv);

// Any width and height are taken: zero, negative or huge sizes give a layout
// of at least 1x1 pixels and at most 16384 on a side.
Layout make_layout(int width, int height, Face face = Face::cv);

// The step-count marker's handle for a step count of 1..16 (others clamped):
// a grip straddling the right edge of the last active lane on the strip.
Rect count_marker(const Layout& layout, int step_count);

// The lane under x (whatever y), clamped to the first and last lanes: how a
// drag across the lanes finds its step.  -1 left of the lanes area only
// when clamp is false, and likewise 16 for right of it.
int lane_at(const Layout& layout, double x, bool clamp);

}  // namespace quorvel::ui
