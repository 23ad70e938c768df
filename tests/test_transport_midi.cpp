// The judge of MIDI recorded from a host's transport, against a small
// made-up run: 120 BPM at 48 kHz, so a 1/16 step (a quarter of a beat) is
// 6000 frames; the transport rolls from bar 1 beat 1 for four steps and
// stands; the plug-in plays notes 60, 62, 64, 65 at the steps' starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport_midi.h"

namespace quorvel::test {
namespace {

constexpr int64_t period = 256;
constexpr int64_t roll = 4 * period;  // the first rolling cycle's time
constexpr int64_t halt = 96 * period;  // the first cycle standing again
constexpr int64_t shift = 100000;     // the recording's clock against the master's

TransportLog run() {
    TransportLog log;
    for (int64_t time = 0, frame = 0; time < 120 * period; time += period) {
        Cycle c;
        c.time = time;
        c.rolling = time >= roll && time < halt;
        c.frame = frame;
        c.beats = static_cast<double>(frame) / 24000.0;
        log.cycles.push_back(c);
        frame += c.rolling ? period : 0;
    }
    log.commands = {roll - period, halt - period};
    return log;
}

std::vector<MidiEvent> record(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& events) {
    std::vector<MidiEvent> dump = {{roll - period - shift, {0xF8}}, {halt - period - shift, {0xF8}}};
    for (const auto& [time, bytes] : events) {
        dump.push_back({time - shift, bytes});
    }
    return dump;
}

TEST(TransportMidi, JudgesNotesAgainstTheTransport) {
    using E = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;
    const E on_time = {{roll, {0x90, 60, 100}},        {roll + 3000, {0x80, 60, 0}},
                       {roll + 6000, {0x90, 62, 100}}, {roll + 9000, {0x80, 62, 0}},
                       {roll + 12000, {0x90, 64, 100}}, {roll + 15000, {0x80, 64, 0}},
                       {roll + 18000, {0x90, 65, 100}}, {halt, {0x80, 65, 0}}};
    // on_time with the event at `at` made `e`, or taken out when e is empty.
    using Changes = std::vector<std::pair<size_t, std::pair<int64_t, std::vector<uint8_t>>>>;
    const auto with = [&](const Changes& changes) {
        E changed = on_time;
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->second.second.empty()) {
                changed.erase(changed.begin() + static_cast<long>(it->first));
            } else {
                changed[it->first] = it->second;
            }
        }
        return changed;
    };
    E extra = on_time;
    extra.push_back({halt + 2000, {0x90, 60, 100}});
    extra.push_back({halt + 2500, {0x80, 60, 0}});
    E other_channel = on_time;
    other_channel.push_back({halt + 2000, {0x91, 60, 100}});
    const struct {
        const char* what;
        E events;
        const char* failure;  // a part of the message, or empty for a pass
    } cases[] = {
        {"on time", on_time, ""},
        {"a period late", with({{4, {roll + 12000 + period, {0x90, 64, 100}}}}), ""},
        {"a frame more than a period late", with({{4, {roll + 12001 + period, {0x90, 64, 100}}}}),
         "note 3: expected note 64 at frame 13024, played note 64 at frame 13281"},
        {"a note out of order", with({{2, {roll + 6000, {0x90, 64, 100}}}, {3, {roll + 9000, {0x80, 64, 0}}}}), "note 2: expected note 62"},
        {"a step without its note", with({{6, {}}, {7, {}}}), "no more notes were played"},
        {"a note left sounding at the stop", with({{7, {halt + period + 1, {0x80, 65, 0}}}}),
         "note 65 still sounds 256 frames after the transport stopped at frame 24576"},
        {"a note while the transport stands", extra, "while the transport stood (frames 24576 to the end)"},
        {"a note on another channel", other_channel, ""},
        {"a note-off without its note-on", with({{1, {roll + 3000, {0x80, 61, 0}}}}),
         "a note-off for note 61 at frame 4024"},
    };
    Pattern p;
    p.notes = {60, 62, 64, 65};
    for (const auto& c : cases) {
        const auto v = judge(run(), record(c.events), p);
        if (*c.failure == '\0') {
            EXPECT_EQ(v.failure, "") << c.what;
            EXPECT_EQ(v.expected.size(), 4U) << c.what;
            EXPECT_EQ(v.stands, 1) << c.what;
        } else {
            EXPECT_NE(v.failure.find(c.failure), std::string::npos) << c.what << ": " << v.failure;
        }
    }
}

// A tempo change while rolling moves the steps' starts; a jump of the
// position starts the step it lands in at once, mid-step or not.
TEST(TransportMidi, FollowsTempoChangesAndJumps) {
    TransportLog log;
    log.commands = {0};
    int64_t frame = 0;
    for (int64_t time = period; time < 200 * period; time += period) {
        Cycle c;
        c.time = time;
        c.rolling = true;
        c.frame = frame;
        // 120 BPM, then 60 BPM from frame 12800 (half a beat in), then a jump
        // to beat 9.6 at frame 25600.
        c.bpm = frame < 12800 ? 120.0 : 60.0;
        c.beats = frame < 12800    ? static_cast<double>(frame) / 24000.0
                  : frame < 25600 ? 12800.0 / 24000.0 + static_cast<double>(frame - 12800) / 48000.0
                                  : 9.6 + static_cast<double>(frame - 25600) / 48000.0;
        log.cycles.push_back(c);
        frame += period;
    }
    Pattern p;
    p.notes = {60, 62, 64, 65, 67, 69, 71, 72};
    const auto v = judge(log, {{0, {0xF8}}}, p);
    // Steps 0 to 2 at 120 BPM, 6000 frames apart; step 3 at 60 BPM, 10400
    // frames after the change; the jump lands in step 38 (9.6 / 0.25), and
    // the steps go on 12000 frames apart from beat 9.75.
    const std::vector<int64_t> times = {period,         period + 6000,  period + 12000, period + 23200,
                                        period + 25600, period + 32800, period + 44800};
    const std::vector<int> notes = {60, 62, 64, 65, 71, 72, 60};
    ASSERT_EQ(v.expected.size(), times.size()) << v.expected.back().time;
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(v.expected[i].time, times[i]) << i;
        EXPECT_EQ(v.expected[i].note, notes[i]) << i;
    }
    EXPECT_NE(v.failure.find("no more notes were played"), std::string::npos) << v.failure;
}

// The steps' lanes: eight steps, rolling from `roll` through the eighth
// step's start; a tie after a note holds it, one after a rest plays, a
// slide ends the note before in its note's frame, after it, and a ratchet
// of three plays at thirds of its step.
TEST(TransportMidi, JudgesTheLanes) {
    TransportLog log;
    for (int64_t time = 0; time < 200 * period; time += period) {
        Cycle c;
        c.time = time;
        c.rolling = time >= roll && time < roll + 184 * period;
        c.frame = std::clamp<int64_t>(time - roll, 0, 184 * period);
        c.beats = static_cast<double>(c.frame) / 24000.0;
        log.cycles.push_back(c);
    }
    log.commands = {roll - period, roll + 183 * period};
    const auto record_lanes = [&](const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& events) {
        std::vector<MidiEvent> dump = {{roll - period - shift, {0xF8}}, {roll + 183 * period - shift, {0xF8}}};
        for (const auto& [time, bytes] : events) {
            dump.push_back({roll + time - shift, bytes});
        }
        return dump;
    };
    using E = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;
    const E played = {{0, {0x90, 60, 100}},     {9000, {0x80, 60, 0}},   // tied through step 2
                      {18000, {0x90, 65, 100}}, {24000, {0x90, 67, 100}}, {24000, {0x80, 65, 0}},
                      {27000, {0x80, 67, 0}},   {30000, {0x90, 69, 100}}, {33000, {0x80, 69, 0}},
                      {36000, {0x90, 71, 100}}, {37000, {0x80, 71, 0}},   {38000, {0x90, 71, 100}},
                      {39000, {0x80, 71, 0}},   {40000, {0x90, 71, 100}}, {41000, {0x80, 71, 0}},
                      {42000, {0x90, 72, 100}}, {45000, {0x80, 72, 0}}};
    const auto with = [&](const std::vector<std::pair<size_t, E>>& changes) {
        E changed;
        for (size_t i = 0; i < played.size(); ++i) {
            bool replaced = false;
            for (const auto& [at, instead] : changes) {
                if (at == i) {
                    changed.insert(changed.end(), instead.begin(), instead.end());
                    replaced = true;
                }
            }
            if (!replaced) {
                changed.push_back(played[i]);
            }
        }
        return changed;
    };
    const struct {
        const char* what;
        E events;
        const char* failure;  // a part of the message, or empty for a pass
    } cases[] = {
        {"as the lanes say", played, ""},
        {"the tie played again", with({{1, {{6000, {0x80, 60, 0}}, {6000, {0x90, 60, 100}}, {9000, {0x80, 60, 0}}}}}),
         "the tie at frame 7024 does not hold note 60 on through it"},
        {"the tie ended at its start", with({{1, {{6000, {0x80, 60, 0}}}}}), "the tie at frame 7024 does not hold"},
        {"a note in the rest", with({{2, {{12000, {0x90, 64, 100}}, {15000, {0x80, 64, 0}}, {18000, {0x90, 65, 100}}}}}),
         "note 2: expected note 65 at frame 19024, played note 64 at frame 13024"},
        {"the tie after the rest held as one", with({{2, {}}, {4, {}}}), "the slide at frame 25024"},
        {"the slide's old note ended before its new one began",
         with({{3, {{24000, {0x80, 65, 0}}, {24000, {0x90, 67, 100}}}}, {4, {}}}), "the slide at frame 25024 from note 65"},
        {"the slide's old note ended a frame late", with({{4, {{24001, {0x80, 65, 0}}}}}), "the slide at frame 25024"},
        {"the slide's old note ended a step early", with({{4, {}}, {2, {{18000, {0x90, 65, 100}}, {21000, {0x80, 65, 0}}}}}),
         "the slide at frame 25024"},
        {"a ratchet of two", with({{10, {}}, {11, {}}, {12, {{39000, {0x90, 71, 100}}}}}),
         "note 6: expected note 71 at frame 39024, played note 71 at frame 40024"},
    };
    Pattern p;
    p.notes = {60, 62, 64, 65, 67, 69, 71, 72};
    p.trigs = {Trig::play, Trig::tie, Trig::rest, Trig::tie, Trig::slide, Trig::play, Trig::play, Trig::play};
    p.ratchets = {1, 1, 1, 1, 1, 1, 3, 1};
    for (const auto& c : cases) {
        const auto v = judge(log, record_lanes(c.events), p);
        if (*c.failure == '\0') {
            EXPECT_EQ(v.failure, "") << c.what;
            EXPECT_EQ(v.expected.size(), 8U) << c.what;
            EXPECT_EQ(v.rests, 1) << c.what;
            EXPECT_EQ(v.ties, 1) << c.what;
            EXPECT_EQ(v.slides, 1) << c.what;
            EXPECT_EQ(v.ratchet_notes, 3) << c.what;
        } else {
            EXPECT_NE(v.failure.find(c.failure), std::string::npos) << c.what << ": " << v.failure;
        }
    }
}

TEST(TransportMidi, ReadsTheLogAndTheDump) {
    TransportLog log;
    EXPECT_EQ(parse_log("cycle 1000 1 6144 1 2 491 1920 120.000000 4 4\n"
                        "cycle 1256 0 6400 1 2 1003 1920 90.000000 4 4\n"
                        "command 1000 roll\n",
                        log),
              "");
    ASSERT_EQ(log.cycles.size(), 2U);
    EXPECT_TRUE(log.cycles[0].rolling);
    EXPECT_FALSE(log.cycles[1].rolling);
    EXPECT_DOUBLE_EQ(log.cycles[0].beats, 1.0 + 491.0 / 1920.0);
    EXPECT_DOUBLE_EQ(log.cycles[1].bpm, 90.0);
    EXPECT_NE(parse_log("cycle 1000 1 frame\n", log), "");

    std::vector<MidiEvent> dump;
    EXPECT_EQ(parse_dump("jack_midi_dump started\n"
                         "  55296: f8\n"
                         "  55808: 90 45 64 note on  (channel  0): pitch  69, velocity 100\n",
                         dump),
              "");
    ASSERT_EQ(dump.size(), 2U);
    EXPECT_EQ(dump[1].time, 55808);
    EXPECT_EQ(dump[1].bytes, (std::vector<uint8_t>{0x90, 0x45, 0x64}));
}

}  // namespace
}  // namespace quorvel::test
