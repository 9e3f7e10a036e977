// The one table of what the process provides a module: KERNEL32's and
// msvcrt's functions and data objects, mirrored in docs/windows_process.md.
// A function the module calls back (_initterm) and the x87 math are code of
// the host's own, run as the module's code is.
#include <algorithm>
#include <array>
#include <cctype>
#include <type_traits>
#include <utility>

#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc {

namespace {

using K = ImportEntry::Kind;

// _initterm(begin, end): calls each non-null function pointer in [begin, end).
constexpr std::array<std::uint8_t, 30> initterm_code = {0x56, 0x57,              // push esi; push edi
                                                        0x8B, 0x74, 0x24, 0x0C,  // mov esi, [esp+12]
                                                        0x8B, 0x7C, 0x24, 0x10,  // mov edi, [esp+16]
                                                        0x39, 0xFE,              // loop: cmp esi, edi
                                                        0x73, 0x0D,              // jae done
                                                        0x8B, 0x06,              // mov eax, [esi]
                                                        0x85, 0xC0,              // test eax, eax
                                                        0x74, 0x02,              // jz next
                                                        0xFF, 0xD0,              // call eax
                                                        0x83, 0xC6, 0x04,        // next: add esi, 4
                                                        0xEB, 0xEF,              // jmp loop
                                                        0x5F, 0x5E, 0xC3};       // done: pop edi; pop esi; ret
// double f(double): fld qword [esp+4]; <op>; ret
constexpr std::array<std::uint8_t, 7> x87_unary(std::uint8_t op) { return {0xDD, 0x44, 0x24, 0x04, 0xD9, op, 0xC3}; }
constexpr auto sqrt_code = x87_unary(0xFA), sin_code = x87_unary(0xFE), cos_code = x87_unary(0xFF),
               fabs_code = x87_unary(0xE1);
// atan2(y, x): fld y; fld x; fpatan; ret
constexpr std::array<std::uint8_t, 11> atan2_code = {0xDD, 0x44, 0x24, 0x04, 0xDD, 0x44, 0x24, 0x0C, 0xD9, 0xF3, 0xC3};
// floor and ceil: frndint under a rounding mode set for the one instruction.
constexpr std::array<std::uint8_t, 42> rounding_code(std::uint8_t mode) {
  return {0x83, 0xEC, 0x04,              // sub esp, 4
          0xD9, 0x3C, 0x24,              // fnstcw [esp]
          0x66, 0x8B, 0x04, 0x24,        // mov ax, [esp]
          0x66, 0x25, 0xFF, 0xF3,        // and ax, 0xF3FF
          0x66, 0x0D, 0x00, mode,        // or ax, mode << 8
          0x66, 0x89, 0x44, 0x24, 0x02,  // mov [esp+2], ax
          0xDD, 0x44, 0x24, 0x08,        // fld qword [esp+8]
          0xD9, 0x6C, 0x24, 0x02,        // fldcw [esp+2]
          0xD9, 0xFC,                    // frndint
          0xD9, 0x2C, 0x24,              // fldcw [esp]
          0x83, 0xC4, 0x04,              // add esp, 4
          0xC3, 0x90, 0x90};             // ret
}
constexpr auto floor_code = rounding_code(0x04), ceil_code = rounding_code(0x08);

// How a declared argument is read from the argument words.
template <class T>
struct Argument;
template <>
struct Argument<std::uint32_t> {
  static constexpr std::uint16_t words = 1;
  static std::uint32_t read(const std::uint32_t* w, std::uint32_t) { return w[0]; }
};
template <>
struct Argument<std::int32_t> {
  static constexpr std::uint16_t words = 1;
  static std::int32_t read(const std::uint32_t* w, std::uint32_t) { return static_cast<std::int32_t>(w[0]); }
};
template <>
struct Argument<double> {  // code of the host's own reads it
  static constexpr std::uint16_t words = 2;
};
template <>
struct Argument<VarArgs> {
  static constexpr std::uint16_t words = 0;
  static VarArgs read(const std::uint32_t*, std::uint32_t at) { return {at}; }
};

template <class Signature>
struct Declared;
template <class... A>
struct Declared<void(A...)> {
  static constexpr std::uint16_t words = (Argument<A>::words + ... + 0);
};
template <class... A>
struct Declared<void(Process&, A...)> : Declared<void(A...)> {
  // Each argument's first word, counted from the first argument.
  static constexpr std::array<std::uint16_t, sizeof...(A) + 1> offsets = [] {
    const std::uint16_t n[] = {Argument<A>::words..., 0};
    std::array<std::uint16_t, sizeof...(A) + 1> at{};
    for (std::size_t i = 0; i < sizeof...(A); ++i) at[i + 1] = static_cast<std::uint16_t>(at[i] + n[i]);
    return at;
  }();
  template <std::size_t... I>
  static void call(void (*f)(Process&, A...), Process& p, [[maybe_unused]] const std::uint32_t* w,
                   [[maybe_unused]] std::uint32_t first, std::index_sequence<I...>) {
    f(p, Argument<A>::read(w + offsets[I], first + 4 * offsets[I])...);
  }
  static void call(void (*f)(Process&, A...), Process& p, std::span<const std::uint32_t> w, std::uint32_t first) {
    call(f, p, w.data(), first, std::index_sequence_for<A...>());
  }
};

template <auto handler>
void adapt(Process& p, std::span<const std::uint32_t> words, std::uint32_t first) {
  Declared<std::remove_pointer_t<decltype(handler)>>::call(handler, p, words, first);
}

// The table, from the declarations.
#define WINPROC_FUNCTION(convention, dll, name, handler, arguments)                \
  {#dll ".dll",   name,                                                            \
   K::convention, Declared<std::remove_pointer_t<decltype(&dll::handler)>>::words, \
   #arguments,    adapt<&dll::handler>},
#define WINPROC_CODE(dll, name, x86, arguments) \
  {#dll ".dll", name, K::code, Declared<void arguments>::words, #arguments, nullptr, x86},
#define WINPROC_DATA(dll, name) {#dll ".dll", name, K::data, 0, "", nullptr},
const ImportEntry entries[] = {
#include "host/winproc/functions.h"
};
#undef WINPROC_FUNCTION
#undef WINPROC_CODE
#undef WINPROC_DATA

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::span<const ImportEntry> import_entries() { return entries; }

const ImportEntry* find_import(std::string_view dll, std::string_view name) {
  const std::string d = lower(dll);
  for (const ImportEntry& e : entries)
    if (e.dll == d && e.name == name) return &e;
  return nullptr;
}

bool is_compiler_runtime(std::string_view dll) {
  const std::string d = lower(dll);
  // The cross compilers' own, and the C and C++ runtimes that ship with a
  // compiler rather than the system, or only in a debug build.
  for (std::string_view prefix :
       {"libgcc", "libstdc++", "libwinpthread", "libgomp", "libssp", "libquadmath", "libatomic", "libc++", "libunwind",
        "vcruntime", "msvcp", "msvcr1", "msvcr7", "msvcr8", "msvcr9", "ucrtbased", "cygwin", "msys-"})
    if (d.starts_with(prefix)) return true;
  return false;
}

}  // namespace winproc
