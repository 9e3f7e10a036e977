// A zlib stream for bytes that are known to be zero outside a few ranges:
// a sweep frame's changed pixels laid on a transparent rectangle, most of
// which is zero. A general compressor reads every zero to find it repeats
// (libdeflate spent three quarters of a sweep so), where this one writes
// each zero run as back-references without reading it, and codes the
// ranges' own bytes as the longest of a run at distance 1, one at 4 (a
// pixel) and one from the last place the same three bytes stood, else a
// literal, in one block of its own Huffman codes. The file comes out larger
// than libdeflate's at level 3, in a fraction of the time: bench_render
// measures both (bench/README.md).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace render {

// [begin, end) byte offsets into the data.
struct ByteRange {
  std::size_t begin, end;
};

// Appends the zlib stream of `data` to `out`. `ranges` are sorted, do not
// overlap and lie within `data`; every byte outside them must be zero
// (bytes inside may be zero too). Throws std::invalid_argument otherwise
// for the ranges; the zero bytes are the caller's promise and not read.
void sparse_zlib(std::span<const std::uint8_t> data, std::span<const ByteRange> ranges, std::vector<std::uint8_t>& out);

}  // namespace render
