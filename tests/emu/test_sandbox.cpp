// The sandbox knows nothing of gauges: a DLL's image, a host function block
// and host data of the test's own, and the guarded call between them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/emu/format.h"
#include "host/emu/sandbox.h"

namespace {

constexpr std::uint32_t base = 0x10000000;

emu::Sandbox load(std::uint32_t at = base) { return emu::Sandbox(pe::Image::from_file(GAUGE_FILE), at); }

std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const emu::Error& e) {
    return e.code;
  }
  return "";
}

TEST(Sandbox, AHostFunctionSeesItsArgumentsAndRemovesThem) {
  emu::Sandbox s = load();
  std::vector<std::uint32_t> seen;
  std::uint32_t called = ~0u;
  const emu::HostFunction functions[] = {{1}, {2}, {std::nullopt}};
  const std::uint32_t first = s.add_host_functions(functions, [&](std::uint32_t index) {
    called = index;
    seen = s.stack_arguments(2);
    if (index == 2) throw emu::Error("test.refused", "not a function");
  });
  // Called straight as a routine: the trap's `ret 8` must leave the stack as
  // the guarded call expects of a two-word stdcall.
  const std::uint32_t args[] = {7, 9};
  s.call({"host function 1", first + emu::Sandbox::host_function_size}, args, 0);
  EXPECT_EQ(called, 1u);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{7, 9}));
  // Entry 0 removes one word of the two: the stack check names it.
  EXPECT_EQ(code_of([&] { s.call({"host function 0", first}, args, 0); }), "abi.stack");
  // An entry that is no function is refused by its handler, with its code.
  EXPECT_EQ(code_of([&] {
              s.call({"host function 2", first + 2 * emu::Sandbox::host_function_size}, args, 0);
            }),
            "test.refused");
  EXPECT_EQ(code_of([&] { s.call({"mid-trap", first + 1}, args, 0); }), "memory.fetch");
}

TEST(Sandbox, HostDataIsReadableButNotCode) {
  emu::Sandbox s = load();
  const std::vector<std::uint8_t> bytes = {0xC3, 1, 2, 3};  // `ret` first: executing it must still fail
  const std::uint32_t at = s.add_host_data(bytes);
  EXPECT_EQ(at % 0x1000, 0u);
  EXPECT_EQ(s.read32(at), 0x030201C3u);
  EXPECT_EQ(code_of([&] { s.call({"host data", at}, {}, 0); }), "memory.fetch");
  const std::uint32_t next = s.add_host_data(bytes);
  EXPECT_EQ(next, at + 0x1000);
}

TEST(Sandbox, RefusesBasesItCannotUseAndGuestWritesOutsideWritableMemory) {
  EXPECT_EQ(code_of([] { load(0x12345); }), "load.base");
  EXPECT_EQ(code_of([] { load(emu::region::stack_bottom); }), "load.base");
  emu::Sandbox s = load();
  const std::uint32_t word = 1;
  // The headers are read-only to the guest, however the host may write them.
  EXPECT_EQ(code_of([&] { s.write_for_guest(base, &word, 4, "test.bad-pointer", "a header word"); }),
            "test.bad-pointer");
  const pe::Section* data = nullptr;
  for (const pe::Section& section : s.image().sections())
    if (section.writable()) data = &section;
  ASSERT_NE(data, nullptr);
  s.write_for_guest(base + data->rva, &word, 4, "test.bad-pointer", "a data word");
  EXPECT_EQ(s.read32(base + data->rva), 1u);
  EXPECT_EQ(s.section_at(base + data->rva + data->mapped_extent() - 1), data);
}

TEST(Sandbox, AFaultNamesTheInstructionAtFaultAsTheDisassemblerWritesIt) {
  struct Case {
    std::vector<std::uint8_t> code;
    const char* error_code;
    const char* instruction;  // "" when the fault has none to name
    const char* what;
  };
  const Case cases[] = {
      {{0x0F, 0x0B}, "cpu.invalid", "ud2", "an instruction the CPU does not know"},
      {{0x0F, 0x04, 0x90, 0x90}, "cpu.invalid", "(bad) 0f 04 90 90", "an instruction the CPU does not know"},
      {{0xCC}, "cpu.interrupt", "int3", "a breakpoint"},
      {{0x31, 0xC9, 0xF7, 0xF1}, "cpu.fault", "div ecx", "divide error"},
      {{0xFA}, "cpu.privileged", "cli", "an instruction user-mode code may not execute"},
      {{0xE4, 0x60}, "cpu.io", "in al, 0x60", "input from port 0x00000060"},
      {{0x89, 0xE7, 0x6C}, "cpu.io", "insb byte ptr es:[edi], dx", "input from port 0x"},
      {{0x0F, 0x34}, "cpu.interrupt", "sysenter", "a system call this host does not offer"},
      {{0x8B, 0x40, 0x10}, "memory.unmapped", "mov eax, dword ptr [eax + 0x10]", "read of unmapped address 0x"},
      {{0xFF, 0xE0}, "memory.fetch", "jmp eax", "jump to unmapped address 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction);
    emu::Sandbox s = load();
    // Written over the start of the code, where the call begins.
    const std::uint32_t at = base + s.image().sections().front().rva;
    ASSERT_TRUE(s.section_at(at)->executable());
    s.write(at, c.code.data(), c.code.size());
    std::optional<emu::Error> error;
    try {
      s.call({"test routine", at, "raw 5"}, {}, 0);
    } catch (const emu::Error& e) {
      error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.error_code) << error->what();
    EXPECT_EQ(error->routine, "test routine at " + emu::hex(at));
    ASSERT_TRUE(error->instruction) << error->what();
    EXPECT_EQ(error->instruction->text, c.instruction);
    const std::string line =
        "raw 5: at " + emu::hex(error->instruction->address) + " '" + c.instruction + "': " + c.what;
    EXPECT_EQ(error->detail.rfind(line, 0), 0u) << error->detail;
  }
  // A routine that lies nowhere has no instruction to name.
  emu::Sandbox s = load();
  try {
    s.call({"test routine", 0x1000}, {}, 0);
    ADD_FAILURE() << "called nothing";
  } catch (const emu::Error& e) {
    EXPECT_FALSE(e.instruction);
    EXPECT_EQ(std::string(e.what()), "test routine at 0x00001000: jump to unmapped address 0x00001000");
  }
}

// The host's caller has a frame above the argument words it pushed: the code
// may write its own arguments and anything below them, never above.
TEST(Sandbox, AWriteIntoTheCallersFrameStopsTheCall) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> code;
    int args;
    const char* error_code;   // "" when the call must succeed
    const char* instruction;  // the one at fault
  };
  const std::vector<std::uint8_t> ret4 = {0xC2, 0x04, 0x00};
  const auto then = [](std::vector<std::uint8_t> code, const std::vector<std::uint8_t>& more) {
    code.insert(code.end(), more.begin(), more.end());
    return code;
  };
  // sub esp, 8; push 0; call +0x16 (the helper at +0x20); add esp, 8; ret 4, then the helper.
  const auto calling_helper = [&](const std::vector<std::uint8_t>& helper) {
    std::vector<std::uint8_t> code = {0x83, 0xEC, 0x08, 0x6A, 0x00, 0xE8, 0x16, 0, 0, 0, 0x83, 0xC4, 0x08, 0xC2, 4, 0};
    code.resize(0x20, 0xCC);
    return then(code, helper);
  };
  const Case cases[] = {
      {"[esp+8]", then({0xC7, 0x44, 0x24, 0x08, 0, 0, 0, 0}, ret4), 1, "abi.caller-frame",
       "mov dword ptr [esp + 8], 0"},
      {"[esp+64]", then({0xC7, 0x44, 0x24, 0x40, 0, 0, 0, 0}, ret4), 1, "abi.caller-frame",
       "mov dword ptr [esp + 0x40], 0"},
      {"its own argument", then({0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0}, ret4), 1, "", ""},
      // fldz; fstp qword [esp+4]: its argument word and the 4 bytes above it.
      {"8 bytes from its argument", then({0xD9, 0xEE, 0xDD, 0x5C, 0x24, 0x04}, ret4), 1, "abi.caller-frame",
       "fstp qword ptr [esp + 4]"},
      {"8 bytes over two arguments", {0xD9, 0xEE, 0xDD, 0x5C, 0x24, 0x04, 0xC2, 0x08, 0x00}, 2, "", ""},
      {"[esp+4] without arguments",
       {0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0, 0xC3},
       0,
       "abi.caller-frame",
       "mov dword ptr [esp + 4], 0"},
      // A stack probe: sub esp, 0x2000; or [esp+0x1000], 0; or [esp], 0; add esp, 0x2000.
      {"a stack probe below",
       then({0x81, 0xEC, 0,    0x20, 0,    0, 0x83, 0x8C, 0x24, 0,    0x10, 0,
             0,    0,    0x83, 0x0C, 0x24, 0, 0x81, 0xC4, 0,    0x20, 0,    0},
            ret4),
       1, "", ""},
      // A helper writing above its own argument writes the routine's locals...
      {"a helper into its caller's locals", calling_helper(then({0xC7, 0x44, 0x24, 0x08, 1, 0, 0, 0}, ret4)), 1, "",
       ""},
      // ...and at [esp+0x14] the routine's own argument, at [esp+0x18] the host's frame.
      {"a helper into the routine's argument", calling_helper(then({0xC7, 0x44, 0x24, 0x14, 1, 0, 0, 0}, ret4)), 1, "",
       ""},
      {"a helper into the host's frame", calling_helper(then({0xC7, 0x44, 0x24, 0x18, 1, 0, 0, 0}, ret4)), 1,
       "abi.caller-frame", "mov dword ptr [esp + 0x18], 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Sandbox s = load();
    const std::uint32_t at = base + s.image().sections().front().rva;
    s.write(at, c.code.data(), c.code.size());
    const std::vector<std::uint32_t> args(c.args, 5);
    std::optional<emu::Error> error;
    // Twice: the first call's stop must leave nothing that refuses or passes the second.
    for (int i = 0; i < 2; ++i) try {
        s.call({"test routine", at}, args, 0);
      } catch (const emu::Error& e) {
        EXPECT_TRUE(!error || error->detail == e.detail) << e.what();
        error = e;
      }
    if (!*c.error_code) {
      EXPECT_FALSE(error) << error->what();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.error_code) << error->what();
    ASSERT_TRUE(error->instruction);
    EXPECT_EQ(error->instruction->text, c.instruction);
    EXPECT_NE(error->detail.find("into its caller's frame, above its " + std::to_string(c.args) + " argument word"),
              std::string::npos)
        << error->detail;
  }
}

// The host's own writes are no routine's: a host function may write anywhere.
TEST(Sandbox, AHostFunctionMayWriteIntoTheCallersFrame) {
  emu::Sandbox s = load();
  const emu::HostFunction functions[] = {{1}};
  const std::uint32_t above = emu::region::stack_top - 0x40;
  const std::uint32_t first = s.add_host_functions(functions, [&](std::uint32_t) {
    const std::uint32_t word = 0x1234;
    s.write(above, &word, 4);
  });
  const std::uint32_t args[] = {0};
  s.call({"host function", first}, args, 0);
  EXPECT_EQ(s.read32(above), 0x1234u);
}

// Sandboxes one after another share an emulator (engine_reuse.cpp): the
// second must see nothing of the first, neither its code nor its data.
TEST(Sandbox, ANewSandboxSeesNothingOfTheOneBefore) {
  const auto returning = [](std::uint8_t value) {
    return std::vector<std::uint8_t>{0xB8, value, 0, 0, 0, 0xC3};  // mov eax, value; ret
  };
  const std::vector<std::uint8_t> data = {1, 2, 3, 4};
  std::uint32_t routine = 0, host_data = 0;
  for (std::uint8_t value : {1, 2, 3}) {
    emu::Sandbox s = load();
    routine = base + s.image().entry_rva();
    if (value > 1) EXPECT_EQ(s.read32(host_data), 0u) << value;  // host data starts cleared
    // Code at the same address in every sandbox, translated and run each time.
    s.write(routine, returning(value).data(), 6);
    EXPECT_EQ(s.call({"routine", routine}, {}, 0), value);
    EXPECT_EQ(s.call({"routine", routine}, {}, 0), value);
    host_data = s.add_host_data(data);
    // Its budget, its hooks: a loop runs out of this sandbox's budget, not an earlier one's.
    const std::vector<std::uint8_t> loop = {0xEB, 0xFE};  // jmp $
    s.write(routine + 8, loop.data(), loop.size());
    EXPECT_EQ(code_of([&] { s.call({"loop", routine + 8}, {}, 0); }), "budget.instructions");
  }
  // Two at once: each its own emulator.
  emu::Sandbox a = load(), b = load(0x20000000);
  a.write(base + a.image().entry_rva(), returning(7).data(), 6);
  b.write(0x20000000 + b.image().entry_rva(), returning(8).data(), 6);
  EXPECT_EQ(a.call({"a", base + a.image().entry_rva()}, {}, 0), 7u);
  EXPECT_EQ(b.call({"b", 0x20000000 + b.image().entry_rva()}, {}, 0), 8u);
}

// A fast-math runtime's start-up reads the MXCSR mask fxsave stores to
// learn whether denormals-are-zero may be set.
TEST(Sandbox, FxsaveStoresMxcsrAndItsMask) {
  emu::Sandbox s = load();
  const std::uint32_t routine = base + s.image().entry_rva();
  for (std::uint8_t offset : {24, 28}) {
    const std::vector<std::uint8_t> code = {0x81, 0xEC, 0x10,   0x02, 0x00, 0x00,  // sub esp, 0x210
                                            0x8D, 0x44, 0x24,   0x0F,              // lea eax, [esp + 15]
                                            0x83, 0xE0, 0xF0,                      // and eax, -16
                                            0x0F, 0xAE, 0x00,                      // fxsave [eax]
                                            0x8B, 0x40, offset,                    // mov eax, [eax + offset]
                                            0x81, 0xC4, 0x10,   0x02, 0x00, 0x00,  // add esp, 0x210
                                            0xC3};
    // Each at its own address: code once translated is not translated again.
    const std::uint32_t at = routine + offset * 4;
    s.write(at, code.data(), code.size());
    s.set_fpu(0x027F, 0x9FC0);
    const std::uint32_t got = s.call({"fxsave", at}, {}, 0);
    if (offset == 24) EXPECT_EQ(got, 0x9FC0u);
    if (offset == 28) EXPECT_EQ(got & 0xFFFF, 0xFFFFu);  // every control bit, DAZ included
  }
}

}  // namespace
