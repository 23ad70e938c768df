/*
 * Finds an LV2 plug-in through lilv, describes its ports and presets, settles one value per port
 * index, and runs the plug-in block by block. A Plugin is built first and owns the lilv world,
 * from which the port list, the presets and each instance come, so it must outlive a render.
 * Values then flow from port defaults, preset and options through resolve_controls into a vector
 * that an Instance takes over and connects to the ports. The render loop shares one set of gates
 * between two instances, checks them against each other after each block, and passes views of
 * their buffers to the sink.
 */
#include "render_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace quorvel::render {
namespace {

// Lets unique_ptr own nodes that lilv gives to the caller. Nodes that still belong to the world or
// to a collection must stay raw pointers, or they would be freed twice.
struct NodeDeleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a byte above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string last_part(const std::string& uri) {
    const size_t cut = uri.find_last_of("/#");
    return cut == std::string::npos ? uri : uri.substr(cut + 1);
}

// Empty entries are dropped, so "/a::/b:" gives /a and /b.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        // Without a further colon find returns npos, which min turns into the end of the string.
        // The next start is then one past the size, and that ends the loop.
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            dirs.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return dirs;
}

// Turtle writes 0.5 and 10 as different node types, so both are read here. A missing node, or one
// of another type, becomes NaN, which the port code takes as "not given".
float as_float(const LilvNode* n) {
    return n != nullptr && lilv_node_is_float(n) ? lilv_node_as_float(n)
           : n != nullptr && lilv_node_is_int(n) ? static_cast<float>(lilv_node_as_int(n))
                                                 : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

// The map below holds this object's address as its handle, so an Impl must stay where it was made.
// Plugin keeps it behind a unique_ptr for its whole life.
struct Plugin::Impl {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    // The URID map that lilv's state needs: a host's, in its simplest form.
    std::unordered_map<std::string, LV2_URID> ids;
    // The lambda captures nothing, so it converts to the C function pointer that LV2 expects, and
    // it reaches the table through the handle instead. IDs count up from 1, since LV2 reserves 0
    // for "no URID". The size is read before the insertion, and a URI seen before keeps the ID it
    // already has.
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto& ids = static_cast<Impl*>(h)->ids;
                         const auto [it, added] =
                             ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
                         return it->second;
                     }};

    // The plugin pointer is borrowed from the world, so freeing the world is enough and also ends
    // the use of that pointer.
    ~Impl() { lilv_world_free(world); }

    // Looks only among bundles loaded so far, so it has to be called again after each load. The
    // result is null when the plug-in is not among them.
    const LilvPlugin* find() {
        const Node uri(lilv_new_uri(world, plugin_uri));
        return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.get());
    }

    // Loads one bundle directory; false if there is none.  A missing
    // manifest is checked here so that lilv prints nothing of its own.
    bool load_bundle(const std::string& dir) {
        // The error_code overload makes an unreadable or absent directory count as "no bundle"
        // instead of throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "manifest.ttl", ec)) {
            return false;
        }
        // LV2 bundle URIs end in a slash, and without it the relative URIs in the manifest would
        // resolve against the parent directory.
        const std::string slashed = dir.ends_with('/') ? dir : dir + "/";
        const Node bundle(lilv_new_file_uri(world, nullptr, slashed.c_str()));
        lilv_world_load_bundle(world, bundle.get());
        // True says only that a manifest was there and was handed to lilv, not that it describes
        // this plug-in. The constructor calls find() to learn that.
        return true;
    }
};

// If anything below throws, impl_ is already complete, so its destructor still frees the world.
Plugin::Plugin(const std::string& bundle, const std::vector<std::string>& fallbacks)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    // Collects the places tried, in order, for the error message.
    std::string searched;
    if (!bundle.empty()) {
        if (!w.load_bundle(bundle)) {
            throw Error("--bundle: " + bundle + " is no LV2 bundle (it has no manifest.ttl)");
        }
        w.plugin = w.find();
        searched = "the bundle " + bundle;
    } else {
        const char* path = std::getenv("LV2_PATH");
        if (path != nullptr) {
            // lilv takes only absolute directories; a relative one is made
            // absolute here, as a user typing it means.
            std::string absolute;
            for (const auto& dir : split_path(path)) {
                absolute += (absolute.empty() ? "" : ":") + std::filesystem::absolute(dir).string();
            }
            const Node value(lilv_new_string(w.world, absolute.c_str()));
            // The option has to be set before lilv_world_load_all, which is what reads the path.
            lilv_world_set_option(w.world, LILV_OPTION_LV2_PATH, value.get());
        }
        lilv_world_load_all(w.world);
        w.plugin = w.find();
        searched = path != nullptr ? "LV2_PATH=" + std::string(path)
                                   : std::string("lilv's default LV2 path (LV2_PATH is not set)");
        for (const auto& dir : fallbacks) {
            // Tested before each load, so an installed plug-in wins over the fallbacks, and the
            // first fallback that holds it ends the search.
            if (w.plugin != nullptr) {
                break;
            }
            // Added before the attempt, so a directory without a manifest is named in the error
            // too.
            searched += ", then " + dir;
            if (w.load_bundle(dir)) {
                w.plugin = w.find();
            }
        }
    }
    if (w.plugin == nullptr) {
        throw Error("no plug-in " + std::string(plugin_uri) + " found; searched " + searched +
                    " (set LV2_PATH, or give --bundle DIR)");
    }
    // lilv hands the path over in memory of its own allocator.
    char* const dir = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(w.plugin)),
                                          nullptr);
    // A std::string cannot be made from a null pointer, so a failed conversion leaves the
    // directory empty. The text is copied before lilv's memory is released.
    bundle_dir_ = dir != nullptr ? dir : "";
    lilv_free(dir);

    const Node input(lilv_new_uri(w.world, LILV_URI_INPUT_PORT));
    const Node control(lilv_new_uri(w.world, LILV_URI_CONTROL_PORT));
    const uint32_t n = lilv_plugin_get_num_ports(w.plugin);
    // Ports are appended in index order without gaps, so ports_[i].index is i. The value and
    // buffer vectors rely on this: they have ports.size() elements and are addressed by port
    // index.
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, i);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(w.plugin, port, &def, &min, &max);
        ports_.push_back({i, lilv_node_as_string(lilv_port_get_symbol(w.plugin, port)),
                          lilv_port_is_a(w.plugin, port, input.get()),
                          lilv_port_is_a(w.plugin, port, control.get()), as_float(min),
                          as_float(max), as_float(def)});
        // The range nodes belong to the caller. Their numbers were copied by as_float above, and a
        // limit that was not given is null, which lilv_node_free accepts.
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
}

// Defined here because unique_ptr can destroy an Impl only where its type is complete.
Plugin::~Plugin() = default;

// Queries lilv afresh on each call and returns copies sorted by label. The method is const, yet it
// adds preset data to the world behind impl_.
std::vector<PresetInfo> Plugin::presets() const {
    Impl& w = *impl_;
    std::vector<PresetInfo> list;
    const Node preset_class(lilv_new_uri(w.world, LV2_PRESETS__Preset));
    const Node label(lilv_new_uri(w.world, LILV_NS_RDFS "label"));
    LilvNodes* related = lilv_plugin_get_related(w.plugin, preset_class.get());
    LILV_FOREACH (nodes, i, related) {
        const LilvNode* preset = lilv_nodes_get(related, i);
        // Preset details usually sit in a file of their own that the manifest only points to.
        // Without this load the label below could not be found.
        lilv_world_load_resource(w.world, preset);
        const std::string uri = lilv_node_as_uri(preset);
        const Node l(lilv_world_get(w.world, preset, label.get(), nullptr));
        list.push_back({uri, last_part(uri), l ? lilv_node_as_string(l.get()) : last_part(uri)});
    }
    // The preset nodes belong to this collection, so it is freed only after their strings have
    // been copied.
    lilv_nodes_free(related);
    std::sort(list.begin(), list.end(),
              [](const PresetInfo& a, const PresetInfo& b) { return a.label < b.label; });
    return list;
}

PortValues Plugin::preset_values(const std::string& wanted, std::string* label) const {
    Impl& w = *impl_;
    // Besides giving the list, this call loads every preset's data into the world, which
    // lilv_state_new_from_world needs further down.
    const auto list = presets();
    const auto found = std::find_if(list.begin(), list.end(), [&](const PresetInfo& p) {
        // The URI must match exactly, while name and label ignore case. If several presets match,
        // the first in label order is taken.
        return p.uri == wanted || lower(p.name) == lower(wanted) || lower(p.label) == lower(wanted);
    });
    if (found == list.end()) {
        std::string names;
        for (const auto& p : list) {
            names += (names.empty() ? "" : ", ") + p.name;
        }
        throw Error("--preset: no preset " + wanted + " (there are: " + names + ")");
    }
    if (label != nullptr) {
        *label = found->label;
    }
    const Node uri(lilv_new_uri(w.world, found->uri.c_str()));
    LilvState* state = lilv_state_new_from_world(w.world, &w.map, uri.get());
    if (state == nullptr) {
        throw Error("--preset: lilv could not read the preset " + found->uri);
    }
    // The callback is a plain C function without captures, so its results travel through this
    // struct. float_type comes from the same map that the state is read with, which makes the two
    // IDs comparable.
    struct Collect {
        PortValues values;
        LV2_URID float_type;
        std::string bad;
    } collect{{}, w.map.map(w.map.handle, LV2_ATOM__Float), {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, const uint32_t size,
           const uint32_t type) {
            auto& c = *static_cast<Collect*>(data);
            if (type == c.float_type && size == sizeof(float)) {
                c.values.emplace_back(symbol, *static_cast<const float*>(value));
            } else {
                // Only noted here and thrown after the state is freed, since an exception must not
                // pass through lilv's C code and would leak the state. With several such values
                // the last symbol is reported.
                c.bad = symbol;
            }
        },
        &collect);
    lilv_state_free(state);
    if (!collect.bad.empty()) {
        throw Error("--preset " + found->name + ": the value of " + collect.bad +
                    " is not a number");
    }
    return collect.values;
}

namespace {

// The result points into the caller's vector, so it holds only as long as that vector is neither
// changed nor destroyed.
const PortInfo* find_port(const std::vector<PortInfo>& ports, const std::string& symbol) {
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const PortInfo& p) { return p.symbol == symbol; });
    return it == ports.end() ? nullptr : &*it;
}

void check_range(const PortInfo& p, const float v, const std::string& what) {
    // A port without a range takes any finite value.
    const bool below = !std::isnan(p.min) && !(v >= p.min);
    // The comparisons are negated so that a NaN value fails against any limit that exists.
    const bool above = !std::isnan(p.max) && !(v <= p.max);
    if (below || above || !std::isfinite(v)) {
        std::ostringstream m;
        m << what << " is out of range";
        // The limits are printed only when both are known, as in "--tempo 400 is out of range
        // 10..320 (port tempo)".
        if (!std::isnan(p.min) && !std::isnan(p.max)) {
            m << " " << p.min << ".." << p.max;
        }
        m << " (port " << p.symbol << ")";
        throw Error(m.str());
    }
}

}  // namespace

// Works in three layers, each overwriting the one before. Within the settings the last one for a
// symbol wins, so "--tempo 90 --tempo 100" gives 100.
std::vector<float> resolve_controls(const std::vector<PortInfo>& ports, const PortValues& preset,
                                    const std::string& preset_name,
                                    const std::vector<ControlSetting>& settings) {
    std::vector<float> values(ports.size(), 0.0f);
    for (const auto& p : ports) {
        if (p.input && p.control) {
            // A control input without a default starts at its minimum, or at 0 if it has none.
            // Entries for outputs and per-sample ports stay 0 and only keep the indexes aligned.
            values[p.index] = !std::isnan(p.def) ? p.def : !std::isnan(p.min) ? p.min : 0.0f;
        }
    }
    for (const auto& [symbol, v] : preset) {
        const PortInfo* p = find_port(ports, symbol);
        if (p == nullptr || !p->input || !p->control) {
            throw Error("--preset " + preset_name + ": the plug-in has no control input " + symbol);
        }
        std::ostringstream what;
        what << "--preset " << preset_name << ": " << symbol << " = " << v;
        check_range(*p, v, what.str());
        values[p->index] = v;
    }
    for (const auto& s : settings) {
        const std::string option = s.option.empty() ? "--" + s.symbol : s.option;
        const PortInfo* p = find_port(ports, s.symbol);
        // The symbol is checked before the stored parse error, so a misspelt option is reported as
        // unknown and not as one with a bad value.
        if (p == nullptr) {
            throw Error("unknown option " + option + " (see --help)");
        }
        if (!p->input || !p->control) {
            throw Error(option + ": " + s.symbol +
                        " is not a control input of the plug-in, and cannot be set");
        }
        // A setting that failed to parse carries NaN as its value. Throwing its own message here
        // keeps that NaN from reaching the range check.
        if (!s.error.empty()) {
            throw Error(s.error);
        }
        check_range(*p, s.value, option + " " + s.text);
        values[p->index] = s.value;
    }
    return values;
}

float control_value(const std::vector<PortInfo>& ports, const std::vector<float>& values,
                    const std::string& symbol) {
    const PortInfo* p = find_port(ports, symbol);
    if (p == nullptr) {
        // Uses std::logic_error, not the Error of bad user input, because the symbol is expected
        // to exist.
        throw std::logic_error("the plug-in has no port " + symbol);
    }
    return values[p->index];
}

namespace {

// One instance with a buffer or value behind every port.
struct Instance {
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> buffers;  // per-sample ports, by index

    Instance(const LilvPlugin* plugin, const std::vector<PortInfo>& ports,
             std::vector<float> values, const double rate, const uint32_t block)
        : controls(std::move(values)), buffers(ports.size()) {
        // If this fails the constructor throws, so the destructor does not run and never sees the
        // null instance.
        instance = lilv_plugin_instantiate(plugin, rate, nullptr);
        if (instance == nullptr) {
            throw std::runtime_error("the plug-in failed to instantiate at " +
                                     std::to_string(rate) + " Hz");
        }
        for (const auto& p : ports) {
            if (p.control) {
                // Control outputs are connected in the same way, so after a run their slot in
                // controls holds what the plug-in wrote. This is how current_step is read.
                lilv_instance_connect_port(instance, p.index, &controls[p.index]);
            } else {
                // Each buffer holds one full block, so a run may ask for at most that many
                // samples.
                buffers[p.index].assign(block, 0.0f);
                lilv_instance_connect_port(instance, p.index, buffers[p.index].data());
            }
        }
        // Activation comes after the ports are connected and must precede the first run.
        lilv_instance_activate(instance);
    }
    ~Instance() { lilv_instance_free(instance); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

uint32_t index_of(const std::vector<PortInfo>& ports, const std::string& symbol) {
    const PortInfo* p = find_port(ports, symbol);
    if (p == nullptr) {
        throw std::runtime_error("the plug-in has no port " + symbol);
    }
    return p->index;
}

}  // namespace

void render(const Plugin& plugin, const RenderSetup& setup,
            const std::function<void(const BlockView&)>& sink) {
    const auto& ports = plugin.ports();
    const uint32_t back = index_of(ports, "back_gate"), forward = index_of(ports, "forward_gate"),
                   reset = index_of(ports, "reset_gate"), out = index_of(ports, "pitch_out"),
                   current = index_of(ports, "current_step"), octave = index_of(ports, "octave");

    // The probe: step k + 1 holds note value k, octave 0, so its pitch names
    // the step.  The movement does not depend on the note values.
    std::vector<float> probe_values = setup.controls;
    probe_values[octave] = 0;
    // Tempo, division, step count and the other controls stay as set up, so the probe moves on the
    // same samples as the main instance.
    for (uint32_t k = 0; k < 16; ++k) {
        probe_values[index_of(ports, "step_" + std::to_string(k + 1))] = static_cast<float>(k);
    }

    Instance main(plugin.impl()->plugin, ports, setup.controls, setup.sample_rate, setup.block);
    Instance probe(plugin.impl()->plugin, ports, probe_values, setup.sample_rate, setup.block);
    std::vector<uint32_t> step(setup.block);

    for (uint64_t start = 0; start < setup.frames; start += setup.block) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and then 488.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(setup.block, setup.frames - start));
        fill_gates(setup.gates, start, n, main.buffers[back].data(), main.buffers[forward].data(),
                   main.buffers[reset].data());
        // The gates are copied, not generated again, so both instances see identical input.
        for (const uint32_t g : {back, forward, reset}) {
            std::copy_n(main.buffers[g].begin(), n, probe.buffers[g].begin());
        }
        lilv_instance_run(main.instance, n);
        lilv_instance_run(probe.instance, n);

        const float* probe_out = probe.buffers[out].data();
        for (uint32_t i = 0; i < n; ++i) {
            // One semitone is 1/60 on the pitch scale; the probe's pitches
            // are 0 .. 15/60, each within a rounding of its step.
            const double k = std::nearbyint(static_cast<double>(probe_out[i]) * 60.0);
            if (!(k >= 0 && k < 16)) {
                throw std::runtime_error("the probe instance gave pitch " +
                                         std::to_string(probe_out[i]));
            }
            step[i] = static_cast<uint32_t>(k);
        }
        const float reported = main.controls[current];
        // Guards the probe's reading: both instances must report the same step, and it must be the
        // one decoded for the last sample. A mismatch stops the render before the block reaches
        // the sink.
        if (n > 0 && (reported != probe.controls[current] ||
                      reported != static_cast<float>(step[n - 1]))) {
            throw std::runtime_error("current_step " + std::to_string(reported) +
                                     " does not match the step played last, " +
                                     std::to_string(step[n - 1]));
        }
        // The view points into buffers that the next block overwrites, so a sink that needs the
        // samples later must copy them.
        sink({start, n, main.buffers[out].data(), step.data(), main.buffers[back].data(),
              main.buffers[forward].data(), main.buffers[reset].data(),
              static_cast<uint32_t>(step[n - 1])});
    }
}

}  // namespace quorvel::render
