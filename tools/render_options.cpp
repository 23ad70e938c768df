/*
 * Turns the command line into checked Options, and the gate options into samples for a render.
 * parse_options walks the arguments once, then makes the checks that span several options, so
 * those do not depend on the order given. Control settings are collected with any parse error
 * stored beside them, because the ports are not known yet. Once tempo, step length and frame count
 * are known, plan_gates converts times and note values to samples. fill_gates then computes each
 * block from that plan and the block's start alone, with no state carried from one block to the
 * next.
 */
#include "render_options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "notes/notes.h"

namespace quorvel::render {
namespace {

constexpr double rate_min = 1000, rate_max = 768000;  // Hz
constexpr uint32_t block_max = 65536;                 // samples
constexpr double seconds_max = 3600;
constexpr uint32_t steps_max = 16;
constexpr double reset_seconds = 0.001;  // how long a reset event holds its gate high

constexpr double host_tempo_min = 1, host_tempo_max = 999;  // BPM

// Options that only one of the plug-ins takes.
const std::array<std::string, 6> quorvel_options = {"--clock", "--width", "--back",
                                                    "--reset", "--cv",    "--cv-step"};
// These lists only tie an option to one plug-in. A name added here still needs its own branch in
// parse_options, or it would be read as the name of a control port.
const std::array<std::string, 6> midi_options = {"--host-tempo", "--meter", "--start",
                                                 "--bars",       "--midi",  "--synth"};

std::string quoted(const std::string_view s) { return "'" + std::string(s) + "'"; }

std::string lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

double number(const std::string& option, const std::string_view text) {
    const auto v = notes::parse_number(text);
    if (!v) {
        throw Error(option + ": " + quoted(text) + " is not a number");
    }
    return *v;
}

// Both bounds are accepted. Callers that need more than 0 pass 0 as the lower bound and refuse it
// themselves.
double number_in(const std::string& option, const std::string_view text, const double lo,
                 const double hi) {
    const double v = number(option, text);
    // Written as a negation so that NaN is refused too: each comparison with it is false.
    if (!(v >= lo && v <= hi)) {
        std::ostringstream m;
        m << option << " " << text << " is out of range " << lo << ".." << hi;
        throw Error(m.str());
    }
    return v;
}

// Cuts at any one of the separator characters and drops empty parts, so "C4, E4" split at comma
// and space gives C4 and E4, and a text of separators alone gives nothing. The parts are views
// into s, so its text must outlive them.
std::vector<std::string_view> split(const std::string_view s, const std::string_view separators) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < s.size()) {
        const size_t j = s.find_first_of(separators, i);
        const size_t end = j == std::string_view::npos ? s.size() : j;
        if (end > i) {
            parts.push_back(s.substr(i, end - i));
        }
        i = end + 1;
    }
    return parts;
}

// Returns the times in ascending order, whatever order they were given in. Duplicates stay;
// fill_events merely sets the same samples high again.
std::vector<double> times(const std::string& option, const std::string_view text) {
    std::vector<double> t;
    for (const auto part : split(text, ", ")) {
        t.push_back(number_in(option, part, 0, seconds_max));
    }
    if (t.empty()) {
        throw Error(option + ": no times given (seconds, separated by commas)");
    }
    std::sort(t.begin(), t.end());
    return t;
}

// Accepts step_1 to step_16 in their plain spelling. The length limit and the test for a leading 0
// keep out forms such as step_01, which has a valid number but is another symbol. A symbol refused
// here, such as step_17, is read as an ordinary control with a plain number.
bool is_step_symbol(const std::string_view s) {
    if (!s.starts_with("step_")) {
        return false;
    }
    const auto n = notes::parse_number(s.substr(5));
    return n && *n >= 1 && *n <= steps_max && *n == std::floor(*n) && s.size() <= 7 &&
           s[5] != '0';
}

// Capitals are not accepted, so --Tempo is reported as an unknown option and not taken for the
// tempo port.
bool is_symbol(const std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](const char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

const char* uri_of(const Which w) { return w == Which::quorvel ? quorvel_uri : quorvel_midi_uri; }
const char* name_of(const Which w) { return w == Which::quorvel ? "Quorvel" : "Quorvel MIDI"; }

float parse_note(const std::string_view text) {
    if (const auto v = notes::parse_note(text)) {
        return *v;
    }
    throw Error("bad note " + quoted(text) +
                " (a name such as C4, F#3, Bb2 or D4+50c, or a number of semitones such as 60)");
}

std::string note_name(const double semitones) { return notes::note_name(semitones); }

// Gives the part of a whole note: 3/16 becomes 0.1875, and a text without a slash is taken as that
// number directly. Only a zero denominator is refused here; the range is left to the caller, as
// --clock does with its own limits.
double parse_fraction(const std::string_view text) {
    const std::string bad =
        "bad note value " + quoted(text) + " (a fraction such as 1/16, or 0.0625)";
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        const auto v = notes::parse_number(text);
        if (!v) {
            throw Error(bad);
        }
        return *v;
    }
    const auto num = notes::parse_number(text.substr(0, slash));
    const auto den = notes::parse_number(text.substr(slash + 1));
    if (!num || !den || *den == 0) {
        throw Error(bad);
    }
    return *num / *den;
}

// Ranges and defaults are typed into this text, not derived from the constants above, so a change
// to steps_max or reset_seconds must be made here as well.
std::string usage() {
    return R"(usage: quorvel-render [--plugin quorvel|quorvel-midi] [OPTION]...
Runs one of the bundle's plug-ins through lilv, as a host does, and shows or
writes what it played: Quorvel (the default) on gate signals that it
generates, Quorvel MIDI on a host's transport that it plays.

Plug-in:
  --plugin NAME          quorvel (the default) or quorvel-midi, or its URI
  --preset NAME          start from a preset of that plug-in (the options below
                         still apply on top)
  --list-presets         list both plug-ins' presets, under each, and exit

Plug-in controls, by port symbol (both plug-ins):
  --tempo BPM            10..320 (default 120); Quorvel MIDI: its own tempo, and
                         the transport's unless --host-tempo is given
  --division NOTE        step length as a note value: 1/16, 3/16, 0.25 ...
  --step_count N         steps the pattern cycles through, 1..16, whole
  --octave N             octaves added to every step, -4..4
  --step_1 .. --step_16  note of one step: C4, F#3, Bb2, D4+50c or semitones (60 is C4)
  --steps "NOTES"        steps from the first on, such as "C4 E4 G4 B4 60 62.5";
                         also sets --step_count to their number unless given
Quorvel MIDI's other controls, such as:
  --gate 1..100  --velocity 1..127  --channel 1..16  --swing 50..75
  --sync "Host transport"|"Own tempo"
  --trig_K Play|Rest|Tie|Slide      --velocity_K 0..127 (0 "Default")
  --condition_K "Always"|"50 %"|"Pass 1 of 2"|"Fill"|... or 0..18
  --ratchet_K 1..4                  --fill on|off  --seed 0..65535 (0 "Free")
A control takes a number or one of its port's labels ("Rest", "50 %",
"Triplet 1/8"); a whole port (lv2:integer) takes whole numbers only. Quorvel
MIDI's steps and octave are whole: a quarter tone is refused there.

Render:
  --rate HZ              sample rate (default 48000)
  --block N              samples per run call (default 512)
  --seconds S            length in seconds
  --length-steps N       length in step lengths (Quorvel's default: twice the
                         step count)

Quorvel: gates
  --clock NOTE|hold|off  forward_gate: a clock at this note value (default: the
                         division), held high, or low
  --width W              clock pulse width, a fraction of its period (default 0.5)
  --back T[,T...]        back_gate events at these times in seconds; each holds
                         the gate high for one step length and one sample,
                         the clock resting meanwhile: exactly one move back
  --reset T[,T...]       reset_gate events at these times in seconds (1 ms each)

Quorvel MIDI: the host's transport, rolling at speed 1
  --host-tempo BPM       the transport's tempo (default: the tempo control, so a
                         preset plays at its own)
  --meter N/D            beats in a bar over the beat's note value (default 4/4)
  --start BAR[.BEAT]     where the transport starts: 1 (the default) is bar 1
                         beat 1, 3.2 beat 2 of bar 3, 3.2.5 halfway through it
  --bars N               length in bars (default: two passes of the pattern,
                         in whole bars)

Output:
  --trace list|roll|none on the terminal (default list). Quorvel: list gives a
                         line for each step played (time, step, note, pitch
                         value, the gate that moved it), roll a small piano
                         roll. Quorvel MIDI: list gives a line for each note
                         (bar, beat, time in seconds, step, note, velocity,
                         length in beats and seconds, and its lanes: accent,
                         slide, tie, ratchet hit, condition) and for each step
                         that started none (rest, tie, a condition not met)
  --audio FILE           an audible preview (WAV). Quorvel: an oscillator
                         following the pitch; Quorvel MIDI: its notes played by
                         the renderer's own small voice, or by --synth
  --cv FILE              Quorvel: pitch_out as a 32-bit float WAV
  --cv-step              Quorvel: with the step index (0 for the first) as channel 2
  --midi FILE            Quorvel MIDI: its notes as a Standard MIDI File (type 0,
                         960 ticks a quarter note, with the tempo and meter),
                         from the start of the bar the render starts in
  --synth URI            Quorvel MIDI: play --audio through this LV2 instrument,
                         found by lilv on the LV2 path (ACE Reasonable Synth,
                         from ardour-lv2-plugins, is
                         https://community.ardour.org/node/7596; lv2ls lists them)
  --bundle DIR           load the plug-in from this bundle, not the LV2 path
  -h, --help             show this help

The plug-in is looked up by its URI on LV2_PATH (or lilv's default path), then
in the bundle of the build tree or the install prefix. An option that belongs
to the other plug-in is refused. Bad input exits with status 2 and writes no
file.
)";
}

// For a setting with a single value the last option given wins, while control settings are
// appended in order, repeats included. Problems found here are thrown as Error, except those in a
// control's value, which travel with its ControlSetting.
Options parse_options(const std::span<const std::string> args) {
    Options o;
    std::vector<std::string> given;  // the options named, in the order given
    std::optional<std::string> start_text;
    bool step_count_given = false;
    std::optional<size_t> steps_given;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inline_value;
        // Tested before the check for two dashes, which would refuse -h. The scan goes on
        // afterwards, so a bad argument beside --help still throws.
        if (name == "-h" || name == "--help") {
            o.help = true;
            continue;
        }
        // The size test refuses a bare --, which would leave an empty name.
        if (!name.starts_with("--") || name.size() == 2) {
            throw Error("unexpected argument " + quoted(name) +
                        " (options start with --; see --help)");
        }
        // The first = separates name and value, so --cv=a=b names the file a=b. From here on name
        // holds the option alone, as the comparisons below and the error messages need.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto flag = [&] {
            if (inline_value) {
                throw Error(name + " takes no value");
            }
        };
        // The value after the option, or after its '='.  A following
        // argument that begins with -- is the next option, never a value:
        // "--cv --cv-step" names no file (a file of that name is
        // "./--cv-step" or "--cv=--cv-step").
        const auto value = [&](const char* what = "a value") -> std::string {
            if (inline_value) {
                return *inline_value;
            }
            // Only two dashes mark the next option, so a negative number passes: --octave -1 reads
            // -1 as its value.
            if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
                throw Error(name + " needs " + what);
            }
            // Advancing i consumes the value, so the loop's own step lands on the next option. A
            // value given after = leaves i where it is.
            return args[++i];
        };
        // A file name, which may not be empty.
        const auto path = [&](const bool folder = false) {
            std::string v = value(folder ? "a DIR" : "a FILE");
            if (v.empty()) {
                throw Error(name + ": the " + (folder ? "folder" : "file") + " name is empty");
            }
            return v;
        };
        // Recorded without its value, for the check after the loop that the option fits the
        // plug-in chosen.
        given.push_back(name);

        if (name == "--list-presets") {
            flag();
            o.list_presets = true;
        } else if (name == "--cv-step") {
            flag();
            o.cv_step = true;
        } else if (name == "--plugin") {
            const std::string v = value("a NAME");
            // The short names match in any case, the URIs only exactly.
            const std::string l = lower(v);
            if (l == "quorvel" || v == quorvel_uri) {
                o.plugin = Which::quorvel;
            } else if (l == "quorvel-midi" || l == "quorvel_midi" || v == quorvel_midi_uri) {
                o.plugin = Which::quorvel_midi;
            } else {
                throw Error(name + ": " + quoted(v) + " is neither quorvel nor quorvel-midi (nor " +
                            quorvel_uri + " or " + quorvel_midi_uri + ")");
            }
        } else if (name == "--bundle") {
            o.bundle = path(true);
        } else if (name == "--preset") {
            o.preset = value("a NAME");
            if (o.preset.empty()) {
                throw Error(name + ": the preset's name is empty (--list-presets lists them)");
            }
        } else if (name == "--host-tempo") {
            o.host_tempo = number_in(name, value("a number"), host_tempo_min, host_tempo_max);
        } else if (name == "--meter") {
            const std::string v = value("a meter (N/D)");
            const size_t slash = v.find('/');
            // Without a slash the whole text is read as the beats and the beat unit stays empty,
            // so "4" alone is refused. For 6/8 the two numbers are 6 and 8.
            const auto n = notes::parse_number(std::string_view(v).substr(0, slash));
            const auto d = slash == std::string::npos
                               ? std::nullopt
                               : notes::parse_number(std::string_view(v).substr(slash + 1));
            const bool unit_ok = d && (*d == 1 || *d == 2 || *d == 4 || *d == 8 || *d == 16 || *d == 32);
            // The tests for a missing number come first, because those after them read the value.
            // Whole numbers within these limits make the casts below exact.
            if (!n || !d || *n != std::floor(*n) || *n < 1 || *n > 32 || !unit_ok) {
                throw Error(name + ": " + quoted(v) +
                            " is no meter (beats in a bar, 1 to 32, over a beat's note value, "
                            "1, 2, 4, 8, 16 or 32: 4/4, 3/4, 6/8)");
            }
            o.beats_per_bar = static_cast<uint32_t>(*n);
            o.beat_unit = static_cast<uint32_t>(*d);
        } else if (name == "--start") {
            // Kept as text until the loop ends: which beats are valid depends on --meter, which
            // may come later.
            start_text = value("a place (BAR[.BEAT])");
        } else if (name == "--bars") {
            const std::string v = value("a number");
            o.bars = number_in(name, v, 0, 100000);
            if (*o.bars == 0) {
                throw Error(name + ": the length must be more than 0");
            }
            // --bars, --seconds and --length-steps all set the length. Each clears the other two,
            // so the last one given decides and at most one is set.
            o.seconds.reset();
            o.length_steps.reset();
        } else if (name == "--midi") {
            o.midi_path = path();
        } else if (name == "--synth") {
            o.synth_uri = value("a URI");
            if (o.synth_uri.empty()) {
                throw Error(name + ": the plug-in's URI is empty (lv2ls lists the installed ones)");
            }
        } else if (name == "--rate") {
            o.sample_rate = number_in(name, value("a number"), rate_min, rate_max);
        } else if (name == "--block") {
            // A fraction is refused, not rounded. The lower bound of 1 matters to the render loop,
            // which advances by this number.
            const double b = number_in(name, value("a number"), 1, block_max);
            if (b != std::floor(b)) {
                throw Error(name + ": the block size must be a whole number of samples");
            }
            o.block = static_cast<uint32_t>(b);
        } else if (name == "--seconds") {
            const std::string v = value("a number");
            o.seconds = number_in(name, v, 0, seconds_max);
            if (*o.seconds == 0) {
                throw Error(name + ": the length must be more than 0");
            }
            o.length_steps.reset();
            o.bars.reset();
        } else if (name == "--length-steps") {
            const std::string v = value("a number");
            o.length_steps = number_in(name, v, 0, 100000);
            if (*o.length_steps == 0) {
                throw Error(name + ": the length must be more than 0");
            }
            o.seconds.reset();
            o.bars.reset();
        } else if (name == "--clock") {
            const std::string v = value("NOTE, hold or off");
            if (v == "hold") {
                o.clock = Clock::hold;
            } else if (v == "off") {
                o.clock = Clock::off;
            } else {
                // Any word other than hold or off is tried as a note value, so a misspelling ends
                // in the error of parse_fraction. 1/16 gives 0.0625, which is within 1/256..16.
                const double note = parse_fraction(v);
                if (!(note >= 1.0 / 256 && note <= 16)) {
                    throw Error(name + " " + v + " is out of range 1/256..16");
                }
                o.clock = Clock::pulses;
                o.clock_note = note;
            }
        } else if (name == "--width") {
            o.width = number_in(name, value("a number"), 0, 1);
            if (o.width == 0) {
                throw Error(name + ": the pulse width must be more than 0");
            }
        } else if (name == "--back") {
            o.back_times = times(name, value("times (T[,T...])"));
        } else if (name == "--reset") {
            o.reset_times = times(name, value("times (T[,T...])"));
        } else if (name == "--trace") {
            const std::string v = value("list, roll or none");
            if (v == "list") {
                o.trace = Trace::list;
            } else if (v == "roll") {
                o.trace = Trace::roll;
            } else if (v == "none") {
                o.trace = Trace::none;
            } else {
                throw Error(name + ": " + quoted(v) + " is not one of list, roll, none");
            }
        } else if (name == "--cv") {
            o.cv_path = path();
        } else if (name == "--audio") {
            o.audio_path = path();
        } else if (name == "--steps") {
            const std::string v = value("NOTES");
            // The parts are views into v, so each is copied into a string for the setting that
            // outlives this branch.
            const auto notes = split(v, ", ");
            if (notes.empty() || notes.size() > steps_max) {
                throw Error(name + ": give 1 to 16 notes, not " + std::to_string(notes.size()));
            }
            // "C4 E4 G4" becomes settings for step_1, step_2 and step_3, as if given one by one at
            // this place in the line. Unlike a single --step_K, a bad note here throws at once:
            // --steps is known to be an option, so there is no doubt about its name.
            for (size_t k = 0; k < notes.size(); ++k) {
                o.controls.push_back({"step_" + std::to_string(k + 1), parse_note(notes[k]),
                                      std::string(notes[k]), name, ""});
            }
            steps_given = notes.size();
        } else {
            // Any other option names a control port; whether the plug-in
            // has it is known once it is loaded.
            std::string symbol = name.substr(2);
            // Port symbols have no hyphens, so --step-count and --step_count name the same port.
            std::replace(symbol.begin(), symbol.end(), '-', '_');
            if (!is_symbol(symbol)) {
                throw Error("unknown option " + name + " (see --help)");
            }
            // A following option is no value: "--bogus --tempo 90" is an
            // unknown option, not a bogus tempo.
            std::optional<std::string> v = inline_value;
            // The general value function is not used here because it throws when there is no
            // value; this branch has to record that instead.
            if (!v && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                v = args[++i];
            }
            // The value stays NaN until a number is read, and the text is kept beside it. A label
            // such as Rest is no number, so it leaves NaN and an error here together with the text
            // it was given as.
            ControlSetting s{symbol, std::numeric_limits<float>::quiet_NaN(), v.value_or(""), name, ""};
            try {
                if (!v) {
                    throw Error(name + ": missing value");
                } else if (is_step_symbol(symbol)) {
                    // Only steps are read as notes and only division as a fraction; every other
                    // control takes a plain number, so C4 is no value for --octave.
                    s.value = parse_note(*v);
                } else if (symbol == "division") {
                    s.value = static_cast<float>(parse_fraction(*v));
                } else {
                    s.value = static_cast<float>(number(name, *v));
                }
            } catch (const Error& e) {
                s.error = e.what();
            }
            // Uses the symbol, not the option's name, so both spellings of step_count are noticed.
            step_count_given = step_count_given || symbol == "step_count";
            o.controls.push_back(std::move(s));
        }
    }
    // Done after the loop so that an explicit --step_count prevails on either side of --steps.
    // Three notes without one add step_count 3; where --steps is repeated, the last one's number
    // counts.
    if (steps_given && !step_count_given) {
        o.controls.push_back({"step_count", static_cast<float>(*steps_given),
                              std::to_string(*steps_given), "--steps", ""});
    }
    // The options that belong to one plug-in only.
    for (const auto& g : given) {
        // Checked after the loop because --plugin may follow the options it governs. The first
        // misplaced option in the order given is the one reported.
        const bool quorvel_only = std::find(quorvel_options.begin(), quorvel_options.end(), g) !=
                                  quorvel_options.end();
        const bool midi_only =
            std::find(midi_options.begin(), midi_options.end(), g) != midi_options.end();
        if (quorvel_only && o.plugin != Which::quorvel) {
            throw Error(g + " is an option of Quorvel, not of Quorvel MIDI");
        }
        if (midi_only && o.plugin != Which::quorvel_midi) {
            throw Error(g + " is an option of Quorvel MIDI: give --plugin quorvel-midi as well");
        }
    }
    if (o.plugin == Which::quorvel_midi && o.trace == Trace::roll) {
        throw Error("--trace roll is Quorvel's piano roll; Quorvel MIDI's trace is list or none");
    }
    // Like the test for --synth below, this waits for the whole line, so the file may be named
    // before or after the option that needs it.
    if (o.cv_step && o.cv_path.empty()) {
        throw Error("--cv-step needs --cv FILE");
    }
    if (!o.synth_uri.empty() && o.audio_path.empty()) {
        throw Error("--synth needs --audio FILE, the file it plays into");
    }
    if (start_text) {
        // BAR, or BAR.BEAT with the beat counted from 1 and a fraction
        // after a second dot: 3.2.5 is halfway through beat 2 of bar 3.
        const std::string& v = *start_text;
        // The split is at the first dot: 3.2.5 gives bar 3 and beat 2.5, and a bare 3 gives bar 3
        // with beat 1.
        const size_t dot = v.find('.');
        const auto bar = notes::parse_number(std::string_view(v).substr(0, dot));
        const auto beat = dot == std::string::npos
                              ? std::optional<double>(1)
                              : notes::parse_number(std::string_view(v).substr(dot + 1));
        const std::string meter =
            std::to_string(o.beats_per_bar) + "/" + std::to_string(o.beat_unit);
        // The beat counts from 1, so in 4/4 it may reach 4.99 but not 5, which would be the next
        // bar. The negated form refuses NaN as well.
        if (!bar || *bar != std::floor(*bar) || *bar < 1 || *bar > 10000 || !beat ||
            !(*beat >= 1 && *beat < o.beats_per_bar + 1)) {
            throw Error("--start: " + quoted(v) +
                        " is no place in the song (BAR or BAR.BEAT, counted from 1.1; a beat of " +
                        meter + " lies from 1 to before " + std::to_string(o.beats_per_bar + 1) +
                        ", 3.2.5 is halfway through beat 2 of bar 3)");
        }
        // Both stay counted from 1, as typed; whoever turns them into beats from the start of the
        // song must take off 1.
        o.start_bar = *bar;
        o.start_beat = *beat;
    }
    return o;
}

// tempo counts quarter notes a minute and note is a part of a whole note, hence the factor 4. At
// 48000 Hz and 120 BPM, 1/16 is 24000 * 0.0625 * 4 = 6000 samples. The result is not rounded.
double note_samples(const double note, const double tempo, const double sample_rate) {
    return sample_rate * 60.0 / tempo * note * 4.0;
}

GatePlan plan_gates(const Options& o, const double tempo, const double division,
                    const int32_t step_len, const uint64_t frames) {
    GatePlan plan;
    plan.clock = o.clock;
    if (o.clock == Clock::pulses) {
        // Without a note of its own the clock follows the division. The period keeps its fraction,
        // so that rounding does not add up over a long render.
        plan.clock_period = note_samples(o.clock_note.value_or(division), tempo, o.sample_rate);
        // At least one sample, so that even a tiny width puts a high sample in each period.
        plan.pulse = std::max(1.0, o.width * plan.clock_period);
    }
    const auto starts = [&](const std::vector<double>& t, const char* option) {
        std::vector<uint64_t> s;
        for (const double seconds : t) {
            // Times go to the nearest sample and are compared as doubles before the cast. An event
            // must start before the end: 1 s at 48000 Hz is sample 48000, which a render of 48000
            // frames refuses.
            const double n = std::nearbyint(seconds * o.sample_rate);
            if (n >= static_cast<double>(frames)) {
                std::ostringstream m;
                m << option << ": " << seconds << " s is not before the end of the render ("
                  << static_cast<double>(frames) / o.sample_rate << " s)";
                throw Error(m.str());
            }
            s.push_back(static_cast<uint64_t>(n));  // 0 <= n < frames
        }
        return s;
    };
    plan.back_starts = starts(o.back_times, "--back");
    plan.reset_starts = starts(o.reset_times, "--reset");
    // A gate high for one step length plus one sample moves the pointer once
    // wherever it falls, and never twice.
    plan.back_length = static_cast<uint64_t>(std::max(step_len, 0)) + 1;
    // 48 samples at 48000 Hz and 1 at 1000 Hz, the lowest rate that parse_options takes. The
    // minimum of 1 keeps the event from vanishing at a lower rate.
    plan.reset_length = std::max<uint64_t>(
        1, static_cast<uint64_t>(std::nearbyint(reset_seconds * o.sample_rate)));
    return plan;
}

namespace {

// Writes all n samples, low first and then high where an event overlaps the block, so the buffer
// needs no clearing beforehand.
void fill_events(const std::vector<uint64_t>& starts, const uint64_t length, const uint64_t start,
                 const uint32_t n, float* gate) {
    std::fill(gate, gate + n, gate_low);
    const uint64_t end = start + n;
    for (const uint64_t s : starts) {
        // Clips the event to the block. One at 1000 of length 48 fills 1000 to 1023 in the block
        // from 512 to 1023, and the next block sets its remaining 24 samples. An event outside the
        // block leaves lo at or above hi, and the loop does not run.
        const uint64_t lo = std::max(s, start), hi = std::min(s + length, end);
        for (uint64_t k = lo; k < hi; ++k) {
            gate[k - start] = gate_high;
        }
    }
}

void fill_clock(const GatePlan& plan, const uint64_t start, const uint32_t n, float* forward) {
    switch (plan.clock) {
    case Clock::off: std::fill(forward, forward + n, gate_low); break;
    case Clock::hold: std::fill(forward, forward + n, gate_high); break;
    case Clock::pulses:
        for (uint32_t i = 0; i < n; ++i) {
            // Position within the current period, from the period's start.
            const double t = static_cast<double>(start + i);
            // Worked out afresh from the absolute sample, so the result does not depend on the
            // block size. With a period of 6000 and a pulse of 3000, sample 14000 is 2000 into its
            // period and high, and sample 15500 is 3500 into it and low.
            const double into = t - std::floor(t / plan.clock_period) * plan.clock_period;
            forward[i] = into < plan.pulse ? gate_high : gate_low;
        }
        break;
    }
}

}  // namespace

// Each buffer must hold n samples. The back gate has to be filled before the last loop, which
// reads it.
void fill_gates(const GatePlan& plan, const uint64_t start, const uint32_t n, float* back,
                float* forward, float* reset) {
    fill_events(plan.back_starts, plan.back_length, start, n, back);
    fill_events(plan.reset_starts, plan.reset_length, start, n, reset);
    fill_clock(plan, start, n, forward);
    // The clock rests while a back event is high: forward and back high
    // together would cancel out, and the event is meant to move back.
    for (uint32_t i = 0; i < n; ++i) {
        // The exact comparison works because fill_events writes this same constant. The clock is
        // masked, not shifted: after the event it carries on in its old phase, possibly in the
        // middle of a pulse. The reset gate is left as it is.
        if (back[i] == gate_high) {
            forward[i] = gate_low;
        }
    }
}

}  // namespace quorvel::render
