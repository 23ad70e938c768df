// The built bundle as a host sees it: found through lilv by its URI, its
// ports held against the code's port enumeration, then instantiated, run
// and read back.

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/ports.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

constexpr char uri[] = "http://quorvel.org/lv2/quorvel";

struct World {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* output = lilv_new_uri(world, LILV_URI_OUTPUT_PORT);
    LilvNode* cv = lilv_new_uri(world, LILV_URI_CV_PORT);
    LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);

    World() {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUORVEL_BUNDLE);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* id = lilv_new_uri(world, uri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), id);
        lilv_node_free(id);
    }
    ~World() {
        for (LilvNode* n : {input, output, cv, control}) {
            lilv_node_free(n);
        }
        lilv_world_free(world);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

World& world() {
    static World w;
    return w;
}

struct Expected { uint32_t index; std::string symbol; bool input; bool per_sample; };

std::vector<Expected> expected_ports() {
    std::vector<Expected> ports = {
        {back_gate, "back_gate", true, true},
        {forward_gate, "forward_gate", true, true},
        {step_count, "step_count", true, false},
        {reset_gate, "reset_gate", true, true},
        {octave, "octave", true, false},
        {pitch_out, "pitch_out", false, true},
        {current_step, "current_step", false, false},
        {tempo, "tempo", true, false},
        {division, "division", true, false},
    };
    for (uint32_t k = 0; k < step_total; ++k) {
        ports.push_back({step_1 + k, "step_" + std::to_string(k + 1), true, false});
    }
    return ports;
}

TEST(Bundle, FoundByUriWithTheCodesPorts) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr) << "no plug-in " << uri << " in " << QUORVEL_BUNDLE;
    ASSERT_TRUE(lilv_plugin_verify(w.plugin));
    const auto ports = expected_ports();
    ASSERT_EQ(ports.size(), port_count);
    ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), port_count);
    for (const auto& e : ports) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, e.index);
        ASSERT_NE(port, nullptr) << e.symbol;
        EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(w.plugin, port)), e.symbol)
            << "port " << e.index;
        EXPECT_TRUE(lilv_port_is_a(w.plugin, port, e.input ? w.input : w.output)) << e.symbol;
        EXPECT_TRUE(lilv_port_is_a(w.plugin, port, e.per_sample ? w.cv : w.control)) << e.symbol;
        EXPECT_FALSE(lilv_port_is_a(w.plugin, port, e.per_sample ? w.control : w.cv)) << e.symbol;
    }
}

TEST(Bundle, EveryInputHasARangeAndTheDefaultsPlayAMelody) {
    World& w = world();
    ASSERT_NE(w.plugin, nullptr);
    std::set<float> notes;
    for (uint32_t p = 0; p < port_count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, p);
        if (!lilv_port_is_a(w.plugin, port, w.input)) {
            continue;
        }
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(w.plugin, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max) << "port " << p << " lacks a default, minimum or maximum";
        const float d = lilv_node_as_float(def), lo = lilv_node_as_float(min),
                    hi = lilv_node_as_float(max);
        EXPECT_LE(lo, d) << "port " << p;
        EXPECT_LE(d, hi) << "port " << p;
        if (p >= step_1 && p <= step_16) {
            notes.insert(d);
        }
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    EXPECT_GE(notes.size(), 5u) << "the default steps should play a melody";
}

// One instance through lilv, every port on a buffer, controls at their defaults.
struct Instance {
    static constexpr uint32_t block = 8192;
    LilvInstance* instance = nullptr;
    std::vector<float> control = std::vector<float>(port_count);
    std::vector<float> back = std::vector<float>(block), forward = std::vector<float>(block),
                       reset = std::vector<float>(block), out = std::vector<float>(block);

    explicit Instance(const double rate) {
        const LilvPlugin* plugin = world().plugin;
        std::vector<float> mins(port_count), maxs(port_count);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), control.data());
        instance = lilv_plugin_instantiate(plugin, rate, nullptr);
        if (instance == nullptr) {
            return;
        }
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
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    float pitch_of(const uint32_t step) const {
        return pitch(control[step_1 + step], control[octave]);
    }
};

TEST(Host, RunsAtEveryRateAndMovesAtItsStepLength) {
    ASSERT_NE(world().plugin, nullptr);
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Instance i(rate);
        ASSERT_NE(i.instance, nullptr) << "rate " << rate;
        i.control[tempo] = 320;
        i.control[division] = 0.03125f;
        const int32_t len = step_samples(320, 0.03125f, static_cast<float>(rate));
        ASSERT_LT(len + 1, static_cast<int32_t>(Instance::block));

        const auto first = static_cast<uint32_t>(len + 1);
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
        EXPECT_EQ(i.out[len + 1], i.pitch_of(2)) << "rate " << rate;
        const uint32_t moved = (Instance::block - 1) / first + 1;
        EXPECT_EQ(i.control[current_step], static_cast<float>(moved % step_total));
    }
}

TEST(Host, InPlaceGivesTheSameOutput) {
    ASSERT_NE(world().plugin, nullptr);
    Instance separate(1000), shared(1000);
    ASSERT_TRUE(separate.instance && shared.instance);
    for (uint32_t n = 0; n < Instance::block; ++n) {
        const float f = (n / 7) % 3 == 0 ? 1.0f : 0.0f, r = n % 1999 == 5 ? 1.0f : 0.0f;
        separate.forward[n] = shared.forward[n] = f;
        separate.reset[n] = shared.reset[n] = r;
    }
    for (Instance* i : {&separate, &shared}) {
        i->control[tempo] = 320;
        i->control[division] = 0.03125f;
        i->control[step_count] = 5;
    }
    lilv_instance_connect_port(shared.instance, pitch_out, shared.forward.data());
    lilv_instance_run(separate.instance, Instance::block);
    lilv_instance_run(shared.instance, Instance::block);
    EXPECT_EQ(std::memcmp(separate.out.data(), shared.forward.data(), Instance::block * sizeof(float)), 0);
    EXPECT_EQ(separate.control[current_step], shared.control[current_step]);
    EXPECT_NE(separate.control[current_step], 0.0f);
}

}  // namespace
}  // namespace quorvel
