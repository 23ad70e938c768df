// Undo and redo for the UI's own gestures.  A gesture's port changes are
// recorded as they are written (each port once per gesture: the value it
// had before, and the last one written) and close as one step.
//
// The host changes ports too (presets, automation, another UI), and undo
// must not fight it: an undo writes a port back only where the port still
// holds the value the gesture left there, and a redo only where it still
// holds the value the undo left there.  A port the host has set since keeps
// the host's value and leaves the step; a step with no port left is dropped
// and the one before it taken.  The history lives as long as the UI.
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
    explicit History(const size_t depth = default_depth) : depth_(depth) {}

    // A port written by a gesture, from `before` to `after`.  The first
    // change after close() opens a new step and clears what could be redone.
    void record(uint32_t port, float before, float after);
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
        int kept = 0;                 // ports left as the host set them
    };
    // `current` holds every port's value now, indexed by port; `clamp` holds
    // a value to its port's range.
    using Clamp = std::function<float(uint32_t port, float value)>;
    Travel undo(const float* current, const Clamp& clamp);
    Travel redo(const float* current, const Clamp& clamp);

    size_t undo_size() const { return undo_.size(); }
    size_t redo_size() const { return redo_.size(); }

private:
    struct Change {
        uint32_t port;
        float from;  // what a travel writes back, held to the port's range
        float to;    // what the port must still hold for it
    };
    struct Step {
        std::string label;
        std::vector<Change> changes;  // in the order first written
    };
    Travel travel(std::deque<Step>& from, std::deque<Step>& to, const float* current,
                  const Clamp& clamp);

    size_t depth_;
    std::deque<Step> undo_, redo_;
    bool open_ = false;
};

}  // namespace quorvel::ui
