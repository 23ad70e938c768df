// The desktop UI's full redraw: the whole window painted from the model
// into a cairo image surface, as the glue paints it on an expose.  Run by
// hand, never by ctest:
//   build/bench/bench_ui --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "ui/model.h"
#include "ui/painter.h"

namespace {

using namespace quorvel;

// A pattern as it looks while it plays: a step lit, a quarter tone, fewer
// steps than sixteen, a scale lock on, a value being dragged.
void setup(ui::Model& m, const int width, const int height) {
    m.set_size(width, height);
    m.port_event(step_count, 12);
    m.port_event(current_step, 5);
    m.port_event(step_1 + 2, 67.5f);
    const ui::Layout& l = m.layout();
    m.press(l.scale.more.cx(), l.scale.more.cy(), ui::mod_none, 0);
    m.release(l.scale.more.cx(), l.scale.more.cy(), ui::mod_none);
    m.press(l.bars[7].cx(), l.bars[7].cy(), ui::mod_none, 1);
    m.motion(l.bars[7].cx(), l.bars[7].cy() - 20, ui::mod_none);
}

void full_redraw(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    ui::Model m;
    setup(m, width, height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        ui::paint(cr, m);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(full_redraw)->Args({1000, 400})->Args({1000, 460})->Args({1920, 880})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
