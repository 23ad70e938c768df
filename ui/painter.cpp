/*
 * Draws the whole window with cairo from a Model it reads and never changes. paint lays things
 * down from back to front: background, titles, steppers, lanes, count strip, status line, open
 * menu and drag bubble, so what comes later covers what came before. The small helpers talk
 * through the cairo context, which keeps the path, colour, font, line width and dash from one call
 * to the next, so a font must be set before a label, and a dash or line cap put back after use.
 * Text goes through label and fit, which shrink it to its box.
 */
#include "painter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "palette.h"

namespace quorvel::ui {
namespace {

using namespace palette;

// Sets the source for whatever is filled, stroked or written next. It stays in force until the
// next call, so one set can serve several shapes.
void set(cairo_t* cr, const Colour& c, const double alpha = 1) {
    cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), alpha);
}

// Adds a closed outline to the path and leaves the fill, stroke or clip to the caller. The radius
// is held to half the shorter side, as larger arcs would overlap: a box 20 by 6 asked for radius 5
// gets 3, which makes its ends half circles.
void rounded(cairo_t* cr, const Rect& r, double radius) {
    radius = std::min({radius, r.w / 2, r.h / 2});
    const double x = r.x, y = r.y, w = r.w, h = r.h;
    // cairo_arc draws a line from the current point to its start if there is one, and
    // cairo_show_text leaves one behind that cairo_restore does not take away. Starting a new
    // sub-path keeps that stray line out of the outline.
    cairo_new_sub_path(cr);
    // With y pointing down, angles grow clockwise. The corners go top right, bottom right, bottom
    // left, top left, and cairo joins each arc to the one before with a straight side.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// cairo_fill takes the whole current path and then clears it, so a path begun before this call
// would be filled along with the box. Stroke or fill any pending path first.
void fill_rounded(cairo_t* cr, const Rect& r, const double radius, const Colour& c,
                  const double alpha = 1) {
    rounded(cr, r, radius);
    set(cr, c, alpha);
    cairo_fill(cr);
}

void font(cairo_t* cr, const double size, const bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The advance, not the width of the ink: it counts the space around the letters, so it tells where
// the next text would start. It depends on the font set at the time of the call.
double text_width(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// Where a test records the texts as they are set; nothing else sets it.  Not
// thread_local: that would make the library need the dynamic loader.
std::vector<SetText>* recording = nullptr;

// cairo_set_font_size makes the font matrix a plain scale, so its yy entry is the size given to
// font or, after a shrink, to fit.
double font_size(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_font_matrix(cr, &m);
    return m.yy;
}

// Text cut to a width, with an ellipsis where it was cut.
std::string cut(cairo_t* cr, const std::string& s, const double width) {
    std::string t = s;
    // The ellipsis is measured along with the text, so that the two together fit. In a width too
    // small even for the ellipsis, the text runs empty and the ellipsis alone is returned.
    while (!t.empty() && text_width(cr, t + "...") > width) {
        t.pop_back();
        // Never cut a UTF-8 sequence in two.
        while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xc0) == 0x80) {
            t.pop_back();
        }
        // The lead byte of a longer sequence goes last. For a text ending in the bytes e2 96 b4,
        // the first pop takes b4, the loop takes 96 and this takes e2, so the whole character is
        // gone before the next measurement.
        if (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xc0) == 0xc0) {
            t.pop_back();
        }
    }
    return t + "...";
}

// Text set in a width, on the font that is set: at its size if it fits,
// else smaller, down to min_text_share of it (a name or a value keeps every
// character, as "F#-1" or "120.5 BPM" means nothing cut short).  Free text
// that is too long even then is cut.  Leaves the font at the size set.
std::string fit(cairo_t* cr, const std::string& s, const double width, const bool free) {
    // Kept apart from the shrinking size, because the floor is a share of the size first asked
    // for, not of the last one tried.
    const double wanted = font_size(cr);
    double size = wanted;
    std::string t = s;
    // Each pass measures again at the new size and stops once the text fits or the size is at the
    // floor. Text that fits at once never enters the loop and keeps its size.
    for (double w = text_width(cr, t); w > width && size > wanted * min_text_share;
         w = text_width(cr, t)) {
        // The width follows the size closely, but hinting may round it up:
        // a little below the share that would just fit, then again.
        size = std::max(wanted * min_text_share, std::min(size * 0.98, size * width / w));
        cairo_set_font_size(cr, size);
    }
    // Measured on the font as it now is, after the shrinking. Text that is not free comes back
    // whole even if it is still too wide, and then runs over its box.
    if (free && text_width(cr, t) > width) {
        t = cut(cr, t, width);
    }
    // Recorded after the shrink and the cut, so an entry holds both the text and size asked for
    // and those really drawn, with the final width beside the width allowed.
    if (recording != nullptr) {
        recording->push_back({s, t, wanted, size, text_width(cr, t), width, free});
    }
    return t;
}

enum class Align { left, centre, right };

// Text on a baseline placed so that capitals sit in the middle of the box.
void label(cairo_t* cr, const std::string& s, const Rect& box, const Align align,
           const Colour& c, const double alpha = 1, const bool free = false) {
    // fit may leave a smaller font behind and set changes the colour. The save and restore undo
    // both, so a caller can set a font once and write several labels with it, as menu does for its
    // items.
    cairo_save(cr);
    // This must come before the font extents and the width are read, since both have to belong to
    // the size that is drawn.
    const std::string t = fit(cr, s, box.w, free);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double w = text_width(cr, t);
    const double x = align == Align::left    ? box.x
                     : align == Align::right ? box.right() - w
                                             : box.cx() - w / 2;
    // Half of ascent less descent puts the line's middle on the box's middle, and the last term
    // lifts it slightly. With the centre at 20, an ascent of 14 and a descent of 4, the baseline
    // is 20 + 5 - 0.6 = 24.4.
    const double y = box.cy() + (fe.ascent - fe.descent) / 2 - fe.descent * 0.15;
    set(cr, c, alpha);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, t.c_str());
    cairo_restore(cr);
}

// Without an index any hit on the part matches, which suits parts that exist once. Parts repeated
// per step or per item must pass their index, or all of them would light up together.
bool is(const Hit& h, const Part p, const int index = -1) {
    return h.part == p && (index < 0 || h.index == index);
}

// Adds to the path without drawing, as the other glyphs do, so stepper can put both of its signs
// in one path and stroke or fill them at once.
void glyph_minus(cairo_t* cr, const Rect& r, const double u) {
    cairo_move_to(cr, r.cx() - 5 * u, r.cy());
    cairo_line_to(cr, r.cx() + 5 * u, r.cy());
}

void glyph_plus(cairo_t* cr, const Rect& r, const double u) {
    glyph_minus(cr, r, u);
    cairo_move_to(cr, r.cx(), r.cy() - 5 * u);
    cairo_line_to(cr, r.cx(), r.cy() + 5 * u);
}

// dir is 1 for right and -1 for left, and mirrors the x offsets. With -1 the tip is 4 * u left of
// the centre and the base 3 * u right of it. The outline is closed, as it is meant to be filled.
void glyph_arrow(cairo_t* cr, const Rect& r, const double u, const int dir) {
    cairo_move_to(cr, r.cx() + dir * 4 * u, r.cy());
    cairo_line_to(cr, r.cx() - dir * 3 * u, r.cy() - 5 * u);
    cairo_line_to(cr, r.cx() - dir * 3 * u, r.cy() + 5 * u);
    cairo_close_path(cr);
}

// Draws a caption over one plate with three cells: less, value, more. The plate comes first, then
// the hovered or pressed cell, the separators and the outline, so that a lit cell never hides the
// border. The parts passed in are what hover, press and typing are compared with, so they must be
// the ones that belong to this stepper.
void stepper(cairo_t* cr, const Model& m, const Stepper& s, const std::string& caption,
             const std::string& value, const Part less, const Part val, const Part more,
             const bool arrows, const Colour& accent, const bool accented) {
    const double u = m.layout().unit;
    font(cr, 10 * u, true);
    label(cr, caption, s.caption, Align::left, text_dim);
    // One box from the left edge of the less button to the right edge of the more button. It
    // relies on the three cells standing side by side in that order with the same top and height.
    const Rect whole = {s.less.x, s.less.y, s.more.right() - s.less.x, s.less.h};
    fill_rounded(cr, whole, 5 * u, panel);
    const Hit hover = m.hover(), pressed = m.pressed();
    for (const auto& [r, p] : {std::pair{s.less, less}, std::pair{s.value, val}, std::pair{s.more, more}}) {
        if (is(pressed, p) || is(hover, p)) {
            // The cell is a plain rectangle, so it is clipped to the plate's outline to keep its
            // square corners from showing past the round ones. The restore lifts the clip again;
            // without it everything drawn later would be cut to this plate.
            cairo_save(cr);
            rounded(cr, whole, 5 * u);
            cairo_clip(cr);
            set(cr, is(pressed, p) ? panel_pressed : panel_hover);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    // Separators between the buttons and the value.
    set(cr, background);
    cairo_set_line_width(cr, 1 * u);
    for (const double x : {s.value.x, s.more.x}) {
        cairo_move_to(cr, x, whole.y + 5 * u);
        cairo_line_to(cr, x, whole.bottom() - 5 * u);
    }
    cairo_stroke(cr);
    rounded(cr, whole, 5 * u);
    set(cr, accented ? accent : edge);
    cairo_set_line_width(cr, (accented ? 1.5 : 1) * u);
    cairo_stroke(cr);

    set(cr, text_main);
    // Arrows are areas and are filled, while minus and plus are bare lines and must be stroked, as
    // a line has no inside to fill.
    if (arrows) {
        glyph_arrow(cr, s.less, u, -1);
        glyph_arrow(cr, s.more, u, 1);
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, 2 * u);
        glyph_minus(cr, s.less, u);
        glyph_plus(cr, s.more, u);
        cairo_stroke(cr);
    }
    // While this value is typed into, a light field with the typed text takes the place of the
    // value. The bar at its end stands for the cursor. The text is free, so a long entry is cut
    // once it cannot shrink further.
    const bool editing = m.editing() && is(m.edit_target(), val);
    if (editing) {
        const Rect box = {s.value.x + 2 * u, s.value.y + 2 * u, s.value.w - 4 * u, s.value.h - 4 * u};
        fill_rounded(cr, box, 3 * u, text_main);
        font(cr, 14 * u, true);
        const std::string t = m.edit_text() + "|";
        label(cr, t, box, Align::centre, background, 1, true);
    } else {
        font(cr, 14 * u, true);
        label(cr, value, {s.value.x + 3 * u, s.value.y, s.value.w - 6 * u, s.value.h}, Align::centre,
              accented ? accent : text_main);
    }
}

// A disabled button differs in its text colour alone: its plate still answers to hover and press.
void button(cairo_t* cr, const Model& m, const Rect& r, const std::string& text, const Part p,
            const bool enabled = true) {
    const double u = m.layout().unit;
    const Colour c = is(m.pressed(), p) ? panel_pressed : is(m.hover(), p) ? panel_hover : panel;
    fill_rounded(cr, r, 5 * u, c);
    rounded(cr, r, 5 * u);
    set(cr, edge);
    cairo_set_line_width(cr, 1 * u);
    cairo_stroke(cr);
    font(cr, 12 * u, true);
    label(cr, text, r, Align::centre, enabled ? text_main : text_off);
}

// Maps a pitch to a height in the bar, view_low at the bottom edge and view_high at the top. With
// a view of 36..72 and a bar 360 high whose bottom is at 460, pitch 60 lies at 460 - 24 / 36 * 360
// = 220. Pitches outside the view land outside the bar, so callers limit the result themselves.
double pitch_y(const Model& m, const Rect& bar, const double v) {
    return bar.bottom() - (v - m.view_low()) / (m.view_high() - m.view_low()) * bar.h;
}

// Where a step's note column stands: its left and right edges, and the top
// of its cap at its pitch.
struct Column {
    // cap is the height of the cap, not a position, whereas the other three are coordinates.
    double x0, x1, top, cap;
};
// A note fills a row one semitone high around its pitch, so its top is at value + 0.5. The cap is
// a semitone high within 4 to 8 units, and the inset is 12 percent of the bar, at least 3 units.
// lanes works out the same numbers for the columns, so change both together or ties and slides no
// longer meet the caps.
Column column_of(const Model& m, const Rect& bar, const double value) {
    const double u = m.layout().unit;
    const double per_semitone = bar.h / (m.view_high() - m.view_low());
    const double inset = std::max(3 * u, bar.w * 0.12);
    return {bar.x + inset, bar.right() - inset, std::max(pitch_y(m, bar, value + 0.5), bar.y),
            std::clamp(per_semitone, 4 * u, 8 * u)};
}

// Quorvel MIDI's ties and slides, each joined to the step before (step 1's
// to the last active step's, from the left edge): a tie as a band at the
// held note's height, across to this step's end; a slide as a line from
// the note before down or up to this step's.
void joiners(cairo_t* cr, const Model& m, const std::array<StepView, lane_count>& views) {
    const Layout& l = m.layout();
    const double u = l.unit;
    const int count = m.step_count();
    for (int k = 0; k < lane_count; ++k) {
        const StepView& s = views[static_cast<size_t>(k)];
        if (s.trig != midi::Trig::tie && s.trig != midi::Trig::slide) {
            continue;
        }
        // Step 1 wraps round to the last active step: with a count of 12 it looks at index 11. The
        // count must be at least 1, or this would index before the array.
        const int before = k > 0 ? k - 1 : count - 1;
        const StepView& p = views[static_cast<size_t>(before)];
        if (!p.known || !s.known) {
            continue;
        }
        const Rect& bar = l.bars[static_cast<size_t>(k)];
        const Column here = column_of(m, bar, s.value);
        // Measured on this step's own bar, with the earlier step's value. Just its top and cap are
        // used below, never its edges.
        const Column was = column_of(m, bar, p.value);
        // Starts at the right edge of the earlier column. For step 1 that column is at the far end
        // of the window, so the joiner comes in from 3 units left of its own bar instead.
        const double from_x = k > 0 ? column_of(m, l.bars[static_cast<size_t>(before)], p.value).x1
                                    : bar.x - 3 * u;
        const double alpha = s.active ? 1 : 0.45;
        if (s.trig == midi::Trig::tie) {
            const Colour c = p.lit || s.lit ? lit_cap : note_cap;
            // The band starts 2 units inside the earlier column, and its width has the same 2
            // units added so that it still ends at this column's right edge: from 100 to 150 with
            // a unit of 1 gives x 98 and width 52.
            fill_rounded(cr, {from_x - 2 * u, was.top, here.x1 - from_x + 2 * u, was.cap}, 2 * u, c,
                         alpha);
        } else {
            set(cr, slide_line, alpha);
            cairo_set_line_width(cr, 2.5 * u);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, from_x, was.top + was.cap / 2);
            cairo_line_to(cr, here.x0 + 2 * u, here.top + here.cap / 2);
            cairo_stroke(cr);
            // The cap style stays in the context, so it goes back to butt here. Otherwise later
            // lines, such as the ratchet ticks, would grow round ends and become longer.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        }
    }
}

// A step's cells under its bar: what it does, its velocity (an accent's
// number), its ratchet (a tick a note) and its condition's short label.
void lane_cells(cairo_t* cr, const Model& m, const int k, const StepView& s) {
    const Layout& l = m.layout();
    const double u = l.unit;
    const auto i = static_cast<size_t>(k);
    // The rectangles are references into the layout, so each cell is paired with its part without
    // copying.
    const struct {
        const Rect& r;
        Part part;
    } cells[] = {{l.trigs[i], Part::trig_cell},
                 {l.velocities[i], Part::velocity_cell},
                 {l.ratchets[i], Part::ratchet_cell},
                 {l.conditions[i], Part::condition_cell}};
    for (const auto& c : cells) {
        const bool hot = s.hovered_cell == c.part || is(m.pressed(), c.part, k);
        fill_rounded(cr, c.r, 3 * u, hot ? panel_hover : panel, s.active ? 0.9 : 0.5);
    }
    // On a step beyond the active ones every coloured text falls back to the one off colour.
    const auto dim = [&s](const Colour& c) { return s.active ? c : text_off; };
    font(cr, 9 * u, true);
    // A step that simply plays is written in the off colour even when active, so that rests, ties
    // and slides stand out from the usual case.
    switch (s.trig) {
    case midi::Trig::play: label(cr, "PLAY", l.trigs[i], Align::centre, text_off); break;
    case midi::Trig::rest: label(cr, "REST", l.trigs[i], Align::centre, dim(text_main)); break;
    case midi::Trig::tie: label(cr, "TIE", l.trigs[i], Align::centre, dim(note_cap)); break;
    case midi::Trig::slide: label(cr, "SLIDE", l.trigs[i], Align::centre, dim(slide_line)); break;
    }
    // 0 means that the step has no velocity of its own; the cell then shows a faint "vel" in place
    // of a number.
    if (s.velocity != 0) {
        font(cr, 10 * u, true);
        label(cr, std::to_string(s.velocity), l.velocities[i], Align::centre, dim(accent_text));
    } else {
        font(cr, 9 * u, false);
        label(cr, "vel", l.velocities[i], Align::centre, text_off);
    }
    const Rect& rr = l.ratchets[i];
    const double gap = 3.5 * u, th = 8 * u;
    // Centres the group of ticks: with 3 of them the first is one gap left of the middle and the
    // last one gap right, while a single tick stands in the middle.
    const double x0 = rr.cx() - (s.ratchet - 1) * gap / 2;
    for (int n = 0; n < s.ratchet; ++n) {
        const double x = std::round(x0 + n * gap) + 0.5;
        cairo_move_to(cr, x, rr.cy() - th / 2);
        cairo_line_to(cr, x, rr.cy() + th / 2);
    }
    set(cr, s.ratchet > 1 ? dim(text_main) : text_off);
    cairo_set_line_width(cr, 1.5 * u);
    cairo_stroke(cr);
    // The condition is used directly as an index, so it must be a valid row of the table. Row 0 is
    // shown as a dash in the off colour.
    const auto& cond = midi::condition_table[static_cast<size_t>(s.condition)];
    font(cr, 9.5 * u, true);
    label(cr, s.condition == 0 ? std::string("\u2013") : std::string(cond.short_label),
          l.conditions[i], Align::centre, s.condition == 0 ? text_off : dim(condition_text));
}

// Paints in passes over the steps rather than finishing one lane at a time: plates, pitch rows,
// octave lines, columns and names, then joiners and cells, then labels and the typing field. A
// joiner crosses from one lane to the next, so it has to wait until both columns are there.
void lanes(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    const Rect& area = l.lanes_area;
    const Rect& bar0 = l.bars[0];
    // Taken from the first bar and used for all of them, which holds as long as the bars share one
    // height.
    const double per_semitone = bar0.h / (m.view_high() - m.view_low());
    const ScaleLock lock = m.lock();

    // Each step is read from the model once; the later passes, joiners and lane_cells work on this
    // same set of views.
    std::array<StepView, lane_count> views;
    for (int k = 0; k < lane_count; ++k) {
        views[static_cast<size_t>(k)] = m.step(k);
        const StepView& s = views[static_cast<size_t>(k)];
        const Rect& lane = l.lanes[static_cast<size_t>(k)];
        fill_rounded(cr, lane, 4 * u, s.lit ? lit_soft : s.active ? lane_on : lane_off);
        if (s.hovered && !s.lit) {
            fill_rounded(cr, lane, 4 * u, text_main, 0.04);
        }
    }

    // The rows behind the bars, each kind in one fill: black keys darker,
    // the scale's notes tinted while the lock is on, a line at every C.
    const long lo = static_cast<long>(m.view_low()), hi = static_cast<long>(m.view_high());
    // The kinds come in pairs, active steps first, so an even number means active; the loop's on
    // test and the two arrays below depend on this order. row_kinds is both their count and the
    // mark for a row that gets no fill.
    enum Row { black_on, black_off, scale_on, scale_off, root_on, root_off, row_kinds };
    const Colour row_colour[row_kinds] = {grid_black_key, grid_black_key, lock_row,
                                          lock_row,       lock_root,      lock_root};
    const double row_alpha[row_kinds] = {0.6, 0.35, 1, 0.5, 1, 0.5};
    // In a view too dense for it the rows are left out: 36 semitones in a bar 120 units high give
    // 3.3 units each, under the limit of 4.
    if (per_semitone >= 4 * u) {
        for (int kind = 0; kind < row_kinds; ++kind) {
            const bool on = kind % 2 == 0;
            for (long n = lo; n < hi; ++n) {
                // In C++ the remainder of a negative number is negative, so 12 is added and the
                // remainder taken again: -1 gives 11. The root test below needs this even for
                // ordinary notes, as note 0 with root 7 gives -7 and then 5.
                const long pc = ((n % 12) + 12) % 12;
                const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
                const bool in_scale = lock.on() && lock.contains(n);
                const bool root = in_scale && (((n - lock.root) % 12) + 12) % 12 == 0;
                // The root wins over the scale, and the scale over the black keys. A white key
                // outside the scale gets row_kinds, which equals no kind in the loop, so it is
                // never drawn.
                const Row row = root       ? (on ? root_on : root_off)
                                : in_scale ? (on ? scale_on : scale_off)
                                : black    ? (on ? black_on : black_off)
                                           : row_kinds;
                if (row != kind) {
                    continue;
                }
                for (int k = 0; k < lane_count; ++k) {
                    const StepView& s = views[static_cast<size_t>(k)];
                    // Active and inactive steps need different strengths and so separate fills. A
                    // lit lane is skipped in both, which leaves its own plate colour showing.
                    if (s.active != on || s.lit) {
                        continue;
                    }
                    const Rect& bar = l.bars[static_cast<size_t>(k)];
                    // On whole pixels: cairo fills those without antialiasing work.
                    const double top = pitch_y(m, bar, static_cast<double>(n) + 0.5);
                    // The bottom of one row is the top of the row below it, so both round to the
                    // same pixel and no gap opens between them. The limits keep the lowest row,
                    // which reaches half a semitone under the view, inside the bar.
                    const double y0 = std::round(std::max(top, bar.y));
                    const double y1 = std::round(std::min(top + per_semitone, bar.bottom()));
                    const double x0 = std::round(bar.x), x1 = std::round(bar.right());
                    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
                }
            }
            set(cr, row_colour[kind], row_alpha[kind]);
            cairo_fill(cr);
        }
    }
    cairo_set_line_width(cr, 1 * u);
    for (const bool on : {true, false}) {
        for (int k = 0; k < lane_count; ++k) {
            if (views[static_cast<size_t>(k)].active != on) {
                continue;
            }
            const Rect& bar = l.bars[static_cast<size_t>(k)];
            // Starts at the first C at or above the bottom of the view: 36 stays 36, as 47 / 12 *
            // 12 is 36 in whole numbers, and 40 becomes 48.
            for (long n = (lo + 11) / 12 * 12; n <= hi; n += 12) {
                // The line runs along the lower edge of C's row, between B and C, hence the -0.5.
                // The 0.5 added after rounding puts it on a pixel's centre, where a line one pixel
                // wide stays sharp.
                const double y = std::round(pitch_y(m, bar, static_cast<double>(n) - 0.5)) + 0.5;
                // A C at the very bottom of the view has its lower edge below the bar, so its line
                // is left out.
                if (y >= bar.y && y <= bar.bottom()) {
                    cairo_move_to(cr, bar.x, y);
                    cairo_line_to(cr, bar.right(), y);
                }
            }
        }
        set(cr, grid_c, on ? 1 : 0.5);
        cairo_stroke(cr);
    }

    for (int k = 0; k < lane_count; ++k) {
        const StepView& s = views[static_cast<size_t>(k)];
        const Rect& lane = l.lanes[static_cast<size_t>(k)];
        const Rect& bar = l.bars[static_cast<size_t>(k)];
        const Rect& name = l.names[static_cast<size_t>(k)];

        // The note: a column up to its pitch with a bright cap at the top.  A
        // step that rests is an empty cell, its note only outlined; a tied
        // step's own note is faint, the note it holds being the one before.
        const bool rest = s.trig == midi::Trig::rest, tie = s.trig == midi::Trig::tie;
        if (s.known && rest) {
            const double top = std::max(pitch_y(m, bar, s.value + 0.5), bar.y);
            const double cap = std::clamp(per_semitone, 4 * u, 8 * u);
            const double inset = std::max(3 * u, bar.w * 0.12);
            rounded(cr, {bar.x + inset, top, bar.w - 2 * inset, cap}, 2 * u);
            set(cr, text_off);
            cairo_set_line_width(cr, 1 * u);
            const double dash[] = {2 * u, 2 * u};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_stroke(cr);
            // The dash stays in the context as well; left on, it would break up every outline
            // drawn after this one.
            cairo_set_dash(cr, nullptr, 0, 0);
        } else if (s.known) {
            const double top = std::max(pitch_y(m, bar, s.value + 0.5), bar.y);
            const double cap = std::clamp(per_semitone, 4 * u, 8 * u);
            const double inset = std::max(3 * u, bar.w * 0.12);
            // From the top of the cap down to the foot of the bar, so the body lies under the cap
            // as well and the two join without a seam.
            const Rect column = {bar.x + inset, top, bar.w - 2 * inset, bar.bottom() - top};
            const Colour body = s.lit ? lit_bar : s.active ? note_bar : off_bar;
            const Colour head = s.lit ? lit_cap : s.active ? note_cap : off_cap;
            set(cr, body, tie ? 0.25 : s.active ? 0.8 : 0.7);
            const double cx0 = std::round(column.x), cx1 = std::round(column.right());
            const double cy0 = std::round(column.y), cy1 = std::round(column.bottom());
            cairo_rectangle(cr, cx0, cy0, cx1 - cx0, cy1 - cy0);
            cairo_fill(cr);
            if (tie) {
                fill_rounded(cr, {column.x, top, column.w, cap}, 2 * u, head, 0.35);
            } else if (s.in_scale) {
                fill_rounded(cr, {column.x, top, column.w, cap}, 2 * u, head);
            } else {
                // Off the locked scale: a hollow cap.
                rounded(cr, {column.x + 0.75 * u, top + 0.75 * u, column.w - 1.5 * u, cap - 1.5 * u}, 2 * u);
                set(cr, head);
                // Half of this line falls on each side of its path. The path was drawn in by 0.75
                // units, so the hollow cap ends up just as large as a filled one.
                cairo_set_line_width(cr, 1.5 * u);
                cairo_stroke(cr);
            }
        }

        // The name row: big note name, cents under it.
        if (s.lit) {
            fill_rounded(cr, {name.x, name.y, name.w, name.h}, 4 * u, lit);
        }
        const bool editing = m.editing() && is(m.edit_target(), Part::step, k);
        // The first match wins: a lit step is written dark on its bright plate whatever else
        // holds, and the warning for a note out of range shows on inactive steps too.
        const Colour name_colour = s.lit ? background
                                   : s.off_range ? warn
                                   : !s.active || rest ? text_off
                                   : tie ? text_dim
                                   : s.in_scale ? text_main
                                                : text_dim;
        // The size follows the unit until the lane gets narrow: with a unit of 1, a name box 60
        // wide gives 19, but one 40 wide gives 14.4.
        const double size = std::min(19 * u, name.w * 0.36);
        font(cr, size, true);
        if (!editing) {
            label(cr, s.name, {name.x + 2 * u, name.y + 4 * u, name.w - 4 * u, name.h * 0.5}, Align::centre,
                  name_colour);
            if (s.cents != 0) {
                font(cr, std::min(12 * u, name.w * 0.24), true);
                // std::to_string brings its own minus sign, so just the plus is added here: 12
                // becomes +12 and -7 stays -7, each followed by the cent sign.
                const std::string c = (s.cents > 0 ? "+" : "") + std::to_string(s.cents) + "\u00a2";
                label(cr, c, {name.x + 2 * u, name.y + name.h * 0.55, name.w - 4 * u, name.h * 0.35},
                      Align::centre, s.lit ? background : s.active ? lock_accent : text_off);
            }
        }
        if (s.selected) {
            rounded(cr, {lane.x + 0.75 * u, lane.y + 0.75 * u, lane.w - 1.5 * u, lane.h - 1.5 * u}, 4 * u);
            set(cr, s.lit ? lit : select_ring, 0.9);
            cairo_set_line_width(cr, 1.5 * u);
            cairo_stroke(cr);
        }
        if (s.lit) {
            rounded(cr, lane, 4 * u);
            set(cr, lit);
            cairo_set_line_width(cr, 2 * u);
            cairo_stroke(cr);
        }
    }

    // The first step answers for the whole pattern: if it has no lanes, no joiners or cells are
    // drawn for any step.
    if (views[0].has_lanes) {
        joiners(cr, m, views);
        for (int k = 0; k < lane_count; ++k) {
            lane_cells(cr, m, k, views[static_cast<size_t>(k)]);
        }
    }

    // The octave labels on the left, at each C.
    font(cr, 10 * u, false);
    for (long n = (lo + 11) / 12 * 12; n <= hi; n += 12) {
        const double y = pitch_y(m, bar0, static_cast<double>(n));
        // Counts octaves so that note 60 is C4 and note 0 is C-1. The label is centred on the note
        // itself, half a semitone above the line drawn for the same C.
        label(cr, "C" + std::to_string(n / 12 - 1), {area.x - 40 * u, y - 7 * u, 34 * u, 14 * u},
              Align::right, text_dim);
    }

    // The field typed into sits over its lane's name, wider if need be.
    if (m.editing() && m.edit_target().part == Part::step) {
        // The target's index picks the lane, so while a step is edited it must be one of the
        // lanes.
        const Rect& name = l.names[static_cast<size_t>(m.edit_target().index)];
        font(cr, 16 * u, true);
        const std::string t = m.edit_text() + "|";
        const double w = std::max(name.w, text_width(cr, t) + 16 * u);
        // Centred on the name but kept 2 units inside the window: a field 80 wide over a name
        // centred at 30 would start at -10 and is moved to 2.
        const double x = std::clamp(name.cx() - w / 2, 2 * u, l.width - w - 2 * u);
        const Rect box = {x, name.y + 6 * u, w, 30 * u};
        fill_rounded(cr, box, 4 * u, text_main);
        rounded(cr, box, 4 * u);
        set(cr, m.status_tone() == Tone::error ? error_text : lit);
        cairo_set_line_width(cr, 2 * u);
        cairo_stroke(cr);
        label(cr, t, box, Align::centre, background, 1, true);
    }
}

void count_strip(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    const int count = m.step_count();
    const int lit_k = m.lit_step();
    for (int k = 0; k < lane_count; ++k) {
        const Rect& r = l.numbers[static_cast<size_t>(k)];
        const bool active = k < count;
        // The lit step wins over the hovered one, and that over the plain active plate. An
        // inactive number that is neither gets no plate at all.
        if (k == lit_k) {
            fill_rounded(cr, r, 3 * u, lit);
        } else if (is(m.hover(), Part::count_number, k)) {
            fill_rounded(cr, r, 3 * u, panel_hover);
        } else if (active) {
            fill_rounded(cr, r, 3 * u, panel);
        }
        // The first step of each beat stands out.
        font(cr, (k % 4 == 0 ? 12 : 10.5) * u, k % 4 == 0);
        label(cr, std::to_string(k + 1), r, Align::centre,
              k == lit_k ? background : active ? (k % 4 == 0 ? text_main : text_dim) : text_off);
    }
    // The marker: a grip at the end of the last active step, with a line up
    // the lanes where the loop turns.
    const Rect mk = count_marker(l, count);
    set(cr, lit, 0.5);
    cairo_set_line_width(cr, 1.5 * u);
    const double dash[] = {4 * u, 4 * u};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, mk.cx(), l.lanes_area.y);
    cairo_line_to(cr, mk.cx(), mk.y);
    cairo_stroke(cr);
    // Back to solid lines, so that the grip's two strokes below are not dashed.
    cairo_set_dash(cr, nullptr, 0, 0);
    const bool hot = is(m.hover(), Part::count_marker) || is(m.pressed(), Part::count_marker);
    fill_rounded(cr, mk, 4 * u, hot ? lit_cap : lit);
    set(cr, background);
    cairo_set_line_width(cr, 1.2 * u);
    for (const double dx : {-2.5 * u, 2.5 * u}) {
        cairo_move_to(cr, mk.cx() + dx, mk.y + 8 * u);
        cairo_line_to(cr, mk.cx() + dx, mk.bottom() - 8 * u);
    }
    cairo_stroke(cr);
}

void status_line(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    const Tone tone = m.status_tone();
    if (tone == Tone::error) {
        fill_rounded(cr, l.status, 4 * u, error_back);
    }
    font(cr, 12 * u, tone != Tone::hint);
    const Colour c = tone == Tone::error ? error_text
                     : tone == Tone::done ? done_text
                     : tone == Tone::value ? text_main
                                           : text_dim;
    // The message is marked as free text, so a long one is cut with an ellipsis once it has shrunk
    // as far as it may.
    label(cr, m.status(), {l.status.x + 8 * u, l.status.y, l.status.w - 16 * u, l.status.h},
          Align::left, c, 1, true);
    button(cr, m, l.undo, "Undo", Part::undo, m.can_undo());
    button(cr, m, l.redo, "Redo", Part::redo, m.can_redo());
    button(cr, m, l.moves, "Moves \u25b4", Part::moves);
    button(cr, m, l.copy, "Copy", Part::copy);
    button(cr, m, l.paste, "Paste", Part::paste);
}

void menu(cairo_t* cr, const Model& m) {
    if (m.menu() == Menu::none) {
        return;
    }
    const double u = m.layout().unit;
    const auto items = m.menu_items();
    const auto rects = m.menu_rects();
    // front and back below need at least one rectangle, so an open menu without any stops here.
    if (rects.empty()) {
        return;
    }
    // Spans from the first item's top to the last one's bottom with the first one's width, which
    // assumes a single column listed from the top down.
    const Rect all = {rects.front().x, rects.front().y, rects.front().w,
                      rects.back().bottom() - rects.front().y};
    fill_rounded(cr, {all.x + 3 * u, all.y + 4 * u, all.w, all.h}, 6 * u, hex(0x000000), 0.45);
    fill_rounded(cr, all, 6 * u, hex(0x2a2f3a));
    rounded(cr, all, 6 * u);
    set(cr, edge);
    cairo_set_line_width(cr, 1 * u);
    cairo_stroke(cr);
    const int current = m.menu_current();
    font(cr, 13 * u, true);
    for (size_t i = 0; i < rects.size(); ++i) {
        // Rectangles and items are matched by index, so there must be an item for every rectangle.
        const Rect& r = rects[i];
        const bool hot = is(m.hover(), Part::menu_item, static_cast<int>(i));
        if (static_cast<int>(i) == current) {
            fill_rounded(cr, {r.x + 3 * u, r.y + 1 * u, r.w - 6 * u, r.h - 2 * u}, 4 * u, lit);
        } else if (hot) {
            fill_rounded(cr, {r.x + 3 * u, r.y + 1 * u, r.w - 6 * u, r.h - 2 * u}, 4 * u, hex(0x454d5e));
        }
        // An item's key, after a tab, stands dimmed at the right.
        const size_t tab = items[i].find('\t');
        const Rect text_box = {r.x + 12 * u, r.y, r.w - 24 * u, r.h};
        if (tab != std::string::npos) {
            font(cr, 11 * u, false);
            label(cr, items[i].substr(tab + 1), text_box, Align::right, text_dim);
            // Back to the item font after the smaller one for the key, for this item's text and
            // for the items that follow.
            font(cr, 13 * u, true);
        }
        // Without a tab the position is npos, and substr then returns the whole text. "A" and "B"
        // with a tab between them give A at the left and B at the right.
        label(cr, items[i].substr(0, tab), text_box, Align::left,
              static_cast<int>(i) == current ? background : text_main);
    }
}

void bubble(cairo_t* cr, const Model& m) {
    std::string text;
    double x = 0, y = 0;
    // Fills in the text and the point to stand by; false means there is nothing to show, and the
    // three variables are not used.
    if (!m.drag_bubble(text, x, y)) {
        return;
    }
    const Layout& l = m.layout();
    const double u = l.unit;
    font(cr, 16 * u, true);
    const double w = text_width(cr, text) + 20 * u, h = 28 * u;
    // Stands to the right of the point and above it, held 2 units inside the window. With a unit
    // of 1 and a point at y 20, the top would be 20 - 28 - 10 = -18 and becomes 2.
    const double bx = std::clamp(x + 14 * u, 2 * u, l.width - w - 2 * u);
    const double by = std::clamp(y - h - 10 * u, 2 * u, l.height - h - 2 * u);
    const Rect r = {bx, by, w, h};
    fill_rounded(cr, {r.x + 2 * u, r.y + 3 * u, r.w, r.h}, 6 * u, hex(0x000000), 0.4);
    fill_rounded(cr, r, 6 * u, text_main);
    label(cr, text, r, Align::centre, background);
}

// Quorvel MIDI's second row: the notes' gate, velocity and channel, the
// swing, the sync, and the tempo in use (the host's, in the lit colour).
void notes_row(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    // One line for each stepper. The value part does double duty: it picks the text to show and is
    // the part that hover and typing are matched against.
    const struct {
        const Stepper& s;
        const char* caption;
        Part less, value, more;
        bool arrows;
    } row[] = {
        {l.gate, "GATE", Part::gate_less, Part::gate_value, Part::gate_more, false},
        {l.velocity, "VELOCITY", Part::velocity_less, Part::velocity_value, Part::velocity_more, false},
        {l.channel, "CHANNEL", Part::channel_less, Part::channel_value, Part::channel_more, false},
        {l.swing, "SWING", Part::swing_less, Part::swing_value, Part::swing_more, false},
        {l.sync, "SYNC", Part::sync_less, Part::sync_value, Part::sync_more, true},
    };
    for (const auto& c : row) {
        stepper(cr, m, c.s, c.caption, m.value_text(c.value), c.less, c.value, c.more, c.arrows, lit,
                false);
    }
    const Rect& r = l.in_use;
    const bool host = m.host_tempo();
    font(cr, 10 * u, true);
    // The host's tempo comes first; the missing one is named only when the host's is not in use,
    // and otherwise the caption is the neutral one.
    const char* caption = host ? "HOST TEMPO" : m.no_host_tempo() ? "NO HOST TEMPO" : "TEMPO IN USE";
    label(cr, caption, {r.x, r.y, r.w, 15 * u}, Align::left, text_dim);
    const Rect box = {r.x, r.y + 15 * u, r.w, r.h - 15 * u};
    rounded(cr, box, 5 * u);
    set(cr, host ? lit : edge);
    cairo_set_line_width(cr, (host ? 1.5 : 1) * u);
    cairo_stroke(cr);
    font(cr, 14 * u, true);
    label(cr, m.in_use_text(), {box.x + 3 * u, box.y, box.w - 6 * u, box.h}, Align::centre,
          host ? lit : text_main);
}

// Quorvel MIDI's third row: what a key does, the keys' move now, and the
// switch that records the keys into the steps (red while it records).
void keyboard_row(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    // Any value but 0 counts as on. It accents the first stepper and lights the amount by which
    // the keys move the notes.
    const bool transposing = m.shown(m.ports().transpose) != 0;
    stepper(cr, m, l.transpose, "TRANSPOSE BY KEYS", m.transpose_text(), Part::transpose_less,
            Part::transpose_value, Part::transpose_more, true, lit, transposing);
    stepper(cr, m, l.keys, "KEYS", m.keys_text(), Part::keys_less, Part::keys_value, Part::keys_more,
            true, lit, false);
    stepper(cr, m, l.key_channel, "KEY CHANNEL", m.key_channel_text(), Part::key_channel_less,
            Part::key_channel_value, Part::key_channel_more, false, lit, false);

    const Rect& r = l.transposition;
    font(cr, 10 * u, true);
    label(cr, "KEYS MOVE BY", {r.x, r.y, r.w, 15 * u}, Align::left, text_dim);
    const Rect box = {r.x, r.y + 15 * u, r.w, r.h - 15 * u};
    rounded(cr, box, 5 * u);
    set(cr, edge);
    cairo_set_line_width(cr, 1 * u);
    cairo_stroke(cr);
    font(cr, 14 * u, true);
    label(cr, m.transposition_text(), {box.x + 3 * u, box.y, box.w - 6 * u, box.h}, Align::centre,
          transposing ? lit : text_dim);

    const Rect& rec = l.record;
    font(cr, 10 * u, true);
    label(cr, "RECORD KEYS (CTRL+E)", {rec.x, rec.y, rec.w, 15 * u}, Align::left, text_dim);
    const Rect whole = {rec.x, rec.y + 15 * u, rec.w, rec.h - 15 * u};
    fill_rounded(cr, whole, 5 * u, panel);
    // The order must follow the values of Record, since the current mode is compared with the
    // index, and there must be a name for each segment in the layout.
    static const char* const modes[] = {"Off", "Step", "Live"};
    for (size_t i = 0; i < l.record_modes.size(); ++i) {
        const Rect& seg = l.record_modes[i];
        const bool on = static_cast<size_t>(m.record()) == i;
        const bool hot = is(m.hover(), Part::record_mode, static_cast<int>(i)) ||
                         is(m.pressed(), Part::record_mode, static_cast<int>(i));
        const Rect inner = {seg.x + 2 * u, seg.y + 2 * u, seg.w - 4 * u, seg.h - 4 * u};
        if (on) {
            // Off, when chosen, gets a quiet plate; the recording colour is kept for the other two
            // modes, as in the outline below.
            fill_rounded(cr, inner, 4 * u, i == 0 ? panel_pressed : record_on);
        } else if (hot) {
            fill_rounded(cr, inner, 4 * u, panel_hover);
        }
        font(cr, 13 * u, true);
        label(cr, modes[i], {inner.x + 2 * u, inner.y, inner.w - 4 * u, inner.h}, Align::centre,
              on ? text_main : text_dim);
    }
    rounded(cr, whole, 5 * u);
    set(cr, m.record() != Record::off ? record_on : edge);
    cairo_set_line_width(cr, (m.record() != Record::off ? 1.5 : 1) * u);
    cairo_stroke(cr);
}

}  // namespace

// Keeps the pointer, not a copy, so the vector must outlive the paints that follow or be taken off
// with a null pointer. Entries are added after those already there; clearing them is up to the
// caller.
void record_texts(std::vector<SetText>* texts) { recording = texts; }

// Draws one complete frame. It may be called at any time with a usable context, as nothing is
// carried over from an earlier frame, and the save and restore give the caller back its own
// settings.
void paint(cairo_t* cr, const Model& m) {
    const Layout& l = m.layout();
    const double u = l.unit;
    cairo_save(cr);
    // Fast antialiasing: the shapes are boxes and round corners, and it
    // draws the window in two thirds of the time.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
    set(cr, background);
    cairo_paint(cr);

    const PluginPorts& ports = m.ports();
    font(cr, 21 * u, true);
    label(cr, std::string(ports.title), {l.title.x, l.title.y + 2 * u, l.title.w, 26 * u}, Align::left,
          text_main);
    // Without a tag the subtitle moves up into its place: 28 units below the title's top instead
    // of 54.
    const double tag_h = ports.tag.empty() ? 0 : 26 * u;
    if (!ports.tag.empty()) {
        label(cr, std::string(ports.tag), {l.title.x, l.title.y + 28 * u, l.title.w, 26 * u},
              Align::left, lit);
    }
    font(cr, 10 * u, false);
    label(cr, std::string(ports.subtitle), {l.title.x, l.title.y + 28 * u + tag_h, l.title.w, 14 * u},
          Align::left, text_dim);

    stepper(cr, m, l.octave, "OCTAVE", m.octave_text(), Part::octave_less, Part::octave_value,
            Part::octave_more, false, lit, false);
    stepper(cr, m, l.tempo, "TEMPO", m.tempo_text(), Part::tempo_less, Part::tempo_value,
            Part::tempo_more, false, lit, false);
    // These two rows belong to the MIDI face alone, so the other face skips them.
    if (l.face == Face::midi) {
        notes_row(cr, m);
        keyboard_row(cr, m);
    }
    stepper(cr, m, l.division, "DIVISION", m.division_text(), Part::division_less,
            Part::division_value, Part::division_more, true, lit, false);
    const ScaleLock lock = m.lock();
    // Root and scale are shown even while the lock is off, and both index their tables directly,
    // so they must hold valid values in either state.
    stepper(cr, m, l.root, "ROOT", std::string(root_names[static_cast<size_t>(lock.root)]),
            Part::root_less, Part::root_value, Part::root_more, true, lock_accent, lock.on());
    stepper(cr, m, l.scale, lock.on() ? "SCALE LOCK: ON" : "SCALE LOCK: OFF",
            std::string(scales[static_cast<size_t>(lock.scale)].name), Part::scale_less,
            Part::scale_value, Part::scale_more, true, lock_accent, lock.on());

    lanes(cr, m);
    // Comes after the lanes because the marker's dashed line runs up across them and would
    // otherwise be painted over.
    count_strip(cr, m);
    status_line(cr, m);
    // The menu and the bubble lie over the other parts, so anything new in the window belongs
    // above this call.
    menu(cr, m);
    bubble(cr, m);
    (void)u;
    cairo_restore(cr);
}

}  // namespace quorvel::ui
