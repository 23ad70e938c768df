/*
 * Works out which notes a step pattern should have played as a transport started, stopped and
 * jumped, and checks a MIDI recording against that. The two parsers turn the timebase log and the
 * dump into cycles, command times and events, and return an empty string on success or a message
 * naming the trouble. The judge then lines up the two clocks, walks the cycles to build the
 * expected notes, and replays the recording against them. It stops at the first mismatch and puts
 * it in the verdict's failure. Cycles and events have to be in time order, since both walks only
 * go forward.
 */
#include "transport_midi.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace quorvel::test {
namespace {

// JACK's transport state for a rolling transport (JackTransportRolling).
constexpr int jack_rolling = 1;

// Two cycles' positions differ by more than this from what the first one's
// tempo says when the transport jumped: each is cut to a whole tick (a
// 1920th of a beat), so they may differ by less than one tick.
constexpr double same_position = 1e-3;

// The size is tested first so that both indexes exist, and the casts are needed because isxdigit
// is undefined for a negative char.
bool is_hex_byte(const std::string& word) {
    return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]));
}

std::string at_line(int number, const std::string& line) {
    return "line " + std::to_string(number) + ": " + line;
}

std::string describe(const Note& n) {
    return "note " + std::to_string(n.note) + " at frame " + std::to_string(n.time);
}

}  // namespace

// Adds to the log without clearing it, so what was read before a bad line stays there on failure.
// Blank lines are skipped, while an unknown first word is an error.
std::string parse_log(const std::string& text, TransportLog& log) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "cycle") {
            Cycle c;
            int state = 0, bar = 0, beat = 0, tick = 0;
            double ticks_per_beat = 0, beats_per_bar = 0, beat_type = 0;
            // The order of the reads is the order of the columns. One missing or malformed number
            // fails the whole chain; words after the last column are ignored.
            if (!(words >> c.time >> state >> c.frame >> bar >> beat >> tick >> ticks_per_beat >> c.bpm >>
                  beats_per_bar >> beat_type)) {
                return "the timebase log's " + at_line(number, line);
            }
            c.rolling = state == jack_rolling;
            // Bars and beats count from 1, so a bar of 0 means no position, and the test on the
            // ticks avoids a division by zero. In bars of 4 beats, bar 2, beat 3, tick 960 of 1920
            // gives 4 + 2 + 0.5 = 6.5 beats.
            if (bar >= 1 && ticks_per_beat > 0) {
                c.beats = (bar - 1) * beats_per_bar + (beat - 1) + tick / ticks_per_beat;
            }
            log.cycles.push_back(c);
        } else if (kind == "command") {
            int64_t time = 0;
            if (!(words >> time)) {
                return "the timebase log's " + at_line(number, line);
            }
            log.commands.push_back(time);
        } else if (!kind.empty()) {
            return "the timebase log's " + at_line(number, line);
        }
    }
    // A cycle ends where the next one begins, so a single cycle spans no known time, and the first
    // command is where judging starts.
    if (log.cycles.size() < 2 || log.commands.empty()) {
        return "the timebase log holds fewer than two cycles or no command";
    }
    return {};
}

// Takes lines made of a frame time, a colon and hex bytes, and adds an event for each. As in
// parse_log, events read before a failure stay in the vector.
std::string parse_dump(const std::string& text, std::vector<MidiEvent>& events) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;  // the tool's own messages
        }
        char* end = nullptr;
        const long long time = std::strtoll(line.c_str(), &end, 10);
        // With no number at the front, strtoll leaves end at the start of the line, so a message
        // that merely contains a colon is skipped and not read as time 0.
        if (end == line.c_str() || static_cast<size_t>(end - line.c_str()) > colon) {
            continue;
        }
        MidiEvent e;
        e.time = time;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        // Stops at the first word that isn't two hex digits, so "90 3C 7F" followed by a longer
        // word gives three bytes.
        while (words >> word && is_hex_byte(word)) {
            e.bytes.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
        }
        // A line with a time but no byte is an error, unlike the lines skipped above, because an
        // event may have been lost.
        if (e.bytes.empty()) {
            return "jack_midi_dump's " + at_line(number, line);
        }
        events.push_back(std::move(e));
    }
    return {};
}

// Works in stages, each relying on the one before: align the clocks, derive the expected notes,
// replay the recording through the stops, check ties and slides, then compare note by note. On
// failure the counts and lists gathered so far stay in the verdict.
TransportVerdict judge(const TransportLog& log, const std::vector<MidiEvent>& dump, const Pattern& p) {
    TransportVerdict v;
    const auto& cycles = log.cycles;
    // Written as a negated comparison so that a step length of NaN is refused along with zero and
    // negative ones; positions are divided by it below.
    if (cycles.size() < 2 || log.commands.empty() || p.notes.empty() || !(p.step_beats > 0)) {
        v.failure = "nothing to judge: no cycles, no commands or no pattern";
        return v;
    }

    // The master's marks, one for each command, line the recording up with
    // its log: the same offset for every one.
    std::vector<int64_t> marks;
    for (const MidiEvent& e : dump) {
        if (e.bytes.size() == 1 && e.bytes[0] == 0xF8) {
            marks.push_back(e.time);
        }
    }
    // Marks and commands are paired by index, so their counts must agree. This also ensures that
    // marks[0] exists.
    if (marks.size() != log.commands.size()) {
        v.failure = "the recording holds " + std::to_string(marks.size()) + " marks for " +
                    std::to_string(log.commands.size()) + " commands";
        return v;
    }
    // Added to a recorded time, this gives the log's time: a first command at 5000 and a first
    // mark at 4200 make 800, so an event recorded at 4300 falls at frame 5100.
    const int64_t offset = log.commands[0] - marks[0];
    for (size_t i = 1; i < marks.size(); ++i) {
        if (log.commands[i] - marks[i] != offset) {
            v.failure = "mark " + std::to_string(i + 1) + " is " + std::to_string(log.commands[i] - marks[i] - offset) +
                        " frames off the log's time for its command";
            return v;
        }
    }
    const int64_t from = log.commands[0];

    // When each note is due while the transport rolled: at once when it
    // starts or jumps, then wherever the position crosses the start of a
    // step that plays, or of a ratchet's part.
    const auto step_at = [&](double beats) { return static_cast<int64_t>(std::floor(beats / p.step_beats + 1e-9)); };
    // Lanes repeat, and the double modulo keeps the index in range for steps before zero: step -1
    // of 16 reads entry 15. An empty lane gives the fallback value.
    const auto lane_of = [&](const auto& lane, int64_t step, auto otherwise) {
        const auto n = static_cast<int64_t>(lane.size());
        return n == 0 ? otherwise : lane[static_cast<size_t>(((step % n) + n) % n)];
    };
    const auto note_of = [&](int64_t step) { return lane_of(p.notes, step, 0); };
    const auto trig_of = [&](int64_t step) { return lane_of(p.trigs, step, Trig::play); };
    // Clamped to at least 1 because step lengths are divided by it.
    const auto hits_of = [&](int64_t step) { return std::clamp(lane_of(p.ratchets, step, 1), 1, 4); };
    // Beats per frame: 120 BPM at a rate of 48000 gives 1/24000.
    const auto per_frame = [&](const Cycle& c) { return c.bpm / (60.0 * p.rate); };
    struct Tie {
        int64_t time;
        int note;  // the one that sounds on through the step
    };
    struct Slide {
        int64_t time;
        int from, to;
    };
    std::vector<Tie> ties;
    std::vector<Slide> slides;
    std::vector<std::pair<int64_t, int64_t>> stands;  // [start, end) in frame time
    bool moved = false, standing = false;
    // The last step started and its part, what it does, and the note it
    // leaves sounding (-1: none).
    int64_t step = 0;
    int hit = 0;
    Trig does = Trig::rest;
    int held = -1;
    // Settles what a step really does, given the note still held from the step before, and records
    // it. The held note must be updated last, since the tie and slide records need the old one.
    const auto begin_step = [&](const int64_t k, const bool rolled_on, const int64_t time) {
        Trig t = trig_of(k);
        // A tie or slide needs a note to continue from. After a start, a jump or a rest there is
        // none, so the step plays its own note.
        if ((t == Trig::tie || t == Trig::slide) && !(rolled_on && held >= 0)) {
            t = Trig::play;
        }
        // A slide to the note already held would begin nothing new, so it is judged as a tie.
        if (t == Trig::slide && note_of(k) == held) {
            t = Trig::tie;
        }
        step = k;
        does = t;
        if (time >= from) {
            v.rests += t == Trig::rest;
            if (t == Trig::tie) {
                ties.push_back({time, held});
                ++v.ties;
            } else if (t == Trig::slide) {
                slides.push_back({time, held, note_of(k)});
                ++v.slides;
            }
        }
        if (t == Trig::rest) {
            held = -1;
        } else if (t != Trig::tie) {
            // A tie skips this, so a run of ties keeps holding the note that began it, whatever
            // the notes of the tied steps are.
            held = note_of(k);
        }
    };
    // Called for each part of a step, so a ratcheted step expects one note-on per part. Rests and
    // ties expect none.
    const auto sounds = [&](const int64_t time) {
        if (does == Trig::play || does == Trig::slide) {
            v.expected.push_back({time, note_of(step)});
            v.ratchet_notes += hits_of(step) > 1 && time >= from;
        }
    };
    for (size_t i = 0; i < cycles.size(); ++i) {
        const Cycle& c = cycles[i];
        const Cycle* before = i > 0 ? &cycles[i - 1] : nullptr;
        const int64_t until = i + 1 < cycles.size() ? cycles[i + 1].time : INT64_MAX;
        // Before the transport first moves, the host sends no position.
        moved = moved || c.rolling || c.frame != 0;
        if (!c.rolling) {
            // Consecutive stopped cycles merge into one stand: the first opens it and later ones
            // only push its end out.
            if (moved && c.time >= from) {
                if (!standing) {
                    stands.emplace_back(c.time, until);
                }
                stands.back().second = until;
                standing = true;
            }
            held = -1;  // a stop ends every note
            continue;
        }
        standing = false;
        // The last cycle has no successor to give its end, so no notes are derived from it.
        if (c.time < from || i + 1 == cycles.size()) {
            continue;
        }
        // Compares the position with where the previous cycle's tempo would have carried it: from
        // beat 2.0, 1024 frames at 1/24000 of a beat each lead to about 2.0427. A start after a
        // stop counts as a jump too.
        const bool jumped =
            before == nullptr || !before->rolling ||
            std::fabs(c.beats - (before->beats + static_cast<double>(c.time - before->time) * per_frame(*before))) >
                same_position;
        if (jumped) {
            const int64_t k = step_at(c.beats);
            begin_step(k, false, c.time);
            const double part = p.step_beats / hits_of(k);
            // Finds the part of the step that the jump landed in. With steps of 0.25 beats in two
            // parts, beat 1.2 is step 4, and 0.2 / 0.125 = 1.6 gives part 1. The clamp keeps
            // rounding from naming a part that isn't there.
            hit = std::clamp(static_cast<int>(std::floor((c.beats - static_cast<double>(k) * p.step_beats) / part + 1e-9)),
                             0, hits_of(k) - 1);
            sounds(c.time);
        }
        // The notes due in this cycle, or exactly at its start, which the
        // position cut to a tick may put a hair before.
        const double end = c.beats + static_cast<double>(cycles[i + 1].time - c.time) * per_frame(c);
        // Advances from the last part started to the next, so step and hit carry over between
        // cycles and no part is expected twice while the transport rolls on.
        for (;;) {
            const bool next_step = hit + 1 >= hits_of(step);
            const int64_t k = next_step ? step + 1 : step;
            const int h = next_step ? 0 : hit + 1;
            // Step 5, part 1 of 2, with steps of 0.25 beats, is due at 5.5 * 0.25 = 1.375 beats.
            const double due = (static_cast<double>(k) + static_cast<double>(h) / hits_of(k)) * p.step_beats;
            // The end is exclusive: a note due exactly there belongs to the next cycle.
            if (!(due < end)) {
                break;
            }
            // The note falls on the first frame at or after its due position. Taking 1e-9 off
            // before rounding up keeps a tiny floating-point excess from adding a frame, and the
            // maximum holds a slightly overdue note at the cycle's start.
            const double at = std::max(0.0, (due - c.beats) / per_frame(c));
            const int64_t time = c.time + static_cast<int64_t>(std::ceil(at - 1e-9));
            if (next_step) {
                begin_step(k, true, time);
            }
            hit = h;
            sounds(time);
        }
    }

    // The recording, in the master's time: what was played, and what
    // sounded when.
    struct Change {
        int64_t time;
        bool on;
        int note;
    };
    std::vector<Change> changes;
    for (const MidiEvent& e : dump) {
        // Leaves out the one-byte marks and other channels. The channel is compared with the
        // status byte's low four bits, so it counts from 0.
        if (e.bytes.size() != 3 || (e.bytes[0] & 0x0F) != p.channel) {
            continue;
        }
        const int kind = e.bytes[0] & 0xF0;
        // In MIDI a note-on with velocity 0 is a note-off.
        const bool on = kind == 0x90 && e.bytes[2] > 0;
        if (on || kind == 0x80 || kind == 0x90) {
            changes.push_back({e.time + offset, on, e.bytes[1]});
        }
    }
    // A multiset, because the same note may be begun twice before it ends; each note-off then
    // removes just one of them.
    std::multiset<int> sounding;
    size_t next = 0;
    // Replays changes up to and including the given time, resuming where the last call stopped, so
    // calls must go forward in time. Notes before the first command still affect what sounds, but
    // aren't counted as played, and a stray note-off there is ignored.
    const auto play_until = [&](int64_t time) -> std::string {
        for (; next < changes.size() && changes[next].time <= time; ++next) {
            const Change& c = changes[next];
            if (c.on) {
                sounding.insert(c.note);
                if (c.time >= from) {
                    v.played.push_back({c.time, c.note});
                }
            } else if (const auto it = sounding.find(c.note); it != sounding.end()) {
                sounding.erase(it);
            } else if (c.time >= from) {
                return "a note-off for note " + std::to_string(c.note) + " at frame " + std::to_string(c.time) +
                       ", which was not sounding";
            }
        }
        return {};
    };
    for (const auto& [start, end] : stands) {
        // The plug-in hears of the stop in the stop's own cycle: every note
        // ends within a period of it, and none starts until the transport
        // rolls again.
        if (auto failure = play_until(start - 1); !failure.empty()) {
            v.failure = failure;
            return v;
        }
        // Taken before the tolerance window, so that a note begun inside it is caught below even
        // if it also ended there.
        const size_t played = v.played.size();
        if (auto failure = play_until(start + p.tolerance); !failure.empty()) {
            v.failure = failure;
            return v;
        }
        if (!sounding.empty()) {
            v.failure = "note " + std::to_string(*sounding.begin()) + " still sounds " +
                        std::to_string(p.tolerance) + " frames after the transport stopped at frame " +
                        std::to_string(start);
            return v;
        }
        // The frame in which the transport rolls again is left out, since a note may rightly begin
        // there.
        if (auto failure = play_until(end - 1); !failure.empty()) {
            v.failure = failure;
            return v;
        }
        if (v.played.size() > played) {
            v.failure = "while the transport stood (frames " + std::to_string(start) + " to " +
                        (end == INT64_MAX ? std::string("the end") : std::to_string(end)) + ") " +
                        describe(v.played[played]) + " began";
            return v;
        }
        ++v.stands;
    }
    // Replays what follows the last stand, or the whole recording if there was none, so that the
    // list of played notes is complete.
    if (auto failure = play_until(INT64_MAX); !failure.empty()) {
        v.failure = failure;
        return v;
    }

    // Each note's span in the recording, and where its on and off came in it.
    struct Span {
        // A note that never ends keeps INT64_MAX and SIZE_MAX here. The indexes into the changes
        // tell the order of events that share a frame, which their times can't.
        int64_t on, off;
        size_t on_at, off_at;
    };
    std::multimap<int, Span> spans;
    {
        // Pointing into spans is sound because a multimap's elements don't move when others are
        // inserted.
        std::multimap<int, Span*> open;
        for (size_t i = 0; i < changes.size(); ++i) {
            const Change& c = changes[i];
            if (c.on) {
                auto it = spans.insert({c.note, {c.time, INT64_MAX, i, SIZE_MAX}});
                open.insert({c.note, &it->second});
            } else if (const auto it = open.find(c.note); it != open.end()) {
                it->second->off = c.time;
                it->second->off_at = i;
                open.erase(it);
            }
        }
    }
    // Both bounds are strict: a note that begins or ends exactly at the given time doesn't sound
    // through it.
    const auto sounding_through = [&](int note, int64_t time) -> const Span* {
        const auto [first, last] = spans.equal_range(note);
        for (auto it = first; it != last; ++it) {
            if (it->second.on < time && it->second.off > time) {
                return &it->second;
            }
        }
        return nullptr;
    };
    // A tie: the note before sounds on, one note, through the step's start.
    for (const Tie& t : ties) {
        // Comparing the pointers demands one unbroken span: with a tolerance of 64, a tie at frame
        // 10000 is probed at 9936 and 10064, and a note struck again in between would give two
        // different spans.
        if (sounding_through(t.note, t.time + p.tolerance) == nullptr ||
            sounding_through(t.note, t.time - p.tolerance) != sounding_through(t.note, t.time + p.tolerance)) {
            v.failure = "the tie at frame " + std::to_string(t.time) + " does not hold note " +
                        std::to_string(t.note) + " on through it";
            return v;
        }
    }
    // A slide: its note begins, and the note before ends in that frame, after.
    for (const Slide& sl : slides) {
        const Span* to = nullptr;
        const auto [first, last] = spans.equal_range(sl.to);
        for (auto it = first; it != last; ++it) {
            if (std::llabs(it->second.on - sl.time) <= p.tolerance) {
                to = &it->second;
            }
        }
        const Span* old = sounding_through(sl.from, sl.time - p.tolerance);
        // The new note may be off by the tolerance, but the old one must end in exactly the frame
        // where it begins, and later in the recording's order.
        if (to == nullptr || old == nullptr || old->off != to->on || old->off_at < to->on_at) {
            v.failure = "the slide at frame " + std::to_string(sl.time) + " from note " + std::to_string(sl.from) +
                        " to note " + std::to_string(sl.to) + " does not end the one in the frame the other begins, after it";
            return v;
        }
    }

    // One note-on for each note due, in order, with the step's note, on time.
    for (size_t i = 0; i < v.expected.size() || i < v.played.size(); ++i) {
        if (i >= v.played.size()) {
            v.failure = "expected " + describe(v.expected[i]) + ", but no more notes were played";
            return v;
        }
        if (i >= v.expected.size()) {
            v.failure = "played " + describe(v.played[i]) + ", after every expected note";
            return v;
        }
        // Positive when the note came late, negative when early; the tolerance applies both ways.
        const int64_t late = v.played[i].time - v.expected[i].time;
        if (v.played[i].note != v.expected[i].note || std::llabs(late) > p.tolerance) {
            v.failure = "note " + std::to_string(i + 1) + ": expected " + describe(v.expected[i]) + ", played " +
                        describe(v.played[i]);
            return v;
        }
        v.lateness.push_back(late);
    }
    return v;
}

}  // namespace quorvel::test
