// A JACK timebase master for the real-host tests: it takes over JACK's
// transport, fills in the bar, beat and tick of every cycle from the frame
// with a tempo map of its own, and rolls, stops, locates and re-tempos the
// transport at given times, read as a small script on standard input:
//
//     0.5 roll
//     2.5 stop
//     3.0 locate 3 2.5      (bar 3, beat 2.5: halfway through the second beat)
//     3.5 roll
//     4.0 tempo 90          (from the position where the transport is then)
//     6.0 quit
//
// The times are seconds of JACK frames from the first cycle after the client
// connected its port `marks` (to the port that --connect names, if given).  A
// tempo change keeps the position in beats where it is and changes only how
// fast it moves on from there.  At each command it sends one MIDI clock byte
// (0xF8) on its port `marks`, at the cycle's first frame, so that a MIDI
// recording can be lined up with its log.
//
// At the end it prints, for every cycle it ran, what the transport was then
// (as the other clients read it in that cycle) and the commands:
//
//     cycle FRAME_TIME STATE FRAME BAR BEAT TICK TICKS_PER_BEAT BPM BEATS_PER_BAR BEAT_TYPE
//     command FRAME_TIME WHAT...
//
// usage: jack_timebase [--name NAME] [--connect PORT] [--bpm BPM] [--beats-per-bar N]
//                     [--beat-type N] < SCRIPT

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double ticks_per_beat = 1920.0;

enum class What { roll, stop, locate, tempo, quit };

struct Command {
    double at = 0.0;  // seconds
    What what = What::quit;
    double a = 0.0, b = 0.0;
    std::string text;
};

struct Cycle {
    jack_nframes_t frame_time;
    jack_transport_state_t state;
    jack_position_t pos;
};

// The tempo map: the position in beats from bar 1 beat 1 moves on linearly
// from an anchor.  Read and written on the process thread alone (JACK calls
// the timebase callback there too).
struct Map {
    double anchor_frame = 0.0;
    double anchor_beats = 0.0;
    double bpm = 120.0;
    double beats_per_bar = 4.0;
    double beat_type = 4.0;
    double rate = 48000.0;

    double beats(double frame) const { return anchor_beats + (frame - anchor_frame) * bpm / (60.0 * rate); }
    double frame(double beats) const { return anchor_frame + (beats - anchor_beats) * 60.0 * rate / bpm; }
};

struct State {
    jack_client_t* client = nullptr;
    jack_port_t* marks = nullptr;
    Map map;
    std::vector<Command> script;
    size_t next = 0;
    jack_nframes_t elapsed = 0;
    std::vector<Cycle> cycles;  // reserved up front: no allocation while running
    std::vector<std::pair<jack_nframes_t, size_t>> done;  // reserved too
    std::atomic<bool> started{false};  // the script's clock runs
    std::atomic<bool> finished{false};
    std::atomic<bool> overflow{false};
};

void fill(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* arg) {
    const auto& m = static_cast<State*>(arg)->map;
    double beats = m.beats(static_cast<double>(pos->frame));
    if (beats < 0.0) {
        beats = 0.0;
    }
    // Whole ticks, as JACK counts them: the beat and bar follow from them,
    // so that a beat's fraction never rounds up to a whole beat.
    const double all_ticks = std::floor(beats * ticks_per_beat + 1e-6);
    const double whole_beats = std::floor(all_ticks / ticks_per_beat);
    const double bar_index = std::floor(whole_beats / m.beats_per_bar);
    pos->valid = JackPositionBBT;
    pos->bar = static_cast<int32_t>(bar_index) + 1;
    pos->beat = static_cast<int32_t>(whole_beats - bar_index * m.beats_per_bar) + 1;
    pos->tick = static_cast<int32_t>(all_ticks - whole_beats * ticks_per_beat);
    pos->bar_start_tick = bar_index * m.beats_per_bar * ticks_per_beat;
    pos->beats_per_bar = static_cast<float>(m.beats_per_bar);
    pos->beat_type = static_cast<float>(m.beat_type);
    pos->ticks_per_beat = ticks_per_beat;
    pos->beats_per_minute = m.bpm;
}

int process(jack_nframes_t nframes, void* arg) {
    auto& s = *static_cast<State*>(arg);
    void* marks = jack_port_get_buffer(s.marks, nframes);
    jack_midi_clear_buffer(marks);
    Cycle c{};
    c.frame_time = jack_last_frame_time(s.client);
    c.state = jack_transport_query(s.client, &c.pos);
    if (s.cycles.size() < s.cycles.capacity()) {
        s.cycles.push_back(c);
    } else {
        s.overflow = true;
    }

    if (!s.started) {
        return 0;
    }
    const double now = static_cast<double>(s.elapsed) / s.map.rate;
    while (s.next < s.script.size() && s.script[s.next].at <= now) {
        const Command& cmd = s.script[s.next];
        switch (cmd.what) {
            case What::roll:
                jack_transport_start(s.client);
                break;
            case What::stop:
                jack_transport_stop(s.client);
                break;
            case What::locate: {
                const double beats = (cmd.a - 1.0) * s.map.beats_per_bar + (cmd.b - 1.0);
                const double frame = std::round(s.map.frame(beats));
                jack_transport_locate(s.client, frame > 0.0 ? static_cast<jack_nframes_t>(frame) : 0);
                break;
            }
            case What::tempo: {
                // From the next cycle's first frame: this cycle's position
                // is given already, at the old tempo.
                const auto here = static_cast<double>(c.pos.frame) +
                                  (c.state == JackTransportRolling ? static_cast<double>(nframes) : 0.0);
                s.map.anchor_beats = s.map.beats(here);
                s.map.anchor_frame = here;
                s.map.bpm = cmd.a;
                break;
            }
            case What::quit:
                s.finished = true;
                break;
        }
        const jack_midi_data_t clock = 0xF8;
        jack_midi_event_write(marks, 0, &clock, 1);
        if (s.done.size() < s.done.capacity()) {
            s.done.emplace_back(c.frame_time, s.next);
        }
        ++s.next;
    }
    s.elapsed += nframes;
    return 0;
}

bool parse(std::istream& in, std::vector<Command>& script) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        Command c;
        std::string what;
        if (!(words >> c.at)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            std::fprintf(stderr, "jack_timebase: line %d: no time: %s\n", number, line.c_str());
            return false;
        }
        words >> what;
        bool ok = true;
        if (what == "roll") {
            c.what = What::roll;
        } else if (what == "stop") {
            c.what = What::stop;
        } else if (what == "quit") {
            c.what = What::quit;
        } else if (what == "locate") {
            c.what = What::locate;
            ok = static_cast<bool>(words >> c.a >> c.b) && c.a >= 1.0 && c.b >= 1.0;
        } else if (what == "tempo") {
            c.what = What::tempo;
            ok = static_cast<bool>(words >> c.a) && c.a >= 1.0 && c.a <= 1000.0;
        } else {
            ok = false;
        }
        if (!ok || (!script.empty() && c.at < script.back().at)) {
            std::fprintf(stderr,
                         "jack_timebase: line %d: expected 'SECONDS roll|stop|quit', "
                         "'SECONDS locate BAR BEAT' or 'SECONDS tempo BPM', in time order: %s\n",
                         number, line.c_str());
            return false;
        }
        c.text = what;
        if (c.what == What::locate) {
            c.text += " " + std::to_string(c.a) + " " + std::to_string(c.b);
        } else if (c.what == What::tempo) {
            c.text += " " + std::to_string(c.a);
        }
        script.push_back(c);
    }
    if (script.empty() || script.back().what != What::quit) {
        std::fprintf(stderr, "jack_timebase: the script must end with 'SECONDS quit'\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    State s;
    std::string name = "timebase", connect;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "jack_timebase: %s needs a value\n", option.c_str());
            return 2;
        }
        const char* value = argv[++i];
        char* end = nullptr;
        const double number = std::strtod(value, &end);
        const bool numeric = end != value && *end == '\0' && number >= 1.0 && number <= 1000.0;
        if (option == "--name") {
            name = value;
        } else if (option == "--connect") {
            connect = value;
        } else if (option == "--bpm" && numeric) {
            s.map.bpm = number;
        } else if (option == "--beats-per-bar" && numeric) {
            s.map.beats_per_bar = number;
        } else if (option == "--beat-type" && numeric) {
            s.map.beat_type = number;
        } else {
            std::fprintf(stderr,
                         "usage: jack_timebase [--name NAME] [--connect PORT] [--bpm BPM] "
                         "[--beats-per-bar N] [--beat-type N] < SCRIPT\n");
            return 2;
        }
    }
    if (!parse(std::cin, s.script)) {
        return 2;
    }

    jack_status_t status{};
    s.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (s.client == nullptr) {
        std::fprintf(stderr, "jack_timebase: cannot connect to the JACK server (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    s.map.rate = jack_get_sample_rate(s.client);
    const double seconds = s.script.back().at + 1.0;
    s.cycles.reserve(static_cast<size_t>(seconds * s.map.rate / 16.0) + 16);
    s.done.reserve(s.script.size());
    s.marks = jack_port_register(s.client, "marks", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (s.marks == nullptr || jack_set_process_callback(s.client, process, &s) != 0 ||
        jack_set_timebase_callback(s.client, 0, fill, &s) != 0) {
        std::fprintf(stderr, "jack_timebase: cannot become the timebase master\n");
        jack_client_close(s.client);
        return 1;
    }
    // The transport stands at bar 1 beat 1 until the script says otherwise.
    jack_transport_stop(s.client);
    if (jack_activate(s.client) != 0) {
        std::fprintf(stderr, "jack_timebase: cannot activate the client\n");
        jack_client_close(s.client);
        return 1;
    }
    if (!connect.empty() && jack_connect(s.client, jack_port_name(s.marks), connect.c_str()) != 0) {
        std::fprintf(stderr, "jack_timebase: cannot connect its marks to %s\n", connect.c_str());
        jack_client_close(s.client);
        return 1;
    }
    s.started = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 4.0 + 30.0);
    while (!s.finished) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "jack_timebase: the server ran too few cycles to reach the script's end\n");
            jack_client_close(s.client);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_release_timebase(s.client);
    jack_deactivate(s.client);
    jack_client_close(s.client);

    for (const Cycle& c : s.cycles) {
        std::printf("cycle %u %d %u %d %d %d %.0f %.6f %.0f %.0f\n", c.frame_time, static_cast<int>(c.state),
                    c.pos.frame, c.pos.bar, c.pos.beat, c.pos.tick, c.pos.ticks_per_beat,
                    c.pos.beats_per_minute, static_cast<double>(c.pos.beats_per_bar),
                    static_cast<double>(c.pos.beat_type));
    }
    for (const auto& [time, index] : s.done) {
        std::printf("command %u %s\n", time, s.script[index].text.c_str());
    }
    if (s.overflow) {
        std::fprintf(stderr, "jack_timebase: more cycles than expected; the log is cut short\n");
        return 1;
    }
    return 0;
}
