// The sandbox's Windows process, held to what Windows does through a DLL of
// the test's own built with the C runtime (process_probe.c): each export
// hands one import the arguments chosen here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/emu/sandbox.h"
#include "host/winproc/process.h"

namespace {

struct Probe {
  // The probe's image is loaded at its preferred base, and the DLL entry runs with reason 1
  // (process attach) so the C runtime starts before any export is called.
  explicit Probe(emu::Budgets budgets = {})
      : s(pe::Image::from_file(PROCESS_PROBE), pe::Image::from_file(PROCESS_PROBE).preferred_base(), budgets,
          winproc::Process::thread_segment()),
        process(s) {
    process.run_dll_entry(1);
  }
  std::uint32_t call(const char* name, std::vector<std::uint32_t> args = {}) {
    // An export's address is the load base plus its RVA.
    return s.call({name, s.base() + s.image().export_rva(name)}, args, 0);
  }
  std::string string_at(std::uint32_t at) {
    std::string text;
    // Reads one byte at a time up to the terminator, with no bound of its own.
    for (char c; s.read(at++, &c, 1), c;) text += c;
    return text;
  }
  emu::Sandbox s;
  // Declared after s, so the sandbox exists before the process is built on it.
  winproc::Process process;
};

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const emu::Error& e) {
    // A sandbox error comes back as "code: detail", a clean run as ""; other exceptions pass
    // through.
    return e.code + ": " + e.detail;
  }
  return "";
}

TEST(Process, TheThreadBlockIsWhereFsLeadsAndHoldsWhatWindowsPutsThere) {
  Probe p;
  // The probe reads fs:0x18, the thread block's pointer to itself.
  EXPECT_EQ(p.call("thread_block_self"), winproc::process_region::thread_block);
  // 0xFFFFFFFF ends an empty exception handler chain, as Windows starts a thread.
  EXPECT_EQ(p.s.read32(winproc::process_region::thread_block + winproc::teb::exception_list), 0xFFFFFFFFu);
  EXPECT_EQ(p.s.read32(winproc::process_region::thread_block + winproc::teb::stack_base), emu::region::stack_top);
  EXPECT_EQ(p.s.read32(winproc::process_region::process_block + winproc::peb::image_base), p.s.base());
  EXPECT_EQ(p.call("last_error_after", {1234}), 1234u);
  EXPECT_EQ(p.call("tls_round_trip", {0xABCD}), 0xABCDu);
  // 0 means the code page reads as execute-read, its protection changes and changes back with the
  // right old values, and loading user32.dll fails with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(p.call("protect_own_code", {p.s.base() + p.s.image().export_rva("length_of")}), 0u);
}

TEST(Process, FormatsAsMsvcrtDoesFromTheGuestsVarargs) {
  Probe p;
  const std::uint32_t buffer = p.call("allocate", {256});
  // msvcrt prints a null %s as "(null)" and the exponent with three digits, so 12345.678 as %08.3e
  // gives "1.235e+004".
  const std::string expected = "[-7| 3.14|ab  |ff|1099511627776|Z|(null)|1.235e+004|%]";
  EXPECT_EQ(p.call("format_line", {buffer}), expected.size());
  EXPECT_EQ(p.string_at(buffer), expected);
}

// The wide, counted form: msvcrt's lengths (%hd a short, %I32d a word), the
// count through %n, and a text that does not fit filling the buffer unended.
TEST(Process, FormatsWideWithCountsAndWritesTheCountThroughGuardedWrites) {
  Probe p;
  const std::uint32_t buffer = p.call("allocate", {64}), count = p.call("allocate", {4});
  auto wide_at = [&](std::uint32_t at, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(p.s.read32(at + 2 * i) & 0xFFFF);
    return text;
  };
  // 70000 as a short is 70000 - 65536 = 4464, so the text "4464|5|wide" is 11 characters and %n
  // stores 11.
  EXPECT_EQ(p.call("format_wide", {buffer, 32, count}), 11u);
  EXPECT_EQ(wide_at(buffer, 12), std::string("4464|5|wide") + '\0');
  EXPECT_EQ(p.s.read32(count), 11u);
  const std::uint32_t marker = 0x2A2A2A2A;
  // The marker sits where the fifth wide character would go.
  p.s.write(buffer + 8, &marker, 4);
  // Room for 4 characters returns -1, writes "4464" with no terminator, and leaves the marker in
  // place.
  EXPECT_EQ(p.call("format_wide", {buffer, 4, count}), 0xFFFFFFFFu);
  EXPECT_EQ(wide_at(buffer, 4), "4464");
  EXPECT_EQ(p.s.read32(buffer + 8), marker);
  // The image base holds the write-protected header, so %n's store is refused.
  const std::string refused = failure([&] { p.call("format_wide", {buffer, 32, p.s.base()}); });
  EXPECT_EQ(refused.rfind("memory.write-protected", 0), 0u) << refused;
}

TEST(Process, PointersAreCheckedAndLengthsBounded) {
  Probe p;
  // A string that runs to the end of the image with no terminator.
  const std::uint32_t end = p.s.base() + p.s.image_size();
  const std::string tail(16, 'x');
  p.s.write(end - 16, tail.data(), tail.size());
  EXPECT_EQ(failure([&] { p.call("length_of", {end - 16}); }).rfind("memory.unmapped", 0), 0u);
  EXPECT_NE(failure([&] { p.call("length_of", {end - 16}); }).find("strlen: string at "), std::string::npos);
  const std::uint32_t text = p.call("allocate", {8});
  p.s.write(text, "abcd", 5);
  EXPECT_EQ(p.call("length_of", {text}), 4u);
  // constant lives in a read-only section, and the error names memcpy's destination.
  const std::string refused = failure([&] { p.call("copy_into_constant", {text, 4}); });
  EXPECT_EQ(refused.rfind("memory.write-protected", 0), 0u) << refused;
  EXPECT_NE(refused.find("memcpy: destination: write of 4 bytes at 0x"), std::string::npos) << refused;
}

TEST(Process, TheHeapReusesWhatIsFreedAndHoldsItsBudget) {
  Probe p({.heap_bytes = 1 << 16});
  // The runtime's start-up allocations, which later counts are measured from.
  const std::uint64_t at_start = p.process.heap_bytes();  // what the runtime's start-up keeps
  const std::uint32_t a = p.call("allocate", {1000});
  EXPECT_EQ(a % 8, 0u);
  // The count grows by exactly the bytes asked for.
  EXPECT_EQ(p.process.heap_bytes(), at_start + 1000);
  p.call("release", {a});
  EXPECT_EQ(p.process.heap_bytes(), at_start);
  // A freed block is handed out again for a smaller request.
  EXPECT_EQ(p.call("allocate", {500}), a);
  // 65536 bytes on top of what start-up keeps passes the 65536-byte budget.
  EXPECT_NE(failure([&] { p.call("allocate", {1 << 16}); }).find("budget.heap: at 0x"), std::string::npos);
  EXPECT_NE(failure([&] {
              p.call("allocate", {1 << 16});
            }).find("malloc: malloc of 65536 bytes would pass the heap budget of 65536 bytes"),
            std::string::npos);
  // An address that malloc never returned is refused on release.
  EXPECT_EQ(failure([&] { p.call("release", {a + 8}); }).rfind("memory.heap", 0), 0u);
}

TEST(Process, AHostFunctionsWorkCountsAgainstTheInstructionBudget) {
  Probe p({.per_call = 20'000});
  const std::uint32_t text = p.call("allocate", {200'001});
  const std::string long_text(200'000, 'a');
  p.s.write(text, long_text.c_str(), long_text.size() + 1);
  // The host's strlen over 200000 characters counts toward the 20000-instruction budget.
  EXPECT_EQ(failure([&] { p.call("length_of", {text}); }).rfind("budget.instructions", 0), 0u);
}

// The compiler's stack probe writes below the stack pointer, page by page:
// that is the routine's own frame, never its caller's.
TEST(Process, AFrameLargerThanAPageIsProbedAndRuns) {
  Probe p;
  std::uint32_t sum = 0;
  // Mirrors the probe: each byte is (i * 3) truncated to 8 bits.
  for (std::uint32_t i = 0; i < 16384; ++i) sum += (i * 3) & 0xFF;
  // The inner check runs inside failure, so a sandbox error shows as its message and a wrong sum
  // as its own failure.
  EXPECT_EQ(failure([&] { EXPECT_EQ(p.call("sum_over_large_frame", {3}), sum); }), "");
}

}  // namespace
