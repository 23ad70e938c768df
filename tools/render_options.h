// quorvel-render's command line, its note and fraction syntax, and the gate
// signals it generates.  No lilv here: the tests drive all of it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::render {

// Bad input: the message names the problem; the tool exits with status 2.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Trace { list, roll, none };
enum class Clock { pulses, hold, off };

// The two plug-ins of the bundle.
enum class Which { quorvel, quorvel_midi };
constexpr char quorvel_uri[] = "http://quorvel.org/lv2/quorvel";
constexpr char quorvel_midi_uri[] = "http://quorvel.org/lv2/quorvel-midi";
const char* uri_of(Which w);
const char* name_of(Which w);  // "Quorvel", "Quorvel MIDI"

// A control port set on the command line, before its range is known.
struct ControlSetting {
    std::string symbol;  // port symbol, for example "tempo" or "step_3"
    float value;
    std::string text;    // as given, for messages
    std::string option;  // the option that set it, as given: "--step-3", "--steps"
    // Why the value could not be read (none given, not a number): reported
    // once the plug-in is known to have the port, so that an option that
    // names no port is reported as unknown whatever follows it.
    std::string error;
};

struct Options {
    bool help = false;
    bool list_presets = false;
    Which plugin = Which::quorvel;  // --plugin quorvel|quorvel-midi|URI
    std::string bundle;  // --bundle: load the plug-in from this bundle only
    std::string preset;  // label, URI or name of a preset

    std::vector<ControlSetting> controls;  // in the order given; later ones win
    double sample_rate = 48000;            // Hz
    uint32_t block = 512;                  // samples per run call
    std::optional<double> seconds;         // length of the render
    std::optional<double> length_steps;    // length in step lengths

    Clock clock = Clock::pulses;
    std::optional<double> clock_note;  // note value of a clock pulse; default: the division
    double width = 0.5;                // pulse width, as a fraction of the clock period
    std::vector<double> back_times;    // seconds
    std::vector<double> reset_times;   // seconds

    // Quorvel MIDI: the host's transport that the renderer plays.
    std::optional<double> host_tempo;  // BPM; default: the plug-in's tempo control
    uint32_t beats_per_bar = 4;         // --meter 4/4
    uint32_t beat_unit = 4;
    double start_bar = 1;               // --start BAR[.BEAT]: bar 1 beat 1 is the song's start
    double start_beat = 1;
    std::optional<double> bars;         // length in bars
    std::string midi_path;              // a Standard MIDI File of the notes
    std::string synth_uri;              // an LV2 instrument for the preview

    Trace trace = Trace::list;
    std::string cv_path;     // pitch_out as 32-bit float WAV
    bool cv_step = false;    // with the step index as a second channel
    std::string audio_path;  // an audible preview
};

// Parses the arguments after the program name.  Throws Error.
Options parse_options(std::span<const std::string> args);

std::string usage();

// A note as notes::parse_note reads it ("C4", "F#3", "D4+50c", "62.5").
// Throws Error.
float parse_note(std::string_view text);

// The nearest note's name, with the distance in cents when it is not whole:
// "C4", "D#4", "A3+50c".
std::string note_name(double semitones);

// "1/16", "3/16" or "0.25".  Throws Error.
double parse_fraction(std::string_view text);

// The gates for a whole render, sample by sample.
struct GatePlan {
    Clock clock = Clock::pulses;
    double clock_period = 0;   // samples between the starts of two clock pulses
    double pulse = 0;          // samples a clock pulse stays high
    std::vector<uint64_t> back_starts, reset_starts;  // first sample of each event
    uint64_t back_length = 1;   // samples a back event stays high
    uint64_t reset_length = 1;  // samples a reset event stays high
};

constexpr float gate_low = 0.0f;
constexpr float gate_high = 1.0f;

// Works out the gates from the options and the resolved tempo, division and
// rate.  step_len is the plug-in's step length in samples.  Throws Error for
// an event after the end of the render.
GatePlan plan_gates(const Options& options, double tempo, double division,
                    int32_t step_len, uint64_t frames);

// Fills the three gate buffers for samples [start, start + n).
void fill_gates(const GatePlan& plan, uint64_t start, uint32_t n, float* back, float* forward,
                float* reset);

// Samples in one note value at a tempo: note 1/4 is one beat.
double note_samples(double note, double tempo, double sample_rate);

}  // namespace quorvel::render
