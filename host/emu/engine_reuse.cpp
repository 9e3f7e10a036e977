// One emulator per thread outlives its sandbox: opening and closing a
// Unicorn engine is most of what a short-lived sandbox costs (0.2 ms of
// about 0.3 natively, and several milliseconds under AddressSanitizer,
// which sees every allocation of the emulator's own). A retiring sandbox
// clears what it put in the engine (its image, the layer above's memory, its
// hooks, every translation of code) and leaves it for the next, which finds the host's regions mapped
// and the CPU at level 3 as a new engine would be, and writes their
// contents afresh.
#include "host/emu/engine.h"

#include <utility>

namespace emu {
namespace {

// The emulator keeps a record of every translation it made until its code
// buffer is flushed, which in Unicorn 2.0.1 clears all of its 1 GiB: an
// engine is closed after this many sandboxes instead, which frees it all.
constexpr int uses_per_engine = 64;

struct Spare {
  uc_engine* uc = nullptr;
  uc_context* fresh = nullptr;
  int uses = 0;                             // sandboxes it has served
  std::uint32_t fs_base = 0, fs_limit = 0;  // the segment its level-3 state has FS on
  ~Spare() {
    if (fresh) uc_context_free(fresh);
    if (uc) uc_close(uc);
  }
};

thread_local Spare spare;

// Drops every translation of code: the next sandbox may map other code at
// the same addresses, and the emulator may give its memory the same internal
// addresses as well. Only executable regions hold any.
bool forget_translations(uc_engine* uc) {
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) != UC_ERR_OK) return false;
  bool ok = true;
  for (std::uint32_t i = 0; i < count; ++i)
    if (regions[i].perms & UC_PROT_EXEC)
      ok = ok && uc_ctl_remove_cache(uc, regions[i].begin, regions[i].end + 1) == UC_ERR_OK;
  uc_free(regions);
  return ok;
}

}  // namespace

bool Sandbox::Engine::take_spare() {
  if (!spare.uc) return false;
  if (spare.fs_base != fs.base || spare.fs_limit != fs.limit) {
    // Another FS segment: a new engine enters level 3 with this one.
    if (spare.fresh) uc_context_free(std::exchange(spare.fresh, nullptr));
    uc_close(std::exchange(spare.uc, nullptr));
    return false;
  }
  uses = spare.uses + 1;
  uc = std::exchange(spare.uc, nullptr);
  fresh = std::exchange(spare.fresh, nullptr);
  return true;
}

void Sandbox::Engine::retire() {
  if (!uc) return;
  // An engine that never reached level 3, one more than the thread keeps, or
  // one that has served its time is closed.
  bool ok = fresh != nullptr && !spare.uc && uses < uses_per_engine;
  for (uc_hook h : hooks) ok = ok && uc_hook_del(uc, h) == UC_ERR_OK;
  ok = ok && forget_translations(uc) && uc_mem_unmap(uc, base, image_size) == UC_ERR_OK;
  for (const Mapping& m : mappings) ok = ok && uc_mem_unmap(uc, m.address, m.size) == UC_ERR_OK;
  if (ok) {
    spare.uc = std::exchange(uc, nullptr);
    spare.fresh = std::exchange(fresh, nullptr);
    spare.uses = uses;
    spare.fs_base = fs.base;
    spare.fs_limit = fs.limit;
    return;
  }
  if (fresh) uc_context_free(fresh);
  uc_close(uc);
}

}  // namespace emu
