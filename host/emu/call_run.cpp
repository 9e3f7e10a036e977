// Many calls of one routine in one run of the emulator: each call returns
// to run_return, where a hook checks it as a lone call is checked, keeps its
// result and readies the next call from the state a lone call starts from;
// `jmp [run_target]` there then enters the routine again.
#include <array>
#include <unicorn/unicorn.h>

#include "host/emu/engine.h"
#include "host/emu/format.h"

namespace emu {
namespace {

namespace ec = error_code;

// Registers a lone call gets back from the fresh context and a routine may
// change: set again before each call of a run.
constexpr uc_x86_reg run_segments[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS};

}  // namespace

struct Sandbox::Engine::Run {
  Run(Engine& engine, const CallRun& described, std::vector<X87Value>& out)
      : e(engine), calls(described), results(out) {}
  Engine& e;
  const CallRun& calls;
  std::vector<X87Value>& results;
  std::size_t next = 0;  // the call under way
  std::uint64_t first_total = 0;
  bool done = false;
  std::optional<Error> error;
  std::array<std::uint16_t, std::size(run_segments)> fresh_segments{};
  std::array<std::array<std::uint8_t, 16>, call_state_vector_registers> fresh_xmm{};

  Routine routine(std::string_view context) const { return {calls.role, calls.address, context}; }

  // The fresh context's values, once: each later call of the run starts from them.
  void keep_fresh() {
    for (std::size_t i = 0; i < std::size(run_segments); ++i) fresh_segments[i] = e.reg<std::uint16_t>(run_segments[i]);
    for (int i = 0; i < call_state_vector_registers; ++i)
      uc_reg_read(e.uc, static_cast<uc_x86_reg>(UC_X86_REG_XMM0 + i), fresh_xmm[i].data());
  }

  // What uc_context_restore gives a lone call, within the run; but for the
  // x87 registers' contents, which nothing but a state save reads while
  // they are tagged empty (setting them again cost a sixteenth of a check).
  void restore_fresh() {
    for (std::size_t i = 0; i < std::size(run_segments); ++i)
      if (e.reg<std::uint16_t>(run_segments[i]) != fresh_segments[i]) e.set_reg(run_segments[i], fresh_segments[i]);
    if (e.vector_fill.empty())  // else enter() sets them
      for (int i = 0; i < call_state_vector_registers; ++i)
        uc_reg_write(e.uc, static_cast<uc_x86_reg>(UC_X86_REG_XMM0 + i), fresh_xmm[i].data());
    e.set_reg<std::uint16_t>(UC_X86_REG_FPSW, 0);
    e.set_reg<std::uint16_t>(UC_X86_REG_FPTAG, 0xFFFF);
  }

  void prepare(bool from_fresh) {
    if (calls.before) calls.before(next);
    if (from_fresh) {
      e.check(uc_context_restore(e.uc, e.fresh), "restoring the CPU state");
    } else {
      restore_fresh();
    }
    e.enter(calls.args, run_return);
  }

  // Call `next` has returned (to run_return, or to return_trap): check it
  // and keep its result. False when it broke a rule (`error` says which).
  bool finish_call() {
    try {
      e.check_return(routine({}), calls.args.size(), calls.x87_results);
    } catch (const Error&) {
      const std::string context = calls.context ? calls.context(next) : "";
      try {
        e.check_return(routine(context), calls.args.size(), calls.x87_results);
      } catch (const Error& named) {
        error = named;
      }
      return false;
    }
    if (calls.x87_results) results.push_back(e.st0());
    ++next;
    done = next == calls.count || e.total - first_total >= calls.instruction_limit;
    return true;
  }

  // The hook at run_return, inside the emulation.
  void returned() {
    if (!e.violation.empty()) return;  // a guard has stopped the call already
    if (!finish_call() || done) {
      uc_emu_stop(e.uc);
      return;
    }
    try {
      prepare(false);
    } catch (const std::exception& ex) {
      error = Error(ec::other, ex.what());
      uc_emu_stop(e.uc);
    }
  }
};

namespace {

void on_run_return(uc_engine*, std::uint64_t, std::uint32_t, void* data) {
  auto* e = static_cast<Sandbox::Engine*>(data);
  if (!e->run) return e->stop(ec::fetch, "jump to " + hex(run_return) + " in the host's memory");
  e->run->returned();
}

}  // namespace

void Sandbox::Engine::add_run_hook() {
  const std::uint8_t jump[] = {0xFF,
                               0x25,  // jmp dword ptr [run_target]
                               run_target & 0xFF,
                               (run_target >> 8) & 0xFF,
                               (run_target >> 16) & 0xFF,
                               run_target >> 24};
  write(run_return, jump, sizeof jump);
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_run_return), this, run_return, run_return),
        "hooking the run of calls");
  hooks.push_back(h);
}

std::size_t Sandbox::Engine::call_run(const CallRun& calls, std::vector<X87Value>& results) {
  if (calls.count == 0) return 0;
  write(run_target, &calls.address, 4);
  Run r(*this, calls, results);
  r.first_total = total;
  run = &r;
  struct Clear {
    Run*& run;
    ~Clear() { run = nullptr; }
  } clear{run};
  bool first = true;
  while (!r.done) {
    r.prepare(true);
    if (first) r.keep_fresh();
    first = false;
    const uc_err err = uc_emu_start(uc, calls.address, 0, 0, 0);
    if (r.error) throw *r.error;
    if (r.done) break;
    const std::string context = calls.context ? calls.context(r.next) : "";
    check_stop(r.routine(context), err);
    const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
    if (eip != return_trap)
      throw call_error(r.routine(context), ec::no_return, "stopped at " + hex(eip) + " without returning");
    // A routine that went to the host's return trap has returned as a lone call may.
    if (!r.finish_call()) throw *r.error;
  }
  return r.next;
}

}  // namespace emu
