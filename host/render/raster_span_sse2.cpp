/*
 * Blends spans with SSE2 and chooses the span blender at run time. Each group of four samples goes
 * to blend_packed, one call per weight lane. span_blender picks AVX2 or SSE2 on its first call and
 * keeps the choice in a file-level pointer, which use_span_blender overwrites.
 */
#include "host/render/raster_span.h"
#include "host/render/raster_span_simd.h"

namespace render {

void blend_span_sse2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                     std::int32_t dtx, std::int32_t dty) {
  simd::blend_span(dst, count, origin, stride, tx, ty, dtx, dty, [stride](Pixel* d, const simd::FourTaps& t) {
    simd::blend_packed<0>(d, t.top[0], stride, t.upper, t.lower);
    simd::blend_packed<1>(d + 1, t.top[1], stride, t.upper, t.lower);
    simd::blend_packed<2>(d + 2, t.top[2], stride, t.upper, t.lower);
    simd::blend_packed<3>(d + 3, t.top[3], stride, t.upper, t.lower);
  });
}

bool processor_has_avx2() {
  // Asked once and cached, so later calls cost nothing.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {
// Null until the first choice; setting it back to nullptr makes the next span_blender call choose
// again.
SpanBlender chosen = nullptr;
}  // namespace

SpanBlender span_blender() {
  if (!chosen) chosen = processor_has_avx2() ? blend_span_avx2 : blend_span_sse2;
  return chosen;
}

void use_span_blender(SpanBlender blender) { chosen = blender; }

}  // namespace render
