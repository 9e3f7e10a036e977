/*
 * Blends a span of pixels through the shared SIMD helpers, four at a time and then one by one for
 * the rest. It also picks between this blender and the AVX2 one by processor, unless a caller has
 * set one.
 */
#include "preview/raster_span.h"
#include "preview/raster_span_simd.h"

namespace preview {

void blend_span_sse2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx,
                     std::int32_t ty, std::int32_t dtx, std::int32_t dty) {
  const int done = simd::blend_fours(dst, count, origin, stride, tx, ty, dtx, dty);
  tx += done * dtx, ty += done * dty;
  for (int i = done; i < count; ++i, tx += dtx, ty += dty)
    simd::blend_one(dst + i, simd::tap(origin, stride, tx, ty));
}

bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {
SpanBlender chosen = nullptr;
}

SpanBlender span_blender() {
  // Detection runs only while nothing is chosen, so use_span_blender(nullptr) makes the next call
  // detect again.
  if (!chosen) chosen = processor_has_avx2() ? blend_span_avx2 : blend_span_sse2;
  return chosen;
}

void use_span_blender(SpanBlender blender) { chosen = blender; }

}  // namespace preview
