#include "host/render/sparse_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace render {
namespace {

// Deflate's length symbols 257..285: the first length each codes and its extra bits.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The length symbol (less 257) of each match length 3..258.
constexpr std::array<std::uint8_t, 259> length_symbols = [] {
  std::array<std::uint8_t, 259> s{};
  for (int code = 0; code < 29; ++code)
    for (int len = length_base[code]; len < (code < 28 ? length_base[code + 1] : 259); ++len)
      s[len] = std::uint8_t(code);
  return s;
}();

constexpr int literal_symbols = 286, distance_symbols = 30, length_code_symbols = 19;
constexpr int max_code_bits = 15, max_length_code_bits = 7;
constexpr int end_of_block = 256;
// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, 19> length_code_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// A token is a literal byte, or a match: 1 << 31 | length << 16 | distance.
constexpr std::uint32_t match_flag = 1u << 31;
std::uint32_t match(std::size_t length, std::size_t distance) {
  return match_flag | std::uint32_t(length) << 16 | std::uint32_t(distance);
}

constexpr std::size_t window = 32768;

// Deflate's distance symbol for 1..32768, its extra bits and their value.
struct DistanceCode {
  int symbol, extra_bits;
  std::uint32_t extra;
};
DistanceCode distance_code(std::size_t distance) {
  if (distance <= 4) return {int(distance) - 1, 0, 0};
  const std::uint32_t v = std::uint32_t(distance - 1);
  const int top = std::bit_width(v) - 1;  // 2..14
  return {2 * top + int((v >> (top - 1)) & 1), top - 1, v & ((1u << (top - 1)) - 1)};
}

// Huffman code lengths of at most `max_bits` for `freq`; symbols that never
// occur get 0. A code always has two symbols at least: a decoder may refuse
// a code of one.
void code_lengths(std::span<std::uint32_t> freq, int max_bits, std::span<std::uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), 0);
  for (std::size_t s = 0; s < 2 && std::count_if(freq.begin(), freq.end(), [](auto f) { return f; }) < 2; ++s)
    if (!freq[s]) freq[s] = 1;
  std::vector<std::pair<std::uint64_t, int>> leaves;  // weight, symbol
  for (std::size_t s = 0; s < freq.size(); ++s)
    if (freq[s]) leaves.push_back({freq[s], int(s)});
  std::sort(leaves.begin(), leaves.end());
  const int m = int(leaves.size());
  // Two queues: the leaves in order, and the inner nodes, which are made in
  // order of weight too.
  std::vector<std::uint64_t> weight(2 * m - 1);
  std::vector<int> parent(2 * m - 1, 0), depth(2 * m - 1, 0);
  for (int i = 0; i < m; ++i) weight[i] = leaves[i].first;
  int leaf = 0, inner = m;
  for (int next = m; next < 2 * m - 1; ++next) {
    const auto take = [&] { return leaf < m && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++; };
    const int a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = next;
  }
  std::array<int, 64> count{};
  for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
  for (int i = 0; i < m; ++i) ++count[std::min(depth[i], max_bits)];
  // Deeper leaves were lifted to max_bits: take codes from the longest
  // length and split a shorter one until the code is complete again.
  std::uint64_t kraft = 0;
  for (int b = 1; b <= max_bits; ++b) kraft += std::uint64_t(count[b]) << (max_bits - b);
  for (; kraft > (1u << max_bits); --kraft) {
    --count[max_bits];
    for (int b = max_bits - 1; b > 0; --b)
      if (count[b]) {
        --count[b], count[b + 1] += 2;
        break;
      }
  }
  // The rarest symbols get the longest codes.
  int i = 0;
  for (int b = max_bits; b > 0; --b)
    for (int k = 0; k < count[b]; ++k) lengths[leaves[i++].second] = std::uint8_t(b);
}

// Canonical codes for `lengths`, bit-reversed: deflate sends codes from their top bit, in a stream read from bit 0.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<int, 16> count{}, next{};
  for (std::uint8_t l : lengths) ++count[l];
  count[0] = 0;
  for (int b = 1, code = 0; b < 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (!lengths[s]) continue;
    unsigned code = unsigned(next[lengths[s]]++), reversed = 0;
    for (int b = 0; b < lengths[s]; ++b, code >>= 1) reversed = reversed << 1 | (code & 1);
    codes[s] = std::uint16_t(reversed);
  }
}

// Writes into room made at the end of `out` for at most `most` bytes,
// given back by flush().
class BitWriter {
 public:
  BitWriter(std::vector<std::uint8_t>& out, std::size_t most) : out_(out), start_(out.size()) {
    out_.resize(start_ + most);
    at_ = out_.data() + start_;
  }
  void put(std::uint32_t bits, int count) {
    acc_ |= std::uint64_t(bits) << used_;
    used_ += count;
    if (used_ >= 32) {
      for (int i = 0; i < 4; ++i) *at_++ = std::uint8_t(acc_ >> (8 * i));
      acc_ >>= 32, used_ -= 32;
    }
  }
  void flush() {
    for (; used_ > 0; used_ -= 8, acc_ >>= 8) *at_++ = std::uint8_t(acc_);
    used_ = 0;
    out_.resize(std::size_t(at_ - out_.data()));
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
  std::uint8_t* at_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
};

// How many bytes from a and b agree, up to `limit`, eight at a time: the
// first that differs is the lowest set byte of their words' difference.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + std::size_t(std::countr_zero(x ^ y) / 8);
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The tokens of the data, with each alphabet's counts.
struct Tokens {
  std::vector<std::uint32_t> list;
  std::array<std::uint32_t, literal_symbols> literals{};
  std::array<std::uint32_t, distance_symbols> distances{};

  void literal(std::uint8_t byte) {
    list.push_back(byte);
    ++literals[byte];
  }
  void repeat(std::size_t length, std::size_t distance) {
    list.push_back(match(length, distance));
    ++literals[257 + length_symbols[length]];
    ++distances[distance_code(distance).symbol];
  }
  // `length` zero bytes at `at`, which are not read.
  void zeros(std::span<const std::uint8_t> data, std::size_t at, std::size_t length) {
    if (length && (at == 0 || data[at - 1] != 0)) literal(0), --length;
    while (length >= 3) {
      std::size_t run = std::min<std::size_t>(length, 258);
      if (length - run == 1 || length - run == 2) run = length - 3;  // leave a run, not stray literals
      repeat(run, 1);
      length -= run;
    }
    for (; length; --length) literal(0);
  }
  // The last position of each hash of three bytes, among the ranges' bytes.
  std::vector<std::int32_t> recent = std::vector<std::int32_t>(1 << 13, -1);

  // Bytes that may be anything: the longest of a run of the byte before,
  // of the pixel before, and of the last place the same three bytes stood
  // within the window, else a literal.
  void bytes(std::span<const std::uint8_t> data, std::size_t at, std::size_t end) {
    while (at < end) {
      std::size_t best = 0, best_distance = 0;
      const std::size_t limit = std::min<std::size_t>(258, end - at);
      std::size_t earlier = 0;
      if (end - at >= 3) {
        const std::uint32_t h = (std::uint32_t(data[at]) << 16 | data[at + 1] << 8 | data[at + 2]) * 2654435761u >> 19;
        if (recent[h] >= 0 && at - std::size_t(recent[h]) <= window) earlier = at - std::size_t(recent[h]);
        recent[h] = std::int32_t(at);
      }
      for (const std::size_t distance : {std::size_t(1), std::size_t(4), earlier}) {
        if (!distance || at < distance) continue;
        const std::size_t n = common_length(&data[at], &data[at - distance], limit);
        if (n > best) best = n, best_distance = distance;
      }
      if (best >= 3) {
        repeat(best, best_distance);
        at += best;
      } else {
        literal(data[at++]);
      }
    }
  }
};

// One final block with codes of its own (RFC 1951, 3.2.7).
void write_block(Tokens& t, BitWriter& bits) {
  ++t.literals[end_of_block];
  std::array<std::uint8_t, literal_symbols + distance_symbols> lengths{};
  const std::span<std::uint8_t> literal_lengths(lengths.data(), literal_symbols);
  const std::span<std::uint8_t> distance_lengths(lengths.data() + literal_symbols, distance_symbols);
  code_lengths(t.literals, max_code_bits, literal_lengths);
  code_lengths(t.distances, max_code_bits, distance_lengths);
  int literal_count = literal_symbols, distance_count = distance_symbols;
  while (literal_count > 257 && !literal_lengths[literal_count - 1]) --literal_count;
  while (distance_count > 1 && !distance_lengths[distance_count - 1]) --distance_count;

  // Both lists of lengths, run-length coded with symbols 16 (repeat the
  // last 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros).
  std::vector<std::uint8_t> all(literal_lengths.begin(), literal_lengths.begin() + literal_count);
  all.insert(all.end(), distance_lengths.begin(), distance_lengths.begin() + distance_count);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;  // symbol, extra value
  std::array<std::uint32_t, length_code_symbols> run_counts{};
  const auto add = [&](std::uint8_t symbol, std::uint8_t extra) {
    runs.push_back({symbol, extra});
    ++run_counts[symbol];
  };
  for (std::size_t i = 0; i < all.size();) {
    const std::uint8_t v = all[i];
    std::size_t n = 1;
    while (i + n < all.size() && all[i + n] == v) ++n;
    i += n;
    if (v == 0) {
      for (; n >= 11; n -= std::min<std::size_t>(n, 138)) add(18, std::uint8_t(std::min<std::size_t>(n, 138) - 11));
      if (n >= 3) add(17, std::uint8_t(n - 3)), n = 0;
    } else {
      add(v, 0), --n;
      for (; n >= 3; n -= std::min<std::size_t>(n, 6)) add(16, std::uint8_t(std::min<std::size_t>(n, 6) - 3));
    }
    for (; n; --n) add(v, 0);
  }
  std::array<std::uint8_t, length_code_symbols> run_lengths{};
  std::array<std::uint16_t, length_code_symbols> run_codes{};
  code_lengths(run_counts, max_length_code_bits, run_lengths);
  canonical_codes(run_lengths, run_codes);
  int order_count = length_code_symbols;
  while (order_count > 4 && !run_lengths[length_code_order[order_count - 1]]) --order_count;

  bits.put(1, 1);  // the final block
  bits.put(2, 2);  // with codes of its own
  bits.put(std::uint32_t(literal_count - 257), 5);
  bits.put(std::uint32_t(distance_count - 1), 5);
  bits.put(std::uint32_t(order_count - 4), 4);
  for (int i = 0; i < order_count; ++i) bits.put(run_lengths[length_code_order[i]], 3);
  constexpr std::uint8_t run_extra_bits[3] = {2, 3, 7};
  for (const auto& [symbol, extra] : runs) {
    bits.put(run_codes[symbol], run_lengths[symbol]);
    if (symbol >= 16) bits.put(extra, run_extra_bits[symbol - 16]);
  }

  std::array<std::uint16_t, literal_symbols> literal_codes{};
  std::array<std::uint16_t, distance_symbols> distance_codes{};
  canonical_codes(literal_lengths, literal_codes);
  canonical_codes(distance_lengths, distance_codes);
  for (const std::uint32_t token : t.list) {
    if (!(token & match_flag)) {
      bits.put(literal_codes[token], literal_lengths[token]);
      continue;
    }
    const std::size_t length = (token >> 16) & 0x1FF, distance = token & 0xFFFF;
    const int code = length_symbols[length];
    bits.put(literal_codes[257 + code], literal_lengths[257 + code]);
    bits.put(std::uint32_t(length - length_base[code]), length_extra[code]);
    const DistanceCode d = distance_code(distance);
    bits.put(distance_codes[d.symbol], distance_lengths[d.symbol]);
    bits.put(d.extra, d.extra_bits);
  }
  bits.put(literal_codes[end_of_block], literal_lengths[end_of_block]);
  bits.flush();
}

}  // namespace

void sparse_zlib(std::span<const std::uint8_t> data, std::span<const ByteRange> ranges,
                 std::vector<std::uint8_t>& out) {
  Tokens tokens;
  std::size_t at = 0;
  uLong adler = adler32(0L, nullptr, 0);
  // A run of n zero bytes has the checksum 1 + n << 16, which zlib adds on.
  const auto zero_run = [&](std::size_t n) {
    tokens.zeros(data, at, n);
    adler = adler32_combine(adler, ((n % 65521) << 16) | 1, z_off_t(n));
  };
  for (const ByteRange& r : ranges) {
    if (r.begin < at || r.end < r.begin || r.end > data.size())
      throw std::invalid_argument("sparse deflate: ranges out of order or outside the data");
    zero_run(r.begin - at);
    tokens.bytes(data, r.begin, r.end);
    adler = adler32(adler, data.data() + r.begin, uInt(r.end - r.begin));
    at = r.end;
  }
  zero_run(data.size() - at);

  out.insert(out.end(), {0x78, 0x01});  // deflate with a 32 KiB window, no dictionary
  // The block's header takes under a kilobyte, a literal or the end at most
  // 15 bits, a match 48.
  std::size_t matches = 0;
  for (std::uint32_t n : tokens.distances) matches += n;
  BitWriter bits(out, 1024 + 2 * (tokens.list.size() - matches + 1) + 6 * matches);
  write_block(tokens, bits);
  out.insert(out.end(),
             {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8), std::uint8_t(adler)});
}

}  // namespace render
