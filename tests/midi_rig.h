// A rig for the tests that drive Quorvel MIDI's built library as a host
// does: a URID map, the control sequence built with the atom forge from
// synthetic time:Position objects and MIDI, the output read back as MIDI
// events, and the notes' bookkeeping that every test checks.
#pragma once

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/port_table.h"
#include "plugin/ports.h"

namespace quorvel::midi_rig {

using Entry = const LV2_Descriptor* (*)(uint32_t);

#ifdef QUORVEL_MIDI_LINKED
// The glue compiled into the program itself (the fuzzer).
}  // namespace quorvel::midi_rig
extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
namespace quorvel::midi_rig {
inline Entry load_entry() { return &lv2_descriptor; }
#else
inline Entry load_entry() {
    static const Entry entry = [] {
        void* const library = dlopen(QUORVEL_MIDI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return static_cast<Entry>(nullptr);
        }
        return reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    }();
    return entry;
}
#endif

inline const LV2_Descriptor* load_descriptor() {
    const Entry entry = load_entry();
    return entry == nullptr ? nullptr : entry(0);
}

// How a host numbers the URIs it maps, in the order first asked for:
// first, first + stride, and so on.  Most number them from 1 up; one that
// has mapped hundreds for other plug-ins first gives high numbers, and
// nothing keeps a host from spreading them over all 32 bits.
struct Numbering {
    uint32_t first = 1;
    uint32_t stride = 1;
};

// URIs to numbers, in the order first asked for.
class Map {
public:
    explicit Map(const Numbering numbering = {})
        : numbering_(numbering), map_{this, &Map::map_uri}, feature_{LV2_URID__map, &map_} {}
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
    LV2_URID operator()(const char* uri) { return map_uri(this, uri); }
    LV2_URID_Map* map() { return &map_; }
    const LV2_Feature* feature() const { return &feature_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle h, const char* uri) {
        auto* const self = static_cast<Map*>(h);
        auto& uris = self->uris_;
        size_t i = 0;
        while (i < uris.size() && uris[i] != uri) {
            ++i;
        }
        if (i == uris.size()) {
            uris.emplace_back(uri);
        }
        const uint64_t urid = self->numbering_.first + uint64_t{self->numbering_.stride} * i;
        if (urid == 0 || urid > UINT32_MAX) {
            std::fprintf(stderr, "URI number %zu is beyond a URID's range\n", i + 1);
            std::abort();
        }
        return static_cast<LV2_URID>(urid);
    }
    Numbering numbering_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
    LV2_Feature feature_;
};

// One time:Position as a host sends it; a field left empty is not sent.
struct Position {
    std::optional<double> bar, bar_beat, beats_per_bar, beat_unit, bpm, speed;
    bool as_blank = false;    // an atom:Blank, as older hosts send it
    bool as_doubles = false;  // the fields sent as floats sent as atom:Double instead
    std::optional<int64_t> frame;  // time:frame, which the plug-in does not read
};

// Rolling at `bpm` in 4/4 at `beats` from bar 1 beat 1.
inline Position rolling_at(const double beats, const double bpm = 120, const double speed = 1) {
    Position p;
    p.bar = static_cast<double>(static_cast<int64_t>(beats / 4));
    p.bar_beat = beats - 4 * *p.bar;
    p.beats_per_bar = 4;
    p.beat_unit = 4;
    p.bpm = bpm;
    p.speed = speed;
    return p;
}

struct InEvent {
    uint32_t frame;
    std::optional<Position> position;
    std::vector<uint8_t> midi;  // when no position
};

struct OutEvent {
    int64_t frame;  // from the start of the whole run, not the block
    std::vector<uint8_t> bytes;

    bool on() const { return bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0; }
    bool off() const {
        return bytes.size() == 3 &&
               ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0));
    }
    uint8_t channel() const { return bytes[0] & 0x0F; }
    uint8_t note() const { return bytes[1]; }
};

inline std::string describe(const std::vector<OutEvent>& events, size_t most = 40) {
    std::ostringstream o;
    for (size_t i = 0; i < events.size() && i < most; ++i) {
        const OutEvent& e = events[i];
        o << "  " << e.frame << (e.on() ? " on " : e.off() ? " off " : " midi ");
        if (e.bytes.size() == 3) {
            o << "ch" << int(e.channel() + 1) << " n" << int(e.note()) << " v" << int(e.bytes[2]);
        }
        o << "\n";
    }
    if (events.size() > most) {
        o << "  ... " << events.size() - most << " more\n";
    }
    return o.str();
}

// Where the host keeps the control ports' values: in one array of floats
// by port index, as many hosts do, or each apart from the next (here every
// other float), as in a host that keeps each port's value in a record of
// its own.
enum class Controls { in_array, apart };

// One instance with every port connected, controls at their defaults.
class Plugin {
public:
    static constexpr uint32_t in_capacity = 1 << 16;

    explicit Plugin(const double rate = 48000, const uint32_t out_capacity = 1 << 16,
                    const Numbering numbering = {}, const Controls controls = Controls::in_array)
        : map_(numbering), d_(load_descriptor()), in_(in_capacity / 8 + 1),
          out_(out_capacity / 8 + 2), out_capacity_(out_capacity),
          stride_(controls == Controls::apart ? 2 : 1) {
        for (const PortInfo& p : midi::port_table) {
            (*this)[p.index] = p.default_value;
        }
        if (d_ == nullptr) {
            return;
        }
        const LV2_Feature* features[] = {map_.feature(), nullptr};
        handle_ = d_->instantiate(d_, rate, "/nonexistent/", features);
        lv2_atom_forge_init(&forge_, map_.map());
        // Every URI the input is written with, mapped now: mapping allocates.
        for (const char* uri : {LV2_TIME__Position, LV2_TIME__bar, LV2_TIME__barBeat,
                                LV2_TIME__beatsPerBar, LV2_TIME__beatUnit, LV2_TIME__beatsPerMinute,
                                LV2_TIME__speed, LV2_TIME__frame, LV2_ATOM__Blank,
                                LV2_ATOM__Sequence, LV2_MIDI__MidiEvent}) {
            map_(uri);
        }
        connect();
        if (handle_ != nullptr) {
            d_->activate(handle_);
        }
    }
    ~Plugin() {
        if (handle_ != nullptr) {
            d_->cleanup(handle_);
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ready() const { return handle_ != nullptr; }
    float& operator[](const uint32_t port) { return control_[stride_ * port]; }
    const LV2_Descriptor* descriptor() const { return d_; }
    LV2_Handle handle() const { return handle_; }
    Map& map() { return map_; }
    int64_t elapsed() const { return elapsed_; }
    void set_out_capacity(const uint32_t bytes) { out_capacity_ = bytes; }

    void connect() {
        if (handle_ == nullptr) {
            return;
        }
        for (uint32_t p = 0; p < midi::port_count; ++p) {
            d_->connect_port(handle_, p, &(*this)[p]);
        }
        d_->connect_port(handle_, midi::control, in_.data());
        d_->connect_port(handle_, midi::midi_out, out_.data());
    }
    void activate() { d_->activate(handle_); }
    // One control port connected elsewhere, as a host may do at any time.
    void connect_control(const uint32_t port, float* const value) {
        d_->connect_port(handle_, port, value);
    }

    // One block of n frames with the events given; returns what came out.
    // Every output event is checked to lie inside the block and the buffer.
    std::vector<OutEvent> run(const uint32_t n, const std::vector<InEvent>& events = {}) {
        run_only(n, events);
        return read_output(n);
    }

    // The block alone, with nothing allocated: for the real-time tests.
    void run_only(const uint32_t n, const std::vector<InEvent>& events) {
        write_input(events);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(out_.data());
        out->atom.type = 0;
        out->atom.size = out_capacity_;
        // A guard pattern just past the capacity: nothing may be written there.
        auto* bytes = reinterpret_cast<uint8_t*>(out_.data());
        std::memset(bytes + out_capacity_, 0xA5, out_.size() * 8 - out_capacity_);
        d_->run(handle_, n);
    }

    // The output buffer's bytes that the block wrote: the sequence, whole.
    const uint8_t* output_bytes(uint32_t& size) const {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(out_.data());
        size = out->atom.size + sizeof(LV2_Atom) <= out_capacity_
                   ? static_cast<uint32_t>(out->atom.size + sizeof(LV2_Atom))
                   : 0;
        return reinterpret_cast<const uint8_t*>(out_.data());
    }

    // What the last block wrote, as events from the start of the run.
    std::vector<OutEvent> read_output(const uint32_t n) {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(out_.data());
        auto* bytes = reinterpret_cast<uint8_t*>(out_.data());
        std::vector<OutEvent> got;
        for (size_t i = out_capacity_; i < out_.size() * 8; ++i) {
            if (bytes[i] != 0xA5) {
                overrun_ = true;
            }
        }
        if (out_capacity_ >= sizeof(LV2_Atom_Sequence) &&
            out->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
            if (out->atom.type != map_(LV2_ATOM__Sequence) ||
                out->atom.size + sizeof(LV2_Atom) > out_capacity_) {
                overrun_ = true;
                return got;
            }
            int64_t last = 0;
            LV2_ATOM_SEQUENCE_FOREACH (out, ev) {
                if (ev->time.frames < last || ev->time.frames >= n ||
                    ev->body.type != map_(LV2_MIDI__MidiEvent)) {
                    misplaced_ = true;
                }
                last = ev->time.frames;
                const auto* b = reinterpret_cast<const uint8_t*>(&ev->body + 1);
                got.push_back(
                    {elapsed_ + ev->time.frames, std::vector<uint8_t>(b, b + ev->body.size)});
            }
        }
        elapsed_ += n;
        return got;
    }

    bool overrun() const { return overrun_; }
    bool misplaced() const { return misplaced_; }

private:
    void write_input(const std::vector<InEvent>& events) {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(in_.data()), in_capacity);
        // The forge's frames live as long as the forge: it keeps their address.
        LV2_Atom_Forge_Frame& seq = frames_[0];
        lv2_atom_forge_sequence_head(&forge_, &seq, 0);
        for (const InEvent& e : events) {
            lv2_atom_forge_frame_time(&forge_, e.frame);
            if (e.position) {
                const Position& p = *e.position;
                LV2_Atom_Forge_Frame& obj = frames_[1];
                const LV2_Atom_Forge_Ref ref =
                    lv2_atom_forge_object(&forge_, &obj, 0, map_(LV2_TIME__Position));
                if (p.as_blank) {
                    // What the forge's deprecated blank writes: the same body.
                    lv2_atom_forge_deref(&forge_, ref)->type = map_(LV2_ATOM__Blank);
                }
                // The types that hosts use: Ardour sends the bar as a Long.
                if (p.bar) {
                    // Whole bars; a bar beyond a Long's range (or no number) as 0.
                    const double bar = std::fabs(*p.bar) < 0x1p62 ? *p.bar : 0.0;
                    lv2_atom_forge_key(&forge_, map_(LV2_TIME__bar));
                    lv2_atom_forge_long(&forge_, static_cast<int64_t>(bar));
                }
                if (p.frame) {
                    lv2_atom_forge_key(&forge_, map_(LV2_TIME__frame));
                    lv2_atom_forge_long(&forge_, *p.frame);
                }
                const std::pair<const char*, const std::optional<double>*> floats[] = {
                    {LV2_TIME__barBeat, &p.bar_beat}, {LV2_TIME__beatsPerBar, &p.beats_per_bar},
                    {LV2_TIME__beatUnit, &p.beat_unit}, {LV2_TIME__beatsPerMinute, &p.bpm},
                    {LV2_TIME__speed, &p.speed}};
                for (const auto& [uri, v] : floats) {
                    if (*v) {
                        lv2_atom_forge_key(&forge_, map_(uri));
                        if (std::strcmp(uri, LV2_TIME__beatUnit) == 0) {
                            const double unit = std::fabs(**v) < 0x1p30 ? **v : 0.0;
                            lv2_atom_forge_int(&forge_, static_cast<int32_t>(unit));
                        } else if (p.as_doubles) {
                            lv2_atom_forge_double(&forge_, **v);
                        } else {
                            lv2_atom_forge_float(&forge_, static_cast<float>(**v));
                        }
                    }
                }
                lv2_atom_forge_pop(&forge_, &obj);
            } else {
                lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.midi.size()),
                                    map_(LV2_MIDI__MidiEvent));
                lv2_atom_forge_write(&forge_, e.midi.data(), static_cast<uint32_t>(e.midi.size()));
            }
        }
        lv2_atom_forge_pop(&forge_, &seq);
    }

    Map map_;
    const LV2_Descriptor* d_;
    LV2_Handle handle_ = nullptr;
    std::array<float, 2 * midi::port_count> control_{};
    std::vector<uint64_t> in_, out_;  // 8-byte aligned, as atoms are
    uint32_t out_capacity_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame frames_[2];
    int64_t elapsed_ = 0;
    bool overrun_ = false, misplaced_ = false;
    uint32_t stride_;  // floats from one port's value to the next
};

// What the notes of a stream did: for each channel and note, on or off, and
// the faults found on the way.
struct Ledger {
    std::array<std::array<int, 128>, 16> sounding{};
    int offs_without_on = 0;
    int ons_while_sounding = 0;

    void take(const std::vector<OutEvent>& events) {
        for (const OutEvent& e : events) {
            if (e.on()) {
                int& s = sounding[e.channel()][e.note()];
                ons_while_sounding += s;
                s = 1;
            } else if (e.off()) {
                int& s = sounding[e.channel()][e.note()];
                offs_without_on += s == 0;
                s = 0;
            }
        }
    }
    int hanging() const {
        int n = 0;
        for (const auto& ch : sounding) {
            for (const int s : ch) {
                n += s;
            }
        }
        return n;
    }
};

}  // namespace quorvel::midi_rig
