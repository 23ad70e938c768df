// Undo and redo for the UI's own gestures.  A gesture's port changes are
// recorded as they are written (each port once per gesture: the value it
// had before, and the last one written) and close as one step.
//
// The host changes ports too (presets, automation, another UI), and undo
// must never mix the host's values with ours into a pattern that nobody
// made.  So a step travels whole or not at all, and a step that the host's
// changes have overtaken is dropped, with every step made on top of it:
//   - the pattern (every step's note and lanes) counts as one: a step that
//     changed it travels only while the whole pattern is still the one it
//     left.  A host's write of an unchanged value cannot be seen (a preset
//     that keeps a note of ours looks as if it had left it alone), so a step
//     can only be trusted while none of the pattern has moved.
//   - any other port (the tempo, the octave, the step count) counts alone: a
//     step travels only while the port still holds what the step left there.
// The nearest step to the top of its stack is held to a port (or to the
// pattern); the ones beyond it meet it again once that step has travelled.
// A dropped step takes with it the steps beyond it that share a port (or the
// pattern) with it, and so on from those.  The history lives as long as the
// UI.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::ui {

// A value for a port, as the UI hands it to the host.
struct Write {
    uint32_t port;
    float value;
    bool operator==(const Write&) const = default;
};

class History {
public:
    static constexpr size_t default_depth = 100;
    using Clamp = std::function<float(uint32_t port, float value)>;
    // The ports that make up the pattern, and the most steps kept.
    explicit History(std::vector<uint32_t> pattern = {}, size_t depth = default_depth);

    // A port written by a gesture, from `before` to `after`; `current` holds
    // every port's value before this write, indexed by port.  The first
    // change after close() opens a new step and clears what could be redone.
    void record(uint32_t port, float before, float after, const float* current);
    // The open step's name for the status line ("Shift left"); without one,
    // a step is named by the ports it changed.
    void name(std::string label);
    // Ends the open step, if any.  A step whose ports all came back to their
    // old values is no step.
    void close();

    struct Travel {
        std::vector<Write> writes;    // held to each port's range; empty: nothing to undo
        std::string label;            // the step's name, if it was given one
        std::vector<uint32_t> ports;  // every port of the step, to name it by
        int dropped = 0;              // steps dropped: the host had changed what they set
    };
    // `current` holds every port's value now, indexed by port; `clamp` holds
    // a value to its port's range (and a NaN to its default), as the
    // plug-in takes it.
    Travel undo(const float* current, const Clamp& clamp);
    Travel redo(const float* current, const Clamp& clamp);

    size_t undo_size() const { return undo_.size(); }
    size_t redo_size() const { return redo_.size(); }
    // Whether an undo or a redo would write anything, with the ports as
    // they are now.
    bool can_undo(const float* current, const Clamp& clamp) const;
    bool can_redo(const float* current, const Clamp& clamp) const;

private:
    struct Change {
        uint32_t port;
        float from;  // what a travel writes back, held to the port's range
        float to;    // what the port must still hold for it
    };
    struct Step {
        std::string label;
        std::vector<Change> changes;  // in the order first written
        std::vector<float> base;      // the pattern before the step, by pattern_'s order
    };
    Travel travel(std::deque<Step>& from, std::deque<Step>& to, const float* current,
                  const Clamp& clamp);
    int pattern_slot(uint32_t port) const;  // -1: not of the pattern
    bool touches_pattern(const Step& s) const;
    // Whether the pattern is now what the step left, as the plug-in takes it.
    bool pattern_left(const Step& s, const float* current, const Clamp& clamp) const;
    std::vector<float> pattern_now(const float* current) const;
    // Which steps of a stack (from its front) the host's changes have
    // overtaken, with the ones made on top of those.
    std::vector<bool> stale(const std::deque<Step>& stack, const float* current,
                            const Clamp& clamp) const;

    std::vector<uint32_t> pattern_;
    std::vector<int> slot_;  // by port: its place in pattern_, or -1
    size_t depth_;
    std::deque<Step> undo_, redo_;
    bool open_ = false;
};

}  // namespace quorvel::ui
