// quorvel-render: the plug-in run through lilv on generated gates, its
// steps traced on the terminal and its output written to WAV files.

#include <algorithm>
#include <csignal>
#include <iomanip>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>

#include "midi_output.h"
#include "render_host.h"
#include "render_midi.h"
#include "render_options.h"
#include "render_output.h"
#include "sequencer/sequencer.h"

namespace {

using namespace quorvel::render;

// The signal handlers do nothing but set this, as little else is allowed in one; the render
// callbacks look at it once a block.
volatile std::sig_atomic_t interrupted = 0;

// Thrown from the render callbacks to unwind the stack, so that the output files' destructors run
// before main() reports the interruption. It is no std::exception, so main() catches it by its own
// type.
struct Interrupted {};

// 0.0625 as "1/16", 0.1875 as "3/16"; other values as they are.
std::string note_text(const double v) {
    // Denominators are tried from small to large, so the first match is in lowest terms: 0.5 gives
    // 1/2, never 2/4. The list includes multiples of three for triplets.
    for (const int d : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256}) {
        const double k = std::nearbyint(v * d);
        // k of at least 1 keeps small values from matching as 0. The tolerance amounts to one
        // millionth in v, enough to absorb the rounding of a control stored as a float, such as
        // 1/3.
        if (k >= 1 && std::fabs(v * d - k) < 1e-6 * d) {
            return std::to_string(static_cast<long>(k)) + (d == 1 ? "" : "/" + std::to_string(d));
        }
    }
    std::ostringstream s;
    s << v;
    return s.str();
}

// An empty list would give just the unit, so callers test for that first.
std::string times_text(const std::vector<double>& t) {
    std::ostringstream s;
    for (size_t i = 0; i < t.size(); ++i) {
        s << (i ? ", " : "") << t[i];
    }
    return s.str() + " s";
}

const std::vector<std::string> fallbacks = {QUORVEL_BUILD_BUNDLE, QUORVEL_INSTALLED_BUNDLE};

// Both plug-ins' presets, each under the plug-in it belongs to.
void list_presets(const Options& o) {
    for (const Which w : {Which::quorvel, Which::quorvel_midi}) {
        const Plugin plugin(o.bundle, fallbacks, uri_of(w));
        std::cout << (w == Which::quorvel ? "" : "\n") << name_of(w) << "'s presets (--plugin "
                  << (w == Which::quorvel ? "quorvel, the default" : "quorvel-midi") << "):\n";
        for (const auto& p : plugin.presets()) {
            // The width lasts for one item only, but left alignment stays set on the stream, hence
            // the switch back to right. Names longer than 20 characters are printed whole.
            std::cout << "  " << std::left << std::setw(20) << p.name << " " << p.label << "\n"
                      << std::right;
        }
    }
}

// The preset's values; for a preset of the other plug-in, an error that
// says whose it is.
PortValues preset_values(const Plugin& plugin, const Options& o, std::string* label) {
    // The other plug-in is loaded only after the lookup here has failed, so the usual case costs
    // nothing extra.
    try {
        return plugin.preset_values(o.preset, label);
    } catch (const Error&) {
        const Which other = o.plugin == Which::quorvel ? Which::quorvel_midi : Which::quorvel;
        bool theirs = false;
        try {
            const Plugin p(o.bundle, fallbacks, uri_of(other));
            for (const auto& preset : p.presets()) {
                // The preset may be given by URI, name or label, so all three are compared.
                theirs = theirs || preset.uri == o.preset || preset.name == o.preset ||
                         preset.label == o.preset;
            }
        } catch (const Error&) {
        }
        // If the other plug-in cannot be loaded, that error is swallowed above and theirs is
        // false, so the user sees the first error and not one about a plug-in they did not ask
        // for.
        if (theirs) {
            throw Error("--preset " + o.preset + " is a preset of " + name_of(other) +
                        (other == Which::quorvel
                             ? ", the default plug-in: leave out --plugin quorvel-midi"
                             : ": give --plugin quorvel-midi as well"));
        }
        // The inner handler has finished by now, so this rethrows the error that the outer handler
        // caught.
        throw;
    }
}

// "50", "62.5"
std::string number_text(const double v) {
    // Default stream formatting gives up to six significant digits and drops trailing zeros.
    std::ostringstream s;
    s << v;
    return s.str();
}

// The label of a port's value, or the value.
std::string value_text(const std::vector<PortInfo>& ports, const std::string& symbol,
                       const float v) {
    const PortInfo* p = find_port(ports, symbol);
    if (p != nullptr) {
        for (const auto& [label, value] : p->labels) {
            // An exact comparison: a value between two labelled points falls through and is shown
            // as a number.
            if (value == v) {
                return label;
            }
        }
    }
    return number_text(v);
}

// Resolves the controls, fixes the length, opens the outputs, renders block by block, then prints
// the trace and commits the files. Everything that can be checked beforehand is, and the files get
// their names only at the end.
int run_midi(const Options& o) {
    const Plugin plugin(o.bundle, fallbacks, quorvel_midi_uri);
    std::string preset_label;
    const PortValues preset =
        o.preset.empty() ? PortValues{} : preset_values(plugin, o, &preset_label);
    const auto& ports = plugin.ports();
    const std::vector<float> controls = resolve_controls(ports, preset, o.preset, o.controls);
    // Looks controls up by port symbol in the resolved values, so a preset and the command line
    // are already taken into account.
    const auto value = [&](const std::string& s) { return control_value(ports, controls, s); };

    Transport transport;
    // Without a tempo for the host, the transport runs at the plug-in's own tempo control.
    transport.bpm = o.host_tempo.value_or(value("tempo"));
    transport.beats_per_bar = o.beats_per_bar;
    transport.beat_unit = o.beat_unit;
    // Bars and beats are given from 1 but counted from 0 here: bar 3 beat 2 in 4/4 is 2 x 4 + 1 =
    // 9 beats.
    transport.start_beats = (o.start_bar - 1) * o.beats_per_bar + (o.start_beat - 1);
    const bool own_tempo = value("sync") >= 0.5f;
    // Held to 1..16, so the default length below is never zero and never counts more steps than
    // there are lanes.
    const auto active = static_cast<uint32_t>(std::clamp(std::nearbyint(value("step_count")), 1.0f, 16.0f));
    // At 120 BPM a division of 1/16 is a quarter of a beat, 0.125 s, with a beat unit of 4, and
    // half a beat, 0.25 s, with a beat unit of 8. On the own tempo at 120 it is 0.125 s whatever
    // the beat unit.
    const double division = value("division");
    // A step is division x beat unit beats of the host's, or on the own
    // tempo division x 4 quarter notes at `tempo`.
    const double step_seconds = own_tempo ? division * 4 * 60.0 / value("tempo")
                                          : division * o.beat_unit * 60.0 / transport.bpm;
    const double bar_seconds = o.beats_per_bar * 60.0 / transport.bpm;
    // The first length given wins: seconds, then steps, then bars. By default two passes of the
    // pattern are rounded up to whole bars: 12 steps of 0.125 s take 3 s, or 1.5 bars of 2 s, so 2
    // bars are rendered. The 1e-9 keeps a rounding error from turning exactly 2 bars into 3.
    const double seconds =
        o.seconds ? *o.seconds
        : o.length_steps ? *o.length_steps * step_seconds
        : o.bars ? *o.bars * bar_seconds
                 : std::max(1.0, std::ceil(2 * active * step_seconds / bar_seconds - 1e-9)) * bar_seconds;
    const double frames_exact = std::nearbyint(seconds * o.sample_rate);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // check must come before the cast, which is undefined for values that do not fit.
    if (!(frames_exact >= 1 && frames_exact <= 3600.0 * o.sample_rate)) {
        throw Error("the render would be " + std::to_string(seconds) +
                    " s long; it must be 1 sample to 3600 s");
    }
    const auto frames = static_cast<uint64_t>(frames_exact);  // checked just above

    // The synth is found and checked, and every output opened, before the
    // render, so that bad input fails early and leaves no file.
    std::optional<Synth> synth;
    if (!o.synth_uri.empty()) {
        synth.emplace(o.synth_uri, o.sample_rate, o.block);
    }
    // Both files are renamed into place at the end, so with one shared path the second would
    // replace the first.
    if (!o.midi_path.empty() && o.midi_path == o.audio_path) {
        throw Error("--midi and --audio name the same file " + o.midi_path);
    }
    // These live outside the render callback, so an exception during the render destroys them
    // uncommitted, and MidiFile then removes its temporary file.
    std::optional<MidiFile> midi;
    std::optional<WavFile> audio;
    if (!o.midi_path.empty()) {
        midi.emplace(o.midi_path, transport, o.sample_rate,
                     "Quorvel MIDI" + (preset_label.empty() ? "" : ": " + preset_label));
    }
    if (!o.audio_path.empty()) {
        // The channel count must match what the callback writes: as many as the synth has, or one
        // for the renderer's own voice.
        audio.emplace(o.audio_path, o.sample_rate, synth ? static_cast<int>(synth->channels()) : 1,
                      WavFile::Sample::pcm16);
    }

    // Measured in the transport's bars even on the plug-in's own tempo.
    const double bars = seconds / bar_seconds;
    if (o.trace != Trace::none) {
        const auto pct = [&](const std::string& s) { return number_text(value(s)) + " %"; };
        std::cout << "Quorvel MIDI (" << plugin.bundle_dir() << ")"
                  << (o.preset.empty() ? "" : ", preset " + preset_label) << "\n"
                  << active << " steps, division " << note_text(division) << ", gate "
                  << pct("gate") << ", swing " << pct("swing") << ", velocity "
                  << value("velocity") << ", octave " << value("octave") << ", channel "
                  << value("channel") << "; fill " << (value("fill") >= 0.5f ? "on" : "off")
                  << ", seed " << value_text(ports, "seed", value("seed")) << "\n"
                  << "transport: " << number_text(transport.bpm) << " BPM, " << o.beats_per_bar
                  << "/" << o.beat_unit << ", from bar " << o.start_bar << " beat "
                  << number_text(o.start_beat) << ", " << number_text(std::round(bars * 1000) / 1000)
                  << (bars <= 1 ? " bar" : " bars") << "; sync: "
                  << (own_tempo ? "own tempo, " + number_text(value("tempo")) +
                                      " BPM (the transport places the bars only)"
                                : std::string("host transport"))
                  << "\n"
                  << o.sample_rate << " Hz, blocks of " << o.block << ", " << std::fixed
                  << std::setprecision(3) << static_cast<double>(frames) / o.sample_rate
                  << " s\n\n"
                  << std::defaultfloat;
    }

    NoteTracker tracker;
    std::vector<MidiEvent> grid, relative;
    OwnVoice voice(o.sample_rate);
    std::vector<float> sound;
    MidiSetup setup;
    setup.controls = controls;
    setup.sample_rate = o.sample_rate;
    setup.block = o.block;
    setup.frames = frames;
    setup.transport = transport;
    render_midi(plugin, setup, [&](const MidiBlockView& b) {
        // Polled once a block, so an interrupt takes effect at the next block and not in the
        // middle of one.
        if (interrupted) {
            throw Interrupted{};
        }
        relative.clear();
        for (const MidiEvent& e : b.events) {
            // The tracker and the file take frames from the render's start, so they get the event
            // unchanged.
            tracker.take(e);
            if (midi) {
                midi->event(e);
            }
            MidiEvent r = e;
            // The voice and the synth count from the start of the block: with a block at 512, an
            // event at frame 600 becomes 88. Only the copy is shifted.
            r.frame -= b.start;
            relative.push_back(r);
        }
        // Step starts are gathered over all blocks with their frames unshifted, so they compare
        // directly with the notes when the trace is written.
        grid.insert(grid.end(), b.grid.begin(), b.grid.end());
        if (audio) {
            // sound is reused from block to block; the synth or the voice fills it with b.n frames
            // before it is written.
            if (synth) {
                synth->run(relative, b.n, sound);
            } else {
                voice.run(relative, b.n, sound);
            }
            audio->write(sound.data(), b.n);
        }
    });
    // What still sounds ends at the end: every note-on has its note-off.
    const std::vector<Note> notes = tracker.notes(frames);
    if (midi) {
        // Asking for the notes did not empty the tracker, so this finds the same unfinished ones.
        // Their note-offs go into the file alone, as no audio is left to render.
        for (const MidiEvent& e : tracker.offs_at(frames)) {
            midi->event(e);
        }
    }

    if (o.trace != Trace::none) {
        std::vector<StepLanes> lanes;
        // Symbols count from 1 while the trace indexes from 0, so lanes[0] is step 1. All 16 are
        // filled, whatever the active count.
        for (uint32_t k = 1; k <= 16; ++k) {
            const std::string n = std::to_string(k);
            const float c = value("condition_" + n);
            // The octave shifts by 12 semitones and the result is held to MIDI's range: 60 at
            // octave -1 is 48.
            lanes.push_back({std::clamp(std::nearbyint(value("step_" + n) + 12 * value("octave")),
                                        0.0f, 127.0f),
                             static_cast<uint32_t>(value("trig_" + n)),
                             static_cast<uint32_t>(value("velocity_" + n)),
                             static_cast<uint32_t>(c), static_cast<uint32_t>(value("ratchet_" + n)),
                             value_text(ports, "condition_" + n, c)});
        }
        write_midi_trace(std::cout, notes, grid, lanes, transport, o.sample_rate, frames);
        const auto cut = std::count_if(notes.begin(), notes.end(), [](const Note& n) { return n.cut; });
        std::cout << notes.size() << (notes.size() == 1 ? " note" : " notes");
        if (cut > 0) {
            std::cout << ", " << cut << " of them still sounding at the end and ended there";
        }
        std::cout << "\n";
    }
    // A blank line sets the trace apart from the list of written files, and is left out when
    // either is absent.
    if ((midi || audio) && o.trace != Trace::none) {
        std::cout << "\n";
    }
    if (midi) {
        // The track ends at the same frame as the added note-offs, so these must already be in;
        // nothing can follow the end-of-track event.
        midi->commit(frames);
        std::cout << "wrote " << midi->path() << " (Standard MIDI File, type 0, "
                  << MidiFile::ppq << " ticks a quarter note)\n";
    }
    if (audio) {
        audio->commit();
        std::cout << "wrote " << audio->path() << " (audio preview: "
                  << (synth ? synth->name() + ", " + std::to_string(synth->channels()) +
                                  (synth->channels() == 1 ? " channel" : " channels")
                            : std::string("the renderer's own voice"))
                  << ")\n";
    }
    return 0;
}

// Help and the preset list return early, and --plugin quorvel-midi goes its own way; the rest
// renders the CV plug-in in the same order as run_midi().
int run(const std::vector<std::string>& args) {
    const Options o = parse_options(args);
    if (o.help) {
        std::cout << usage();
        return 0;
    }
    if (o.list_presets) {
        list_presets(o);
        return 0;
    }
    if (o.plugin == Which::quorvel_midi) {
        return run_midi(o);
    }
    const Plugin plugin(o.bundle, fallbacks, quorvel_uri);
    std::string preset_label;
    const PortValues preset =
        o.preset.empty() ? PortValues{} : preset_values(plugin, o, &preset_label);
    const auto& ports = plugin.ports();
    const std::vector<float> controls = resolve_controls(ports, preset, o.preset, o.controls);
    const auto value = [&](const std::string& s) { return control_value(ports, controls, s); };

    const float tempo = value("tempo"), division = value("division");
    // The plug-in's own functions give the active steps and the step length in samples, so the
    // header line and the gates use the sequencer's numbers.
    const uint32_t active = quorvel::active_steps(value("step_count"));
    const auto rate = static_cast<float>(o.sample_rate);
    const int32_t step_len = quorvel::step_samples(tempo, division, rate);
    // With a sample rate of 1, a length in samples is a length in seconds. Unlike step_len it is
    // not a whole number of samples, and the render's length is built on it.
    const double step_seconds = quorvel::render::note_samples(division, tempo, 1.0);
    // Seconds win over steps; with neither, the pattern is played twice: 8 steps of 0.125 s give 2
    // s.
    const double seconds =
        o.seconds.value_or(o.length_steps.value_or(2.0 * active) * step_seconds);
    const double frames_exact = std::nearbyint(seconds * o.sample_rate);
    // The same guard as in run_midi(): NaN fails it, and the cast below needs a value in range.
    if (!(frames_exact >= 1 && frames_exact <= 3600.0 * o.sample_rate)) {
        throw Error("the render would be " + std::to_string(seconds) +
                    " s long; it must be 1 sample to 3600 s");
    }
    const auto frames = static_cast<uint64_t>(frames_exact);  // checked just above

    RenderSetup setup;
    setup.controls = controls;
    setup.sample_rate = o.sample_rate;
    setup.block = o.block;
    setup.frames = frames;
    // Gates are planned for the whole render at once, so the final frame count has to be known
    // first.
    setup.gates = plan_gates(o, tempo, division, step_len, frames);

    // Every output is opened before the render, so a bad path fails early.
    if (!o.cv_path.empty() && o.cv_path == o.audio_path) {
        throw Error("--cv and --audio name the same file " + o.cv_path);
    }
    std::optional<WavFile> cv, audio;
    if (!o.cv_path.empty()) {
        // The pitch is kept as 32-bit float, not 16-bit; the step index, if asked for, becomes a
        // second channel beside it.
        cv.emplace(o.cv_path, o.sample_rate, o.cv_step ? 2 : 1, WavFile::Sample::float32);
    }
    if (!o.audio_path.empty()) {
        audio.emplace(o.audio_path, o.sample_rate, 1, WavFile::Sample::pcm16);
    }

    std::vector<float> notes;
    for (uint32_t k = 0; k < 16; ++k) {
        // Port symbols count from 1, the vector from 0.
        notes.push_back(value("step_" + std::to_string(k + 1)));
    }
    if (o.trace != Trace::none) {
        // A clock without a note value of its own runs at the division, so by default it beats
        // once a step.
        const std::string clock =
            o.clock == Clock::hold  ? "held high"
            : o.clock == Clock::off ? "low"
                                    : "clock " + note_text(o.clock_note.value_or(division)) +
                                          ", width " + note_text(o.width);
        std::cout << "Quorvel (" << plugin.bundle_dir() << ")"
                  << (o.preset.empty() ? "" : ", preset " + preset_label) << "\n"
                  << active << " steps, tempo " << tempo << ", division " << note_text(division)
                  << ", octave " << value("octave") << "; step length " << step_len
                  << " samples\n"
                  << "forward_gate: " << clock
                  << (o.back_times.empty() ? "" : "; back at " + times_text(o.back_times))
                  << (o.reset_times.empty() ? "" : "; reset at " + times_text(o.reset_times))
                  << "\n"
                  << o.sample_rate << " Hz, blocks of " << o.block << ", " << std::fixed
                  << std::setprecision(3) << static_cast<double>(frames) / o.sample_rate
                  << " s\n\n"
                  << std::defaultfloat;
    }

    TraceWriter trace(std::cout, o.trace, notes, value("octave"), active);
    Preview preview(o.sample_rate);
    std::vector<float> frame_buffer, sound;
    render(plugin, setup, [&](const BlockView& b) {
        if (interrupted) {
            throw Interrupted{};
        }
        trace.block(b, o.sample_rate);
        if (cv) {
            const uint32_t channels = o.cv_step ? 2 : 1;
            // Widened before multiplying, so the product is not computed in 32 bits. The buffer
            // keeps its memory between blocks.
            frame_buffer.resize(static_cast<size_t>(b.n) * channels);
            for (uint32_t i = 0; i < b.n; ++i) {
                // Channels are interleaved frame by frame: with two, pitch goes to the even places
                // and the step index to the odd ones.
                frame_buffer[i * channels] = b.pitch[i];
                if (o.cv_step) {
                    frame_buffer[i * channels + 1] = static_cast<float>(b.step[i]);
                }
            }
            cv->write(frame_buffer.data(), b.n);
        }
        if (audio) {
            // The preview turns the block into sound first, and the same buffer is then written as
            // one channel.
            preview.block(b, sound);
            audio->write(sound.data(), b.n);
        }
    });

    if ((cv || audio) && o.trace != Trace::none) {
        std::cout << "\n";
    }
    for (auto* f : {&cv, &audio}) {
        // The CV file is committed before the audio, and one that was not asked for is skipped.
        // The address of the optional tells which description to print.
        if (*f) {
            (*f)->commit();
            std::cout << "wrote " << (*f)->path()
                      << (f == &cv ? (o.cv_step ? " (pitch_out and the step index, 32-bit float)"
                                                : " (pitch_out, 32-bit float)")
                                   : " (audio preview)")
                      << "\n";
        }
    }
    return 0;
}

}  // namespace

int main(const int argc, char** argv) {
    // Both signals end the render the same way, through the flag, which lets the stack unwind; the
    // default action would kill the process with temporary files left behind.
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Error& e) {
        // Flushed first, so that trace text already printed appears ahead of the message when both
        // streams go to one terminal.
        std::cout.flush();
        std::cerr << "quorvel-render: " << e.what() << "\n";
        // Exit codes tell the cases apart: 2 for the tool's own errors, such as bad input, 130 for
        // an interruption and 1 for other exceptions.
        return 2;
    } catch (const Interrupted&) {
        std::cerr << "quorvel-render: interrupted; no file written\n";
        // 130 is the shell's convention for an end by SIGINT, 128 + 2; it is returned for SIGTERM
        // as well, since the flag does not record which signal came.
        return 130;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "quorvel-render: " << e.what() << "\n";
        return 1;
    }
}
