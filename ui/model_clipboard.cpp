// The model: copy and paste of the pattern as text.

#include "model.h"

#include "model_detail.h"
#include "pattern_text.h"

namespace quorvel::ui {

using namespace model_detail;

// --- Clipboard -------------------------------------------------------------

bool Model::take_copy(std::string& text) {
    if (!copy_pending_) {
        return false;
    }
    copy_pending_ = false;
    text = copy_text_;
    return true;
}

bool Model::take_paste_request() {
    const bool p = paste_pending_;
    paste_pending_ = false;
    return p;
}

void Model::paste(const std::string_view text) {
    history_.close();
    auto result = parse_steps(text);
    if (const auto* e = std::get_if<PatternError>(&result)) {
        set_status(e->why + "; nothing changed", Tone::error);
        return;
    }
    std::vector<PatternStep> steps = std::get<std::vector<PatternStep>>(std::move(result));
    // A note with no lanes after it is a step with none set: the text of a
    // pattern pastes back as it was copied, lanes and all.  Quorvel has no
    // lanes, and takes the notes alone.
    bool lanes_left_out = false;
    for (size_t k = 0; k < steps.size(); ++k) {
        const int step = static_cast<int>(k);
        write(ports_->step(step), steps[k].note);
        const StepLanes& l = steps[k].lanes;
        if (ports_->has_lanes()) {
            write_lane(Lane::trig, step, l.trig);
            write_lane(Lane::velocity, step, l.velocity);
            write_lane(Lane::condition, step, l.condition);
            write_lane(Lane::ratchet, step, l.ratchet);
        } else if (l != StepLanes{}) {
            lanes_left_out = true;
            steps[k].lanes = {};
        }
    }
    write(ports_->step_count, static_cast<float>(steps.size()));
    history_.name("Paste");
    history_.close();
    fit_view();
    set_status("Pasted " + std::to_string(steps.size()) + " steps: " + pattern_text(steps) +
                   (lanes_left_out ? " (the steps' lanes left out: Quorvel has none)" : ""),
               Tone::done);
}

void Model::paste_failed(const std::string_view why) {
    set_status("Nothing pasted: " + std::string(why), Tone::error);
}

}  // namespace quorvel::ui
