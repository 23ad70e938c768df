// What quorvel-render makes of a render: the step trace, the CV file and
// the audible preview.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "render_host.h"

#include <sndfile.h>

namespace quorvel::render {

// A new file beside path, to be written under a temporary name and renamed
// into place: its descriptor, and its name in temp.  Throws Error if the
// path cannot be written (an empty name, a directory, no such folder).
int temp_file_beside(const std::string& path, std::string& temp);

// A WAV file written under a temporary name beside its path and renamed into
// place by commit(): a render that fails leaves no partial file behind.
class WavFile {
public:
    enum class Sample { float32, pcm16 };
    // Throws Error if the path cannot be written.
    WavFile(const std::string& path, double sample_rate, int channels, Sample format);
    ~WavFile();  // removes the temporary file unless committed
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    void write(const float* interleaved, uint32_t frames);  // throws Error
    void commit();                                          // throws Error
    const std::string& path() const { return path_; }

private:
    std::string path_, temp_;
    SNDFILE* file_ = nullptr;
    int channels_;
};

// The step trace: a line whenever the step changes, or a piano roll.
class TraceWriter {
public:
    // notes: every step's note value; the roll spans the first active ones.
    TraceWriter(std::ostream& out, Trace style, const std::vector<float>& notes, float octave,
                uint32_t active);
    void block(const BlockView& b, double sample_rate);

private:
    void line(uint64_t sample, uint32_t step, float pitch, const std::string& gate,
              double sample_rate);
    std::ostream& out_;
    Trace style_;
    std::vector<float> notes_;  // each step's note value with the octave added, semitones
    int low_ = 0, high_ = 0;    // the roll's lowest and highest semitone
    bool started_ = false;
    uint32_t last_step_ = 0;
};

// An oscillator that follows the pitch (1.0 is middle C, 0.2 an octave),
// with a short envelope on every change of step so repeated notes are heard.
class Preview {
public:
    explicit Preview(double sample_rate) : rate_(sample_rate) {}
    void block(const BlockView& b, std::vector<float>& audio);

private:
    double rate_;
    double phase_ = 0;   // cycles, 0..1
    double level_ = 0;   // envelope, 0..1
    double age_ = 0;     // samples since the last change of step
    bool started_ = false;
    uint32_t last_step_ = 0;
};

// Frequency in Hz of a pitch value.
double preview_frequency(float pitch);

}  // namespace quorvel::render
