// The UI's plain logic: what each part of the window shows, where a gesture
// lands and which port values it writes.  No window system, no drawing, no
// LV2 types: the glue feeds it the host's port values and the pointer and
// key events, drains the writes, and asks the painter to draw it when it is
// dirty.
//
// Gestures:
//   step lanes     drag up/down: semitones (Shift: cents); across lanes:
//                  draws every lane passed with the note under the pointer;
//                  wheel: one semitone (Shift: 10 cents); double-click:
//                  type a note; click selects.
//   keys           Left/Right: selection; Up/Down: one semitone (Shift: 10
//                  cents); Page Up/Down: an octave; Enter, or a note letter
//                  or digit: type a note; Ctrl+C / Ctrl+V: copy / paste the
//                  pattern (also the Copy and Paste buttons); Ctrl+Z /
//                  Ctrl+Shift+Z or Ctrl+Y: undo / redo (also the buttons).
//   moves          on the active steps, from the Moves list or by keys:
//                  Ctrl+Shift+Left/Right shift, Ctrl+Shift+Up/Down a
//                  semitone (a scale note), Ctrl+Shift+Page Up/Down an
//                  octave, Ctrl+R reverse, Ctrl+D randomise, Ctrl+M mutate.
//                  Each is one undo step.
//   count marker   drag along the step numbers; a click on a number sets the
//                  count to it.
//   octave, tempo  -/+ buttons, wheel, vertical drag, double-click to type;
//                  so too Quorvel MIDI's gate, velocity, channel and swing.
//   division, root, scale   arrows, wheel, or a click on the name for a list;
//                  so too Quorvel MIDI's sync.
//   lane cells     Quorvel MIDI's, under each bar: what the step does: a
//                  click rests it or plays it, Shift+click ties it,
//                  Ctrl+click slides it, the wheel steps through Play,
//                  Rest, Tie, Slide; velocity: vertical drag or the wheel
//                  (from Default, moving from the velocity control's),
//                  double-click back to Default; ratchet: a click the next
//                  (Shift: the one before, round from 4 to 1), the wheel;
//                  condition: a click for the list, the wheel.  Keys on the
//                  selected step: R rest, T tie, S slide (each again: play),
//                  V / Shift+V velocity 10 up / down, I / Shift+I the next /
//                  previous condition, X / Shift+X the next / previous
//                  ratchet (both round).
//   keyboard       Quorvel MIDI's transpose and keys as sync is; its key
//                  channel as its channel.  Record (a click on its switch,
//                  or Ctrl+E for the next mode) takes the notes played on
//                  the key channel: Step writes each into the selected
//                  step and selects the next active one (Space: a rest,
//                  BackSpace: back a step); Live writes the step that
//                  sounds while the transport rolls.  Each note is one
//                  undo step.
// One model serves both plug-ins: the ports it reads and writes are those of
// the plug-in's table (plugin_ports.h), whose indices differ.
// With a scale lock on, drags, the wheel, the keys and typed notes land on
// the scale's notes; a paste and a recorded note are taken as they are.
// Quorvel's lock is the UI's own; Quorvel MIDI's is its root and scale
// ports, the scale its keys transpose by.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"
#include "layout.h"
#include "moves.h"
#include "plugin_ports.h"
#include "scale.h"

namespace quorvel::ui {

enum Mods : unsigned { mod_none = 0, mod_shift = 1, mod_ctrl = 2, mod_alt = 4 };

enum class Key {
    left, right, up, down, page_up, page_down, home, end,
    enter, escape, backspace, space, copy, paste, undo, redo, reverse, randomise, mutate,
    record, other
};

enum class Part {
    none, step, count_marker, count_number,
    octave_less, octave_value, octave_more,
    tempo_less, tempo_value, tempo_more,
    division_less, division_value, division_more,
    root_less, root_value, root_more,
    scale_less, scale_value, scale_more,
    gate_less, gate_value, gate_more,
    velocity_less, velocity_value, velocity_more,
    channel_less, channel_value, channel_more,
    swing_less, swing_value, swing_more,
    sync_less, sync_value, sync_more,
    transpose_less, transpose_value, transpose_more,
    keys_less, keys_value, keys_more,
    key_channel_less, key_channel_value, key_channel_more,
    record_mode,  // the index is the mode
    copy, paste, undo, redo, moves, menu_item,
    // Quorvel MIDI's cells of a step's lanes (the index is the step).
    trig_cell, velocity_cell, ratchet_cell, condition_cell
};

struct Hit {
    Part part = Part::none;
    int index = -1;  // the step, number or menu item
    bool operator==(const Hit&) const = default;
};

enum class Tone { hint, value, done, error };

// A list that drops from division, root, scale, sync, transpose or keys, or
// rises from Moves or from a step's condition.
enum class Menu { none, division, root, scale, sync, transpose, keys, moves, condition };

// What Quorvel MIDI's window does with the notes played on its key channel.
enum class Record { off, step, live };

struct StepView {
    float value;       // as shown: the host's value, clamped to 0..127
    bool known;        // false when the host sent no number (NaN)
    bool off_range;    // the host's value was outside 0..127
    std::string name;  // "C4", "D#4"; "-" when not known
    int cents;         // -50..+50 from the name's note
    double level;      // 0..1: the pitch's height in the view's range
    bool in_scale;     // a note of the scale lock's scale (always, with no lock)
    bool active;       // within the step count
    bool lit;          // the current step
    bool selected;
    bool hovered;
    bool dragged;
    // Quorvel MIDI's lanes, each within its port's range (Quorvel: a step
    // that plays, with none of them).
    bool has_lanes;
    midi::Trig trig;
    int velocity;   // 0: the velocity control's; any other an accent
    int condition;  // into midi::condition_table; 0 always plays
    int ratchet;    // notes in the step, 1..4
    Part hovered_cell;  // the lane's cell under the pointer, or Part::none
};

class Model {
public:
    explicit Model(const PluginPorts& ports = quorvel_ports);

    const PluginPorts& ports() const { return *ports_; }

    // From the host: every port value it reports.  Only stores and marks
    // dirty; never writes.
    void port_event(uint32_t port, float value);
    void set_size(int width, int height);
    // From the host's idle call, `now` in seconds on a steady clock: what
    // port_event stored that asks for writes (the notes played, while
    // recording) is taken here.
    void idle(double now);

    // Pointer and keys, in window pixels; time in seconds (for double-clicks).
    void press(double x, double y, unsigned mods, double time);
    void motion(double x, double y, unsigned mods);
    void release(double x, double y, unsigned mods);
    void scroll(double x, double y, double dy, unsigned mods);
    void leave();
    void key(Key key, unsigned mods);
    void text(std::string_view utf8);

    // The clipboard: the glue takes a copy's text or a paste request, and
    // hands back what the clipboard held, or why it held nothing.
    bool take_copy(std::string& text);
    bool take_paste_request();
    void paste(std::string_view text);
    void paste_failed(std::string_view why);

    // The seed of the next randomise or mutate; each one takes the next.
    void set_seed(uint32_t seed) { seed_ = seed; }
    bool can_undo() const;
    bool can_redo() const;

    // The port writes that gestures made since the last call, in order.
    std::vector<Write> take_writes();

    bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }

    // What the painter draws.
    const Layout& layout() const { return layout_; }
    StepView step(int k) const;
    int step_count() const;  // 1..16
    int lit_step() const;    // -1: none
    double view_low() const { return view_low_; }
    double view_high() const { return view_high_; }
    std::string octave_text() const;
    std::string tempo_text() const;
    std::string division_text() const;
    // Quorvel MIDI's controls ("" in Quorvel).
    std::string gate_text() const;
    std::string velocity_text() const;
    std::string channel_text() const;
    std::string swing_text() const;
    std::string sync_text() const;
    std::string transpose_text() const;
    std::string keys_text() const;
    std::string key_channel_text() const;
    // What the keys move the notes by now: "+5", "-2 degrees", "0"; a dash
    // with transpose off or before the plug-in says.
    std::string transposition_text() const;
    Record record() const { return record_; }
    // Whether the steps move: on the own tempo always, on the host's while
    // the lit step has moved lately.
    bool rolls() const;
    // The tempo in use, from the plug-in's bpm output ("-" before it says),
    // and whether it is the host's: synced, and not the plug-in's own tempo.
    std::string in_use_text() const;
    bool host_tempo() const;
    // Synced, but the host gives no tempo (it rolls without one, or has sent
    // no position yet): the plug-in's clock output says its own is in use.
    bool no_host_tempo() const;
    // The text of a stepper's value, for any of its parts.
    std::string value_text(Part part) const;
    ScaleLock lock() const;
    std::string lock_text() const;  // "C major", "Chromatic"
    const std::string& status() const { return status_; }
    Tone status_tone() const { return tone_; }
    Hit hover() const { return hover_; }
    Hit pressed() const { return pressed_hit_; }
    // Typing: the part typed into (step, octave or tempo value) and its text.
    bool editing() const { return edit_.part != Part::none; }
    Hit edit_target() const { return edit_; }
    const std::string& edit_text() const { return edit_text_; }
    // The list that is open, its items and where each sits.
    Menu menu() const { return menu_; }
    std::vector<std::string> menu_items() const;
    std::vector<Rect> menu_rects() const;
    int menu_current() const;
    // The value shown next to the pointer while a step is dragged.
    bool drag_bubble(std::string& text, double& x, double& y) const;

    Hit hit(double x, double y) const;

    // The value a control shows: the host's, made sane (NaN: the default).
    float shown(uint32_t port) const;

private:
    void write(uint32_t port, float value);
    void write_step(int k, double value);
    double step_base(int k) const;
    void set_status(std::string text, Tone tone);
    void hint();
    void fit_view();
    void begin_edit(Hit target);
    void commit_edit();
    void cancel_edit();
    void nudge_step(int k, int steps, bool fine);
    void nudge(Part part, int steps, bool fine);
    void click(Hit h);
    void drag_step(double x, double y, unsigned mods);
    void step_status(int k, std::string_view prefix);
    void select(int k);
    void mark() { dirty_ = true; }
    void pattern_move(Move move);
    void travel(bool redo);
    void set_lock(int root, int scale);
    // The keyboard (model_record.cpp).
    void set_record(Record mode);
    void record_note(int note, float sounding);
    void record_rest();
    void record_back();
    int next_active(int k) const;
    // Quorvel MIDI's lanes (model_lanes.cpp).
    int lane_value(Lane lane, int k) const;
    void write_lane(Lane lane, int k, int value);
    void toggle_trig(int k, midi::Trig trig);
    void nudge_lane(Lane lane, int k, int steps, bool wrap);
    void lane_click(Hit h, unsigned mods, bool double_click);
    bool lane_key(char c);
    void lane_status(int k);

    const PluginPorts* ports_;
    std::vector<float> values_;  // by port, as the host or a gesture last set them
    Layout layout_;
    ScaleLock lock_;
    double view_low_ = 48, view_high_ = 84;  // the lanes' pitch range, semitones
    std::vector<Write> writes_;
    bool dirty_ = true;

    Hit hover_, pressed_hit_;
    int selected_ = 0;
    bool selection_shown_ = false;  // the ring shows once a step is clicked or a key pressed
    // A drag of steps: the pen's anchor and the lanes it passed.
    bool dragging_ = false;
    bool fine_ = false;
    int drag_lane_ = -1;
    double anchor_y_ = 0, anchor_value_ = 0;
    double pointer_x_ = 0, pointer_y_ = 0;
    // A drag of the octave or tempo value: vertical distance per step.
    double value_anchor_y_ = 0;
    float value_anchor_ = 0;
    double last_press_time_ = -1;
    Hit last_press_hit_;

    Hit edit_;
    std::string edit_text_;
    bool edit_fresh_ = false;  // the text shown is the old value's, not yet typed over
    Menu menu_ = Menu::none;
    int menu_step_ = -1;  // the step whose condition the list sets
    // A drag of a step's velocity.
    int velocity_anchor_ = 0;

    std::string status_;
    Tone tone_ = Tone::hint;
    bool copy_pending_ = false, paste_pending_ = false;
    std::string copy_text_;
    History history_;
    uint32_t seed_ = 1;

    // The notes played, as key_in told them, until idle takes them.
    struct Played {
        int note;
        float sounding;  // current_step when it came
    };
    std::vector<Played> played_;
    bool key_in_seen_ = false;  // the first value is the host's replay, no note
    Record record_ = Record::off;
    double now_ = 0;             // the last idle's time
    float step_seen_ = std::numeric_limits<float>::quiet_NaN();  // current_step at the last idle
    double step_moved_at_ = -1;  // when idle last saw it change; -1: never
};

}  // namespace quorvel::ui
