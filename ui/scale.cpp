/*
 * Finds the notes that a scale lock allows: nearest and step both try whole notes with contains
 * until one fits.
 */
#include "scale.h"

#include <cmath>

namespace quorvel::ui {

bool ScaleLock::contains(const long note) const { return notes::in_scale({root, scale}, note); }

double ScaleLock::nearest(const double value) const {
    if (!on()) {
        return value;
    }
    // Every scale has a note in any six semitones either way.
    const long below = static_cast<long>(std::floor(value));
    double best = value;
    double best_distance = 1e9;
    // The extra semitone above makes up for floor. With 60 and 61 both in the scale, 60.5 gives
    // 61.
    for (long n = below - 6; n <= below + 7; ++n) {
        const double d = std::fabs(static_cast<double>(n) - value);
        if (contains(n) && d <= best_distance) {  // <=: ties go up
            best = static_cast<double>(n);
            best_distance = d;
        }
    }
    return best;
}

double ScaleLock::step(const double value, const int steps) const {
    if (!on()) {
        return value + steps;
    }
    double v = value;
    const int dir = steps > 0 ? 1 : -1;
    for (int i = 0; i != steps; i += dir) {
        // Starts strictly past v: from 61, up tries 62 and down 60. Zero steps return the value
        // unsnapped.
        long n = static_cast<long>(dir > 0 ? std::floor(v) + 1 : std::ceil(v) - 1);
        while (!contains(n)) {
            n += dir;
        }
        v = static_cast<double>(n);
    }
    return v;
}

}  // namespace quorvel::ui
