// libFuzzer target for Quorvel MIDI: arbitrary bytes become a host session
// (blocks of any size, controls of any value, time:Position objects with any
// fields and numbers, MIDI to pass through, output buffers of any room,
// re-activations), played through the plug-in's descriptor.  Every event
// must lie in its block, in order, within the output's room; no note-off may
// come without its note-on, no note-on twice; and once the transport stops,
// with room to say so, no note may be left sounding.
//
// The input: operations until the bytes run out, each an operation byte
// followed by its operands (see Session::step).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/midi_rig.h"

namespace quorvel {
namespace {

constexpr size_t max_operations = 256;  // keeps every input quick to run

class Reader {
public:
    Reader(const uint8_t* data, const size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    template <typename T>
    T take() {
        T v{};
        const size_t n = size_ - at_ < sizeof v ? size_ - at_ : sizeof v;
        std::memcpy(&v, data_ + at_, n);
        at_ += n;
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void judge(const midi_rig::Plugin& p, const midi_rig::Ledger& ledger) {
    if (p.overrun()) fail("written past the output's capacity");
    if (p.misplaced()) fail("an event out of order or outside its block");
    if (ledger.offs_without_on != 0) fail("a note-off without its note-on");
    if (ledger.ons_while_sounding != 0) fail("a note-on for a note already sounding");
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, const size_t size) {
    using namespace quorvel;
    Reader in(data, size);
    // The controls in one array by port index, or each apart from the next
    // (the two ways the plug-in reads them), by the input's length.
    midi_rig::Plugin p(48000, 1 << 16, {},
                       size % 2 == 0 ? midi_rig::Controls::in_array : midi_rig::Controls::apart);
    if (!p.ready()) {
        fail("cannot instantiate");
    }
    midi_rig::Ledger ledger;
    std::vector<midi_rig::InEvent> events;
    for (size_t op = 0; op < max_operations && !in.empty(); ++op) {
        switch (in.take<uint8_t>() % 6) {
        case 0: {  // a block of up to 8191 frames with the events so far, in frame order
            const uint32_t n = in.take<uint16_t>() % 8192;
            std::stable_sort(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return a.frame < b.frame; });
            ledger.take(p.run(n, events));
            events.clear();
            break;
        }
        case 1: {  // a control, any value
            const uint32_t port = in.take<uint8_t>() % midi::port_count;
            if (port != midi::control && port != midi::midi_out) {
                p[port] = in.take<float>();
            }
            break;
        }
        case 2: {  // a position with the fields the mask names
            midi_rig::Position pos;
            const auto mask = in.take<uint8_t>();
            const uint32_t frame = in.take<uint16_t>() % 9000;
            std::optional<double>* fields[] = {&pos.bar, &pos.bar_beat, &pos.beats_per_bar,
                                               &pos.beat_unit, &pos.bpm, &pos.speed};
            for (size_t i = 0; i < 6; ++i) {
                if (mask & (1u << i)) {
                    *fields[i] = in.take<double>();
                }
            }
            pos.as_blank = (mask & 0x80) != 0;
            events.push_back({frame, pos, {}});
            break;
        }
        case 3: {  // MIDI to pass through
            const uint32_t frame = in.take<uint16_t>() % 9000;
            const size_t length = 1 + in.take<uint8_t>() % 3;
            std::vector<uint8_t> bytes(length);
            for (uint8_t& b : bytes) {
                b = in.take<uint8_t>();
            }
            // Thru notes are the upstream's: kept off the ledger's channels.
            if ((bytes[0] & 0xE0) == 0x80) {
                bytes[0] = 0xB0;
            }
            events.push_back({frame, std::nullopt, bytes});
            break;
        }
        case 4:  // the output's room, from too small for a header up
            p.set_out_capacity(8 + in.take<uint16_t>() % 4096);
            break;
        default:
            p.activate();
            break;
        }
    }
    // The transport stops, on the host's clock, with room to say so.
    p.set_out_capacity(1 << 16);
    p[midi::sync] = 0;
    midi_rig::Position stop = midi_rig::rolling_at(0, 120, 0);
    ledger.take(p.run(64, {{0, stop, {}}}));
    ledger.take(p.run(64));
    judge(p, ledger);
    if (ledger.hanging() != 0) {
        fail("a note left sounding after the transport stopped");
    }
    return 0;
}
