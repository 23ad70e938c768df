/*
 * Keeps two stacks of steps and moves a step between them, turning its changes into port writes
 * that the caller has to carry out. record() puts the open step on the undo stack at once, and
 * close() later trims it or takes it off again. undo() and redo() are one routine, travel(), with
 * the stacks swapped: it closes the open step, erases what stale() marks, then pops the top step
 * and pushes its inverse on the other stack. Arrays of current values are read by port number, so
 * they must reach every port recorded or in the pattern.
 */
#include "history.h"

#include <algorithm>

namespace quorvel::ui {
History::History(std::vector<uint32_t> pattern, const size_t depth)
    : pattern_(std::move(pattern)), depth_(depth) {
    for (size_t i = 0; i < pattern_.size(); ++i) {
        const uint32_t p = pattern_[i];
        // Ports between the pattern's own keep -1: a pattern of {5, 3} gives {-1, -1, -1, 1, -1,
        // 0}.
        if (p >= slot_.size()) {
            slot_.resize(p + 1, -1);
        }
        slot_[p] = static_cast<int>(i);
    }
}

int History::pattern_slot(const uint32_t port) const {
    return port < slot_.size() ? slot_[port] : -1;
}

std::vector<float> History::pattern_now(const float* current) const {
    std::vector<float> v;
    v.reserve(pattern_.size());
    for (const uint32_t p : pattern_) {
        v.push_back(current[p]);
    }
    return v;
}

void History::record(const uint32_t port, const float before, const float after,
                     const float* current) {
    if (!open_) {
        open_ = true;
        // The snapshot must predate the write: close() removes a change that came back to its
        // start, and pattern_left() then takes that port's value from here.
        undo_.push_back({{}, {}, pattern_now(current)});
        redo_.clear();
    }
    auto& changes = undo_.back().changes;
    const auto same_port = std::find_if(changes.begin(), changes.end(),
                                        [&](const Change& c) { return c.port == port; });
    if (same_port != changes.end()) {
        // The first `from` stays, so 1 to 2 and then 2 to 5 is kept as 1 to 5.
        same_port->to = after;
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
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const Change& c) { return c.from == c.to; }),
                  changes.end());
    if (changes.empty()) {
        undo_.pop_back();
    }
    // Trimmed from the oldest end, and not before the step closes, so an open step may stand one
    // above the limit.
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

// The same test as travel() makes, with nothing erased. One surviving step at any depth is enough,
// as travel() clears the stale ones above it.
bool History::can_undo(const float* current, const Clamp& clamp) const {
    const auto gone = stale(undo_, current, clamp);
    return std::find(gone.begin(), gone.end(), false) != gone.end();
}

bool History::can_redo(const float* current, const Clamp& clamp) const {
    const auto gone = stale(redo_, current, clamp);
    return std::find(gone.begin(), gone.end(), false) != gone.end();
}

bool History::touches_pattern(const Step& s) const {
    return std::any_of(s.changes.begin(), s.changes.end(),
                       [this](const Change& c) { return pattern_slot(c.port) >= 0; });
}

// Rebuilds the pattern after the step by laying its changes over its base. With base {60, 62} and
// the second port set to 64, the ports must now hold {60, 64}; {61, 64} fails, though the step
// never wrote the first.
bool History::pattern_left(const Step& s, const float* current, const Clamp& clamp) const {
    std::vector<float> left = s.base;
    for (const Change& c : s.changes) {
        if (const int i = pattern_slot(c.port); i >= 0) {
            left[static_cast<size_t>(i)] = c.to;
        }
    }
    for (size_t i = 0; i < pattern_.size(); ++i) {
        // A step the host sent as no number or out of range plays, and comes
        // back from an undo, as the plug-in takes it.
        const uint32_t p = pattern_[i];
        if (clamp(p, current[p]) != clamp(p, left[i])) {
            return false;
        }
    }
    return true;
}

// Say two steps set port 7, the lower to 2 and the upper to 3. If the port holds 3, the upper
// passes and the lower is not compared, since the port is already seen. If it holds 9, the upper
// is dropped and its taint drops the lower.
std::vector<bool> History::stale(const std::deque<Step>& stack, const float* current,
                                 const Clamp& clamp) const {
    std::vector<bool> gone(stack.size(), false);
    std::vector<uint32_t> seen;     // the other ports of the steps nearer the top
    std::vector<uint32_t> tainted;  // those of the steps dropped so far
    bool pattern_seen = false, pattern_tainted = false;
    const auto has = [](const std::vector<uint32_t>& v, const uint32_t port) {
        return std::find(v.begin(), v.end(), port) != v.end();
    };
    for (size_t i = stack.size(); i-- > 0;) {
        const Step& s = stack[i];
        const bool pattern = touches_pattern(s);
        bool drop = pattern && (pattern_tainted || (!pattern_seen && !pattern_left(s, current, clamp)));
        for (const Change& c : s.changes) {
            if (pattern_slot(c.port) < 0 &&
                (has(tainted, c.port) || (!has(seen, c.port) && current[c.port] != c.to))) {  // also NaN
                drop = true;
            }
        }
        // Noted after the whole step is judged: its last change may be the one that drops it, and
        // the taint must still reach its earlier ports.
        pattern_seen = pattern_seen || pattern;
        pattern_tainted = pattern_tainted || (drop && pattern);
        for (const Change& c : s.changes) {
            if (pattern_slot(c.port) < 0) {
                seen.push_back(c.port);
                if (drop) {
                    tainted.push_back(c.port);
                }
            }
        }
        gone[i] = drop;
    }
    return gone;
}

History::Travel History::travel(std::deque<Step>& from, std::deque<Step>& to, const float* current,
                                const Clamp& clamp) {
    // Must come before stale(), whose indices would no longer fit once close() removed a step. A
    // step left open would also send the next record() into whichever step is then on top.
    close();
    Travel t;
    const auto gone = stale(from, current, clamp);
    // From the back, so that an erase does not shift the indices still to be visited.
    for (size_t i = gone.size(); i-- > 0;) {
        if (gone[i]) {
            from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
            ++t.dropped;
        }
    }
    if (from.empty()) {
        return t;
    }
    const Step s = std::move(from.back());
    from.pop_back();
    // The way back starts from the pattern as the step left it, which is
    // the pattern now.
    Step back{s.label, {}, pattern_now(current)};
    // Last written, first back: the step's changes in reverse.
    for (auto c = s.changes.rbegin(); c != s.changes.rend(); ++c) {
        // The way back expects the value really written: if `from` is 130 and the clamp gives 127,
        // it looks for 127, or stale() would drop it.
        const float v = clamp(c->port, c->from);
        t.ports.push_back(c->port);
        t.writes.push_back({c->port, v});
        back.changes.push_back({c->port, c->to, v});  // so the way back runs forwards
    }
    t.label = s.label;
    to.push_back(std::move(back));
    return t;
}

}  // namespace quorvel::ui
