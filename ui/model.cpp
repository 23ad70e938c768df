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
    // Without lanes the list is the step ports alone; with them each step is followed by its own
    // lane ports.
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

// values_ holds one slot per entry of the port table and is indexed by port number, so each index
// in the table must be below the table's size. The steps below depend on their order: defaults
// first, then the NaN marks that override some of them, then fit_view, which reads the step
// values.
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
    // NaN here makes transposition_text show a dash; the default would read as a real
    // transposition. In the same way a NaN clock keeps no_host_tempo false.
    if (ports.has(ports.transposition)) {
        values_[ports.transposition] = std::nanf("");
    }
    // A layout is made at once, so hit and the painter have rectangles to use before the first
    // set_size.
    const Size s = default_size(1, ports.face);
    layout_ = make_layout(s.width, s.height, ports.face);
    fit_view();
    hint();
}

// --- From the host ---------------------------------------------------------

void Model::port_event(const uint32_t port, const float value) {
    // Ports this plug-in lacks are dropped here, before values_ is indexed by them.
    if (!ports_->has(port)) {
        return;
    }
    // Notes played take their own path: the value is stored and the note queued in played_ for
    // idle, with no write and no redraw from here.
    if (port == ports_->key_in) {
        // Each note-on changes the value (a count rises in it); the first
        // value is the host's replay of the output, no note played now.
        // Not a whole number in range: no note either.
        const bool note = key_in_seen_ && !same_bits(values_[port], value) && value > 0 &&
                          value <= ports_->info(port).maximum && value == std::nearbyint(value);
        // Set before the early return below, so a first value equal to the stored default still
        // counts as the replay.
        key_in_seen_ = true;
        if (same_bits(values_[port], value)) {
            return;
        }
        values_[port] = value;
        // Far more than a host lets pile up between two idle calls; beyond
        // it, no more are kept.
        if (constexpr size_t most = 256; note && played_.size() < most) {
            // The low seven bits are the note and the rest is the rising count: 188 is 128 + 60,
            // so note 60, and playing it again can send 316, also 60. The checks above make the
            // conversion to an integer exact. The step is noted now because current_step may have
            // moved on by the time idle takes the note.
            played_.push_back({static_cast<int>(static_cast<uint32_t>(value) % 128),
                               values_[ports_->current_step]});
        }
        return;  // nothing shown has changed
    }
    const PortKind kind = ports_->info(port).kind;
    // Only control ports carry a value to show. A repeat of the stored value ends here too, which
    // is what happens if the host echoes one of our own writes.
    if ((kind != PortKind::control_in && kind != PortKind::control_out) ||
        same_bits(values_[port], value)) {
        return;
    }
    // The raw value is kept, even NaN or out of range; clamping happens on reading, in shown and
    // step.
    values_[port] = value;
    // The test relies on the step ports being numbered in one unbroken run.
    const bool is_step = port >= ports_->step_1 && port < ports_->step(lane_count);
    // During a drag the range stays put: refitting it would change which pitch a given height
    // stands for under the pointer.
    if (is_step && !dragging_) {
        fit_view();
    }
    mark();
}

void Model::set_size(const int width, const int height) {
    // The finished layouts are compared, not the sizes asked for, so a request that make_layout
    // turns into the present size costs no redraw.
    const Layout l = make_layout(width, height, ports_->face);
    if (l.width != layout_.width || l.height != layout_.height) {
        layout_ = l;
        mark();
    }
}

// Clamps a copy and leaves values_ alone, so step can still tell that the host's value was off
// range.
float Model::shown(const uint32_t port) const { return ports_->clamp(port, values_[port]); }

int Model::step_count() const { return static_cast<int>(shown(ports_->step_count)); }

int Model::lit_step() const {
    // The raw value is read, not shown(), because clamping would turn NaN or an out-of-range value
    // into a step that looks lit. The bounds lie half a step outside the lanes so that rounding
    // can't leave them: with 16 lanes 15.4 gives 15, while 15.5, which would round to 16, gives
    // -1.
    const float v = values_[ports_->current_step];
    if (!(v > -0.5f && v < lane_count - 0.5f)) {  // also NaN
        return -1;
    }
    return static_cast<int>(std::nearbyint(v));
}

// Gathered afresh from the values, hover, selection and drag on each call; nothing is cached. k
// must be a valid lane, since it is not checked here.
StepView Model::step(const int k) const {
    const float raw = values_[ports_->step(k)];
    StepView s{};
    s.known = !std::isnan(raw);
    s.value = s.known ? ports_->clamp(ports_->step(k), raw) : 0;
    s.off_range = s.known && s.value != raw;
    s.name = s.known ? notes::nearest_name(s.value) : "-";
    s.cents = s.known ? notes::cents(s.value) : 0;
    // In a view of 48 to 84 the note 66 gives 18 / 36 = 0.5. A note beyond the view sits at its
    // edge. The division needs view_high_ above view_low_.
    s.level = s.known ? std::clamp((s.value - view_low_) / (view_high_ - view_low_), 0.0, 1.0) : 0;
    const ScaleLock key = lock();
    // With a lock on, only whole semitones can be in the scale: 60.5 is out whatever the scale,
    // and so is an unknown note.
    s.in_scale = !key.on() || (s.known && s.value == std::nearbyint(s.value) &&
                               key.contains(static_cast<long>(s.value)));  // 0..127 here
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
    // The index alone would not do: hover_ may hold a menu item, a step number or a record mode
    // with the same index.
    const bool cell = hover_.index == k &&
                      (hover_.part == Part::trig_cell || hover_.part == Part::velocity_cell ||
                       hover_.part == Part::ratchet_cell || hover_.part == Part::condition_cell);
    s.hovered_cell = cell ? hover_.part : Part::none;
    return s;
}

// The part is looked up first among the numeric controls, then among those with a fixed list of
// points. Each table entry names its port by a pointer to member, so the same entry serves both
// plug-ins. A port the plug-in lacks gives an empty text, and so do the wrappers below.
std::string Model::value_text(const Part part) const {
    if (const Numeric* n = numeric(part)) {
        const uint32_t port = ports_->*n->port;
        if (!ports_->has(port)) {
            return "";
        }
        const float v = shown(port);
        // Where a control has a word for zero, it replaces both the number and the unit.
        return n->zero != nullptr && v == 0 ? n->zero : short_number(v, n->sign) + n->unit;
    }
    if (const Choice* c = choice(part); c && ports_->has(ports_->*c->port)) {
        const auto& points = ports_->*c->points;
        const int i = point_at(points, shown(ports_->*c->port));
        // The question mark shows a value that matches none of the control's points.
        return i >= 0 ? std::string(points[static_cast<size_t>(i)].label) : "?";
    }
    return "";
}

std::string Model::octave_text() const { return value_text(Part::octave_value); }
std::string Model::tempo_text() const { return value_text(Part::tempo_value); }
std::string Model::gate_text() const { return value_text(Part::gate_value); }
std::string Model::velocity_text() const { return value_text(Part::velocity_value); }
std::string Model::channel_text() const { return value_text(Part::channel_value); }
std::string Model::swing_text() const { return value_text(Part::swing_value); }

std::string Model::sync_text() const { return value_text(Part::sync_value); }
std::string Model::transpose_text() const { return value_text(Part::transpose_value); }
std::string Model::keys_text() const { return value_text(Part::keys_value); }
std::string Model::key_channel_text() const { return value_text(Part::key_channel_value); }

std::string Model::transposition_text() const {
    if (!ports_->has(ports_->transposition)) {
        return "";
    }
    // NaN has to be caught on the raw value, because shown would turn it into an ordinary number.
    const float raw = values_[ports_->transposition];
    const auto how = static_cast<midi::Transpose>(shown(ports_->transpose));
    if (how == midi::Transpose::off || std::isnan(raw)) {
        return "\u2014";
    }
    const auto semitones = static_cast<long>(shown(ports_->transposition));
    const ScaleLock key = lock();
    // Plain semitones also serve when no scale is locked, and zero is the same in either unit, so
    // it reads "0" with no word after it.
    if (how == midi::Transpose::chromatic || !key.on() || semitones == 0) {
        return short_number(static_cast<double>(semitones), true);
    }
    // In scale: the steps move by the degrees from the reference key.
    const long from = midi::reference_key(key.root);
    // The same number of semitones can span a different number of degrees depending on where it
    // starts, so both ends are taken from the reference key.
    const long d = notes::degrees_between({key.root, key.scale}, from, from + semitones);
    return short_number(static_cast<double>(d), true) + (d == 1 || d == -1 ? " degree" : " degrees");
}

std::string Model::in_use_text() const {
    if (!ports_->has(ports_->bpm)) {
        return "";
    }
    // Unclamped, so that a bpm not yet reported, or zero, gives "-" and not a tempo from the
    // port's range.
    const float v = values_[ports_->bpm];
    return std::isfinite(v) && v > 0 ? short_number(v, false) + " BPM" : "-";
}

bool Model::host_tempo() const {
    if (!ports_->has(ports_->bpm) || !ports_->has(ports_->sync)) {
        return false;
    }
    // Sync 0 means synced to the host. A host tempo equal to the plug-in's own can't be told apart
    // here: with both at 120 the result is false.
    const float v = values_[ports_->bpm];
    return shown(ports_->sync) == 0 && std::isfinite(v) && v > 0 && v != shown(ports_->tempo);
}

bool Model::no_host_tempo() const {
    if (!ports_->has(ports_->clock) || !ports_->has(ports_->sync)) {
        return false;
    }
    // Before the first clock report the value is NaN, which equals nothing, so the answer is
    // false.
    return shown(ports_->sync) == 0 &&
           values_[ports_->clock] == static_cast<float>(midi::Clock::own_no_host_tempo);
}

std::string Model::division_text() const {
    const float v = shown(ports_->division);
    // A value on the list gets its plain label; any other gets the nearest label with "~" before
    // it, to show it is approximate.
    const int exact = division_exact(v);
    if (exact >= 0) {
        return std::string(division_values[static_cast<size_t>(exact)].label);
    }
    return "~" + std::string(division_values[static_cast<size_t>(division_nearest(v))].label);
}

ScaleLock Model::lock() const {
    // Both ports are needed for the lock to come from the host; otherwise it is the UI's own
    // lock_.
    if (!ports_->has(ports_->root) || !ports_->has(ports_->scale)) {
        return lock_;
    }
    // Whole and within the ports' ranges: safe to convert.
    return {static_cast<int>(shown(ports_->root)), static_cast<int>(shown(ports_->scale))};
}

std::string Model::lock_text() const {
    const ScaleLock key = lock();
    // Returns before the tables are indexed, so root and scale are used as indices only while the
    // lock is on.
    if (!key.on()) {
        return "Chromatic";
    }
    return std::string(root_names[static_cast<size_t>(key.root)]) + " " +
           std::string(scales[static_cast<size_t>(key.scale)].name);
}

// Calls step for its value and known only; the level it works out still uses the old range and is
// ignored. The window is marked dirty only if the range changes.
void Model::fit_view() {
    Notes shown_notes{};
    for (int k = 0; k < lane_count; ++k) {
        const StepView s = step(k);
        // NaN is passed on instead of step's 0, so that an unknown step is not handed over as the
        // lowest pitch.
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
    // Outputs are the plug-in's to set, so a write to one is dropped without a word, like one to a
    // port that is absent.
    if (!ports_->has(port) || ports_->info(port).kind != PortKind::control_in) {
        return;
    }
    const float v = ports_->clamp(port, value);
    // The clamped new value is compared with the raw stored one: if the host left a step at 130,
    // writing 127 still goes out, though both show as 127.
    if (same_bits(v, values_[port])) {
        return;
    }
    // Must run before the assignment below: it is given the old value, and the whole table as it
    // stood before this write.
    history_.record(port, values_[port], v, values_.data());
    // Stored at once, so the window and any later write in the same gesture see the new value
    // without waiting for the host.
    values_[port] = v;
    writes_.push_back({port, v});
    mark();
}



void Model::write_step(const int k, double v) {
    // NaN would pass through std::clamp unchanged, so it is stopped here.
    if (!std::isfinite(v)) {
        return;
    }
    // The range of the first step's port stands for that of all the steps.
    const PortInfo& p = ports_->info(ports_->step_1);
    if (const ScaleLock key = lock(); key.on()) {
        // Bounded first, to a little beyond 0..127, so that the loops below have only a few scale
        // notes to walk back.
        v = key.nearest(std::clamp(v, -12.0, 140.0));
        // Walks back along the scale, because a plain clamp could land off it: in a scale with 126
        // and 128 but not 127, 128 becomes 126.
        while (v > p.maximum) {
            v = key.step(v, -1);
        }
        while (v < p.minimum) {
            v = key.step(v, 1);
        }
    }
    // The bounds keep the narrowing to float within reason and still let an overshoot through;
    // write then clamps it to the port, so 128 is stored as 127.
    write(ports_->step(k), static_cast<float>(std::clamp(v, -1.0, 128.0)));
}

// Gestures move from the note as shown, so a step the host left at 130 starts from 127.
double Model::step_base(const int k) const {
    return ports_->clamp(ports_->step(k), values_[ports_->step(k)]);
}

std::vector<Write> Model::take_writes() {
    // The swap empties writes_, so each write is handed over once.
    std::vector<Write> w;
    w.swap(writes_);
    return w;
}

// --- Status ----------------------------------------------------------------

void Model::set_status(std::string text, const Tone tone) {
    // Setting the same text and tone again causes no redraw, so callers may repeat it freely.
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
        // The text names the clamped note that the lane shows; the warning is added after it, not
        // put in its place.
        text += with_cents(s.value) + "  (" + short_number(s.value, false) + ")";
        if (s.off_range) {
            text += ", the host's value is outside 0..127";
        }
    }
    set_status(std::move(text), Tone::value);
}

void Model::select(const int k) {
    // Stops at the first and last lane and does not wrap: -1 selects lane 0.
    const int c = std::clamp(k, 0, lane_count - 1);
    // selected_ starts at 0 with the ring hidden, so the second test is what lets a first
    // selection of lane 0 show it.
    if (c != selected_ || !selection_shown_) {
        selected_ = c;
        selection_shown_ = true;
        mark();
    }
}

// --- Hit-testing -----------------------------------------------------------

Hit Model::hit(const double x, const double y) const {
    const Layout& l = layout_;
    // An open list lies over the other parts, so it is asked first. A point outside its rows falls
    // through to whatever is there.
    if (menu_ != Menu::none) {
        const auto rects = menu_rects();
        for (size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(x, y)) {
                return {Part::menu_item, static_cast<int>(i)};
            }
        }
    }
    // Asked before the step numbers it is dragged along, or they would take the press. Its index
    // is the last active step: a count of 8 gives 7.
    if (count_marker(l, step_count()).contains(x, y)) {
        return {Part::count_marker, step_count() - 1};
    }
    struct StepperParts {
        const Stepper* s;
        Part less, value, more;
    };
    // The order within the table matters only where rectangles overlap: the first match wins.
    // Steppers have no index, hence the -1.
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
        {&l.transpose, Part::transpose_less, Part::transpose_value, Part::transpose_more},
        {&l.keys, Part::keys_less, Part::keys_value, Part::keys_more},
        {&l.key_channel, Part::key_channel_less, Part::key_channel_value, Part::key_channel_more},
    };
    for (const auto& sp : steppers) {
        if (sp.s->less.contains(x, y)) return {sp.less, -1};
        if (sp.s->value.contains(x, y)) return {sp.value, -1};
        if (sp.s->more.contains(x, y)) return {sp.more, -1};
    }
    for (size_t i = 0; i < l.record_modes.size(); ++i) {
        if (l.record_modes[i].contains(x, y)) return {Part::record_mode, static_cast<int>(i)};
    }
    if (l.copy.contains(x, y)) return {Part::copy, -1};
    if (l.paste.contains(x, y)) return {Part::paste, -1};
    if (l.undo.contains(x, y)) return {Part::undo, -1};
    if (l.redo.contains(x, y)) return {Part::redo, -1};
    if (l.moves.contains(x, y)) return {Part::moves, -1};
    // The small cells are asked before the lanes, so a cell wins wherever the two share a point.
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

// The order of the items is a contract: an item's position is the index that hit returns and that
// menu_current reports.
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
    case Menu::transpose:
    case Menu::keys:
        // The three cases above must each have an entry in the choice table, since the pointer is
        // used unchecked.
        for (const auto& p : ports_->*choice(menu_)->points) items.emplace_back(p.label);
        break;
    case Menu::moves:
        for (size_t i = 0; i < std::size(menu_moves); ++i) {
            // The label and its key are joined by a tab, which keeps them as two columns in one
            // string. menu_moves and menu_move_keys must stay in step, entry for entry.
            items.push_back(move_text(menu_moves[i], lock()) + "\t" + menu_move_keys[i]);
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
    // The box the list hangs from. It is null with no list open, or for a condition list without a
    // valid step; then there are no rows and hit finds none.
    const Rect* box = menu_ == Menu::division    ? &l.division.value
                      : menu_ == Menu::root      ? &l.root.value
                      : menu_ == Menu::scale     ? &l.scale.value
                      : menu_ == Menu::sync      ? &l.sync.value
                      : menu_ == Menu::transpose ? &l.transpose.value
                      : menu_ == Menu::keys      ? &l.keys.value
                      : menu_ == Menu::moves     ? &l.moves
                      : menu_ == Menu::condition && menu_step_ >= 0 && menu_step_ < lane_count
                          ? &l.conditions[static_cast<size_t>(menu_step_)]
                          : nullptr;
    std::vector<Rect> rects;
    if (box == nullptr) {
        return rects;
    }
    // Counted from the items themselves, so row i is always item i.
    const size_t n = menu_items().size();
    // The nineteen conditions fit over the lanes at a row of 20.
    const double wide = menu_ == Menu::moves ? 270 : menu_ == Menu::condition ? 180 : 150;
    const double w = std::max(box->w, wide * l.unit);
    const double h = (menu_ == Menu::condition ? 20 : 22) * l.unit;
    // Moves a list near the right edge leftwards, to leave a gap of 4 units there.
    const double x = std::min(box->x, l.width - w - 4 * l.unit);
    // Down from a box at the top; up from one at the bottom.
    const double y0 = box->cy() < l.height / 2.0 ? box->bottom() + 2 * l.unit
                                                 : box->y - 2 * l.unit - static_cast<double>(n) * h;
    for (size_t i = 0; i < n; ++i) {
        rects.push_back({x, y0 + static_cast<double>(i) * h, w, h});
    }
    return rects;
}

// The row that stands for the present value, or -1 when there is none to mark, as for Moves, whose
// rows are actions.
int Model::menu_current() const {
    switch (menu_) {
    case Menu::division: return division_exact(shown(ports_->division));
    case Menu::sync:
    case Menu::transpose:
    case Menu::keys: {
        const Choice& c = *choice(menu_);
        return point_at(ports_->*c.points, shown(ports_->*c.port));
    }
    case Menu::root: return lock().root;
    case Menu::scale: return lock().scale;
    case Menu::condition:
        return menu_step_ >= 0 && menu_step_ < lane_count ? lane_value(Lane::condition, menu_step_) : -1;
    case Menu::moves:
    case Menu::none: break;
    }
    return -1;
}

bool Model::drag_bubble(std::string& text, double& x, double& y) const {
    // On false the caller's text, x and y are left as they were.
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
