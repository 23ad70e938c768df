// Data for the MOD pedal's tests, as JSON on standard output.
//
//   modgui_data effect BUNDLE_DIR [LV2_DIR [PLUGIN_URI]]
//                                   a plug-in (Quorvel unless named) as MOD's
//                                   web UI describes it to
//                                   a modgui: ports, ranges, properties, scale
//                                   points, and the gui's files and lists, read
//                                   through lilv from the bundle
//   modgui_data notes               the note names of notes::note_name and
//                                   notes::nearest_name/cents for a grid of
//                                   values, which the pedal's script must give
//                                   alike
//   modgui_data conditions          the short label that a step shows of each
//                                   condition (midi::condition_table), by value
//   modgui_data degrees             for every root and scale, the semitones
//                                   that the root moves by for a number of
//                                   degrees (notes::move_by_degrees from the
//                                   reference key), which the pedal must count
//                                   back to those degrees
#include <lilv/lilv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "notes/notes.h"
#include "notes/scales.h"
#include "plugin/port_table.h"
#include "tests/lilv_node.h"

namespace {

using quorvel::Node;

constexpr char default_plugin_uri[] = "http://quorvel.org/lv2/quorvel";
constexpr char lv2_ns[] = "http://lv2plug.in/ns/lv2core#";
constexpr char mod_ns[] = "http://moddevices.com/ns/mod#";
constexpr char modgui_ns[] = "http://moddevices.com/ns/modgui#";
constexpr char units_ns[] = "http://lv2plug.in/ns/extensions/units#";

// Gives a JSON string literal, quotes included. Bytes from 0x20 up other than the quote and the
// backslash pass through unchanged, so UTF-8 text stays UTF-8.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, a platform with signed char would see the bytes of a UTF-8
                // sequence as negative and escape them as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Seventeen significant digits let a reader get back exactly the same double. A float widened to
// double shows its real value: 0.1f prints as 0.10000000149011612, while 0.5 stays 0.5.
std::string number(const double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Owns the lilv world, hence no copies: two owners would free it twice. It must outlive the nodes
// made from it, which effect() ensures by declaring it before them, since locals are destroyed in
// reverse order.
struct World {
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free(world); }
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The name may be empty when ns is already a whole URI, as with the LILV_URI_ constants for
    // the port classes.
    Node uri(const std::string& ns, const char* name) const {
        return Node(lilv_new_uri(world, (ns + name).c_str()));
    }
    // Asks for the object of (subject, ns + name, ?); the null argument marks the part wanted. A
    // statement that isn't there gives a null node, which as_string and file_path turn into "".
    Node get(const LilvNode* subject, const std::string& ns, const char* name) const {
        const Node predicate = uri(ns, name);
        return Node(lilv_world_get(world, subject, predicate.node, nullptr));
    }
};

// Copies the text, so the result stays valid after the node is freed. Callers rely on this when
// they pass the node of a temporary, which lives only to the end of the full expression.
std::string as_string(const LilvNode* n) { return n ? lilv_node_as_string(n) : ""; }

// Turns a file URI into a plain path, or "" when there is no node or it can't be parsed. The
// parsed path is allocated by lilv, so it is copied before being freed.
std::string file_path(const LilvNode* n) {
    if (!n) {
        return "";
    }
    char* path = lilv_file_uri_parse(lilv_node_as_uri(n), nullptr);
    std::string out = path ? path : "";
    lilv_free(path);
    return out;
}

// The part of a URI after its '#' or last '/': "integer" for lv2:integer.
std::string short_name(const LilvNode* n) {
    const std::string s = as_string(n);
    const size_t at = s.find_last_of("#/");
    return at == std::string::npos ? s : s.substr(at + 1);
}

// Builds the JSON object of one control or CV port, asking lilv for one group of values after
// another. The cv flag changes nothing but where the minimum and maximum come from.
std::string port_json(const World& w, const LilvPlugin* plugin, const LilvPort* port, const bool cv) {
    std::string out = "{";
    out += "\"index\":" + std::to_string(lilv_port_get_index(plugin, port));
    out += ",\"symbol\":" + quoted(as_string(lilv_port_get_symbol(plugin, port)));
    // The caller must free the name, whereas the symbol above belongs to the port and must not be
    // freed.
    LilvNode* name = lilv_port_get_name(plugin, port);
    out += ",\"name\":" + quoted(as_string(name));
    lilv_node_free(name);
    const Node comment_uri(lilv_new_uri(w.world, LILV_NS_RDFS "comment"));
    LilvNodes* comments = lilv_port_get_value(plugin, port, comment_uri.node);
    out += ",\"comment\":" + quoted(comments ? as_string(lilv_nodes_get_first(comments)) : "");
    lilv_nodes_free(comments);

    // CV ports take MOD's own range, as MOD's scanner reads it.
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    if (cv) {
        const Node mod_min = w.uri(mod_ns, "minimum"), mod_max = w.uri(mod_ns, "maximum");
        LilvNodes* lo = lilv_port_get_value(plugin, port, mod_min.node);
        LilvNodes* hi = lilv_port_get_value(plugin, port, mod_max.node);
        // MOD's limits replace the LV2 ones only as a pair; with just one of them present, both
        // LV2 limits stay. The default is never replaced.
        if (lo && hi) {
            lilv_node_free(min);
            lilv_node_free(max);
            // Duplicated because the collections are freed just below, while min and max are still
            // read and then freed on their own.
            min = lilv_node_duplicate(lilv_nodes_get_first(lo));
            max = lilv_node_duplicate(lilv_nodes_get_first(hi));
        }
        lilv_nodes_free(lo);
        lilv_nodes_free(hi);
    }
    out += ",\"ranges\":{";
    std::string sep;
    // A limit that the port doesn't state is left out rather than written as zero: a port with
    // only a default of 3 gives {"default":3}.
    for (const auto& [key, node] : {std::pair{"minimum", min}, {"maximum", max}, {"default", def}}) {
        if (node) {
            out += sep + quoted(key) + ":" + number(lilv_node_as_float(node));
            sep = ",";
        }
    }
    out += "}";
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    const Node property = w.uri(lv2_ns, "portProperty");
    LilvNodes* properties = lilv_port_get_value(plugin, port, property.node);
    out += ",\"properties\":[";
    // The separator is shared by the lists of this function. Left at "," from the list before, it
    // would put a comma ahead of the first element.
    sep.clear();
    LILV_FOREACH (nodes, i, properties) {
        out += sep + quoted(short_name(lilv_nodes_get(properties, i)));
        sep = ",";
    }
    out += "]";
    lilv_nodes_free(properties);

    std::vector<std::pair<double, std::string>> points;
    LilvScalePoints* scale = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH (scale_points, i, scale) {
        const LilvScalePoint* p = lilv_scale_points_get(scale, i);
        points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(p)),
                            as_string(lilv_scale_point_get_label(p)));
    }
    lilv_scale_points_free(scale);
    // Orders the points by value, then by label, so the output doesn't depend on the order in
    // which lilv returns them.
    std::sort(points.begin(), points.end());
    out += ",\"scalePoints\":[";
    sep.clear();
    for (const auto& [value, label] : points) {
        out += sep + "{\"value\":" + number(value) + ",\"label\":" + quoted(label) + "}";
        sep = ",";
    }
    out += "],\"units\":{";
    const Node unit_predicate = w.uri(units_ns, "unit");
    LilvNodes* units = lilv_port_get_value(plugin, port, unit_predicate.node);
    // Only the first unit counts, and a port without one gets an empty object. The unit belongs to
    // the collection, which therefore is freed only after the lookups.
    if (const LilvNode* unit = units ? lilv_nodes_get_first(units) : nullptr) {
        out += "\"label\":" + quoted(as_string(w.get(unit, LILV_NS_RDFS, "label").node));
        out += ",\"render\":" + quoted(as_string(w.get(unit, units_ns, "render").node));
        out += ",\"symbol\":" + quoted(as_string(w.get(unit, units_ns, "symbol").node));
    }
    lilv_nodes_free(units);
    out += "},\"designation\":\"\",\"rangeSteps\":0}";
    return out;
}

// A MIDI port as MOD's web UI lists it: an atom port that carries MIDI.
std::string midi_port_json(const LilvPlugin* plugin, const LilvPort* port) {
    LilvNode* name = lilv_port_get_name(plugin, port);
    std::string out = "{\"index\":" + std::to_string(lilv_port_get_index(plugin, port)) +
                      ",\"symbol\":" + quoted(as_string(lilv_port_get_symbol(plugin, port))) +
                      ",\"name\":" + quoted(as_string(name)) + "}";
    lilv_node_free(name);
    return out;
}

// Loads the units and the plug-in's bundle, sorts the ports into lists, then joins these with the
// gui's data. The text is printed in one piece at the end, so a missing plug-in or gui leaves
// standard output empty and returns 1.
int effect(const char* bundle_dir, const char* spec_dir, const char* plugin_uri) {
    World w;
    // The units' labels and formats come from LV2's own description of them.
    const std::string units_dir = std::string(spec_dir) + "/units.lv2/";
    LilvNode* units_bundle = lilv_new_file_uri(w.world, nullptr, units_dir.c_str());
    lilv_world_load_bundle(w.world, units_bundle);
    lilv_node_free(units_bundle);
    // Must follow the loading of the units bundle, which only finds the specification; this call
    // reads the data files with the labels and formats that port_json looks up.
    lilv_world_load_specifications(w.world);
    std::string dir = bundle_dir;
    // lilv expects a bundle's URI to end in a slash, as relative names in the manifest are
    // resolved against it. The test for empty comes first because back() on an empty string is
    // undefined.
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    LilvNode* bundle = lilv_new_file_uri(w.world, nullptr, dir.c_str());
    lilv_world_load_bundle(w.world, bundle);
    lilv_node_free(bundle);
    const Node id(lilv_new_uri(w.world, plugin_uri));
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), id.node);
    if (!plugin) {
        std::fprintf(stderr, "modgui_data: no %s in %s\n", plugin_uri, bundle_dir);
        return 1;
    }
    // Has to run before the world is asked for modgui:gui, since until then only the manifest's
    // own statements can be found.
    lilv_plugin_get_num_ports(plugin);  // loads the data files the manifest names
    const Node gui = w.get(id.node, modgui_ns, "gui");
    if (!gui) {
        std::fprintf(stderr, "modgui_data: %s has no modgui:gui\n", plugin_uri);
        return 1;
    }

    const Node input = w.uri(LILV_URI_INPUT_PORT, ""), output = w.uri(LILV_URI_OUTPUT_PORT, "");
    const Node control = w.uri(LILV_URI_CONTROL_PORT, ""), cv = w.uri(LILV_URI_CV_PORT, "");
    const Node atom = w.uri(LILV_URI_ATOM_PORT, ""), midi_event(lilv_new_uri(w.world, LILV_URI_MIDI_EVENT));
    // Both arrays are indexed by the truth values of port tests, false being 0: a CV output goes
    // to lists[1][1], a control input to lists[0][0].
    std::string lists[2][2];  // [control, cv][input, output]
    std::string midi[2];      // [input, output]
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, atom.node) && lilv_port_supports_event(plugin, port, midi_event.node)) {
            std::string& list = midi[lilv_port_is_a(plugin, port, output.node)];
            list += (list.empty() ? "" : ",") + midi_port_json(plugin, port);
            continue;
        }
        const bool is_cv = lilv_port_is_a(plugin, port, cv.node);
        // Ports that are neither control nor CV, such as audio ports and atom ports without MIDI,
        // are passed over; the audio lists below are written empty.
        if (!is_cv && !lilv_port_is_a(plugin, port, control.node)) {
            continue;
        }
        std::string& list = lists[is_cv][lilv_port_is_a(plugin, port, output.node)];
        list += (list.empty() ? "" : ",") + port_json(w, plugin, port, is_cv);
    }

    std::string out = "{\"uri\":" + quoted(plugin_uri);
    LilvNode* name = lilv_plugin_get_name(plugin);
    out += ",\"name\":" + quoted(as_string(name));
    lilv_node_free(name);
    out += ",\"brand\":" + quoted(as_string(w.get(id.node, mod_ns, "brand").node));
    out += ",\"label\":" + quoted(as_string(w.get(id.node, mod_ns, "label").node));
    // A version number that the plug-in doesn't state counts as 0.
    const auto version = [&](const char* key) {
        const Node v = w.get(id.node, lv2_ns, key);
        return v ? lilv_node_as_int(v.node) : 0;
    };
    out += ",\"builder\":0,\"release\":0,\"minorVersion\":" + std::to_string(version("minorVersion"));
    out += ",\"microVersion\":" + std::to_string(version("microVersion"));
    out += ",\"ports\":{\"audio\":{\"input\":[],\"output\":[]}";
    out += ",\"midi\":{\"input\":[" + midi[0] + "],\"output\":[" + midi[1] + "]}";
    out += ",\"control\":{\"input\":[" + lists[0][0] + "],\"output\":[" + lists[0][1] + "]}";
    out += ",\"cv\":{\"input\":[" + lists[1][0] + "],\"output\":[" + lists[1][1] + "]}}";
    out += ",\"parameters\":[],\"presets\":[]";

    out += ",\"gui\":{";
    for (const char* key : {"resourcesDirectory", "iconTemplate", "stylesheet", "javascript", "screenshot",
                            "thumbnail"}) {
        // The trailing comma is always right here, because "brand" follows the loop. A file that
        // the gui doesn't name gives "".
        out += quoted(key) + ":" + quoted(file_path(w.get(gui.node, modgui_ns, key).node)) + ",";
    }
    out += "\"brand\":" + quoted(as_string(w.get(gui.node, modgui_ns, "brand").node));
    out += ",\"label\":" + quoted(as_string(w.get(gui.node, modgui_ns, "label").node));

    const Node port_predicate = w.uri(modgui_ns, "port");
    const Node index_predicate = w.uri(lv2_ns, "index");
    const Node symbol_predicate = w.uri(lv2_ns, "symbol");
    const Node name_predicate = w.uri(lv2_ns, "name");
    std::vector<std::pair<int, std::string>> gui_ports;
    LilvNodes* ports = lilv_world_find_nodes(w.world, gui.node, port_predicate.node, nullptr);
    LILV_FOREACH (nodes, i, ports) {
        const LilvNode* p = lilv_nodes_get(ports, i);
        const Node index(lilv_world_get(w.world, p, index_predicate.node, nullptr));
        const Node symbol(lilv_world_get(w.world, p, symbol_predicate.node, nullptr));
        const Node port_name(lilv_world_get(w.world, p, name_predicate.node, nullptr));
        // A gui port without an index gets -1 and so sorts ahead of the numbered ones.
        const int at = index ? lilv_node_as_int(index.node) : -1;
        gui_ports.emplace_back(at, "{\"index\":" + std::to_string(at) + ",\"symbol\":" +
                                       quoted(as_string(symbol.node)) + ",\"name\":" +
                                       quoted(as_string(port_name.node)) + "}");
    }
    lilv_nodes_free(ports);
    // Statements in RDF have no order, so the index puts the gui's ports in sequence; equal
    // indices fall back on comparing the JSON text.
    std::sort(gui_ports.begin(), gui_ports.end());
    out += ",\"ports\":[";
    for (size_t i = 0; i < gui_ports.size(); ++i) {
        out += (i ? "," : "") + gui_ports[i].second;
    }
    out += "],\"monitoredOutputs\":[";
    const Node monitored_predicate = w.uri(modgui_ns, "monitoredOutputs");
    LilvNodes* monitored = lilv_world_find_nodes(w.world, gui.node, monitored_predicate.node, nullptr);
    std::string sep;
    LILV_FOREACH (nodes, i, monitored) {
        const Node symbol(
            lilv_world_get(w.world, lilv_nodes_get(monitored, i), symbol_predicate.node, nullptr));
        out += sep + quoted(as_string(symbol.node));
        sep = ",";
    }
    lilv_nodes_free(monitored);
    out += "]}}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

// Prints one object for each test value, with what the three notes functions give for it.
int notes() {
    std::vector<double> values;
    // Quarter steps from 0 to 127 inclusive, 509 values. Quarters are exact in binary, and every
    // other one not whole is a tie between two notes, such as 60.5.
    for (int q = 0; q <= 127 * 4; ++q) {
        values.push_back(q / 4.0);
    }
    // Ties round to the even neighbour; below C-1, far beyond any note.
    for (const double v : {-0.5, -1.5, -12.25, 1.005, 59.994, 60.006, 127.5, 1e6, 1e6 + 1, -1e6 - 1}) {
        values.push_back(v);
    }
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // The std::string is needed for the joining: two plain character pointers can't be added.
        out += (i ? ",\n" : "") + std::string("{\"value\":") + number(v) +
               ",\"name\":" + quoted(quorvel::notes::note_name(v)) +
               ",\"nearest\":" + quoted(quorvel::notes::nearest_name(v)) +
               ",\"cents\":" + std::to_string(quorvel::notes::cents(v)) + "}";
    }
    out += "]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

int conditions() {
    std::string out = "[";
    for (size_t i = 0; i < quorvel::midi::condition_table.size(); ++i) {
        const auto& c = quorvel::midi::condition_table[i];
        // The value comes from the table's entry, not from its place in the table.
        out += (i ? "," : "") + std::string("{\"value\":") + number(c.point.value) +
               ",\"label\":" + quoted(std::string(c.short_label)) + "}";
    }
    out += "]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

// Writes 27 entries, degrees -13 to 13, for each pair of root and scale. Root and scale are
// written as the numbers that move_by_degrees takes.
int degrees() {
    namespace notes = quorvel::notes;
    std::string out = "[";
    const char* sep = "";
    for (int root = 0; root < 12; ++root) {
        for (int scale = 0; scale < static_cast<int>(notes::scales.size()); ++scale) {
            // Past an octave either way, for the pentatonics' five degrees.
            for (long d = -13; d <= 13; ++d) {
                const long from = quorvel::midi::reference_key(root);
                // The reference key is subtracted again, so the entry holds a signed distance in
                // semitones and not a key.
                const long moved = notes::move_by_degrees({root, scale}, from, d) - from;
                out += sep + std::string("{\"root\":") + std::to_string(root) + ",\"scale\":" +
                       std::to_string(scale) + ",\"degrees\":" + std::to_string(d) +
                       ",\"transposition\":" + std::to_string(moved) + "}";
                sep = ",\n";
            }
        }
    }
    out += "]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

// Exits with 0 on success, 1 when effect() fails and 2 for a wrong command line. The optional
// arguments go by position, so naming a plug-in requires LV2_DIR to be given too; extra arguments
// count as wrong usage.
int main(const int argc, char** argv) {
    if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "effect") == 0) {
        return effect(argv[2], argc >= 4 ? argv[3] : "/usr/lib/lv2", argc == 5 ? argv[4] : default_plugin_uri);
    }
    if (argc == 2 && std::strcmp(argv[1], "notes") == 0) {
        return notes();
    }
    if (argc == 2 && std::strcmp(argv[1], "conditions") == 0) {
        return conditions();
    }
    if (argc == 2 && std::strcmp(argv[1], "degrees") == 0) {
        return degrees();
    }
    std::fprintf(stderr, "usage: modgui_data effect BUNDLE_DIR [LV2_DIR [PLUGIN_URI]] | modgui_data notes | "
                         "modgui_data conditions | modgui_data degrees\n");
    return 2;
}
