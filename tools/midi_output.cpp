/*
 * Turns a stream of timed MIDI events into three results: paired notes with lengths, a one-track
 * file and mono sound, and prints the notes against the sequencer's steps. NoteTracker and
 * MidiFile take events in time order with frames counted from the render's start, while OwnVoice
 * takes frames counted from the start of its block. MidiFile gathers the track in memory and
 * touches its temporary file only in commit(), which must come last. The trace needs the finished
 * notes, sorted by start, and the step grid, whose second byte indexes the lanes.
 */
#include "midi_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <numbers>
#include <sstream>

#include "render_options.h"
#include "render_output.h"

namespace quorvel::render {

void NoteTracker::take(const MidiEvent& e) {
    if (e.note_on()) {
        // The off time starts equal to the on time as a placeholder; take() sets it at the
        // note-off, or notes() at the end.
        sounding_.push_back({e.frame, e.frame, e.channel(), e.bytes[1], e.bytes[2], false});
    } else if (e.note_off()) {
        // The oldest note of that channel and pitch.
        const auto it = std::find_if(sounding_.begin(), sounding_.end(), [&](const Note& n) {
            // Notes are appended as they start and erased in place, so the first match is the
            // oldest. With C3 struck at frames 0 and 100, an off at 150 ends the one from frame 0.
            return n.channel == e.channel() && n.pitch == e.bytes[1];
        });
        // A note-off with no note to end is dropped, so it never makes a Note.
        if (it != sounding_.end()) {
            Note n = *it;
            n.off = e.frame;
            sounding_.erase(it);
            done_.push_back(n);
        }
    }
}

// Leaves the tracker as it is, so notes() gives the same result before or after this call. Each
// event is a three-byte note-off (0x80 with the channel in the low four bits) with release
// velocity 64.
std::vector<MidiEvent> NoteTracker::offs_at(const uint64_t end) const {
    std::vector<MidiEvent> offs;
    for (const Note& n : sounding_) {
        offs.push_back({end, {static_cast<uint8_t>(0x80 | n.channel), n.pitch, 64}, 3});
    }
    return offs;
}

std::vector<Note> NoteTracker::notes(const uint64_t end) const {
    std::vector<Note> all = done_;
    // A copy of each note is changed, not the tracker's own, so the same notes can be asked for
    // again with another end.
    for (Note n : sounding_) {
        n.off = end;
        n.cut = true;
        all.push_back(n);
    }
    // Finished notes lie in the order they ended, so they are sorted by start here;
    // write_midi_trace relies on that order. The stable sort keeps finished notes ahead of cut
    // ones that began in the same frame.
    std::stable_sort(all.begin(), all.end(),
                     [](const Note& a, const Note& b) { return a.on < b.on; });
    return all;
}

MidiFile::MidiFile(const std::string& path, const Transport& transport, const double sample_rate,
                   const std::string& name)
    : path_(path), transport_(transport), rate_(sample_rate) {
    // Opening the temporary file now makes a bad path fail before anything is rendered.
    fd_ = temp_file_beside(path, temp_);
    // Rounds the start down to its bar line, so that bar lines in the file fall on whole bars of
    // ticks. Starting at beat 6 in 4/4 gives an origin of 4, and the first frame lies two beats
    // after tick 0.
    origin_beats_ =
        std::floor(transport.start_beats / transport.beats_per_bar) * transport.beats_per_bar;

    // Every meta event here sits at delta time 0, and its length is written as one byte. That is
    // valid only up to 127, because a set top bit would mean that more length bytes follow; hence
    // the cut of the name below.
    const auto meta = [&](const uint8_t type, const std::vector<uint8_t>& data) {
        track_.insert(track_.end(), {0x00, 0xFF, type, static_cast<uint8_t>(data.size())});
        track_.insert(track_.end(), data.begin(), data.end());
    };
    meta(0x03, std::vector<uint8_t>(name.begin(), name.begin() + std::min<size_t>(name.size(), 127)));
    // The meter: beats in a bar, the beat's note value as a power of two,
    // MIDI clocks (24 a quarter note) in a beat, and 8 thirty-seconds a quarter.
    const auto unit_power = static_cast<uint8_t>(std::lround(std::log2(transport.beat_unit)));
    // For 6/8 with half a quarter note to the beat, the bytes are 6, 3 (2 to the 3rd is 8), 12
    // clocks and 8.
    meta(0x58, {static_cast<uint8_t>(transport.beats_per_bar), unit_power,
                static_cast<uint8_t>(std::max<long>(1, std::lround(24.0 * transport.quarters_per_beat()))),
                8});
    // The tempo: microseconds a quarter note.
    const double quarters_a_minute = transport.bpm * transport.quarters_per_beat();
    // The field is three bytes wide, so the value is held to 1..0xFFFFFF. At 120 quarter notes a
    // minute it is 500000, written 07 A1 20.
    const auto us = static_cast<uint32_t>(
        std::clamp<double>(std::nearbyint(60e6 / quarters_a_minute), 1, 0xFFFFFF));
    meta(0x51, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                static_cast<uint8_t>(us)});
}

// After a successful commit() both members are already cleared and nothing happens here. Otherwise
// the unfinished temporary file is closed and removed, and whatever stood at the path stays.
MidiFile::~MidiFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
    }
}

uint64_t MidiFile::tick_of(const uint64_t frame) const {
    const double quarters =
        (transport_.beats_at(frame, rate_) - origin_beats_) * transport_.quarters_per_beat();
    // The position is worked out afresh from the frame each time, so rounding never adds up over a
    // long render. At 120 quarter notes a minute and 48000 Hz, frame 24000 is one quarter note in,
    // 960 ticks past the first frame's position. The lower bound keeps a tiny negative value from
    // wrapping in the cast.
    return static_cast<uint64_t>(std::max(0.0, std::nearbyint(quarters * ppq)));
}

// Writes the time since the previous event, which must come before every event in the track. A
// tick earlier than the last one counts as no time passed, and last_tick_ never moves back.
void MidiFile::delta(const uint64_t tick) {
    uint64_t d = tick > last_tick_ ? tick - last_tick_ : 0;
    last_tick_ = std::max(last_tick_, tick);
    // A variable-length quantity: seven bits a byte, the last without its top bit.
    uint8_t bytes[10];
    int k = 0;
    // Groups come out lowest first and are written in reverse. 960 splits into 0x40 and 7 and is
    // written 87 40. The do loop gives 0 its one byte, and ten groups of seven bits hold any
    // 64-bit value.
    do {
        bytes[k++] = static_cast<uint8_t>(d & 0x7F);
        d >>= 7;
    } while (d != 0 && k < 10);
    while (k > 0) {
        --k;
        track_.push_back(static_cast<uint8_t>(bytes[k] | (k > 0 ? 0x80 : 0)));
    }
}

void MidiFile::event(const MidiEvent& e) {
    delta(tick_of(e.frame));
    // Only the first e.size bytes belong to the message. The status byte is written every time,
    // with no running status.
    track_.insert(track_.end(), e.bytes.begin(), e.bytes.begin() + e.size);
}

void MidiFile::commit(const uint64_t end_frame) {
    // The end-of-track event carries the time up to the render's end, so silence after the last
    // note still counts in the file's length.
    delta(tick_of(end_frame));
    track_.insert(track_.end(), {0xFF, 0x2F, 0x00});
    const auto be32 = [](const uint32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    // The header chunk: a length of 6, format 0, one track, then ppq high byte first (960 is 03
    // C0). The track's length can be written only now that the track is complete.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 static_cast<uint8_t>(ppq >> 8), static_cast<uint8_t>(ppq & 0xFF),
                                 'M', 'T', 'r', 'k'};
    const auto size = be32(static_cast<uint32_t>(track_.size()));
    file.insert(file.end(), size.begin(), size.end());
    file.insert(file.end(), track_.begin(), track_.end());
    size_t written = 0;
    while (written < file.size()) {
        // write() may take only part of the data, so the loop goes on from where it stopped; a
        // call broken off by a signal is simply repeated.
        const ssize_t w = write(fd_, file.data() + written, file.size() - written);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            throw Error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        written += static_cast<size_t>(w);
    }
    const int status = close(fd_);
    // Cleared before the status is looked at, so that the destructor does not close the descriptor
    // a second time when the error is thrown.
    fd_ = -1;
    if (status != 0) {
        throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    // The final name appears only once all bytes are written and the file is closed, so a failure
    // before this point never leaves half a file there.
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    temp_.clear();
}

// Equal temperament: twelve semitones double the frequency, so 57 gives 220 Hz. Fractional pitches
// work too.
double note_frequency(const double pitch) { return 440.0 * std::exp2((pitch - 69.0) / 12.0); }

OwnVoice::OwnVoice(const double sample_rate) : rate_(sample_rate), voices_(16) {}

void OwnVoice::on(const MidiEvent& e) {
    // A free voice, or else the one struck longest ago.
    auto it = std::find_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.active; });
    if (it == voices_.end()) {
        // With all 16 voices busy the oldest is taken over, even if it is still held; started
        // comes from a growing counter, so there are no ties.
        it = std::min_element(voices_.begin(), voices_.end(),
                              [](const Voice& a, const Voice& b) { return a.started < b.started; });
    }
    Voice& v = *it;
    v.active = true;
    v.held = true;
    v.channel = e.channel();
    v.pitch = e.bytes[1];
    // Velocity 127 gives the full 0.38 and velocity 64 about 0.26; the floor of 0.35 keeps soft
    // notes audible.
    v.gain = 0.38 * (0.35 + 0.65 * e.bytes[2] / 127.0);
    v.freq = note_frequency(e.bytes[1]) / rate_;
    v.phase = 0;
    // Phase, level and age restart, so a reused voice begins its attack from zero.
    v.level = 0;
    v.age = 0;
    v.started = ++count_;
}

void OwnVoice::off(const MidiEvent& e) {
    // The oldest held voice of that channel and pitch.
    Voice* found = nullptr;
    for (Voice& v : voices_) {
        if (v.active && v.held && v.channel == e.channel() && v.pitch == e.bytes[1] &&
            (found == nullptr || v.started < found->started)) {
            found = &v;
        }
    }
    if (found != nullptr) {
        // Only starts the release: run() fades the voice and frees it once it is quiet. An off
        // that matches no held voice does nothing.
        found->held = false;
    }
}

// Voices and their phases carry over from one call to the next, so blocks must be rendered in
// order without gaps. Events must be sorted by frame, and those at frame n or later are not
// played.
void OwnVoice::run(const std::vector<MidiEvent>& events, const uint32_t n,
                   std::vector<float>& audio) {
    const double attack = 0.003 * rate_;                  // samples to full level
    // A factor applied once a sample: the distance to the sustain level shrinks to 1/e in 0.12 s,
    // and a released note to 1/e in 6 ms.
    const double decay = std::exp(-1.0 / (0.12 * rate_)); // towards the sustain level
    const double release = std::exp(-1.0 / (0.006 * rate_));
    constexpr double sustain = 0.55;
    audio.assign(n, 0.0f);
    size_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Applies every event due by this sample before computing it, so several in one frame take
        // effect together, in their given order.
        while (next < events.size() && events[next].frame <= i) {
            const MidiEvent& e = events[next++];
            if (e.note_on()) {
                on(e);
            } else if (e.note_off()) {
                off(e);
            }
        }
        double s = 0;
        for (Voice& v : voices_) {
            if (!v.active) {
                continue;
            }
            if (v.held) {
                // A straight rise over about 144 samples at 48 kHz, then an exponential fall from
                // full level towards 0.55.
                v.level = v.age < attack ? (v.age + 1) / attack
                                         : sustain + (v.level - sustain) * decay;
            } else {
                // Release starts from the level reached, even in the middle of the attack, so
                // there is no jump. From the sustain level it takes about 52 ms to fall below the
                // threshold.
                v.level *= release;
                if (v.level < 1e-4) {
                    v.active = false;  // silent from here: exactly 0
                    continue;
                }
            }
            v.age += 1;
            v.phase += v.freq;
            // Keeps the phase within one cycle, so that it loses no precision on long notes.
            v.phase -= std::floor(v.phase);
            // A sawtooth of the harmonics below a fifth of the sample rate,
            // softened: a bass line's low notes carry on small speakers.
            const double w = 2 * std::numbers::pi * v.phase;
            double wave = 0;
            // The limit keeps harmonics well below half the sample rate, where they would alias.
            // At 48 kHz it is 9600 Hz: a 3000 Hz note gets three harmonics, a 440 Hz note all
            // eight.
            for (int h = 1; h <= 8 && h * v.freq < 0.2; ++h) {
                wave += std::sin(h * w) / (h * h > 1 ? 0.7 * h * h : 1.0);
            }
            s += v.gain * v.level * wave;
        }
        audio[i] = static_cast<float>(s);
    }
}

namespace {

std::string fixed(const double v, const int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

}  // namespace

// Walks the grid and the notes side by side, giving each note to the step whose span it starts in.
// Both must be sorted by frame, and lanes needs an entry for every step index found in the grid.
void write_midi_trace(std::ostream& out, const std::vector<Note>& notes,
                      const std::vector<MidiEvent>& grid, const std::vector<StepLanes>& lanes,
                      const Transport& transport, const double sample_rate, const uint64_t frames) {
    const double beats_a_frame = transport.bpm / 60.0 / sample_rate;
    const auto when = [&](const uint64_t frame) {
        // The bar and beat are the transport's, counted from 1. In 4/4, beat position 3.9997 is
        // shown as bar 2 beat 1.000 instead of bar 1 beat 5.000.
        const double beats = transport.beats_at(frame, sample_rate);
        // Rounded to the thousandth of a beat shown, so that a note a hair
        // before a bar line is shown on it, in the bar it begins.
        const double shown = std::nearbyint(beats * 1000) / 1000;
        const double bar = std::floor(shown / transport.beats_per_bar);
        std::ostringstream s;
        s << std::setw(4) << static_cast<long>(bar) + 1 << std::setw(7)
          << fixed(shown - bar * transport.beats_per_bar + 1, 3) << std::setw(9)
          << fixed(static_cast<double>(frame) / sample_rate, 3);
        return s.str();
    };
    const auto step_of = [&](const uint64_t frame) -> std::optional<size_t> {
        // The last step begun at or before the frame.
        const auto it = std::upper_bound(grid.begin(), grid.end(), frame,
                                         [](const uint64_t f, const MidiEvent& g) { return f < g.frame; });
        // Before the first step there is no step to name, and stepping back from begin() would be
        // invalid.
        if (it == grid.begin()) {
            return std::nullopt;
        }
        return static_cast<size_t>(it - grid.begin() - 1);
    };
    out << " bar   beat     time  step  note   vel   beats    secs  lanes\n";
    const auto line = [&](const uint64_t frame, const std::string& step, const std::string& note,
                          const std::string& rest, const std::vector<std::string>& facts) {
        std::string l = when(frame) + std::string(6 - std::min<size_t>(6, step.size()), ' ') + step +
                        "  " + note + std::string(5 - std::min<size_t>(5, note.size()), ' ') + rest;
        std::string f;
        for (const auto& x : facts) {
            f += (f.empty() ? "" : ", ") + x;
        }
        if (!f.empty()) {
            // Facts start at column 56, or one space after a longer line.
            l += std::string(l.size() < 56 ? 56 - l.size() : 1, ' ') + f;
        }
        l.erase(l.find_last_not_of(' ') + 1);
        out << l << "\n";
    };

    size_t next_note = 0;
    const auto note_line = [&](const Note& n, const std::optional<size_t> at, const uint32_t hit,
                               const uint32_t hits) {
        std::vector<std::string> facts;
        std::string step = "?";
        if (at) {
            // The position in the grid and the step's number differ: the grid runs on through
            // repeats of the pattern, while this byte picks the lane.
            const size_t k = grid[*at].bytes[1];
            const StepLanes& s = lanes[k];
            step = std::to_string(k + 1);
            if (s.trig == 3 || s.trig == 2) {
                // A slide or tie: its note-on comes with the note before's
                // off in the same frame, or after silence it plays.
                const auto legato = std::find_if(notes.begin(), notes.end(), [&](const Note& m) {
                    return m.on < n.on && m.off == n.on && m.channel == n.channel;
                });
                // The remark about silence is made only for the step's first note, since later
                // ones follow notes of the same step.
                if (s.trig == 3 && legato != notes.end()) {
                    facts.push_back("slide from " + note_name(legato->pitch));
                } else if (hit == 1) {
                    facts.push_back(std::string(s.trig == 3 ? "slide" : "tie") +
                                    " after silence: played");
                }
            }
            if (s.ratchet > 1) {
                facts.push_back("ratchet " + std::to_string(hit) + "/" + std::to_string(s.ratchet));
            } else if (hits > 1) {
                facts.push_back("note " + std::to_string(hit) + " of " + std::to_string(hits));
            }
            if (s.velocity != 0) {
                facts.push_back("accent");
            }
            if (s.condition != 0) {
                facts.push_back(s.condition_label + ": sounds");
            }
            // Held into later steps by ties, and legato into a slide's note.
            const auto last = step_of(n.off > n.on ? n.off - 1 : n.on);
            if (last && *last != *at) {
                facts.push_back("held through step " + std::to_string(grid[*last].bytes[1] + 1));
            }
            // Looks for a note that starts exactly where this one ends, on the same channel, and
            // on the first frame of a slide step; a later ratchet hit within that step does not
            // count.
            const auto into = std::find_if(notes.begin(), notes.end(), [&](const Note& m) {
                const auto where = step_of(m.on);
                return m.on > n.on && m.on == n.off && m.channel == n.channel && where &&
                       grid[*where].frame == m.on && lanes[grid[*where].bytes[1]].trig == 3;
            });
            if (into != notes.end()) {
                facts.push_back("slides into " + note_name(into->pitch));
            }
        }
        if (n.cut) {
            facts.push_back("cut at the end");
        }
        const double length = static_cast<double>(n.off - n.on);
        std::ostringstream rest;
        // Without the cast the velocity byte would be printed as a character.
        rest << std::setw(5) << static_cast<int>(n.velocity) << std::setw(8)
             << fixed(length * beats_a_frame, 3) << std::setw(8) << fixed(length / sample_rate, 3);
        line(n.on, step, note_name(n.pitch), rest.str(), facts);
    };

    // Notes before the first step, if any (none should be).
    while (next_note < notes.size() && (grid.empty() || notes[next_note].on < grid[0].frame)) {
        note_line(notes[next_note++], std::nullopt, 1, 1);
    }
    for (size_t i = 0; i < grid.size(); ++i) {
        const uint64_t begin = grid[i].frame;
        // A step lasts until the next one begins, and the last until the render's end.
        const uint64_t end = i + 1 < grid.size() ? grid[i + 1].frame : frames;
        const size_t k = grid[i].bytes[1];
        const StepLanes& s = lanes[k];
        size_t first = next_note;
        // next_note only moves forward, so each note is printed under one step and the whole walk
        // passes over the notes once.
        while (next_note < notes.size() && notes[next_note].on < end) {
            ++next_note;
        }
        const auto hits = static_cast<uint32_t>(next_note - first);
        for (uint32_t h = 0; h < hits; ++h) {
            note_line(notes[first + h], i, h + 1, hits);
        }
        if (hits > 0) {
            continue;
        }
        // A step that started no note: one sounding through its start is
        // held (a tie, or a slide onto the same note); else it rests.
        const auto held = std::find_if(notes.begin(), notes.end(),
                                       [&](const Note& m) { return m.on < begin && m.off > begin; });
        std::vector<std::string> facts;
        std::string mark = "-";
        // Being held is tested first, so a note sounding through the step is reported whatever the
        // step's own lanes say.
        if (held != notes.end()) {
            mark = "~";
            facts.push_back(std::string(s.trig == 3   ? "slide onto the same note: "
                                        : s.trig == 2 ? "tie: "
                                                      : "") +
                            note_name(held->pitch) + " held");
        } else if (s.trig == 1) {
            facts.push_back("rest");
        } else if (s.condition != 0) {
            facts.push_back(s.condition_label + ": rests");
        } else {
            facts.push_back(s.trig == 2 ? "tie: nothing to hold" : "silent");
        }
        line(begin, std::to_string(k + 1), mark, "", facts);
    }
    // Notes that start at or after the given end go under the last step, so none goes missing from
    // the trace.
    while (next_note < notes.size()) {
        note_line(notes[next_note++], grid.empty() ? std::nullopt : std::optional<size_t>(grid.size() - 1), 1, 1);
    }
}

}  // namespace quorvel::render
