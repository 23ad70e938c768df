// Quorvel MIDI's presets, as a host finds them in the bundle: each sets
// every musical control, its steps are what the README's table of them
// says, and it plays with no note left hanging.

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "midi_rig.h"
#include "notes/notes.h"

namespace quorvel {
namespace {

using notes::note_name;
using Values = std::map<std::string, float>;

struct Preset {
    std::string name;  // the last part of its URI
    Values values;
};

// The presets that apply to Quorvel MIDI, with their port values.
std::vector<Preset> presets() {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUORVEL_BUNDLE);
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, quorvel_midi_plugin.uri.data());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    LilvNode* preset_class = lilv_new_uri(world, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* port = lilv_new_uri(world, LV2_CORE__port);
    LilvNode* symbol = lilv_new_uri(world, LV2_CORE__symbol);
    LilvNode* value = lilv_new_uri(world, "http://lv2plug.in/ns/ext/presets#value");
    std::vector<Preset> out;
    LilvNodes* related = plugin ? lilv_plugin_get_related(plugin, preset_class) : nullptr;
    LILV_FOREACH (nodes, i, related) {
        const LilvNode* p = lilv_nodes_get(related, i);
        lilv_world_load_resource(world, p);
        const std::string u = lilv_node_as_uri(p);
        Preset preset{u.substr(u.find('#') + 1), {}};
        LilvNodes* ports = lilv_world_find_nodes(world, p, port, nullptr);
        LILV_FOREACH (nodes, j, ports) {
            const LilvNode* pp = lilv_nodes_get(ports, j);
            LilvNode* s = lilv_world_get(world, pp, symbol, nullptr);
            LilvNode* v = lilv_world_get(world, pp, value, nullptr);
            if (s && v) {
                preset.values[lilv_node_as_string(s)] = lilv_node_as_float(v);
            }
            lilv_node_free(s);
            lilv_node_free(v);
        }
        lilv_nodes_free(ports);
        out.push_back(std::move(preset));
    }
    lilv_nodes_free(related);
    for (LilvNode* n : {bundle, uri, preset_class, port, symbol, value}) {
        lilv_node_free(n);
    }
    lilv_world_free(world);
    return out;
}

// The steps as the README writes them: a note by name, "-" a rest, "~" a
// tie, "/" before a slide's note, then "!" for an accent, "xN" for a
// ratchet and the condition's short label in brackets.
std::string notation(const Values& v) {
    const auto at = [&](const std::string& lane, const int k) {
        return v.at(lane + "_" + std::to_string(k));
    };
    std::string out;
    for (int k = 1; k <= v.at("step_count"); ++k) {
        const auto trig = static_cast<midi::Trig>(at("trig", k));
        std::string step = trig == midi::Trig::rest  ? "-"
                           : trig == midi::Trig::tie ? "~"
                           : std::string(trig == midi::Trig::slide ? "/" : "") + note_name(at("step", k));
        if (trig != midi::Trig::rest && trig != midi::Trig::tie) {
            if (at("velocity", k) != 0) step += "!";
            if (at("ratchet", k) > 1) step += "x" + std::to_string(static_cast<int>(at("ratchet", k)));
        }
        const auto c = static_cast<size_t>(at("condition", k));
        if (trig != midi::Trig::rest && c != 0) {
            step += "[" + std::string(midi::condition_table[c].short_label) + "]";
        }
        out += (k > 1 ? " " : "") + step;
    }
    return out;
}

// The README's row of each preset of Quorvel MIDI: | `name` | `steps` | ...
std::map<std::string, std::string> readme_rows() {
    std::ifstream in(QUORVEL_README);
    std::map<std::string, std::string> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) {
            continue;
        }
        const size_t name_end = line.find('`', 3);
        const size_t steps = line.find("| `", name_end);
        if (name_end == std::string::npos || steps == std::string::npos) {
            continue;
        }
        const size_t steps_end = line.find('`', steps + 3);
        rows[line.substr(3, name_end - 3)] = line.substr(steps + 3, steps_end - steps - 3);
    }
    return rows;
}

TEST(MidiPresets, EachSetsEveryMusicalControlAndIsAsTheReadmeSays) {
    const std::vector<Preset> list = presets();
    ASSERT_GE(list.size(), 4u);
    const auto rows = readme_rows();
    for (const Preset& p : list) {
        SCOPED_TRACE(p.name);
        // All but the routing (channel, sync) and how a keyboard plays it
        // (transpose, keys, key channel), which stay the user's.
        for (uint32_t port = 0; port < midi::port_count; ++port) {
            const PortInfo& info = midi::port_info(port);
            const bool users = port == midi::channel || port == midi::sync ||
                               port == midi::transpose || port == midi::keys ||
                               port == midi::key_channel;
            if (info.kind != PortKind::control_in || users) {
                continue;
            }
            ASSERT_EQ(p.values.count(std::string(info.symbol)), 1u) << info.symbol;
            const float v = p.values.at(std::string(info.symbol));
            EXPECT_EQ(clamp_to_port(info, v), v) << info.symbol << " is no value of its port";
        }
        const auto row = rows.find(p.name);
        ASSERT_NE(row, rows.end()) << "the README has no row for it";
        EXPECT_EQ(notation(p.values), row->second);
    }
}

// Each plays two passes, with fill off and on, leaving nothing hanging;
// what the conditions promise shows: the passes differ where a condition
// chooses between them, and the fill switch changes the pattern that has one.
TEST(MidiPresets, EachPlaysAndItsConditionsShow) {
    for (const Preset& p : presets()) {
        SCOPED_TRACE(p.name);
        const auto play = [&](const float fill) {
            midi_rig::Plugin plugin;
            EXPECT_TRUE(plugin.ready());
            for (const auto& [symbol, value] : p.values) {
                for (uint32_t port = 0; port < midi::port_count; ++port) {
                    if (midi::port_info(port).symbol == symbol) {
                        plugin[port] = value;
                    }
                }
            }
            plugin[midi::fill] = fill;
            const double beats_per_pass = p.values.at("step_count") * 4 * p.values.at("division");
            const auto frames = static_cast<int64_t>(2 * beats_per_pass * 24000);
            midi_rig::Ledger ledger;
            std::vector<std::string> passes(2);
            for (int64_t f = 0; f < frames; f += 512) {
                std::vector<midi_rig::InEvent> events;
                if (f == 0) {
                    events.push_back({0, midi_rig::rolling_at(0), {}});
                }
                const auto got = plugin.run(512, events);
                ledger.take(got);
                for (const auto& e : got) {
                    const auto pass = static_cast<size_t>(e.frame / (frames / 2));
                    if (e.on() && pass < 2) {
                        passes[pass] += note_name(e.note()) + " ";
                    }
                }
            }
            ledger.take(plugin.run(64, {{0, midi_rig::rolling_at(0, 120, 0), {}}}));
            EXPECT_EQ(ledger.hanging(), 0);
            EXPECT_EQ(ledger.offs_without_on, 0);
            EXPECT_EQ(ledger.ons_while_sounding, 0);
            return passes;
        };
        const auto plain = play(0), filled = play(1);
        EXPECT_FALSE(plain[0].empty());
        bool has_pass = false, has_fill = false;
        for (int k = 1; k <= p.values.at("step_count"); ++k) {
            const auto c = static_cast<midi::Condition>(p.values.at("condition_" + std::to_string(k)));
            has_pass |= c >= midi::Condition::pass_1_of_2 && c <= midi::Condition::pass_4_of_4;
            has_fill |= c == midi::Condition::fill || c == midi::Condition::not_fill;
        }
        if (has_pass) {
            EXPECT_NE(plain[0], plain[1]) << "the second pass plays as the first";
        }
        if (has_fill) {
            EXPECT_NE(plain[0], filled[0]) << "the fill changes nothing";
        }
    }
}

}  // namespace
}  // namespace quorvel
