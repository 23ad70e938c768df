// What quorvel-render's hosts share inside the tool: lilv's nodes, a URID
// map, the features a host offers, a plug-in's ports as lilv reads them,
// and an instance with a buffer behind every port.  Not for the tests.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render_host.h"

namespace quorvel::render {

struct NodeDeleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// URIs to numbers and back, in the order first asked for: a host's, in its
// simplest form.  One for a whole render, so that every plug-in in it
// gives midi:MidiEvent the same number.
class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;
    LV2_URID operator()(const char* uri) { return map_.map(map_.handle, uri); }
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }

private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;  // by number less one; a deque keeps their addresses
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

struct Plugin::Impl {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { lilv_world_free(world); }

    const LilvPlugin* find(const std::string& uri);
    // Loads one bundle directory; false if there is none.
    bool load_bundle(const std::string& dir);
};

// Sets the world's LV2 path from LV2_PATH (made absolute), loads it all and
// says what was searched.
std::string load_lv2_path(LilvWorld* world);

// The ports of any plug-in as lilv describes them.
std::vector<PortInfo> ports_of(LilvWorld* world, const LilvPlugin* plugin);

// The features that quorvel-render offers: urid:map and urid:unmap,
// options (the sample rate and the block sizes), bufsz:boundedBlockLength,
// and a worker that does its work at once, in the run that asks for it.
class Features {
public:
    Features(UridMap& urids, double sample_rate, uint32_t block);
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
    const LV2_Feature* const* list() const { return list_.data(); }
    // The first of the plug-in's required features that is not offered, or "".
    std::string missing(const LilvPlugin* plugin) const;
    // After instantiate, for a plug-in with the worker interface.
    void set_worker(LV2_Handle instance, const LV2_Worker_Interface* worker);
    // Hands the worker's responses to the plug-in, after its run.
    void end_run();

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                      const void* data);
    UridMap& urids_;
    float rate_;
    int32_t min_block_ = 1, max_block_;
    struct Option {
        uint32_t context, subject, key, size, type;
        const void* value;
    };
    std::vector<Option> options_;
    LV2_Worker_Schedule schedule_{this, &Features::schedule};
    LV2_Handle instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::vector<std::vector<uint8_t>> responses_;
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> list_;
};

// One instance of a plug-in with a value or a buffer behind every port:
// control ports a float each, atom ports a sequence of `atom_capacity`
// bytes, every other port `block` floats.
struct Instance {
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> buffers;      // per-sample ports, by index
    std::vector<std::vector<uint64_t>> atoms;     // atom ports, by index (8-byte aligned)
    std::unique_ptr<Features> features;

    static constexpr uint32_t atom_capacity = 1 << 16;

    Instance(const LilvPlugin* plugin, const std::vector<PortInfo>& ports,
             std::vector<float> values, double rate, uint32_t block, UridMap& urids);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LV2_Atom_Sequence* sequence(uint32_t port) {
        return reinterpret_cast<LV2_Atom_Sequence*>(atoms[port].data());
    }
    // Every atom input an empty sequence, every atom output its capacity:
    // before the inputs of a block are written.
    void clear_atoms();
    void run(uint32_t n);

private:
    std::vector<std::pair<uint32_t, bool>> atom_ports_;  // index, input
    LV2_URID sequence_type_, chunk_type_;
};

}  // namespace quorvel::render
