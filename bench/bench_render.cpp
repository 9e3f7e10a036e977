// The preview's drawing against a straightforward Cairo composite of the
// same frames, on one core: one frame (a different reading each time) and a
// whole sweep, at 1x and 3x. Both sides share the module's value routines
// (run in the emulator), the decoded bitmaps and each frame's layout; only
// the drawing differs. Each measure is named what/side/scale:
//
//   frame/preview/1   frame/cairo/1   sweep/preview/1   sweep/cairo/1   ...
//
// frame/preview-sse2/N is our drawing held to the SSE2 blender, to show what
// the AVX2 one chosen at run time gains. See bench/README.md.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>

#include "bench/median_reporter.h"
#include "bench/one_core.h"
#include "host/panel/host.h"
#include "host/render/apng.h"
#include "host/render/cairo_bridge.h"
#include "host/render/gauge_renderer.h"
#include "host/render/raster_span.h"
#include "host/render/sweep.h"

namespace {

struct Fixture {
  explicit Fixture(int scale)
      : module(model::read_module(host, GAUGE_FILE)), session(host, module), renderer(session, module, scale) {}
  panel::Host host{GAUGE_FILE};
  model::Module module;
  panel::Session session;  // opened by the first frame, as in gaugehost
  render::GaugeRenderer renderer;
  render::Surface base = render::surface_from_raster(renderer.base());
  std::map<const render::Picture*, render::Surface> pictures;

  // Cairo's own copy of each element's picture, made once like ours.
  cairo_surface_t* picture(const render::Picture* p) {
    auto& s = pictures[p];
    if (!s) s = render::surface_from_raster(p->raster());
    return s.get();
  }
};

Fixture& fixture(int scale) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[scale];
  if (!f) f = std::make_unique<Fixture>(scale);
  return *f;
}

// The frame through Cairo: face, then each element turned about its anchor
// with bilinear filtering.
void cairo_frame(Fixture& f, cairo_surface_t* target, double raw) {
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, f.base.get(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const render::DrawStep& s : f.renderer.layout(raw)) {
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
double raw_for(std::int64_t i) { return render::raw_from_percent(double(i % 1100) / 10); }

void fps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void frame_preview(benchmark::State& state, int scale, render::SpanBlender blender) {
  Fixture& f = fixture(scale);
  const render::SpanBlender usual = render::span_blender();
  render::use_span_blender(blender ? blender : usual);
  render::Frame frame;
  std::int64_t i = 0;
  for (auto _ : state) {
    f.renderer.draw(f.renderer.layout(raw_for(i++)), frame);
    benchmark::DoNotOptimize(frame.raster().pixels.data());
  }
  render::use_span_blender(usual);
  fps(state);
}

void frame_cairo(benchmark::State& state, int scale) {
  Fixture& f = fixture(scale);
  render::Surface frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.renderer.width(), f.renderer.height()));
  std::int64_t i = 0;
  for (auto _ : state) {
    cairo_frame(f, frame.get(), raw_for(i++));
    cairo_surface_flush(frame.get());
    benchmark::DoNotOptimize(cairo_image_surface_get_data(frame.get()));
  }
  fps(state);
}

// The shipped gauge's sweep: 0 to 110 % of its variable's 16384.
const render::Sweep shipped_sweep{{{135, 0, render::raw_from_percent(110)}}, {}, {}};

// A whole sweep: every frame drawn, converted and added to the animation.
void sweep_preview(benchmark::State& state, int scale) {
  Fixture& f = fixture(scale);
  for (auto _ : state) benchmark::DoNotOptimize(render::render_sweep(f.renderer, shipped_sweep));
}

void sweep_cairo(benchmark::State& state, int scale) {
  Fixture& f = fixture(scale);
  const auto steps = render::sweep_schedule();
  for (auto _ : state) {
    render::ApngEncoder encoder(f.renderer.width(), f.renderer.height(), std::uint32_t(steps.size()));
    render::Surface frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.renderer.width(), f.renderer.height()));
    for (const render::SweepStep& s : steps) {
      cairo_frame(f, frame.get(), render::raw_from_percent(110 * s.fraction));
      encoder.add({render::rgba_from_surface(frame.get()), s.delay_num, s.delay_den});
    }
    benchmark::DoNotOptimize(encoder.finish());
  }
}

void register_all() {
  for (const int scale : {1, 3}) {
    const std::string n = "/" + std::to_string(scale);
    benchmark::RegisterBenchmark(("frame/preview" + n).c_str(), frame_preview, scale, nullptr)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("frame/preview-sse2" + n).c_str(), frame_preview, scale, render::blend_span_sse2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("frame/cairo" + n).c_str(), frame_cairo, scale)->Unit(benchmark::kMicrosecond);
  }
  for (const int scale : {1, 3}) {
    const std::string n = "/" + std::to_string(scale);
    // A sweep at 3x takes seconds: a few runs are enough.
    const double seconds = scale == 1 ? 2 : 0.1;
    benchmark::RegisterBenchmark(("sweep/preview" + n).c_str(), sweep_preview, scale)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(seconds);
    benchmark::RegisterBenchmark(("sweep/cairo" + n).c_str(), sweep_cairo, scale)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(seconds);
  }
}

// Each preview/cairo pair side by side, from the medians of processor time.
void print_pairs(const MedianReporter& times) {
  for (const std::string& name : times.names()) {
    // what/preview/N against what/cairo/N
    const auto slash = name.find("/preview/");
    if (slash == std::string::npos) continue;
    const std::string cairo = name.substr(0, slash) + "/cairo/" + name.substr(slash + sizeof "/preview/" - 1);
    const auto ours = times.median(name), theirs = times.median(cairo);
    if (!ours || !theirs) continue;
    std::printf("%-16s %10.1f us, Cairo %10.1f us: Cairo takes %.2fx as long (median CPU time)\n", name.c_str(),
                *ours * 1e6, *theirs * 1e6, *theirs / *ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  stay_on_one_core();

  // The side-by-side lines go with the console table only; other formats
  // (--benchmark_format=json) get the library's own reporter.
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--benchmark_format=") &&
        std::string_view(argv[i]) != "--benchmark_format=console")
      console = false;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  if (console) {
    MedianReporter reporter(MedianReporter::Time::cpu, print_pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
