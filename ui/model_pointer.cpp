// The model: the pointer's gestures (press, drag, release, the wheel) and
// the notches that buttons and the wheel move values by.

#include "model.h"

#include "model_detail.h"
#include "pattern_text.h"

namespace quorvel::ui {

using namespace model_detail;

// --- Pointer ---------------------------------------------------------------

void Model::press(const double x, const double y, const unsigned mods, const double time) {
    // This close and the one in release bracket the gesture, so what a press and its drag write is
    // kept apart from the writes before and after it.
    history_.close();
    pointer_x_ = x;
    pointer_y_ = y;
    Hit h = hit(x, y);
    // An open text edit comes first. A press in its own box changes nothing, while a press
    // anywhere else commits the text and then goes on to act on what lies under the pointer.
    if (editing()) {
        if (h == edit_) {
            return;
        }
        commit_edit();
        if (editing()) {
            return;  // the text was refused: it stays open with the reason shown
        }
    }
    // An open list gets the press next. An item takes it whole; a press elsewhere closes the list
    // and goes on as an ordinary press, so one click can close one list and open another.
    if (menu_ != Menu::none) {
        const Menu was = menu_;
        if (h.part == Part::menu_item) {
            const int i = h.index;
            // The list is closed before its choice is carried out; `was` keeps which list it had
            // been, and menu_step_ still names the step for a condition.
            menu_ = Menu::none;
            mark();
            if (was == Menu::division) {
                write(ports_->division, division_values[static_cast<size_t>(i)].value);
                set_status("Division: " + division_text(), Tone::done);
            } else if (const Choice* c = choice(was)) {
                write(ports_->*c->port, (ports_->*c->points)[static_cast<size_t>(i)].value);
                set_status(std::string(c->name) + ": " + value_text(c->value), Tone::done);
            } else if (was == Menu::moves) {
                pattern_move(menu_moves[static_cast<size_t>(i)]);
            } else if (was == Menu::condition) {
                write_lane(Lane::condition, menu_step_, i);
                lane_status(menu_step_);
            } else if (was == Menu::root) {
                // The root list and the scale list each change one half of the lock and pass the
                // other half on from lock(), as set_lock takes both.
                set_lock(i, lock().scale);
                set_status("Scale lock: " + lock_text(), Tone::done);
            } else {
                set_lock(lock().root, i);
                set_status(lock().on() ? "Scale lock: " + lock_text() : "Scale lock off (chromatic)",
                           Tone::done);
            }
            return;
        }
        menu_ = Menu::none;
        mark();
        // Without this test the press would go on to click or lane_click and open the list again
        // at once. A condition cell must also be on the same step: another step's cell opens its
        // own list.
        const bool same_box = (was == Menu::division && h.part == Part::division_value) ||
                              (was == Menu::root && h.part == Part::root_value) ||
                              (was == Menu::scale && h.part == Part::scale_value) ||
                              (choice(was) && h.part == choice(was)->value) ||
                              (was == Menu::moves && h.part == Part::moves) ||
                              (was == Menu::condition && h.part == Part::condition_cell &&
                               h.index == menu_step_);
        if (same_box) {
            return;  // a second click on the name closes its list
        }
    }
    const Numeric* const typed_numeric = numeric(h.part);
    const bool typed_part = h.part == Part::step || h.part == Part::velocity_cell ||
                            (typed_numeric && h.part == typed_numeric->value);
    // Just the parts that take typed text or have a double-click action count here. Both presses
    // must hit the same part and index, and a clock that has gone backwards gives no double click.
    const bool double_click = typed_part && h == last_press_hit_ && time >= last_press_time_ &&
                              time - last_press_time_ < double_click_seconds;
    // A finished double click stores -1, so a third quick press does not pair with the second once
    // the clock has passed double_click_seconds.
    last_press_time_ = double_click ? -1 : time;
    last_press_hit_ = h;
    // From here motion and release go by this hit and not by what is under the pointer, so a drag
    // keeps its control after leaving its box.
    pressed_hit_ = h;
    mark();
    switch (h.part) {
    case Part::step:
        select(h.index);
        // Returning before dragging_ is set keeps the pointer's movement from changing the note
        // while its text is being edited.
        if (double_click) {
            begin_edit(h);
            return;
        }
        // The drag is measured from this anchor and not added up move by move, so rounding does
        // not build up. drag_lane_ is the last lane written, where drawing across lanes goes on
        // from.
        dragging_ = true;
        fine_ = (mods & mod_shift) != 0;
        drag_lane_ = h.index;
        anchor_y_ = y;
        anchor_value_ = step_base(h.index);
        step_status(h.index, "");
        break;
    case Part::trig_cell:
    case Part::velocity_cell:
    case Part::ratchet_cell:
    case Part::condition_cell: lane_click(h, mods, double_click); break;
    case Part::count_marker:
        // The press on the marker writes nothing; motion sets the count once the pointer moves.
        set_status("Step count: " + std::to_string(step_count()) + " (drag along the numbers)",
                   Tone::value);
        break;
    case Part::count_number:
        write(ports_->step_count, static_cast<float>(h.index + 1));
        set_status("Step count: " + std::to_string(step_count()), Tone::done);
        break;
    default:
        if (typed_numeric && h.part == typed_numeric->value) {
            if (double_click) {
                begin_edit(h);
                return;
            }
            // No flag is needed for this drag: motion knows it by pressed_hit_ being the value box
            // of a numeric.
            fine_ = (mods & mod_shift) != 0;
            value_anchor_y_ = y;
            value_anchor_ = shown(ports_->*typed_numeric->port);
            break;
        }
        click(h);
        break;
    }
}

// What the buttons and the boxes that open lists do, on the press itself. A less or more button
// becomes one whole notch on its value's part, so that buttons and the wheel share the arithmetic
// in nudge.
void Model::click(const Hit h) {
    if (const Numeric* n = numeric(h.part); n && h.part != n->value) {
        nudge(n->value, h.part == n->less ? -1 : 1, false);
        return;
    }
    if (const Choice* c = choice(h.part)) {
        if (h.part == c->value) {
            menu_ = c->menu;
            mark();
        } else {
            nudge(c->value, h.part == c->less ? -1 : 1, false);
        }
        return;
    }
    switch (h.part) {
    case Part::division_less: nudge(Part::division_value, -1, false); break;
    case Part::division_more: nudge(Part::division_value, 1, false); break;
    case Part::root_less: nudge(Part::root_value, -1, false); break;
    case Part::root_more: nudge(Part::root_value, 1, false); break;
    case Part::scale_less: nudge(Part::scale_value, -1, false); break;
    case Part::scale_more: nudge(Part::scale_value, 1, false); break;
    case Part::division_value: menu_ = Menu::division; mark(); break;
    case Part::root_value: menu_ = Menu::root; mark(); break;
    case Part::scale_value: menu_ = Menu::scale; mark(); break;
    case Part::record_mode: set_record(static_cast<Record>(h.index)); break;
    // Copy and paste go through key without modifiers, so the buttons and the Key values have one
    // path.
    case Part::copy: key(Key::copy, mod_none); break;
    case Part::paste: key(Key::paste, mod_none); break;
    case Part::undo: travel(false); break;
    case Part::redo: travel(true); break;
    case Part::moves: menu_ = Menu::moves; mark(); break;
    default: break;
    }
}

// A change of one notch: the wheel, a button, an arrow key.
void Model::nudge(const Part part, const int steps, const bool fine) {
    if (const Numeric* n = numeric(part)) {
        const uint32_t port = ports_->*n->port;
        if (!ports_->has(port)) {
            return;
        }
        // With v at 120.04, one fine notch up gives nearbyint(1201.4) / 10 = 120.1. Here n->fine
        // says just whether fine notches exist; their size is a tenth, while a drag in motion uses
        // n->fine as the size.
        const float v = shown(port);
        // A fine notch lands on whole tenths, as a notch lands on whole numbers.
        const float w = fine && n->fine > 0 ? std::nearbyint(v * 10 + static_cast<float>(steps)) / 10
                                            : whole_notches(v, steps);
        write(port, w);
        set_status(std::string(n->name) + ": " + value_text(n->value), Tone::value);
        return;
    }
    if (const Choice* c = choice(part)) {
        const auto& points = ports_->*c->points;
        // With no points the clamp below would get an upper bound of -1 and index an empty list.
        if (points.empty()) {
            return;
        }
        const int n = static_cast<int>(points.size());
        // A value that matches no point counts as the first one, so a notch up from it goes to the
        // second. The index stops at both ends and does not wrap.
        const int at = std::max(point_at(points, shown(ports_->*c->port)), 0);
        write(ports_->*c->port, points[static_cast<size_t>(std::clamp(at + steps, 0, n - 1))].value);
        set_status(std::string(c->name) + ": " + value_text(c->value), Tone::value);
        return;
    }
    switch (part) {
    case Part::division_value:
    case Part::division_less:
    case Part::division_more: {
        // Say v lies between listed A and B, and B is nearest. A notch up first takes i back to A,
        // so adding 1 lands on B; a notch down starts at B and lands on A. This needs
        // division_values to rise with the index.
        const float v = shown(ports_->division);
        int i = division_exact(v);
        if (i < 0) {
            // Off the list: the first notch goes to the listed value beside it.
            i = division_nearest(v);
            const float d = division_values[static_cast<size_t>(i)].value;
            if ((steps > 0 && d > v) || (steps < 0 && d < v)) {
                i -= steps > 0 ? 1 : -1;
            }
        }
        const int n = std::clamp(i + steps, 0, static_cast<int>(division_values.size()) - 1);
        write(ports_->division, division_values[static_cast<size_t>(n)].value);
        set_status("Division: " + division_text(), Tone::value);
        break;
    }
    case Part::root_value:
    case Part::root_less:
    case Part::root_more:
        // The remainder of a negative number is negative in C++, hence the added 12: root 0 with
        // one step down gives -1, then 11. The scale below wraps round its list in the same way.
        set_lock(((lock().root + steps) % 12 + 12) % 12, lock().scale);
        set_status("Scale lock: " + lock_text() + (lock().on() ? "" : " (pick a scale to lock)"),
                   Tone::value);
        break;
    case Part::scale_value:
    case Part::scale_less:
    case Part::scale_more: {
        const int n = static_cast<int>(scales.size());
        set_lock(lock().root, ((lock().scale + steps) % n + n) % n);
        set_status(lock().on() ? "Scale lock: " + lock_text() : "Scale lock off (chromatic)",
                   Tone::value);
        break;
    }
    case Part::record_mode:
        // The modes stop at both ends, as 0 to 2, so turning the wheel on does not go from the
        // last one back to the first.
        set_record(static_cast<Record>(std::clamp(static_cast<int>(record_) + steps, 0, 2)));
        break;
    case Part::count_marker:
    case Part::count_number:
        write(ports_->step_count, static_cast<float>(step_count() + steps));
        // The count is read again after the write, so the status tells what the port now holds and
        // not what was asked for.
        set_status("Step count: " + std::to_string(step_count()), Tone::value);
        break;
    default: break;
    }
}

// Quorvel's lock is the UI's; Quorvel MIDI's is its ports, written as any
// other control is (and undone so).
void Model::set_lock(const int root, const int scale) {
    if (ports_->has(ports_->root) && ports_->has(ports_->scale)) {
        write(ports_->root, static_cast<float>(root));
        write(ports_->scale, static_cast<float>(scale));
    } else {
        lock_ = {root, scale};
        mark();
    }
}

void Model::nudge_step(const int k, const int steps, const bool fine) {
    const double base = step_base(k);
    // Fine steps of ten cents exist just while the lock is off: 60.237 up one becomes 60.34,
    // rounded to whole cents. With the lock on, Shift makes no difference and the step is the
    // lock's own.
    if (const ScaleLock key = lock(); fine && !key.on()) {
        write_step(k, std::nearbyint((base + 0.1 * steps) * 100) / 100);
    } else {
        write_step(k, key.step(base, steps));
    }
    step_status(k, "");
}

void Model::drag_step(const double x, const double y, const unsigned mods) {
    const bool fine = (mods & mod_shift) != 0;
    if (fine != fine_) {
        // Shift pressed or let go in the middle: go on from here.
        fine_ = fine;
        anchor_y_ = y;
        anchor_value_ = step_base(drag_lane_);
    }
    const Layout& l = layout_;
    // The note follows the pointer at the scale of the bars, but a semitone takes at least 3
    // units. Bars 360 high over 36 semitones give 10 each; over 180 semitones they would give 2,
    // and at unit 1 the floor makes that 3.
    const double per_semitone =
        std::max(l.bars[0].h / (view_high_ - view_low_), 3 * l.unit);
    const double delta = (anchor_y_ - y) / per_semitone;  // semitones, up is positive
    const int lane = lane_at(l, x, true);
    double v;
    bool moved = lane != drag_lane_;
    // Travel of 0.37 semitones gives nearbyint(3.7) / 100, a change of 0.04.
    if (fine && !lock().on()) {
        v = anchor_value_ + std::nearbyint(delta * 10) / 100;  // a tenth as fast, in cents
        moved = moved || v != anchor_value_;
    } else {
        // With the lock on there are no cents to move by, so fine means four times the travel for
        // each step: a delta of 5 gives 1.25, rounded to 1.
        const double steps = std::nearbyint(fine ? delta / 4 : delta);
        v = anchor_value_ + steps;
        moved = moved || steps != 0;
    }
    if (!moved) {
        return;  // no write before the pointer has gone a semitone
    }
    if (lane != drag_lane_) {
        // Every lane that the pointer passed takes the pen's note.
        const int dir = lane > drag_lane_ ? 1 : -1;
        // A quick pointer can skip lanes between two events. Going from lane 2 to 5 writes 3, 4
        // and 5; lane 2 keeps what it had.
        for (int j = drag_lane_ + dir; j != lane + dir; j += dir) {
            write_step(j, v);
        }
        // The anchor stays as it was, so the pitch goes on from the step where the drag began and
        // not from the note found in the new lane.
        drag_lane_ = lane;
        select(lane);
    } else {
        write_step(lane, v);
    }
    step_status(lane, "");
}

void Model::motion(const double x, const double y, const unsigned mods) {
    pointer_x_ = x;
    pointer_y_ = y;
    const Layout& l = layout_;
    switch (pressed_hit_.part) {
    case Part::step:
        if (dragging_) {
            drag_step(x, y, mods);
            mark();  // the bubble follows the pointer
        }
        return;
    case Part::velocity_cell: {
        const int k = pressed_hit_.index;
        // Two units of height are one notch: 30 up at a unit of 1.5 gives 10. The count is taken
        // from where the press was, so each event replaces the last one's value.
        const double notches = std::nearbyint((value_anchor_y_ - y) / (2 * l.unit));
        // Back at the start the lane's own value returns. That may be 0 for Default, which
        // velocity_anchor_ cannot tell, since it holds the velocity that Default plays at.
        if (notches == 0) {
            write_lane(Lane::velocity, k, static_cast<int>(value_anchor_));
        } else {
            // Default lies below 1, as for a notch (see nudge_lane).
            const double n = velocity_anchor_ + notches;
            const bool from_default = value_anchor_ == 0 && notches < 0;
            write_lane(Lane::velocity, k,
                       n < 1 || from_default ? 0 : static_cast<int>(std::min(n, 127.0)));
        }
        lane_status(k);
        return;
    }
    case Part::count_marker: {
        // The count whose marker is nearest the pointer.
        int n = 1;
        // The strict comparison gives a tie to the lower count. Starting at 1 keeps the result
        // within 1 to lane_count however far out the pointer is.
        for (int c = 2; c <= lane_count; ++c) {
            if (std::fabs(count_marker(l, c).cx() - x) < std::fabs(count_marker(l, n).cx() - x)) {
                n = c;
            }
        }
        write(ports_->step_count, static_cast<float>(n));
        set_status("Step count: " + std::to_string(step_count()), Tone::value);
        return;
    }
    default:
        if (const Numeric* n = numeric(pressed_hit_.part); n && pressed_hit_.part == n->value) {
            const bool fine = (mods & mod_shift) != 0 && n->fine > 0;
            const uint32_t port = ports_->*n->port;
            // Shift changed during the drag: anchor again here, or the travel so far would be
            // counted anew at the other step size and the value would jump.
            if (fine != fine_) {
                fine_ = fine;
                value_anchor_y_ = y;
                value_anchor_ = shown(port);
            }
            const double steps = std::nearbyint((value_anchor_y_ - y) / (n->drag_units * l.unit));
            const double step_size = fine ? n->fine : 1;
            write(port, static_cast<float>(value_anchor_ + steps * step_size));
            set_status(std::string(n->name) + ": " + value_text(n->value), Tone::value);
            return;
        }
        break;
    }
    // Reached when no drag has taken the movement, so the highlight stays put while a value is
    // being dragged.
    const Hit h = hit(x, y);
    if (h != hover_) {
        hover_ = h;
        mark();
    }
}

void Model::release(const double x, const double y, const unsigned mods) {
    if (pressed_hit_.part == Part::step && dragging_) {
        // The release may come at a point that no motion event told of, so it counts as a last
        // move. The view is fitted after that, as drag_step scales its travel by view_low_ and
        // view_high_.
        drag_step(x, y, mods);
        dragging_ = false;
        fit_view();
    }
    if (pressed_hit_.part != Part::none) {
        pressed_hit_ = {};
        mark();
    }
    history_.close();
    // Drags leave hover_ alone, so it is brought up to date here for the place where the pointer
    // ended.
    const Hit h = hit(x, y);
    if (h != hover_) {
        hover_ = h;
        mark();
    }
}

// While a button is held the hover stays, since a drag may go outside the window and come back.
void Model::leave() {
    if (hover_.part != Part::none && pressed_hit_.part == Part::none) {
        hover_ = {};
        mark();
    }
}

void Model::scroll(const double x, const double y, const double dy, const unsigned mods) {
    if (!(dy != 0) || pressed_hit_.part != Part::none) {  // also NaN
        return;
    }
    // Just the direction counts: a large dy is still one notch.
    const int steps = dy > 0 ? 1 : -1;
    const bool fine = (mods & mod_shift) != 0;
    const Hit h = hit(x, y);
    if (h.part == Part::step) {
        select(h.index);
        nudge_step(h.index, steps, fine);
        fit_view();
    } else if (h.part == Part::trig_cell || h.part == Part::velocity_cell ||
               h.part == Part::ratchet_cell || h.part == Part::condition_cell) {
        select(h.index);
        const Lane lane = h.part == Part::trig_cell       ? Lane::trig
                          : h.part == Part::velocity_cell ? Lane::velocity
                          : h.part == Part::ratchet_cell  ? Lane::ratchet
                                                          : Lane::condition;
        // The wheel stops at the ends of a lane's range, unlike a click on a ratchet cell, which
        // wraps.
        nudge_lane(lane, h.index, steps, false);
    } else if (h.part != Part::copy && h.part != Part::paste && h.part != Part::menu_item) {
        // Over a less or more button the wheel moves that button's value. Parts that nudge has no
        // case for end in its default and change nothing.
        nudge(h.part, steps, fine);
    }
    history_.close();
}

}  // namespace quorvel::ui
