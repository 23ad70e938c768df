// LV2 glue: the entry point, the descriptor, the lifecycle and the port map.
// The sequencing itself lives in sequencer/.

#include <lv2/core/lv2.h>

#include <cstdlib>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "../sequencer/sequencer.h"
#include "plugin_instance.h"
#include "port_table.h"
#include "ports.h"

namespace quorvel {
namespace {

constexpr char plugin_uri[] = "http://quorvel.org/lv2/quorvel";

// The ranges that the bundle (and so every host and UI) offers are the ones
// the engine clamps to: a value at a port's limit means what it says.
static_assert(port_info(tempo).minimum == tempo_min && port_info(tempo).maximum == tempo_max);
static_assert(port_info(division).minimum == division_min &&
              port_info(division).maximum == division_max);
static_assert(port_info(step_count).maximum == step_total);
static_assert(port_info(current_step).maximum == step_total - 1);

// Runs once when the host loads the library: flush denormals to zero, round
// to nearest, every floating-point exception masked, on the loading thread.
__attribute__((constructor)) void set_float_control() {
#if defined(__x86_64__)
    _mm_setcsr(0x9FC0);  // FTZ | DAZ | all six exception masks, round to nearest
#elif defined(__aarch64__)
    // FZ (bit 24) alone: round to nearest, no traps, no default NaN.
    __asm__ volatile("msr fpcr, %0" : : "r"(UINT64_C(0x01000000)));
#elif defined(__arm__) && defined(__ARM_FP)
    // 32-bit ARM keeps control and cumulative flags in one register, FPSCR:
    // FZ (bit 24) alone, as on 64-bit ARM, and the flags cleared.
    __asm__ volatile("vmsr fpscr, %0" : : "r"(UINT32_C(0x01000000)));
#endif
}

LV2_Handle instantiate(const LV2_Descriptor*, const double rate, const char*,
                       const LV2_Feature* const*) {
    auto* self = static_cast<PluginInstance*>(std::calloc(1, sizeof(PluginInstance)));
    if (self == nullptr) {
        return nullptr;
    }
    self->sample_rate = static_cast<float>(rate);
    return self;
}

void connect_port(LV2_Handle instance, const uint32_t port, void* data) {
    auto* self = static_cast<PluginInstance*>(instance);
    auto* const in = static_cast<const float*>(data);
    switch (port) {
    case back_gate: self->back_gate = in; break;
    case forward_gate: self->forward_gate = in; break;
    case step_count: self->step_count = in; break;
    case reset_gate: self->reset_gate = in; break;
    case octave: self->octave = in; break;
    case tempo: self->tempo = in; break;
    case division: self->division = in; break;
    case pitch_out: self->pitch_out = static_cast<float*>(data); break;
    case current_step: self->current_step = static_cast<float*>(data); break;
    default:
        if (port >= step_1 && port <= step_16) {
            self->step_values[port - step_1] = in;
        }
        break;  // indices beyond the last port are ignored
    }
}

void activate(LV2_Handle instance) {
    auto* self = static_cast<PluginInstance*>(instance);
    self->step = 0;
    self->samples_since_move = 0;
}

void run(LV2_Handle instance, const uint32_t sample_count) {
    auto* self = static_cast<PluginInstance*>(instance);

    // Every control is read once, also for an empty block.
    Controls controls;
    controls.step_count = *self->step_count;
    controls.octave = *self->octave;
    controls.tempo = *self->tempo;
    controls.division = *self->division;
    for (uint32_t k = 0; k < step_total; ++k) {
        controls.step_values[k] = *self->step_values[k];
    }
    const Buffers buffers{self->back_gate, self->forward_gate, self->reset_gate,
                          self->pitch_out};
    const Position position = run_block(controls, self->sample_rate, buffers, sample_count,
                                        {self->step, self->samples_since_move});

    // Write back
    self->step = position.step;
    self->samples_since_move = position.samples_since_move;
    *self->current_step = static_cast<float>(position.step);
}

void cleanup(LV2_Handle instance) { std::free(instance); }

const LV2_Descriptor descriptor = {
    plugin_uri, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace
}  // namespace quorvel

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(const uint32_t index) {
    return index == 0 ? &quorvel::descriptor : nullptr;
}
