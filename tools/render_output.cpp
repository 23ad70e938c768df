/*
 * Turns the blocks of a render into a text trace, a mono preview signal and WAV files. TraceWriter
 * and Preview each compare the step index of every sample with the last one they saw and carry
 * that state over to the next block, so blocks must arrive in order. WavFile takes interleaved
 * floats through its write calls, then a single commit closes the file and renames it to its final
 * name. Without a successful commit, the destructor deletes the temporary file.
 */
#include "render_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <numbers>

#include "sequencer/rule.h"

namespace quorvel::render {

int temp_file_beside(const std::string& path, std::string& temp) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty()) {
        throw Error("an output file name is empty");
    }
    // With ec, a path that does not exist yet counts as "not a directory" instead of throwing.
    if (fs::is_directory(path, ec)) {
        throw Error("cannot write " + path + ": it is a directory");
    }
    const fs::path p(path);
    // The temporary file shares the target's directory so that the later rename stays within one
    // file system. A bare "out.wav" has no parent and becomes "./.out.wav.partial-XXXXXX", whose
    // X's mkstemp fills in.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string t = (dir / ("." + p.filename().string() + ".partial-XXXXXX")).string();
    const int fd = mkstemp(t.data());
    if (fd < 0) {
        throw Error("cannot write " + path + ": " + std::strerror(errno));
    }
    temp = t;
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so this second call restores the old value. A mask of
    // 022 gives the file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

WavFile::WavFile(const std::string& path, const double sample_rate, const int channels,
                 const Sample format)
    : path_(path), channels_(channels) {
    const int fd = temp_file_beside(path, temp_);

    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sample_rate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (format == Sample::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    // A constructor that throws gets no destructor call, so the temporary file has to be removed
    // here.
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        unlink(temp_.c_str());
        throw Error("cannot write " + path + ": " + why);
    }
    // Without clipping, samples beyond full scale would wrap round when converted to 16-bit
    // integers.
    if (format == Sample::pcm16) {
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

WavFile::~WavFile() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
    }
}

void WavFile::write(const float* interleaved, const uint32_t frames) {
    if (sf_writef_float(file_, interleaved, frames) != static_cast<sf_count_t>(frames)) {
        throw Error("cannot write " + path_ + ": " + sf_strerror(file_));
    }
}

void WavFile::commit() {
    const int status = sf_close(file_);
    // Cleared before the status check, so that the destructor does not close the file a second
    // time if this throws.
    file_ = nullptr;
    if (status != 0) {
        throw Error("cannot write " + path_ + ": " + sf_error_number(status));
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    // An empty name tells the destructor there is nothing to delete. When the rename fails, the
    // name is kept and the file is removed.
    temp_.clear();
}

namespace {

constexpr int roll_min_width = 13;  // semitones: at least an octave
constexpr int roll_max_width = 61;  // semitones: five octaves

// Rounds to the nearest semitone and limits the result to ±1000, which keeps the int conversion in
// range.
int semitone_of(const float note) {
    const double n = std::nearbyint(static_cast<double>(note));
    return n > 1000 ? 1000 : n < -1000 ? -1000 : static_cast<int>(n);
}

}  // namespace

TraceWriter::TraceWriter(std::ostream& out, const Trace style, const std::vector<float>& notes,
                         const float octave, const uint32_t active)
    : out_(out), style_(style) {
    for (const float v : notes) {
        notes_.push_back(v + 12 * octave);
    }
    if (style_ == Trace::none) {
        return;
    }
    if (style_ == Trace::list) {
        out_ << "    time  step  note       pitch  gate\n";
        return;
    }
    // Steps past the active ones do not widen the roll. At least one step is counted even if
    // active is 0.
    const auto end = notes_.begin() + std::clamp<uint32_t>(active, 1, notes_.size());
    low_ = semitone_of(*std::min_element(notes_.begin(), end));
    high_ = semitone_of(*std::max_element(notes_.begin(), end));
    // Centres a narrow range: notes 60 to 64 span 5 columns, so low_ drops by (13 - 5) / 2 = 4 to
    // 56 and high_ becomes 68.
    if (high_ - low_ + 1 < roll_min_width) {
        low_ -= (roll_min_width - (high_ - low_ + 1)) / 2;
        high_ = low_ + roll_min_width - 1;
    }
    // A range that is too wide keeps its low end; line() marks the notes above it with '>'.
    high_ = std::min(high_, low_ + roll_max_width - 1);
    // Octave names over the columns of each C; the last may run past the roll.
    std::string ruler(static_cast<size_t>(high_ - low_ + 1) + 4, ' ');
    for (int s = low_; s <= high_; ++s) {
        if (((s % 12) + 12) % 12 == 0) {
            const std::string name = note_name(s);
            ruler.replace(static_cast<size_t>(s - low_), name.size(), name);
        }
    }
    ruler.erase(ruler.find_last_not_of(' ') + 1);
    out_ << "    time  step  note    " << ruler << "\n";
}

void TraceWriter::line(const uint64_t sample, const uint32_t step, const float pitch,
                       const std::string& gate, const double sample_rate) {
    const double note = static_cast<double>(notes_[step]);
    out_ << std::fixed << std::setprecision(3) << std::setw(8)
         << static_cast<double>(sample) / sample_rate << std::setw(6) << step + 1 << "  "
         << std::left << std::setw(6) << note_name(note) << std::right;
    if (style_ == Trace::list) {
        out_ << std::setprecision(6) << std::setw(10) << pitch << "  " << gate << "\n";
        return;
    }
    std::string row(static_cast<size_t>(high_ - low_ + 1), '.');
    for (int s = low_; s <= high_; ++s) {
        if (((s % 12) + 12) % 12 == 0) {
            row[static_cast<size_t>(s - low_)] = '|';
        }
    }
    const int s = semitone_of(static_cast<float>(note));
    if (s < low_) {
        row.front() = '<';
    } else if (s > high_) {
        row.back() = '>';
    } else {
        row[static_cast<size_t>(s - low_)] = '#';
    }
    out_ << "  " << row << "\n";
}

void TraceWriter::block(const BlockView& b, const double sample_rate) {
    if (style_ == Trace::none) {
        return;
    }
    for (uint32_t i = 0; i < b.n; ++i) {
        // A reset or clock that leaves the step unchanged prints nothing.
        if (started_ && b.step[i] == last_step_) {
            continue;
        }
        std::string gate;
        if (!started_) {
            gate = "start";
        } else if (quorvel::is_high(b.reset[i])) {
            // Reset takes precedence over the other gates. Levels are read at the sample where the
            // step changed, and the label stays empty if none is high.
            gate = "reset";
        } else {
            const bool back = quorvel::is_high(b.back[i]), forward = quorvel::is_high(b.forward[i]);
            gate = back && forward ? "forward+back" : back ? "back" : forward ? "forward" : "";
        }
        line(b.start + i, b.step[i], b.pitch[i], gate, sample_rate);
        started_ = true;
        last_step_ = b.step[i];
    }
}

double preview_frequency(const float pitch) {
    // Semitones from the pitch scale: 1.0 is note 60, an octave is 0.2.
    const double note = static_cast<double>(pitch) / 0.2 * 12.0;
    // Note 69 is 440 Hz, so pitch 1.0 (note 60) gives about 261.6 Hz.
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

void Preview::block(const BlockView& b, std::vector<float>& audio) {
    constexpr double amplitude = 0.3;
    const double attack = 0.005 * rate_, decay = 0.15 * rate_;  // samples
    // One-pole smoothing with a 1 ms time constant. A new step restarts age_ but not level_ or
    // phase_, so the sound moves on from where it was without a jump.
    const double smooth = 1.0 - std::exp(-1.0 / (0.001 * rate_));
    audio.resize(b.n);
    for (uint32_t i = 0; i < b.n; ++i) {
        if (!started_ || b.step[i] != last_step_) {
            age_ = 0;
            started_ = true;
            last_step_ = b.step[i];
        }
        // Holds 1.0 for 5 ms, then decays towards 0.4; both parts equal 1.0 where they meet.
        const double target = age_ < attack ? 1.0 : 0.4 + 0.6 * std::exp(-(age_ - attack) / decay);
        level_ += (target - level_) * smooth;
        age_ += 1;

        const double f = std::clamp(preview_frequency(b.pitch[i]), 10.0, 0.45 * rate_);
        phase_ += f / rate_;
        phase_ -= std::floor(phase_);
        const double w = 2 * std::numbers::pi * phase_;
        // Two soft overtones, each only below the Nyquist frequency.
        double s = std::sin(w);
        if (2 * f < 0.5 * rate_) {
            s += 0.3 * std::sin(2 * w);
        }
        if (3 * f < 0.5 * rate_) {
            s += 0.1 * std::sin(3 * w);
        }
        // 1.4 is the sum of the partials' weights (1 + 0.3 + 0.1), so the output stays within
        // ±0.3.
        audio[i] = static_cast<float>(amplitude * level_ * s / 1.4);
    }
}

}  // namespace quorvel::render
