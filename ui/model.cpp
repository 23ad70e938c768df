/*
 * Holds the UI's state and turns pointer, key, text and clipboard input into port values, status
 * text and redraw marks. Edits reach write(), which clamps, records history, updates the local
 * value and queues it for the host; travel() queues undo and redo values without recording them
 * again. The caller then collects take_writes(), take_copy() and take_paste_request(). press()
 * sets the target and anchors that motion() works from and release() clears, so a gesture must
 * arrive in that order. An open text field or menu sees input before the rest does.
 */
#include "model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>

#include "notes/notes.h"
#include "pattern_text.h"

namespace quorvel::ui {
namespace {

constexpr double double_click_seconds = 0.4;
constexpr size_t edit_max = 24;  // characters typed into a field

// A value moved by whole notches: from a fraction, the first notch goes to
// the whole number beside it in the notch's direction.
float whole_notches(const float v, const int steps) {
    // From 120.5 a notch up gives floor 120 + 1 = 121, and a notch down gives ceil 121 - 1 = 120.
    // A whole number simply moves by steps.
    return (steps > 0 ? std::floor(v) : std::ceil(v)) + static_cast<float>(steps);
}

bool same_bits(const float a, const float b) {
    // Compares representations, not numbers. A NaN that repeats with the same bits counts as
    // unchanged, where == would report a change every time; 0 and -0 count as different.
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The Moves list, in its order.
constexpr Move menu_moves[] = {Move::shift_left, Move::shift_right, Move::reverse,
                               Move::up,         Move::down,        Move::octave_up,
                               Move::octave_down, Move::randomise,  Move::mutate};

// Matched to menu_moves by index, so a change to one list needs the same change at the same place
// in the other. These are labels only: the shortcuts themselves come from key_move().
constexpr const char* menu_move_keys[] = {
    "Ctrl+Shift+Left", "Ctrl+Shift+Right",   "Ctrl+R", "Ctrl+Shift+Up", "Ctrl+Shift+Down",
    "Ctrl+Shift+PgUp", "Ctrl+Shift+PgDn", "Ctrl+D", "Ctrl+M"};

// A step of the history by its ports: "step 3", "steps 2 to 5", "4 steps
// and the step count", "the tempo".
std::string describe(const PluginPorts& table, const std::vector<uint32_t>& ports) {
    // Steps are gathered as numbers from 1 so that they can be sorted and folded into a range;
    // other ports become text at once, in the order given.
    std::vector<int> steps;
    std::string others;
    for (const uint32_t p : ports) {
        if (p >= table.step_1 && p < table.step(lane_count)) {
            steps.push_back(static_cast<int>(p - table.step_1) + 1);
        } else {
            std::string n(table.info(p).name);
            n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
            others += " and the " + n;
        }
    }
    std::sort(steps.begin(), steps.end());
    const auto n = static_cast<int>(steps.size());
    // Sorted distinct steps form a run when last - first + 1 equals their count: 2, 3, 4, 5 gives
    // 4 and reads "steps 2 to 5", while 2 and 5 gives 4 against a count of 2 and reads "2 steps".
    // A port listed twice would upset this test.
    std::string s = n == 0                                ? ""
                    : n == 1                              ? "step " + std::to_string(steps[0])
                    : steps.back() - steps.front() + 1 == n ? "steps " + std::to_string(steps.front()) +
                                                                " to " + std::to_string(steps.back())
                                                          : std::to_string(n) + " steps";
    // Without steps, the leading " and " (5 characters) is cut, so " and the tempo" becomes "the
    // tempo". The port list must not be empty: substr(5) on an empty string throws.
    return s.empty() ? others.substr(5) : s + others;
}

// With a scale lock, a step up or down is a scale note's.
std::string move_text(const Move m, const ScaleLock& lock) {
    if (lock.on() && (m == Move::up || m == Move::down)) {
        return m == Move::up ? "Up a scale note" : "Down a scale note";
    }
    return std::string(move_label(m));
}

// The arrows and Page Up/Down move the whole pattern with Ctrl and Shift
// held together (Ctrl or Shift alone keep their meaning for one step).
std::optional<Move> key_move(const Key k, const unsigned mods) {
    // True only with both modifiers held. Otherwise the arrows and Page keys give nullopt, and
    // key() goes on to treat them as moves of the selection or of one step.
    const bool ctrl = (mods & mod_ctrl) != 0 && (mods & mod_shift) != 0;
    switch (k) {
    case Key::left: return ctrl ? std::optional(Move::shift_left) : std::nullopt;
    case Key::right: return ctrl ? std::optional(Move::shift_right) : std::nullopt;
    case Key::up: return ctrl ? std::optional(Move::up) : std::nullopt;
    case Key::down: return ctrl ? std::optional(Move::down) : std::nullopt;
    case Key::page_up: return ctrl ? std::optional(Move::octave_up) : std::nullopt;
    case Key::page_down: return ctrl ? std::optional(Move::octave_down) : std::nullopt;
    // These three need no modifier test here, since the key code already names the move.
    case Key::reverse: return Move::reverse;
    case Key::randomise: return Move::randomise;
    case Key::mutate: return Move::mutate;
    default: return std::nullopt;
    }
}

// "120", "120.5", "-0.25": at most two decimals, no trailing zeros.
std::string short_number(const double v, const bool sign) {
    char buf[48];
    std::snprintf(buf, sizeof buf, sign ? "%+.2f" : "%.2f", v);
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        // The loop stops at the point, so zeros of the whole part survive: "120.00" becomes "120."
        // and then "120", and "120.50" becomes "120.5".
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    // A small negative such as -0.001 prints as "-0.00" and is trimmed to "-0"; a signed zero ends
    // as "+0". Both are shown as a plain 0.
    if (s == "+0" || s == "-0") {
        s = "0";
    }
    return s;
}

// Reads a number that must fill the whole text apart from spaces at the ends; anything left over,
// such as "12x", gives nullopt.
std::optional<double> number(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    // from_chars accepts a minus but no plus, so one leading plus is dropped first.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also parses "inf" and "nan", so a finite result is checked for as well as a
    // complete one.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::string with_cents(const double v) {
    std::string s = notes::nearest_name(v);
    // A negative count brings its own minus from to_string, so only a rise needs the plus added.
    // Zero cents adds nothing and leaves the bare note name.
    if (const int c = notes::cents(v); c != 0) {
        s += (c > 0 ? " +" : " ") + std::to_string(c) + "\u00a2";
    }
    return s;
}

// The division's list index at or next to a value.
int division_exact(const float v) {
    // The tolerance is relative, a millionth of the listed value, so that float rounding does not
    // put a listed value off the list. Gives -1 when nothing matches; callers test for it before
    // indexing.
    for (size_t i = 0; i < division_values.size(); ++i) {
        if (std::fabs(v - division_values[i].value) <= 1e-6f * division_values[i].value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds the closest listed value by ratio, not by difference. Between 0.25 and 0.5, a value of
// 0.36 goes to 0.5 (a factor of 1.39 against 1.44), although 0.25 is nearer by subtraction. On a
// tie the earlier entry stays, and the result is a valid index even for a value far off the list.
int division_nearest(const float v) {
    int best = 0;
    double best_d = 1e30;
    for (size_t i = 0; i < division_values.size(); ++i) {
        const double d = std::fabs(std::log(v / division_values[i].value));
        if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// A stepper whose value is a number: -/+, the wheel, a vertical drag, and a
// double-click to type it.
struct Numeric {
    // The three clickable parts of one control; value is the field that can be dragged and typed
    // into, and also the part that nudge() and value_text() are asked for.
    Part less, value, more;
    // A member pointer instead of a port number, so that one table serves any PluginPorts. A
    // plug-in may lack the port, hence the has() checks where it is used.
    uint32_t PluginPorts::*port;
    const char* name;   // in the status line: "Tempo"
    const char* unit;   // after the value: " BPM"
    bool sign;          // "+1" for a rise
    // With 0 here, Shift makes no difference: nudge() and motion() fall back to whole notches.
    float fine;         // a notch with Shift; 0: as without
    double drag_units;  // design units of vertical drag per notch
};

constexpr Numeric numerics[] = {
    {Part::octave_less, Part::octave_value, Part::octave_more, &PluginPorts::octave, "Octave", "", true,
     0, 24},
    {Part::tempo_less, Part::tempo_value, Part::tempo_more, &PluginPorts::tempo, "Tempo", " BPM", false,
     0.1f, 3},
    {Part::gate_less, Part::gate_value, Part::gate_more, &PluginPorts::gate, "Gate", " %", false, 0.1f,
     3},
    {Part::velocity_less, Part::velocity_value, Part::velocity_more, &PluginPorts::velocity, "Velocity",
     "", false, 0, 3},
    {Part::channel_less, Part::channel_value, Part::channel_more, &PluginPorts::channel, "Channel", "",
     false, 0, 12},
    {Part::swing_less, Part::swing_value, Part::swing_more, &PluginPorts::swing, "Swing", " %", false,
     0.1f, 6},
};

// Looks up the control that a part belongs to, whichever of its three parts it is, or null for a
// part that is no numeric control. Callers compare with n->value to tell the field from its
// buttons. The pointer is into the static table and stays valid.
const Numeric* numeric(const Part part) {
    for (const Numeric& n : numerics) {
        if (part == n.less || part == n.value || part == n.more) {
            return &n;
        }
    }
    return nullptr;
}

// Changes ASCII letters only, whatever the locale: for these, setting bit 0x20 gives the small
// letter ('A' 0x41 to 'a' 0x61). Bytes of UTF-8 sequences pass through untouched.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](const char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
    return s;
}

// The index of a scale point whose value is v's (as a whole number), or -1.
int point_at(const std::span<const ScalePoint> points, const float v) {
    // The comparison is exact, so a value between two points, or NaN, gives -1.
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].value == v) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// Fills the values from the port table's defaults, indexed by port number, then makes a layout at
// scale 1, so that the model can be drawn and hit-tested before set_size() is called. fit_view()
// comes after the defaults are in because it reads the step values.
Model::Model(const PluginPorts& ports) : ports_(&ports), values_(ports.table().size()) {
    for (const PortInfo& p : ports.table()) {
        values_[p.index] = p.default_value;
    }
    // No step is lit, and no tempo in use shown, until the plug-in says.
    values_[ports.current_step] = std::nanf("");
    // Not every plug-in has this port, and its number may index values_ only after has() agrees.
    if (ports.has(ports.bpm)) {
        values_[ports.bpm] = std::nanf("");
    }
    const Size s = default_size(1, ports.face);
    layout_ = make_layout(s.width, s.height, ports.face);
    fit_view();
    hint();
}

// --- From the host ---------------------------------------------------------

void Model::port_event(const uint32_t port, const float value) {
    // Unknown ports and ports that are not controls are ignored, as are values that repeat bit for
    // bit. The last also absorbs the host's echo of a value that write() has already stored, which
    // would otherwise cause a needless redraw.
    if (!ports_->has(port)) {
        return;
    }
    const PortKind kind = ports_->info(port).kind;
    if ((kind != PortKind::control_in && kind != PortKind::control_out) ||
        same_bits(values_[port], value)) {
        return;
    }
    // Stored as it came, without clamping, so that step() can tell that the host's value was out
    // of range. Nothing is queued or recorded here: host changes are not undo steps.
    values_[port] = value;
    const bool is_step = port >= ports_->step_1 && port < ports_->step(lane_count);
    // The view must stay put during a drag, because drag_step() turns pixels into semitones by the
    // view's range. release() fits it afterwards.
    if (is_step && !dragging_) {
        fit_view();
    }
    mark();
}

void Model::set_size(const int width, const int height) {
    // The size compared is the one make_layout() settled on, not the one asked for, so a request
    // that leads to the same layout size causes no redraw.
    const Layout l = make_layout(width, height, ports_->face);
    if (l.width != layout_.width || l.height != layout_.height) {
        layout_ = l;
        mark();
    }
}

// The value as the controls use it: held to the port's range, while values_ may still keep a raw
// host value outside it.
float Model::shown(const uint32_t port) const { return ports_->clamp(port, values_[port]); }

int Model::step_count() const { return static_cast<int>(shown(ports_->step_count)); }

int Model::lit_step() const {
    const float v = values_[ports_->current_step];
    // Each lane takes the half unit on either side of its index, so 2.4 lights lane 2. Outside
    // that the result is -1, which matches no lane in step().
    if (!(v > -0.5f && v < lane_count - 0.5f)) {  // also NaN
        return -1;
    }
    return static_cast<int>(std::nearbyint(v));
}

// Gathers what there is to show of one lane. fit_view() calls it too, but uses only known and
// value, which do not depend on the view being fitted.
StepView Model::step(const int k) const {
    const float raw = values_[ports_->step(k)];
    StepView s{};
    s.known = !std::isnan(raw);
    s.value = s.known ? ports_->clamp(ports_->step(k), raw) : 0;
    // Compares the clamped value with the raw one: a host value of 130 shows as 127 with off_range
    // set.
    s.off_range = s.known && s.value != raw;
    s.name = s.known ? notes::nearest_name(s.value) : "-";
    s.cents = s.known ? notes::cents(s.value) : 0;
    // Height within the view, from 0 to 1: with a view of 48 to 72, note 54 gives 6 / 24 = 0.25.
    // Notes beyond the view stop at its edges.
    s.level = s.known ? std::clamp((s.value - view_low_) / (view_high_ - view_low_), 0.0, 1.0) : 0;
    // Without a lock everything is in the scale, even an unknown note. With one, a note with cents
    // is never in it, since just whole semitones are looked up.
    s.in_scale = !lock_.on() || (s.known && s.value == std::nearbyint(s.value) &&
                                 lock_.contains(static_cast<long>(s.value)));  // 0..127 here
    s.active = k < step_count();
    s.lit = k == lit_step();
    s.selected = selection_shown_ && k == selected_;
    s.hovered = hover_.part == Part::step && hover_.index == k;
    s.dragged = dragging_ && drag_lane_ == k;
    return s;
}

// Any of a control's three parts gives the same text. A control whose port this plug-in lacks
// gives an empty string.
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
    // A value that matches no listed point shows as "?" instead of a label.
    return i >= 0 ? std::string(ports_->sync_points[static_cast<size_t>(i)].label) : "?";
}

std::string Model::in_use_text() const {
    if (!ports_->has(ports_->bpm)) {
        return "";
    }
    const float v = values_[ports_->bpm];
    // The constructor's NaN, which stands until the plug-in reports, fails the finite test and
    // shows as "-".
    return std::isfinite(v) && v > 0 ? short_number(v, false) + " BPM" : "-";
}

bool Model::host_tempo() const {
    if (!ports_->has(ports_->bpm) || !ports_->has(ports_->sync)) {
        return false;
    }
    const float v = values_[ports_->bpm];
    // Needs a sync value of 0 and a finite, positive bpm that differs from the tempo field. Equal
    // tempos give false, as there is then no second value to tell apart.
    return shown(ports_->sync) == 0 && std::isfinite(v) && v > 0 && v != shown(ports_->tempo);
}

std::string Model::division_text() const {
    const float v = shown(ports_->division);
    const int exact = division_exact(v);
    if (exact >= 0) {
        return std::string(division_values[static_cast<size_t>(exact)].label);
    }
    // The tilde marks a value that is off the list and shown by its nearest label.
    return "~" + std::string(division_values[static_cast<size_t>(division_nearest(v))].label);
}

std::string Model::lock_text() const {
    if (!lock_.on()) {
        return "Chromatic";
    }
    return std::string(root_names[static_cast<size_t>(lock_.root)]) + " " +
           std::string(scales[static_cast<size_t>(lock_.scale)].name);
}

// Fits the pitch range to the notes now held, and marks a redraw just when the range changes. Call
// it after an edit is finished, not during a drag. Unknown steps go in as NaN, so that the 0 that
// step() gives them is not taken for a note.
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
    // The gate for user edits: output ports and ports the plug-in lacks are refused here, so
    // callers can write without checking first.
    if (!ports_->has(port) || ports_->info(port).kind != PortKind::control_in) {
        return;
    }
    // Clamping comes before the comparison, so pushing against the end of a range writes nothing
    // and leaves no undo step: at the maximum, one notch up clamps back to the same bits.
    const float v = ports_->clamp(port, value);
    if (same_bits(v, values_[port])) {
        return;
    }
    // The old value must be recorded before it is overwritten on the next line. The new one is
    // stored at once, without waiting for the host, so status texts built right after a write
    // already show it.
    history_.record(port, values_[port], v);
    values_[port] = v;
    writes_.push_back({port, v});
    mark();
}

// --- Undo and moves --------------------------------------------------------

void Model::travel(const bool redo) {
    pressed_hit_ = {};  // a drag under way ends here
    dragging_ = false;
    const auto clamp = [this](const uint32_t port, const float v) { return ports_->clamp(port, v); };
    // The history looks at the current values to decide what may be put back; the outcome lists
    // what to write and how many values were kept as the host set them.
    const History::Travel t =
        redo ? history_.redo(values_.data(), clamp) : history_.undo(values_.data(), clamp);
    if (t.writes.empty()) {
        set_status(redo ? "Nothing to redo" : "Nothing to undo", Tone::hint);
        return;
    }
    // Stored and queued directly and not through write(), which would record the undo itself as a
    // new edit.
    for (const Write& w : t.writes) {
        values_[w.port] = w.value;
        writes_.push_back(w);
    }
    mark();
    fit_view();
    // A labelled step, such as a move or a paste, is told by its label; otherwise the ports it
    // touched are described.
    std::string text = (redo ? "Redone: " : "Undone: ") + (t.label.empty() ? describe(*ports_, t.ports) : t.label);
    if (t.kept > 0) {
        text += "; " + std::to_string(t.kept) + (t.kept == 1 ? " value" : " values") +
                " kept as the host set " + (t.kept == 1 ? "it" : "them");
    }
    set_status(std::move(text), Tone::done);
}

void Model::pattern_move(const Move move) {
    MoveInput in;
    for (int k = 0; k < lane_count; ++k) {
        // All lanes go in, also those past the step count; the count is passed apart, and so is
        // the lock. The notes are the clamped ones, so a move starts from what is shown.
        in.notes[static_cast<size_t>(k)] = static_cast<float>(step_base(k));
    }
    in.count = step_count();
    in.lock = lock_;
    // The visible range and the seed go in with the notes, so they must still hold these same
    // values when the status text below is made.
    in.low = view_low_;
    in.high = view_high_;
    in.seed = seed_;
    const MoveResult r = apply_move(move, in);
    // Closing before and after the writes makes the whole pattern one undo step, apart from
    // whatever was edited before. The name is given before the second close. Lanes whose value
    // comes back with the same bits are dropped by write().
    history_.close();
    for (int k = 0; k < lane_count; ++k) {
        write(ports_->step(k), r.notes[static_cast<size_t>(k)]);
    }
    history_.name(move_text(move, lock_));
    history_.close();
    const bool by_scale = lock_.on() && (move == Move::up || move == Move::down ||
                                         move == Move::randomise || move == Move::mutate);
    std::string text = move_text(move, lock_) + (by_scale ? " in " + lock_text() : "") + ": " +
                       (in.count == 1 ? "step 1" : "steps 1 to " + std::to_string(in.count));
    if (move == Move::randomise || move == Move::mutate) {
        if (move == Move::randomise) {
            // The view can reach past the ends of the note range, so the range in the text is cut
            // to 0..127.
            text += ", notes " + notes::nearest_name(std::max(view_low_, 0.0)) + ".." +
                    notes::nearest_name(std::min(view_high_, 127.0));
        }
        // The text takes the seed just used before it is advanced, so the number shown belongs to
        // this result and the next randomise or mutate differs.
        text += ", seed " + std::to_string(seed_);
        next_random(seed_);
    }
    if (r.held > 0) {
        text += "; " + std::to_string(r.held) + (r.held == 1 ? " step" : " steps") +
                " held at the edge of 0..127";
    }
    set_status(std::move(text), r.held > 0 ? Tone::error : Tone::done);
    // Fitted last, because the text above names the range that the move was given, not the one
    // that results from it.
    fit_view();
}

void Model::write_step(const int k, double v) {
    if (!std::isfinite(v)) {
        return;
    }
    const PortInfo& p = ports_->info(ports_->step_1);
    if (lock_.on()) {
        // The pre-clamp bounds the search to about an octave around the note range. The loops then
        // walk back inside by scale notes: if the nearest one is 128, one step down gives the next
        // lower scale note. Clamping to 127 instead could land on a note outside the scale.
        v = lock_.nearest(std::clamp(v, -12.0, 140.0));
        while (v > p.maximum) {
            v = lock_.step(v, -1);
        }
        while (v < p.minimum) {
            v = lock_.step(v, 1);
        }
    }
    // This clamp keeps the conversion to float in range; the port's own limits are applied in
    // write().
    write(ports_->step(k), static_cast<float>(std::clamp(v, -1.0, 128.0)));
}

double Model::step_base(const int k) const {
    // The starting point for edits: the clamped note, so that a notch from a raw 130 counts from
    // 127 and not from 130.
    return ports_->clamp(ports_->step(k), values_[ports_->step(k)]);
}

// Empties the queue while handing it over, so that each write goes to the host once. The order is
// that of the edits, and a later write to a port must stay after an earlier one.
std::vector<Write> Model::take_writes() {
    std::vector<Write> w;
    w.swap(writes_);
    return w;
}

// --- Status ----------------------------------------------------------------

void Model::set_status(std::string text, const Tone tone) {
    // Drags and repeated notches often give the same text; skipping those avoids a redraw for
    // nothing.
    if (text != status_ || tone != tone_) {
        status_ = std::move(text);
        tone_ = tone;
        mark();
    }
}

void Model::hint() {
    // Short enough for the status line beside its buttons.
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
    // Clamped here, so callers can pass selected_ - 1 or selected_ + 1 at the ends and stay on the
    // first or last lane. The selection may sit past the step count.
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
    // An open list lies over the other controls, so its rows are tried first. A point outside the
    // rows still finds what is below, which press() needs to see a click on the list's own box.
    if (menu_ != Menu::none) {
        const auto rects = menu_rects();
        for (size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(x, y)) {
                return {Part::menu_item, static_cast<int>(i)};
            }
        }
    }
    // Tried before the numbers, so that where they share a place the marker wins and can be
    // dragged.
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
    // For parts that exist once the index is -1; only steps, their numbers, the marker and menu
    // rows carry a real one.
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
    for (int k = 0; k < lane_count; ++k) {
        if (l.lanes[static_cast<size_t>(k)].contains(x, y)) return {Part::step, k};
        if (l.numbers[static_cast<size_t>(k)].contains(x, y)) return {Part::count_number, k};
    }
    return {};
}

std::vector<std::string> Model::menu_items() const {
    std::vector<std::string> items;
    // The rows must keep the order of their tables, because press() uses the clicked row's index
    // to look up the value. No menu gives an empty list.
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
            // The tab separates the move's name from its shortcut, so whatever shows the row can
            // place the two apart.
            items.push_back(move_text(menu_moves[i], lock_) + "\t" + menu_move_keys[i]);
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
                                              : nullptr;
    std::vector<Rect> rects;
    if (box == nullptr) {
        return rects;
    }
    // The height of the list follows from the number of rows, so rows and rectangles match one to
    // one.
    const size_t n = menu_items().size();
    // A row is at least as wide as its box. The Moves list is wider because it holds the shortcuts
    // too.
    const double w = std::max(box->w, (menu_ == Menu::moves ? 270 : 150) * l.unit), h = 22 * l.unit;
    // Pulled left where needed to end 4 units short of the window's right edge: at unit 1, width
    // 600 and w 150, x is at most 446.
    const double x = std::min(box->x, l.width - w - 4 * l.unit);
    // Down from a box at the top; up from one at the bottom.
    const double y0 = box->cy() < l.height / 2.0 ? box->bottom() + 2 * l.unit
                                                 : box->y - 2 * l.unit - static_cast<double>(n) * h;
    for (size_t i = 0; i < n; ++i) {
        rects.push_back({x, y0 + static_cast<double>(i) * h, w, h});
    }
    return rects;
}

// The row that stands for the present setting, or -1 for none: an off-list division or sync value
// has no row, and the moves are actions without a current one.
int Model::menu_current() const {
    switch (menu_) {
    case Menu::division: return division_exact(shown(ports_->division));
    case Menu::sync: return point_at(ports_->sync_points, shown(ports_->sync));
    case Menu::root: return lock_.root;
    case Menu::scale: return lock_.scale;
    case Menu::moves:
    case Menu::none: break;
    }
    return -1;
}

bool Model::drag_bubble(std::string& text, double& x, double& y) const {
    // With no drag under way the three outputs are left as they were, so the caller may use them
    // only after true.
    if (!dragging_ || drag_lane_ < 0) {
        return false;
    }
    const StepView s = step(drag_lane_);
    text = with_cents(s.value);
    x = pointer_x_;
    y = pointer_y_;
    return true;
}

// --- Pointer ---------------------------------------------------------------

void Model::press(const double x, const double y, const unsigned mods, const double time) {
    // Whatever came before ends here, so the writes of this gesture form their own undo step;
    // motion() does not close it, release() does.
    history_.close();
    pointer_x_ = x;
    pointer_y_ = y;
    Hit h = hit(x, y);
    if (editing()) {
        // A press inside the field being typed into is ignored and the typing goes on. A press
        // elsewhere commits first, and then acts as a normal press.
        if (h == edit_) {
            return;
        }
        commit_edit();
        if (editing()) {
            return;  // the text was refused: it stays open with the reason shown
        }
    }
    if (menu_ != Menu::none) {
        // Kept because menu_ is cleared before the choice is carried out.
        const Menu was = menu_;
        if (h.part == Part::menu_item) {
            const int i = h.index;
            menu_ = Menu::none;
            mark();
            if (was == Menu::division) {
                write(ports_->division, division_values[static_cast<size_t>(i)].value);
                set_status("Division: " + division_text(), Tone::done);
            } else if (was == Menu::sync) {
                write(ports_->sync, ports_->sync_points[static_cast<size_t>(i)].value);
                set_status("Sync: " + sync_text(), Tone::done);
            } else if (was == Menu::moves) {
                pattern_move(menu_moves[static_cast<size_t>(i)]);
            } else if (was == Menu::root) {
                // The lock is no port: a change to root or scale is neither sent to the host nor
                // undoable, and existing notes stay as they are.
                lock_.root = i;
                set_status("Scale lock: " + lock_text(), Tone::done);
            } else {
                lock_.scale = i;
                set_status(lock_.on() ? "Scale lock: " + lock_text() : "Scale lock off (chromatic)",
                           Tone::done);
            }
            return;
        }
        menu_ = Menu::none;
        mark();
        // Without this test the press would reach click() and open the list again at once. A press
        // on any other part closes the list and goes on to act on that part.
        const bool same_box = (was == Menu::division && h.part == Part::division_value) ||
                              (was == Menu::root && h.part == Part::root_value) ||
                              (was == Menu::scale && h.part == Part::scale_value) ||
                              (was == Menu::sync && h.part == Part::sync_value) ||
                              (was == Menu::moves && h.part == Part::moves);
        if (same_box) {
            return;  // a second click on the name closes its list
        }
    }
    const Numeric* const typed_numeric = numeric(h.part);
    const bool typed_part =
        h.part == Part::step || (typed_numeric && h.part == typed_numeric->value);
    // Both presses must hit the same part and index, so quick clicks on two neighbouring steps are
    // two single ones. A clock that runs backwards is not taken for a fast second press.
    const bool double_click = typed_part && h == last_press_hit_ && time >= last_press_time_ &&
                              time - last_press_time_ < double_click_seconds;
    // After a double-click the time becomes -1, so a third press at time t measures t + 1, which
    // is at least 1 second, and starts afresh instead of counting as another double-click.
    last_press_time_ = double_click ? -1 : time;
    last_press_hit_ = h;
    pressed_hit_ = h;
    mark();
    switch (h.part) {
    case Part::step:
        select(h.index);
        if (double_click) {
            begin_edit(h);
            return;
        }
        // Nothing is written yet. The drag counts from this height and note, not from the last
        // write, so rounding does not pile up as the pointer moves.
        dragging_ = true;
        fine_ = (mods & mod_shift) != 0;
        drag_lane_ = h.index;
        anchor_y_ = y;
        anchor_value_ = step_base(h.index);
        step_status(h.index, "");
        break;
    case Part::count_marker:
        set_status("Step count: " + std::to_string(step_count()) + " (drag along the numbers)",
                   Tone::value);
        break;
    case Part::count_number:
        // The number pressed becomes the count: index 4 sets 5 steps.
        write(ports_->step_count, static_cast<float>(h.index + 1));
        set_status("Step count: " + std::to_string(step_count()), Tone::done);
        break;
    default:
        if (typed_numeric && h.part == typed_numeric->value) {
            if (double_click) {
                begin_edit(h);
                return;
            }
            fine_ = (mods & mod_shift) != 0;
            value_anchor_y_ = y;
            // The clamped value is the base for the drag in motion(), so a drag starts from what
            // the field shows.
            value_anchor_ = shown(ports_->*typed_numeric->port);
            break;
        }
        click(h);
        break;
    }
}

void Model::click(const Hit h) {
    // The minus and plus buttons of a numeric control become one notch on its value part, without
    // the fine step.
    if (const Numeric* n = numeric(h.part); n && h.part != n->value) {
        nudge(n->value, h.part == n->less ? -1 : 1, false);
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
    case Part::sync_less: nudge(Part::sync_value, -1, false); break;
    case Part::sync_more: nudge(Part::sync_value, 1, false); break;
    case Part::sync_value: menu_ = Menu::sync; mark(); break;
    // The buttons go through key(), so they do exactly what the shortcuts do.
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
        // Worked example for tempo: from 120.04, a fine notch up rounds 1200.4 + 1 to 1201 and
        // gives 120.1, while a normal notch gives floor 120 + 1 = 121.
        const float v = shown(port);
        // A fine notch lands on whole tenths, as a notch lands on whole numbers.
        const float w = fine && n->fine > 0 ? std::nearbyint(v * 10 + static_cast<float>(steps)) / 10
                                            : whole_notches(v, steps);
        write(port, w);
        // Read back after the write, so a notch past the end of the range shows the limit and not
        // the value asked for.
        set_status(std::string(n->name) + ": " + value_text(n->value), Tone::value);
        return;
    }
    switch (part) {
    case Part::sync_value:
    case Part::sync_less:
    case Part::sync_more: {
        const auto& points = ports_->sync_points;
        if (points.empty()) {
            break;
        }
        const int n = static_cast<int>(points.size());
        // A value at none of the points counts as the first one, so that the notch has a place to
        // start. The list stops at its ends; it does not wrap.
        const int at = std::max(point_at(points, shown(ports_->sync)), 0);
        write(ports_->sync, points[static_cast<size_t>(std::clamp(at + steps, 0, n - 1))].value);
        set_status("Sync: " + sync_text(), Tone::value);
        break;
    }
    case Part::division_value:
    case Part::division_less:
    case Part::division_more: {
        const float v = shown(ports_->division);
        int i = division_exact(v);
        if (i < 0) {
            // Off the list: the first notch goes to the listed value beside it.
            i = division_nearest(v);
            // This relies on the list rising with its index. With 0.25 and 0.5 as neighbours, 0.36
            // is nearest to 0.5: a notch up first steps the index back by one, so that adding 1
            // lands on 0.5 itself and does not skip it; a notch down lands on 0.25.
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
        // Wraps both ways. The remainder of a negative number is negative in C++, so 12 is added
        // before the second one: from 0, one down gives -1, then 11.
        lock_.root = ((lock_.root + steps) % 12 + 12) % 12;
        mark();
        set_status("Scale lock: " + lock_text() + (lock_.on() ? "" : " (pick a scale to lock)"),
                   Tone::value);
        break;
    case Part::scale_value:
    case Part::scale_less:
    case Part::scale_more: {
        const int n = static_cast<int>(scales.size());
        lock_.scale = ((lock_.scale + steps) % n + n) % n;
        mark();
        set_status(lock_.on() ? "Scale lock: " + lock_text() : "Scale lock off (chromatic)",
                   Tone::value);
        break;
    }
    case Part::count_marker:
    case Part::count_number:
        // No check on the sum is needed: write() holds it to the port's range.
        write(ports_->step_count, static_cast<float>(step_count() + steps));
        set_status("Step count: " + std::to_string(step_count()), Tone::value);
        break;
    default: break;
    }
}

void Model::nudge_step(const int k, const int steps, const bool fine) {
    const double base = step_base(k);
    // A fine notch is a tenth of a semitone, rounded to whole cents: 60.004 goes to 60.1. With a
    // lock Shift has no effect, since a tenth would only be snapped back to a scale note.
    if (fine && !lock_.on()) {
        write_step(k, std::nearbyint((base + 0.1 * steps) * 100) / 100);
    } else {
        write_step(k, lock_.step(base, steps));
    }
    step_status(k, "");
}

void Model::drag_step(const double x, const double y, const unsigned mods) {
    // Shift is read again at each movement, so the speed can change in the middle of a drag.
    // Setting the anchors anew then keeps the note from jumping.
    const bool fine = (mods & mod_shift) != 0;
    if (fine != fine_) {
        // Shift pressed or let go in the middle: go on from here.
        fine_ = fine;
        anchor_y_ = y;
        anchor_value_ = step_base(drag_lane_);
    }
    const Layout& l = layout_;
    // Pixels per semitone follow the view, so the note keeps pace with the pointer: a bar 240 high
    // over 24 semitones gives 10. The floor of 3 units keeps a wide view from becoming too
    // sensitive.
    const double per_semitone =
        std::max(l.bars[0].h / (view_high_ - view_low_), 3 * l.unit);
    const double delta = (anchor_y_ - y) / per_semitone;  // semitones, up is positive
    const int lane = lane_at(l, x, true);
    double v;
    bool moved = lane != drag_lane_;
    if (fine && !lock_.on()) {
        // With 10 pixels per semitone, 27 pixels up is a delta of 2.7: fine gives round(27) / 100
        // = +0.27, the normal drag gives +3.
        v = anchor_value_ + std::nearbyint(delta * 10) / 100;  // a tenth as fast, in cents
        moved = moved || v != anchor_value_;
    } else {
        // With a lock, Shift slows the drag to a quarter instead of giving cents; write_step()
        // then snaps the result to the scale.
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
        // Runs from the lane after the old one up to and including the new one: from lane 2 to 5
        // it writes 3, 4 and 5, so a fast pointer leaves no gaps. The anchor is not moved, so the
        // pen's height carries on across lanes.
        for (int j = drag_lane_ + dir; j != lane + dir; j += dir) {
            write_step(j, v);
        }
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
    // What was pressed decides, not what is under the pointer now: a drag goes on after the
    // pointer has left its control. Those cases return early, which leaves the hover as it was
    // until release().
    switch (pressed_hit_.part) {
    case Part::step:
        if (dragging_) {
            drag_step(x, y, mods);
            mark();  // the bubble follows the pointer
        }
        return;
    case Part::count_marker: {
        // The count whose marker is nearest the pointer.
        int n = 1;
        // The strict comparison lets the lower count win when the pointer is halfway between two
        // markers.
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
        // Works from the anchor that press() set. With Shift let go or pressed, the anchor moves
        // to the present value, as for a step.
        if (const Numeric* n = numeric(pressed_hit_.part); n && pressed_hit_.part == n->value) {
            const bool fine = (mods & mod_shift) != 0 && n->fine > 0;
            const uint32_t port = ports_->*n->port;
            if (fine != fine_) {
                fine_ = fine;
                value_anchor_y_ = y;
                value_anchor_ = shown(port);
            }
            // Tempo has 3 units per notch: at unit 1, 10 pixels up is 3.33, so 3 notches, which
            // adds 3 BPM, or 0.3 with Shift.
            const double steps = std::nearbyint((value_anchor_y_ - y) / (n->drag_units * l.unit));
            const double step_size = fine ? n->fine : 1;
            write(port, static_cast<float>(value_anchor_ + steps * step_size));
            set_status(std::string(n->name) + ": " + value_text(n->value), Tone::value);
            return;
        }
        break;
    }
    const Hit h = hit(x, y);
    if (h != hover_) {
        hover_ = h;
        mark();
    }
}

void Model::release(const double x, const double y, const unsigned mods) {
    // The release may come at a place that no motion reported, so it is treated as a last
    // movement. dragging_ is cleared and the view fitted only after that, since drag_step() needs
    // the old view.
    if (pressed_hit_.part == Part::step && dragging_) {
        drag_step(x, y, mods);
        dragging_ = false;
        fit_view();
    }
    if (pressed_hit_.part != Part::none) {
        pressed_hit_ = {};
        mark();
    }
    // Ends the group that press() began, so a whole drag is undone in one go.
    history_.close();
    const Hit h = hit(x, y);
    if (h != hover_) {
        hover_ = h;
        mark();
    }
}

void Model::leave() {
    // While a button is held the hover stays, because the gesture goes on outside the window.
    if (hover_.part != Part::none && pressed_hit_.part == Part::none) {
        hover_ = {};
        mark();
    }
}

void Model::scroll(const double x, const double y, const double dy, const unsigned mods) {
    // The wheel is ignored during a press, as it would change values under a drag that counts from
    // its own anchor.
    if (!(dy != 0) || pressed_hit_.part != Part::none) {  // also NaN
        return;
    }
    // One event is one notch however large dy is, so a smooth-scroll movement of 0.2 counts as
    // much as 1.
    const int steps = dy > 0 ? 1 : -1;
    const bool fine = (mods & mod_shift) != 0;
    const Hit h = hit(x, y);
    if (h.part == Part::step) {
        select(h.index);
        nudge_step(h.index, steps, fine);
        fit_view();
    } else if (h.part != Part::copy && h.part != Part::paste && h.part != Part::menu_item) {
        nudge(h.part, steps, fine);
    }
    // Each wheel event thus becomes an undo step of its own.
    history_.close();
}

// --- Keys and typing -------------------------------------------------------

void Model::key(const Key k, const unsigned mods) {
    history_.close();  // a key is a step of its own
    const bool shift = (mods & mod_shift) != 0;
    if (editing()) {
        // While a field is open no key reaches the pattern: undo, the moves and the arrows are
        // swallowed here, and other keys change nothing.
        switch (k) {
        case Key::enter: commit_edit(); break;
        case Key::escape: cancel_edit(); break;
        case Key::backspace:
            // The old text counts as selected until the first key, so one backspace clears it
            // whole. Afterwards it removes a single byte, which is one character because text()
            // admits ASCII only.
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
    // Any key closes an open list. Escape does no more than that, while other keys go on to do
    // their usual work.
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
    // Asked before the plain keys below, or Ctrl+Shift+Up would raise the selected step and not
    // the whole pattern.
    if (const std::optional<Move> move = key_move(k, mods)) {
        pattern_move(*move);
        return;
    }
    if (k != Key::copy && k != Key::paste && k != Key::escape && k != Key::other) {
        select(selected_);  // shows the ring from the first key on
    }
    switch (k) {
    case Key::left: select(selected_ - 1); step_status(selected_, ""); break;
    case Key::right: select(selected_ + 1); step_status(selected_, ""); break;
    case Key::home: select(0); step_status(selected_, ""); break;
    // Goes to the last step that plays, which can be before the last lane.
    case Key::end: select(step_count() - 1); step_status(selected_, ""); break;
    case Key::up: nudge_step(selected_, 1, shift); fit_view(); break;
    case Key::down: nudge_step(selected_, -1, shift); fit_view(); break;
    case Key::page_up:
    case Key::page_down:
        // With a lock the octave is snapped like any other note, so near the ends of the range the
        // step can be less than 12.
        write_step(selected_, step_base(selected_) + (k == Key::page_up ? 12 : -12));
        step_status(selected_, "");
        fit_view();
        break;
    case Key::enter: begin_edit({Part::step, selected_}); break;
    case Key::escape: hint(); break;
    case Key::copy: {
        std::array<float, lane_count> values{};
        for (int j = 0; j < lane_count; ++j) {
            values[static_cast<size_t>(j)] = static_cast<float>(step_base(j));
        }
        // Copies the steps up to the step count, with notes as shown; lanes beyond it are left
        // out.
        copy_text_ = pattern_text(values.data(), step_count());
        // This just raises a flag: the text leaves through take_copy(), which the window's side
        // calls after the event.
        copy_pending_ = true;
        set_status("Copied " + std::to_string(step_count()) + " steps: " + copy_text_, Tone::done);
        break;
    }
    case Key::paste:
        // The answer comes later, through paste() or paste_failed(), and either one replaces this
        // message.
        paste_pending_ = true;
        set_status("Reading the clipboard...", Tone::hint);
        break;
    default: break;
    }
}

void Model::text(const std::string_view utf8) {
    std::string add;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Control characters are dropped, and so are the bytes of other UTF-8 characters, all of
        // which lie above 0x7f. The text therefore stays plain ASCII.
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
        // A note letter or a digit starts typing into the selected step.
        const char c = add[0];
        // A sign or a space cannot open the field, though it is accepted once typing has begun.
        // Other letters are ignored so that stray keys do nothing.
        const bool starts = (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || (c >= '0' && c <= '9');
        if (!starts || menu_ != Menu::none) {
            return;
        }
        begin_edit({Part::step, selected_});
    }
    // begin_edit() leaves the old value in the field marked as fresh, so the first characters
    // typed replace it and do not follow it.
    if (edit_fresh_) {
        edit_text_.clear();
        edit_fresh_ = false;
    }
    edit_text_ = (edit_text_ + add).substr(0, edit_max);
    mark();
}

void Model::begin_edit(const Hit target) {
    edit_ = target;
    // Forgets the press that led here, so that the motion and release still to come do not drag
    // the value being typed.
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
        // Shown with at most two decimals and without the unit, although the unit may be typed.
        edit_text_ = short_number(shown(p.index), false);
        set_status(std::string(n->name) + ": type " + short_number(p.minimum, false) + ".." +
                       short_number(p.maximum, false) + n->unit + "; Enter sets it, Esc cancels",
                   Tone::hint);
    }
    // The old text goes at the first key typed, as a selected field's does.
    edit_fresh_ = true;
    mark();
}

void Model::cancel_edit() {
    // Clearing edit_ is what ends the typing; the value was not touched, so there is nothing to
    // put back.
    edit_ = {};
    edit_text_.clear();
    hint();
    mark();
}

// Tries to apply the typed text. When it is refused, edit_ and the text are left alone, so the
// field stays open with the reason in the status line; press() relies on this through editing().
// Blank text counts as a cancel.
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
        const PortInfo& p = ports_->info(ports_->step_1);
        // Written as a negated test so that NaN, which fails both comparisons, is refused too.
        if (!(*v >= p.minimum && *v <= p.maximum)) {
            set_status("\"" + text + "\" is outside the notes 0..127 (C-1..G9)", Tone::error);
            return;
        }
        // Closed before the write, from here on the copies in target and text are used.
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
        // The table's unit has a leading space for display, which must go before matching: " BPM"
        // becomes "bpm". A control without a unit leaves an empty string, and nothing is cut.
        std::string unit = lower(n->unit);
        unit.erase(0, unit.find_first_not_of(' '));
        // The text must be longer than the unit, so "bpm" alone is not cut to nothing. From "96
        // bpm" the rest is "96 ", and number() drops the space.
        if (!unit.empty() && t.size() > unit.size() &&
            t.compare(t.size() - unit.size(), unit.size(), unit) == 0) {
            t.resize(t.size() - unit.size());
        }
        const auto v = number(t);
        const PortInfo& p = ports_->info(port);
        if (!v || !(*v >= p.minimum && *v <= p.maximum)) {
            set_status("\"" + text + "\": the " + lower(n->name) + " takes " +
                           short_number(p.minimum, false) + ".." + short_number(p.maximum, false),
                       Tone::error);
            return;
        }
        edit_ = {};
        write(port, static_cast<float>(*v));
        set_status(std::string(n->name) + ": " + value_text(n->value), Tone::done);
    }
    edit_text_.clear();
    mark();
}

// --- Clipboard -------------------------------------------------------------

bool Model::take_copy(std::string& text) {
    // Hands the text over once; the flag is cleared, so the next call gives false and leaves the
    // caller's string as it was.
    if (!copy_pending_) {
        return false;
    }
    copy_pending_ = false;
    text = copy_text_;
    return true;
}

bool Model::take_paste_request() {
    // Reading the request clears it, so one paste key asks for the clipboard once.
    const bool p = paste_pending_;
    paste_pending_ = false;
    return p;
}

void Model::paste(const std::string_view text) {
    history_.close();
    // The whole text is parsed before anything is written, so a mistake anywhere in it leaves the
    // pattern as it was.
    auto result = parse_pattern(text);
    if (const auto* e = std::get_if<PatternError>(&result)) {
        set_status(e->why + "; nothing changed", Tone::error);
        return;
    }
    const auto& values = std::get<std::vector<float>>(result);
    for (size_t k = 0; k < values.size(); ++k) {
        // Uses write() and not write_step(), so pasted notes are not snapped to the scale lock.
        // Lanes past the pasted ones keep their notes but fall outside the new count.
        write(ports_->step(static_cast<int>(k)), values[k]);
    }
    write(ports_->step_count, static_cast<float>(values.size()));
    // The steps and the count share one named undo step, so undoing a paste brings back both.
    history_.name("Paste");
    history_.close();
    fit_view();
    std::array<float, lane_count> shown_values{};
    // The array has room for lane_count values, so parse_pattern() must not return more than that.
    std::copy(values.begin(), values.end(), shown_values.begin());
    set_status("Pasted " + std::to_string(values.size()) + " steps: " +
                   pattern_text(shown_values.data(), static_cast<int>(values.size())),
               Tone::done);
}

void Model::paste_failed(const std::string_view why) {
    // Only the status changes. The caller gives the reason, such as a timeout, and it ends the
    // waiting message that the paste key set.
    set_status("Nothing pasted: " + std::string(why), Tone::error);
}

}  // namespace quorvel::ui
