// The desktop UI's plain logic: which port values each gesture writes, note
// names as the UI shows and copies them, text refused, the scale lock, undo
// and redo beside the host's own changes, the moves on a whole pattern, and
// whatever a host sends, never a value outside a port's range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "plugin/port_table.h"
#include "ui/layout.h"
#include "ui/model.h"
#include "ui/moves.h"
#include "ui/pattern_text.h"
#include "ui/scale.h"

namespace quorvel::ui {

// A failing table names each write as its port's symbol and value.
void PrintTo(const Write& w, std::ostream* os) {
    // Beyond Quorvel's ports, Quorvel MIDI's.
    *os << (w.port < port_count ? port_info(w.port) : midi::port_info(w.port)).symbol << "=" << w.value;
}

namespace {

// Maps a step's number, counted from 1, to its port index, so step(1) is step_1 and step(3) is
// step_1 + 2. This relies on the sixteen step ports being consecutive in the port table.
// Model::step, by contrast, takes a lane counted from 0, so step(4) here and m.step(3) mean the
// same step.
constexpr uint32_t step(const int n) { return step_1 + static_cast<uint32_t>(n - 1); }  // 1-based

// Semitones per pixel as the lanes show them, for drags of whole semitones.
double per_semitone(const Model& m) {
    // The drag helper has to move by the same scale as the model, or its whole semitones would
    // land between notes. A bar 300 pixels high over a view of 30 semitones gives 10 pixels each,
    // but the result is never under 3 layout units, however wide the view.
    return std::max(m.layout().bars[0].h / (m.view_high() - m.view_low()), 3 * m.layout().unit);
}

// Press and release at the centre of a rectangle with no motion between them, so the model sees a
// click and not a drag. The time is in seconds and goes to the press alone; tests that want a
// double-click pass two times close together.
void click(Model& m, const Rect& r, const double time = 0, const unsigned mods = mod_none) {
    // The modifiers go to both calls, as a real pointer event carries them each time.
    m.press(r.cx(), r.cy(), mods, time);
    m.release(r.cx(), r.cy(), mods);
}

// A drag on step n (1-based) by a number of semitones of the lanes' scale,
// ending in step `to` (the same step unless given).
void drag(Model& m, const int n, const double semitones, const int to = 0,
          const unsigned mods = mod_none) {
    // Steps count from 1 here and the bars from 0, so step 3 is bars[2].
    const Rect& from = m.layout().bars[static_cast<size_t>(n - 1)];
    // With `to` left at 0 the drag ends in the step it began in, which makes it a plain change of
    // pitch.
    const Rect& end = m.layout().bars[static_cast<size_t>((to ? to : n) - 1)];
    // Pixels grow downwards, so a rise in pitch is a smaller y: two semitones up at 10 pixels each
    // puts y1 20 pixels above y0.
    const double y0 = from.cy(), y1 = y0 - semitones * per_semitone(m);
    m.press(from.cx(), y0, mods, 0);
    // The vertical motion comes first, inside the starting step, so the pitch is settled before
    // the pointer crosses into other lanes and the pen carries the final note.
    m.motion(from.cx(), y1, mods);
    // From step 2 to step 5 this halfway point lies about between steps 3 and 4, so the pointer
    // jumps over part of the way. The expected writes still name 3, 4 and 5, which holds the model
    // to filling in the lanes between two motions.
    m.motion((from.cx() + end.cx()) / 2, y1, mods);
    m.motion(end.cx(), y1, mods);
    m.release(end.cx(), y1, mods);
}

// One scroll event at a rectangle's centre. A positive dy is up and raises the value, a negative
// one lowers it.
void wheel(Model& m, const Rect& r, const double dy, const unsigned mods = mod_none) {
    m.scroll(r.cx(), r.cy(), dy, mods);
}

// Enters text and commits it with Enter. If no field is open, a note letter opens one on the
// selected step, which is why some cases call this without pressing Enter first. Refused text
// leaves the field open after the call.
void type(Model& m, const std::string& text) {
    m.text(text);
    m.key(Key::enter, mod_none);
}

// Sets the scale lock by index: root counts semitones from C (0 is C, 2 is D, 9 is A) and scale is
// a place in `scales`, where 0 is Chromatic, 1 Major and 7 Minor pentatonic. It writes no port, so
// a case's expected writes hold just what follows it.
void lock(Model& m, const int root, const int scale) {
    // Through the UI's own controls: the lists of roots and scales.
    click(m, m.layout().root.value);
    // The rectangles are asked for after the click that opens the list, since they belong to the
    // list open at that moment. The same order is needed for the scale below.
    click(m, m.menu_rects()[static_cast<size_t>(root)]);
    click(m, m.layout().scale.value);
    click(m, m.menu_rects()[static_cast<size_t>(scale)]);
}

// A named gesture and the exact writes it should cause, in order. The undo tests reuse the type
// for the gesture alone and leave the writes empty, as they compare port values instead.
struct GestureCase {
    const char* what;
    std::function<void(Model&)> gesture;
    std::vector<Write> writes;
};

// Each gesture, on a fresh model at the default size, writes what its case
// says, in that order, and nothing else.
void expect_writes(const std::vector<GestureCase>& cases, const PluginPorts& ports = quorvel_ports) {
    for (const auto& c : cases) {
        // A new model for each case, so no value, selection, open field or lock carries over from
        // the case before.
        Model m(ports);
        // The lambdas aim with a layout that their test computed beforehand. It matches this model
        // only because both use the face's default size; with another size here the clicks would
        // miss their controls.
        const Size size = default_size(1, ports.face);
        m.set_size(size.width, size.height);
        c.gesture(m);
        // An empty list in a case is a check too: the gesture must write nothing at all. Values
        // sent through port_event inside a gesture do not show up here, as they come from the
        // host.
        EXPECT_EQ(m.take_writes(), c.writes) << c.what;
    }
}

// The default pattern: C4 D#4 G4 A#4 C5 A#4 G4 D#4, F4 G#4 C5 D#5 D5 A#4 G4 D4.
TEST(UiModel, GesturesWriteTheseValues) {
    // 1000 by 460 is the default size of this face, which expect_writes gives each model.
    const Layout l = make_layout(1000, 460);
    // The values follow from the default pattern. Step 3 is G4 (67), so two semitones up is 69.
    // Under Shift a drag counts a tenth, so 5 semitones from 60 give 60.5 and 3 down from 72 give
    // 71.7. A drag across steps leaves out the step it began on when its note has not changed, as
    // in the drag over 2 to 5, where step 2 already holds 63.
    const std::vector<GestureCase> cases = {
        {"drag step 3 up two semitones", [](Model& m) { drag(m, 3, 2); }, {{step(3), 69}}},
        {"drag step 3 down one", [](Model& m) { drag(m, 3, -1); }, {{step(3), 66}}},
        {"Shift: a tenth as fast, in cents", [](Model& m) { drag(m, 1, 5, 0, mod_shift); },
         {{step(1), 60.5f}}},
        {"drag across steps 2 to 5 draws the pen's note",
         [](Model& m) { drag(m, 2, 0, 5); },
         {{step(3), 63}, {step(4), 63}, {step(5), 63}}},
        {"drag right to left, down a semitone",
         [](Model& m) { drag(m, 6, -1, 4); },
         {{step(6), 69}, {step(5), 69}, {step(4), 69}}},
        {"a click alone writes nothing", [&](Model& m) { click(m, l.bars[4]); }, {}},
        {"wheel up on step 1", [&](Model& m) { wheel(m, l.bars[0], 1); }, {{step(1), 61}}},
        {"wheel down twice on step 16",
         [&](Model& m) { wheel(m, l.bars[15], -1); wheel(m, l.bars[15], -1); },
         {{step(16), 61}, {step(16), 60}}},
        {"Shift+wheel: ten cents", [&](Model& m) { wheel(m, l.bars[0], 1, mod_shift); },
         {{step(1), 60.1f}}},
        {"Right, Up: the second step a semitone up",
         [](Model& m) { m.key(Key::right, 0); m.key(Key::up, 0); }, {{step(2), 64}}},
        {"Left stops at the first step",
         [](Model& m) { m.key(Key::left, 0); m.key(Key::down, 0); }, {{step(1), 59}}},
        {"Page Up: an octave", [](Model& m) { m.key(Key::page_up, 0); }, {{step(1), 72}}},
        {"Page Down: an octave down", [](Model& m) { m.key(Key::page_down, 0); }, {{step(1), 48}}},
        {"Page Up and Page Down under Shift: octaves still",
         [](Model& m) { m.key(Key::right, 0); m.key(Key::page_up, mod_shift);
                        // Step 2 holds D#4 (63), so one octave up and two down pass through 75, 63
                        // and 51. If Shift made these keys finer, the values would move by less
                        // than 12.
                        m.key(Key::page_down, mod_shift); m.key(Key::page_down, mod_shift); },
         {{step(2), 75}, {step(2), 63}, {step(2), 51}}},
        {"Shift+Up and Shift+Down: ten cents",
         [](Model& m) { m.key(Key::up, mod_shift); m.key(Key::up, mod_shift); m.key(Key::down, mod_shift); },
         {{step(1), 60.1f}, {step(1), 60.2f}, {step(1), 60.1f}}},
        {"Ctrl or Alt is no Shift: Up is a semitone",
         [](Model& m) { m.key(Key::up, mod_ctrl); m.key(Key::up, mod_alt); },
         {{step(1), 61}, {step(1), 62}}},
        {"Shift-drag: a tenth as fast, downwards too",
         [](Model& m) { drag(m, 5, -3, 0, mod_shift); }, {{step(5), 71.7f}}},
        {"Shift+wheel down: ten cents", [&](Model& m) { wheel(m, l.bars[6], -1, mod_shift); },
         {{step(7), 66.9f}}},
        {"Enter and a name", [](Model& m) { m.key(Key::enter, 0); type(m, "F#3"); },
         {{step(1), 54}}},
        {"double-click and a quarter tone",
         [&](Model& m) { click(m, l.bars[3], 1.0); click(m, l.bars[3], 1.2); type(m, "62.5"); },
         {{step(4), 62.5f}}},
        {"a note letter starts typing into the selected step",
         [](Model& m) { m.key(Key::right, 0); type(m, "Bb2"); }, {{step(2), 46}}},
        {"Backspace and Escape: nothing",
         [](Model& m) { m.key(Key::enter, 0); m.text("E5"); m.key(Key::backspace, 0);
                        // Backspace leaves "E", which would be a note if committed, so an empty
                        // result shows that Escape throws the text away.
                        m.key(Key::escape, 0); },
         {}},
        {"count marker dragged to the end of step 8",
         [&](Model& m) {
             // The marker is looked up for a count of 16, the default, since its place depends on
             // the count.
             const Rect mk = count_marker(m.layout(), 16);
             m.press(mk.cx(), mk.cy(), 0, 0);
             // numbers[7] is step 8, and two pixels past its right edge is nearest to the boundary
             // after that step, so the count becomes 8. The release at the same place adds no
             // second write.
             m.motion(l.numbers[7].right() + 2, mk.cy(), 0);
             m.release(l.numbers[7].right() + 2, mk.cy(), 0);
         },
         {{step_count, 8}}},
        {"a click on number 5", [&](Model& m) { click(m, l.numbers[4]); }, {{step_count, 5}}},
        {"a click on number 1, then on number 16",
         [&](Model& m) { click(m, l.numbers[0]); click(m, l.numbers[15]); },
         {{step_count, 1}, {step_count, 16}}},
        {"the count marker dragged to the far left, then past the far right",
         [&](Model& m) {
             // The far left gives 1, as a count cannot go below one step, and 50 pixels beyond the
             // window gives 16. Both come from one press, so a drag can write the port several
             // times.
             const Rect mk = count_marker(m.layout(), 16);
             m.press(mk.cx(), mk.cy(), 0, 0);
             m.motion(0, mk.cy(), 0);
             m.motion(l.width + 50.0, mk.cy(), 0);
             m.release(l.width + 50.0, mk.cy(), 0);
         },
         {{step_count, 1}, {step_count, 16}}},
        {"the wheel on the numbers: the count, up to 16 and no further",
         [&](Model& m) { m.port_event(step_count, 14);
                         // From 14 the four notches reach 15 and 16. The last two ask for more
                         // than the port allows, and since the value stays the same they write
                         // nothing.
                         for (int i = 0; i < 4; ++i) wheel(m, l.numbers[3], 1); },
         {{step_count, 15}, {step_count, 16}}},
        {"octave +, then - twice",
         [&](Model& m) { click(m, l.octave.more); click(m, l.octave.less); click(m, l.octave.less); },
         {{octave, 1}, {octave, 0}, {octave, -1}}},
        {"octave stops at 4", [&](Model& m) { for (int i = 0; i < 6; ++i) click(m, l.octave.more); },
         {{octave, 1}, {octave, 2}, {octave, 3}, {octave, 4}}},
        {"tempo wheel and buttons",
         [&](Model& m) { wheel(m, l.tempo.value, 1); click(m, l.tempo.less); click(m, l.tempo.less); },
         {{tempo, 121}, {tempo, 120}, {tempo, 119}}},
        {"tempo dragged up", [&](Model& m) {
             // Three layout units make one BPM, so 30 units up from 120 give 130. Working in units
             // and not in pixels keeps the case right if the layout's scale changes.
             const double y = l.tempo.value.cy();
             m.press(l.tempo.value.cx(), y, 0, 0);
             m.motion(l.tempo.value.cx(), y - 30 * l.unit, 0);
             m.release(l.tempo.value.cx(), y - 30 * l.unit, 0);
         },
         {{tempo, 130}}},
        {"Shift+wheel on tempo: tenths of a BPM, up and down",
         [&](Model& m) { wheel(m, l.tempo.value, 1, mod_shift); wheel(m, l.tempo.value, 1, mod_shift);
                         // The last notch is over the + button and not over the value, so the
                         // wheel has to work across the whole control: 120.2 goes back to 120.1.
                         wheel(m, l.tempo.more, -1, mod_shift); },
         {{tempo, 120.1f}, {tempo, 120.2f}, {tempo, 120.1f}}},
        {"tempo Shift-dragged up: tenths of a BPM", [&](Model& m) {
             // 15 units would be 5 BPM at the plain speed; a tenth of that takes 120 to 120.5.
             const double y = l.tempo.value.cy();
             m.press(l.tempo.value.cx(), y, mod_shift, 0);
             m.motion(l.tempo.value.cx(), y - 15 * l.unit, mod_shift);
             m.release(l.tempo.value.cx(), y - 15 * l.unit, mod_shift);
         },
         {{tempo, 120.5f}}},
        {"tempo dragged, Shift pressed on the way: whole BPM, then tenths from there",
         [&](Model& m) {
             // Six units give 2 BPM, so 122. Pressing Shift without moving writes nothing, and the
             // next 9 units count a tenth of 3 BPM, so 122.3. Had Shift rescaled the whole way
             // from the press, the tempo would have jumped back to 120.5.
             const double x0 = l.tempo.value.cx(), y = l.tempo.value.cy();
             m.press(x0, y, 0, 0);
             m.motion(x0, y - 6 * l.unit, 0);
             m.motion(x0, y - 6 * l.unit, mod_shift);
             m.motion(x0, y - 15 * l.unit, mod_shift);
             m.release(x0, y - 15 * l.unit, mod_shift);
         },
         {{tempo, 122}, {tempo, 122.3f}}},
        {"tempo typed", [&](Model& m) { click(m, l.tempo.value, 1); click(m, l.tempo.value, 1.1);
                                        // The field takes the number with its unit after it, as
                                        // the display shows it.
                                        type(m, "96 bpm"); },
         {{tempo, 96}}},
        {"division: the next and the one before that",
         [&](Model& m) { click(m, l.division.more); click(m, l.division.less);
                         // The divisions are in order of length, so from the default 1/16 the +
                         // button goes to the longer 1/12, and the - button back to 1/16 and on to
                         // 1/24.
                         click(m, l.division.less); },
         {{division, 1.0f / 12}, {division, 1.0f / 16}, {division, 1.0f / 24}}},
        {"division picked by name from its list",
         [&](Model& m) { click(m, l.division.value); click(m, m.menu_rects()[7]); },
         {{division, 3.0f / 16}}},
        {"the copy button writes no port", [&](Model& m) { click(m, l.copy); }, {}},
        {"a pasted pattern sets its steps and the count",
         [](Model& m) { m.paste("C4 E4, G4\n"); },
         {{step(2), 64}, {step_count, 3}}},
        {"a pasted quarter tone and number", [](Model& m) { m.paste("D4+50c 61.25"); },
         {{step(1), 62.5f}, {step(2), 61.25f}, {step_count, 2}}},
        {"a pasted whole pattern of 16 notes, after a shorter count",
         [](Model& m) {
             // The count is set to 4 first because a value that is already right is not written.
             // At the default of 16 the paste would leave out step_count, just as pasting C4 E4 G4
             // above writes step 2 but not steps 1 and 3, which hold those notes already.
             m.port_event(step_count, 4);
             m.paste("C3 C#3 D3 D#3 E3 F3 F#3 G3 G#3 A3 A#3 B3 C4 C#4 D4 D#4");
         },
         {{step(1), 48}, {step(2), 49}, {step(3), 50}, {step(4), 51}, {step(5), 52},
          {step(6), 53}, {step(7), 54}, {step(8), 55}, {step(9), 56}, {step(10), 57},
          {step(11), 58}, {step(12), 59}, {step(13), 60}, {step(14), 61}, {step(15), 62},
          {step(16), 63}, {step_count, 16}}},
    };
    expect_writes(cases);
    // Two clicks far apart in time are no double-click.
    Model m;
    // The clicks at 1.0 and 1.5 are half a second apart, too far for a double-click. The one at
    // 1.5 then serves as the first of the next pair, and 0.2 seconds later the field opens. The
    // limit must therefore lie between these two gaps.
    click(m, l.bars[3], 1.0);
    click(m, l.bars[3], 1.5);
    EXPECT_FALSE(m.editing());
    click(m, l.bars[3], 1.7);
    EXPECT_TRUE(m.editing());
}

// Quorvel MIDI's face: the same gestures write its own ports (other indices
// than Quorvel's), and its second row writes gate, velocity, channel, swing
// and sync, each held to its range.
TEST(UiModel, QuorvelMidisGesturesWriteItsOwnPorts) {
    // The size comes from the MIDI face, whose second row of controls moves the rectangles, so
    // Quorvel's layout would not fit here.
    const Size size = default_size(1, Face::midi);
    const Layout l = make_layout(size.width, size.height, Face::midi);
    // The file's step() gives Quorvel's indices, which belong to other ports in this plug-in, so
    // the cases need their own mapping.
    const auto midi_step = [](const int n) { return midi::step_1 + static_cast<uint32_t>(n - 1); };
    const std::vector<GestureCase> cases = {
        {"drag step 3 up two semitones", [](Model& m) { drag(m, 3, 2); }, {{midi_step(3), 69}}},
        {"drag across steps 2 to 4", [](Model& m) { drag(m, 2, 0, 4); },
         {{midi_step(3), 63}, {midi_step(4), 63}}},
        {"wheel up on step 16", [&](Model& m) { wheel(m, l.bars[15], 1); }, {{midi_step(16), 63}}},
        {"a click on number 5", [&](Model& m) { click(m, l.numbers[4]); }, {{midi::step_count, 5}}},
        {"octave +", [&](Model& m) { click(m, l.octave.more); }, {{midi::octave, 1}}},
        {"tempo -", [&](Model& m) { click(m, l.tempo.less); }, {{midi::tempo, 119}}},
        {"division: the next", [&](Model& m) { click(m, l.division.more); },
         {{midi::division, 1.0f / 12}}},
        {"a pasted pattern", [](Model& m) { m.paste("C4 E4"); },
         {{midi_step(2), 64}, {midi::step_count, 2}}},
        {"gate -, +, +", [&](Model& m) { click(m, l.gate.less); click(m, l.gate.more);
                                         // From the default of 50 the gate goes to 49, 50 and 51,
                                         // one whole percent for each click.
                                         click(m, l.gate.more); },
         {{midi::gate, 49}, {midi::gate, 50}, {midi::gate, 51}}},
        {"Shift+wheel on the gate: a tenth", [&](Model& m) { wheel(m, l.gate.value, 1, mod_shift); },
         {{midi::gate, 50.1f}}},
        {"gate typed with its unit", [&](Model& m) { click(m, l.gate.value, 1); click(m, l.gate.value, 1.1);
                                                     type(m, "100 %"); },
         {{midi::gate, 100}}},
        {"gate typed beyond 100: refused", [&](Model& m) { click(m, l.gate.value, 1);
                                                           // Typed text out of range is refused as a whole,
                                                           // where a drag or a wheel would stop at the limit,
                                                           // so no write of 100 is expected.
                                                           click(m, l.gate.value, 1.1); type(m, "150"); },
         {}},
        {"velocity wheel down", [&](Model& m) { wheel(m, l.velocity.value, -1); },
         {{midi::velocity, 99}}},
        {"velocity: Shift gives whole steps, the port being whole",
         [&](Model& m) { wheel(m, l.velocity.value, 1, mod_shift); }, {{midi::velocity, 101}}},
        {"velocity dragged up to 127 and no further", [&](Model& m) {
             // At 3 units a step this asks for 40 more than the default 100. 140 is held at 127,
             // and the single motion gives a single write.
             const double y = l.velocity.value.cy();
             m.press(l.velocity.value.cx(), y, 0, 0);
             m.motion(l.velocity.value.cx(), y - 40 * 3 * l.unit, 0);
             m.release(l.velocity.value.cx(), y - 40 * 3 * l.unit, 0);
         },
         {{midi::velocity, 127}}},
        {"channel stops at 1", [&](Model& m) { click(m, l.channel.less); }, {}},
        {"channel + twice", [&](Model& m) { click(m, l.channel.more); click(m, l.channel.more); },
         {{midi::channel, 2}, {midi::channel, 3}}},
        {"channel typed", [&](Model& m) { click(m, l.channel.value, 1); click(m, l.channel.value, 1.1);
                                          type(m, "16"); },
         {{midi::channel, 16}}},
        {"swing +, Shift+wheel", [&](Model& m) { click(m, l.swing.more); wheel(m, l.swing.value, 1, mod_shift); },
         {{midi::swing, 51}, {midi::swing, 51.1f}}},
        {"swing typed as a triplet feel", [&](Model& m) { click(m, l.swing.value, 1);
                                                          click(m, l.swing.value, 1.1); type(m, "66"); },
         {{midi::swing, 66}}},
        {"swing below 50 is held there", [&](Model& m) { wheel(m, l.swing.value, -1); }, {}},
        {"sync: the next, then back", [&](Model& m) { click(m, l.sync.more); click(m, l.sync.more);
                                                     // The second + is at the end of the list and writes
                                                     // nothing, so the list does not wrap round: the
                                                     // writes are 1 and then 0.
                                                     click(m, l.sync.less); },
         {{midi::sync, 1}, {midi::sync, 0}}},
        {"sync picked by name from its list",
         [&](Model& m) { click(m, l.sync.value); click(m, m.menu_rects()[1]); }, {{midi::sync, 1}}},
    };
    // Passing the port table also selects the face, and with it the default size used for the
    // models.
    expect_writes(cases, quorvel_midi_ports);
    Model m(quorvel_midi_ports);
    m.set_size(size.width, size.height);
    click(m, l.sync.value);
    // The order of the items is that of the port's values, so "Host transport" is 0 and "Own
    // tempo" is 1. The fresh model marks item 0 as current because that is the port's default.
    EXPECT_EQ(m.menu_items(), (std::vector<std::string>{"Host transport", "Own tempo"}));
    EXPECT_EQ(m.menu_current(), 0);
}

// With a lock on, dragging, the wheel, the keys and typing all end on a scale note, and so does a
// finer gesture under Shift; pasted text is left alone.
TEST(UiModel, ScaleLockLandsGesturesOnTheScale) {
    const Layout l = make_layout(1000, 460);
    // A value is taken to the nearest scale note, and a tie goes up: 61 in C major is as near to
    // 60 as to 62 and becomes 62. The range still limits the choice. In F minor pentatonic the
    // note nearest to 127 would be 128, which no port takes, so the result is 125.
    const std::vector<GestureCase> cases = {
        // C major: D#4 (63) is off the scale.
        {"wheel down from D#4 to D4", [&](Model& m) { lock(m, 0, 1); wheel(m, l.bars[1], -1); },
         {{step(2), 62}}},
        {"wheel up from D#4 to E4", [&](Model& m) { lock(m, 0, 1); wheel(m, l.bars[1], 1); },
         {{step(2), 64}}},
        {"drag from C4 up two semitones lands on D4",
         [](Model& m) { lock(m, 0, 1); drag(m, 1, 2); }, {{step(1), 62}}},
        {"drag from C4 up one: between C4 and D4, the higher",
         [](Model& m) { lock(m, 0, 1); drag(m, 1, 1); }, {{step(1), 62}}},
        {"typed C#4 in C major", [](Model& m) { lock(m, 0, 1); m.key(Key::enter, 0); type(m, "C#4"); },
         {{step(1), 62}}},
        {"typed quarter tone in C major", [](Model& m) { lock(m, 0, 1); m.key(Key::enter, 0);
                                                         // D4+40c is 62.4, and the nearest note of C major is
                                                         // D4, so the cents are dropped.
                                                         type(m, "D4+40c"); },
         {{step(1), 62}}},
        {"A minor pentatonic, Up from C4 is D4", [](Model& m) { lock(m, 9, 7); m.key(Key::up, 0); },
         {{step(1), 62}}},
        {"E harmonic minor, Up from C4 is D#4", [](Model& m) { lock(m, 4, 3); m.key(Key::up, 0); },
         {{step(1), 63}}},
        {"Shift+wheel under a lock goes by scale notes too",
         [&](Model& m) { lock(m, 0, 1); wheel(m, l.bars[0], 1, mod_shift); }, {{step(1), 62}}},
        {"the top of the range in a scale without G9: F9 (125)",
         [](Model& m) { lock(m, 5, 7); m.key(Key::enter, 0); type(m, "127"); },
         {{step(1), 125}}},
        {"a paste is taken as it is", [](Model& m) { lock(m, 0, 1); m.paste("C#4 60.5"); },
         {{step(1), 61}, {step(2), 60.5f}, {step_count, 2}}},
    };
    expect_writes(cases);
    // The lock is the UI's alone: choosing it wrote nothing above, and
    // chromatic is no lock.
    Model m;
    // A new model starts without a lock, and then each step counts as in the scale.
    EXPECT_FALSE(m.lock().on());
    EXPECT_TRUE(m.step(1).in_scale);  // with no lock, every note
    // Root 2 and scale 2 give D natural minor, whose notes are D, E, F, G, A, Bb and C.
    lock(m, 2, 2);
    EXPECT_EQ(m.lock_text(), "D Natural minor");
    EXPECT_TRUE(m.take_writes().empty());
    // The lanes tell the notes off the scale: D#4 is, C4 and G4 are not.
    EXPECT_TRUE(m.step(0).in_scale);
    // Lane 1 is step 2 with D#4, which D natural minor lacks.
    EXPECT_FALSE(m.step(1).in_scale);
    EXPECT_TRUE(m.step(2).in_scale);
    // 67.5 lies a quarter tone above G4. G is in the scale, but a value between two notes is not,
    // so the lane must not round before it tells.
    m.port_event(step(3), 67.5f);
    EXPECT_FALSE(m.step(2).in_scale);
}

// The lock's arithmetic on its own, without a model. nearest() may return the value itself, while
// step() goes on to the next scale note above or below, even from a value between notes.
TEST(UiModel, ScaleNotes) {
    const ScaleLock c_major{0, 1}, a_minor_penta{9, 7}, off{0, 0};
    // Worked through for 60.4 in C major: the nearest is 60, one step up is 62, and one step down
    // is 60 and not 59, since 60 is already below the value. With the lock off, 60.5 stays as it
    // is and steps by whole semitones to 61.5 and 59.5, keeping its cents.
    struct Case {
        ScaleLock lock;
        double value;
        double nearest, up, down;
    } cases[] = {
        {c_major, 60, 60, 62, 59},      {c_major, 61, 62, 62, 60},
        {c_major, 60.4, 60, 62, 60},    {c_major, 65.5, 65, 67, 65},
        {a_minor_penta, 60, 60, 62, 57}, {a_minor_penta, 58, 57, 60, 57},
        {off, 60.5, 60.5, 61.5, 59.5},
    };
    // The values are compared exactly, as each is a whole note or a half that a double holds
    // without rounding.
    for (const auto& c : cases) {
        EXPECT_EQ(c.lock.nearest(c.value), c.nearest) << c.value;
        EXPECT_EQ(c.lock.step(c.value, 1), c.up) << c.value;
        EXPECT_EQ(c.lock.step(c.value, -1), c.down) << c.value;
    }
    // Seven steps in a scale of seven notes make one octave, so 60 goes to 72.
    EXPECT_EQ(c_major.step(60, 7), 72);
}

// The pitch classes of a scale's notes, written as note names from C.
std::vector<int> pitch_classes(const std::string& names) {
    // A name's place in this list is its distance from C in semitones. Each pitch class has one
    // spelling, so the expected notes below have to use Eb, Ab and Bb, and F# and C#.
    static const char* const from_c[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                           "F#", "G",  "Ab", "A",  "Bb", "B"};
    std::vector<int> pcs;
    std::istringstream in(names);
    for (std::string name; in >> name;) {
        // The list holds C strings and the name is a std::string, so the comparison is by their
        // text and not by address.
        const auto* at = std::find(std::begin(from_c), std::end(from_c), name);
        EXPECT_NE(at, std::end(from_c)) << name;
        pcs.push_back(static_cast<int>(at - std::begin(from_c)));
    }
    return pcs;
}

// Each scale the lock offers holds exactly its notes, in every octave and
// from every root: what a musician knows of each, not the code's table.
// Through the model too: chosen from the list by name, Up from C4 walks
// the scale's notes to C5.
TEST(UiModel, EachScaleHoldsItsNotesAndNoOthers) {
    const struct {
        const char* name;
        const char* notes_from_c;
    } expected[] = {
        {"Chromatic", "C C# D Eb E F F# G Ab A Bb B"},
        {"Major", "C D E F G A B"},
        {"Natural minor", "C D Eb F G Ab Bb"},
        {"Harmonic minor", "C D Eb F G Ab B"},
        {"Melodic minor", "C D Eb F G A B"},
        {"Dorian", "C D Eb F G A Bb"},
        {"Major pentatonic", "C D E G A"},
        {"Minor pentatonic", "C Eb F G Bb"},
        {"Blues", "C Eb F F# G Bb"},
    };
    ASSERT_EQ(scales.size(), std::size(expected)) << "the scales offered";
    EXPECT_EQ(scales[0].name, "Chromatic") << "the first is no lock";
    for (const auto& e : expected) {
        const auto found = std::find_if(scales.begin(), scales.end(),
                                        [&](const notes::Scale& s) { return s.name == e.name; });
        ASSERT_NE(found, scales.end()) << e.name << " is not offered";
        const int index = static_cast<int>(found - scales.begin());
        const std::vector<int> pcs = pitch_classes(e.notes_from_c);
        std::vector<bool> in(12, false);
        for (const int pc : pcs) {
            in[static_cast<size_t>(pc)] = true;
        }
        for (int root = 0; root < 12; ++root) {
            const ScaleLock lock{root, index};
            for (long note = 0; note <= 127; ++note) {
                const auto pc = static_cast<size_t>((note - root + 120) % 12);
                ASSERT_EQ(lock.contains(note), in[pc])
                    << e.name << " from " << root_names[static_cast<size_t>(root)] << ": note "
                    << note << " (" << pc << " semitones above the root)";
            }
        }
        // From C: each of the 12 pitch classes goes to the nearest scale note
        // (a tie goes up), and one step up or down to the next one.
        const ScaleLock c{0, index};
        for (int pc = 0; pc < 12; ++pc) {
            const double v = 60 + pc;
            double nearest = v, up = v + 1, down = v - 1;
            if (index != 0) {
                nearest = v + 99;
                for (int d = 0; d <= 6 && nearest == v + 99; ++d) {
                    if (in[static_cast<size_t>((pc + d) % 12)]) nearest = v + d;
                    else if (in[static_cast<size_t>((pc - d + 12) % 12)]) nearest = v - d;
                }
                up = v + 1;
                while (!in[static_cast<size_t>(static_cast<long>(up) % 12)]) up += 1;
                down = v - 1;
                while (!in[static_cast<size_t>(static_cast<long>(down) % 12)]) down -= 1;
            }
            EXPECT_EQ(c.nearest(v), nearest) << e.name << ": nearest to " << v;
            EXPECT_EQ(c.step(v, 1), up) << e.name << ": up from " << v;
            EXPECT_EQ(c.step(v, -1), down) << e.name << ": down from " << v;
        }

        Model m;
        m.set_size(1000, 460);
        lock(m, 0, index);
        EXPECT_EQ(m.lock_text(), index == 0 ? "Chromatic" : std::string("C ") + e.name);
        std::vector<Write> walked, writes;
        for (const int pc : pcs) {
            if (pc != 0) walked.push_back({step(1), static_cast<float>(60 + pc)});
        }
        walked.push_back({step(1), 72});
        for (size_t i = 0; i < pcs.size(); ++i) {
            m.key(Key::up, mod_none);
        }
        EXPECT_EQ(m.take_writes(), walked) << e.name;
    }
}

// A value has three texts: the name and cents in the lane, the copied form, and the status line.
// The cents are measured from the nearest note, so 61.75 is D4 with -25 and not C#4 with +75.
TEST(UiModel, NotesAsTheLanesShowThemAndAsTheyAreCopied) {
    // The last row is where the texts part: 60.123 shows as 12 cents, but C4+12c would read back
    // as 60.12, so the copy gives the number itself.
    struct Case {
        float value;
        const char* name;
        int cents;
        const char* copied;
    } cases[] = {
        {60, "C4", 0, "C4"},          {63, "D#4", 0, "D#4"},        {60.5f, "C4", 50, "C4+50c"},
        {62.25f, "D4", 25, "D4+25c"}, {61.75f, "D4", -25, "D4-25c"}, {0, "C-1", 0, "C-1"},
        {127, "G9", 0, "G9"},         {60.123f, "C4", 12, "60.123"},
    };
    for (const auto& c : cases) {
        Model m;
        m.port_event(step_1, c.value);
        const StepView s = m.step(0);
        EXPECT_EQ(s.name, c.name) << c.value;
        EXPECT_EQ(s.cents, c.cents) << c.value;
        EXPECT_EQ(note_text(c.value), c.copied) << c.value;
        // The status line names it as the lanes do, with the cents apart.
        m.key(Key::home, 0);
        // A positive offset needs its plus sign written, while std::to_string already gives the
        // minus, and a note without cents has nothing after its name.
        const std::string shown =
            std::string(c.name) + (c.cents > 0 ? " +" : c.cents < 0 ? " " : "") +
            (c.cents ? std::to_string(c.cents) + "\u00a2" : "");
        EXPECT_NE(m.status().find("Step 1: " + shown + " "), std::string::npos) << m.status();
    }
    // Copied text reads back as the very values.
    const float steps[] = {60, 60.5f, 61.25f, 62.123f, 0, 127, 99.99f};
    // 99.99 is nearest to E7 (100), so it is copied as E7-1c, and 62.123 has no whole number of
    // cents and stays a number.
    const std::string text = pattern_text(steps, 7);
    EXPECT_EQ(text, "C4 C4+50c C#4+25c 62.123 C-1 G9 E7-1c");
    // If the text were refused, the variant would hold another type and std::get would throw,
    // which fails the test. The floats are then compared exactly, with no tolerance.
    const auto back = std::get<std::vector<float>>(parse_pattern(text));
    EXPECT_EQ(back, std::vector<float>(steps, steps + 7));
    // The copy covers the active steps.
    Model m;
    // With a count of 4 the copy stops after A#4, though the other twelve steps keep their notes.
    m.port_event(step_count, 4);
    m.key(Key::copy, 0);
    std::string copied;
    // take_copy hands the text over and clears the request, so a second call returns false. A
    // caller that polls it therefore sets the clipboard once for each copy.
    ASSERT_TRUE(m.take_copy(copied));
    EXPECT_EQ(copied, "C4 D#4 G4 A#4");
    EXPECT_FALSE(m.take_copy(copied));  // once
}

TEST(UiModel, TextThatIsNoPatternChangesNothingAndSaysWhy) {
    // Each text is paired with the part of the message that names its trouble. In a text with
    // several words the faulty word is quoted, so the user can find it.
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "no notes"},
        {" \n\t", "no notes"},
        {"C4 H4 E4", "\"H4\" is not a note"},
        {"C4 E4x", "\"E4x\" is not a note"},
        {"C4 200", "\"200\" is outside"},
        {"-1", "\"-1\" is outside"},
        {"nan", "\"nan\" is not a note"},
        {"C4 inf", "\"inf\" is not a note"},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", "17 notes"},
        {"Hello, world", "\"Hello\" is not a note"},
    };
    for (const auto& c : cases) {
        Model m;
        m.paste(c.text);
        // A paste is all or nothing: the good notes before a bad word are not applied. The row
        // with 17 numbers is one too many for the steps, and its first value, 1, would show in
        // step 1 if any had gone in.
        EXPECT_TRUE(m.take_writes().empty()) << c.text;
        EXPECT_EQ(m.status_tone(), Tone::error) << c.text;
        EXPECT_NE(m.status().find(c.why), std::string::npos) << c.text << ": " << m.status();
        EXPECT_NE(m.status().find("nothing changed"), std::string::npos) << m.status();
        EXPECT_EQ(m.step(0).value, 60);
    }
    // Typed text that is no note, or out of range: no write, the field stays
    // open with the reason, and a good note then goes in.
    for (const char* bad : {"H2", "128", "C4+", "x"}) {
        Model m;
        m.key(Key::enter, 0);
        type(m, bad);
        EXPECT_TRUE(m.take_writes().empty()) << bad;
        EXPECT_TRUE(m.editing()) << bad;
        EXPECT_EQ(m.status_tone(), Tone::error) << bad;
        // Eight is more than the length of any of these texts, so this also shows that Backspace
        // on an empty field neither closes it nor does harm.
        for (size_t i = 0; i < 8; ++i) m.key(Key::backspace, 0);
        type(m, "A4");
        // Exactly one write, so the refused attempt left nothing behind to be written later.
        EXPECT_EQ(m.take_writes(), (std::vector<Write>{{step(1), 69}})) << bad;
        EXPECT_FALSE(m.editing());
    }
    Model m;
    m.paste_failed("the clipboard holds no text");
    EXPECT_EQ(m.status_tone(), Tone::error);
    EXPECT_NE(m.status().find("no text"), std::string::npos);
}

// Values from the host are stored as they come and made sane when shown: no number falls back to
// the port's default or a dash, and an out-of-range one is shown at the limit.
TEST(UiModel, FollowsTheHostAndShowsOddValuesSensibly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Model m;
    EXPECT_EQ(m.lit_step(), -1);  // nothing lit before the host says
    // The value is rounded to a lane, so 7.4 lights lane 7. Anything outside 0 to 15, or not
    // finite, lights none, and negative zero counts as lane 0.
    struct Lit {
        float value;
        int lit;
    } lits[] = {{0, 0}, {15, 15}, {7.4f, 7}, {-1, -1}, {16, -1}, {nan, -1}, {inf, -1}, {-0.0f, 0}};
    for (const auto& c : lits) {
        m.port_event(current_step, c.value);
        EXPECT_EQ(m.lit_step(), c.lit) << c.value;
        for (int k = 0; k < lane_count; ++k) {
            EXPECT_EQ(m.step(k).lit, k == c.lit);
        }
    }
    // A step without a number is marked as unknown and shown as a dash, where other controls show
    // their default.
    m.port_event(step(1), nan);
    EXPECT_FALSE(m.step(0).known);
    EXPECT_EQ(m.step(0).name, "-");
    // The lane draws the limit, 127, and off_range keeps the fact that the host's own value lies
    // beyond it.
    m.port_event(step(2), 1000);
    EXPECT_EQ(m.step(1).value, 127);
    EXPECT_TRUE(m.step(1).off_range);
    m.port_event(step(3), -inf);
    EXPECT_EQ(m.step(2).value, 0);
    m.port_event(step_count, nan);
    EXPECT_EQ(m.step_count(), 16);
    // 3.7 is rounded to 4, so lanes 0 to 3 are active and lane 4 is the first that is not.
    m.port_event(step_count, 3.7f);
    EXPECT_EQ(m.step_count(), 4);
    EXPECT_TRUE(m.step(3).active);
    EXPECT_FALSE(m.step(4).active);
    m.port_event(tempo, inf);
    EXPECT_EQ(m.tempo_text(), "320 BPM");
    // 0.07 is no division in the list. The nearest, 1/16 or 0.0625, is shown with a tilde to say
    // that it is not exact.
    m.port_event(division, 0.07f);
    EXPECT_EQ(m.division_text(), "~1/16");
    m.port_event(division, nan);
    EXPECT_EQ(m.division_text(), "1/16");
    m.port_event(octave, -0.5f);
    EXPECT_EQ(m.octave_text(), "-0.5");
    m.port_event(999, 1);  // no such port: ignored
    m.port_event(pitch_out, 1);

    // port_event writes nothing, and a value the host repeats draws nothing.
    EXPECT_TRUE(m.take_writes().empty());
    m.clear_dirty();
    // These repeat the last value sent to each port. NaN is not equal to itself, so a plain
    // comparison would take the second one for a change and redraw each time the host repeats it.
    m.port_event(current_step, -0.0f);
    m.port_event(step(1), nan);
    m.port_event(tempo, inf);
    EXPECT_FALSE(m.dirty());
    m.port_event(current_step, 2);
    EXPECT_TRUE(m.dirty());

    // From a step the host sent no number for, a gesture starts at the
    // port's default; an out-of-range one starts from the limit.
    const Layout l = make_layout(1000, 460);
    m.set_size(1000, 460);
    // Step 1 has no number, so the wheel starts from its default 60 and writes 61. Step 2 is shown
    // at 127 while the host has 1000; going up is held at 127, and that is still written because
    // it differs from the host's value. The octave sent as 9 counts as 4, and one less is 3.
    wheel(m, l.bars[0], 1);
    wheel(m, l.bars[1], 1);
    m.port_event(octave, 9);
    click(m, l.octave.less);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{step(1), 61}, {step(2), 127}, {octave, 3}}));
}

// Quorvel MIDI's face follows its own outputs: the lit step from its
// current_step, and the tempo in use from bpm, told apart as the host's while
// synced to it.  Its controls show what the host sent, made sane.
TEST(UiModel, QuorvelMidiShowsItsStepAndTheTempoInUse) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Model m(quorvel_midi_ports);
    EXPECT_EQ(m.lit_step(), -1);
    EXPECT_EQ(m.in_use_text(), "-");  // before the plug-in says
    EXPECT_FALSE(m.host_tempo());
    m.port_event(midi::current_step, 6);
    EXPECT_EQ(m.lit_step(), 6);
    m.port_event(quorvel::current_step, 2);  // Quorvel's index: here a step's note
    EXPECT_EQ(m.lit_step(), 6);
    struct Case {
        float sync, tempo, bpm;
        const char* shown;
        bool host;
    } cases[] = {
        {0, 120, 128, "128 BPM", true},    {0, 120, 120, "120 BPM", false},
        {1, 96, 96, "96 BPM", false},      {0, 120, 97.5f, "97.5 BPM", true},
        {0, 120, nan, "-", false},         {0, 120, 0, "-", false},
        {nan, 120, 140, "140 BPM", true},  // no sync value: its default, the host
    };
    for (const auto& c : cases) {
        m.port_event(midi::sync, c.sync);
        m.port_event(midi::tempo, c.tempo);
        m.port_event(midi::bpm, c.bpm);
        EXPECT_EQ(m.in_use_text(), c.shown) << c.bpm;
        EXPECT_EQ(m.host_tempo(), c.host) << c.sync << " " << c.bpm;
    }
    // Synced to a host that gives no tempo, the plug-in's clock output says
    // that its own is in use, and the face says so.
    EXPECT_FALSE(m.no_host_tempo());  // before the plug-in says
    const struct {
        float sync, clock;
        bool no_host_tempo;
    } clocks[] = {{0, 2, true}, {0, 0, false}, {1, 1, false}, {1, 2, false}, {0, nan, false}};
    for (const auto& c : clocks) {
        m.port_event(midi::sync, c.sync);
        m.port_event(midi::clock, c.clock);
        EXPECT_EQ(m.no_host_tempo(), c.no_host_tempo) << c.sync << " " << c.clock;
    }
    const struct {
        uint32_t port;
        float value;
        std::string (Model::*text)() const;
        const char* shown;
    } shown[] = {
        {midi::gate, 75, &Model::gate_text, "75 %"},
        {midi::gate, 0, &Model::gate_text, "1 %"},
        {midi::gate, nan, &Model::gate_text, "50 %"},
        {midi::velocity, 300, &Model::velocity_text, "127"},
        {midi::velocity, 63.6f, &Model::velocity_text, "64"},
        {midi::channel, 10, &Model::channel_text, "10"},
        {midi::channel, -5, &Model::channel_text, "1"},
        {midi::swing, 66, &Model::swing_text, "66 %"},
        {midi::swing, 90, &Model::swing_text, "75 %"},
        {midi::sync, 1, &Model::sync_text, "Own tempo"},
        {midi::sync, 0, &Model::sync_text, "Host transport"},
        {midi::sync, 7, &Model::sync_text, "Own tempo"},
    };
    for (const auto& c : shown) {
        m.port_event(c.port, c.value);
        EXPECT_EQ((m.*c.text)(), c.shown) << midi::port_info(c.port).symbol << " " << c.value;
    }
    // Quorvel's face has none of them.
    Model cv;
    EXPECT_EQ(cv.gate_text(), "");
    EXPECT_EQ(cv.in_use_text(), "");
    EXPECT_FALSE(cv.host_tempo());
    EXPECT_FALSE(cv.no_host_tempo());
    // Port events for the atom ports, and for no port, change nothing.
    m.clear_dirty();
    m.port_event(midi::control, 1);
    m.port_event(midi::midi_out, 1);
    m.port_event(midi::port_count, 1);
    EXPECT_FALSE(m.dirty());
    EXPECT_TRUE(m.take_writes().empty());
}

TEST(UiModel, LayoutTakesAnySize) {
    for (const auto& [w, h] : {std::pair{0, 0}, {-5, 10}, {1, 1}, {100000, 3}, {4000, 2000}, {1000, 460}}) {
        const Layout l = make_layout(w, h);
        EXPECT_GE(l.width, 1);
        EXPECT_LE(l.width, 16384);
        EXPECT_GT(l.unit, 0);
        for (int k = 1; k < lane_count; ++k) {
            EXPECT_GT(l.lanes[static_cast<size_t>(k)].x, l.lanes[static_cast<size_t>(k - 1)].right());
        }
        EXPECT_LE(l.scale.more.right(), l.width + 1e-9);
        EXPECT_LE(l.paste.right(), l.width + 1e-9);
        EXPECT_LE(l.status.bottom(), l.height + 1e-9);
    }
    for (const Face face : {Face::cv, Face::midi}) {
        for (const double scale : {1.0, 1.5, 2.0, 3.0, 0.0, -1.0, std::nan("")}) {
            const Size s = default_size(scale, face);
            EXPECT_LE(s.width, 1280) << scale;
            EXPECT_LE(s.height, 720) << scale;
            EXPECT_GE(s.width, minimum_size(face).width) << scale;
            EXPECT_GE(s.height, minimum_size(face).height) << scale;
        }
    }
    // Quorvel's default size is as it was; Quorvel MIDI's is taller by its
    // two rows of controls, its notes' and its keyboard's.
    EXPECT_EQ(default_size(1).width, 1000);
    EXPECT_EQ(default_size(1).height, 460);
    EXPECT_EQ(default_size(1, Face::midi).width, 1000);
    EXPECT_EQ(default_size(1, Face::midi).height, 568);
    // In every row no control overlaps another, and the rows stay inside
    // the window and above the lanes, at any shape.
    for (const auto& [w, h] : {std::pair{1000, 568}, {500, 284}, {2000, 568}, {1000, 1400}}) {
        const Layout m = make_layout(w, h, Face::midi);
        // A stepper with its caption.
        const auto whole = [](const Stepper& st) {
            return Rect{st.less.x, st.caption.y, st.more.right() - st.less.x,
                        st.less.bottom() - st.caption.y};
        };
        const Rect boxes[] = {m.title,         whole(m.octave),   whole(m.tempo),   whole(m.division),
                              whole(m.root),   whole(m.scale),    whole(m.gate),    whole(m.velocity),
                              whole(m.channel), whole(m.swing),   whole(m.sync),    m.in_use,
                              whole(m.transpose), whole(m.keys),  whole(m.key_channel),
                              m.transposition, m.record};
        for (size_t i = 0; i < std::size(boxes); ++i) {
            EXPECT_GT(boxes[i].w, 0) << i;
            EXPECT_LE(boxes[i].right(), m.width + 1e-9) << w << "x" << h << " box " << i;
            EXPECT_LE(boxes[i].bottom(), m.lanes_area.y) << w << "x" << h << " box " << i;
            for (size_t j = 0; j < i; ++j) {
                const bool apart = boxes[i].x >= boxes[j].right() || boxes[j].x >= boxes[i].right() ||
                                   boxes[i].y >= boxes[j].bottom() || boxes[j].y >= boxes[i].bottom();
                EXPECT_TRUE(apart) << w << "x" << h << ": boxes " << j << " and " << i << " overlap";
            }
        }
    }
    EXPECT_GT(default_size(1.25).width, default_size(1).width);
    // The second and third rows' controls are found where they are drawn.
    const Layout midi = make_layout(1000, 568, Face::midi);
    const Model midi_model(quorvel_midi_ports);
    for (const auto& [r, part] : {std::pair{midi.gate.value, Part::gate_value}, {midi.velocity.less, Part::velocity_less},
                                  {midi.channel.more, Part::channel_more}, {midi.swing.value, Part::swing_value},
                                  {midi.sync.value, Part::sync_value}, {midi.bars[0], Part::step},
                                  {midi.transpose.more, Part::transpose_more}, {midi.keys.value, Part::keys_value},
                                  {midi.key_channel.less, Part::key_channel_less}}) {
        EXPECT_EQ(midi_model.hit(r.cx(), r.cy()).part, part);
    }
    for (int i = 0; i < 3; ++i) {
        const Rect& r = midi.record_modes[static_cast<size_t>(i)];
        EXPECT_TRUE(r.x >= midi.record.x && r.right() <= midi.record.right() + 1e-9);
        EXPECT_EQ(midi_model.hit(r.cx(), r.cy()), (Hit{Part::record_mode, i}));
    }
    // Every lane is found by its own centre.
    const Layout l = make_layout(1000, 460);
    for (int k = 0; k < lane_count; ++k) {
        EXPECT_EQ(lane_at(l, l.lanes[static_cast<size_t>(k)].cx(), false), k);
        EXPECT_EQ(Model().hit(l.bars[static_cast<size_t>(k)].cx(), l.bars[static_cast<size_t>(k)].cy()),
                  (Hit{Part::step, k}));
    }
}

// Whatever the host sent and whatever the pointer and the keys do, every
// value written is a number within its port's range, whole where the port is.
TEST(UiModel, NeverWritesAValueOutsideAPortsRange) {
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(),
                         -0.0f, 1e9f, -1e9f, 127.5f, -0.5f, 16.5f, 0.5f, 321, 9.99f, 4.5f};
    std::mt19937 rng(2024);
    auto pick = [&](const int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (const PluginPorts* ports : {&quorvel_ports, &quorvel_midi_ports}) {
    std::vector<Write> all;
    const int ports_count = static_cast<int>(ports->table().size());
    // Rounds enough that the walk, which often leaves a field open with
    // refused text, still reaches every control (the undo and move keys
    // among its keys made Escape rarer).
    for (int round = 0; round < 120; ++round) {
        Model m(*ports);
        const int w = 200 + pick(1800), h = 100 + pick(900);
        m.set_size(w, h);
        for (int i = 0; i < 400; ++i) {
            const double x = pick(w + 200) - 100, y = pick(h + 200) - 100;
            const unsigned mods = static_cast<unsigned>(pick(2));
            switch (pick(10)) {
            case 0:
            case 1: m.port_event(static_cast<uint32_t>(pick(ports_count + 1)), odd[pick(16)]); break;
            case 2: m.press(x, y, mods, i * 0.25); break;
            case 3: m.motion(x, y, mods); break;
            case 4: m.release(x, y, mods); break;
            case 5: m.scroll(x, y, pick(2) ? 1 : -1, mods); break;
            case 6: m.key(static_cast<Key>(pick(static_cast<int>(Key::other) + 1)), mods); break;
            case 7: {
                const char* texts[] = {"C4", "9",  "127", "nan", "1e30", "-3",
                                       "G9+40c", "4", "r", "x", "I", "vV"};
                m.text(texts[pick(12)]);
                break;
            }
            case 8: m.paste(pick(2) ? "C4 G9/tie/v127/x4 C-1/!FILL" : "300"); break;
            default: m.press(x, y, mods, i * 0.25 + 0.1); break;
            }
            for (const Write& wr : m.take_writes()) {
                all.push_back(wr);
            }
        }
    }
    ASSERT_FALSE(all.empty());
    std::vector<bool> written(ports->table().size());
    for (const Write& wr : all) {
        ASSERT_LT(wr.port, ports->table().size());
        written[wr.port] = true;
        const PortInfo& p = ports->info(wr.port);
        EXPECT_EQ(p.kind, PortKind::control_in) << p.symbol;
        EXPECT_TRUE(std::isfinite(wr.value)) << p.symbol;
        EXPECT_GE(wr.value, p.minimum) << p.symbol;
        EXPECT_LE(wr.value, p.maximum) << p.symbol;
        if (p.integer) {
            EXPECT_EQ(wr.value, std::nearbyint(wr.value)) << p.symbol;
        }
    }
    // The walk reached every control of the top rows, and each lane.
    for (int k = 0; ports->has_lanes() && k < lane_count; ++k) {
        for (const Lane lane : all_lanes) {
            if (written[ports->lane(lane, k)]) {
                written[ports->lane(lane, 0)] = true;
            }
        }
    }
    for (const Lane lane : all_lanes) {
        if (ports->has_lanes()) {
            EXPECT_TRUE(written[ports->lane(lane, 0)]) << ports->info(ports->lane(lane, 0)).symbol;
        }
    }
    for (const uint32_t port : {ports->step_count, ports->octave, ports->tempo, ports->division, ports->gate,
                                ports->velocity, ports->channel, ports->swing, ports->sync}) {
        if (ports->has(port)) {
            EXPECT_TRUE(written[port]) << ports->info(port).symbol;
        }
    }
    }
}

// --- Undo, redo and the pattern's moves -------------------------------------

constexpr unsigned ctrl_shift = mod_ctrl | mod_shift;  // with the arrows: the whole pattern

// The ports' values as the model shows them.
std::vector<float> ports_shown(const Model& m) {
    // Taken through shown(), so values are compared as the user sees them, after limits and
    // defaults. It goes over Quorvel's ports and fits models with that table.
    std::vector<float> v;
    for (uint32_t p = 0; p < port_count; ++p) {
        v.push_back(m.shown(p));
    }
    return v;
}

// One gesture of each kind is one undo step: a single Ctrl+Z brings back
// every port it changed, and Ctrl+Y (or Ctrl+Shift+Z) puts them all back.
TEST(UiUndo, EachGestureIsOneStep) {
    const Layout l = make_layout(1000, 460);
    // The expected writes stay empty here: what counts is the state before and after, not the way
    // there.
    const std::vector<GestureCase> gestures = {
        {"a drag across steps 2 to 5", [](Model& m) { drag(m, 2, 3, 5); }, {}},
        {"a typed note", [](Model& m) { m.key(Key::enter, 0); type(m, "F#3"); }, {}},
        {"a paste", [](Model& m) { m.paste("C4 E4 G4"); }, {}},
        {"the count marker dragged",
         [&](Model& m) {
             const Rect mk = count_marker(m.layout(), 16);
             m.press(mk.cx(), mk.cy(), 0, 0);
             // The marker passes step 10 and goes on to step 5. Undo must return to 16 at once and
             // not stop at 10.
             m.motion(l.numbers[9].right() + 2, mk.cy(), 0);
             m.motion(l.numbers[4].right() + 2, mk.cy(), 0);
             m.release(l.numbers[4].right() + 2, mk.cy(), 0);
         },
         {}},
        {"the octave's + button", [&](Model& m) { click(m, l.octave.more); }, {}},
        {"the tempo dragged", [&](Model& m) {
             m.press(l.tempo.value.cx(), l.tempo.value.cy(), 0, 0);
             // Forty motions of one pixel give several tempo writes between one press and one
             // release, and all of them have to join into one undo step.
             for (int d = 1; d <= 40; ++d) m.motion(l.tempo.value.cx(), l.tempo.value.cy() - d, 0);
             m.release(l.tempo.value.cx(), l.tempo.value.cy() - 40, 0);
         },
         {}},
        {"a division from its list",
         [&](Model& m) { click(m, l.division.value); click(m, m.menu_rects()[9]); }, {}},
        {"a move from the Moves list",
         [&](Model& m) { click(m, l.moves); click(m, m.menu_rects()[2]); }, {}},
        {"a move by its key", [](Model& m) { m.key(Key::right, ctrl_shift); }, {}},
    };
    for (const auto& g : gestures) {
        Model m;
        m.set_size(1000, 460);
        const auto before = ports_shown(m);
        g.gesture(m);
        const auto after = ports_shown(m);
        // A gesture that changed nothing would pass the undo check without testing it, so that
        // stops the test.
        ASSERT_NE(after, before) << g.what;
        // Clears the gesture's own writes, so the next call returns those of the undo alone.
        m.take_writes();
        EXPECT_TRUE(m.can_undo()) << g.what;
        // What each writes is what the model then shows, port by port.
        const auto written_as_shown = [&](const char* which) {
            // Shown and written values must agree, or the UI would display a pattern that the
            // plug-in does not play.
            const auto writes = m.take_writes();
            EXPECT_FALSE(writes.empty()) << g.what << ", " << which;
            for (const Write& w : writes) {
                EXPECT_EQ(w.value, m.shown(w.port)) << g.what << ", " << which;
            }
        };
        m.key(Key::undo, mod_ctrl);
        EXPECT_EQ(ports_shown(m), before) << g.what << ": " << m.status();
        // One undo empties the history, which proves that the gesture was recorded as a single
        // step.
        EXPECT_FALSE(m.can_undo()) << g.what;
        written_as_shown("undo");
        m.key(Key::redo, mod_ctrl);
        EXPECT_EQ(ports_shown(m), after) << g.what << ": " << m.status();
        written_as_shown("redo");
    }
}

// Undo and redo with the host's changes in between.  A step travels whole
// or not at all, so that undo never mixes the host's values with ours into a
// pattern that nobody made.  The pattern (the notes, and Quorvel MIDI's
// lanes) counts as one: once the host has changed any of it, no step that
// changed it travels again.  Any other port counts alone: a step that set
// it goes once the host has set it, with the steps that set it before.  The
// steps the host left alone still travel.
TEST(UiUndo, TheHostsChangesDropTheStepsTheyOvertake) {
    const Layout l = make_layout(1000, 460);
    struct Case {
        const char* what;
        std::function<void(Model&)> then;  // after the gestures and the host's changes
        std::vector<Write> writes;
        const char* status;  // the status line after the last travel
    };
    // The gestures: a drag across steps 2 to 5 draws D#4 (63) on 3, 4 and 5,
    // the wheel takes step 1 up to C#4 (61), and the tempo's + makes 121.
    const auto gestures = [&](Model& m) {
        drag(m, 2, 0, 5);
        wheel(m, l.bars[0], 1);
        click(m, l.tempo.more);
    };
    const auto undo = [](Model& m) { m.key(Key::undo, mod_ctrl); };
    const auto redo = [](Model& m) { m.key(Key::redo, mod_ctrl); };
    // A preset as a host loads one: every step's note, the count, the tempo
    // and the division at once.  Its step 1 and step 3 happen to hold what
    // the gestures left there (61 and 63), as a preset's notes may: undo
    // once wrote C4 back over its C#4, a pattern that nobody made.
    const auto preset = [](Model& m, const float bpm) {
        const float notes[lane_count] = {61, 45, 63, 70, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74};
        for (int n = 1; n <= lane_count; ++n) m.port_event(step(n), notes[n - 1]);
        m.port_event(step_count, 8);
        m.port_event(tempo, bpm);
        m.port_event(division, 4);
    };
    const std::vector<Write> tempo_back = {{tempo, 120}}, wheel_back = {{step(1), 60}},
                             drag_back = {{step(5), 72}, {step(4), 70}, {step(3), 67}};
    const auto then = [](std::initializer_list<std::vector<Write>> parts) {
        std::vector<Write> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"undo four times: the tempo, the wheel, the drag (last written first back), then nothing",
         [&](Model& m) { for (int i = 0; i < 4; ++i) undo(m); },
         then({tempo_back, wheel_back, drag_back}), "Nothing to undo"},
        {"undo three times, redo three times",
         [&](Model& m) { for (int i = 0; i < 3; ++i) undo(m); for (int i = 0; i < 3; ++i) redo(m); },
         then({tempo_back, wheel_back, drag_back,
               {{step(3), 63}, {step(4), 63}, {step(5), 63}, {step(1), 61}, {tempo, 121}}}),
         "Redone: the tempo"},
        {"the host sets step 4: both steps that changed the pattern go, the tempo is undone",
         [&](Model& m) { m.port_event(step(4), 50); undo(m); },
         tempo_back, "Undone: the tempo. Dropped 2 steps: the host changed them"},
        {"... and then nothing is left",
         [&](Model& m) { m.port_event(step(4), 50); undo(m); undo(m); }, tempo_back, "Nothing to undo"},
        {"the host sets the tempo: its step goes, the notes are undone",
         [&](Model& m) { m.port_event(tempo, 100); undo(m); undo(m); },
         then({wheel_back, drag_back}), "Undone: steps 3 to 5"},
        {"the host sets the tempo after two tempo steps: both go, the wheel is undone",
         [&](Model& m) { click(m, l.tempo.more); m.take_writes(); m.port_event(tempo, 100); undo(m); },
         wheel_back, "Undone: step 1. Dropped 2 steps: the host changed them"},
        {"the host sets step 4 after two undos: the wheel's redo goes, the tempo's is redone",
         [&](Model& m) { undo(m); undo(m); m.port_event(step(4), 50); redo(m); redo(m); },
         then({tempo_back, wheel_back, {{tempo, 121}}}), "Nothing to redo"},
        {"the host sends our own values back (echoes): undo goes on",
         [&](Model& m) {
             m.port_event(step(1), 61);
             m.port_event(step(3), 63);
             m.port_event(tempo, 121);
             undo(m);
             undo(m);
         },
         then({tempo_back, wheel_back}), "Undone: step 1"},
        {"the host loads a preset: nothing is undone, though two of its notes are ours",
         [&](Model& m) { preset(m, 96); undo(m); },
         {}, "Undo dropped 3 steps: the host changed them since. Nothing to undo"},
        {"the host loads a preset with our tempo: the notes' steps go, the tempo is undone",
         [&](Model& m) { preset(m, 121); undo(m); undo(m); }, tempo_back, "Nothing to undo"},
        {"the host loads a preset after three undos: nothing is redone",
         [&](Model& m) { for (int i = 0; i < 3; ++i) undo(m); preset(m, 96); redo(m); },
         then({tempo_back, wheel_back, drag_back}),
         "Redo dropped 3 steps: the host changed them since. Nothing to redo"},
        {"the host loads a preset, then a gesture: its undo is the preset's own note back",
         [&](Model& m) { preset(m, 96); wheel(m, l.bars[1], 1); undo(m); undo(m); },
         {{step(2), 46}, {step(2), 45}}, "Undo dropped 2 steps: the host changed them since. Nothing to undo"},
    };
    for (const auto& c : cases) {
        Model m;
        m.set_size(1000, 460);
        gestures(m);
        m.take_writes();
        c.then(m);
        EXPECT_EQ(m.take_writes(), c.writes) << c.what << ": " << m.status();
        EXPECT_EQ(m.status(), c.status) << c.what;
    }
    // After a preset the Undo button is dimmed before it is pressed: there
    // is nothing it would undo.
    Model m;
    m.set_size(1000, 460);
    gestures(m);
    EXPECT_TRUE(m.can_undo());
    preset(m, 96);
    EXPECT_FALSE(m.can_undo());
    EXPECT_EQ(m.shown(step(1)), 61);
}

// What clears the redo: a gesture that changes a port, and nothing else.  A
// write that would change nothing (the wheel on a step at 127, the octave's
// + at +4) is no gesture, and leaves the redo as it was.
TEST(UiUndo, OnlyAChangeClearsTheRedo) {
    const Layout l = make_layout(1000, 460);
    const struct {
        const char* what;
        std::function<void(Model&)> between;  // between the undo and the redo
        bool redone;
    } cases[] = {
        {"nothing", [](Model&) {}, true},
        {"the wheel down on step 9", [&](Model& m) { wheel(m, l.bars[8], -1); }, false},
        {"the octave's -", [&](Model& m) { click(m, l.octave.less); }, false},
        {"the wheel up on step 16 at 127", [&](Model& m) { wheel(m, l.bars[15], 1); }, true},
        {"the octave's + at +4", [&](Model& m) { click(m, l.octave.more); }, true},
        {"step 16 typed as the 127 it holds",
         [&](Model& m) { click(m, l.bars[15]); m.key(Key::enter, 0); type(m, "127"); }, true},
        {"a click that selects step 3", [&](Model& m) { click(m, l.bars[2]); }, true},
    };
    for (const auto& c : cases) {
        Model m;
        m.set_size(1000, 460);
        m.port_event(step(16), 127);
        m.port_event(octave, 4);
        wheel(m, l.bars[0], 1);
        m.key(Key::undo, mod_ctrl);
        c.between(m);
        m.take_writes();
        m.key(Key::redo, mod_ctrl);
        const std::vector<Write> redone = {{step(1), 61}};
        EXPECT_EQ(m.take_writes(), c.redone ? redone : std::vector<Write>{}) << c.what << ": " << m.status();
    }
}

// Quorvel MIDI's UI has the same undo and moves, on its own ports (its steps
// sit at other indices, and it has controls of its own).
TEST(UiUndo, QuorvelMidisPortsToo) {
    const PluginPorts& p = quorvel_midi_ports;
    Model m(p);
    const Size size = default_size(1, Face::midi);
    m.set_size(size.width, size.height);
    const Layout& l = m.layout();
    m.port_event(p.step_count, 4);
    click(m, l.gate.more);
    m.key(Key::right, ctrl_shift);  // shift right: step 4's note comes first
    const float gate = m.shown(p.gate);
    m.take_writes();
    m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{p.step(3), 70}, {p.step(2), 67}, {p.step(1), 63},
                                                   {p.step(0), 60}}));  // last written, first back
    EXPECT_NE(m.status().find("Undone: Shift right"), std::string::npos) << m.status();
    m.key(Key::undo, mod_ctrl);
    const auto writes = m.take_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].port, p.gate);
    EXPECT_LT(writes[0].value, gate);
    EXPECT_NE(m.status().find("Undone: the gate"), std::string::npos) << m.status();
    // A lane is the pattern as a note is: once the host has set one, the
    // shift (which moved the lanes with the notes) is not redone, the gate is.
    m.key(Key::redo, mod_ctrl);
    m.take_writes();
    m.port_event(p.lane(Lane::trig, 9), 1);
    m.key(Key::redo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), std::vector<Write>{}) << m.status();
    EXPECT_EQ(m.status(), "Redo dropped 1 step: the host changed it since. Nothing to redo");
}

// Undo writes back what the gesture replaced, held to the port's range: a
// step the host had sent out of range or as no number gets its limit or its
// default, and the history keeps the last 100 steps: no fewer, and no more.
TEST(UiUndo, WritesWithinRangeAndKeepsAHundredSteps) {
    const Layout l = make_layout(1000, 460);
    Model m;
    m.set_size(1000, 460);
    m.port_event(step(1), 500);
    m.port_event(step(2), std::numeric_limits<float>::quiet_NaN());
    m.port_event(tempo, 1000);
    wheel(m, l.bars[0], -1);
    wheel(m, l.bars[1], 1);
    click(m, l.tempo.less);
    m.take_writes();
    for (int i = 0; i < 3; ++i) m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{tempo, 320}, {step(2), 63}, {step(1), 127}}));

    Model deep;
    deep.set_size(1000, 460);
    for (int i = 0; i < 120; ++i) {
        wheel(deep, l.tempo.value, 1);  // 121, 122, ... 240 BPM
    }
    deep.take_writes();
    for (int i = 0; i < 100; ++i) {
        deep.key(Key::undo, mod_ctrl);
    }
    const auto undone = deep.take_writes();
    ASSERT_EQ(undone.size(), 100u);
    EXPECT_EQ(undone.back(), (Write{tempo, 140}));
    EXPECT_FALSE(deep.can_undo());
    deep.key(Key::undo, mod_ctrl);  // the 101st: the first twenty gestures are gone
    EXPECT_EQ(deep.take_writes(), std::vector<Write>{});
    EXPECT_EQ(deep.status(), "Nothing to undo");
    for (int i = 0; i < 100; ++i) {
        deep.key(Key::redo, mod_ctrl);
    }
    EXPECT_EQ(deep.take_writes().size(), 100u);
    EXPECT_EQ(deep.shown(tempo), 240);
}

// The moves from their keys and from the Moves list: each writes what the
// move gives for the shown pattern, and says what it did.
TEST(UiMoves, FromKeysAndTheList) {
    const Layout l = make_layout(1000, 460);
    struct Case {
        const char* what;
        std::function<void(Model&)> gesture;
        Move move;
    } cases[] = {
        {"Ctrl+Shift+Left", [](Model& m) { m.key(Key::left, ctrl_shift); }, Move::shift_left},
        {"Ctrl+Shift+Right", [](Model& m) { m.key(Key::right, ctrl_shift); }, Move::shift_right},
        {"Ctrl+R", [](Model& m) { m.key(Key::reverse, mod_ctrl); }, Move::reverse},
        {"Ctrl+Shift+Up", [](Model& m) { m.key(Key::up, ctrl_shift); }, Move::up},
        {"Ctrl+Shift+Down", [](Model& m) { m.key(Key::down, ctrl_shift); }, Move::down},
        {"Ctrl+Shift+Page Up", [](Model& m) { m.key(Key::page_up, ctrl_shift); }, Move::octave_up},
        {"Ctrl+Shift+Page Down", [](Model& m) { m.key(Key::page_down, ctrl_shift); }, Move::octave_down},
        {"Ctrl+D", [](Model& m) { m.key(Key::randomise, mod_ctrl); }, Move::randomise},
        {"Ctrl+M", [](Model& m) { m.key(Key::mutate, mod_ctrl); }, Move::mutate},
        {"Mutate from the list",
         [&](Model& m) { click(m, l.moves); click(m, m.menu_rects().back()); }, Move::mutate},
        {"Randomise from the list",
         [&](Model& m) { click(m, l.moves); click(m, m.menu_rects()[7]); }, Move::randomise},
    };
    for (const bool locked : {false, true}) {
        for (const auto& c : cases) {
            Model m;
            m.set_size(1000, 460);
            // A count below 16 shows whether a move leaves the inactive steps alone, and the
            // quarter tone on step 2 gives the moves a value between two notes.
            m.port_event(step_count, 12);
            m.port_event(step(2), 63.5f);
            if (locked) lock(m, 2, 5);  // D Dorian
            m.set_seed(4242);
            // The input is built from what the model shows before the gesture, and with the same
            // seed, so that the direct call and the gesture start from the same pattern.
            MoveInput in;
            for (int k = 0; k < lane_count; ++k) in.notes[static_cast<size_t>(k)] = m.step(k).value;
            in.count = 12;
            in.lock = m.lock();
            in.low = m.view_low();
            in.high = m.view_high();
            in.seed = 4242;
            // The expected result comes from apply_move itself. This test checks that the UI calls
            // it with the right input; whether its results are right is checked by the table of
            // cases further down.
            const MoveResult r = apply_move(c.move, in);
            c.gesture(m);
            std::vector<Write> expected;
            for (int k = 0; k < lane_count; ++k) {
                // Steps that keep their value are not written, and the rest are expected in step
                // order.
                if (r.notes[static_cast<size_t>(k)] != in.notes[static_cast<size_t>(k)]) {
                    expected.push_back({step(k + 1), r.notes[static_cast<size_t>(k)]});
                }
            }
            EXPECT_FALSE(expected.empty()) << c.what;
            EXPECT_EQ(m.take_writes(), expected) << c.what << (locked ? " in D Dorian" : "");
            EXPECT_NE(m.status().find(": steps 1 to 12"), std::string::npos) << m.status();
            // These four moves choose their notes from the scale, so their message names the lock.
            // Rotations, reversal and octaves do not depend on it, and the message must then leave
            // it out even while a lock is on.
            const bool by_scale = c.move == Move::up || c.move == Move::down ||
                                  c.move == Move::randomise || c.move == Move::mutate;
            EXPECT_EQ(m.status().find(" in D Dorian") != std::string::npos, locked && by_scale)
                << m.status();
            if (c.move == Move::randomise || c.move == Move::mutate) {
                EXPECT_NE(m.status().find("seed 4242"), std::string::npos) << m.status();
            }
        }
    }
    // The next randomise takes another seed, and says which.
    Model m;
    m.set_seed(4242);
    m.key(Key::randomise, mod_ctrl);
    const std::string first = m.status();
    // No seed is set for the second press, so the model has to move on from 4242 by itself, and
    // the message has to name the new one.
    m.key(Key::randomise, mod_ctrl);
    EXPECT_NE(m.status(), first);
    EXPECT_EQ(m.status().find("seed 4242"), std::string::npos) << m.status();
    // A step pushed past the range is held there, and the status line says so.
    m.port_event(step(1), 124);
    // An octave above 124 is 136, which is held at 127. The tone is that of an error although the
    // move was done, because the held step has lost its distance to the others.
    m.key(Key::page_up, ctrl_shift);
    EXPECT_EQ(m.shown(step(1)), 127);
    EXPECT_EQ(m.status_tone(), Tone::error);
    EXPECT_NE(m.status().find("1 step held at the edge of 0..127"), std::string::npos) << m.status();
}

// The table of cases that the MOD pedal's script is held to as well.
struct MoveCase {
    // One row of the table: its line number for the messages, the move with its input, and the
    // expected notes together with the number of steps held at the edge of the range.
    int line;
    Move move;
    ScaleLock lock;
    MoveInput in;
    Notes out;
    int held;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // A text of nothing but blanks gives an empty one, and the check comes before the subtraction,
    // as both positions are then npos.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<float> numbers(const std::string& s) {
    // Splits at white space, so an empty field gives an empty list. A word that is not wholly a
    // number is reported and the reading goes on.
    std::istringstream in(s);
    std::vector<float> v;
    for (std::string word; in >> word;) {
        char* end = nullptr;
        v.push_back(std::strtof(word.c_str(), &end));
        if (*end != '\0') {
            ADD_FAILURE() << "not a number: " << word;
        }
    }
    return v;
}

std::vector<MoveCase> read_move_table() {
    // The path comes from the build. If the file cannot be opened, the list stays empty and the
    // test that called this fails on that as well.
    std::ifstream file(QUORVEL_MOVES_TABLE);
    EXPECT_TRUE(file) << QUORVEL_MOVES_TABLE;
    std::vector<MoveCase> cases;
    int n = 0;
    for (std::string line; std::getline(file, line);) {
        // Counted before blank lines and comments are skipped, so that the number in a message is
        // the line's place in the file.
        ++n;
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        // The eight fields are the move, the lock, the count, the seed, the pitch range, the notes
        // before, the notes after, and the number held. std::getline gives no field after a
        // separator that ends the line, so the last one must not be left out, even for 0.
        for (std::string field; std::getline(fields, field, '|');) f.push_back(trim(field));
        if (f.size() != 8) {
            ADD_FAILURE() << "line " << n << ": 8 fields, not " << f.size();
            continue;
        }
        // The move given here just fills the place until the name has been read.
        MoveCase c{n, Move::reverse, {}, {}, {}, 0};
        const auto move = move_named(f[0]);
        if (!move) {
            ADD_FAILURE() << "line " << n << ": no move " << f[0];
            continue;
        }
        c.move = *move;
        if (f[1] != "chromatic") {
            // The root is the text up to the first space and the scale is the rest, so "A Minor
            // pentatonic" gives "A" and "Minor pentatonic". With no space at all the scale is
            // empty, matches nothing, and is reported below.
            const std::string root = f[1].substr(0, f[1].find(' '));
            const std::string scale = trim(f[1].substr(root.size()));
            // -1 marks a root not found, as 0 would be C. An unknown scale leaves the index at 0,
            // which on() reports as no lock, so one condition covers both.
            c.lock.root = -1;
            for (size_t i = 0; i < root_names.size(); ++i) {
                if (root_names[i] == root) c.lock.root = static_cast<int>(i);
            }
            for (size_t i = 0; i < scales.size(); ++i) {
                if (scales[i].name == scale) c.lock.scale = static_cast<int>(i);
            }
            if (c.lock.root < 0 || !c.lock.on()) {
                ADD_FAILURE() << "line " << n << ": no scale " << f[1];
                continue;
            }
        }
        c.in.lock = c.lock;
        c.in.count = std::atoi(f[2].c_str());
        // An empty seed field means 1; moves that draw no random numbers can leave it out.
        c.in.seed = f[3].empty() ? 1 : static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
        const auto in = numbers(f[5]), out = numbers(f[6]);
        // Both sides are filled with the same note first, so the steps that a row does not list
        // must come out of the move unchanged.
        c.in.notes.fill(60);
        c.out.fill(60);
        std::copy(in.begin(), in.end(), c.in.notes.begin());
        std::copy(out.begin(), out.end(), c.out.begin());
        EXPECT_EQ(in.size(), out.size()) << "line " << n;
        const auto range = numbers(f[4]);
        // When the range field does not hold two numbers, the range is the one the lanes would
        // show for these notes.
        const PitchRange shown = view_range(c.in.notes);
        c.in.low = range.size() == 2 ? range[0] : shown.low;
        c.in.high = range.size() == 2 ? range[1] : shown.high;
        c.held = std::atoi(f[7].c_str());
        cases.push_back(c);
    }
    return cases;
}

TEST(UiMoves, TheTableOfCases) {
    const auto cases = read_move_table();
    // An empty table would make the loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const MoveCase& c : cases) {
        const MoveResult r = apply_move(c.move, c.in);
        // An exact comparison of the floats: the table is shared with another script, and both
        // have to give the same values and not just close ones.
        EXPECT_EQ(r.notes, c.out) << "line " << c.line << ": " << move_name(c.move);
        EXPECT_EQ(r.held, c.held) << "line " << c.line;
        for (const float v : r.notes) {
            // Written as two comparisons that must hold, so that NaN fails as well.
            EXPECT_TRUE(v >= 0 && v <= 127) << "line " << c.line;
        }
        // Each rotation is undone by the other, and a reverse by another.
        const auto inverse = c.move == Move::shift_left    ? Move::shift_right
                             : c.move == Move::shift_right ? Move::shift_left
                                                           : c.move;
        if (c.move == Move::shift_left || c.move == Move::shift_right || c.move == Move::reverse) {
            // The count, the lock and the range stay those of the first move. Just the notes are
            // replaced, so the inverse works on the same active steps.
            MoveInput back = c.in;
            back.notes = r.notes;
            EXPECT_EQ(apply_move(inverse, back).notes, c.in.notes) << "line " << c.line;
        }
    }
}

// A mutate takes one or two steps, never the same one twice: each step it
// changes moves by one note of the scale (a semitone here), and none is
// moved twice over or there and back.  From every count and many seeds,
// both one and two steps are taken.
TEST(UiMoves, MutateTakesOneOrTwoDifferentSteps) {
    for (int count = 1; count <= lane_count; ++count) {
        int taken[3] = {0, 0, 0};
        for (uint32_t seed = 1; seed <= 400; ++seed) {
            MoveInput in;
            for (int k = 0; k < lane_count; ++k) in.notes[static_cast<size_t>(k)] = 50.0f + 2 * k;
            in.count = count;
            in.seed = seed;
            const PitchRange r = view_range(in.notes);
            in.low = r.low;
            in.high = r.high;
            const MoveResult out = apply_move(Move::mutate, in);
            int changed = 0;
            for (int k = 0; k < lane_count; ++k) {
                const float d = out.notes[static_cast<size_t>(k)] - in.notes[static_cast<size_t>(k)];
                if (d != 0) {
                    ++changed;
                    EXPECT_TRUE(k < count && std::abs(d) == 1)
                        << "count " << count << ", seed " << seed << ": step " << k + 1 << " moved by " << d;
                }
            }
            ASSERT_TRUE(changed == 1 || changed == 2) << "count " << count << ", seed " << seed << ": "
                                                      << changed << " steps changed";
            ++taken[changed];
        }
        EXPECT_GT(taken[1], 0) << "count " << count;
        EXPECT_EQ(taken[2] > 0, count >= 2) << "count " << count;
    }
}

// --- Quorvel MIDI's lanes ---------------------------------------------------

// Step n's (1-based) port in a lane, and its lanes as the model shows them.
uint32_t lane(const Lane which, const int n) { return quorvel_midi_ports.lane(which, n - 1); }
using LaneValues = std::array<int, 4>;
LaneValues lanes_of(const Model& m, const int n) {
    const StepView s = m.step(n - 1);
    return {static_cast<int>(s.trig), s.velocity, s.condition, s.ratchet};
}

Model midi_model() {
    Model m(quorvel_midi_ports);
    const Size size = default_size(1, Face::midi);
    m.set_size(size.width, size.height);
    return m;
}

// Each cell's gestures and each key, on the step they name, from a step
// that plays at the velocity control's 100, always, once.
TEST(UiLanes, GesturesAndKeysWriteTheseValues) {
    const Size size = default_size(1, Face::midi);
    const Layout l = make_layout(size.width, size.height, Face::midi);
    const auto cell = [](const std::array<Rect, lane_count>& cells, const int n) {
        return cells[static_cast<size_t>(n - 1)];
    };
    const auto keys = [](const int n, const char* text) {
        return [n, text](Model& m) {
            m.key(Key::home, 0);
            for (int k = 1; k < n; ++k) m.key(Key::right, 0);
            m.text(text);
        };
    };
    const Lane T = Lane::trig, V = Lane::velocity, C = Lane::condition, R = Lane::ratchet;
    const std::vector<GestureCase> cases = {
        {"a click rests step 3", [&](Model& m) { click(m, cell(l.trigs, 3)); }, {{lane(T, 3), 1}}},
        {"a second click plays it again", [&](Model& m) { click(m, cell(l.trigs, 3), 0);
                                                         click(m, cell(l.trigs, 3), 1); },
         {{lane(T, 3), 1}, {lane(T, 3), 0}}},
        {"Shift+click ties, and again plays", [&](Model& m) { click(m, cell(l.trigs, 5), 0, mod_shift);
                                                             click(m, cell(l.trigs, 5), 1, mod_shift); },
         {{lane(T, 5), 2}, {lane(T, 5), 0}}},
        {"Ctrl+click slides; a click then rests", [&](Model& m) { click(m, cell(l.trigs, 7), 0, mod_ctrl);
                                                                 click(m, cell(l.trigs, 7), 1); },
         {{lane(T, 7), 3}, {lane(T, 7), 1}}},
        {"the wheel through Play, Rest, Tie, Slide and no further",
         [&](Model& m) { for (int i = 0; i < 4; ++i) wheel(m, cell(l.trigs, 2), 1); },
         {{lane(T, 2), 1}, {lane(T, 2), 2}, {lane(T, 2), 3}}},
        {"velocity: the wheel up moves from the control's 100; down, Default stays",
         [&](Model& m) { wheel(m, cell(l.velocities, 1), 1); wheel(m, cell(l.velocities, 16), -1); },
         {{lane(V, 1), 101}}},
        {"velocity dragged up ten notches", [&](Model& m) {
             const Rect r = cell(l.velocities, 4);
             m.press(r.cx(), r.cy(), 0, 0);
             m.motion(r.cx(), r.cy() - 20 * l.unit, 0);
             m.release(r.cx(), r.cy() - 20 * l.unit, 0);
         },
         {{lane(V, 4), 110}}},
        {"velocity dragged down past 1 is Default, which it was", [&](Model& m) {
             const Rect r = cell(l.velocities, 4);
             m.press(r.cx(), r.cy(), 0, 0);
             m.motion(r.cx(), r.cy() + 400 * l.unit, 0);
             m.release(r.cx(), r.cy() + 400 * l.unit, 0);
         },
         {}},
        {"velocity double-clicked back to Default", [&](Model& m) {
             wheel(m, cell(l.velocities, 2), 1);
             click(m, cell(l.velocities, 2), 1);
             click(m, cell(l.velocities, 2), 1.1);
         },
         {{lane(V, 2), 101}, {lane(V, 2), 0}}},
        {"ratchet: clicks go round, Shift+click back",
         [&](Model& m) { for (int i = 0; i < 4; ++i) click(m, cell(l.ratchets, 9), i);
                         click(m, cell(l.ratchets, 9), 9, mod_shift); },
         {{lane(R, 9), 2}, {lane(R, 9), 3}, {lane(R, 9), 4}, {lane(R, 9), 1}, {lane(R, 9), 4}}},
        {"ratchet: the wheel stops at 1", [&](Model& m) { wheel(m, cell(l.ratchets, 9), -1);
                                                         wheel(m, cell(l.ratchets, 9), 1); },
         {{lane(R, 9), 2}}},
        {"condition picked from its list", [&](Model& m) { click(m, cell(l.conditions, 12));
                                                          click(m, m.menu_rects()[17]); },
         {{lane(C, 12), 17}}},
        {"condition: the wheel", [&](Model& m) { wheel(m, cell(l.conditions, 1), 1); },
         {{lane(C, 1), 1}}},
        {"R, T, S on step 2, each again playing", keys(2, "rrts"),
         {{lane(T, 2), 1}, {lane(T, 2), 0}, {lane(T, 2), 2}, {lane(T, 2), 3}}},
        {"V and Shift+V: ten up from 100, then down to Default, and no further",
         keys(6, "vVVVVVVVVVVVV"),
         {{lane(V, 6), 110}, {lane(V, 6), 100}, {lane(V, 6), 90}, {lane(V, 6), 80}, {lane(V, 6), 70},
          {lane(V, 6), 60}, {lane(V, 6), 50}, {lane(V, 6), 40}, {lane(V, 6), 30}, {lane(V, 6), 20},
          {lane(V, 6), 10}, {lane(V, 6), 0}}},
        {"I and Shift+I go round the conditions", keys(1, "iII"),
         {{lane(C, 1), 1}, {lane(C, 1), 0}, {lane(C, 1), 18}}},
        {"X and Shift+X go round the ratchets", keys(16, "xX X"),
         {{lane(R, 16), 2}, {lane(R, 16), 1}, {lane(R, 16), 4}}},
        {"a note letter still starts typing a note", keys(1, "e"), {}},
        {"a press on the bar above the cells still drags the note", [](Model& m) { drag(m, 3, 2); },
         {{midi::step_1 + 2, 69}}},
    };
    expect_writes(cases, quorvel_midi_ports);
    // Quorvel has none of it: the letters do nothing, its lanes reach the
    // count strip.
    Model cv;
    cv.text("rtsvix");
    EXPECT_TRUE(cv.take_writes().empty());
    EXPECT_EQ(cv.layout().trigs[2].w, 0);
    EXPECT_EQ(cv.layout().bars[2].bottom(), make_layout(1000, 460).lanes[2].bottom());
    Model m = midi_model();
    click(m, l.conditions[11]);
    ASSERT_EQ(m.menu_items().size(), midi::condition_table.size());
    EXPECT_EQ(m.menu_items()[8], "Pass 1 of 2\t1:2");
    EXPECT_EQ(m.menu_current(), 0);
    for (const Rect& r : m.menu_rects()) {  // all nineteen on the window
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.bottom(), m.layout().height);
    }
}

// What the note view is given to show, from whatever the host sends.
TEST(UiLanes, TheStepShowsWhatTheHostSent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 4> sent;  // trig, velocity, condition, ratchet
        LaneValues shown;
    } cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0, 1}},       {{1, 120, 8, 3}, {1, 120, 8, 3}},
        {{2, 1, 17, 4}, {2, 1, 17, 4}},     {{3, 127, 18, 2}, {3, 127, 18, 2}},
        {{7, 300, 40, 9}, {3, 127, 18, 4}}, {{-2, -5, -1, 0}, {0, 0, 0, 1}},
        {{1.4f, 99.6f, 2.5f, 2.5f}, {1, 100, 2, 2}}, {{nan, nan, nan, nan}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        Model m = midi_model();
        for (const Lane which : all_lanes) {
            m.port_event(lane(which, 4), c.sent[static_cast<size_t>(which)]);
        }
        EXPECT_EQ(lanes_of(m, 4), c.shown) << c.sent[0] << " " << c.sent[1];
        EXPECT_EQ(lanes_of(m, 3), (LaneValues{0, 0, 0, 1}));
        EXPECT_TRUE(m.take_writes().empty());  // shown, never written back
    }
    Model cv;
    EXPECT_FALSE(cv.step(0).has_lanes);
    EXPECT_EQ(cv.step(0).trig, midi::Trig::play);
}

// Undo brings a lane back; a shift or a reverse takes each step's lanes
// with its note, and one undo brings both back; a randomise or a mutate
// leaves them where they are.
TEST(UiLanes, UndoAndTheMoves) {
    {
        Model m = midi_model();
        click(m, m.layout().trigs[2]);
        click(m, m.layout().ratchets[2], 1);
        m.take_writes();
        m.key(Key::undo, mod_ctrl);
        EXPECT_EQ(m.take_writes(), (std::vector<Write>{{lane(Lane::ratchet, 3), 1}}));
        m.key(Key::undo, mod_ctrl);
        EXPECT_EQ(m.take_writes(), (std::vector<Write>{{lane(Lane::trig, 3), 0}}));
        EXPECT_NE(m.status().find("Undone: step 3"), std::string::npos) << m.status();
        m.key(Key::redo, mod_ctrl);
        EXPECT_EQ(m.take_writes(), (std::vector<Write>{{lane(Lane::trig, 3), 1}}));
    }
    const LaneValues plain = {0, 0, 0, 1};
    const std::array<LaneValues, 5> set = {{{1, 0, 0, 1}, {0, 120, 0, 1}, {0, 0, 8, 1}, {2, 0, 0, 3},
                                            {3, 90, 17, 2}}};  // steps 1..5; 5 beyond the count
    struct Case {
        const char* what;
        std::function<void(Model&)> move;
        std::array<int, 5> from;  // step n takes step from[n]'s lanes (1-based); 0: its own
    } cases[] = {
        {"shift left", [](Model& m) { m.key(Key::left, ctrl_shift); }, {2, 3, 4, 1, 5}},
        {"shift right", [](Model& m) { m.key(Key::right, ctrl_shift); }, {4, 1, 2, 3, 5}},
        {"reverse", [](Model& m) { m.key(Key::reverse, mod_ctrl); }, {4, 3, 2, 1, 5}},
        {"reverse from the list", [](Model& m) { click(m, m.layout().moves); click(m, m.menu_rects()[2]); },
         {4, 3, 2, 1, 5}},
        {"randomise", [](Model& m) { m.key(Key::randomise, mod_ctrl); }, {1, 2, 3, 4, 5}},
        {"mutate", [](Model& m) { m.key(Key::mutate, mod_ctrl); }, {1, 2, 3, 4, 5}},
        {"a semitone up", [](Model& m) { m.key(Key::up, ctrl_shift); }, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        Model m = midi_model();
        m.port_event(step_count, 4);
        for (int n = 1; n <= 5; ++n) {
            for (const Lane which : all_lanes) {
                m.port_event(lane(which, n), static_cast<float>(set[static_cast<size_t>(n - 1)][static_cast<size_t>(which)]));
            }
        }
        const std::vector<float> before_notes = {m.step(0).value, m.step(1).value, m.step(2).value,
                                                 m.step(3).value};
        c.move(m);
        EXPECT_FALSE(m.take_writes().empty()) << c.what;
        for (int n = 1; n <= 5; ++n) {
            EXPECT_EQ(lanes_of(m, n), set[static_cast<size_t>(c.from[static_cast<size_t>(n - 1)] - 1)])
                << c.what << ", step " << n;
        }
        EXPECT_EQ(lanes_of(m, 6), plain) << c.what;
        m.key(Key::undo, mod_ctrl);
        for (int n = 1; n <= 5; ++n) {
            EXPECT_EQ(lanes_of(m, n), set[static_cast<size_t>(n - 1)]) << c.what << " undone, step " << n;
        }
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(m.step(n - 1).value, before_notes[static_cast<size_t>(n - 1)]) << c.what << " undone";
        }
    }
}

// The lanes go to the clipboard after their notes and come back from it;
// a text of notes alone, as copied before there were lanes, pastes its
// steps with none set, and text with lanes that are none is refused.
TEST(UiLanes, CopyAndPaste) {
    const std::vector<PatternStep> steps = {
        {60, {}},          {63, {1, 0, 0, 1}},  {67, {2, 0, 0, 3}}, {70, {3, 120, 0, 1}},
        {72, {0, 0, 8, 1}}, {70, {0, 1, 18, 4}}, {67, {1, 127, 17, 2}},
    };
    const std::string text = "C4 D#4/rest G4/tie/x3 A#4/slide/v120 C5/1:2 A#4/v1/!FILL/x4 G4/rest/v127/FILL/x2";
    EXPECT_EQ(pattern_text(steps), text);
    EXPECT_EQ(std::get<std::vector<PatternStep>>(parse_steps(text)), steps);
    // Any order, any case, commas.
    EXPECT_EQ(std::get<std::vector<PatternStep>>(parse_steps("g4/X3/TIE, c5/Fill/v9")),
              (std::vector<PatternStep>{{67, {2, 0, 0, 3}}, {72, {0, 9, 17, 1}}}));

    Model m = midi_model();
    m.paste(text);
    EXPECT_EQ(m.status_tone(), Tone::done) << m.status();
    EXPECT_EQ(m.step_count(), 7);
    EXPECT_EQ(lanes_of(m, 4), (LaneValues{3, 120, 0, 1}));
    EXPECT_EQ(lanes_of(m, 7), (LaneValues{1, 127, 17, 2}));
    m.key(Key::copy, 0);
    std::string copied;
    ASSERT_TRUE(m.take_copy(copied));
    EXPECT_EQ(copied, text);
    m.key(Key::undo, mod_ctrl);  // the paste is one step
    EXPECT_EQ(lanes_of(m, 4), (LaneValues{0, 0, 0, 1}));
    m.key(Key::redo, mod_ctrl);

    // Old text: steps 1 and 2 with none set; step 4 as it was.
    m.paste("C4 E4");
    EXPECT_EQ(m.step_count(), 2);
    EXPECT_EQ(lanes_of(m, 2), (LaneValues{0, 0, 0, 1}));
    EXPECT_EQ(lanes_of(m, 4), (LaneValues{3, 120, 0, 1}));

    for (const char* bad : {"C4/", "C4/x5", "C4/x1x", "C4/v0", "C4/v128", "C4/rest/zz", "C4/50", "/rest"}) {
        Model b = midi_model();
        b.paste(bad);
        EXPECT_TRUE(b.take_writes().empty()) << bad;
        EXPECT_EQ(b.status_tone(), Tone::error) << bad;
    }
    // Quorvel takes the notes and says what it left out.
    Model cv;
    cv.paste("C4/rest E4");
    EXPECT_EQ(cv.take_writes(), (std::vector<Write>{{step(2), 64}, {step_count, 2}}));
    EXPECT_NE(cv.status().find("lanes left out"), std::string::npos) << cv.status();
}


// --- Quorvel MIDI's keyboard ------------------------------------------------

uint32_t midi_step(const int n) { return midi::step_1 + static_cast<uint32_t>(n - 1); }  // 1-based

// Quorvel MIDI's scale lock is its root and scale ports: the lock's gestures
// write them, the host's values set the lock, and undo takes them as it
// takes any other control.
TEST(UiKeyboard, TheScaleLockIsThePluginsRootAndScale) {
    const Size size = default_size(1, Face::midi);
    const Layout l = make_layout(size.width, size.height, Face::midi);
    const std::vector<GestureCase> cases = {
        {"root: the next", [&](Model& m) { click(m, l.root.more); }, {{midi::root, 1}}},
        {"root: the one before C is B", [&](Model& m) { click(m, l.root.less); }, {{midi::root, 11}}},
        {"root and scale from their lists", [](Model& m) { lock(m, 9, 7); },
         {{midi::root, 9}, {midi::scale, 7}}},
        {"scale: the wheel down from Chromatic is Blues",
         [&](Model& m) { wheel(m, l.scale.value, -1); }, {{midi::scale, 8}}},
        {"a lock from its lists lands the next gesture on its scale",
         [](Model& m) { lock(m, 0, 1); m.key(Key::right, 0); m.key(Key::down, 0); },
         {{midi::scale, 1}, {midi_step(2), 62}}},
    };
    expect_writes(cases, quorvel_midi_ports);

    // The host's root and scale (a preset, automation) are the lock, held
    // to the ports' ranges as the plug-in takes them.
    struct Sent {
        float root, scale;
        const char* lock;
    } sent[] = {{2, 2, "D Natural minor"}, {40, 1, "B Major"}, {std::nanf(""), 3, "C Harmonic minor"},
                {9, -3, "Chromatic"},      {4.4f, 7.6f, "E Blues"}};
    for (const Sent& s : sent) {
        Model m = midi_model();
        m.port_event(midi::root, s.root);
        m.port_event(midi::scale, s.scale);
        EXPECT_EQ(m.lock_text(), s.lock) << s.root << " " << s.scale;
        EXPECT_TRUE(m.take_writes().empty());
    }
    Model m = midi_model();
    m.port_event(midi::scale, 1);  // C major: D#4 is off it
    EXPECT_FALSE(m.step(1).in_scale);
    m.key(Key::right, 0);
    m.key(Key::up, 0);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(2), 64}}));

    // One gesture, one undo step; a host's change of the scale drops the
    // step that set it, the others stay.
    m = midi_model();
    click(m, l.scale.more);
    click(m, l.root.more);
    m.key(Key::up, 0);
    m.take_writes();
    m.key(Key::undo, mod_ctrl);
    m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(1), 60}, {midi::root, 0}}));
    EXPECT_EQ(m.status(), "Undone: the root");
    m.port_event(midi::scale, 5);  // a preset in Dorian
    m.key(Key::undo, mod_ctrl);
    EXPECT_TRUE(m.take_writes().empty());
    EXPECT_EQ(m.status(), "Undo dropped 1 step: the host changed it since. Nothing to undo");
    EXPECT_EQ(m.lock_text(), "C Dorian");
}

// What a key does, whether it holds, which channel's keys count, and what
// they move the notes by now.
TEST(UiKeyboard, TransposeKeysAndTheirMove) {
    const Size size = default_size(1, Face::midi);
    const Layout l = make_layout(size.width, size.height, Face::midi);
    const auto typed = [&l](Model& m, const char* text) {
        click(m, l.key_channel.value, 1);
        click(m, l.key_channel.value, 1.1);
        type(m, text);
    };
    const std::vector<GestureCase> cases = {
        {"transpose: the next", [&](Model& m) { click(m, l.transpose.more); }, {{midi::transpose, 1}}},
        {"transpose: In scale from its list",
         [&](Model& m) { click(m, l.transpose.value); click(m, m.menu_rects()[2]); }, {{midi::transpose, 2}}},
        {"transpose: Off is the first", [&](Model& m) { wheel(m, l.transpose.value, -1); }, {}},
        {"keys: While held, and no further",
         [&](Model& m) { click(m, l.keys.more); click(m, l.keys.more); }, {{midi::keys, 1}}},
        {"key channel: 1 after Omni", [&](Model& m) { click(m, l.key_channel.more); },
         {{midi::key_channel, 1}}},
        {"key channel: nothing before Omni", [&](Model& m) { click(m, l.key_channel.less); }, {}},
        {"key channel typed", [&](Model& m) { typed(m, "16"); }, {{midi::key_channel, 16}}},
        {"key channel typed back to Omni",
         [&](Model& m) { m.port_event(midi::key_channel, 5); typed(m, "omni"); }, {{midi::key_channel, 0}}},
        {"key channel 17 refused", [&](Model& m) { typed(m, "17"); }, {}},
    };
    expect_writes(cases, quorvel_midi_ports);

    Model m = midi_model();
    EXPECT_EQ(m.transpose_text(), "Off");
    EXPECT_EQ(m.keys_text(), "Latch");
    EXPECT_EQ(m.key_channel_text(), "Omni");
    m.port_event(midi::keys, 1);
    m.port_event(midi::key_channel, 10);
    EXPECT_EQ(m.keys_text(), "While held");
    EXPECT_EQ(m.key_channel_text(), "10");

    // The transposition output, as semitones or as the degrees the steps
    // move by from the root in octave 4.
    struct Move {
        float transpose, root, scale, transposition;
        const char* shown;
    } moves[] = {
        {0, 0, 0, 5, "\u2014"},            // transpose off: no move
        {1, 0, 0, std::nanf(""), "\u2014"},  // the plug-in has not said
        {1, 0, 0, 0, "0"},
        {1, 0, 0, 5, "+5"},
        {1, 0, 1, -3, "-3"},               // Chromatic: semitones, whatever the scale
        {2, 0, 1, 0, "0"},
        {2, 0, 1, 2, "+1 degree"},         // C major: D
        {2, 0, 1, 4, "+2 degrees"},        // E
        {2, 0, 1, 3, "+2 degrees"},        // D#, off the scale: its nearest, ties up
        {2, 0, 1, -1, "-1 degree"},        // B below
        {2, 0, 1, 12, "+7 degrees"},
        {2, 2, 7, 7, "+3 degrees"},        // D minor pentatonic: F G A
        {2, 0, 0, 5, "+5"},                // In scale on Chromatic is chromatic
        {2, 0, 8, -127, "-64 degrees"},    // Blues, as far as it goes
    };
    for (const Move& mv : moves) {
        m.port_event(midi::transpose, mv.transpose);
        m.port_event(midi::root, mv.root);
        m.port_event(midi::scale, mv.scale);
        m.port_event(midi::transposition, mv.transposition);
        EXPECT_EQ(m.transposition_text(), mv.shown) << mv.transpose << " " << mv.scale << " " << mv.transposition;
    }
    EXPECT_TRUE(m.take_writes().empty());
    const Model cv;
    EXPECT_EQ(cv.transposition_text(), "");
}

// A host's keys as Quorvel MIDI tells them: `key_in` replayed as the UI
// opens, then a new value for each note-on; the UI's idle call between.
struct Keyboard {
    Model& m;
    uint32_t count = 3;  // notes played before the window opened
    double now = 100;

    explicit Keyboard(Model& model) : m(model) {
        m.port_event(midi::key_in, midi::key_in_value(count, 50));  // the replay
        m.idle(now);
    }
    void play(const int note) {
        m.port_event(midi::key_in, midi::key_in_value(++count, static_cast<uint8_t>(note)));
        m.idle(now += 0.01);
    }
    void record(const int presses) {
        for (int i = 0; i < presses; ++i) m.key(Key::record, mod_ctrl);
    }
    // The plug-in's lit step, `later` seconds on.
    void sounding(const int step, const double later = 0.02) {
        m.port_event(midi::current_step, static_cast<float>(step));
        m.idle(now += later);
    }
};

// Notes played into the steps: Step mode writes the selected step and goes
// on to the next active one (round), with a key for a rest and one to go
// back; Live writes the step that sounds while the transport rolls; Off
// takes no note.  Four steps active, the pattern's first four: C4 D#4 G4 A#4.
TEST(UiKeyboard, NotesPlayedIntoTheSteps) {
    const auto with = [](std::function<void(Keyboard&)> f) {
        return [f](Model& m) {
            m.port_event(midi::step_count, 4);
            Keyboard k(m);
            f(k);
        };
    };
    const uint32_t trig_1 = lane(Lane::trig, 1);
    const std::vector<GestureCase> cases = {
        {"Off: keys played write nothing", with([](Keyboard& k) { k.play(62); k.play(64); }), {}},
        {"Step: each note its step, round the active four",
         with([](Keyboard& k) { k.record(1); for (const int n : {62, 64, 65, 67, 69}) k.play(n); }),
         {{midi_step(1), 62}, {midi_step(2), 64}, {midi_step(3), 65}, {midi_step(4), 67}, {midi_step(1), 69}}},
        {"Step: from the step selected",
         with([](Keyboard& k) { k.m.key(Key::right, 0); k.m.key(Key::right, 0); k.record(1); k.play(48);
                                k.play(50); k.play(52); }),
         {{midi_step(3), 48}, {midi_step(4), 50}, {midi_step(1), 52}}},
        {"Step: Space rests the step and goes on",
         with([](Keyboard& k) { k.record(1); k.m.key(Key::space, 0); k.play(62); }),
         {{trig_1, 1}, {midi_step(2), 62}}},
        {"Step: BackSpace goes back, from step 1 to the last active",
         with([](Keyboard& k) { k.record(1); k.play(62); k.m.key(Key::backspace, 0); k.play(64);
                                k.m.key(Key::backspace, 0); k.m.key(Key::backspace, 0); k.play(65); }),
         {{midi_step(1), 62}, {midi_step(1), 64}, {midi_step(4), 65}}},
        {"Step: a note on a resting step plays it",
         with([trig_1](Keyboard& k) { k.m.port_event(trig_1, 1); k.record(1); k.play(61); }),
         {{midi_step(1), 61}, {trig_1, 0}}},
        {"Step: a note is taken as played, off the scale lock's scale",
         with([](Keyboard& k) { k.m.port_event(midi::scale, 1); k.record(1); k.play(61); }),
         {{midi_step(1), 61}}},
        {"Off, Space and BackSpace do nothing",
         with([](Keyboard& k) { k.m.key(Key::space, 0); k.m.key(Key::backspace, 0); }), {}},
        {"Live on the own tempo: the step that sounds",
         with([](Keyboard& k) { k.m.port_event(midi::clock, 1); k.record(2); k.sounding(2); k.play(55);
                                k.sounding(3); k.play(57); }),
         {{midi_step(3), 55}, {midi_step(4), 57}}},
        {"Live on the host's transport while its steps move",
         with([](Keyboard& k) { k.m.port_event(midi::clock, 0); k.m.port_event(midi::bpm, 120);
                                k.record(2); k.sounding(0); k.sounding(1, 0.125); k.play(55); }),
         {{midi_step(2), 55}}},
        {"Live on the host's transport once it stands: nothing",
         with([](Keyboard& k) { k.m.port_event(midi::clock, 0); k.m.port_event(midi::bpm, 120);
                                k.record(2); k.sounding(0); k.sounding(1, 0.125); k.sounding(1, 2); k.play(55); }),
         {}},
        {"Live before the plug-in has said its clock: nothing",
         with([](Keyboard& k) { k.record(2); k.sounding(0); k.sounding(1); k.play(55); }), {}},
        {"Live, Space and BackSpace do nothing",
         with([](Keyboard& k) { k.m.port_event(midi::clock, 1); k.record(2); k.m.key(Key::space, 0); }), {}},
        {"Ctrl+E three times: Off again",
         with([](Keyboard& k) { k.m.port_event(midi::clock, 1); k.record(3); k.play(55); }), {}},
        {"the record switch: Step by a click",
         with([](Keyboard& k) { click(k.m, k.m.layout().record_modes[1]); k.play(55); }), {{midi_step(1), 55}}},
        {"what no note is: the same value, none, a fraction, out of range",
         with([](Keyboard& k) {
             k.record(1);
             for (const float v : {midi::key_in_value(k.count, 60), 0.0f, std::nanf(""), -128.0f, 700.5f,
                                   2e7f, std::numeric_limits<float>::infinity()}) {
                 k.m.port_event(midi::key_in, v);
                 k.m.idle(k.now += 0.01);
             }
         }),
         {}},
    };
    expect_writes(cases, quorvel_midi_ports);

    // The first value the window hears is the host's replay of the last
    // note, however it comes; only a change after it is a note.
    for (const float first : {0.0f, midi::key_in_value(9, 60), std::nanf("")}) {
        Model m = midi_model();
        m.key(Key::record, mod_ctrl);
        m.port_event(midi::key_in, first);
        m.idle(1);
        EXPECT_TRUE(m.take_writes().empty()) << first;
        m.port_event(midi::key_in, midi::key_in_value(10, 64));
        m.idle(1.1);
        EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(1), 64}})) << first;
    }
    // Until idle, port_event only keeps them: two notes in one go are two.
    Model m = midi_model();
    Keyboard k(m);
    k.record(1);
    m.port_event(midi::key_in, midi::key_in_value(++k.count, 70));
    m.port_event(midi::key_in, midi::key_in_value(++k.count, 72));
    EXPECT_TRUE(m.take_writes().empty());
    m.idle(k.now += 0.01);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(1), 70}, {midi_step(2), 72}}));
    EXPECT_EQ(m.status(), "Recorded C5 on step 2; next: step 3");

    // Live with the transport standing says so.
    m.port_event(midi::clock, 0);
    k.record(1);
    EXPECT_EQ(m.record(), Record::live);
    k.play(60);
    EXPECT_TRUE(m.take_writes().empty());
    EXPECT_EQ(m.status_tone(), Tone::error);
    EXPECT_NE(m.status().find("the transport stands"), std::string::npos) << m.status();

    // Quorvel has no keys to record.
    Model cv;
    cv.key(Key::record, mod_ctrl);
    EXPECT_EQ(cv.record(), Record::off);
}

// Each note recorded is one undo step: the note with the trig it set.
TEST(UiKeyboard, EachNoteRecordedIsOneUndoStep) {
    Model m = midi_model();
    const uint32_t trig_2 = lane(Lane::trig, 2);
    m.port_event(trig_2, 1);
    Keyboard k(m);
    k.record(1);
    k.play(62);
    k.play(65);  // step 2 rested: it plays now
    m.key(Key::space, 0);
    m.take_writes();
    m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{lane(Lane::trig, 3), 0}}));
    m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{trig_2, 1}, {midi_step(2), 63}}));
    EXPECT_EQ(m.status(), "Undone: step 2");
    m.key(Key::undo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(1), 60}}));
    EXPECT_FALSE(m.can_undo());
    m.key(Key::redo, mod_ctrl);
    EXPECT_EQ(m.take_writes(), (std::vector<Write>{{midi_step(1), 62}}));
}

}  // namespace
}  // namespace quorvel::ui
