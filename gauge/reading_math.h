// The arithmetic of the two needle readings, free of the module's records so
// that it compiles for the 32-bit module and natively for tests alike.
//
// Every step is a 64-bit IEEE operation (SSE2 in the module): a wider
// intermediate would change where the sub-dial truncates. No input may leave
// the host an exception flag or a trap: the raw value is classified by its
// bit pattern, and arithmetic or compares on it (a signalling NaN raises
// invalid on either) happen only inside the guard below.
//
// The SSE control register (MXCSR) belongs to the host process: games and
// audio code set flush-to-zero, denormals-are-zero or another rounding mode.
// Every floating-point instruction therefore runs between a save of the
// host's MXCSR and its restore, with the default state loaded in between
// (see SseGuard); the restore also puts back the host's exception flags.
//
// The readings come back as long double: on the i386 ABI a double and a long
// double both return in ST(0), so the host sees the same value, and the
// sub-dial can load its small integer straight from a table with fild.
//
// The x87 control word belongs to the host too. A host that unmasks the
// denormal-operand exception traps on any `fld` of a subnormal double, so a
// reading that is subnormal as a double (raw values below about 3.6e-306)
// never goes through one: it is handed over in the 80-bit extended form,
// where it is normal, and loaded with `fld tbyte`, which raises nothing.
// Every other reading is a normal double or zero, which `fld qword` loads
// without a flag.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>

namespace reading {

inline constexpr double raw_full_scale = 16384.0;  // the host's 100 %
inline constexpr double main_limit = 106.0;        // the red limit mark

// What the sub-dial shows when the tenths of a percent do not fit a signed
// 32-bit integer (finite raw values beyond about +-3.5e10): 0, the same as
// for negative, infinite and not-a-number values.
inline constexpr double sub_dial_out_of_domain = 0.0;
static_assert(sub_dial_out_of_domain == 0.0, "looked up in the remainder table as a count of 0 tenths");

// The raw value is read in pieces, each where it is needed: its high word
// on the common path (one integer compare against memory decides it), the
// low word only to classify the rare values, and the double itself once the
// guard is up. The words are read from memory on their own, so classifying
// costs no trip from a floating-point register to integer ones.
inline std::uint32_t word_at(const double* at, int which) {
  std::uint32_t word;
  __builtin_memcpy(&word, reinterpret_cast<const unsigned char*>(at) + 4 * which, 4);
  return word;
}
inline std::uint32_t low_word_at(const double* at) { return word_at(at, 0); }
inline std::uint32_t high_word_at(const double* at) { return word_at(at, 1); }

inline constexpr std::uint32_t high_word(double v) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(v) >> 32);
}
inline constexpr double with_high_word(std::uint32_t high) { return std::bit_cast<double>(std::uint64_t{high} << 32); }

// --- SSE state ------------------------------------------------------------

// Round to nearest, every exception masked, no flush-to-zero or
// denormals-are-zero: the state IEEE arithmetic is specified in.
inline constexpr std::uint32_t sse_default_state = 0x1F80;

// The word that keeps the host's MXCSR while a reading is computed. The
// value routines pass their own argument's stack word, free once the raw
// value's address is in a register, so the sub-dial routine needs no stack
// frame at all; may_alias because that word is the argument's pointer.
using SseSave [[gnu::may_alias]] = std::uint32_t;

// stmxcsr/ldmxcsr are written as inline assembly because the compiler's
// builtins carry no data dependence: nothing would stop it from moving the
// arithmetic across them. Here each value enters the default state as an
// operand of the ldmxcsr that sets it, and leaves as an operand of the one
// that restores the host's, so every instruction that computes it lies in
// between.
struct SseGuard {
  template <class T>
  static T enter(SseSave& save, T value) {
    asm volatile("stmxcsr %0" : "=m"(save));
    asm volatile("ldmxcsr %1" : "+x"(value) : "m"(sse_default_state));
    return value;
  }
  static double leave(const SseSave& save, double value) {
    asm volatile("ldmxcsr %1" : "+x"(value) : "m"(save));
    return value;
  }
  static void leave(const SseSave& save, double& value, double& other) {
    asm volatile("ldmxcsr %2" : "+x"(value), "+x"(other) : "m"(save));
  }
  static std::uint32_t leave(const SseSave& save, std::uint32_t value) {
    asm volatile("ldmxcsr %1" : "+r"(value) : "m"(save));
    return value;
  }
};

// --- Main needle ----------------------------------------------------------

// The common path: raw values from 2 up to 131072 (0.0122 % to 800 %), the
// ones whose top byte is 0x40 (sign clear, biased exponent 1024 to 1039). One
// compare of that byte decides it, and every reading it gives is a normal
// double, which the x87 loads without a flag. A raw value below 2 (an engine
// at rest), or beyond, takes the rare path.
inline constexpr std::uint8_t main_common_top_byte = 0x40;
static_assert((high_word(2.0) >> 24) == main_common_top_byte && (high_word(131071.99) >> 24) == main_common_top_byte);
static_assert((high_word(1.99) >> 24) != main_common_top_byte && (high_word(131072.0) >> 24) != main_common_top_byte);

inline std::uint8_t top_byte_at(const double* at) { return static_cast<std::uint8_t>(high_word_at(at) >> 24); }

// Percent in one multiply on the common path: raw / 16384 is exact for a
// normal raw value whose quotient stays normal, so raw / 16384 * 100 is the
// product of raw and the exact constant 100 / 16384, rounded once.
inline constexpr double percent_per_raw = 100.0 / raw_full_scale;
static_assert(percent_per_raw * raw_full_scale == 100.0);

inline double percent_of(double raw) { return raw / raw_full_scale * 100.0; }

// A positive reading below the least normal double, scaled by 2^64 into the
// normal range (while the guard is up: flush-to-zero would lose it), handed
// over as the extended value it stands for: the significand with its
// explicit integer bit, and the exponent rebased from the double's bias
// (1023) to the extended one (16383), less the 64.
struct Extended {
  std::uint32_t significand_low, significand_high;
  std::uint16_t sign_exponent;
};
inline constexpr double subnormal_scale = 0x1p64;
inline constexpr std::uint32_t extended_rebias = 16383 - 1023 - 64;

// Scaled, a positive subnormal reading lies in [2^-1010, 2^-958); zero stays
// zero and a normal reading lands higher.
inline constexpr std::uint32_t scaled_normal_high = high_word(0x1p-1022 * subnormal_scale);
inline bool is_scaled_subnormal(double scaled) { return high_word(scaled) - 1 < scaled_normal_high - 1; }

inline long double from_scaled_subnormal(double scaled) {
  const std::uint32_t high = high_word(scaled), low = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(scaled));
  const Extended extended{low << 11, (high << 11) | (low >> 21) | 0x8000'0000u,
                          static_cast<std::uint16_t>((high >> 20) + extended_rebias)};
  long double reading;
  asm("fldt %1" : "=t"(reading) : "m"(extended));
  return reading;
}

// Everything but the common path, not-a-number included: whatever flag it
// raises is the default state's, gone when the host's MXCSR comes back. The
// compares run in the default state too, since denormals-are-zero would turn
// a tiny negative reading into -0, and so does the scaling of a subnormal
// reading.
inline long double main_needle_rare(double raw, SseSave& save) {
  const double percent = percent_of(raw);
  double held = main_limit < percent ? main_limit : percent;  // not-a-number stays
  held = __builtin_isgreaterequal(held, 0.0) ? held : 0.0;    // and reads 0 here
  double scaled = held * subnormal_scale;
  SseGuard::leave(save, held, scaled);
  if (is_scaled_subnormal(scaled)) return from_scaled_subnormal(scaled);
  return held;
}

inline bool main_is_common(const double* raw) { return top_byte_at(raw) == main_common_top_byte; }

// Percent, held to [0, 106]; not-a-number gives 0. The guard goes up before
// the raw value is classified, so that both paths share its entry.
inline long double main_needle(const double* raw, SseSave& save) {
  const double value = SseGuard::enter(save, *raw);
  if (main_is_common(raw)) [[likely]] {
    const double percent = value * percent_per_raw;
    return SseGuard::leave(save, percent < main_limit ? percent : main_limit);
  }
  return main_needle_rare(value, save);
}

// --- Sub-dial -------------------------------------------------------------

// Tenths of a percent in one multiply: raw / 16384 * 1000 is raw times the
// exact constant 1000/16384 whenever raw / 16384 is exact, that is for every
// raw value above 2^-1008; below it both forms give less than one tenth,
// which truncates to 0 either way.
inline constexpr double tenths_per_raw = 1000.0 / raw_full_scale;
static_assert(tenths_per_raw * raw_full_scale == 1000.0);

// The remainder by 100 without a division (Lemire, Kaser and Kurz, "Faster
// remainder by direct computation"): for n below 2^25, the low 32 bits of
// n * ceil(2^32 / 100) are r * ceil(2^32 / 100) + 4 * (n / 100), r = n % 100,
// which is r / 100 of the way round 2^32 plus less than 2^21. Its top seven
// bits tell r apart, and a 128-entry table gives r as a 16-bit integer the
// x87 loads directly.
inline constexpr std::uint32_t remainder_magic = 42949673;  // ceil(2^32 / 100)
inline constexpr std::uint32_t remainder_shift = 25;
inline constexpr std::uint32_t fast_remainder_limit = 1u << 25;

struct RemainderTable {
  std::int16_t of[1u << (32 - remainder_shift)];
};

// alignas: its own alignment, not the 32 bytes the compiler would give an
// array this size.
alignas(2) inline constexpr RemainderTable remainder_table = [] {
  RemainderTable table{};
  constexpr std::uint32_t most_hundreds = (fast_remainder_limit - 1) / 100;
  for (std::uint32_t r = 0; r < 100; ++r) {
    const std::uint32_t least = r * remainder_magic, most = least + 4 * most_hundreds;
    table.of[least >> remainder_shift] = static_cast<std::int16_t>(r);
    table.of[most >> remainder_shift] = static_cast<std::int16_t>(r);
  }
  return table;
}();

// Two remainders never share an entry: the run of low words each one takes
// ends before the next one's starts, in a later entry.
static_assert([] {
  constexpr std::uint32_t spread = 4 * ((fast_remainder_limit - 1) / 100);
  for (std::uint32_t r = 0; r + 1 < 100; ++r)
    if (((r * remainder_magic + spread) >> remainder_shift) >= (((r + 1) * remainder_magic) >> remainder_shift))
      return false;
  return true;
}());

inline long double remainder_by_100(std::uint32_t n) {
  return remainder_table.of[(n * remainder_magic) >> remainder_shift];
}

// Raw values below 2^29 (high word below this) are at most 32,768,000
// tenths, within reach of the table.
inline constexpr std::uint32_t sub_dial_fast_high = high_word(0x1p29);
static_assert(0x1p29 * tenths_per_raw < fast_remainder_limit);

// The least raw value whose tenths of a percent reach 2^31, and its words.
inline constexpr double first_raw_beyond_int32 = 2147483648.0 / 1000.0 * raw_full_scale;
inline constexpr std::uint32_t beyond_int32_high = high_word(first_raw_beyond_int32);
inline constexpr auto beyond_int32_low =
    static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(first_raw_beyond_int32));
static_assert(first_raw_beyond_int32 * tenths_per_raw >= 2147483648.0);
static_assert(std::bit_cast<double>(std::bit_cast<std::uint64_t>(first_raw_beyond_int32) - 1) * tenths_per_raw <
              2147483648.0);

inline std::uint32_t whole_tenths(double raw, SseSave& save) {
  const double tenths = SseGuard::enter(save, raw) * tenths_per_raw;
  return SseGuard::leave(save, static_cast<std::uint32_t>(static_cast<std::int32_t>(tenths)));
}

inline bool sub_dial_is_common(const double* raw) { return high_word_at(raw) < sub_dial_fast_high; }

// Positive raw values below the int32 edge of the tenths. A negative count
// of tenths leaves a remainder <= 0, which reads 0, so only these need their
// count. Compared as unsigned bit patterns they are exactly those below the
// edge's: the sign bit, NaNs and infinities all compare above it.
inline bool sub_dial_in_domain(const double* raw) {
  const std::uint32_t high = high_word_at(raw);
  return high < beyond_int32_high || (high == beyond_int32_high && low_word_at(raw) < beyond_int32_low);
}

// Tenths of a percent, truncated, modulo 100: a whole number 0 to 99. Every
// raw value is converted first, in the guard (whatever flag the conversion
// of a value out of range raises is the default state's, gone with it), so
// that both paths share the conversion and the table lookup. The fence (no
// instruction) makes the compiler read the words again where the rare values
// are told apart, rather than load the common path's word into a register
// for both, which would cost that path a separate load before its compare.
inline long double sub_dial(const double* raw, SseSave& save) {
  std::uint32_t tenths = whole_tenths(*raw, save);
  if (!sub_dial_is_common(raw)) [[unlikely]] {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tenths = sub_dial_in_domain(raw) ? tenths % 100u : static_cast<std::uint32_t>(sub_dial_out_of_domain);
  }
  return remainder_by_100(tenths);
}

}  // namespace reading
