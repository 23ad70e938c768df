// The model: what each part of the window shows, from the host's values;
// the writes; the status line; where a point lands.

#include "model.h"

#include "model_detail.h"
#include "pattern_text.h"

namespace quorvel::ui {

using namespace model_detail;

namespace {

// What undo holds as one: every step's note and, in Quorvel MIDI, its lanes.
std::vector<uint32_t> pattern_ports(const PluginPorts& ports) {
    std::vector<uint32_t> v;
    for (int k = 0; k < lane_count; ++k) {
        v.push_back(ports.step(k));
        for (const Lane lane : all_lanes) {
            if (ports.has_lanes()) {
                v.push_back(ports.lane(lane, k));
            }
        }
    }
    return v;
}

}  // namespace

Model::Model(const PluginPorts& ports)
    : ports_(&ports), values_(ports.table().size()), history_(pattern_ports(ports)) {
    for (const PortInfo& p : ports.table()) {
        values_[p.index] = p.default_value;
    }
    // No step is lit, and no tempo in use shown, until the plug-in says.
    values_[ports.current_step] = std::nanf("");
    if (ports.has(ports.bpm)) {
        values_[ports.bpm] = std::nanf("");
    }
    if (ports.has(ports.clock)) {
        values_[ports.clock] = std::nanf("");
    }
    const Size s = default_size(1, ports.face);
    layout_ = make_layout(s.width, s.height, ports.face);
    fit_view();
    hint();
}

// --- From the host ---------------------------------------------------------

void Model::port_event(const uint32_t port, const float value) {
    if (!ports_->has(port)) {
        return;
    }
    const PortKind kind = ports_->info(port).kind;
    if ((kind != PortKind::control_in && kind != PortKind::control_out) ||
        same_bits(values_[port], value)) {
        return;
    }
    values_[port] = value;
    const bool is_step = port >= ports_->step_1 && port < ports_->step(lane_count);
    if (is_step && !dragging_) {
        fit_view();
    }
    mark();
}

void Model::set_size(const int width, const int height) {
    const Layout l = make_layout(width, height, ports_->face);
    if (l.width != layout_.width || l.height != layout_.height) {
        layout_ = l;
        mark();
    }
}

float Model::shown(const uint32_t port) const { return ports_->clamp(port, values_[port]); }

int Model::step_count() const { return static_cast<int>(shown(ports_->step_count)); }

int Model::lit_step() const {
    const float v = values_[ports_->current_step];
    if (!(v > -0.5f && v < lane_count - 0.5f)) {  // also NaN
        return -1;
    }
    return static_cast<int>(std::nearbyint(v));
}

StepView Model::step(const int k) const {
    const float raw = values_[ports_->step(k)];
    StepView s{};
    s.known = !std::isnan(raw);
    s.value = s.known ? ports_->clamp(ports_->step(k), raw) : 0;
    s.off_range = s.known && s.value != raw;
    s.name = s.known ? notes::nearest_name(s.value) : "-";
    s.cents = s.known ? notes::cents(s.value) : 0;
    s.level = s.known ? std::clamp((s.value - view_low_) / (view_high_ - view_low_), 0.0, 1.0) : 0;
    s.in_scale = !lock_.on() || (s.known && s.value == std::nearbyint(s.value) &&
                                 lock_.contains(static_cast<long>(s.value)));  // 0..127 here
    s.active = k < step_count();
    s.lit = k == lit_step();
    s.selected = selection_shown_ && k == selected_;
    s.hovered = hover_.part == Part::step && hover_.index == k;
    s.dragged = dragging_ && drag_lane_ == k;
    s.has_lanes = ports_->has_lanes();
    s.trig = midi::Trig::play;
    s.ratchet = 1;
    if (s.has_lanes) {
        s.trig = static_cast<midi::Trig>(lane_value(Lane::trig, k));
        s.velocity = lane_value(Lane::velocity, k);
        s.condition = lane_value(Lane::condition, k);
        s.ratchet = lane_value(Lane::ratchet, k);
    }
    const bool cell = hover_.index == k &&
                      (hover_.part == Part::trig_cell || hover_.part == Part::velocity_cell ||
                       hover_.part == Part::ratchet_cell || hover_.part == Part::condition_cell);
    s.hovered_cell = cell ? hover_.part : Part::none;
    return s;
}

std::string Model::value_text(const Part part) const {
    if (const Numeric* n = numeric(part)) {
        const uint32_t port = ports_->*n->port;
        return ports_->has(port) ? short_number(shown(port), n->sign) + n->unit : "";
    }
    if (part == Part::sync_less || part == Part::sync_value || part == Part::sync_more) {
        return sync_text();
    }
    return "";
}

std::string Model::octave_text() const { return value_text(Part::octave_value); }
std::string Model::tempo_text() const { return value_text(Part::tempo_value); }
std::string Model::gate_text() const { return value_text(Part::gate_value); }
std::string Model::velocity_text() const { return value_text(Part::velocity_value); }
std::string Model::channel_text() const { return value_text(Part::channel_value); }
std::string Model::swing_text() const { return value_text(Part::swing_value); }

std::string Model::sync_text() const {
    if (!ports_->has(ports_->sync)) {
        return "";
    }
    const int i = point_at(ports_->sync_points, shown(ports_->sync));
    return i >= 0 ? std::string(ports_->sync_points[static_cast<size_t>(i)].label) : "?";
}

std::string Model::in_use_text() const {
    if (!ports_->has(ports_->bpm)) {
        return "";
    }
    const float v = values_[ports_->bpm];
    return std::isfinite(v) && v > 0 ? short_number(v, false) + " BPM" : "-";
}

bool Model::host_tempo() const {
    if (!ports_->has(ports_->bpm) || !ports_->has(ports_->sync)) {
        return false;
    }
    const float v = values_[ports_->bpm];
    return shown(ports_->sync) == 0 && std::isfinite(v) && v > 0 && v != shown(ports_->tempo);
}

bool Model::no_host_tempo() const {
    if (!ports_->has(ports_->clock) || !ports_->has(ports_->sync)) {
        return false;
    }
    return shown(ports_->sync) == 0 &&
           values_[ports_->clock] == static_cast<float>(midi::Clock::own_no_host_tempo);
}

std::string Model::division_text() const {
    const float v = shown(ports_->division);
    const int exact = division_exact(v);
    if (exact >= 0) {
        return std::string(division_values[static_cast<size_t>(exact)].label);
    }
    return "~" + std::string(division_values[static_cast<size_t>(division_nearest(v))].label);
}

std::string Model::lock_text() const {
    if (!lock_.on()) {
        return "Chromatic";
    }
    return std::string(root_names[static_cast<size_t>(lock_.root)]) + " " +
           std::string(scales[static_cast<size_t>(lock_.scale)].name);
}

void Model::fit_view() {
    Notes shown_notes{};
    for (int k = 0; k < lane_count; ++k) {
        const StepView s = step(k);
        shown_notes[static_cast<size_t>(k)] = s.known ? s.value : std::nanf("");
    }
    const PitchRange r = view_range(shown_notes);
    if (r.low != view_low_ || r.high != view_high_) {
        view_low_ = r.low;
        view_high_ = r.high;
        mark();
    }
}

// --- Writes ----------------------------------------------------------------

void Model::write(const uint32_t port, const float value) {
    if (!ports_->has(port) || ports_->info(port).kind != PortKind::control_in) {
        return;
    }
    const float v = ports_->clamp(port, value);
    if (same_bits(v, values_[port])) {
        return;
    }
    history_.record(port, values_[port], v, values_.data());
    values_[port] = v;
    writes_.push_back({port, v});
    mark();
}



void Model::write_step(const int k, double v) {
    if (!std::isfinite(v)) {
        return;
    }
    const PortInfo& p = ports_->info(ports_->step_1);
    if (lock_.on()) {
        v = lock_.nearest(std::clamp(v, -12.0, 140.0));
        while (v > p.maximum) {
            v = lock_.step(v, -1);
        }
        while (v < p.minimum) {
            v = lock_.step(v, 1);
        }
    }
    write(ports_->step(k), static_cast<float>(std::clamp(v, -1.0, 128.0)));
}

double Model::step_base(const int k) const {
    return ports_->clamp(ports_->step(k), values_[ports_->step(k)]);
}

std::vector<Write> Model::take_writes() {
    std::vector<Write> w;
    w.swap(writes_);
    return w;
}

// --- Status ----------------------------------------------------------------

void Model::set_status(std::string text, const Tone tone) {
    if (text != status_ || tone != tone_) {
        status_ = std::move(text);
        tone_ = tone;
        mark();
    }
}

void Model::hint() {
    // Short enough for the status line beside its buttons.
    if (ports_->has_lanes()) {
        set_status("Drag a step or across steps; double-click: type. Under it, click: rest, "
                   "Shift: tie, Ctrl: slide",
                   Tone::hint);
        return;
    }
    set_status("Drag a step (Shift: fine) or across steps to draw. Wheel: a semitone. "
               "Double-click: type",
               Tone::hint);
}

void Model::step_status(const int k, const std::string_view prefix) {
    const StepView s = step(k);
    std::string text = std::string(prefix) + "Step " + std::to_string(k + 1) + ": ";
    if (!s.known) {
        text += "no note from the host (shown as -)";
    } else {
        text += with_cents(s.value) + "  (" + short_number(s.value, false) + ")";
        if (s.off_range) {
            text += ", the host's value is outside 0..127";
        }
    }
    set_status(std::move(text), Tone::value);
}

void Model::select(const int k) {
    const int c = std::clamp(k, 0, lane_count - 1);
    if (c != selected_ || !selection_shown_) {
        selected_ = c;
        selection_shown_ = true;
        mark();
    }
}

// --- Hit-testing -----------------------------------------------------------

Hit Model::hit(const double x, const double y) const {
    const Layout& l = layout_;
    if (menu_ != Menu::none) {
        const auto rects = menu_rects();
        for (size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(x, y)) {
                return {Part::menu_item, static_cast<int>(i)};
            }
        }
    }
    if (count_marker(l, step_count()).contains(x, y)) {
        return {Part::count_marker, step_count() - 1};
    }
    struct StepperParts {
        const Stepper* s;
        Part less, value, more;
    };
    const StepperParts steppers[] = {
        {&l.octave, Part::octave_less, Part::octave_value, Part::octave_more},
        {&l.tempo, Part::tempo_less, Part::tempo_value, Part::tempo_more},
        {&l.division, Part::division_less, Part::division_value, Part::division_more},
        {&l.root, Part::root_less, Part::root_value, Part::root_more},
        {&l.scale, Part::scale_less, Part::scale_value, Part::scale_more},
        {&l.gate, Part::gate_less, Part::gate_value, Part::gate_more},
        {&l.velocity, Part::velocity_less, Part::velocity_value, Part::velocity_more},
        {&l.channel, Part::channel_less, Part::channel_value, Part::channel_more},
        {&l.swing, Part::swing_less, Part::swing_value, Part::swing_more},
        {&l.sync, Part::sync_less, Part::sync_value, Part::sync_more},
    };
    for (const auto& sp : steppers) {
        if (sp.s->less.contains(x, y)) return {sp.less, -1};
        if (sp.s->value.contains(x, y)) return {sp.value, -1};
        if (sp.s->more.contains(x, y)) return {sp.more, -1};
    }
    if (l.copy.contains(x, y)) return {Part::copy, -1};
    if (l.paste.contains(x, y)) return {Part::paste, -1};
    if (l.undo.contains(x, y)) return {Part::undo, -1};
    if (l.redo.contains(x, y)) return {Part::redo, -1};
    if (l.moves.contains(x, y)) return {Part::moves, -1};
    for (int k = 0; ports_->has_lanes() && k < lane_count; ++k) {
        const auto i = static_cast<size_t>(k);
        if (l.trigs[i].contains(x, y)) return {Part::trig_cell, k};
        if (l.velocities[i].contains(x, y)) return {Part::velocity_cell, k};
        if (l.ratchets[i].contains(x, y)) return {Part::ratchet_cell, k};
        if (l.conditions[i].contains(x, y)) return {Part::condition_cell, k};
    }
    for (int k = 0; k < lane_count; ++k) {
        if (l.lanes[static_cast<size_t>(k)].contains(x, y)) return {Part::step, k};
        if (l.numbers[static_cast<size_t>(k)].contains(x, y)) return {Part::count_number, k};
    }
    return {};
}

std::vector<std::string> Model::menu_items() const {
    std::vector<std::string> items;
    switch (menu_) {
    case Menu::division:
        for (const auto& d : division_values) items.emplace_back(d.label);
        break;
    case Menu::root:
        for (const auto r : root_names) items.emplace_back(r);
        break;
    case Menu::scale:
        for (const auto& s : scales) items.emplace_back(s.name);
        break;
    case Menu::sync:
        for (const auto& p : ports_->sync_points) items.emplace_back(p.label);
        break;
    case Menu::moves:
        for (size_t i = 0; i < std::size(menu_moves); ++i) {
            items.push_back(move_text(menu_moves[i], lock_) + "\t" + menu_move_keys[i]);
        }
        break;
    case Menu::condition:
        for (const auto& c : midi::condition_table) {
            items.push_back(std::string(c.point.label) + "\t" + std::string(c.short_label));
        }
        break;
    case Menu::none: break;
    }
    return items;
}

std::vector<Rect> Model::menu_rects() const {
    const Layout& l = layout_;
    const Rect* box = menu_ == Menu::division ? &l.division.value
                      : menu_ == Menu::root   ? &l.root.value
                      : menu_ == Menu::scale  ? &l.scale.value
                      : menu_ == Menu::sync   ? &l.sync.value
                      : menu_ == Menu::moves  ? &l.moves
                      : menu_ == Menu::condition && menu_step_ >= 0 && menu_step_ < lane_count
                          ? &l.conditions[static_cast<size_t>(menu_step_)]
                          : nullptr;
    std::vector<Rect> rects;
    if (box == nullptr) {
        return rects;
    }
    const size_t n = menu_items().size();
    // The nineteen conditions fit over the lanes at a row of 20.
    const double wide = menu_ == Menu::moves ? 270 : menu_ == Menu::condition ? 180 : 150;
    const double w = std::max(box->w, wide * l.unit);
    const double h = (menu_ == Menu::condition ? 20 : 22) * l.unit;
    const double x = std::min(box->x, l.width - w - 4 * l.unit);
    // Down from a box at the top; up from one at the bottom.
    const double y0 = box->cy() < l.height / 2.0 ? box->bottom() + 2 * l.unit
                                                 : box->y - 2 * l.unit - static_cast<double>(n) * h;
    for (size_t i = 0; i < n; ++i) {
        rects.push_back({x, y0 + static_cast<double>(i) * h, w, h});
    }
    return rects;
}

int Model::menu_current() const {
    switch (menu_) {
    case Menu::division: return division_exact(shown(ports_->division));
    case Menu::sync: return point_at(ports_->sync_points, shown(ports_->sync));
    case Menu::root: return lock_.root;
    case Menu::scale: return lock_.scale;
    case Menu::condition:
        return menu_step_ >= 0 && menu_step_ < lane_count ? lane_value(Lane::condition, menu_step_) : -1;
    case Menu::moves:
    case Menu::none: break;
    }
    return -1;
}

bool Model::drag_bubble(std::string& text, double& x, double& y) const {
    if (!dragging_ || drag_lane_ < 0) {
        return false;
    }
    const StepView s = step(drag_lane_);
    text = with_cents(s.value);
    x = pointer_x_;
    y = pointer_y_;
    return true;
}

}  // namespace quorvel::ui
