// The desktop UI's text as the painter sets it, measured by cairo in the
// fonts that the pictures are made with (tests/fonts.conf): the longest text
// of each field, at the default size and at the smallest the UI takes, is
// never cut.  A name or a value that does not fit its box is set smaller,
// down to min_text_share of its size, and keeps every character: "F#-1" cut
// to "F..." beside "F-1", or "120.5 BPM" to "120.5 ...", would say
// something else.  Only free text (the status line, typing) may be cut.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plugin/port_table.h"
#include "ui/layout.h"
#include "ui/model.h"
#include "ui/painter.h"

namespace quorvel::ui {
namespace {

void click(Model& m, const Rect& r) {
    m.press(r.cx(), r.cy(), mod_none, 0);
    m.release(r.cx(), r.cy(), mod_none);
}

// The texts of one paint of the model at a size.
std::vector<SetText> texts_of(const Model& m) {
    const Layout& l = m.layout();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    cairo_t* cr = cairo_create(surface);
    std::vector<SetText> texts;
    record_texts(&texts);
    paint(cr, m);
    record_texts(nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return texts;
}

struct Scene {
    const char* what;
    std::function<void(Model&)> set;
};

// The longest texts each field shows, a scene at a time.
std::vector<Scene> scenes(const PluginPorts& p) {
    std::vector<Scene> s = {
        {"the lowest octave's sharps, and quarter tones beside them",
         [&p](Model& m) {
             const float notes[lane_count] = {1, 3, 6, 8, 10, 6.5f, 1.5f, 10.49f,
                                              121, 123, 126, 126.5f, 118.5f, 0, 127, -1};
             for (int k = 0; k < lane_count; ++k) m.port_event(p.step(k), notes[k]);
         }},
        {"tempos with decimals, the octave at its ends",
         [&p](Model& m) {
             m.port_event(p.tempo, 319.99f);
             m.port_event(p.octave, -4);
         }},
        {"a tempo of three figures and a half", [&p](Model& m) { m.port_event(p.tempo, 120.5f); }},
        {"a tempo of two figures and a half", [&p](Model& m) { m.port_event(p.tempo, 99.55f); }},
        {"the octave at its top, the count at 1", [&p](Model& m) {
             m.port_event(p.octave, 4);
             m.port_event(p.step_count, 1);
         }},
        {"a division between two of the list's", [&p](Model& m) { m.port_event(p.division, 0.7f); }},
        {"the division list open", [](Model& m) { click(m, m.layout().division.value); }},
        {"the roots' list open", [](Model& m) { click(m, m.layout().root.value); }},
        {"the scales' list open", [](Model& m) { click(m, m.layout().scale.value); }},
        {"the Moves list open", [](Model& m) { click(m, m.layout().moves); }},
    };
    for (int d = 0; d < 12; ++d) {
        s.push_back({"a division from the list", [d](Model& m) {
                         click(m, m.layout().division.value);
                         click(m, m.menu_rects()[static_cast<size_t>(d)]);
                     }});
    }
    for (int root = 0; root < 12; ++root) {
        for (int scale = 0; scale < 9; ++scale) {
            s.push_back({"a scale lock", [root, scale](Model& m) {
                             click(m, m.layout().root.value);
                             click(m, m.menu_rects()[static_cast<size_t>(root)]);
                             click(m, m.layout().scale.value);
                             click(m, m.menu_rects()[static_cast<size_t>(scale)]);
                         }});
        }
    }
    if (p.has_lanes()) {
        s.push_back({"the second row at its longest, a host's tempo in use", [&p](Model& m) {
                         m.port_event(p.gate, 99.99f);
                         m.port_event(p.velocity, 127);
                         m.port_event(p.channel, 16);
                         m.port_event(p.swing, 74.99f);
                         m.port_event(p.sync, 1);
                         m.port_event(p.bpm, 319.99f);
                     }});
        s.push_back({"the tempo in use far beyond the tempo's range", [&p](Model& m) {
                         m.port_event(p.sync, 0);
                         m.port_event(p.bpm, 999.99f);
                     }});
        for (int c = 0; c < 19; ++c) {
            s.push_back({"every lane at a value of its own", [&p, c](Model& m) {
                             for (int k = 0; k < lane_count; ++k) {
                                 m.port_event(p.lane(Lane::trig, k), static_cast<float>(k % 4));
                                 m.port_event(p.lane(Lane::velocity, k), 127 - k % 2 * 27);
                                 m.port_event(p.lane(Lane::ratchet, k), 4);
                                 m.port_event(p.lane(Lane::condition, k), static_cast<float>((c + k) % 19));
                             }
                         }});
        }
        s.push_back({"the sync list open", [](Model& m) { click(m, m.layout().sync.value); }});
        s.push_back({"the transpose list open", [](Model& m) { click(m, m.layout().transpose.value); }});
        s.push_back({"the keys list open", [](Model& m) { click(m, m.layout().keys.value); }});
        for (int t = 0; t < 3; ++t) {
            s.push_back({"each transpose, held keys, the last channel, recording", [&p, t](Model& m) {
                             m.port_event(p.transpose, static_cast<float>(t));
                             m.port_event(p.keys, 1);
                             m.port_event(p.key_channel, 16);
                             m.port_event(p.transposition, -127);
                             m.key(Key::record, mod_ctrl);
                         }});
        }
        // The longest moves: far down by degrees of a scale of many notes
        // and of few, and by semitones.
        for (const float scale : {1.0f, 8.0f, 7.0f}) {
            s.push_back({"a move by the degrees of a scale", [&p, scale](Model& m) {
                             m.port_event(p.transpose, 2);
                             m.port_event(p.root, 11);
                             m.port_event(p.scale, scale);
                             m.port_event(p.transposition, -127);
                             m.key(Key::record, mod_ctrl);
                             m.key(Key::record, mod_ctrl);
                         }});
        }
        s.push_back({"a move of the most semitones", [&p](Model& m) {
                         m.port_event(p.transpose, 1);
                         m.port_event(p.transposition, -127);
                     }});
        s.push_back({"a step's condition list open", [](Model& m) {
                         click(m, m.layout().conditions[15]);
                     }});
    }
    return s;
}

TEST(UiText, NoFieldIsCutAtTheDefaultOrTheSmallestSize) {
    ASSERT_NE(std::getenv("FONTCONFIG_FILE"), nullptr) << "run with tests/fonts.conf as FONTCONFIG_FILE";
    for (const PluginPorts* p : {&quorvel_ports, &quorvel_midi_ports}) {
        for (const Size size : {default_size(1, p->face), minimum_size(p->face)}) {
            int fields = 0, shrunk = 0;
            for (const Scene& scene : scenes(*p)) {
                Model m(*p);
                m.set_size(size.width, size.height);
                scene.set(m);
                for (const SetText& t : texts_of(m)) {
                    if (t.free) {
                        continue;
                    }
                    ++fields;
                    shrunk += t.size < t.wanted_size;
                    EXPECT_TRUE(t.shown == t.text && t.width <= t.box + 1e-6)
                        << p->title << " at " << size.width << "x" << size.height << ", " << scene.what
                        << ": \"" << t.text << "\" shows as \"" << t.shown << "\", " << t.width
                        << " px in a box of " << t.box << " at " << t.size << " of " << t.wanted_size;
                    EXPECT_GE(t.size, t.wanted_size * min_text_share - 1e-9) << t.text;
                }
            }
            EXPECT_GT(fields, 0);
            // Test the test: some texts do need the smaller font here.
            EXPECT_GT(shrunk, 0) << p->title << " at " << size.width << "x" << size.height;
        }
    }
}

// The status line is free text: it too keeps every character where a
// message of the UI's own fits at the smaller font, and is cut only past
// that, with an ellipsis.
TEST(UiText, TheStatusLineKeepsTheUisOwnMessages) {
    for (const PluginPorts* p : {&quorvel_ports, &quorvel_midi_ports}) {
        for (const Size size : {default_size(1, p->face), minimum_size(p->face)}) {
            const std::vector<std::function<void(Model&)>> messages = {
                [](Model&) {},  // the hint
                [p](Model& m) {
                    m.key(Key::right, mod_ctrl | mod_shift);
                    m.port_event(p->step(3), 1);
                    m.key(Key::undo, mod_ctrl);  // Undo dropped 1 step: ...
                },
                [p](Model& m) {
                    click(m, m.layout().tempo.more);
                    m.key(Key::right, mod_ctrl | mod_shift);
                    m.port_event(p->step(3), 1);
                    m.key(Key::undo, mod_ctrl);  // Undone: the tempo. Dropped 1 step: ...
                    m.key(Key::undo, mod_ctrl);
                },
                [](Model& m) { m.key(Key::randomise, mod_ctrl); },
            };
            // Quorvel MIDI's recording, at its longest.
            const std::vector<std::function<void(Model&)>> recording = {
                [](Model& m) { m.key(Key::record, mod_ctrl); },
                [](Model& m) { m.key(Key::record, mod_ctrl); m.key(Key::record, mod_ctrl); },
                [](Model& m) {
                    m.key(Key::record, mod_ctrl);
                    m.key(Key::record, mod_ctrl);
                    m.port_event(midi::key_in, midi::key_in_value(1, 1));
                    m.port_event(midi::key_in, midi::key_in_value(2, 1));  // C#-1, not recorded
                    m.idle(1);
                },
                [](Model& m) {
                    m.key(Key::record, mod_ctrl);
                    m.port_event(midi::step_count, 16);
                    m.key(Key::end, 0);
                    m.key(Key::left, 0);
                    m.port_event(midi::key_in, 0);
                    m.port_event(midi::key_in, midi::key_in_value(1, 1));  // C#-1 on step 15
                    m.idle(1);
                    m.key(Key::space, 0);
                },
            };
            const auto& all = p->has_lanes() ? recording : std::vector<std::function<void(Model&)>>{};
            std::vector<std::function<void(Model&)>> each = messages;
            each.insert(each.end(), all.begin(), all.end());
            for (const auto& message : each) {
                Model m(*p);
                m.set_size(size.width, size.height);
                message(m);
                for (const SetText& t : texts_of(m)) {
                    if (t.free) {
                        EXPECT_EQ(t.shown, t.text) << p->title << " at " << size.width << "x" << size.height;
                    }
                }
            }
            // A text far longer than the line: cut, with an ellipsis.
            Model m(*p);
            m.set_size(size.width, size.height);
            m.paste_failed(std::string(400, 'x'));
            bool cut = false;
            for (const SetText& t : texts_of(m)) {
                cut = cut || (t.free && t.shown.size() < t.text.size() && t.shown.ends_with("...") &&
                              t.width <= t.box + 1e-6);
            }
            EXPECT_TRUE(cut);
        }
    }
}

}  // namespace
}  // namespace quorvel::ui
