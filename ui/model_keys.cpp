// The model: keys, and typing into a step or a value.

#include "model.h"

#include "model_detail.h"
#include "pattern_text.h"

namespace quorvel::ui {

using namespace model_detail;

// --- Keys and typing -------------------------------------------------------

void Model::key(const Key k, const unsigned mods) {
    history_.close();  // a key is a step of its own
    const bool shift = (mods & mod_shift) != 0;
    // An open field takes every key: those not handled here are swallowed, so undo, the moves and
    // the arrows do nothing until the edit ends.
    if (editing()) {
        switch (k) {
        case Key::enter: commit_edit(); break;
        case Key::escape: cancel_edit(); break;
        case Key::backspace:
            // The first Backspace after begin_edit() clears the whole old text, later ones take
            // one character. Removing a single byte is enough, since text() lets only ASCII into
            // the field.
            if (edit_fresh_) {
                edit_text_.clear();
                edit_fresh_ = false;
            } else if (!edit_text_.empty()) {
                edit_text_.pop_back();
            }
            mark();
            break;
        default: break;
        }
        return;
    }
    // Any key closes an open menu. Escape stops there; every other key goes on to do its usual
    // work as well.
    if (menu_ != Menu::none) {
        menu_ = Menu::none;
        mark();
        if (k == Key::escape) {
            return;
        }
    }
    if (k == Key::undo || k == Key::redo) {
        travel(k == Key::redo);
        return;
    }
    // Tried before the plain keys below, because the arrows and Page Up/Down serve both: without
    // Ctrl and Shift together key_move() gives nothing for them and they fall through to the
    // switch.
    if (const std::optional<Move> move = key_move(k, mods)) {
        pattern_move(*move);
        return;
    }
    if (k == Key::record) {
        if (ports_->has(ports_->key_in)) {
            // Steps round the three record modes: from the value 2, (2 + 1) % 3 goes back to 0.
            set_record(static_cast<Record>((static_cast<int>(record_) + 1) % 3));
        }
        return;
    }
    if (k != Key::copy && k != Key::paste && k != Key::escape && k != Key::other) {
        select(selected_);  // shows the ring from the first key on
    }
    switch (k) {
    case Key::left: select(selected_ - 1); step_status(selected_, ""); break;
    case Key::right: select(selected_ + 1); step_status(selected_, ""); break;
    case Key::home: select(0); step_status(selected_, ""); break;
    case Key::end: select(step_count() - 1); step_status(selected_, ""); break;
    case Key::up: nudge_step(selected_, 1, shift); fit_view(); break;
    case Key::down: nudge_step(selected_, -1, shift); fit_view(); break;
    case Key::page_up:
    case Key::page_down:
        // An octave is 12 semitones. The status is made after the write, so that it tells of the
        // step as it now stands.
        write_step(selected_, step_base(selected_) + (k == Key::page_up ? 12 : -12));
        step_status(selected_, "");
        fit_view();
        break;
    case Key::enter: begin_edit({Part::step, selected_}); break;
    case Key::space:
        if (record_ == Record::step) {
            record_rest();
        }
        break;
    case Key::backspace:
        if (record_ == Record::step) {
            record_back();
        }
        break;
    case Key::escape: hint(); break;
    // Nothing reaches the clipboard here: the text waits in copy_text_ until take_copy() hands it
    // over, once. Only the steps within the step count are copied, with their lanes where the
    // plugin has them.
    case Key::copy: {
        std::vector<PatternStep> steps(static_cast<size_t>(step_count()));
        for (int j = 0; j < step_count(); ++j) {
            PatternStep& s = steps[static_cast<size_t>(j)];
            s.note = static_cast<float>(step_base(j));
            if (ports_->has_lanes()) {
                s.lanes = {lane_value(Lane::trig, j), lane_value(Lane::velocity, j),
                           lane_value(Lane::condition, j), lane_value(Lane::ratchet, j)};
            }
        }
        copy_text_ = pattern_text(steps);
        copy_pending_ = true;
        set_status("Copied " + std::to_string(step_count()) + " steps: " + copy_text_, Tone::done);
        break;
    }
    // Only raises a flag, which take_paste_request() reads and clears. The text comes in later
    // through paste(), or paste_failed() reports why it did not.
    case Key::paste:
        paste_pending_ = true;
        set_status("Reading the clipboard...", Tone::hint);
        break;
    default: break;
    }
}

void Model::text(const std::string_view utf8) {
    std::string add;
    // Keeps printable ASCII and turns the two accidental signs into the letters the note parser is
    // given; other bytes are dropped. Each sign is three bytes in UTF-8, so i skips two and the
    // loop's own step takes the third.
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c < 0x7f) {
            add += static_cast<char>(c);
        } else if (utf8.substr(i, 3) == "\u266f") {  // the sharp sign
            add += '#';
            i += 2;
        } else if (utf8.substr(i, 3) == "\u266d") {  // the flat sign
            add += 'b';
            i += 2;
        }
    }
    if (add.empty()) {
        return;
    }
    if (!editing()) {
        // Quorvel MIDI's lane keys act on the selected step, each character
        // once; a note letter or a digit starts typing into the selected step.
        const char c = add[0];
        if (ports_->has_lanes() && menu_ == Menu::none) {
            bool any = false;
            for (const char each : add) {
                history_.close();
                // lane_key() stands first so that it runs for each character; the other way round,
                // the first one taken would stop the rest from being tried.
                any = lane_key(each) || any;
            }
            history_.close();
            // One character taken as a lane key uses up the whole input, so none of it also starts
            // an edit.
            if (any) {
                return;
            }
        }
        const bool starts = (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || (c >= '0' && c <= '9');
        if (!starts || menu_ != Menu::none) {
            return;
        }
        begin_edit({Part::step, selected_});
    }
    if (edit_fresh_) {
        edit_text_.clear();
        edit_fresh_ = false;
    }
    // Cut to edit_max characters: with 20 in the field and 10 more coming in, the first 4 of those
    // are kept.
    edit_text_ = (edit_text_ + add).substr(0, edit_max);
    mark();
}

// Opens a step or a numeric value for typing, filled with its present text. A press or drag under
// way is dropped, so that it does not go on beneath the field.
void Model::begin_edit(const Hit target) {
    edit_ = target;
    pressed_hit_ = {};
    dragging_ = false;
    if (target.part == Part::step) {
        select(target.index);
        edit_text_ = note_text(static_cast<float>(step_base(target.index)));
        set_status("Step " + std::to_string(target.index + 1) +
                       ": type a note (C4, F#3, Bb2, D4+50c) or a number 0..127; "
                       "Enter sets it, Esc cancels",
                   Tone::hint);
    } else if (const Numeric* n = numeric(target.part)) {
        const PortInfo& p = ports_->info(ports_->*n->port);
        const float v = shown(p.index);
        // A value of 0 that has a name is shown by it, so a key channel of 0 opens as Omni.
        edit_text_ = n->zero != nullptr && v == 0 ? n->zero : short_number(v, false);
        set_status(std::string(n->name) + ": type " + range_text(*n, p) + n->unit +
                       "; Enter sets it, Esc cancels",
                   Tone::hint);
    }
    // The old text goes at the first key typed, as a selected field's does.
    edit_fresh_ = true;
    mark();
}

void Model::cancel_edit() {
    edit_ = {};
    edit_text_.clear();
    hint();
    mark();
}

// Blank text counts as a cancel. Text that is refused returns early with edit_ and edit_text_
// untouched, so the field stays open to be corrected.
void Model::commit_edit() {
    const Hit target = edit_;
    const std::string text = edit_text_;
    if (text.find_first_not_of(' ') == std::string::npos) {
        cancel_edit();
        return;
    }
    if (target.part == Part::step) {
        const auto v = notes::parse_note(text);
        if (!v) {
            set_status("\"" + text + "\" is not a note: type C4, F#3, Bb2, D4+50c or 0..127",
                       Tone::error);
            return;
        }
        // The first step's port gives the note range for every step.
        const PortInfo& p = ports_->info(ports_->step_1);
        // Written as a negated range test so that a NaN, which fails every comparison, is refused
        // too.
        if (!(*v >= p.minimum && *v <= p.maximum)) {
            set_status("\"" + text + "\" is outside the notes 0..127 (C-1..G9)", Tone::error);
            return;
        }
        edit_ = {};
        write_step(target.index, *v);
        const double landed = step_base(target.index);
        if (landed != *v) {
            step_status(target.index, text + " is not in " + lock_text() + ", so it lands on " +
                                          with_cents(landed) + ".  ");
        } else {
            step_status(target.index, "");
        }
        fit_view();
    } else if (const Numeric* n = numeric(target.part)) {
        const uint32_t port = ports_->*n->port;
        // The unit may be typed after the number: "96 bpm", "60 %".
        std::string t = lower(text);
        // The unit is compared in lower case and without its leading space. For the tempo, "96
        // BPM" becomes "96 bpm", loses "bpm", and number() trims the space left over. A unit typed
        // alone is not longer than itself, so it stays and is refused as no number.
        std::string unit = lower(n->unit);
        unit.erase(0, unit.find_first_not_of(' '));
        if (!unit.empty() && t.size() > unit.size() &&
            t.compare(t.size() - unit.size(), unit.size(), unit) == 0) {
            t.resize(t.size() - unit.size());
        }
        // The name of zero is accepted in any case: "omni" gives 0 without going through number().
        const auto v = n->zero != nullptr && t == lower(n->zero) ? std::optional(0.0) : number(t);
        const PortInfo& p = ports_->info(port);
        if (!v || !(*v >= p.minimum && *v <= p.maximum)) {
            set_status("\"" + text + "\": the " + lower(n->name) + " takes " + range_text(*n, p),
                       Tone::error);
            return;
        }
        edit_ = {};
        write(port, static_cast<float>(*v));
        set_status(std::string(n->name) + ": " + value_text(n->value), Tone::done);
    }
    // Reached only once a value has been written.
    edit_text_.clear();
    mark();
}

}  // namespace quorvel::ui
