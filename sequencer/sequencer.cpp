#include "sequencer.h"

#include <cmath>

#include "rule.h"

namespace quorvel {
namespace {

// Float to integer conversions, written out: NaN gives 0 and values beyond
// the type's range give its limits, where a plain cast would be undefined.
int64_t saturate_int64(const double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 0x1p63) {
        return std::numeric_limits<int64_t>::max();
    }
    if (x < -0x1p63) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(x);
}

int32_t saturate_int32(const double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 0x1p31) {
        return std::numeric_limits<int32_t>::max();
    }
    if (x <= -0x1p31) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(x);  // truncates toward zero
}

}  // namespace

uint32_t active_steps(const float step_count) {
    // Ties to even under the default rounding mode; the low 32 bits of the
    // 64-bit value make every negative whole number a large count.
    const auto wide = saturate_int64(std::nearbyint(static_cast<double>(step_count)));
    const auto n = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    if (n == 0) {
        return 1;
    }
    return n > step_total ? step_total : n;
}

int32_t step_samples(const float tempo, const float division, const float sample_rate) {
    // fmin and fmax return the other operand for a NaN one, so a NaN tempo
    // or division acts as its upper limit.
    const double bpm = std::fmax(std::fmin(static_cast<double>(tempo), tempo_max), tempo_min);
    const double note = std::fmax(std::fmin(static_cast<double>(division), division_max), division_min);
    // This association is part of the rule: regrouping changes the result
    // for some inputs (a rate of 11 at 11 BPM gives 239, not 240).
    const double beat = 60.0 / bpm;
    const double step = beat * note;
    const double seconds = static_cast<double>(sample_rate) * step;
    return saturate_int32(seconds * 4.0);
}

float pitch(const float v, const float o) {
    return static_cast<float>(
        std::fma(static_cast<double>(v), semitone_octaves, static_cast<double>(o)) *
        octave_pitch);
}

void run_block(const Controls& c, const float sample_rate, const Buffers& b,
               const uint32_t sample_count, Position& position) {
    run_plain(c, sample_rate, b, sample_count, position);
}

}  // namespace quorvel
