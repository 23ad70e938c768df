#include "scales.h"

#include <bitset>

namespace quorvel::notes {
namespace {

// A key as the table has it: a root or scale beyond the table is C, Chromatic.
Key ruled(const Key k) {
    const bool root_ok = k.root >= 0 && k.root < 12;
    const bool scale_ok = k.scale >= 0 && k.scale < static_cast<int>(scales.size());
    return {root_ok ? k.root : 0, scale_ok ? k.scale : 0};
}

uint16_t bits_of(const Key k) { return scales[static_cast<size_t>(k.scale)].pitch_classes; }

long floor_div(const long a, const long b) {
    const long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

long pitch_class(const Key k, const long note) { return note - k.root - 12 * floor_div(note - k.root, 12); }

bool contains(const Key k, const long note) { return (bits_of(k) >> pitch_class(k, note)) & 1u; }

// A scale note's place among all scale notes: the root of octave 0 above
// note 0 is 0, the scale note above it 1, and so on down and up.
long index_of(const Key k, const long scale_note) {
    const uint16_t b = bits_of(k);
    const long per_octave = static_cast<long>(std::bitset<12>(b).count());
    const long pc = pitch_class(k, scale_note);
    const long below = static_cast<long>(std::bitset<12>(b & ((1u << pc) - 1)).count());
    return floor_div(scale_note - k.root, 12) * per_octave + below;
}

long note_at_index(const Key k, const long index) {
    const uint16_t b = bits_of(k);
    const long per_octave = static_cast<long>(std::bitset<12>(b).count());
    const long octave = floor_div(index, per_octave);
    long left = index - octave * per_octave;
    int pc = 0;
    for (; pc < 12; ++pc) {
        if ((b >> pc) & 1u) {
            if (left == 0) {
                break;
            }
            --left;
        }
    }
    return k.root + 12 * octave + pc;
}

long below_of(const Key k, long note) {
    while (!contains(k, note)) {  // the root is in every scale: at most 11 steps
        --note;
    }
    return note;
}

long nearest_of(const Key k, const long note) {
    const long below = below_of(k, note);
    long above = note;
    while (!contains(k, above)) {
        ++above;
    }
    return above - note <= note - below ? above : below;
}

}  // namespace

bool in_scale(const Key key, const long note) { return contains(ruled(key), note); }

long scale_note_below(const Key key, const long note) { return below_of(ruled(key), note); }

long nearest_in_scale(const Key key, const long note) { return nearest_of(ruled(key), note); }

long degrees_between(const Key key, const long from, const long to) {
    const Key k = ruled(key);
    return index_of(k, nearest_of(k, to)) - index_of(k, below_of(k, from));
}

long move_by_degrees(const Key key, const long note, const long degrees) {
    const Key k = ruled(key);
    const long base = below_of(k, note);
    return note_at_index(k, index_of(k, base) + degrees) + (note - base);
}

}  // namespace quorvel::notes
