#include "history.h"

#include <algorithm>

#include "plugin/port_table.h"

namespace quorvel::ui {
namespace {

// "step 3", "steps 2 to 5", "4 steps and the step count", "tempo".
std::string describe(const std::vector<uint32_t>& ports) {
    std::vector<int> steps;
    std::vector<std::string> others;
    for (const uint32_t p : ports) {
        if (p >= step_1 && p <= step_16) {
            steps.push_back(static_cast<int>(p - step_1) + 1);
        } else {
            std::string n(port_info(p).name);
            n[0] = static_cast<char>(n[0] | 0x20);
            others.push_back("the " + n);
        }
    }
    std::sort(steps.begin(), steps.end());
    std::string s;
    if (steps.size() == 1) {
        s = "step " + std::to_string(steps[0]);
    } else if (!steps.empty() && steps.back() - steps.front() + 1 == static_cast<int>(steps.size())) {
        s = "steps " + std::to_string(steps.front()) + " to " + std::to_string(steps.back());
    } else if (!steps.empty()) {
        s = std::to_string(steps.size()) + " steps";
    }
    for (const auto& o : others) {
        s += (s.empty() ? "" : " and ") + o;
    }
    return s;
}

}  // namespace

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
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const Change& c) { return c.from == c.to; }),
                  changes.end());
    if (changes.empty()) {
        undo_.pop_back();
    }
    while (undo_.size() > depth_) {
        undo_.pop_front();
    }
}

History::Travel History::undo(const float* current) { return travel(undo_, redo_, current); }

History::Travel History::redo(const float* current) { return travel(redo_, undo_, current); }

History::Travel History::travel(std::deque<Step>& from, std::deque<Step>& to, const float* current) {
    close();
    Travel t;
    while (!from.empty() && t.writes.empty()) {
        const Step s = std::move(from.back());
        from.pop_back();
        Step back{s.label, {}};
        t.kept = 0;
        std::vector<uint32_t> ports;
        // Last written, first back: the step's changes in reverse.
        for (auto c = s.changes.rbegin(); c != s.changes.rend(); ++c) {
            ports.push_back(c->port);
            if (current[c->port] != c->to) {  // also NaN: the host set it since
                ++t.kept;
                continue;
            }
            const float v = clamp_to_port(c->port, c->from);
            t.writes.push_back({c->port, v});
            back.changes.push_back({c->port, c->to, v});  // so the way back runs forwards
        }
        if (!back.changes.empty()) {
            t.label = s.label.empty() ? describe(ports) : s.label;
            to.push_back(std::move(back));
        }
    }
    return t;
}

}  // namespace quorvel::ui
