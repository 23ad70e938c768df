// libFuzzer target: arbitrary bytes become a host session with one instance
// (a sample rate, control values, gate signals, block sizes, reconnections,
// re-activations and new instances), played through the plug-in's descriptor
// and by the plain rule side by side.  Every output sample must equal the
// plain rule's bit for bit, and current_step must be a whole number 0..15.
//
// The input: eight bytes of sample rate, then operations until the bytes run
// out, each an operation byte followed by its operands (see Session::step).

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "plugin/plugin_instance.h"
#include "plugin/ports.h"
#include "sequencer/rule.h"
#include "sequencer/sequencer.h"

namespace quorvel {
namespace {

constexpr uint32_t max_block = 8192;
constexpr size_t max_operations = 256;  // keeps every input quick to run

using F = std::numeric_limits<float>;
using D = std::numeric_limits<double>;

// Values worth meeting often: limits of the controls, both sides of the gate
// threshold, and what a careless host may send.
constexpr float float_values[] = {
    0.0f, -0.0f, gate_threshold, std::bit_cast<float>(UINT32_C(0x3ECCCCCC)),
    std::bit_cast<float>(UINT32_C(0x3ECCCCCE)), 1.0f, -1.0f, 0.5f, 1.5f, 2.5f, 15.5f, 16.0f, 16.5f,
    17.0f, 60.0f, 127.0f, 0.03125f, 0.0625f, 0.25f, 1.0f / 3.0f, 10.0f, 320.0f, 4.0f, -4.0f,
    F::quiet_NaN(), -F::quiet_NaN(), std::bit_cast<float>(UINT32_C(0x7F800001)),  // signalling NaN
    F::infinity(), -F::infinity(), F::denorm_min(), -F::denorm_min(),
    std::bit_cast<float>(UINT32_C(0x007FFFFF)),  // the largest denormal
    F::min(), F::max(), -F::max(), 1e30f, -1e30f, 0x1p31f, -0x1p31f, 0x1p32f, 0x1p63f, -0x1p63f,
};
constexpr double rate_values[] = {
    44100, 48000, 96000, 192000, 22050, 100, 11, 1, 0.5, 1.0 / 3.0, 0, -0.0, -48000, 1e-300, 1e300,
    D::denorm_min(), D::max(), D::quiet_NaN(), D::infinity(), -D::infinity(), 1e9, 44100.000001,
};

class Bytes {
public:
    Bytes(const uint8_t* data, const size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    uint8_t byte() {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }
    uint32_t u16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    float value() {
        const uint8_t k = byte();
        if (k < 128) {
            return float_values[k % std::size(float_values)];
        }
        if (k < 192) {
            return std::bit_cast<float>(u32());
        }
        return static_cast<float>(k - 192) - 8.0f;  // the whole numbers -8..55
    }
    double rate() {
        const uint8_t k = byte();
        if (k < 192) {
            return rate_values[k % std::size(rate_values)];
        }
        return std::bit_cast<double>(static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

[[noreturn]] void fail(const char* what, const uint32_t at) {
    std::fprintf(stderr, "quorvel fuzz: %s (sample %u)\n", what, at);
    std::abort();
}

class Session {
public:
    explicit Session(const double rate) : d_(lv2_descriptor(0)) {
        control_[step_count] = 16;
        control_[tempo] = 120;
        control_[division] = 0.0625f;
        for (uint32_t k = 0; k < step_total; ++k) {
            control_[step_1 + k] = static_cast<float>(60 + k);
        }
        start(rate);
    }
    ~Session() { d_->cleanup(handle_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void step(Bytes& in) {
        switch (in.byte() % 8) {
        case 0: {  // a control input takes a new value
            constexpr uint32_t inputs[] = {step_count, octave, tempo, division};
            const uint8_t k = in.byte();
            const uint32_t port = k < 64 ? inputs[k % 4] : step_1 + k % step_total;
            control_[port] = in.value();
            break;
        }
        case 1: fill_gate(in); break;
        case 2: run(block_size(in)); break;
        case 3:  // pitch_out to its own buffer or in place over one of the buffers
            output_ = in.byte() % 4;
            d_->connect_port(handle_, pitch_out, buffer(output_));
            break;
        case 4: {  // a gate port connected to another buffer (two gates may share one)
            const uint8_t g = in.byte() % 3;
            wiring_[g] = in.byte() % 3;
            d_->connect_port(handle_, gate_ports[g], buffer(wiring_[g] + 1));
            break;
        }
        case 5: activate(); break;
        case 6:  // a new instance in place of the old one
            d_->cleanup(handle_);
            start(in.rate());
            break;
        default: {
            // Hours without a move or reset, in one step: the counter as such
            // a pause leaves it, up to 65535 samples short of its limit, so
            // that the blocks that follow reach the limit.
            const auto counter = std::numeric_limits<int32_t>::max() - static_cast<int32_t>(in.u16());
            static_cast<PluginInstance*>(handle_)->samples_since_move = counter;
            expected_.samples_since_move = counter;
            break;
        }
        }
    }

private:
    static constexpr uint32_t gate_ports[3] = {back_gate, forward_gate, reset_gate};

    // Buffer 0 is the output's own; 1..3 start as the back, forward and reset gates.
    float* buffer(const uint32_t k) { return buffers_[k].data(); }

    void start(const double rate) {
        handle_ = d_->instantiate(d_, rate, "", nullptr);
        if (handle_ == nullptr) {
            fail("instantiate returned null", 0);
        }
        rate_ = static_cast<float>(rate);
        for (uint32_t p = 0; p < port_count; ++p) {
            d_->connect_port(handle_, p, &control_[p]);
        }
        for (uint32_t g = 0; g < 3; ++g) {
            d_->connect_port(handle_, gate_ports[g], buffer(wiring_[g] + 1));
        }
        d_->connect_port(handle_, pitch_out, buffer(output_));
        activate();
    }

    void activate() {
        d_->activate(handle_);
        expected_ = {0, 0};
    }

    static uint32_t block_size(Bytes& in) {
        const uint8_t k = in.byte();
        switch (k % 4) {
        case 0: return k / 4 % 4;  // 0..3
        case 1: return k;          // up to 255
        case 2: return in.u16() % (max_block + 1);
        default: return max_block;
        }
    }

    void fill_gate(Bytes& in) {
        float* g = buffer(in.byte() % 3 + 1);
        const uint8_t kind = in.byte();
        const float high = in.value();
        const float low = in.value();
        switch (kind % 4) {
        case 0: std::fill_n(g, max_block, high); break;
        case 1: {  // pulses: high for width samples of every period
            const uint32_t period = in.u16() % max_block + 1, width = in.u16() % period;
            for (uint32_t i = 0; i < max_block; ++i) {
                g[i] = i % period < width ? high : low;
            }
            break;
        }
        case 2: {  // one bit of input per sample, as long as the input lasts
            for (uint32_t i = 0; i < max_block; i += 8) {
                const uint8_t bits = in.byte();
                for (uint32_t j = 0; j < 8; ++j) {
                    g[i + j] = (bits >> j & 1) != 0 ? high : low;
                }
            }
            break;
        }
        default:  // a few chosen samples
            for (int n = in.byte() % 16; n > 0; --n) {
                g[in.u16() % max_block] = in.value();
            }
            break;
        }
    }

    // One block through the plug-in and through the plain rule, from the same
    // inputs: the gate buffers are copied first, for the output may overwrite one.
    void run(const uint32_t n) {
        for (uint32_t k = 1; k < 4; ++k) {
            std::copy_n(buffer(k), n, inputs_[k].data());
        }
        const Buffers plain{inputs_[wiring_[0] + 1].data(), inputs_[wiring_[1] + 1].data(),
                            inputs_[wiring_[2] + 1].data(), expected_out_.data()};
        Controls c;
        c.step_count = control_[step_count];
        c.octave = control_[octave];
        c.tempo = control_[tempo];
        c.division = control_[division];
        for (uint32_t k = 0; k < step_total; ++k) {
            c.step_values[k] = control_[step_1 + k];
        }
        run_plain(c, rate_, plain, n, expected_);

        control_[current_step] = -1.0f;
        d_->run(handle_, n);

        const float* out = buffer(output_);
        if (std::memcmp(out, expected_out_.data(), n * sizeof(float)) != 0) {
            const auto at = static_cast<uint32_t>(
                std::mismatch(out, out + n, expected_out_.data(),
                              [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); })
                    .first - out);
            fail("pitch_out differs from the plain rule", at);
        }
        const float shown = control_[current_step];
        if (!(shown >= 0.0f && shown <= 15.0f && shown == std::floor(shown))) {
            fail("current_step is not a whole number 0..15", n);
        }
        if (shown != static_cast<float>(expected_.step)) {
            fail("current_step differs from the plain rule", n);
        }
        const auto& record = *static_cast<const PluginInstance*>(handle_);
        if (record.step != expected_.step || record.samples_since_move != expected_.samples_since_move) {
            fail("the stored step or counter differs from the plain rule", n);
        }
    }

    const LV2_Descriptor* d_;
    LV2_Handle handle_ = nullptr;
    float rate_ = 0;
    std::array<float, port_count> control_{};
    std::array<std::array<float, max_block>, 4> buffers_{};  // [0] pitch_out's own, [1..3] gates
    std::array<std::array<float, max_block>, 4> inputs_{};   // the gates as the block found them
    std::array<float, max_block> expected_out_{};
    std::array<uint32_t, 3> wiring_{0, 1, 2};  // buffer (after the output's) of each gate port
    uint32_t output_ = 0;                      // buffer of pitch_out
    Position expected_{0, 0};
};

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, const size_t size) {
    quorvel::Bytes in(data, size);
    // Large buffers: on the heap, not on the stack.
    const auto session = std::make_unique<quorvel::Session>(in.rate());
    for (size_t i = 0; i < quorvel::max_operations && !in.empty(); ++i) {
        session->step(in);
    }
    return 0;
}
