// The calling thread's floating-point control, and the value that loading
// the plug-in writes there: flush to zero, round to nearest, no traps.
// QUORVEL_FLOAT_MODE is defined on the processors where the plug-in sets it.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace quorvel::test {

#if defined(__x86_64__)
#define QUORVEL_FLOAT_MODE 1
using FloatMode = uint32_t;
inline FloatMode float_mode() { return _mm_getcsr(); }
inline void set_float_mode(const FloatMode m) { _mm_setcsr(m); }
constexpr FloatMode loaded_mode = 0x9FC0;  // FTZ | DAZ | all six exception masks
// Compared whole: the tests raise no exception flag between the load and the check.
constexpr FloatMode status_bits = 0;
#elif defined(__aarch64__)
#define QUORVEL_FLOAT_MODE 1
using FloatMode = uint64_t;
inline FloatMode float_mode() {
    uint64_t m;
    __asm__ volatile("mrs %0, fpcr" : "=r"(m));
    return m;
}
inline void set_float_mode(const FloatMode m) { __asm__ volatile("msr fpcr, %0" : : "r"(m) : "memory"); }
constexpr FloatMode loaded_mode = 0x01000000;  // FZ
constexpr FloatMode status_bits = 0;           // the flags live in FPSR
#elif defined(__arm__) && defined(__ARM_FP)
#define QUORVEL_FLOAT_MODE 1
using FloatMode = uint32_t;
inline FloatMode float_mode() {
    uint32_t m;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(m));
    return m;
}
inline void set_float_mode(const FloatMode m) { __asm__ volatile("vmsr fpscr, %0" : : "r"(m) : "memory"); }
constexpr FloatMode loaded_mode = 0x01000000;  // FZ
// The bits that floating-point work sets by itself: the condition flags NZCV
// (31..28), the saturation flag QC (27) and the cumulative exception flags
// IDC, IXC, UFC, OFC, DZC, IOC (7, 4..0).
constexpr FloatMode status_bits = 0xF800009Fu;
#endif

}  // namespace quorvel::test
