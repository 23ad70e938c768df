/*
 * Finds an LV2 plug-in through lilv, reads its ports and presets, and runs it offline in blocks
 * whose results go to a callback. A Plugin must exist first: it loads the bundles and holds the
 * lilv world, the port list and the URID map that the later steps use. resolve_controls then
 * merges port defaults, preset values and user settings into one array indexed by port number.
 * render connects that array to an Instance, whose Features object supplies the host side of
 * options, URIDs and worker calls. It runs a second instance with altered notes beside the first
 * to learn which step is playing at each sample.
 */
#include "render_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include "lv2_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace quorvel::render {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Cuts after the last slash or hash, so "a/b#Slow" gives "Slow"; a string with neither comes back
// whole, and one that ends in a separator gives an empty string.
std::string last_part(const std::string& uri) {
    const size_t cut = uri.find_last_of("/#");
    return cut == std::string::npos ? uri : uri.substr(cut + 1);
}

// Empty entries are dropped, so "/a::/b:" gives "/a" and "/b". With no colon left, end becomes
// path.size(), and the start = end + 1 that follows goes past the size and ends the loop.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            dirs.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return dirs;
}

// NaN stands for "no value" here: a null node, or one that is neither float nor integer.
// check_range and resolve_controls test for it with isnan, so a missing bound never looks like a
// bound of 0.
float as_float(const LilvNode* n) {
    return n != nullptr && lilv_node_is_float(n) ? lilv_node_as_float(n)
           : n != nullptr && lilv_node_is_int(n) ? static_cast<float>(lilv_node_as_int(n))
                                                 : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

// Both callbacks get this object's address as their handle, so it must stay where it is while a
// plug-in may call them. The ids count up from 1, because LV2 reserves 0 for "no URID".
UridMap::UridMap()
    : map_{this,
           [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
               auto& self = *static_cast<UridMap*>(h);
               // The new id is worked out before the insertion: with two URIs known, a third gets
               // 3 and lands in uris_[2]. A URI seen before keeps its first id, and uris_ does not
               // grow, which keeps id - 1 a valid index for unmapping.
               const auto [it, added] =
                   self.ids_.try_emplace(uri, static_cast<LV2_URID>(self.ids_.size() + 1));
               if (added) {
                   self.uris_.emplace_back(uri);
               }
               return it->second;
           }},
      unmap_{this, [](LV2_URID_Unmap_Handle h, const LV2_URID id) -> const char* {
                 const auto& uris = static_cast<UridMap*>(h)->uris_;
                 return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
             }} {}

// Searches only what the world has loaded so far, so it has to be called again after each further
// bundle; the result is null when the URI is not among the plug-ins.
const LilvPlugin* Plugin::Impl::find(const std::string& uri) {
    const Node u(lilv_new_uri(world, uri.c_str()));
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u.get());
}

// A missing manifest is checked here so that lilv prints nothing of its own.
bool Plugin::Impl::load_bundle(const std::string& dir) {
    // With an error_code, a path that cannot be examined counts as having no manifest instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "manifest.ttl", ec)) {
        return false;
    }
    // lilv expects a bundle URI to end in a slash, since the relative names in the manifest are
    // resolved against it.
    const std::string slashed = dir.ends_with('/') ? dir : dir + "/";
    const Node bundle(lilv_new_file_uri(world, nullptr, slashed.c_str()));
    lilv_world_load_bundle(world, bundle.get());
    return true;
}

// Loads all that the LV2 path offers and returns a description of where it looked, which the
// Plugin constructor puts into its "not found" message.
std::string load_lv2_path(LilvWorld* world) {
    const char* path = std::getenv("LV2_PATH");
    if (path != nullptr) {
        // lilv takes only absolute directories; a relative one is made
        // absolute here, as a user typing it means.
        std::string absolute;
        for (const auto& dir : split_path(path)) {
            absolute += (absolute.empty() ? "" : ":") + std::filesystem::absolute(dir).string();
        }
        const Node value(lilv_new_string(world, absolute.c_str()));
        // The option has to be set before lilv_world_load_all, which reads it to decide where to
        // search.
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, value.get());
    }
    lilv_world_load_all(world);
    return path != nullptr ? "LV2_PATH=" + std::string(path)
                           : std::string("lilv's default LV2 path (LV2_PATH is not set)");
}

// Ports are appended in index order, so ports[i].index equals i. The arrays of resolve_controls
// and Instance rely on this: they are sized by ports.size() and indexed by port index.
std::vector<PortInfo> ports_of(LilvWorld* world, const LilvPlugin* plugin) {
    const Node input(lilv_new_uri(world, LILV_URI_INPUT_PORT));
    const Node control(lilv_new_uri(world, LILV_URI_CONTROL_PORT));
    const Node atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
    const Node integer(lilv_new_uri(world, LV2_CORE__integer));
    const Node toggled(lilv_new_uri(world, LV2_CORE__toggled));
    std::vector<PortInfo> ports;
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // lilv_port_get_range hands over new nodes, which are freed at the end of each pass. A
        // bound the plug-in does not state stays null and becomes NaN in as_float.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        PortInfo p{i,
                   lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                   lilv_port_is_a(plugin, port, input.get()),
                   lilv_port_is_a(plugin, port, control.get()),
                   as_float(min),
                   as_float(max),
                   as_float(def),
                   false,
                   false,
                   false,
                   {}};
        p.atom = lilv_port_is_a(plugin, port, atom.get());
        p.integer = lilv_port_has_property(plugin, port, integer.get());
        p.toggled = lilv_port_has_property(plugin, port, toggled.get());
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH (scale_points, k, points) {
                const LilvScalePoint* sp = lilv_scale_points_get(points, k);
                p.labels.emplace_back(lilv_node_as_string(lilv_scale_point_get_label(sp)),
                                      as_float(lilv_scale_point_get_value(sp)));
            }
            lilv_scale_points_free(points);
            // In order of value, so that messages listing the labels follow the port's scale,
            // whatever order lilv gave them in.
            std::sort(p.labels.begin(), p.labels.end(),
                      [](const auto& a, const auto& b) { return a.second < b.second; });
        }
        ports.push_back(std::move(p));
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    (void)world;
    return ports;
}

// An explicit bundle is the only place searched. Without one, the LV2 path comes first and the
// fallback directories are loaded one at a time, stopping as soon as the plug-in is found, so an
// installed copy wins over a fallback.
Plugin::Plugin(const std::string& bundle, const std::vector<std::string>& fallbacks,
               const std::string& uri)
    : impl_(std::make_unique<Impl>()), uri_(uri) {
    Impl& w = *impl_;
    std::string searched;
    if (!bundle.empty()) {
        if (!w.load_bundle(bundle)) {
            throw Error("--bundle: " + bundle + " is no LV2 bundle (it has no manifest.ttl)");
        }
        w.plugin = w.find(uri);
        searched = "the bundle " + bundle;
    } else {
        searched = load_lv2_path(w.world);
        w.plugin = w.find(uri);
        for (const auto& dir : fallbacks) {
            if (w.plugin != nullptr) {
                break;
            }
            searched += ", then " + dir;
            // A fallback without a manifest is passed over, whereas the same lack in an explicit
            // bundle is an error. It is still named in the search text.
            if (w.load_bundle(dir)) {
                w.plugin = w.find(uri);
            }
        }
    }
    if (w.plugin == nullptr) {
        throw Error("no plug-in " + uri + " found; searched " + searched +
                    " (set LV2_PATH, or give --bundle DIR)");
    }
    // lilv hands the path over in memory of its own allocator.
    char* const dir = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(w.plugin)),
                                          nullptr);
    // A bundle URI that does not parse to a file path leaves bundle_dir_ empty rather than
    // building a string from null.
    bundle_dir_ = dir != nullptr ? dir : "";
    lilv_free(dir);
    ports_ = ports_of(w.world, w.plugin);
}

// Defined here, where Impl is a complete type, as unique_ptr needs it to be in order to delete it.
Plugin::~Plugin() = default;

// Lists the presets related to the plug-in, sorted by label. Each preset's own data is loaded on
// the way, which preset_values also depends on.
std::vector<PresetInfo> Plugin::presets() const {
    Impl& w = *impl_;
    std::vector<PresetInfo> list;
    const Node preset_class(lilv_new_uri(w.world, LV2_PRESETS__Preset));
    const Node label(lilv_new_uri(w.world, LILV_NS_RDFS "label"));
    LilvNodes* related = lilv_plugin_get_related(w.plugin, preset_class.get());
    LILV_FOREACH (nodes, i, related) {
        const LilvNode* preset = lilv_nodes_get(related, i);
        // The manifest often only points to the file that holds a preset's contents, so the label
        // can be missing until the resource is loaded.
        lilv_world_load_resource(w.world, preset);
        const std::string uri = lilv_node_as_uri(preset);
        const Node l(lilv_world_get(w.world, preset, label.get(), nullptr));
        // A preset without a label is shown under the last part of its URI, the same text as its
        // name.
        list.push_back({uri, last_part(uri), l ? lilv_node_as_string(l.get()) : last_part(uri)});
    }
    lilv_nodes_free(related);
    std::sort(list.begin(), list.end(),
              [](const PresetInfo& a, const PresetInfo& b) { return a.label < b.label; });
    return list;
}

// Matches the full URI exactly, or the name or label without regard to case; if several match, the
// first in label order wins. The call to presets() must stay ahead of the state lookup, because it
// loads the data that lilv builds the state from.
PortValues Plugin::preset_values(const std::string& wanted, std::string* label) const {
    Impl& w = *impl_;
    const auto list = presets();
    const auto found = std::find_if(list.begin(), list.end(), [&](const PresetInfo& p) {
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
    LilvState* state = lilv_state_new_from_world(w.world, w.urids.map(), uri.get());
    if (state == nullptr) {
        throw Error("--preset: lilv could not read the preset " + found->uri);
    }
    // lilv takes a plain function pointer, so the lambda cannot capture anything, and its results
    // travel through this struct by way of the data pointer.
    struct Collect {
        PortValues values;
        LV2_URID float_type;
        std::string bad;
    } collect{{}, w.urids(LV2_ATOM__Float), {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, const uint32_t size,
           const uint32_t type) {
            auto& c = *static_cast<Collect*>(data);
            if (type == c.float_type && size == sizeof(float)) {
                c.values.emplace_back(symbol, *static_cast<const float*>(value));
            } else {
                // Only noted here: throwing would unwind through lilv's C code and skip
                // lilv_state_free. The error is raised once the state is freed, and with several
                // such values it names the last.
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

// The pointer refers to an element of the given vector, so it holds only as long as that vector is
// alive and unchanged. An unknown symbol gives null.
const PortInfo* find_port(const std::vector<PortInfo>& ports, const std::string& symbol) {
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const PortInfo& p) { return p.symbol == symbol; });
    return it == ports.end() ? nullptr : &*it;
}

// For ports the caller cannot do without: unlike find_port, it throws when the symbol is missing.
uint32_t port_index(const std::vector<PortInfo>& ports, const std::string& symbol) {
    const PortInfo* p = find_port(ports, symbol);
    if (p == nullptr) {
        throw std::runtime_error("the plug-in has no port " + symbol);
    }
    return p->index;
}

namespace {

std::string range_text(const PortInfo& p) {
    std::ostringstream m;
    m << p.min << ".." << p.max;
    return m.str();
}

void check_range(const PortInfo& p, const float v, const std::string& what) {
    // A port without a range takes any finite value.
    const bool below = !std::isnan(p.min) && !(v >= p.min);
    // The comparisons are negated so that NaN fails them: with a maximum of 1, NaN <= 1 is false,
    // so the value counts as above. Infinity on a port without bounds is left to isfinite below.
    const bool above = !std::isnan(p.max) && !(v <= p.max);
    if (below || above || !std::isfinite(v)) {
        std::ostringstream m;
        m << what << " is out of range";
        if (!std::isnan(p.min) && !std::isnan(p.max)) {
            m << " " << range_text(p);
        }
        m << " (port " << p.symbol << ")";
        throw Error(m.str());
    }
}

// A label as it is compared: in lower case, without spaces ("50%" is "50 %").
std::string label_key(const std::string& s) {
    std::string k;
    for (const char c : s) {
        if (c != ' ') {
            k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return k;
}

// The value of a port's label ("Rest", "50 %", "Own tempo"; "on" or "off"
// for a switch), if it has one of that name.
std::optional<float> label_value(const PortInfo& p, const std::string& text) {
    const std::string key = label_key(text);
    // The port's own labels come first, so a switch that labels a value "On" gets that value and
    // not the built-in 1.
    for (const auto& [label, value] : p.labels) {
        if (label_key(label) == key) {
            return value;
        }
    }
    if (p.toggled) {
        if (key == "on" || key == "yes" || key == "true") {
            return 1.0f;
        }
        if (key == "off" || key == "no" || key == "false") {
            return 0.0f;
        }
    }
    return std::nullopt;
}

}  // namespace

// Builds the values in three layers, each overriding the one before: port defaults, then the
// preset, then the settings in the order given, so the last setting of a symbol wins. Ports that
// are not control inputs keep 0, but still have a slot, so the array can be indexed by port.
std::vector<float> resolve_controls(const std::vector<PortInfo>& ports, const PortValues& preset,
                                    const std::string& preset_name,
                                    const std::vector<ControlSetting>& settings) {
    std::vector<float> values(ports.size(), 0.0f);
    for (const auto& p : ports) {
        if (p.input && p.control) {
            // Without a default the minimum is used, and without that 0: a port with only a range
            // of 2..8 starts at 2.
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
        if (p == nullptr) {
            throw Error("unknown option " + option + " (see --help)");
        }
        if (!p->input || !p->control) {
            throw Error(option + ": " + s.symbol +
                        " is not a control input of the plug-in, and cannot be set");
        }
        float v = s.value;
        // A non-empty error means the text was not read as a number. It becomes fatal only if the
        // text matches no label either.
        if (!s.error.empty()) {
            // Not a number: one of the port's labels, where it has them.
            const auto labelled = s.text.empty() ? std::nullopt : label_value(*p, s.text);
            // A port with neither labels nor a switch has no words to suggest, so the original
            // message goes out alone; otherwise the accepted words are added to it.
            if (!labelled && (p->labels.empty() && !p->toggled)) {
                throw Error(s.error);
            }
            if (!labelled) {
                std::string names;
                for (const auto& l : p->labels) {
                    names += (names.empty() ? "" : ", ") + l.first;
                }
                if (p->toggled && p->labels.empty()) {
                    names = "on, off";
                }
                throw Error(s.error + ", nor a label of " + s.symbol + " (" + names + ")");
            }
            v = *labelled;
        }
        check_range(*p, v, option + " " + s.text);
        // Comes after check_range, so v is finite here. On an integer port with the range 0..4,
        // 2.5 passes the range check but differs from its floor of 2 and is refused.
        if (p->integer && v != std::floor(v)) {
            throw Error(option + " " + s.text + " is not a whole number (port " + s.symbol +
                        " takes whole numbers, " + range_text(*p) + ")");
        }
        values[p->index] = v;
    }
    return values;
}

// The values must be laid out by port index, as resolve_controls returns them. A missing symbol is
// treated as a programming error, hence logic_error.
float control_value(const std::vector<PortInfo>& ports, const std::vector<float>& values,
                    const std::string& symbol) {
    const PortInfo* p = find_port(ports, symbol);
    if (p == nullptr) {
        throw std::logic_error("the plug-in has no port " + symbol);
    }
    return values[p->index];
}

// The options and the feature list hold pointers into this object, so it must not move while a
// plug-in uses it; Instance therefore keeps it behind a unique_ptr.
Features::Features(UridMap& urids, const double sample_rate, const uint32_t block)
    : urids_(urids), rate_(static_cast<float>(sample_rate)),
      max_block_(static_cast<int32_t>(block)) {
    // Static, because the option below stores its address and the plug-in may read it after this
    // constructor has returned.
    static const int32_t sequence_size = Instance::atom_capacity;
    const LV2_URID int_type = urids(LV2_ATOM__Int), float_type = urids(LV2_ATOM__Float);
    options_ = {
        {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), int_type,
         &min_block_},
        {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), int_type,
         &max_block_},
        {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
         int_type, &max_block_},
        {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), int_type,
         &sequence_size},
        {LV2_OPTIONS_INSTANCE, 0, urids("http://lv2plug.in/ns/ext/parameters#sampleRate"),
         sizeof(float), float_type, &rate_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // options_ is passed to the plug-in as an array of LV2_Options_Option, so elements of another
    // size would make it step to the wrong addresses.
    static_assert(sizeof(Option) == sizeof(LV2_Options_Option));
    features_ = {
        {LV2_URID__map, urids.map()},
        {LV2_URID__unmap, urids.unmap()},
        {LV2_OPTIONS__options, options_.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_WORKER__schedule, &schedule_},
    };
    // Done after features_ is filled, since list_ stores the addresses of its elements. The
    // closing null is how the plug-in finds the end of the list.
    for (const auto& f : features_) {
        list_.push_back(&f);
    }
    list_.push_back(nullptr);
}

// Returns the URI of the first required feature that is not offered, or an empty string if there
// is none. Three core features are accepted without being in features_; for inPlaceBroken,
// Instance gives each signal port a buffer of its own, so input and output do not overlap.
std::string Features::missing(const LilvPlugin* plugin) const {
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    std::string absent;
    LILV_FOREACH (nodes, i, required) {
        const std::string uri = lilv_node_as_uri(lilv_nodes_get(required, i));
        const bool offered = uri == LV2_CORE__isLive || uri == LV2_CORE__hardRTCapable ||
                             uri == LV2_CORE__inPlaceBroken ||
                             std::any_of(features_.begin(), features_.end(),
                                         [&](const LV2_Feature& f) { return uri == f.URI; });
        if (!offered && absent.empty()) {
            absent = uri;
        }
    }
    lilv_nodes_free(required);
    return absent;
}

// Possible only after instantiation, when the handle exists. Until then worker_ is expected to be
// null, in which case schedule answers with an error and end_run does nothing.
void Features::set_worker(LV2_Handle instance, const LV2_Worker_Interface* worker) {
    instance_ = instance;
    worker_ = worker;
}

LV2_Worker_Status Features::schedule(LV2_Worker_Schedule_Handle h, const uint32_t size,
                                     const void* data) {
    auto& self = *static_cast<Features*>(h);
    if (self.worker_ == nullptr || self.worker_->work == nullptr) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // Offline, the work is done at once, in the run that asked for it.
    return self.worker_->work(
        self.instance_,
        [](LV2_Worker_Respond_Handle r, const uint32_t n, const void* d) {
            const auto* bytes = static_cast<const uint8_t*>(d);
            // The bytes are copied, as the plug-in's data need not outlive this call. They wait in
            // responses_ until end_run, because a worker's replies are to be delivered in the
            // context of run and not from inside work.
            static_cast<Features*>(r)->responses_.emplace_back(bytes, bytes + n);
            return LV2_WORKER_SUCCESS;
        },
        &self, size, data);
}

void Features::end_run() {
    if (worker_ == nullptr) {
        return;
    }
    // Moved to a local first: a work_response that schedules more work makes schedule append to
    // responses_, which would upset a loop over that same vector. Such new replies wait for the
    // next end_run.
    const auto responses = std::move(responses_);
    responses_.clear();
    for (const auto& r : responses) {
        if (worker_->work_response != nullptr) {
            worker_->work_response(instance_, static_cast<uint32_t>(r.size()), r.data());
        }
    }
    if (worker_->end_run != nullptr) {
        worker_->end_run(instance_);
    }
}

// Prepares everything the plug-in may touch before activating it: features, then the instance, its
// worker, and a connected buffer for every port. Signal buffers hold block samples, which is the
// limit for n in run.
Instance::Instance(const LilvPlugin* plugin, const std::vector<PortInfo>& ports,
                   std::vector<float> values, const double rate, const uint32_t block,
                   UridMap& urids)
    : controls(std::move(values)), buffers(ports.size()), atoms(ports.size()),
      features(std::make_unique<Features>(urids, rate, block)) {
    instance = lilv_plugin_instantiate(plugin, rate, features->list());
    if (instance == nullptr) {
        throw std::runtime_error(std::string("the plug-in ") +
                                 lilv_node_as_uri(lilv_plugin_get_uri(plugin)) +
                                 " failed to instantiate at " + std::to_string(rate) + " Hz");
    }
    if (const void* worker = lilv_instance_get_extension_data(instance, LV2_WORKER__interface)) {
        features->set_worker(lilv_instance_get_handle(instance),
                             static_cast<const LV2_Worker_Interface*>(worker));
    }
    // Must come before the ports are connected, since the plug-in keeps pointers to these elements
    // and a later resize could move them.
    controls.resize(ports.size(), 0.0f);
    sequence_type_ = urids(LV2_ATOM__Sequence);
    chunk_type_ = urids(LV2_ATOM__Chunk);
    for (const auto& p : ports) {
        if (p.control) {
            lilv_instance_connect_port(instance, p.index, &controls[p.index]);
        } else if (p.atom) {
            // Elements of uint64_t give the buffer the 8-byte alignment that LV2 atoms require;
            // the capacity is in bytes, hence the division.
            atoms[p.index].assign(atom_capacity / sizeof(uint64_t), 0);
            atom_ports_.emplace_back(p.index, p.input);
            lilv_instance_connect_port(instance, p.index, sequence(p.index));
        } else {
            buffers[p.index].assign(block, 0.0f);
            lilv_instance_connect_port(instance, p.index, buffers[p.index].data());
        }
    }
    clear_atoms();
    lilv_instance_activate(instance);
}

// An input becomes a sequence without events, whose size covers just the sequence body header. An
// output is announced as a chunk whose size is the room after the atom header, which is how LV2
// tells a plug-in how much it may write.
void Instance::clear_atoms() {
    for (const auto& [index, input] : atom_ports_) {
        auto* seq = sequence(index);
        if (input) {
            seq->atom = {sizeof(LV2_Atom_Sequence_Body), sequence_type_};
            seq->body = {0, 0};
        } else {
            seq->atom = {atom_capacity - static_cast<uint32_t>(sizeof(LV2_Atom)), chunk_type_};
        }
    }
}

// The instance is freed here, before the members are destroyed, so the buffers and features it
// points to outlive it.
Instance::~Instance() {
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

// n must not exceed the block size given to the constructor. Worker replies caused by this run are
// handed over straight after it.
void Instance::run(const uint32_t n) {
    lilv_instance_run(instance, n);
    features->end_run();
}

// Plays the gates through two instances in step, one with the real settings and one that reveals
// the step, and checks them against each other after each block. setup.controls must hold one
// value per port, as resolve_controls returns it.
void render(const Plugin& plugin, const RenderSetup& setup,
            const std::function<void(const BlockView&)>& sink) {
    const auto& ports = plugin.ports();
    // Looked up before anything is instantiated, so a plug-in without one of these ports fails at
    // once.
    const uint32_t back = port_index(ports, "back_gate"), forward = port_index(ports, "forward_gate"),
                   reset = port_index(ports, "reset_gate"), out = port_index(ports, "pitch_out"),
                   current = port_index(ports, "current_step"), octave = port_index(ports, "octave");

    // The probe: step k + 1 holds note value k, octave 0, so its pitch names
    // the step.  The movement does not depend on the note values.
    std::vector<float> probe_values = setup.controls;
    probe_values[octave] = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        probe_values[port_index(ports, "step_" + std::to_string(k + 1))] = static_cast<float>(k);
    }

    auto& urids = plugin.impl()->urids;
    Instance main(plugin.impl()->plugin, ports, setup.controls, setup.sample_rate, setup.block,
                  urids);
    Instance probe(plugin.impl()->plugin, ports, probe_values, setup.sample_rate, setup.block,
                   urids);
    std::vector<uint32_t> step(setup.block);

    for (uint64_t start = 0; start < setup.frames; start += setup.block) {
        // The last block may be shorter: 1000 frames in blocks of 256 give 256, 256, 256 and 232.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(setup.block, setup.frames - start));
        fill_gates(setup.gates, start, n, main.buffers[back].data(), main.buffers[forward].data(),
                   main.buffers[reset].data());
        // Both instances must get identical gates, or the probe would move differently and its
        // steps would not be those of the main instance.
        for (const uint32_t g : {back, forward, reset}) {
            std::copy_n(main.buffers[g].begin(), n, probe.buffers[g].begin());
        }
        main.run(n);
        probe.run(n);

        const float* probe_out = probe.buffers[out].data();
        for (uint32_t i = 0; i < n; ++i) {
            // One semitone is 1/60 on the pitch scale; the probe's pitches
            // are 0 .. 15/60, each within a rounding of its step.
            const double k = std::nearbyint(static_cast<double>(probe_out[i]) * 60.0);
            // Written so that NaN fails as well. For a normal case, step 5 holds note 4 and gives
            // about 0.0667, which times 60 rounds to 4, the step counted from zero.
            if (!(k >= 0 && k < 16)) {
                throw std::runtime_error("the probe instance gave pitch " +
                                         std::to_string(probe_out[i]));
            }
            step[i] = static_cast<uint32_t>(k);
        }
        // A control output has one value per run, so it can be compared only with the step of the
        // block's last sample. Both instances must report it, which also shows that the probe has
        // kept pace.
        const float reported = main.controls[current];
        if (n > 0 && (reported != probe.controls[current] ||
                      reported != static_cast<float>(step[n - 1]))) {
            throw std::runtime_error("current_step " + std::to_string(reported) +
                                     " does not match the step played last, " +
                                     std::to_string(step[n - 1]));
        }
        // The pointers lead into buffers that the next block overwrites, so a sink that needs the
        // samples later has to copy them.
        sink({start, n, main.buffers[out].data(), step.data(), main.buffers[back].data(),
              main.buffers[forward].data(), main.buffers[reset].data(),
              static_cast<uint32_t>(step[n - 1])});
    }
}

}  // namespace quorvel::render
