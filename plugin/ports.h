// The plug-in's ports.  The values are the lv2:index of each port in
// bundle/quorvel.ttl; the host-level tests hold the bundle against them.
#pragma once

#include <cstdint>

namespace quorvel {

enum Port : uint32_t {
    back_gate = 0,
    forward_gate = 1,
    step_count = 2,
    reset_gate = 3,
    octave = 4,
    step_1 = 5,  // step_1 + k is the note value of step k + 1
    step_16 = 20,
    pitch_out = 21,
    current_step = 22,
    tempo = 23,
    division = 24,
};

constexpr uint32_t port_count = 25;

}  // namespace quorvel
