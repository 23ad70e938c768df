#include "layout.h"

#include <algorithm>
#include <cmath>

namespace quorvel::ui {
namespace {

constexpr int size_limit = 16384;
constexpr double pad = 16;        // around the canvas
constexpr double header_y = 10;   // captions start here
constexpr double caption_h = 15;  // caption above a stepper's boxes
constexpr double box_h = 30;
constexpr double lanes_top = 74;  // under one row of controls
constexpr double gutter = 44;  // left of the lanes: octave labels
constexpr double lane_gap = 5;
constexpr double beat_gap = 7;  // besides lane_gap, between steps 4 and 5, 8 and 9, 12 and 13
constexpr double name_h = 50;
constexpr double strip_h = 26;
constexpr double status_h = 30;
constexpr double cells_h = 58;  // Face::midi: the lanes' cells under each bar
constexpr double cell_h = 16;

int clamp_size(const int v) { return std::clamp(v, 1, size_limit); }

// Boxes of the given widths, left to right from x, under a caption.
Stepper stepper(double& x, const double less_w, const double value_w, const double more_w,
                const double top = header_y) {
    Stepper s;
    const double y = top + caption_h;
    s.caption = {x, top, less_w + value_w + more_w, caption_h};
    s.less = {x, y, less_w, box_h};
    s.value = {x + less_w, y, value_w, box_h};
    s.more = {x + less_w + value_w, y, more_w, box_h};
    x += less_w + value_w + more_w;
    return s;
}

Rect scaled(const Rect& r, const double u) { return {r.x * u, r.y * u, r.w * u, r.h * u}; }

void scale_stepper(Stepper& s, const double u) {
    s.caption = scaled(s.caption, u);
    s.less = scaled(s.less, u);
    s.value = scaled(s.value, u);
    s.more = scaled(s.more, u);
}

}  // namespace

Size default_size(const double scale, const Face face) {
    // A scale factor that is not a sensible number counts as 1.
    const double s = std::isfinite(scale) && scale >= 0.5 && scale <= 8 ? scale : 1;
    const double dh = design_height_of(face);
    const double fit = std::min({s, 1240 / design_width, 660 / dh});
    return {static_cast<int>(std::lround(design_width * fit)), static_cast<int>(std::lround(dh * fit))};
}

Size minimum_size(const Face face) {
    return {static_cast<int>(design_width / 2), static_cast<int>(design_height_of(face) / 2)};
}

Layout make_layout(const int width, const int height, const Face face) {
    Layout l;
    l.face = face;
    l.width = clamp_size(width);
    l.height = clamp_size(height);
    const double u = std::min(l.width / design_width, l.height / design_height_of(face));
    l.unit = u;
    // The canvas in design units: one side is the design's, the other longer.
    const double cw = l.width / u, ch = l.height / u;

    const bool midi = face == Face::midi;
    const double rows = midi ? midi_rows * control_row_height : 0;
    const double top = lanes_top + rows;
    l.title = {pad, header_y, 118, caption_h + box_h + rows};
    const double first_x = pad + 118 + 14;
    double x = first_x;
    l.octave = stepper(x, 30, 54, 30);
    x += 14;
    l.tempo = stepper(x, 30, 78, 30);
    x += 14;
    l.division = stepper(x, 30, 112, 30);
    x += 30;  // the scale lock stands apart from the ports
    l.root = stepper(x, 30, 40, 30);
    x += 8;
    l.scale = stepper(x, 30, 150, 30);
    if (midi) {
        // Under the first row, from the same left edge: the notes, then the time.
        const double y = header_y + control_row_height;
        x = first_x;
        l.gate = stepper(x, 30, 64, 30, y);
        x += 14;
        l.velocity = stepper(x, 30, 48, 30, y);
        x += 14;
        l.channel = stepper(x, 30, 44, 30, y);
        x += 14;
        l.swing = stepper(x, 30, 64, 30, y);
        x += 14;
        l.sync = stepper(x, 30, 136, 30, y);
        x += 24;
        l.in_use = {x, y, design_width - pad - x, caption_h + box_h};
        // The keyboard's row: what a key does, then what the keys did, then
        // the switch that records them.
        const double y3 = y + control_row_height;
        x = first_x;
        l.transpose = stepper(x, 30, 100, 30, y3);
        x += 14;
        l.keys = stepper(x, 30, 100, 30, y3);
        x += 14;
        l.key_channel = stepper(x, 30, 48, 30, y3);
        x += 14;
        l.transposition = {x, y3, 124, caption_h + box_h};
        x += 124 + 24;
        l.record = {x, y3, design_width - pad - x, caption_h + box_h};
        const double mode_w = l.record.w / 3;
        for (size_t i = 0; i < l.record_modes.size(); ++i) {
            l.record_modes[i] = {x + static_cast<double>(i) * mode_w, y3 + caption_h, mode_w, box_h};
        }
    }

    const double status_y = ch - pad - status_h + 4;
    const double strip_y = status_y - 8 - strip_h;
    const double lanes_bottom = strip_y - 4;
    const double lx = pad + gutter, lw = cw - pad - lx;
    l.lanes_area = {lx, top, lw, lanes_bottom - top};
    l.count_strip = {lx, strip_y, lw, strip_h};
    // Four beats of four steps: a wider gap between the beats.
    const double each = (lw + lane_gap - 3 * beat_gap) / lane_count;
    for (int k = 0; k < lane_count; ++k) {
        const double x0 = lx + k * each + (k / 4) * beat_gap;
        const auto i = static_cast<size_t>(k);
        l.lanes[i] = {x0, top, each - lane_gap, lanes_bottom - top};
        l.names[i] = {x0, top, each - lane_gap, name_h};
        const double w = each - lane_gap;
        const double bars_bottom = lanes_bottom - (midi ? cells_h : 0);
        l.bars[i] = {x0, top + name_h, w, bars_bottom - top - name_h};
        if (midi) {
            const double cx = x0 + 3, cw = w - 6, left = std::round(cw * 0.55);
            l.trigs[i] = {cx, bars_bottom + 2, cw, cell_h};
            l.velocities[i] = {cx, bars_bottom + 20, left - 1, cell_h};
            l.ratchets[i] = {cx + left + 1, bars_bottom + 20, cw - left - 1, cell_h};
            l.conditions[i] = {cx, bars_bottom + 38, cw, cell_h};
        }
        l.numbers[i] = {x0, strip_y, each - lane_gap, strip_h};
    }
    // Right to left: Paste, Copy, Moves, Redo, Undo.
    const double button_gap = 6, bh = status_h - 4;
    l.paste = {cw - pad - 64, status_y, 64, bh};
    l.copy = {l.paste.x - button_gap - 64, status_y, 64, bh};
    l.moves = {l.copy.x - 14 - 76, status_y, 76, bh};
    l.redo = {l.moves.x - button_gap - 60, status_y, 60, bh};
    l.undo = {l.redo.x - button_gap - 60, status_y, 60, bh};
    l.status = {pad, status_y, l.undo.x - 12 - pad, bh};

    // Design units to pixels.
    l.title = scaled(l.title, u);
    for (Stepper* s : {&l.octave, &l.tempo, &l.division, &l.root, &l.scale, &l.gate, &l.velocity,
                       &l.channel, &l.swing, &l.sync, &l.transpose, &l.keys, &l.key_channel}) {
        scale_stepper(*s, u);
    }
    l.in_use = scaled(l.in_use, u);
    l.transposition = scaled(l.transposition, u);
    l.record = scaled(l.record, u);
    for (Rect& r : l.record_modes) {
        r = scaled(r, u);
    }
    l.lanes_area = scaled(l.lanes_area, u);
    l.count_strip = scaled(l.count_strip, u);
    for (size_t i = 0; i < lane_count; ++i) {
        l.lanes[i] = scaled(l.lanes[i], u);
        l.names[i] = scaled(l.names[i], u);
        l.bars[i] = scaled(l.bars[i], u);
        for (auto* cells : {&l.trigs, &l.velocities, &l.ratchets, &l.conditions}) {
            (*cells)[i] = scaled((*cells)[i], u);
        }
        l.numbers[i] = scaled(l.numbers[i], u);
    }
    l.status = scaled(l.status, u);
    l.copy = scaled(l.copy, u);
    for (Rect* r : {&l.undo, &l.redo, &l.moves}) {
        *r = scaled(*r, u);
    }
    l.paste = scaled(l.paste, u);
    return l;
}

Rect count_marker(const Layout& l, const int step_count) {
    const int n = std::clamp(step_count, 1, lane_count);
    const Rect& last = l.numbers[static_cast<size_t>(n - 1)];
    const double gap = n < lane_count ? l.numbers[static_cast<size_t>(n)].x - last.right() : 0;
    const double edge = last.right() + gap / 2;
    const double w = 14 * l.unit;
    return {edge - w / 2, last.y - 3 * l.unit, w, last.h + 6 * l.unit};
}

int lane_at(const Layout& l, const double x, const bool clamp) {
    const Rect& a = l.lanes_area;
    if (!(x >= a.x)) {  // also NaN
        return clamp ? 0 : -1;
    }
    if (x >= a.right()) {
        return clamp ? lane_count - 1 : lane_count;
    }
    // A lane owns the gap to its right.
    for (int k = lane_count - 1; k > 0; --k) {
        if (x >= l.lanes[static_cast<size_t>(k)].x) {
            return k;
        }
    }
    return 0;
}

}  // namespace quorvel::ui
