// The scale lock: a root and a scale that the UI's gestures land on.  It is
// the UI's own state and changes no port.
#pragma once

#include "notes/scales.h"

namespace quorvel::ui {

// The scales and roots are those of Quorvel MIDI's `scale` and `root` too.
using notes::root_names;
using notes::scales;

struct ScaleLock {
    int root = 0;   // 0..11, C..B
    int scale = 0;  // index into scales; 0 is chromatic (no lock)

    bool on() const { return scale != 0; }
    // Whether a whole note number is in the scale.
    bool contains(long note) const;
    // The scale note nearest to a value (ties go up); the value itself when
    // the lock is off.  Only for finite values.
    double nearest(double value) const;
    // The scale note `steps` scale notes away from a value: from a note off
    // the scale, one step up is the next scale note above it.  With the lock
    // off, whole semitones from the value.
    double step(double value, int steps) const;
};

}  // namespace quorvel::ui
