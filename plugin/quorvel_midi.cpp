// LV2 glue of Quorvel MIDI: the entry point, the descriptor, the lifecycle,
// the port map, the host's atoms read into the engine's terms and its notes
// appended to the output sequence.  The sequencing itself lives in midiseq/.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "../midiseq/midiseq.h"
#include "port_table.h"
#include "ports.h"

namespace quorvel {
namespace {

constexpr char plugin_uri[] = "http://quorvel.org/lv2/quorvel-midi";
static_assert(quorvel_midi_plugin.uri == plugin_uri);

static_assert(midi::port_info(midi::step_count).maximum == step_total);
static_assert(midi::port_info(midi::current_step).maximum == step_total - 1);

// As Quorvel's library does, on the loading thread: flush denormals to zero,
// round to nearest, every floating-point exception masked.
__attribute__((constructor)) void set_float_control() {
#if defined(__x86_64__)
    _mm_setcsr(0x9FC0);  // FTZ | DAZ | all six exception masks, round to nearest
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" : : "r"(UINT64_C(0x01000000)));  // FZ alone
#elif defined(__arm__) && defined(__ARM_FP)
    __asm__ volatile("vmsr fpscr, %0" : : "r"(UINT32_C(0x01000000)));  // FZ alone, flags cleared
#endif
}

struct Uris {
    LV2_URID atom_object, atom_blank, atom_float, atom_double, atom_int, atom_long;
    LV2_URID midi_event;
    LV2_URID position, bar, bar_beat, beat, beats_per_bar, beat_unit, bpm, speed;
    LV2_URID atom_sequence;
};

// An atom's body in a sequence takes its size rounded up to eight bytes.
constexpr uint64_t padded(const uint32_t size) { return (uint64_t{size} + 7) & ~uint64_t{7}; }
// What one of the engine's notes takes in the output sequence: the event's
// frame time and atom header, and three bytes padded to eight.
constexpr uint32_t note_bytes = sizeof(LV2_Atom_Event) + padded(3);

// The output sequence as it is written in one block: each event appended
// whole after the last, within the capacity that the host left in the
// atom's size, and the sequence's size set once at the end.  The engine
// appends its notes itself (an event's frame time, its atom header and
// three bytes padded to eight are the engine's record), keeping room for
// the offs it owes; MIDI thru keeps that room too.
using Output = midiseq::Writer;
static_assert(midiseq::record_bytes == note_bytes && std::endian::native == std::endian::little);

constexpr uint8_t field_count = 7;
enum Number : uint8_t { not_a_number, float_number, double_number, int_number, long_number };
constexpr uint8_t no_field = field_count;  // PositionUpdate's value that is read by no one

// The position's keys and the numbers' atom types by URID, in a table
// hashed by multiplication (the URID times an odd multiplier, its top bits
// the slot), each slot holding the URID that it answers for.  The
// multiplier is chosen at instantiate so that the eleven URIDs fall in
// slots of their own: a lookup is then one multiplication, one load and one
// comparison, whatever the URIDs' values (a host that has mapped hundreds of
// URIs before ours numbers them high).
constexpr uint32_t slot_bits_least = 4;  // 16 slots for the 11 URIDs
constexpr uint32_t slot_bits_most = 8;   // where a multiplier is sure to exist
constexpr uint32_t slot_count_most = 1u << slot_bits_most;

// What one of the eleven URIDs stands for.
struct Key {
    LV2_URID urid;
    uint8_t field;  // its index in PositionUpdate's fields, or no_field
    Number kind;
};

// The last position read, where each of its properties was short: what
// the next is read by when it is the same but for the values that move
// from one position to the next.
constexpr uint32_t layout_most = 8;           // properties
constexpr uint32_t property_words = 3;        // a short property's 64-bit words
constexpr uint32_t value_word = 2;            // of those, its value's
// The fields of the place, which come first among PositionUpdate's.
constexpr uint32_t place_fields = 3;
static_assert(midiseq::PositionUpdate::bar == 0 && midiseq::PositionUpdate::bar_beat == 1 &&
              midiseq::PositionUpdate::beat == 2);
struct Layout {
    uint32_t size;                  // the object's atom size; 0: none kept
    uint32_t count;                 // its properties
    uint8_t has;                    // PositionUpdate::has that they give
    // The properties as they came, every word of them, and which bits of
    // each must come again: all but those of the `moving` values.  The
    // values of the tempo, the metre and the speed must come again bit for
    // bit; every other value (the place in bars and beats, and the fields
    // of no one, as the frame) is one of the `moving`, each with its word,
    // its field and its kind (no_field and not_a_number: read by none).
    // (A mask, not the new values written into the image: a store that the
    // comparison's wider loads overlap would hold them up.)
    alignas(16) uint64_t image[layout_most * property_words];
    alignas(16) uint64_t mask[layout_most * property_words];
    uint32_t moving_pairs;  // bit c: word 2c or 2c + 1 is one of a moving value
    // Of the moving values, those of the place (bar, beat in the bar, beat),
    // by field: each one's word and kind (not_a_number: none given).
    uint8_t place_word[place_fields];
    Number place_kind[place_fields];
    uint32_t place_kinds;  // the three kinds as one number
};

// The place's kinds as one number, and those that most hosts send: the bar
// as a long, the beat in the bar as a float, no beat.
constexpr uint32_t kinds_of_place(const Number bar, const Number bar_beat, const Number beat) {
    return uint32_t{bar} | uint32_t{bar_beat} << 8 | uint32_t{beat} << 16;
}
constexpr uint32_t usual_place = kinds_of_place(long_number, float_number, not_a_number);

// The control inputs, which the host may keep in one array of floats by
// port index, as many hosts do: then the blocks read them at their places
// in it (midiseq::PortArray).  Counted as each port is connected: a port
// is in the array when its value lies where the array's base, the place
// where port 0 would lie, puts it; a new base is taken from a port
// connected when none is in the array.
constexpr std::array<bool, midi::port_count> control_inputs = [] {
    std::array<bool, midi::port_count> in{};
    for (const PortInfo& p : midi::port_table) {
        in[p.index] = p.kind == PortKind::control_in;
    }
    return in;
}();
constexpr uint32_t control_input_count = [] {
    uint32_t n = 0;
    for (const bool in : control_inputs) {
        n += in;
    }
    return n;
}();
constexpr bool is_control_input(const uint32_t port) {
    return port < midi::port_count && control_inputs[port];
}
struct PortLayout {
    uintptr_t base;  // the address of port 0's place in the array
    uint32_t in_array;  // control inputs connected at their places
    bool at_place[midi::port_count];
};
// The first control input, where midiseq::PortArray reads from.
static_assert(is_control_input(midi::step_count) && !is_control_input(midi::step_count - 1) &&
              !is_control_input(0));

struct Instance {
    const LV2_Atom_Sequence* control;
    LV2_Atom_Sequence* midi_out;
    midiseq::ControlPorts controls;
    float* current_step;
    float* bpm;
    float* transposition;
    float* key_in;
    float* clock;

    Uris uris;
    // The table, a Key's members in arrays of their own, indexed by slot:
    // each loaded at the slot's index, with no address to work out.
    uint32_t multiplier;                  // odd
    uint32_t shift;                       // 32 less the slots' bits
    LV2_URID slot_urid[slot_count_most];  // 0 in a slot of none (0 falls in slot 0 whatever)
    uint8_t slot_field[slot_count_most];
    Number slot_kind[slot_count_most];
    Layout layout;
    PortLayout ports;
    Output out;
    midiseq::Engine engine;
};

// MIDI from the input, at its frame, if `needed` bytes are free: the
// event's frame time and atom header, the message, and zeros to the next
// eight bytes, as an atom in a sequence is laid out.
void write_midi(Output& o, const int64_t frame, const LV2_Atom& body, const uint64_t needed) {
    if (static_cast<uint64_t>(o.end - reinterpret_cast<const uint8_t*>(o.at)) < needed) {
        return;
    }
    auto* const at = reinterpret_cast<uint8_t*>(o.at);
    const LV2_Atom_Event head{{frame}, body};
    std::memcpy(at, &head, sizeof head);
    const auto bytes = static_cast<uint32_t>(padded(body.size));
    if (bytes != 0) {
        std::memset(at + sizeof head + bytes - 8, 0, 8);
        std::memcpy(at + sizeof head, &body + 1, body.size);
    }
    const auto written = static_cast<uint32_t>(sizeof head) + bytes;
    o.at += written / sizeof *o.at;
}

// The slot of a URID; below slot_count_most, as shift is at least 24.
uint32_t slot_of(const Instance& self, const LV2_URID urid) {
    return (urid * self.multiplier) >> self.shift;
}

Number number_kind(const Instance& self, const LV2_URID type) {
    const uint32_t s = slot_of(self, type);
    return self.slot_urid[s] == type ? self.slot_kind[s] : not_a_number;
}

uint8_t field_of(const Instance& self, const LV2_URID key) {
    const uint32_t s = slot_of(self, key);
    return self.slot_urid[s] == key ? self.slot_field[s] : no_field;
}

// How a property's value is read: as a float where it is one (most hosts
// send most fields as floats), else as the number its atom type says, if
// its size holds one.
Number kind_of(const Instance& self, const LV2_Atom& v) {
    if (v.type == self.uris.atom_float && v.size >= sizeof(float)) {
        return float_number;
    }
    const Number kind = number_kind(self, v.type);
    switch (kind) {
    case double_number: return v.size >= sizeof(double) ? kind : not_a_number;
    case int_number: return v.size >= sizeof(int32_t) ? kind : not_a_number;
    case long_number: return v.size >= sizeof(int64_t) ? kind : not_a_number;
    default: return not_a_number;  // not a number, or a float too short for one
    }
}

// A value of type T at `body`, which need not be aligned for it.
template <typename T>
double read_as(const uint8_t* const body) {
    T x;
    std::memcpy(&x, body, sizeof x);
    return static_cast<double>(x);
}

// The number of that kind at `body`; 0 for none.
double number(const Number kind, const uint8_t* const body) {
    switch (kind) {
    case float_number: return read_as<float>(body);
    case double_number: return read_as<double>(body);
    case int_number: return read_as<int32_t>(body);
    case long_number: return read_as<int64_t>(body);
    default: return 0;
    }
}

using midiseq::PositionUpdate;
static_assert(PositionUpdate::field_count == field_count);

// A property whose value's body is a number of up to eight bytes takes 24
// bytes with its key and header.
constexpr uint32_t short_property = sizeof(LV2_Atom_Property_Body) + 8;

// The bits in which the properties at `first` differ from the image, for
// `count` properties: a fixed count of words, compared with no loop, 16
// bytes at a time, and masked only in the pairs of words that hold a
// moving value (the others must come again whole).
using WordPair = uint64_t __attribute__((vector_size(16)));
template <uint32_t count>
[[gnu::always_inline]] inline uint64_t differs_in(const uint8_t* const first, const Layout& l) {
    constexpr uint32_t words = count * property_words;
    WordPair differs = {0, 0};
    for (uint32_t c = 0; c < words / 2; ++c) {
        WordPair pair, image;
        std::memcpy(&pair, first + c * sizeof pair, sizeof pair);
        std::memcpy(&image, l.image + 2 * c, sizeof image);
        pair ^= image;
        if ((l.moving_pairs >> c & 1) != 0) {
            WordPair mask;
            std::memcpy(&mask, l.mask + 2 * c, sizeof mask);
            pair &= mask;
        }
        differs |= pair;
    }
    uint64_t d = differs[0] | differs[1];
    if constexpr (words % 2 != 0) {
        uint64_t word;
        std::memcpy(&word, first + (words - 1) * sizeof word, sizeof word);
        d |= (word ^ l.image[words - 1]) & l.mask[words - 1];
    }
    return d;
}
uint64_t differs_from_image(const uint8_t* const first, const Layout& l) {
    static_assert(layout_most == 8);
    switch (l.count) {
    case 0: return 0;
    case 1: return differs_in<1>(first, l);
    case 2: return differs_in<2>(first, l);
    case 3: return differs_in<3>(first, l);
    case 4: return differs_in<4>(first, l);
    case 5: return differs_in<5>(first, l);
    case 6: return differs_in<6>(first, l);
    case 7: return differs_in<7>(first, l);
    default: return differs_in<8>(first, l);
    }
}

// Whether a field is of the tempo, the metre or the speed, which hosts send
// as they were in every position.
constexpr bool steady_field(const uint8_t field) {
    using F = PositionUpdate;
    return field == F::beats_per_bar || field == F::beat_unit || field == F::bpm ||
           field == F::speed;
}

// The fields of a time:Position, as an atom:Object or (older hosts) an
// atom:Blank.  Hosts send the same properties in the same order in every
// position, with the same tempo, metre and speed: one that is the last one
// read, bit for bit, but for the values of its other fields (the object's
// size, each property's key, context, size and type, and those values) is
// read as that one was, with no lookup, and only its moving values are
// read; any other in one pass over its properties, which keeps it for the
// next.
bool read_position(Instance& self, const LV2_Atom* a, PositionUpdate& p) {
    const Uris& u = self.uris;
    if ((a->type != u.atom_object && a->type != u.atom_blank) ||
        a->size < sizeof(LV2_Atom_Object_Body)) {
        return false;
    }
    const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(a);
    if (obj->body.otype != u.position) {
        return false;
    }
    const auto* const first = reinterpret_cast<const uint8_t*>(&obj->body + 1);
    Layout& l = self.layout;
    if (obj->atom.size == l.size) [[likely]] {
        // The place, read as its kinds before the rest is known to be the
        // same: each field in its own slot, so that the update stays in
        // registers on its way to the engine.
        using F = PositionUpdate;
        if (l.place_kinds == usual_place) [[likely]] {
            p.value[F::bar] = read_as<int64_t>(first + l.place_word[F::bar] * sizeof(uint64_t));
            p.value[F::bar_beat] =
                read_as<float>(first + l.place_word[F::bar_beat] * sizeof(uint64_t));
        } else {
            for (uint32_t f = 0; f < place_fields; ++f) {
                p.value[f] = number(l.place_kind[f], first + l.place_word[f] * sizeof(uint64_t));
            }
        }
        if (differs_from_image(first, l) == 0) {
            p.has = l.has;
            p.steady_as_before = true;
            return true;
        }
    }
    uint32_t has = 0;
    // The words of the moving values, for the mask.
    uint8_t moving_word[layout_most];
    uint32_t moving = 0;
    for (uint32_t f = 0; f < place_fields; ++f) {
        l.place_word[f] = 0;
        l.place_kind[f] = not_a_number;
    }
    double values[field_count + 1] = {};
    // The properties one after the other, as LV2_ATOM_OBJECT_FOREACH walks
    // them; a number's body of up to eight bytes takes 24 with its key and
    // header, which is known before its size is read.
    const auto* at = first;
    const auto* const end = reinterpret_cast<const uint8_t*>(&obj->body) + obj->atom.size;
    uint32_t count = 0;
    bool short_only = true;
    while (at < end) {
        const auto* const prop = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
        const LV2_Atom& v = prop->value;
        if (v.size - 1 < 8) [[likely]] {
            at += short_property;
        } else {
            at += padded(sizeof *prop + v.size);
            short_only = false;
        }
        const uint32_t field = field_of(self, prop->key);
        const Number kind = kind_of(self, v);
        const uint8_t read_to = kind == not_a_number ? no_field : static_cast<uint8_t>(field);
        if (count < layout_most && !(kind != not_a_number && steady_field(read_to))) {
            const auto word = static_cast<uint8_t>(count * property_words + value_word);
            moving_word[moving++] = word;
            if (read_to < place_fields) {  // the later of two of a field, as it is read
                l.place_word[read_to] = word;
                l.place_kind[read_to] = kind;
            }
        }
        ++count;
        if (kind == not_a_number) {
            continue;
        }
        values[field] = number(kind, reinterpret_cast<const uint8_t*>(&v + 1));
        has |= 1u << field;
    }
    for (uint32_t f = 0; f < field_count; ++f) {
        p.value[f] = values[f];  // (the ones not given are not read)
    }
    p.has = static_cast<uint8_t>(has & ((1u << field_count) - 1));  // what is no field
    // Kept for the next where its properties were all short, and end where the object does.
    const bool kept = short_only && count <= layout_most && at == end;
    l.size = kept ? obj->atom.size : 0;
    l.count = kept ? count : 0;
    if (kept) {
        static_assert(short_property == property_words * sizeof(uint64_t));
        const uint32_t words = count * property_words;
        std::memcpy(l.image, first, words * sizeof(uint64_t));
        for (uint32_t w = 0; w < words; ++w) {
            l.mask[w] = ~uint64_t{0};
        }
        l.moving_pairs = 0;
        for (uint32_t j = 0; j < moving; ++j) {
            l.mask[moving_word[j]] = 0;
            l.moving_pairs |= 1u << moving_word[j] / 2;
        }
        l.place_kinds = kinds_of_place(l.place_kind[0], l.place_kind[1], l.place_kind[2]);
    }
    l.has = p.has;
    p.steady_as_before = false;
    return true;
}

// Whether the keys fall in slots of their own with `multiplier` and 1 << bits
// slots; if so, the table is laid out with them.
bool place(Instance& self, const Key* const keys, const uint32_t count, const uint32_t bits,
           const uint32_t multiplier) {
    bool taken[slot_count_most] = {};
    self.multiplier = multiplier;
    self.shift = 32 - bits;
    for (uint32_t s = 0; s < slot_count_most; ++s) {
        self.slot_urid[s] = 0;
        self.slot_field[s] = no_field;
        self.slot_kind[s] = not_a_number;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = (keys[i].urid * multiplier) >> self.shift;
        if (taken[at]) {
            return false;
        }
        taken[at] = true;
        self.slot_urid[at] = keys[i].urid;
        self.slot_field[at] = keys[i].field;
        self.slot_kind[at] = keys[i].kind;
    }
    return true;
}

// The smallest table, from 16 slots up, where one of the first multipliers
// tried gives each URID a slot of its own; else 256 slots, and whichever
// multiplier does.  There is one: for an odd multiplier drawn at random,
// two distinct URIDs share one of 2^b slots with a chance of at most 2 / 2^b
// (multiply-shift hashing), so with 256 slots the 55 pairs of 11 URIDs
// share fewer than one slot on average, and the search, which goes through
// every odd multiplier but 1, ends.
void build_lookup(Instance& self) {
    const Uris& u = self.uris;
    const Key wanted[] = {
        {u.bar, PositionUpdate::bar, not_a_number},
        {u.bar_beat, PositionUpdate::bar_beat, not_a_number},
        {u.beat, PositionUpdate::beat, not_a_number},
        {u.beats_per_bar, PositionUpdate::beats_per_bar, not_a_number},
        {u.beat_unit, PositionUpdate::beat_unit, not_a_number},
        {u.bpm, PositionUpdate::bpm, not_a_number},
        {u.speed, PositionUpdate::speed, not_a_number},
        {u.atom_float, no_field, float_number},
        {u.atom_double, no_field, double_number},
        {u.atom_int, no_field, int_number},
        {u.atom_long, no_field, long_number},
    };
    // One slot for each distinct URID: a host that gives two of these URIs
    // one URID gets what the later one says of it.
    Key keys[std::size(wanted)];
    uint32_t count = 0;
    for (const Key& w : wanted) {
        uint32_t i = 0;
        while (i < count && keys[i].urid != w.urid) {
            ++i;
        }
        if (i == count) {
            keys[count++] = {w.urid, no_field, not_a_number};
        }
        keys[i].field = w.field != no_field ? w.field : keys[i].field;
        keys[i].kind = w.kind != not_a_number ? w.kind : keys[i].kind;
    }
    // The odd multipliers 2 (i c mod 2^31) + 1, for i from 1: every one but
    // 1 (c is odd, so i c mod 2^31 goes through every value).
    constexpr uint32_t c = 0x9E3779B9;  // 2^32 over the golden ratio, odd
    const auto multiplier = [](const uint32_t i) { return ((i * c) << 1) | 1; };
    constexpr uint32_t tries = 256;
    for (uint32_t bits = slot_bits_least; bits < slot_bits_most; ++bits) {
        for (uint32_t i = 1; i <= tries; ++i) {
            if (place(self, keys, count, bits, multiplier(i))) {
                return;
            }
        }
    }
    uint32_t i = 1;
    while (!place(self, keys, count, slot_bits_most, multiplier(i))) {
        ++i;
    }
}

LV2_Handle instantiate(const LV2_Descriptor*, const double rate, const char*,
                       const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) {
            map = static_cast<const LV2_URID_Map*>((*f)->data);
        }
    }
    if (map == nullptr) {
        return nullptr;  // urid:map is required
    }
    auto* self = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    if (self == nullptr) {
        return nullptr;
    }
    const auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    self->uris = {m(LV2_ATOM__Object),      m(LV2_ATOM__Blank),          m(LV2_ATOM__Float),
                  m(LV2_ATOM__Double),      m(LV2_ATOM__Int),            m(LV2_ATOM__Long),
                  m(LV2_MIDI__MidiEvent),   m(LV2_TIME__Position),       m(LV2_TIME__bar),
                  m(LV2_TIME__barBeat),     m(LV2_TIME__beat),           m(LV2_TIME__beatsPerBar),
                  m(LV2_TIME__beatUnit),    m(LV2_TIME__beatsPerMinute), m(LV2_TIME__speed),
                  m(LV2_ATOM__Sequence)};
    build_lookup(*self);
    midiseq::init(self->engine, rate);
    // Each note is an event of three bytes of MIDI: its atom's size and type.
    self->engine.out.head = 3 | uint64_t{self->uris.midi_event} << 32;
    return self;
}

// Whether control input `port`, now at `data`, lies at its place in the
// host's array, and how many do.
void place_port(PortLayout& l, const uint32_t port, const void* const data) {
    const auto address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t offset = uintptr_t{port} * sizeof(float);
    if (l.in_array == 0 && data != nullptr) {
        l.base = address - offset;  // (modulo 2^N: only ever compared)
    }
    const bool at_place = data != nullptr && address == l.base + offset;
    if (at_place != l.at_place[port]) {
        l.at_place[port] = at_place;
        l.in_array = at_place ? l.in_array + 1 : l.in_array - 1;
    }
}

void connect_port(LV2_Handle instance, const uint32_t port, void* data) {
    auto* self = static_cast<Instance*>(instance);
    auto* const in = static_cast<const float*>(data);
    using namespace midi;
    // (The atom ports first: a host may connect those before every block.)
    if (port > midi::midi_out && is_control_input(port)) {
        place_port(self->ports, port, data);
    }
    switch (port) {
    case control: self->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case midi_out: self->midi_out = static_cast<LV2_Atom_Sequence*>(data); break;
    case midi::step_count: self->controls.step_count = in; break;
    case midi::octave: self->controls.octave = in; break;
    case midi::tempo: self->controls.tempo = in; break;
    case midi::division: self->controls.division = in; break;
    case gate: self->controls.gate = in; break;
    case velocity: self->controls.velocity = in; break;
    case channel: self->controls.channel = in; break;
    case swing: self->controls.swing = in; break;
    case sync: self->controls.sync = in; break;
    case midi::current_step: self->current_step = static_cast<float*>(data); break;
    case bpm: self->bpm = static_cast<float*>(data); break;
    case midi::clock: self->clock = static_cast<float*>(data); break;
    case fill: self->controls.fill = in; break;
    case seed: self->controls.seed = in; break;
    case root: self->controls.root = in; break;
    case scale: self->controls.scale = in; break;
    case transpose: self->controls.transpose = in; break;
    case keys: self->controls.keys = in; break;
    case key_channel: self->controls.key_channel = in; break;
    case transposition: self->transposition = static_cast<float*>(data); break;
    case key_in: self->key_in = static_cast<float*>(data); break;
    default:
        if (port >= midi::step_1 && port <= midi::step_16) {
            self->controls.step_values[port - midi::step_1] = in;
        } else if (port >= trig_1 && port <= trig_16) {
            self->controls.trig[port - trig_1] = in;
        } else if (port >= velocity_1 && port <= velocity_16) {
            self->controls.velocity_lane[port - velocity_1] = in;
        } else if (port >= condition_1 && port <= condition_16) {
            self->controls.condition[port - condition_1] = in;
        } else if (port >= ratchet_1 && port <= ratchet_16) {
            self->controls.ratchet[port - ratchet_1] = in;
        }
        break;  // indices beyond the last port are ignored
    }
}

void activate(LV2_Handle instance) { midiseq::activate(static_cast<Instance*>(instance)->engine); }

template <class Ports>
[[gnu::noinline, gnu::flatten]] void run_with(Instance* const self, const uint32_t sample_count) {
    midiseq::Engine& engine = self->engine;

    // The output's capacity is what the host left in its atom's size.
    const Uris& u = self->uris;
    LV2_Atom_Sequence* const seq = self->midi_out;
    const uint32_t capacity = seq->atom.size;
    const bool open = capacity >= sizeof(LV2_Atom_Sequence);
    midiseq::begin_block<Ports>(engine, self->controls, sample_count,
                                reinterpret_cast<uint64_t*>(seq + 1),
                         open ? capacity - static_cast<uint32_t>(sizeof(LV2_Atom_Sequence)) : 0);
    Output& out = engine.out;
    const LV2_Atom_Sequence* const in = self->control;
    if (in != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH (in, ev) {
            // A frame out of order or beyond the block counts as the earliest
            // one it can have: the frame reached, or the block's last.
            const int64_t last = sample_count > 0 ? sample_count - 1 : 0;
            int64_t at = ev->time.frames < last ? ev->time.frames : last;
            if (at > engine.cursor) {
                midiseq::render_to<Ports>(engine, static_cast<uint32_t>(at));
            } else {
                at = engine.cursor;
            }
            if (ev->body.type == u.midi_event) {
                // The keys that transpose are the engine's, not passed through.
                if (midiseq::key_event<Ports>(engine,
                                              reinterpret_cast<const uint8_t*>(&ev->body + 1),
                                              ev->body.size)) {
                    continue;
                }
                if (sample_count > 0) {
                    // MIDI thru keeps the room owed to the notes' offs.
                    write_midi(out, at, ev->body,
                               midiseq::owed_bytes(engine) + sizeof(LV2_Atom_Event) +
                                   padded(ev->body.size));
                }
                continue;
            }
            PositionUpdate p;
            if (read_position(*self, &ev->body, p)) {
                midiseq::position(engine, p);
            }
        }
    }
    midiseq::end_block<Ports>(engine);
    if (open) {
        const auto used = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(out.at) -
                                                reinterpret_cast<uint8_t*>(seq));
        seq->atom = {used - static_cast<uint32_t>(sizeof(LV2_Atom)), u.atom_sequence};
        seq->body = {0, 0};
    } else if (seq->atom.size >= sizeof(LV2_Atom)) {
        // Too small for even an empty sequence's header: an empty atom.
        seq->atom.size = 0;
    }

    // Write back
    *self->current_step = static_cast<float>(midiseq::current_step(engine));
    *self->bpm = static_cast<float>(midiseq::bpm_in_use(engine));
    *self->transposition = static_cast<float>(midiseq::transposition(engine));
    *self->key_in = midiseq::key_in(engine);
    *self->clock = engine.clock;
}

void run(LV2_Handle instance, const uint32_t sample_count) {
    auto* self = static_cast<Instance*>(instance);
    const PortLayout& l = self->ports;
    if (l.in_array == control_input_count) {
        self->controls.array =
            reinterpret_cast<const float*>(l.base + uintptr_t{midi::step_count} * sizeof(float));
        run_with<midiseq::PortArray>(self, sample_count);
    } else {
        self->controls.array = nullptr;
        run_with<midiseq::PortPointers>(self, sample_count);
    }
}

void cleanup(LV2_Handle instance) { std::free(instance); }

const LV2_Descriptor descriptor = {
    plugin_uri, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace
}  // namespace quorvel

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(const uint32_t index) {
    return index == 0 ? &quorvel::descriptor : nullptr;
}
