// Pieces shared by the SSE2 and AVX2 span blenders (included by both, each
// compiled for its own instruction set).
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "host/render/raster.h"

namespace render::simd {

// The four texels of one bilinear sample and their weights, which sum to
// 256 so that a weighted channel sum stays below 2^16 (255 * 256).
struct Tap {
  const Pixel* top;  // the top-left texel; top-right follows it
  const Pixel* bottom;
  int wa, wb, wc, wd;  // top-left, top-right, bottom-left, bottom-right
};

inline Tap tap(const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty) {
  const int fx = (tx >> 8) & 0xFF, fy = (ty >> 8) & 0xFF;
  const int wd = (fx * fy + 128) >> 8;
  const Pixel* top = origin + std::ptrdiff_t(ty >> 16) * stride + (tx >> 16);
  return {top, top + stride, 256 - fx - fy + wd, fx - wd, fy - wd, wd};
}

// True when all four texels are fully transparent (nothing to draw).
inline bool empty(const Tap& t) {
  std::uint64_t a, b;
  std::memcpy(&a, t.top, 8);
  std::memcpy(&b, t.bottom, 8);
  return (a | b) == 0;
}

// "over": src + dst * (255 - src alpha) / 255 on 16-bit lanes, with src's
// alpha already spread over its channels' lanes in `src_alpha`.
inline __m128i over(__m128i src, __m128i src_alpha, __m128i dst) {
  const __m128i t =
      _mm_add_epi16(_mm_mullo_epi16(dst, _mm_sub_epi16(_mm_set1_epi16(255), src_alpha)), _mm_set1_epi16(128));
  // (t + (t >> 8)) >> 8 is t / 255 rounded, exactly, for t < 65536.
  return _mm_add_epi16(src, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
}

inline void blend_one(Pixel* dst, const Tap& t) {
  if (empty(t)) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.top)), zero);
  const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.bottom)), zero);
  const short wa = short(t.wa), wb = short(t.wb), wc = short(t.wc), wd = short(t.wd);
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set_epi16(wb, wb, wb, wb, wa, wa, wa, wa)),
                            _mm_mullo_epi16(bottom, _mm_set_epi16(wd, wd, wd, wd, wc, wc, wc, wc)));
  s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
  s = _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(128)), 8);
  const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(*dst)), zero);
  const __m128i r = over(s, _mm_shufflelo_epi16(s, 0xFF), d);
  *dst = Pixel(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
}

// Sample k of four, its weights in lane k of `upper` and `lower` (FourTaps).
template <int k>
inline void blend_packed(Pixel* dst, const Pixel* top, int stride, __m128i upper, __m128i lower) {
  constexpr int spread = k * 0x55;  // lane k copied to all four of its half
  const __m128i zero = _mm_setzero_si128();
  const __m128i wt = _mm_shufflehi_epi16(_mm_shufflelo_epi16(upper, spread), spread);
  const __m128i wb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lower, spread), spread);
  const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
  const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + stride)), zero);
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(t, wt), _mm_mullo_epi16(b, wb));
  s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
  s = _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(128)), 8);
  const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(*dst)), zero);
  const __m128i r = over(s, _mm_shufflelo_epi16(s, 0xFF), d);
  *dst = Pixel(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
}

// Four neighbouring samples: their weights packed as 16-bit [wa0..wa3,
// wb0..wb3] (`upper`) and [wc0..wc3, wd0..wd3] (`lower`), and each one's
// top-left texel.
struct FourTaps {
  __m128i upper, lower;
  const Pixel* top[4];
};

// A whole span, four samples a step with their weights computed side by
// side, each four handed to `blend_four(dst, taps)`; the last few one by one.
// A fully transparent sample leaves its pixel exactly as it was, so nothing
// is skipped.
template <typename BlendFour>
inline void blend_span(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                       std::int32_t dtx, std::int32_t dty, BlendFour blend_four) {
  __m128i vx = _mm_set_epi32(tx + 3 * dtx, tx + 2 * dtx, tx + dtx, tx);
  __m128i vy = _mm_set_epi32(ty + 3 * dty, ty + 2 * dty, ty + dty, ty);
  const __m128i step_x = _mm_set1_epi32(4 * dtx), step_y = _mm_set1_epi32(4 * dty);
  const __m128i byte = _mm_set1_epi32(0xFF);
  int i = 0;
  for (; i + 3 < count; i += 4) {
    const __m128i fx = _mm_and_si128(_mm_srli_epi32(vx, 8), byte);
    const __m128i fy = _mm_and_si128(_mm_srli_epi32(vy, 8), byte);
    // fx * fy < 2^16, so the 16-bit multiply is exact in each 32-bit lane.
    const __m128i wd = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(fx, fy), _mm_set1_epi32(128)), 8);
    const __m128i wa = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(256), fx), fy), wd);
    FourTaps taps{_mm_packs_epi32(wa, _mm_sub_epi32(fx, wd)), _mm_packs_epi32(_mm_sub_epi32(fy, wd), wd), {}};
    alignas(16) std::int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_srai_epi32(vx, 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm_srai_epi32(vy, 16));
    for (int k = 0; k < 4; ++k) taps.top[k] = origin + std::ptrdiff_t(ys[k]) * stride + xs[k];
    blend_four(dst + i, taps);
    vx = _mm_add_epi32(vx, step_x), vy = _mm_add_epi32(vy, step_y);
  }
  tx += i * dtx, ty += i * dty;
  for (; i < count; ++i, tx += dtx, ty += dty) blend_one(dst + i, tap(origin, stride, tx, ty));
}

}  // namespace render::simd
