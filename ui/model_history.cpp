// The model: undo and redo, and the moves on the whole pattern.

#include "model.h"

#include "model_detail.h"
#include "pattern_text.h"

namespace quorvel::ui {

using namespace model_detail;

// --- Undo and moves --------------------------------------------------------

bool Model::can_undo() const {
    return history_.can_undo(values_.data(), [this](const uint32_t p, const float v) { return ports_->clamp(p, v); });
}

bool Model::can_redo() const {
    return history_.can_redo(values_.data(), [this](const uint32_t p, const float v) { return ports_->clamp(p, v); });
}

// Undo and redo share this path: the history works out the port writes that bring the other state
// back and how many steps it had to drop, and this applies the writes and reports both.
void Model::travel(const bool redo) {
    pressed_hit_ = {};  // a drag under way ends here
    dragging_ = false;
    const auto clamp = [this](const uint32_t port, const float v) { return ports_->clamp(port, v); };
    const History::Travel t =
        redo ? history_.redo(values_.data(), clamp) : history_.undo(values_.data(), clamp);
    const std::string way = redo ? "redo" : "undo";
    const std::string dropped =
        std::to_string(t.dropped) + (t.dropped == 1 ? " step: the host changed it" : " steps: the host changed them");
    // Dropped steps are reported even when there is nothing to write. With two dropped on an undo
    // the line reads: Undo dropped 2 steps: the host changed them since. Nothing to undo.
    if (t.writes.empty()) {
        if (t.dropped > 0) {
            set_status((redo ? "Redo" : "Undo") + std::string(" dropped ") + dropped + " since. Nothing to " + way,
                       Tone::error);
        } else {
            set_status("Nothing to " + way, Tone::hint);
        }
        return;
    }
    // These go straight into values_ and the writes_ queue, not through write() as the edits of a
    // move or a paste do.
    for (const Write& w : t.writes) {
        values_[w.port] = w.value;
        writes_.push_back(w);
    }
    mark();
    fit_view();
    // A labelled step, such as Paste, shows its label; one without is described by its ports, for
    // example steps 2 to 5.
    std::string text = (redo ? "Redone: " : "Undone: ") + (t.label.empty() ? describe(*ports_, t.ports) : t.label);
    if (t.dropped > 0) {
        text += ". Dropped " + dropped;
    }
    set_status(std::move(text), Tone::done);
}

void Model::pattern_move(const Move move) {
    MoveInput in;
    // All lane_count steps go in and are written back below, whatever the step count is.
    for (int k = 0; k < lane_count; ++k) {
        in.notes[static_cast<size_t>(k)] = static_cast<float>(step_base(k));
    }
    in.count = step_count();
    in.lock = lock();
    in.low = view_low_;
    in.high = view_high_;
    in.seed = seed_;
    const MoveResult r = apply_move(move, in);
    // Closed before the writes and again after the name, so that the whole move is one history
    // step.
    history_.close();
    for (int k = 0; k < lane_count; ++k) {
        write(ports_->step(k), r.notes[static_cast<size_t>(k)]);
    }
    // A shift or a reverse takes each step's lanes with its note; the other
    // moves change notes alone.
    if (const auto from = move_sources(move, in.count); from && ports_->has_lanes()) {
        for (const Lane lane : all_lanes) {
            // The whole lane is read before any of it is written, since a write could overwrite a
            // value still to be moved. If from[0] is 1, the first step takes what the second had.
            std::array<int, lane_count> was{};
            for (int k = 0; k < lane_count; ++k) {
                was[static_cast<size_t>(k)] = lane_value(lane, k);
            }
            for (int k = 0; k < lane_count; ++k) {
                write_lane(lane, k, was[static_cast<size_t>((*from)[static_cast<size_t>(k)])]);
            }
        }
    }
    history_.name(move_text(move, lock()));
    history_.close();
    const bool by_scale = lock().on() && (move == Move::up || move == Move::down ||
                                         move == Move::randomise || move == Move::mutate);
    std::string text = move_text(move, lock()) + (by_scale ? " in " + lock_text() : "") + ": " +
                       (in.count == 1 ? "step 1" : "steps 1 to " + std::to_string(in.count));
    if (move == Move::randomise || move == Move::mutate) {
        // The ends of the view are cut to 0..127 for the text, so a low end of -3 is named as note
        // 0.
        if (move == Move::randomise) {
            text += ", notes " + notes::nearest_name(std::max(view_low_, 0.0)) + ".." +
                    notes::nearest_name(std::min(view_high_, 127.0));
        }
        text += ", seed " + std::to_string(seed_);
        // Advanced only after the text has quoted the seed that made these notes.
        next_random(seed_);
    }
    if (r.held > 0) {
        text += "; " + std::to_string(r.held) + (r.held == 1 ? " step" : " steps") +
                " held at the edge of 0..127";
    }
    set_status(std::move(text), r.held > 0 ? Tone::error : Tone::done);
    fit_view();
}

}  // namespace quorvel::ui
