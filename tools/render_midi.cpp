/*
 * Plays a MIDI plug-in against a rolling transport block by block, and turns MIDI events into
 * sound through an LV2 instrument. render_midi forges one time:Position into two instances of the
 * plug-in, runs both over the same blocks, and hands the sink their events with frames counted
 * from the render's start. Synth finds, checks and instantiates the instrument in its constructor,
 * and run relies on the ports stored there. Its run takes frames counted from the block's start,
 * so a block's start must be subtracted from events that come from render_midi.
 */
#include "render_midi.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "lv2_host.h"

namespace quorvel::render {

// Splits the start into whole bars and the beats left over, so bar_beat stays below beats_per_bar.
// With 120 BPM, 4 beats a bar, start_beats 9 and 48000 Hz: bar is floor(9 / 4) = 2, bar_beat is 1,
// and frame is 9 * 60 / 120 * 48000 = 216000.
PositionFields position_at(const Transport& t, const double sample_rate) {
    const double bar = std::floor(t.start_beats / t.beats_per_bar);
    return {static_cast<int64_t>(std::llround(t.start_beats * 60.0 / t.bpm * sample_rate)),
            1.0f,
            static_cast<int64_t>(bar),
            static_cast<float>(t.start_beats - bar * t.beats_per_bar),
            static_cast<float>(t.beats_per_bar),
            static_cast<int32_t>(t.beat_unit),
            static_cast<float>(t.bpm)};
}

namespace {

// Writes one time:Position at frame 0 of the input sequence (emptied
// before), with the fields that Ardour and jalv send.
void forge_position(LV2_Atom_Sequence* seq, UridMap& urids, const PositionFields& p) {
    // The forge writes straight into the port's buffer, sequence header included, so this must
    // come after clear_atoms and before run.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids.map());
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(seq), Instance::atom_capacity);
    LV2_Atom_Forge_Frame sequence_frame, object_frame;
    // Unit 0 means that the event times in this sequence are frames.
    lv2_atom_forge_sequence_head(&forge, &sequence_frame, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &object_frame, 0, urids(LV2_TIME__Position));
    lv2_atom_forge_key(&forge, urids(LV2_TIME__frame));
    // The atom types are part of the message: frame and bar are Long, the beat unit is Int, the
    // rest are Float. A reader that checks types would pass over a field sent as another one.
    lv2_atom_forge_long(&forge, p.frame);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__speed));
    lv2_atom_forge_float(&forge, p.speed);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__bar));
    lv2_atom_forge_long(&forge, p.bar);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__barBeat));
    lv2_atom_forge_float(&forge, p.bar_beat);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerBar));
    lv2_atom_forge_float(&forge, p.beats_per_bar);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__beatUnit));
    lv2_atom_forge_int(&forge, p.beat_unit);
    lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge, p.beats_per_minute);
    // Frames are popped innermost first, the object before the sequence that holds it.
    lv2_atom_forge_pop(&forge, &object_frame);
    lv2_atom_forge_pop(&forge, &sequence_frame);
}

// Appends the MIDI events of an output sequence, at start + their frames.
void read_midi(LV2_Atom_Sequence* seq, const LV2_URID midi_event, const uint64_t start,
               std::vector<MidiEvent>& out) {
    LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
        // MidiEvent has room for three bytes, so longer messages such as SysEx are skipped;
        // copying one would run past the array.
        if (ev->body.type != midi_event || ev->body.size == 0 || ev->body.size > 3) {
            continue;
        }
        // A negative frame counts as 0, since the cast to unsigned would wrap it. An event at
        // frame 37 of the block that starts at 1024 gets frame 1061.
        MidiEvent m{start + static_cast<uint64_t>(std::max<int64_t>(ev->time.frames, 0)),
                    {0, 0, 0},
                    static_cast<uint8_t>(ev->body.size)};
        // The message bytes follow the event header directly, hence ev + 1. Bytes beyond the size
        // stay 0.
        std::copy_n(reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size, m.bytes.begin());
        out.push_back(m);
    }
}

}  // namespace

void render_midi(const Plugin& plugin, const MidiSetup& setup,
                 const std::function<void(const MidiBlockView&)>& sink) {
    const auto& ports = plugin.ports();
    const uint32_t control = port_index(ports, "control"), out = port_index(ports, "midi_out");

    // The grid: every step played, each on a note of its own.
    std::vector<float> grid_values = setup.controls;
    // With no octave added, a grid note's number is the step's own index. Tempo, division, swing
    // and step count are kept from setup.controls, so the grid's steps fall where the main
    // instance's do.
    grid_values[port_index(ports, "octave")] = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        const std::string n = std::to_string(k + 1);
        grid_values[port_index(ports, "step_" + n)] = static_cast<float>(k);
        grid_values[port_index(ports, "trig_" + n)] = 0;       // Play
        grid_values[port_index(ports, "velocity_" + n)] = 0;   // Default
        grid_values[port_index(ports, "condition_" + n)] = 0;  // Always
        grid_values[port_index(ports, "ratchet_" + n)] = 1;
    }

    auto& urids = plugin.impl()->urids;
    const LV2_URID midi_event = urids(LV2_MIDI__MidiEvent);
    // Both instances share one URID map, so midi_event identifies MIDI in the output of either.
    Instance main(plugin.impl()->plugin, ports, setup.controls, setup.sample_rate, setup.block,
                  urids);
    Instance grid(plugin.impl()->plugin, ports, grid_values, setup.sample_rate, setup.block, urids);
    const PositionFields start = position_at(setup.transport, setup.sample_rate);

    std::vector<MidiEvent> events, grid_events;
    // The last block may be short: 1200 frames in blocks of 512 run as 512, 512 and 176. The block
    // size must be at least 1, or the loop would not advance.
    for (uint64_t at = 0; at < setup.frames; at += setup.block) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(setup.block, setup.frames - at));
        for (Instance* i : {&main, &grid}) {
            i->clear_atoms();
            if (at == 0) {
                forge_position(i->sequence(control), urids, start);
            }
            i->run(n);
        }
        // The vectors are reused for the next block, so the spans passed to sink hold good only
        // until it returns.
        events.clear();
        grid_events.clear();
        read_midi(main.sequence(out), midi_event, at, events);
        read_midi(grid.sequence(out), midi_event, at, grid_events);
        // The grid marks where steps start, so its note-offs are dropped; the main events keep
        // theirs.
        grid_events.erase(std::remove_if(grid_events.begin(), grid_events.end(),
                                         [](const MidiEvent& e) { return !e.note_on(); }),
                          grid_events.end());
        sink({at, n, events, grid_events});
    }
}

struct Synth::Impl {
    LilvWorld* world = lilv_world_new();
    UridMap urids;
    std::unique_ptr<Instance> instance;
    uint32_t midi_in = 0;
    LV2_URID midi_event = 0;
    // Members are destroyed after this body has run, so the instance is reset by hand first: it
    // must go before the world that its plug-in belongs to.
    ~Impl() {
        instance.reset();
        lilv_world_free(world);
    }
};

Synth::Synth(const std::string& uri, const double sample_rate, const uint32_t block)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    const std::string searched = load_lv2_path(s.world);
    const Node u(lilv_new_uri(s.world, uri.c_str()));
    // A text that gives no URI node ends in the same error as a URI that is not found.
    const LilvPlugin* plugin =
        u ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(s.world), u.get()) : nullptr;
    if (plugin == nullptr) {
        throw Error("--synth: no LV2 plug-in " + uri + " found; searched " + searched +
                    " (lv2ls lists the plug-ins found there)");
    }
    if (const Node n{lilv_plugin_get_name(plugin)}) {
        name_ = lilv_node_as_string(n.get());
    }
    // lilv allocates this path, so it is copied and then released with lilv_free.
    char* const dir =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    bundle_dir_ = dir != nullptr ? dir : "";
    lilv_free(dir);
    const std::string what = "--synth " + uri + (name_.empty() ? "" : " (" + name_ + ")");

    const Node input(lilv_new_uri(s.world, LILV_URI_INPUT_PORT));
    const Node output(lilv_new_uri(s.world, LILV_URI_OUTPUT_PORT));
    const Node audio(lilv_new_uri(s.world, LILV_URI_AUDIO_PORT));
    const Node atom(lilv_new_uri(s.world, LV2_ATOM__AtomPort));
    const Node midi(lilv_new_uri(s.world, LV2_MIDI__MidiEvent));
    std::optional<uint32_t> midi_in;
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const auto is = [&](const Node& n) { return lilv_port_is_a(plugin, port, n.get()); };
        // The first fitting atom input wins. Audio outputs are gathered in port order, which
        // becomes the channel order of run.
        if (!midi_in && is(input) && is(atom) && lilv_port_supports_event(plugin, port, midi.get())) {
            midi_in = i;
        } else if (is(output) && is(audio)) {
            outputs_.push_back(i);
        }
    }
    if (!midi_in) {
        throw Error(what + " has no MIDI input (an atom input that supports midi:MidiEvent)");
    }
    if (outputs_.empty()) {
        throw Error(what + " has no audio output");
    }
    const auto ports = ports_of(s.world, plugin);
    // Features are checked before instantiation, so that the error can name the one that is
    // absent.
    const Features probe(s.urids, sample_rate, block);
    if (const std::string absent = probe.missing(plugin); !absent.empty()) {
        throw Error(what + " needs the feature " + absent + ", which quorvel-render does not offer");
    }
    std::vector<float> values = resolve_controls(ports, {}, "", {});
    try {
        s.instance = std::make_unique<Instance>(plugin, ports, values, sample_rate, block, s.urids);
    } catch (const std::runtime_error& e) {
        throw Error(what + ": " + e.what());
    }
    s.midi_in = *midi_in;
    s.midi_event = s.urids(LV2_MIDI__MidiEvent);
}

Synth::~Synth() = default;

void Synth::run(const std::span<const MidiEvent> events, const uint32_t n,
                std::vector<float>& interleaved) {
    Impl& s = *impl_;
    Instance& i = *s.instance;
    i.clear_atoms();
    LV2_Atom_Sequence* seq = i.sequence(s.midi_in);
    for (const MidiEvent& e : events) {
        // The bytes sit right behind the header, as the append function copies header and body as
        // one stretch of memory.
        struct {
            LV2_Atom_Event head;
            uint8_t bytes[8];
        } event{};
        event.head.time.frames = static_cast<int64_t>(e.frame);
        event.head.body = {e.size, s.midi_event};
        std::copy_n(e.bytes.begin(), e.size, event.bytes);
        // The capacity passed here counts the sequence's body without its atom header, hence the
        // subtraction.
        lv2_atom_sequence_append_event(
            seq, Instance::atom_capacity - static_cast<uint32_t>(sizeof(LV2_Atom)), &event.head);
    }
    i.run(n);
    const auto c = channels();
    interleaved.resize(static_cast<size_t>(n) * c);
    for (uint32_t k = 0; k < c; ++k) {
        // Buffers are indexed by port, samples by frame and then channel: with two channels, frame
        // 3 of channel 1 lands at 3 * 2 + 1 = 7.
        const float* out = i.buffers[outputs_[k]].data();
        for (uint32_t f = 0; f < n; ++f) {
            interleaved[static_cast<size_t>(f) * c + k] = out[f];
        }
    }
}

}  // namespace quorvel::render
