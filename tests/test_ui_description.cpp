// The desktop UI's description as a host reads it, through lilv from the
// built bundle: its class and binary, the features it asks for, the ports it
// wants to hear about, and the interfaces it lists, held against what the
// binary itself offers.  For each plug-in: the one library has a UI for
// Quorvel and one for Quorvel MIDI.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tests/lilv_node.h"

namespace quorvel {
namespace {

// Each plug-in, its UI, that UI's index in lv2ui_descriptor, and the control
// outputs the UI shows.
struct Case {
    const char* plugin_uri;
    const char* ui_uri;
    uint32_t index;
    std::set<std::string> outputs;
};
const Case cases[] = {
    {"http://quorvel.org/lv2/quorvel", "http://quorvel.org/lv2/quorvel#ui", 0, {"current_step"}},
    {"http://quorvel.org/lv2/quorvel-midi", "http://quorvel.org/lv2/quorvel-midi#ui", 1,
     {"current_step", "bpm", "clock", "transposition", "key_in"}},
};
constexpr uint32_t descriptor_count = 2;

struct World {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvUIs* uis = nullptr;
    const LilvUI* ui = nullptr;

    World(const char* plugin_uri, const char* ui_uri) {
        Node bundle(lilv_new_file_uri(world, nullptr, QUORVEL_BUNDLE));
        lilv_world_load_bundle(world, bundle);
        Node id(lilv_new_uri(world, plugin_uri));
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), id);
        if (plugin) {
            uis = lilv_plugin_get_uis(plugin);
            Node u(lilv_new_uri(world, ui_uri));
            ui = lilv_uis_get_by_uri(uis, u);
            // The UI's own file, as a host loads it before it shows the UI.
            if (ui) {
                lilv_world_load_resource(world, lilv_ui_get_uri(ui));
            }
        }
    }
    ~World() {
        lilv_uis_free(uis);
        lilv_world_free(world);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Node uri(const char* u) const { return Node(lilv_new_uri(world, u)); }

    // The URIs that the UI has for a property.
    std::set<std::string> of_ui(const char* property) const {
        std::set<std::string> found;
        Node p = uri(property);
        LilvNodes* nodes = lilv_world_find_nodes(world, lilv_ui_get_uri(ui), p, nullptr);
        LILV_FOREACH (nodes, i, nodes) {
            found.insert(lilv_node_as_string(lilv_nodes_get(nodes, i)));
        }
        lilv_nodes_free(nodes);
        return found;
    }
};

World& world(const Case& c) {
    static World quorvel(cases[0].plugin_uri, cases[0].ui_uri);
    static World midi(cases[1].plugin_uri, cases[1].ui_uri);
    return &c == &cases[0] ? quorvel : midi;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : "<" + path + " not found>";
}

class UiDescription : public ::testing::TestWithParam<const Case*> {
protected:
    void SetUp() override {
        ASSERT_NE(world(c()).plugin, nullptr)
            << "no plug-in " << c().plugin_uri << " in " << QUORVEL_BUNDLE;
        ASSERT_NE(world(c()).ui, nullptr) << "the plug-in lists no UI " << c().ui_uri;
    }
    const Case& c() const { return *GetParam(); }
    const World& w() const { return world(c()); }
    const char* plugin_uri() const { return c().plugin_uri; }
    const char* ui_uri() const { return c().ui_uri; }
};

// One UI, an X11 one and of no other class, whose binary is the built
// library in the bundle, with a descriptor of that URI.
TEST_P(UiDescription, AnX11UiWhoseBinaryIsTheBuiltLibrary) {
    const World& w = this->w();
    EXPECT_EQ(lilv_uis_size(w.uis), 1u);
    const LilvNodes* classes = lilv_ui_get_classes(w.ui);
    std::set<std::string> names;
    LILV_FOREACH (nodes, i, classes) {
        names.insert(lilv_node_as_uri(lilv_nodes_get(classes, i)));
    }
    EXPECT_EQ(names, std::set<std::string>{LV2_UI__X11UI});

    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(w.ui)), nullptr);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(real_path(binary), real_path(QUORVEL_UI_LIBRARY));
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(w.ui)), nullptr);
    EXPECT_EQ(real_path(bundle), real_path(QUORVEL_BUNDLE));
    lilv_free(bundle);

    void* lib = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    lilv_free(binary);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry(c().index), nullptr);
    EXPECT_STREQ(entry(c().index)->URI, ui_uri());
    EXPECT_EQ(entry(descriptor_count), nullptr);
    // Left loaded, as hosts leave it: unloaded, the libraries it brought in
    // would take their start-up allocations with them, which
    // LeakSanitizer reports as leaks.
}

// It needs no feature: a host without any, lv2lint among them, opens it
// (in a window of its own where no parent is given).  What it makes use of
// where a host gives it is listed as optional.
TEST_P(UiDescription, AsksForNoFeatureAndListsWhatItUsesAsOptional) {
    const World& w = this->w();
    EXPECT_EQ(w.of_ui(LV2_CORE__requiredFeature), std::set<std::string>{});
    const std::set<std::string> optional = w.of_ui(LV2_CORE__optionalFeature);
    for (const char* used : {LV2_UI__parent, LV2_UI__idleInterface, LV2_OPTIONS__options, LV2_URID__map}) {
        EXPECT_EQ(optional.count(used), 1u) << used << " is not listed as an optional feature";
    }
}

// A host sends the UI the values of the plug-in's outputs only where it is
// asked to: current_step, which lights the step that plays, and Quorvel
// MIDI's bpm and clock, the tempo and clock in use, as floats.
TEST_P(UiDescription, AsksToHearOfEveryControlOutputAsFloats) {
    const World& w = this->w();
    const std::set<std::string> notes = w.of_ui(LV2_UI__portNotification);
    std::set<std::string> symbols;
    Node plugin_p = w.uri(LV2_UI__plugin), symbol_p = w.uri(LV2_CORE__symbol),
         protocol_p = w.uri(LV2_UI__protocol), index_p = w.uri(LV2_UI_PREFIX "portIndex");
    Node plugin = w.uri(plugin_uri()), floats = w.uri(LV2_UI__floatProtocol);
    Node notes_p = w.uri(LV2_UI__portNotification);
    LilvNodes* found = lilv_world_find_nodes(w.world, lilv_ui_get_uri(w.ui), notes_p, nullptr);
    LILV_FOREACH (nodes, i, found) {
        const LilvNode* note = lilv_nodes_get(found, i);
        Node p(lilv_world_get(w.world, note, plugin_p, nullptr));
        Node symbol(lilv_world_get(w.world, note, symbol_p, nullptr));
        Node index(lilv_world_get(w.world, note, index_p, nullptr));
        Node protocol(lilv_world_get(w.world, note, protocol_p, nullptr));
        ASSERT_TRUE(symbol || index) << "a notification names no port";
        const std::string name = symbol ? lilv_node_as_string(symbol)
                                        : "#" + std::to_string(lilv_node_as_int(index));
        EXPECT_TRUE(p && lilv_node_equals(p, plugin)) << name << ": not of " << plugin_uri();
        EXPECT_TRUE(protocol && lilv_node_equals(protocol, floats)) << name << ": not as floats";
        const LilvPort* port = symbol ? lilv_plugin_get_port_by_symbol(w.plugin, symbol)
                                      : lilv_plugin_get_port_by_index(
                                            w.plugin, static_cast<uint32_t>(lilv_node_as_int(index)));
        EXPECT_NE(port, nullptr) << name << " is no port of the plug-in";
        symbols.insert(name);
    }
    lilv_nodes_free(found);

    std::set<std::string> outputs;
    Node output = w.uri(LILV_URI_OUTPUT_PORT), control = w.uri(LILV_URI_CONTROL_PORT);
    for (uint32_t p = 0; p < lilv_plugin_get_num_ports(w.plugin); ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, p);
        if (lilv_port_is_a(w.plugin, port, output) && lilv_port_is_a(w.plugin, port, control)) {
            outputs.insert(lilv_node_as_string(lilv_port_get_symbol(w.plugin, port)));
        }
    }
    EXPECT_EQ(outputs, c().outputs);
    EXPECT_EQ(symbols, outputs);
    EXPECT_EQ(notes.size(), outputs.size()) << "one notification for each";
}

// The interfaces the description lists are those the binary gives, and the
// other way round; the idle and show interfaces among them, as a host with
// no toolkit of the UI's needs them.
TEST_P(UiDescription, ListsTheInterfacesTheBinaryGives) {
    const World& w = this->w();
    const std::set<std::string> listed = w.of_ui(LV2_CORE__extensionData);
    EXPECT_EQ(listed.count(LV2_UI__idleInterface), 1u);
    EXPECT_EQ(listed.count(LV2_UI__showInterface), 1u);

    void* lib = dlopen(QUORVEL_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* d = entry(c().index);
    ASSERT_NE(d, nullptr);
    std::set<std::string> asked = listed;
    for (const char* known : {LV2_UI__idleInterface, LV2_UI__showInterface, LV2_UI__resize,
                              LV2_UI__portMap, LV2_UI__portSubscribe, LV2_UI__touch,
                              LV2_OPTIONS__interface}) {
        asked.insert(known);
    }
    for (const std::string& uri : asked) {
        EXPECT_EQ(d->extension_data(uri.c_str()) != nullptr, listed.count(uri) == 1)
            << uri << (listed.count(uri) ? ": listed, but the binary gives none"
                                         : ": given by the binary, but not listed");
    }
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, UiDescription, ::testing::Values(&cases[0], &cases[1]),
                         [](const ::testing::TestParamInfo<const Case*>& info) {
                             return std::string(info.param == &cases[0] ? "Quorvel" : "QuorvelMidi");
                         });

}  // namespace
}  // namespace quorvel
