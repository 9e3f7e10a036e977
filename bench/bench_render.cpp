// The preview's drawing against a straightforward Cairo composite of the
// same frames: one frame at 1x (frames per second) and a whole sweep, on one
// core. Both sides share the module's value routines (run in the emulator),
// the decoded bitmaps and the frame's layout; only the drawing differs.
//
//   build/bench/bench_render        (see bench/README.md)
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <memory>
#include <string>

#include "host/emu/host.h"
#include "preview/apng.h"
#include "preview/cairo_bridge.h"
#include "preview/gauge_renderer.h"
#include "preview/sweep.h"

namespace {

struct Fixture {
  emu::Host host{GAUGE_FILE};
  preview::GaugeRenderer renderer{host, 1};
  preview::Surface base = preview::surface_from_raster(renderer.base());
  std::map<const preview::Raster*, preview::Surface> pictures;

  // Cairo's copy of each element's picture, made once like ours.
  cairo_surface_t* picture(const preview::Raster* r) {
    auto& s = pictures[r];
    if (!s) s = preview::surface_from_raster(*r);
    return s.get();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The frame through Cairo: face, then each element turned about its anchor
// with bilinear filtering.
void cairo_frame(Fixture& f, cairo_surface_t* target, double raw) {
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, f.base.get(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const preview::DrawStep& s : f.renderer.layout(raw)) {
    cairo_save(cr);
    cairo_scale(cr, s.where.scale, s.where.scale);
    cairo_translate(cr, s.where.target_x + 0.5, s.where.target_y + 0.5);
    cairo_rotate(cr, s.where.clockwise_degrees * std::numbers::pi / 180);
    cairo_translate(cr, -(s.where.anchor_x + 0.5), -(s.where.anchor_y + 0.5));
    cairo_set_source_surface(cr, f.picture(s.picture), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
}

// Readings that move both needles from frame to frame.
double raw_for(std::int64_t i) { return preview::raw_from_percent(double(i % 1100) / 10); }

void BM_Frame_Preview(benchmark::State& state) {
  Fixture& f = fixture();
  preview::Raster frame;
  std::int64_t i = 0;
  for (auto _ : state) {
    f.renderer.draw(f.renderer.layout(raw_for(i++)), frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Frame_Cairo(benchmark::State& state) {
  Fixture& f = fixture();
  preview::Surface frame(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.renderer.width(), f.renderer.height()));
  std::int64_t i = 0;
  for (auto _ : state) {
    cairo_frame(f, frame.get(), raw_for(i++));
    cairo_surface_flush(frame.get());
    benchmark::DoNotOptimize(cairo_image_surface_get_data(frame.get()));
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A whole sweep: every frame drawn, converted and added to the animation.
void BM_Sweep_Preview(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(preview::render_sweep(f.renderer));
}

void BM_Sweep_Cairo(benchmark::State& state) {
  Fixture& f = fixture();
  const auto steps = preview::sweep_schedule();
  for (auto _ : state) {
    preview::ApngEncoder encoder(f.renderer.width(), f.renderer.height(),
                                 std::uint32_t(steps.size()));
    preview::Surface frame(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.renderer.width(), f.renderer.height()));
    for (const preview::SweepStep& s : steps) {
      cairo_frame(f, frame.get(), preview::raw_from_percent(s.percent));
      encoder.add({preview::rgba_from_surface(frame.get()), s.delay_num, s.delay_den});
    }
    benchmark::DoNotOptimize(encoder.finish());
  }
}

BENCHMARK(BM_Frame_Preview)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Cairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep_Preview)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Sweep_Cairo)->Unit(benchmark::kMillisecond)->MinTime(3);

// Prints the usual table, then each pair side by side.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  PairReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds_[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    pair("frame at 1x", "BM_Frame_Preview", "BM_Frame_Cairo", true);
    pair("full sweep ", "BM_Sweep_Preview", "BM_Sweep_Cairo", false);
  }

 private:
  void pair(const char* what, const std::string& ours, const std::string& cairo, bool fps) {
    if (!seconds_.count(ours) || !seconds_.count(cairo)) return;
    const double a = seconds_[ours], b = seconds_[cairo];
    if (fps)
      std::printf("%s: preview %.0f fps, Cairo %.0f fps; preview takes %.2fx Cairo's time\n", what,
                  1 / a, 1 / b, a / b);
    else
      std::printf("%s: preview %.3f s, Cairo %.3f s; preview takes %.2fx Cairo's time\n", what, a,
                  b, a / b);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // One core, whichever this process started on.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
