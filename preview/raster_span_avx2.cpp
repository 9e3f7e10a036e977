// Compiled with -mavx2; called only where the processor has AVX2. The same
// four-at-a-time loop as the SSE2 blender, in the VEX encoding's three-operand
// form: a two-pixels-per-256-bit-register version measured slower, as its
// gathering of texels outweighs the wider arithmetic.
#include "preview/raster_span.h"
#include "preview/raster_span_simd.h"

namespace preview {

void blend_span_avx2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx,
                     std::int32_t ty, std::int32_t dtx, std::int32_t dty) {
  const int done = simd::blend_fours(dst, count, origin, stride, tx, ty, dtx, dty);
  tx += done * dtx, ty += done * dty;
  for (int i = done; i < count; ++i, tx += dtx, ty += dty)
    simd::blend_one(dst + i, simd::tap(origin, stride, tx, ty));
}

}  // namespace preview
