// The first channel of a host's audio export (a WAV file), for the checks
// that judge what a synth played.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace quorvel::test {

struct FirstChannel {
    std::vector<float> samples;  // empty where the file could not be read
    double rate = 0;             // Hz
    std::string error;           // why not, where it could not
};

inline FirstChannel first_channel(const char* path) {
    FirstChannel out;
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) {
        out.error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return out;
    }
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    if (got != info.frames || info.frames == 0) {
        out.error = std::string(path) + " is empty or short";
        return out;
    }
    out.samples.resize(static_cast<size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i) {
        out.samples[static_cast<size_t>(i)] = all[static_cast<size_t>(i * info.channels)];
    }
    out.rate = info.samplerate;
    return out;
}

}  // namespace quorvel::test
