/*
 * Keeps two stacks of steps and moves steps between them. record() gathers port changes into the
 * step at the back of the undo stack until close() tidies it, and travel() serves both undo and
 * redo by popping from one stack and pushing the inverse onto the other.
 */
#include "history.h"

#include <algorithm>

namespace quorvel::ui {

void History::record(const uint32_t port, const float before, const float after) {
    if (!open_) {
        open_ = true;
        undo_.push_back({});
        redo_.clear();
    }
    auto& changes = undo_.back().changes;
    const auto same = std::find_if(changes.begin(), changes.end(),
                                   [&](const Change& c) { return c.port == port; });
    if (same != changes.end()) {
        // Only the end value moves: 1 to 2 and then 2 to 5 is kept as 1 to 5.
        same->to = after;
    } else {
        changes.push_back({port, before, after});
    }
}

void History::name(std::string label) {
    if (open_) {
        undo_.back().label = std::move(label);
    }
}

void History::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    auto& changes = undo_.back().changes;
    // Waits until the gesture ends, since a port may return to its old value midway and leave it
    // again.
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const Change& c) { return c.from == c.to; }),
                  changes.end());
    if (changes.empty()) {
        undo_.pop_back();
    }
    // Drops the oldest steps first.
    while (undo_.size() > depth_) {
        undo_.pop_front();
    }
}

History::Travel History::undo(const float* current, const Clamp& clamp) {
    return travel(undo_, redo_, current, clamp);
}

History::Travel History::redo(const float* current, const Clamp& clamp) {
    return travel(redo_, undo_, current, clamp);
}

History::Travel History::travel(std::deque<Step>& from, std::deque<Step>& to, const float* current,
                                const Clamp& clamp) {
    // A gesture still open becomes a finished step first, so undo takes back that one.
    close();
    Travel t;
    // A step that yields no write is gone from both stacks, and the next is tried. kept and ports
    // restart each time, so they describe the last step taken.
    while (!from.empty() && t.writes.empty()) {
        const Step s = std::move(from.back());
        from.pop_back();
        Step back{s.label, {}};
        t.kept = 0;
        t.ports.clear();
        // Last written, first back: the step's changes in reverse.
        for (auto c = s.changes.rbegin(); c != s.changes.rend(); ++c) {
            t.ports.push_back(c->port);
            if (current[c->port] != c->to) {  // also NaN: the host set it since
                ++t.kept;
                continue;
            }
            const float v = clamp(c->port, c->from);
            t.writes.push_back({c->port, v});
            // Stores the clamped value, since that is what the port will hold when the opposite
            // travel compares it. Undoing 2 to 5 stores 5 to 2, or 5 to 3 if the range starts at
            // 3.
            back.changes.push_back({c->port, c->to, v});  // so the way back runs forwards
        }
        if (!back.changes.empty()) {
            t.label = s.label;
            to.push_back(std::move(back));
        }
    }
    return t;
}

}  // namespace quorvel::ui
