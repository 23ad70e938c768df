// quorvel-render: the plug-in run through lilv on generated gates, its
// steps traced on the terminal and its output written to WAV files.

#include <algorithm>
#include <csignal>
#include <iomanip>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>

#include "render_host.h"
#include "render_options.h"
#include "render_output.h"
#include "sequencer/sequencer.h"

namespace {

using namespace quorvel::render;

// The signal handlers in main set this and the render callback polls it. A volatile sig_atomic_t
// is the type a handler may write portably, so the handler does nothing more than that.
volatile std::sig_atomic_t interrupted = 0;

// Thrown from the render callback to unwind out of render(). It doesn't derive from
// std::exception, so main needs a separate handler for it.
struct Interrupted {};

// 0.0625 as "1/16", 0.1875 as "3/16"; other values as they are.
std::string note_text(const double v) {
    // Denominators rise, so the first match is in lowest terms: 0.5 stops at 1/2 and never reaches
    // 2/4. The tolerance grows with d, which accepts v within 1e-6 of k/d, enough for a third that
    // was stored as a float. k >= 1 keeps zero and negative values out; they print as plain
    // numbers.
    for (const int d : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256}) {
        const double k = std::nearbyint(v * d);
        if (k >= 1 && std::fabs(v * d - k) < 1e-6 * d) {
            return std::to_string(static_cast<long>(k)) + (d == 1 ? "" : "/" + std::to_string(d));
        }
    }
    std::ostringstream s;
    s << v;
    return s.str();
}

// An empty list would give just " s", so callers test for that first.
std::string times_text(const std::vector<double>& t) {
    std::ostringstream s;
    for (size_t i = 0; i < t.size(); ++i) {
        s << (i ? ", " : "") << t[i];
    }
    return s.str() + " s";
}

// Returns the exit status for help, listing and a finished render; failures leave as exceptions
// that main turns into statuses.
int run(const std::vector<std::string>& args) {
    const Options o = parse_options(args);
    if (o.help) {
        std::cout << usage();
        return 0;
    }
    const Plugin plugin(o.bundle, {QUORVEL_BUILD_BUNDLE, QUORVEL_INSTALLED_BUNDLE});
    if (o.list_presets) {
        for (const auto& p : plugin.presets()) {
            std::cout << std::left << std::setw(20) << p.name << " " << p.label << "\n";
        }
        return 0;
    }
    std::string preset_label;
    const PortValues preset =
        o.preset.empty() ? PortValues{} : plugin.preset_values(o.preset, &preset_label);
    const auto& ports = plugin.ports();
    const std::vector<float> controls = resolve_controls(ports, preset, o.preset, o.controls);
    const auto value = [&](const std::string& s) { return control_value(ports, controls, s); };

    const float tempo = value("tempo"), division = value("division");
    const uint32_t active = quorvel::active_steps(value("step_count"));
    const auto rate = static_cast<float>(o.sample_rate);
    const int32_t step_len = quorvel::step_samples(tempo, division, rate);
    // A sample rate of 1.0 makes the result seconds, unlike step_len, which is a whole number of
    // samples at the real rate.
    const double step_seconds = quorvel::render::note_samples(division, tempo, 1.0);
    // An explicit duration wins, then a length in steps, then two passes over the active steps.
    // With 8 active steps of 0.125 s the default is 16 * 0.125 = 2 s, or 96000 frames at 48000 Hz.
    const double seconds =
        o.seconds.value_or(o.length_steps.value_or(2.0 * active) * step_seconds);
    const double frames_exact = std::nearbyint(seconds * o.sample_rate);
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
    // cast below depends on this, since converting an out-of-range double to an integer is
    // undefined.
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
    setup.gates = plan_gates(o, tempo, division, step_len, frames);

    // Every output is opened before the render, so a bad path fails early.
    if (!o.cv_path.empty() && o.cv_path == o.audio_path) {
        throw Error("--cv and --audio name the same file " + o.cv_path);
    }
    // Each stays empty unless its path was given, and the later steps test that rather than the
    // options.
    std::optional<WavFile> cv, audio;
    if (!o.cv_path.empty()) {
        cv.emplace(o.cv_path, o.sample_rate, o.cv_step ? 2 : 1, WavFile::Sample::float32);
    }
    if (!o.audio_path.empty()) {
        audio.emplace(o.audio_path, o.sample_rate, 1, WavFile::Sample::pcm16);
    }

    std::vector<float> notes;
    // All 16 step values are read, even when fewer steps are active.
    for (uint32_t k = 0; k < 16; ++k) {
        notes.push_back(value("step_" + std::to_string(k + 1)));
    }
    if (o.trace != Trace::none) {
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
    // Kept outside the callback so their storage is reused from block to block.
    std::vector<float> frame_buffer, sound;
    render(plugin, setup, [&](const BlockView& b) {
        // Polled once per block, so a signal takes effect at the next block and the throw skips
        // the commits below.
        if (interrupted) {
            throw Interrupted{};
        }
        trace.block(b, o.sample_rate);
        if (cv) {
            const uint32_t channels = o.cv_step ? 2 : 1;
            frame_buffer.resize(static_cast<size_t>(b.n) * channels);
            for (uint32_t i = 0; i < b.n; ++i) {
                // Frames are interleaved: with two channels, frame 3 puts its pitch at index 6 and
                // its step at 7. The write below counts frames, not floats.
                frame_buffer[i * channels] = b.pitch[i];
                if (o.cv_step) {
                    frame_buffer[i * channels + 1] = static_cast<float>(b.step[i]);
                }
            }
            cv->write(frame_buffer.data(), b.n);
        }
        if (audio) {
            preview.block(b, sound);
            audio->write(sound.data(), b.n);
        }
    });

    if ((cv || audio) && o.trace != Trace::none) {
        std::cout << "\n";
    }
    // Reached only when the whole render has returned normally.
    for (auto* f : {&cv, &audio}) {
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
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Error& e) {
        // Pushes out buffered trace text before the message goes to the separate error stream.
        std::cout.flush();
        std::cerr << "quorvel-render: " << e.what() << "\n";
        return 2;
    } catch (const Interrupted&) {
        std::cerr << "quorvel-render: interrupted; no file written\n";
        // 128 plus SIGINT's number 2, the shell convention; SIGTERM ends with the same status.
        return 130;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "quorvel-render: " << e.what() << "\n";
        return 1;
    }
}
