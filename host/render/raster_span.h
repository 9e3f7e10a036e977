// The inner loop of compositing: bilinear samples of a bordered picture
// blended "over" a run of canvas pixels, in 8-bit fixed point with SIMD.
// SSE2 is the x86-64 baseline; an AVX2 version, two pixels a step, is chosen
// at run time where the processor has it.
#pragma once
#include <cstdint>

#include "host/render/raster.h"

namespace render {

// Texel coordinates are 16.16 fixed point: (tx, ty) for dst[0], moving by
// (dtx, dty) per pixel. The caller guarantees that every sample's top-left
// texel lies in [-1, width-1] x [-1, height-1], which the picture's
// transparent border makes safe to read.
using SpanBlender = void (*)(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                             std::int32_t dtx, std::int32_t dty);

void blend_span_sse2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                     std::int32_t dtx, std::int32_t dty);
void blend_span_avx2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                     std::int32_t dtx, std::int32_t dty);

bool processor_has_avx2();
// The blender compositing uses: the fastest this processor runs, unless
// use_span_blender chose another (to compare them in tests and benchmarks).
SpanBlender span_blender();
void use_span_blender(SpanBlender blender);

}  // namespace render
