// Byte encodings that keep the page small and self-contained.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace report {

std::string base64(std::span<const std::uint8_t> bytes);

// zlib's raw deflate (no header), best compression: what the browser's
// DecompressionStream("deflate-raw") reads back.
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> bytes);

// Doubles as eight byte planes (all lowest bytes, then the next, ...): the
// planes holding sign, exponent and leading digits repeat and deflate well.
std::vector<std::uint8_t> byte_planes(std::span<const double> values);

// Text safe inside HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace report
