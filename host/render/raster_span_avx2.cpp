// Compiled with -mavx2; called only where the processor has AVX2. Weights
// come four at a time as in the SSE2 blender; the bilinear sums then run two
// samples at once, one per 128-bit lane.
#include <immintrin.h>

#include "host/render/raster_span.h"
#include "host/render/raster_span_simd.h"

namespace render {
namespace {

// Picks, within each lane of the broadcast weights [w0..w3, v0..v3], sample
// `a`'s pair (lane 0) or sample `b`'s (lane 1) as [w x4, v x4].
__m256i pair_mask(int a, int b) {
  const auto half = [](int k) {
    const char w = char(2 * k), v = char(2 * k + 8);
    return _mm_setr_epi8(w, char(w + 1), w, char(w + 1), w, char(w + 1), w, char(w + 1), v, char(v + 1), v, char(v + 1),
                         v, char(v + 1), v, char(v + 1));
  };
  return _mm256_set_m128i(half(b), half(a));
}

// Samples at `p` and `q` (top-left texels) over dst[0] and dst[1].
inline void blend_two(Pixel* dst, const Pixel* p, const Pixel* q, int stride, __m256i wt, __m256i wb) {
  const auto rows = [](const Pixel* a, const Pixel* b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  };
  const __m256i s =
      _mm256_add_epi16(_mm256_mullo_epi16(rows(p, q), wt), _mm256_mullo_epi16(rows(p + stride, q + stride), wb));
  // Lanes hold [left p | right p], [left q | right q]: gather the lefts and
  // the rights into halves and add them.
  const __m256i split = _mm256_permute4x64_epi64(s, 0xD8);
  __m128i src = _mm_add_epi16(_mm256_castsi256_si128(split), _mm256_extracti128_si256(split, 1));
  src = _mm_srli_epi16(_mm_add_epi16(src, _mm_set1_epi16(128)), 8);
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, 0xFF), 0xFF);
  const __m128i d = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)));
  const __m128i r = simd::over(src, alpha, d);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(r, r));
}

}  // namespace

void blend_span_avx2(Pixel* dst, int count, const Pixel* origin, int stride, std::int32_t tx, std::int32_t ty,
                     std::int32_t dtx, std::int32_t dty) {
  static const __m256i first_two = pair_mask(0, 1), last_two = pair_mask(2, 3);
  simd::blend_span(dst, count, origin, stride, tx, ty, dtx, dty, [stride](Pixel* d, const simd::FourTaps& t) {
    const __m256i upper = _mm256_broadcastsi128_si256(t.upper);
    const __m256i lower = _mm256_broadcastsi128_si256(t.lower);
    blend_two(d, t.top[0], t.top[1], stride, _mm256_shuffle_epi8(upper, first_two),
              _mm256_shuffle_epi8(lower, first_two));
    blend_two(d + 2, t.top[2], t.top[3], stride, _mm256_shuffle_epi8(upper, last_two),
              _mm256_shuffle_epi8(lower, last_two));
  });
}

}  // namespace render
