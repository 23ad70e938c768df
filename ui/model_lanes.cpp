// The model: Quorvel MIDI's lanes of each step (what it does: play, rest,
// tie or slide; its velocity; its condition; its ratchet), the gestures on
// their cells and the keys that set them on the selected step.

#include "model.h"

#include "model_detail.h"

namespace quorvel::ui {

using namespace model_detail;

namespace {

constexpr int velocity_key_notch = 10;

}  // namespace

int Model::lane_value(const Lane lane, const int k) const {
    // Whole and within the port's range (its default for NaN): safe to convert.
    return static_cast<int>(shown(ports_->lane(lane, k)));
}

void Model::write_lane(const Lane lane, const int k, const int value) {
    write(ports_->lane(lane, k), static_cast<float>(value));
}

// A second press of the same trig takes the step back to playing.
void Model::toggle_trig(const int k, const midi::Trig trig) {
    const auto now = static_cast<midi::Trig>(lane_value(Lane::trig, k));
    write_lane(Lane::trig, k, static_cast<int>(now == trig ? midi::Trig::play : trig));
    lane_status(k);
}

void Model::nudge_lane(const Lane lane, const int k, const int steps, const bool wrap) {
    const PortInfo& p = ports_->info(ports_->lane(lane, k));
    const int lo = static_cast<int>(p.minimum), hi = static_cast<int>(p.maximum);
    const int v = lane_value(lane, k);
    int to;
    if (lane == Lane::velocity) {
        // Default lies below 1: up from it a notch moves from the velocity the
        // step plays at, and down it stays.
        const int n = (v == 0 ? static_cast<int>(shown(ports_->velocity)) : v) + steps;
        to = n < 1 || (v == 0 && steps < 0) ? 0 : std::min(n, hi);
    } else if (wrap) {
        const int span = hi - lo + 1;
        to = lo + ((v - lo + steps) % span + span) % span;
    } else {
        to = std::clamp(v + steps, lo, hi);
    }
    write_lane(lane, k, to);
    lane_status(k);
}

void Model::lane_click(const Hit h, const unsigned mods, const bool double_click) {
    const int k = h.index;
    const bool shift = (mods & mod_shift) != 0, ctrl = (mods & mod_ctrl) != 0;
    select(k);
    switch (h.part) {
    case Part::trig_cell:
        toggle_trig(k, ctrl ? midi::Trig::slide : shift ? midi::Trig::tie : midi::Trig::rest);
        break;
    case Part::velocity_cell:
        if (double_click) {
            write_lane(Lane::velocity, k, 0);
            pressed_hit_ = {};
            lane_status(k);
            break;
        }
        // A vertical drag from here, a notch each two design units.
        value_anchor_y_ = pointer_y_;
        value_anchor_ = static_cast<float>(lane_value(Lane::velocity, k));
        velocity_anchor_ = lane_value(Lane::velocity, k) == 0
                               ? static_cast<int>(shown(ports_->velocity))
                               : lane_value(Lane::velocity, k);
        lane_status(k);
        break;
    case Part::ratchet_cell: nudge_lane(Lane::ratchet, k, shift ? -1 : 1, true); break;
    case Part::condition_cell:
        menu_ = Menu::condition;
        menu_step_ = k;
        lane_status(k);
        mark();
        break;
    default: break;
    }
}

bool Model::lane_key(const char c) {
    const int k = selected_;
    const bool up = c >= 'a' && c <= 'z';
    switch (c) {
    case 'r': case 'R': select(k); toggle_trig(k, midi::Trig::rest); return true;
    case 't': case 'T': select(k); toggle_trig(k, midi::Trig::tie); return true;
    case 's': case 'S': select(k); toggle_trig(k, midi::Trig::slide); return true;
    case 'v': case 'V':
        select(k);
        nudge_lane(Lane::velocity, k, up ? velocity_key_notch : -velocity_key_notch, false);
        return true;
    case 'i': case 'I': select(k); nudge_lane(Lane::condition, k, up ? 1 : -1, true); return true;
    case 'x': case 'X': select(k); nudge_lane(Lane::ratchet, k, up ? 1 : -1, true); return true;
    default: return false;
    }
}

void Model::lane_status(const int k) {
    const StepView s = step(k);
    const auto trig = static_cast<size_t>(s.trig);
    std::string text = "Step " + std::to_string(k + 1) + " " + s.name + ": " +
                       std::string(midi::trig_values[trig].label) + ", velocity ";
    text += s.velocity == 0 ? "Default (" + velocity_text() + ")" : std::to_string(s.velocity);
    text += ", " + std::string(midi::condition_table[static_cast<size_t>(s.condition)].point.label);
    text += s.ratchet == 1 ? ", one note" : ", " + std::to_string(s.ratchet) + " notes (ratchet)";
    set_status(std::move(text), Tone::value);
}

}  // namespace quorvel::ui
