// The host side of quorvel-render: the plug-in found and loaded through
// lilv, its presets, and a render driven block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render_options.h"

namespace quorvel::render {

constexpr char plugin_uri[] = "http://quorvel.org/lv2/quorvel";

struct PortInfo {
    uint32_t index;
    std::string symbol;
    bool input;
    bool control;          // a control port; otherwise per sample (CV), or an atom port
    float min, max, def;   // NaN where the plug-in gives none
    bool atom = false;     // an atom port (a sequence of events)
    bool integer = false;  // lv2:integer: whole values only
    bool toggled = false;  // lv2:toggled: off (0) or on (1)
    std::vector<std::pair<std::string, float>> labels;  // its scale points: label, value
};

struct PresetInfo {
    std::string uri;
    std::string name;   // the last part of the URI, for the command line
    std::string label;  // rdfs:label, as hosts show it
};

using PortValues = std::vector<std::pair<std::string, float>>;  // symbol, value

class Plugin {
public:
    // With a bundle, loads that bundle only.  Otherwise looks on the LV2 path
    // (LV2_PATH, or lilv's default), then in each fallback bundle in turn.
    // Throws Error naming where it searched.
    Plugin(const std::string& bundle, const std::vector<std::string>& fallbacks,
           const std::string& uri = plugin_uri);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::vector<PortInfo>& ports() const { return ports_; }
    const std::string& bundle_dir() const { return bundle_dir_; }  // where it was found
    const std::string& uri() const { return uri_; }

    std::vector<PresetInfo> presets() const;
    // The preset with this label, name or URI, read as a host reads it
    // (lilv's state from the world, restored port by port).  Throws Error.
    PortValues preset_values(const std::string& preset, std::string* label = nullptr) const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
    std::vector<PortInfo> ports_;
    std::string bundle_dir_, uri_;
};

// Every port's value for a render: the plug-in's defaults, then the preset's
// values, then the options, each checked against the port's range.
// Throws Error for a symbol that is no control input or a value out of range.
std::vector<float> resolve_controls(const std::vector<PortInfo>& ports, const PortValues& preset,
                                    const std::string& preset_name,
                                    const std::vector<ControlSetting>& settings);

// The port with this symbol, or null.
const PortInfo* find_port(const std::vector<PortInfo>& ports, const std::string& symbol);
// The index of the port with that symbol; a runtime_error where there is none.
uint32_t port_index(const std::vector<PortInfo>& ports, const std::string& symbol);

// The value of the input port with this symbol in a resolved set.
float control_value(const std::vector<PortInfo>& ports, const std::vector<float>& values,
                    const std::string& symbol);

struct RenderSetup {
    std::vector<float> controls;  // one value per port index (others ignored)
    double sample_rate = 48000;
    uint32_t block = 512;
    uint64_t frames = 0;
    GatePlan gates;
};

// One block of a render, as the plug-in produced it.
struct BlockView {
    uint64_t start;       // first sample of the block
    uint32_t n;           // samples
    const float* pitch;   // pitch_out
    const uint32_t* step; // the step each sample played, counted from 0
    const float* back;    // the gates fed in
    const float* forward;
    const float* reset;
    uint32_t current_step;  // the current_step port after the block
};

// Runs the plug-in over setup.frames samples, setup.block at a time, and
// hands every block to sink.  A second instance whose steps hold their own
// index runs beside it on the same gates, so the step of every sample is
// known, not only the one current_step reports at the end of a block.
void render(const Plugin& plugin, const RenderSetup& setup,
            const std::function<void(const BlockView&)>& sink);

}  // namespace quorvel::render
