// A MIDI keyboard for the real-host tests: it plays keys on its port `keys`
// at positions of JACK's transport while it rolls, read as a small script on
// standard input, one key a line, in the order of their positions:
//
//     1 2.75 on 65          (bar 1, beat 2.75: note-on of F4 on channel 1)
//     1 3.25 off 65
//     2 1.5 on 70 3         (on channel 3)
//
// A key is sent in the first rolling cycle whose span of beats reaches its
// position, at the frame in that cycle where the position falls, from the
// bar, beat and tick that the timebase master gives (so to a tick).  With
// --connect it connects `keys` to the port named.  It ends once every key
// is sent, and prints each as it went out, with its frame in JACK's frame
// time as `jack_midi_dump -a` prints it:
//
//     key FRAME_TIME on|off NOTE CHANNEL
//
// usage: jack_keys [--name NAME] [--connect PORT] [--timeout SECONDS] < SCRIPT

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Key {
    double bar = 1.0, beat = 1.0;  // from 1, as JACK counts them
    bool on = true;
    int note = 60;
    int channel = 1;  // 1..16
    jack_nframes_t sent_at = 0;  // JACK frame time
};

struct State {
    jack_client_t* client = nullptr;
    jack_port_t* keys = nullptr;
    std::vector<Key> script;  // sized before the client runs; only sent_at changes
    std::atomic<size_t> sent{0};  // keys sent, in script order
};

int process(const jack_nframes_t nframes, void* const arg) {
    auto& s = *static_cast<State*>(arg);
    void* const out = jack_port_get_buffer(s.keys, nframes);
    jack_midi_clear_buffer(out);
    jack_position_t pos{};
    const jack_transport_state_t state = jack_transport_query(s.client, &pos);
    if (state != JackTransportRolling || (pos.valid & JackPositionBBT) == 0 || pos.beats_per_minute <= 0.0 ||
        pos.ticks_per_beat <= 0.0) {
        return 0;
    }
    const double now = (pos.bar - 1) * static_cast<double>(pos.beats_per_bar) + (pos.beat - 1) +
                       pos.tick / pos.ticks_per_beat;
    const double frames_per_beat = 60.0 * pos.frame_rate / pos.beats_per_minute;
    const jack_nframes_t cycle_start = jack_last_frame_time(s.client);
    size_t next = s.sent.load(std::memory_order_relaxed);
    jack_nframes_t last = 0;  // a cycle's events go out in time order
    while (next < s.script.size()) {
        Key& k = s.script[next];
        const double beats = (k.bar - 1.0) * static_cast<double>(pos.beats_per_bar) + (k.beat - 1.0);
        const double ahead = std::round((beats - now) * frames_per_beat);
        if (ahead >= static_cast<double>(nframes)) {
            break;
        }
        jack_nframes_t at = ahead > 0.0 ? static_cast<jack_nframes_t>(ahead) : 0;
        at = at < last ? last : at;
        const jack_midi_data_t message[3] = {
            static_cast<jack_midi_data_t>((k.on ? 0x90 : 0x80) | (k.channel - 1)),
            static_cast<jack_midi_data_t>(k.note), static_cast<jack_midi_data_t>(k.on ? 100 : 0)};
        if (jack_midi_event_write(out, at, message, sizeof message) != 0) {
            break;  // no room this cycle: the next one sends it
        }
        k.sent_at = cycle_start + at;
        last = at;
        ++next;
    }
    s.sent.store(next, std::memory_order_release);
    return 0;
}

bool parse(std::istream& in, std::vector<Key>& script) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        std::string what;
        Key k;
        bool ok = static_cast<bool>(words >> k.bar >> k.beat >> what >> k.note) && k.bar >= 1.0 && k.beat >= 1.0 &&
                  (what == "on" || what == "off") && k.note >= 0 && k.note <= 127;
        if (ok && !(words >> k.channel)) {
            k.channel = 1;
        }
        ok = ok && k.channel >= 1 && k.channel <= 16;
        k.on = what == "on";
        if (!ok || (!script.empty() && (k.bar < script.back().bar ||
                                         (k.bar == script.back().bar && k.beat < script.back().beat)))) {
            std::fprintf(stderr,
                         "jack_keys: line %d: expected 'BAR BEAT on|off NOTE [CHANNEL]', "
                         "in the order of the positions: %s\n",
                         number, line.c_str());
            return false;
        }
        script.push_back(k);
    }
    if (script.empty()) {
        std::fprintf(stderr, "jack_keys: the script holds no key\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    State s;
    std::string name = "keys", connect;
    double timeout = 30.0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "jack_keys: %s needs a value\n", option.c_str());
            return 2;
        }
        const char* const value = argv[++i];
        char* end = nullptr;
        const double number = std::strtod(value, &end);
        if (option == "--name") {
            name = value;
        } else if (option == "--connect") {
            connect = value;
        } else if (option == "--timeout" && end != value && *end == '\0' && number > 0.0) {
            timeout = number;
        } else {
            std::fprintf(stderr, "usage: jack_keys [--name NAME] [--connect PORT] [--timeout SECONDS] < SCRIPT\n");
            return 2;
        }
    }
    if (!parse(std::cin, s.script)) {
        return 2;
    }

    jack_status_t status{};
    s.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (s.client == nullptr) {
        std::fprintf(stderr, "jack_keys: cannot connect to the JACK server (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    s.keys = jack_port_register(s.client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (s.keys == nullptr || jack_set_process_callback(s.client, process, &s) != 0 ||
        jack_activate(s.client) != 0) {
        std::fprintf(stderr, "jack_keys: cannot start its client\n");
        jack_client_close(s.client);
        return 1;
    }
    if (!connect.empty() && jack_connect(s.client, jack_port_name(s.keys), connect.c_str()) != 0) {
        std::fprintf(stderr, "jack_keys: cannot connect its keys to %s\n", connect.c_str());
        jack_client_close(s.client);
        return 1;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (s.sent.load(std::memory_order_acquire) < s.script.size()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "jack_keys: %zu of %zu keys sent in %g s: the transport did not reach the rest\n",
                         s.sent.load(), s.script.size(), timeout);
            jack_client_close(s.client);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more cycle, so that the last key leaves the port before the client does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    jack_deactivate(s.client);
    jack_client_close(s.client);
    for (const Key& k : s.script) {
        std::printf("key %u %s %d %d\n", k.sent_at, k.on ? "on" : "off", k.note, k.channel);
    }
    return 0;
}
