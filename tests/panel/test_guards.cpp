// Every guard of the emulated host fires, with a one-line error naming the
// routine and the rule, on a module of the tests' own that breaks each rule.
#include <gtest/gtest.h>

#include "abi/layout.h"
#include "host/emu/format.h"
#include "host/panel/host.h"
#include "host/panel/record_walker.h"
#include "loaded_gauge.h"

namespace {

namespace gh = layout::gauge_header;

struct BadModule {
  panel::Host host;
  std::vector<panel::Gauge> gauges;
  explicit BadModule(panel::Options options = {})
      : host(BAD_MODULE_FILE, options), gauges(panel::walk_records(attached(host)).gauges) {}
};

// The message of the emu::Error that `call` throws, or "" when it throws none.
template <class F>
std::string error_of(F call) {
  try {
    call();
  } catch (const emu::Error& e) {
    return e.what();
  }
  return "";
}

TEST(Guards, EachBrokenRuleIsReportedNamingTheRoutineAndTheInstruction) {
  struct Case {
    int gauge;
    std::uint32_t routine;
    std::optional<std::uint32_t> value;
    const char* role;
    const char* instruction;  // as the disassembler writes it (its start, where it holds an address)
    const char* error;
    const char* code;
  };
  // A rule checked on return names the instruction that returned.
  // clang-format off
  const Case cases[] = {
      {0, gh::query, {}, "query routine", "ret", "did not preserve EBX", "abi.callee-saved"},
      {1, gh::initialize, {}, "initialize routine", "ret", "did not preserve ESI", "abi.callee-saved"},
      {1, gh::update, {}, "update routine", "ret", "did not preserve EDI", "abi.callee-saved"},
      {1, gh::generate, 0u, "generate routine", "ret 4", "did not preserve EBP", "abi.callee-saved"},
      {0, gh::install, 0u, "install routine", "ret", "stack pointer off by -4 bytes", "abi.stack"},
      {0, gh::initialize, {}, "initialize routine", "jmp 0x", "ran past its budget of 8000000 instructions",
       "budget.instructions"},
      {3, gh::query, {}, "query routine", "mov dword ptr [0x", "write of 4 bytes into a read-only part of its own image at 0x",
       "memory.write-protected"},
      {0, gh::generate, 0u, "generate routine", "ret 4", "direction flag set", "abi.direction-flag"},
      {0, gh::draw, {}, "draw routine", "ret", "left 1 value(s) on the x87 stack, expected 0", "abi.x87-depth"},
      {0, gh::kill, {}, "kill routine", "jmp 0x", "execution outside the module's code at 0x", "memory.fetch"},
      {1, gh::query, {}, "query routine", "call dword ptr [eax + 0x78]", "call to unknown host entry 30 (table offset 120)",
       "service.unknown"},
      {1, gh::install, 0u, "install routine", "mov eax, dword ptr [0x10]", "read of unmapped address 0x00000010",
       "memory.unmapped"},
      // User mode: what Windows refuses with an access violation or a
      // privileged-instruction fault.
      {2, gh::query, {}, "query routine", "wrmsr", "an instruction user-mode code may not execute", "cpu.privileged"},
      {2, gh::initialize, {}, "initialize routine", "out dx, al", "output to port 0x000003f8", "cpu.io"},
      {2, gh::update, {}, "update routine", "mov dr7, eax", "an instruction user-mode code may not execute",
       "cpu.privileged"},
      {2, gh::generate, 0u, "generate routine", "int 0x2e", "a system call this host does not offer", "cpu.interrupt"},
      // State a routine must hand back as it found it.
      {2, gh::install, 0u, "install routine", "ret 4", "changed the x87 control word from 0x037f to 0x007f",
       "abi.x87-control"},
      {2, gh::draw, {}, "draw routine", "ret", "changed the MXCSR control bits from 0x1f80 to 0x3f80", "abi.mxcsr"},
      {2, gh::kill, {}, "kill routine", "ret", "left the x87 stack top at register 1 with register(s) none tagged valid",
       "abi.x87-depth"},
      // What the host does or lacks on the module's behalf: the call that asked.
      {3, gh::install, 0u, "install routine", "call dword ptr [eax + 0x64]",
       "install element tree: the host image field of the root element 0x7ff00000: 4 bytes at 0x7ff0003c are "
       "not the module's writable memory",
       "service.bad-pointer"},
      {3, gh::initialize, {}, "initialize routine", "call dword ptr [0x",
       "called KERNEL32.dll!GetTickCount, which this host does not provide", "import.call"},
  };
  // clang-format on
  BadModule m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::uint32_t header = m.gauges.at(c.gauge).header;
    std::optional<emu::Error> error;
    try {
      m.host.call_lifecycle(header, c.routine, c.value);
    } catch (const emu::Error& e) {
      error = e;
    }
    ASSERT_TRUE(error);
    const std::string message = error->what();
    EXPECT_EQ(error->routine, std::string(c.role) + " at " + emu::hex(m.host.read32(header + c.routine)));
    EXPECT_EQ(message, error->routine + ": " + error->detail);
    // "at <address> '<instruction>': <what happened>", the instruction in the routine's module.
    ASSERT_TRUE(error->instruction) << message;
    const emu::Instruction& at = *error->instruction;
    EXPECT_EQ(at.text.rfind(c.instruction, 0), 0u) << at.text;
    EXPECT_TRUE(m.host.sandbox().section_at(at.address) && m.host.sandbox().section_at(at.address)->executable());
    EXPECT_EQ(error->detail.rfind("at " + emu::hex(at.address) + " '" + at.text + "': ", 0), 0u) << message;
    EXPECT_NE(error->detail.find(c.error), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(error->code, c.code) << message;
    // The host is left fit for the next call.
    EXPECT_NO_THROW(m.host.call_module_init());
    EXPECT_NO_THROW(m.host.call_lifecycle(m.gauges[1].header, gh::draw));
  }
}

TEST(Guards, WritesIntoItsWritableSectionsAreAllowedAndCounted) {
  BadModule m;
  EXPECT_EQ(m.host.image_bytes_written(), 0u);
  m.host.call_module_deinit();  // writes one word of its .data
  m.host.call_module_deinit();  // the same word again: still 4 distinct bytes
  EXPECT_EQ(m.host.image_bytes_written(), 4u);
}

TEST(Guards, EveryCallStartsFromTheSameCpuState) {
  BadModule m;
  const std::uint32_t header_c = m.gauges.at(2).header;
  // Each leaves something changed; the next call must not inherit it.
  EXPECT_THROW(m.host.call_lifecycle(header_c, gh::install, 0), emu::Error);  // x87 control word
  EXPECT_THROW(m.host.call_lifecycle(header_c, gh::draw), emu::Error);        // MXCSR
  EXPECT_THROW(m.host.call_lifecycle(header_c, gh::kill), emu::Error);        // x87 top
  // Results that depend on rounding and precision come out as on a fresh host.
  BadModule fresh;
  for (int needle : {3, 4}) {
    const std::uint32_t address = m.gauges[0].elements[needle].address;
    EXPECT_EQ(m.host.call_value_routine(address, 1.1), fresh.host.call_value_routine(address, 1.1)) << needle;
    EXPECT_EQ(m.host.call_value_routine(address, 3), fresh.host.call_value_routine(address, 3)) << needle;
  }
}

TEST(Guards, ValueRoutinesMustLeaveExactlyOneValueOnTheX87Stack) {
  BadModule m;
  const std::vector<panel::Element>& needles = m.gauges.at(0).elements;
  ASSERT_EQ(needles.size(), 5u);
  // Named by the needle's bitmap, with the raw value that led there.
  const std::string none = error_of([&] { m.host.call_value_routine(needles[0].address, 1); });
  EXPECT_EQ(none.rfind("value routine of needle 8195 at " + emu::hex(needles[0].value_routine) + ": raw 1: at ", 0), 0u)
      << none;
  EXPECT_NE(none.find("left 0 value(s) on the x87 stack, expected 1"), std::string::npos) << none;
  const std::string two = error_of([&] { m.host.call_value_routine(needles[1].address, -2.5); });
  EXPECT_NE(two.find("raw -2.5: at "), std::string::npos) << two;
  EXPECT_NE(two.find("left 2 value(s) on the x87 stack, expected 1"), std::string::npos) << two;
  // A NaN by its bits, which is how `gaugehost read --raw` takes it back.
  const std::string nan = error_of([&] { m.host.call_value_routine_bits(needles[1].address, 0x7FF0000000000001); });
  EXPECT_NE(nan.find("raw 0x7ff0000000000001: at "), std::string::npos) << nan;
  EXPECT_EQ(m.host.call_value_routine(needles[2].address, 2.5), 2.5);
}

TEST(Guards, TheInstructionBudgetIsTheHostsChoice) {
  BadModule m(panel::Options{.instruction_budget = 5000});
  const std::string message = error_of([&] { m.host.call_lifecycle(m.gauges[0].header, gh::initialize); });
  EXPECT_NE(message.find("ran past its budget of 5000 instructions"), std::string::npos) << message;
  EXPECT_EQ(m.host.last_instruction_count(), 5001u);
}

TEST(Guards, InstructionCountIsExact) {
  BadModule m;
  m.host.call_module_init();  // a lone `ret`
  EXPECT_EQ(m.host.last_instruction_count(), 1u);
  m.host.call_value_routine(m.gauges[0].elements[2].address, 1);  // mov, fld, ret
  EXPECT_EQ(m.host.last_instruction_count(), 3u);
}

TEST(Guards, TheDllEntryGetsTheLoadAddressAndItsAnswerIsChecked) {
  // The test module's entry answers 1 to attach only when its module handle
  // is its load address and the reserved word 0, and answers 0 to detach.
  for (std::uint32_t base : {0x10000000u, 0x20000000u, 0x00400000u}) {
    SCOPED_TRACE(base);
    BadModule m(panel::Options{.base = base});
    const std::string message = error_of([&] { m.host.unload(); });
    EXPECT_EQ(message, "unload: DLL entry answered 0x00000000 to process detach, not 1");
    EXPECT_EQ(error_of([&] { m.host.unload(); }), "") << "detach runs once";
  }
}

TEST(Guards, LoadFailuresAreErrorsNotCrashes) {
  struct Case {
    const char* file;
    panel::Options options;
    const char* error;
  };
  const Case cases[] = {
      {BAD_MODULE_FILE, {.base = 0x10001000}, "is not a non-zero multiple of 0x10000"},
      {BAD_MODULE_FILE, {.base = 0}, "is not a non-zero multiple of 0x10000"},
      {BAD_MODULE_FILE, {.base = 0x7FE00000}, "overlaps the host's own memory"},
      {GAUGE_FILE, {.base = 0xFFFF0000}, "would run past the 4 GiB address space"},
  };
  for (const Case& c : cases) {
    const std::string message = error_of([&] { panel::Host host(c.file, c.options); });
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
  }
  EXPECT_NE(error_of([] { panel::Host host(SOURCE_ROOT "/tests/panel/test_guards.cpp"); }), "");
  EXPECT_NE(error_of([] { panel::Host host("/nonexistent/file.gau"); }), "");
  BadModule m;
  EXPECT_NE(error_of([&] { m.host.read32(0x1000); }).find("unmapped address 0x00001000"), std::string::npos);
}

TEST(RecordWalker, WalksTheTreeDepthFirstAndReadsEveryNeedleField) {
  BadModule m;
  ASSERT_EQ(m.gauges.size(), 4u);
  EXPECT_EQ(m.gauges[0].name, "bad.a");
  EXPECT_EQ(m.gauges[1].name, "bad.b");
  EXPECT_EQ(m.gauges[1].pixel_size, 200u);
  const std::vector<panel::Element>& e = m.gauges[0].elements;
  ASSERT_EQ(e.size(), 5u);
  const std::uint32_t resources[] = {8195, 8192, 8193, 8194, 8196};
  const int depths[] = {0, 1, 2, 3, 3};
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].resource, resources[i]);
    EXPECT_EQ(e[i].depth, depths[i]);
    EXPECT_EQ(e[i].owner, m.gauges[0].header);
    EXPECT_EQ(e[i].source_id, 135u);
    EXPECT_EQ(e[i].flags, 0x4003u);
    EXPECT_EQ(e[i].failures, (std::vector<panel::Failure>{{7, 9}}));
  }
  EXPECT_EQ(e[0].position, (panel::Point{50, 60}));
  EXPECT_EQ(e[0].pivot, (panel::Point{3, 4}));
  EXPECT_EQ(e[0].second_point, (panel::Point{50, 70}));
  ASSERT_EQ(e[0].scale.size(), 2u);
  EXPECT_EQ(e[0].scale[1].point, (panel::Point{3, 4}));
  EXPECT_EQ(e[0].scale[1].reading, 42.5);
  EXPECT_EQ(e[1].scale.size(), 1u);
  EXPECT_TRUE(e[2].scale.empty());
}

TEST(RecordWalker, ACycleInTheTreeIsAProblemNotAHang) {
  BadModule m;
  ASSERT_TRUE(panel::walk_records(m.host).problems.empty());
  const panel::Element& last = m.gauges[0].elements.back();
  // Point the deepest needle's children back at the top of the tree.
  m.host.write32(last.address + layout::element::children, m.gauges[0].elements_address);
  // Every gauge whose tree holds that needle meets the cycle once.
  const panel::Records again = panel::walk_records(m.host);
  ASSERT_FALSE(again.problems.empty());
  for (const panel::Finding& p : again.problems) EXPECT_EQ(p.id, "records.element-reused") << p.message;
  EXPECT_EQ(again.gauges[0].elements.size(), m.gauges[0].elements.size());
}

}  // namespace
