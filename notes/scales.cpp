/*
 * Answers questions about notes in a key and turns moves along a scale into whole octaves plus a
 * remainder of degrees. Each query first passes its key through one check, then splits the note
 * into octave and pitch class above the root and looks the class up in per-scale tables. Nothing
 * here keeps state between calls.
 */
#include "scales.h"

namespace quorvel::notes {
namespace {

using detail::Place;
using detail::place_of;
using detail::Shape;
using detail::shapes;

// Rounds towards minus infinity where C++ division truncates: -1 / 7 gives 0 with remainder -1, so
// the result becomes -1.
constexpr long floor_div(const long a, const long b) {
    const long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A key as the table has it: a root or scale beyond the table is C, Chromatic.
struct Ruled {
    int root;
    int scale;
    const Shape& shape;
    uint16_t bits;
};
Ruled ruled(const Key k) {
    const bool root_ok = k.root >= 0 && k.root < 12;
    const bool scale_ok = k.scale >= 0 && k.scale < static_cast<int>(scales.size());
    const auto scale = static_cast<size_t>(scale_ok ? k.scale : 0);
    return {root_ok ? k.root : 0, static_cast<int>(scale), shapes[scale],
            scales[scale].pitch_classes};
}

long nearest_of(const Ruled& k, const long note) {
    const Place p = place_of(k.root, note);
    return k.root + 12 * p.octave + k.shape.nearest[p.pc];
}

}  // namespace

bool in_scale(const Key key, const long note) {
    const Ruled k = ruled(key);
    return (k.bits >> place_of(k.root, note).pc) & 1u;
}

long scale_note_below(const Key key, const long note) {
    const Ruled k = ruled(key);
    const Place p = place_of(k.root, note);
    return k.root + 12 * p.octave + k.shape.below[p.pc];
}

long nearest_in_scale(const Key key, const long note) { return nearest_of(ruled(key), note); }

DegreeMove move_between(const Key key, const long from, const long to) {
    const Ruled k = ruled(key);
    const Place a = place_of(k.root, from), b = place_of(k.root, to);
    // `to` as its nearest scale note, which may be the next octave's root.
    const int nearest = k.shape.nearest[b.pc];
    // A nearest of 12 is the root an octave up, so it counts as rank 0 there.
    const long octave = b.octave + (nearest == 12 ? 1 : 0);
    int rest = k.shape.rank[nearest == 12 ? 0 : nearest] - k.shape.rank[a.pc];
    long octaves = octave - a.octave;
    // Keeps the remainder non-negative without changing the total: with seven degrees, -6 becomes
    // 1 and one octave less, -7 + 1.
    if (rest < 0) {
        rest += k.shape.count;
        --octaves;
    }
    return {k.root, k.scale, octaves, rest};
}

long degrees_between(const Key key, const long from, const long to) {
    const DegreeMove m = move_between(key, from, to);
    // The move carries the checked scale index, so it can index the table even when the key's own
    // could not.
    return m.octaves * shapes[static_cast<size_t>(m.scale)].count + m.rest;
}

DegreeMove degree_move(const Key key, const long degrees) {
    const Ruled k = ruled(key);
    // With seven degrees, -1 splits into octave -1 and remainder 6.
    const long octaves = floor_div(degrees, k.shape.count);
    return {k.root, k.scale, octaves, static_cast<int>(degrees - octaves * k.shape.count)};
}

long move_by_degrees(const Key key, const long note, const long degrees) {
    return apply(degree_move(key, degrees), note);
}

}  // namespace quorvel::notes
