#include "scales.h"

namespace quorvel::notes {
namespace {

// A scale's pitch classes laid out for arithmetic with no loop: a note's
// degree and the note of a degree each take a few operations, cheap enough
// for every note the audio thread starts.
struct Shape {
    int count;         // pitch classes in the scale
    int8_t pcs[12];    // the scale's pitch classes, rising; the first `count`
    int8_t below[12];  // for each pitch class, the scale's at or below it
    int8_t rank[12];   // for each pitch class, the place of `below` in `pcs`
    int8_t nearest[12];  // for each pitch class, the scale's nearest, ties up: 12 the next root
};

constexpr Shape shape_of(const uint16_t bits) {
    Shape s{};
    for (int pc = 0; pc < 12; ++pc) {
        if ((bits >> pc) & 1u) {
            s.pcs[s.count++] = static_cast<int8_t>(pc);
        }
        s.below[pc] = s.pcs[s.count - 1];  // the root, pitch class 0, is in every scale
        s.rank[pc] = static_cast<int8_t>(s.count - 1);
    }
    for (int pc = 0; pc < 12; ++pc) {
        int above = pc;
        while (above < 12 && !((bits >> above) & 1u)) {
            ++above;
        }
        s.nearest[pc] = static_cast<int8_t>(above - pc <= pc - s.below[pc] ? above : s.below[pc]);
    }
    return s;
}

constexpr std::array<Shape, scales.size()> make_shapes() {
    std::array<Shape, scales.size()> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        t[i] = shape_of(scales[i].pitch_classes);
    }
    return t;
}
constexpr std::array<Shape, scales.size()> shapes = make_shapes();

constexpr long floor_div(const long a, const long b) {
    const long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A note as its octave above the root's in octave -1 and its pitch class.
struct Place {
    long octave;
    int pc;
};
constexpr Place place_of(const int root, const long note) {
    const long above = note - root;
    const long octave = above / 12, pc = above % 12;  // by a constant: no division
    return pc < 0 ? Place{octave - 1, static_cast<int>(pc + 12)}
                  : Place{octave, static_cast<int>(pc)};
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
    const long octave = b.octave + (nearest == 12 ? 1 : 0);
    int rest = k.shape.rank[nearest == 12 ? 0 : nearest] - k.shape.rank[a.pc];
    long octaves = octave - a.octave;
    if (rest < 0) {
        rest += k.shape.count;
        --octaves;
    }
    return {k.root, k.scale, octaves, rest};
}

long degrees_between(const Key key, const long from, const long to) {
    const DegreeMove m = move_between(key, from, to);
    return m.octaves * shapes[static_cast<size_t>(m.scale)].count + m.rest;
}

DegreeMove degree_move(const Key key, const long degrees) {
    const Ruled k = ruled(key);
    const long octaves = floor_div(degrees, k.shape.count);
    return {k.root, k.scale, octaves, static_cast<int>(degrees - octaves * k.shape.count)};
}

long apply(const DegreeMove& m, const long note) {
    const Shape& shape = shapes[static_cast<size_t>(m.scale)];
    const Place p = place_of(m.root, note);
    // The scale note at or below, moved on by the rest within the scale's
    // octave, and on into the next where it goes past the top.
    int to = shape.rank[p.pc] + m.rest;
    const bool past = to >= shape.count;
    to -= past ? shape.count : 0;
    return m.root + 12 * (p.octave + m.octaves + past) + shape.pcs[to] +
           (p.pc - shape.below[p.pc]);
}

long move_by_degrees(const Key key, const long note, const long degrees) {
    return apply(degree_move(key, degrees), note);
}

void offsets_by_degrees(const Key key, const long degrees, int (&offsets)[12]) {
    const Ruled k = ruled(key);
    for (int pc = 0; pc < 12; ++pc) {
        const long note = k.root + pc;
        offsets[pc] = static_cast<int>(move_by_degrees(key, note, degrees) - note);
    }
}

}  // namespace quorvel::notes
