// The model: Quorvel MIDI's keyboard into the steps.  The plug-in tells each
// note-on on its key channel through `key_in`; port_event keeps them and
// idle writes them, so that port_event itself never writes.

#include "model.h"

#include "model_detail.h"

namespace quorvel::ui {

using namespace model_detail;

namespace {

// The host's idle calls and its updates of the outputs come a few times a
// second at the least: a lit step that has not moved for two steps and this
// long has stopped.
constexpr double update_slack = 0.5;  // seconds

}  // namespace

void Model::idle(const double now) {
    if (!std::isfinite(now)) {
        return;
    }
    now_ = now;
    const float step = values_[ports_->current_step];
    if (!same_bits(step, step_seen_)) {
        if (!std::isnan(step_seen_)) {
            step_moved_at_ = now;
        }
        step_seen_ = step;
    }
    std::vector<Played> played;
    played.swap(played_);
    for (const Played& p : played) {
        record_note(p.note, p.sounding);
    }
}

bool Model::rolls() const {
    if (!ports_->has(ports_->clock)) {
        return false;
    }
    const float clock = values_[ports_->clock];
    if (clock == static_cast<float>(midi::Clock::own) ||
        clock == static_cast<float>(midi::Clock::own_no_host_tempo)) {
        return true;  // the own tempo runs whatever the host's transport does
    }
    if (clock != static_cast<float>(midi::Clock::host) || step_moved_at_ < 0) {
        return false;  // also NaN: the plug-in has not said
    }
    // A step lasts `division` of a whole note: four beats at the tempo in use.
    const float bpm = values_[ports_->bpm];
    const double beats_per_second = (std::isfinite(bpm) && bpm > 0 ? bpm : shown(ports_->tempo)) / 60;
    const double step_seconds = 4 * shown(ports_->division) / beats_per_second;
    return now_ - step_moved_at_ <= 2 * step_seconds + update_slack;
}

void Model::set_record(const Record mode) {
    if (!ports_->has(ports_->key_in)) {
        return;
    }
    record_ = mode;
    mark();
    switch (mode) {
    case Record::off: set_status("Record off: the keys played are not recorded", Tone::done); break;
    case Record::step:
        select(std::min(selected_, step_count() - 1));
        set_status("Record Step: a key writes step " + std::to_string(selected_ + 1) +
                       ", then the next. Space: a rest, BackSpace: back",
                   Tone::done);
        break;
    case Record::live:
        set_status(rolls() ? "Record Live: a key writes the step that sounds"
                           : "Record Live: a key writes the step that sounds, once the transport rolls",
                   Tone::done);
        break;
    }
}

int Model::next_active(const int k) const { return k + 1 < step_count() ? k + 1 : 0; }

void Model::record_note(const int note, const float sounding) {
    if (record_ == Record::off || !ports_->has_lanes()) {
        return;
    }
    int k = selected_;
    if (record_ == Record::live) {
        if (!rolls() || !(sounding > -0.5f && sounding < lane_count - 0.5f)) {  // also NaN
            set_status("Live: " + notes::nearest_name(note) +
                           " not recorded, the transport stands (start it, or record Step)",
                       Tone::error);
            return;
        }
        k = static_cast<int>(std::nearbyint(sounding));
    }
    // A note played is taken as it is, as a paste is: the lock is for the
    // pointer and the keys.  A step that rested plays the note.
    history_.close();
    write(ports_->step(k), static_cast<float>(note));
    if (lane_value(Lane::trig, k) == static_cast<int>(midi::Trig::rest)) {
        write_lane(Lane::trig, k, static_cast<int>(midi::Trig::play));
    }
    history_.close();
    fit_view();
    std::string text = "Recorded " + notes::nearest_name(note) + " on step " + std::to_string(k + 1);
    if (record_ == Record::step) {
        select(next_active(k));
        text += "; next: step " + std::to_string(selected_ + 1);
    } else {
        select(k);
    }
    set_status(std::move(text), Tone::done);
}

void Model::record_rest() {
    const int k = selected_;
    history_.close();
    write_lane(Lane::trig, k, static_cast<int>(midi::Trig::rest));
    history_.close();
    select(next_active(k));
    set_status("Step " + std::to_string(k + 1) + ": a rest; next: step " + std::to_string(selected_ + 1),
               Tone::done);
}

void Model::record_back() {
    const int k = selected_;
    select(k > 0 ? std::min(k - 1, step_count() - 1) : step_count() - 1);
    set_status("Record Step: step " + std::to_string(selected_ + 1) + " next", Tone::value);
}

}  // namespace quorvel::ui
