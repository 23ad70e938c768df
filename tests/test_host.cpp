// The built bundle as a host sees it: found through lilv by its URI, its
// ports held against the code's port enumeration, then instantiated, run
// and read back.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugin/port_table.h"
#include "plugin/ports.h"
#include "sequencer/sequencer.h"
#include "tests/lilv_node.h"

namespace quorvel {
namespace {

// Both URIs are looked up in the same bundle. The two namespaces end in "#", so term() only has to
// append a name to make a full URI.
constexpr char uri[] = "http://quorvel.org/lv2/quorvel";
constexpr char midi_uri[] = "http://quorvel.org/lv2/quorvel-midi";
constexpr char mod_ns[] = "http://moddevices.com/ns/mod#";
constexpr char pg_ns[] = "http://lv2plug.in/ns/ext/port-groups#";

// Holds the one lilv world with the bundle's data and the nodes for the port classes the tests ask
// about. `world` has to stay the first member: members are initialized in order of declaration,
// and the node members below are made from it.
struct World {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    const LilvPlugin* midi_plugin = nullptr;  // Quorvel MIDI
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* output = lilv_new_uri(world, LILV_URI_OUTPUT_PORT);
    LilvNode* cv = lilv_new_uri(world, LILV_URI_CV_PORT);
    LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atom = lilv_new_uri(world, LILV_URI_ATOM_PORT);

    World() {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUORVEL_BUNDLE);
        // Loads this bundle alone rather than everything installed on the machine, so a copy of
        // the plug-in elsewhere cannot answer for the built one.
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        // Fills both plug-in pointers with one loop. A URI that is not found leaves its pointer
        // null, which is why the tests assert on the pointer before they use it. The plug-ins
        // belong to the world and are not freed here.
        for (auto [id, found] : {std::pair{uri, &plugin}, std::pair{midi_uri, &midi_plugin}}) {
            LilvNode* node = lilv_new_uri(world, id);
            *found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
            lilv_node_free(node);
        }
    }
    // The nodes go before the world they were made in; the plug-in pointers end with the world.
    ~World() {
        for (LilvNode* n : {input, output, cv, control, atom}) {
            lilv_node_free(n);
        }
        lilv_world_free(world);
    }
    // A copy would free the same nodes and the same world a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

World& world() {
    // Built on first use and kept until the program ends, so all tests share it. Data that one
    // test loads into it, such as the presets, stays there for the tests after it.
    static World w;
    return w;
}

Node term(const std::string& ns, const char* name) {
    return Node(lilv_new_uri(world().world, (ns + name).c_str()));
}

// The one value of a port's property, or null.
Node port_value(const LilvPort* port, const LilvNode* property) {
    // Asks Quorvel itself and not Quorvel MIDI, so `port` must be one of Quorvel's ports.
    return Node(lilv_port_get(world().plugin, port, property));
}

// Characters, not bytes, of a UTF-8 text.
size_t characters(const std::string& text) {
    size_t n = 0;
    for (const unsigned char c : text) {
        // Bytes after the first of a UTF-8 sequence have the form 10xxxxxx and add nothing. The
        // two bytes C3 A9 ("é") count as one: C3 & C0 is C0 and adds 1, A9 & C0 is 80 and adds 0.
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

TEST(Bundle, FoundByUriWithTheCodesPortCount) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr) << "no plug-in " << uri << " in " << QUORVEL_BUNDLE;
    ASSERT_TRUE(lilv_plugin_verify(w.plugin));
    // The tests use the code's enumeration values as lilv port indices, so a port too many or too
    // few in the bundle has to show up here first.
    ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), port_count);
}

TEST(Bundle, QuorvelMidiFoundByUriWithItsPortCount) {
    World& w = world();
    ASSERT_NE(w.midi_plugin, nullptr) << "no plug-in " << midi_uri << " in " << QUORVEL_BUNDLE;
    ASSERT_TRUE(lilv_plugin_verify(w.midi_plugin));
    ASSERT_EQ(lilv_plugin_get_num_ports(w.midi_plugin), midi::port_count);
    // Each plug-in in a library of its own.
    const std::string a = lilv_node_as_uri(lilv_plugin_get_library_uri(w.plugin));
    const std::string b = lilv_node_as_uri(lilv_plugin_get_library_uri(w.midi_plugin));
    EXPECT_NE(a, b);
}

// Every port as the shared table has it: name, kind, range, default, whole
// values and group.  The UIs clamp what they write to this table, so the
// bundle and the table must not drift apart.
void expect_ports_as_in(const LilvPlugin* plugin, const std::span<const PortInfo> table) {
    // An ASSERT in here returns from this helper only: the ports after the failing one go
    // unchecked, while the calling test carries on. EXPECT and ADD_FAILURE let the loop go on.
    World& w = world();
    const Node integer(lilv_new_uri(w.world, LV2_CORE__integer));
    const Node group_term = term(pg_ns, "group"), group_class = term(pg_ns, "Group");
    const Node symbol(lilv_new_uri(w.world, LV2_CORE__symbol));
    const Node lv2_name(lilv_new_uri(w.world, LV2_CORE__name));
    const Node label(lilv_new_uri(w.world, LILV_NS_RDFS "label"));
    const Node type(lilv_new_uri(w.world, LILV_NS_RDF "type"));
    for (const PortInfo& info : table) {
        // Puts the port's symbol into each failure message below; otherwise the messages from
        // different turns of the loop would look alike.
        SCOPED_TRACE(std::string(info.symbol));
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, info.index);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), info.symbol);
        const Node name(lilv_port_get_name(plugin, port));
        ASSERT_TRUE(name) << "no name";
        EXPECT_EQ(lilv_node_as_string(name), info.name);
        // Splits the kind into a direction and a type. What is not an input is taken as an output,
        // and what is neither CV nor atom as a control port, so a new PortKind has to be added to
        // these tests too.
        const bool input = info.kind == PortKind::cv_in || info.kind == PortKind::control_in ||
                           info.kind == PortKind::atom_in;
        const bool cv = info.kind == PortKind::cv_in || info.kind == PortKind::cv_out;
        const bool atom = info.kind == PortKind::atom_in || info.kind == PortKind::atom_out;
        EXPECT_TRUE(lilv_port_is_a(plugin, port, input ? w.input : w.output));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, cv ? w.cv : atom ? w.atom : w.control));
        // Compared both ways: a port marked as integer in the bundle but not in the table fails
        // just like the reverse.
        EXPECT_EQ(lilv_port_has_property(plugin, port, integer), info.integer) << "lv2:integer";

        // lilv leaves a pointer null where the bundle gives no such value, and the checks below
        // tell a missing value from a wrong one by that.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        const Node d(def), lo(min), hi(max);
        if (info.has_range) {
            ASSERT_TRUE(lo && hi) << "no lv2:minimum or lv2:maximum";
            // Compared exactly, with no tolerance: the number written in the bundle has to turn
            // into the very float that the table holds.
            EXPECT_EQ(lilv_node_as_float(lo), info.minimum);
            EXPECT_EQ(lilv_node_as_float(hi), info.maximum);
        } else {
            EXPECT_FALSE(lo || hi) << "a range the table does not have";
        }
        // Control and CV inputs must state a default. For outputs and atom ports, whatever the
        // bundle says about a default is not looked at.
        if (input && !atom) {
            ASSERT_TRUE(d) << "no lv2:default";
            EXPECT_EQ(lilv_node_as_float(d), info.default_value);
        }

        const Node g(lilv_port_get(plugin, port, group_term));
        if (!g) {
            // Without a group there is nothing to compare below, so this port is given up with a
            // failure and the next one is still checked.
            ADD_FAILURE() << "in no pg:group";
            continue;
        }
        EXPECT_TRUE(lilv_world_ask(w.world, g, type, group_class)) << lilv_node_as_uri(g);
        const Node sym(lilv_world_get(w.world, g, symbol, nullptr));
        const Node gname(lilv_world_get(w.world, g, lv2_name, nullptr));
        const Node glabel(lilv_world_get(w.world, g, label, nullptr));
        ASSERT_TRUE(sym && gname && glabel) << lilv_node_as_uri(g) << " lacks a symbol, name or label";
        // The group's enumeration value is the index into the table, so group_table has to keep
        // the order of that enumeration.
        const GroupInfo& expected = group_table[static_cast<size_t>(info.group)];
        EXPECT_EQ(lilv_node_as_string(sym), expected.symbol) << "in the wrong group";
        EXPECT_EQ(lilv_node_as_string(gname), expected.name);
        EXPECT_EQ(lilv_node_as_string(glabel), expected.name);
    }
}

TEST(Bundle, EveryPortIsAsThePortTableHasIt) {
    // Ends the test here if the plug-in was not found, before the helper hands the pointer to
    // lilv.
    ASSERT_NE(world().plugin, nullptr);
    expect_ports_as_in(world().plugin, port_table);
}

TEST(Bundle, EveryQuorvelMidiPortIsAsThePortTableHasIt) {
    ASSERT_NE(world().midi_plugin, nullptr);
    expect_ports_as_in(world().midi_plugin, midi::port_table);
}

// A port's scale points are the table's (label, value) pairs, no more and
// no fewer, and the port is an enumeration.
void expect_scale_points(const LilvPlugin* plugin, const uint32_t index,
                         const std::span<const ScalePoint> table, const bool is_enumeration = true) {
    World& w = world();
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    ASSERT_NE(port, nullptr);
    const Node enumeration(lilv_new_uri(w.world, LV2_CORE__enumeration));
    EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), is_enumeration);
    std::map<float, std::string> points;  // value -> label
    std::set<std::string> labels;
    LilvScalePoints* list = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH (scale_points, i, list) {
        const LilvScalePoint* sp = lilv_scale_points_get(list, i);
        const float v = lilv_node_as_float(lilv_scale_point_get_value(sp));
        const std::string l = lilv_node_as_string(lilv_scale_point_get_label(sp));
        EXPECT_TRUE(points.emplace(v, l).second) << "the value " << v << " is given twice";
        EXPECT_TRUE(labels.insert(l).second) << "the label " << l << " is given twice";
    }
    lilv_scale_points_free(list);
    ASSERT_FALSE(points.empty()) << "port " << index << " has no lv2:scalePoint";
    for (const ScalePoint& n : table) {
        const auto it = points.find(n.value);
        if (it == points.end()) {
            ADD_FAILURE() << "no scale point \"" << n.label << "\" = " << n.value;
            continue;
        }
        EXPECT_EQ(it->second, n.label) << "the scale point of " << n.value;
        points.erase(it);
    }
    for (const auto& [v, l] : points) {
        ADD_FAILURE() << "a scale point the table lacks: \"" << l << "\" = " << v;
    }
}

// Whether Ardour takes two scale point labels for one.  Its generic editor
// keys a port's scale points by label under a natural-order comparison:
// from the start, a run of digits against a run of digits by its number,
// anything else character by character; and a label that ends with a run of
// digits that far equals the other, however that goes on.  So "1/8" and
// "1/8 triplet", "1" and "1/2" and "Y1" and "Y01" are one label, and only
// one of them is listed; "C" and "C#" or "C1", and "Major" and "Major
// pentatonic" are two.
bool one_label_for_ardour(const std::string_view a, const std::string_view b) {
    const auto digit = [](const char c) { return c >= '0' && c <= '9'; };
    // A run of digits from `i` as its number's digits, with no leading zero.
    const auto number = [&](const std::string_view s, size_t& i) {
        size_t start = i;
        while (i < s.size() && digit(s[i])) {
            ++i;
        }
        while (start + 1 < i && s[start] == '0') {
            ++start;
        }
        return s.substr(start, i - start);
    };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            if (number(a, i) != number(b, j)) {
                return false;
            }
            if (i == a.size() || j == b.size()) {
                return true;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return false;
        }
        ++i;
        ++j;
    }
    return i == a.size() && j == b.size();
}

// The rule against what Ardour 7.3's scan listed for labels put in a copy of
// the bundle (tests/ardour_host.sh scan on it): one choice, or two.
TEST(Bundle, ArdourLabelRuleAsArdourListed) {
    const struct {
        std::string_view a, b;
        bool one;
    } cases[] = {
        {"1/8", "1/8 triplet", true},
        {"1", "1/2", true},
        {"Y1", "Y01", true},
        {"A1", "A01x", true},
        {"A1", "A1 b", true},
        {"B1", "B1b", true},
        {"D1", "D1/2", true},
        {"B 2", "B 2 ", true},
        {"1/1", "1/16", false},
        {"E1", "E12", false},
        {"Y1", "Y10", false},
        {"C", "C1", false},
        {"X", "X#", false},
        {"L", "L 1", false},
        {"K1a", "K1a2", false},
        {"C1x", "C1xy", false},
        {"Mode", "Mode2", false},
        {"Mode", "Mode 2", false},
        {"Mode", "mode", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_label_for_ardour(c.a, c.b), c.one) << "\"" << c.a << "\" and \"" << c.b << "\"";
        EXPECT_EQ(one_label_for_ardour(c.b, c.a), c.one) << "\"" << c.b << "\" and \"" << c.a << "\"";
    }
}

// Every port's named values show in Ardour, each apart from the others: the
// divisions, the lanes, the root and scale, the keyboard's choices and the
// clock among them.
TEST(Bundle, NoScalePointLabelBeginsAnother) {
    const auto check = [](const auto& points) {
        for (const ScalePoint& a : points) {
            for (const ScalePoint& b : points) {
                if (&a != &b) {
                    EXPECT_FALSE(one_label_for_ardour(a.label, b.label))
                        << "\"" << a.label << "\" and \"" << b.label << "\"";
                }
            }
        }
    };
    check(division_values);
    for (uint32_t port = 0; port < midi::port_count; ++port) {
        SCOPED_TRACE(std::string(midi::port_info(port).symbol));
        check(midi::scale_points(port));
    }
}

// Every port of Quorvel MIDI with named values offers the table's, the
// lanes of all sixteen steps among them.
TEST(Bundle, QuorvelMidiOffersItsNamedValues) {
    ASSERT_NE(world().midi_plugin, nullptr);
    for (uint32_t port = 0; port < midi::port_count; ++port) {
        SCOPED_TRACE(std::string(midi::port_info(port).symbol));
        const auto points = midi::scale_points(port);
        if (!points.empty()) {
            expect_scale_points(world().midi_plugin, port, points, midi::is_enumeration(port));
        }
    }
    EXPECT_EQ(midi::scale_points(midi::trig_16).size(), 4u);
    EXPECT_EQ(midi::scale_points(midi::condition_1).size(), 19u);
}

// A host that pages a group's controls by four (Zynthian) shows whole
// steps a page: each group of Quorvel MIDI's control inputs holds four at
// most, or sixteen (one a step), and those are in step order.
TEST(Bundle, QuorvelMidiGroupsPageByFourWholeSteps) {
    std::map<Group, std::vector<uint32_t>> groups;
    for (const PortInfo& p : midi::port_table) {
        if (p.kind == PortKind::control_in) {
            groups[p.group].push_back(p.index);
        }
    }
    for (const auto& [group, ports] : groups) {
        SCOPED_TRACE(std::string(group_table[static_cast<size_t>(group)].name));
        if (ports.size() > 4) {
            ASSERT_EQ(ports.size(), step_total);
            for (uint32_t k = 0; k < step_total; ++k) {
                EXPECT_EQ(ports[k], ports[0] + k);
                EXPECT_TRUE(midi::port_info(ports[k]).name.ends_with(" " + std::to_string(k + 1)));
            }
        }
    }
    EXPECT_EQ(groups[Group::steps].front(), midi::step_1);
}

// What a MIDI host needs: the control input designated as such, taking the
// transport and MIDI; a MIDI output; urid:map as the one required feature;
// filed as a MIDI plug-in, which MOD lists under MIDI Utility.
TEST(Bundle, QuorvelMidiIsAMidiPluginOnTheHostsTransport) {
    World& w = world();
    const LilvPlugin* p = w.midi_plugin;
    ASSERT_NE(p, nullptr);
    const Node supports(lilv_new_uri(w.world, LV2_ATOM__supports));
    const Node buffer_type(lilv_new_uri(w.world, LV2_ATOM__bufferType));
    const Node sequence(lilv_new_uri(w.world, LV2_ATOM__Sequence));
    const Node midi_event(lilv_new_uri(w.world, LV2_MIDI__MidiEvent));
    const Node position(lilv_new_uri(w.world, LV2_TIME__Position));
    const Node designation(lilv_new_uri(w.world, LV2_CORE__designation));
    const Node control_designation(lilv_new_uri(w.world, LV2_CORE__control));
    const LilvPort* in = lilv_plugin_get_port_by_index(p, midi::control);
    const LilvPort* out = lilv_plugin_get_port_by_index(p, midi::midi_out);
    ASSERT_TRUE(in && out);
    for (const LilvPort* port : {in, out}) {
        const Node type(lilv_port_get(p, port, buffer_type));
        EXPECT_TRUE(type && lilv_node_equals(type, sequence));
        EXPECT_TRUE(lilv_port_supports_event(p, port, midi_event));
    }
    EXPECT_TRUE(lilv_port_supports_event(p, in, position));
    // Only the input may claim the transport's positions; the output is declared for MIDI without
    // them.
    EXPECT_FALSE(lilv_port_supports_event(p, out, position));
    const Node d(lilv_port_get(p, in, designation));
    EXPECT_TRUE(d && lilv_node_equals(d, control_designation));
    // A host may look the port up by its designation instead of its index. Both ways have to lead
    // to the same port object, so the pointers are compared.
    EXPECT_EQ(lilv_plugin_get_port_by_designation(p, w.input, control_designation), in);

    LilvNodes* required = lilv_plugin_get_required_features(p);
    // Exactly one, asserted before the first is read: a further required feature would shut out
    // hosts that offer urid:map alone.
    ASSERT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(required)), LV2_URID__map);
    lilv_nodes_free(required);

    const Node type(lilv_new_uri(w.world, LILV_NS_RDF "type"));
    const Node midi_class(lilv_new_uri(w.world, LV2_CORE_PREFIX "MIDIPlugin"));
    EXPECT_TRUE(lilv_world_ask(w.world, lilv_plugin_get_uri(p), type, midi_class));
    const Node name(lilv_plugin_get_name(p));
    EXPECT_STREQ(lilv_node_as_string(name), "Quorvel MIDI");
    for (const auto& [property, most] : {std::pair{"brand", 11u}, std::pair{"label", 16u}}) {
        LilvNodes* found = lilv_plugin_get_value(p, term(mod_ns, property));
        ASSERT_EQ(lilv_nodes_size(found), 1u) << "mod:" << property;
        // Counted in characters, so a letter of several bytes uses up only one place of the limit.
        const size_t length = characters(lilv_node_as_string(lilv_nodes_get_first(found)));
        EXPECT_GE(length, 1u);
        EXPECT_LE(length, most) << "mod:" << property;
        lilv_nodes_free(found);
    }
}

// The division is picked from the twelve note values, by name: the bundle's
// scale points are the table's (label, value) pairs, no more and no fewer,
// and every preset sets one of them.
TEST(Bundle, DivisionOffersTheTwelveNoteValuesAndThePresetsUseThem) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr);
    expect_scale_points(w.plugin, division, division_values);

    // The scale points were just found equal to the table, so the table's values can stand for
    // them when the presets are checked.
    std::set<float> values;
    for (const NoteValue& n : division_values) {
        values.insert(n.value);
    }
    const Node preset_class(lilv_new_uri(w.world, LV2_PRESETS__Preset));
    const Node port_property(lilv_new_uri(w.world, LV2_CORE__port));
    const Node symbol(lilv_new_uri(w.world, LV2_CORE__symbol));
    const Node value(lilv_new_uri(w.world, LV2_PRESETS__value));
    LilvNodes* presets = lilv_plugin_get_related(w.plugin, preset_class);
    // With no preset at all the loop below would check nothing and pass.
    EXPECT_GE(lilv_nodes_size(presets), 1u);
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // A preset's settings may be in a file of their own that the bundle only refers to. They
        // have to be loaded into the world before the query below can find them.
        lilv_world_load_resource(w.world, preset);
        // The null is the wildcard: this finds each object that the preset names with lv2:port,
        // one for each port it sets.
        LilvNodes* settings = lilv_world_find_nodes(w.world, preset, port_property, nullptr);
        bool found = false;
        LILV_FOREACH (nodes, j, settings) {
            const LilvNode* setting = lilv_nodes_get(settings, j);
            const Node sym(lilv_world_get(w.world, setting, symbol, nullptr));
            const Node v(lilv_world_get(w.world, setting, value, nullptr));
            if (sym && v && std::string(lilv_node_as_string(sym)) == "division") {
                found = true;
                EXPECT_TRUE(values.count(lilv_node_as_float(v)))
                    << lilv_node_as_uri(preset) << " sets the division to "
                    << lilv_node_as_float(v) << ", no scale point";
            }
        }
        lilv_nodes_free(settings);
        // A preset that leaves the division out fails too, since loading it would keep whatever
        // division was set before.
        EXPECT_TRUE(found) << lilv_node_as_uri(preset) << " sets no division";
    }
    lilv_nodes_free(presets);
}

// What MOD's plug-in scanner reads before its web UI lists a plug-in, read
// here through lilv as it does.  A CV port is listed only as a mod:CVPort,
// whose range (mod:minimum/mod:maximum, else the lv2: range) is one of three;
// the brand and label are cut to 11 and 16 characters; the category comes
// from the plug-in's classes.
TEST(ModScanner, ListsEveryCvPortWithARangeItAccepts) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr);
    const Node mod_cv = term(mod_ns, "CVPort"), mod_min = term(mod_ns, "minimum"),
               mod_max = term(mod_ns, "maximum");
    const Node lv2_min(lilv_new_uri(w.world, LV2_CORE__minimum));
    const Node lv2_max(lilv_new_uri(w.world, LV2_CORE__maximum));
    // Both bounds must match one pair. The gates' lv2: range of 0..1, required below, is not among
    // these, so a gate passes only with a mod: range of its own.
    const std::set<std::pair<float, float>> accepted = {{-10, 0}, {-5, 5}, {0, 10}};
    uint32_t cv_ports = 0;
    for (uint32_t p = 0; p < port_count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, p);
        if (!lilv_port_is_a(w.plugin, port, w.cv)) {
            continue;
        }
        ++cv_ports;
        EXPECT_TRUE(lilv_port_is_a(w.plugin, port, mod_cv)) << "port " << p << " is no mod:CVPort";
        const Node mmin = port_value(port, mod_min), mmax = port_value(port, mod_max);
        const Node lmin = port_value(port, lv2_min), lmax = port_value(port, lv2_max);
        // Each bound falls back by itself, from mod: to lv2:. These pointers are borrowed from the
        // four nodes above, which have to live as long as they are used.
        const LilvNode* lo = mmin ? mmin.node : lmin.node;
        const LilvNode* hi = mmax ? mmax.node : lmax.node;
        ASSERT_TRUE(lo && hi) << "port " << p << " has no range for MOD";
        const std::pair<float, float> range{lilv_node_as_float(lo), lilv_node_as_float(hi)};
        EXPECT_TRUE(accepted.count(range))
            << "port " << p << ": MOD refuses the range " << range.first << ".." << range.second;
        if (p == pitch_out) {
            // Every pitch that the controls' ranges allow stays inside it.
            EXPECT_LE(range.first, pitch(0, -4));
            EXPECT_GE(range.second, pitch(127, 4));
        } else {
            // Every other host keeps reading the gates as 0..1.
            ASSERT_TRUE(lmin && lmax) << "port " << p;
            EXPECT_EQ(lilv_node_as_float(lmin), 0.0f) << "port " << p;
            EXPECT_EQ(lilv_node_as_float(lmax), 1.0f) << "port " << p;
        }
    }
    // Three gates and the pitch output. A port that lost its CV class would be skipped by the loop
    // above without a failure; this count catches it.
    EXPECT_EQ(cv_ports, 4u);
}

TEST(ModScanner, ShowsTheWholeBrandAndLabelUnderTheCvCategory) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr);
    for (const auto& [name, most] : {std::pair{"brand", 11u}, std::pair{"label", 16u}}) {
        const Node property = term(mod_ns, name);
        LilvNodes* found = lilv_plugin_get_value(w.plugin, property);
        ASSERT_EQ(lilv_nodes_size(found), 1u) << "mod:" << name;
        const LilvNode* text = lilv_nodes_get_first(found);
        // The value has to be a string literal; a URI in its place would have a length too and
        // could pass the checks below.
        EXPECT_TRUE(lilv_node_is_string(text)) << "mod:" << name;
        const size_t length = characters(lilv_node_as_string(text));
        EXPECT_GE(length, 1u) << "mod:" << name;
        EXPECT_LE(length, most) << "mod:" << name << " \"" << lilv_node_as_string(text) << "\"";
        lilv_nodes_free(found);
    }
    const Node type(lilv_new_uri(w.world, LILV_NS_RDF "type"));
    LilvNodes* classes = lilv_plugin_get_value(w.plugin, type);
    // Collected in a set because a plug-in may have several classes and their order means nothing.
    std::set<std::string> names;
    LILV_FOREACH (nodes, i, classes) {
        names.insert(lilv_node_as_uri(lilv_nodes_get(classes, i)));
    }
    lilv_nodes_free(classes);
    EXPECT_TRUE(names.count(std::string(mod_ns) + "ControlVoltagePlugin"));
    EXPECT_TRUE(names.count(LV2_CORE__GeneratorPlugin));  // what other hosts file it under
}

// One instance through lilv, every port on a buffer, controls at their defaults.
struct Instance {
    // The length of each CV buffer, and so the most frames that one run may ask for.
    static constexpr uint32_t block = 8192;
    LilvInstance* instance = nullptr;
    // One slot for each port, indexed by the port enumeration. The plug-in holds pointers into
    // these vectors once connected, so none of them may be resized. The CV buffers start as zeros,
    // which means gates that are low.
    std::vector<float> control = std::vector<float>(port_count);
    std::vector<float> back = std::vector<float>(block), forward = std::vector<float>(block),
                       reset = std::vector<float>(block), out = std::vector<float>(block);

    explicit Instance(const double rate) {
        const LilvPlugin* plugin = world().plugin;
        std::vector<float> mins(port_count), maxs(port_count);
        // Writes one value per port into each array, so all three need port_count elements. The
        // defaults land directly in `control`, which the ports are connected to below.
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), control.data());
        instance = lilv_plugin_instantiate(plugin, rate, nullptr);
        // Leaves the pointer null for the test to assert on, since a constructor cannot return a
        // failure.
        if (instance == nullptr) {
            return;
        }
        // First gives each port a single float, then moves the four CV ports to whole buffers. The
        // order matters: the later connection counts, and a CV port left on one float would be
        // read or written past it.
        for (uint32_t p = 0; p < port_count; ++p) {
            lilv_instance_connect_port(instance, p, &control[p]);
        }
        lilv_instance_connect_port(instance, back_gate, back.data());
        lilv_instance_connect_port(instance, forward_gate, forward.data());
        lilv_instance_connect_port(instance, reset_gate, reset.data());
        lilv_instance_connect_port(instance, pitch_out, out.data());
        lilv_instance_activate(instance);
    }
    ~Instance() {
        if (instance != nullptr) {
            lilv_instance_free(instance);
        }
    }
    // A copy would free the instance twice, and its ports would still point into the first
    // object's vectors.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    float pitch_of(const uint32_t step) const {
        // `step` counts from 0 and relies on the step ports following each other: step 2 is read
        // from step_1 + 2. It uses the controls as they stand at the time of the call.
        return pitch(control[step_1 + step], control[octave]);
    }
};

TEST(Host, RunsAtEveryRateAndMovesAtItsStepLength) {
    ASSERT_NE(world().plugin, nullptr);
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Instance i(rate);
        ASSERT_NE(i.instance, nullptr) << "rate " << rate;
        // A fast tempo and a short division keep the step length below the block even at the
        // highest rate; the assertion below makes sure of it.
        i.control[tempo] = 320;
        i.control[division] = 0.03125f;
        const int32_t len = step_samples(320, 0.03125f, static_cast<float>(rate));
        ASSERT_LT(len + 1, static_cast<int32_t>(Instance::block));

        const auto first = static_cast<uint32_t>(len + 1);
        // Runs len + 1 frames with the gates low: the pattern must stay on its first step, while
        // the counter goes past the step length.
        lilv_instance_run(i.instance, first);
        EXPECT_EQ(i.out[0], i.pitch_of(0)) << "rate " << rate;
        EXPECT_EQ(i.out[first - 1], i.pitch_of(0));
        EXPECT_EQ(i.control[current_step], 0.0f);

        std::fill(i.forward.begin(), i.forward.end(), 1.0f);
        lilv_instance_run(i.instance, Instance::block);
        // The counter is past the step length after the first block: the
        // held gate moves at once, then once every step length plus one.
        EXPECT_EQ(i.out[0], i.pitch_of(1)) << "rate " << rate;
        EXPECT_EQ(i.out[len], i.pitch_of(1)) << "rate " << rate;
        // Moves fall on frames 0, len + 1, 2 * (len + 1) and so on, so frame `len` is the last of
        // step 1 and the next frame the first of step 2.
        EXPECT_EQ(i.out[len + 1], i.pitch_of(2)) << "rate " << rate;
        // Counts the multiples of `first` from 0 to the block's last frame. If `first` were 1001,
        // 8191 / 1001 is 8, plus the move at frame 0 makes 9. The step count is left at its
        // default, and the position wraps at step_total.
        const uint32_t moved = (Instance::block - 1) / first + 1;
        EXPECT_EQ(i.control[current_step], static_cast<float>(moved % step_total));
    }
}

TEST(Host, InPlaceGivesTheSameOutput) {
    ASSERT_NE(world().plugin, nullptr);
    // The low rate makes a step only a few frames long, so one block holds many moves.
    Instance separate(1000), shared(1000);
    ASSERT_TRUE(separate.instance && shared.instance);
    for (uint32_t n = 0; n < Instance::block; ++n) {
        // The forward gate is high for 7 frames of every 21 (0 to 6, then 21 to 27), and reset is
        // a pulse of one frame at 5, 2004, 4003 and so on. Moves and resets thus meet at varying
        // points of the step.
        const float f = (n / 7) % 3 == 0 ? 1.0f : 0.0f, r = n % 1999 == 5 ? 1.0f : 0.0f;
        separate.forward[n] = shared.forward[n] = f;
        separate.reset[n] = shared.reset[n] = r;
    }
    for (Instance* i : {&separate, &shared}) {
        i->control[tempo] = 320;
        i->control[division] = 0.03125f;
        i->control[step_count] = 5;
    }
    // The output now overwrites the forward gate it is computed from, as LV2 hosts may arrange it.
    // The plug-in must have read a frame's gate before it writes that frame. The gate has to be
    // filled in beforehand, and afterwards the buffer holds the pitch.
    lilv_instance_connect_port(shared.instance, pitch_out, shared.forward.data());
    lilv_instance_run(separate.instance, Instance::block);
    lilv_instance_run(shared.instance, Instance::block);
    // Compares the bytes, so the two outputs have to agree to the last bit.
    EXPECT_EQ(std::memcmp(separate.out.data(), shared.forward.data(), Instance::block * sizeof(float)), 0);
    EXPECT_EQ(separate.control[current_step], shared.control[current_step]);
    // Two instances that never moved would agree as well; ending on a step other than the first
    // shows that the gates had an effect.
    EXPECT_NE(separate.control[current_step], 0.0f);
}

}  // namespace
}  // namespace quorvel
