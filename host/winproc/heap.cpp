// The process heap: first fit over an arena of guest memory, its book kept
// on the host's side so nothing the module writes can corrupt it, and the
// live bytes held to the sandbox's heap budget.
#include <algorithm>

#include "host/emu/format.h"
#include "host/winproc/process.h"

namespace winproc {

namespace {
constexpr std::uint32_t heap_alignment = 8;
}  // namespace

std::uint32_t Process::allocate(std::uint32_t size, std::string_view function) {
  const std::uint32_t need =
      std::max<std::uint32_t>(heap_alignment, (size + heap_alignment - 1) & ~(heap_alignment - 1));
  if (size > 0x7FFFFFFF || heap_live_ + need > sandbox.budgets().heap_bytes)
    throw Error(error_code::heap, std::string(function) + " of " + std::to_string(size) +
                                      " bytes would pass the heap budget of " +
                                      std::to_string(sandbox.budgets().heap_bytes) + " bytes (" +
                                      std::to_string(heap_live_) + " in use)");
  // Mapped at the first allocation: most modules never allocate, and the
  // arena's mapping is a fair share of a load's cost.
  if (!heap_mapped_) {
    sandbox.map(process_region::heap_begin, process_region::heap_end - process_region::heap_begin,
                emu::access::read | emu::access::write);
    heap_mapped_ = true;
  }
  std::uint32_t at = 0;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    at = it->first;
    const std::uint32_t rest = it->second - need;
    free_.erase(it);
    if (rest) free_[at + need] = rest;
    break;
  }
  if (!at) {
    if (need > process_region::heap_end - heap_top_)
      throw Error(error_code::heap, std::string(function) + " of " + std::to_string(size) +
                                        " bytes: the heap's address space is used up");
    at = heap_top_;
    heap_top_ += need;
  }
  blocks_[at] = need;
  heap_live_ += need;
  charge(need / 64);
  return at;
}

std::optional<std::uint32_t> Process::block_size(std::uint32_t address) const {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return std::nullopt;
  return it->second;
}

// Freed blocks merge with free neighbours, so the arena does not fragment
// into pieces too small to reuse.
bool Process::release(std::uint32_t address) {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return false;
  std::uint32_t at = it->first, size = it->second;
  heap_live_ -= size;
  blocks_.erase(it);
  auto next = free_.find(at + size);
  if (next != free_.end()) {
    size += next->second;
    free_.erase(next);
  }
  auto prev = free_.lower_bound(at);
  if (prev != free_.begin() && (--prev, prev->first + prev->second == at)) {
    prev->second += size;
  } else {
    free_[at] = size;
  }
  return true;
}

std::uint32_t Process::reallocate(std::uint32_t address, std::uint32_t old_size, std::uint32_t size,
                                  std::string_view function) {
  const std::uint32_t at = allocate(size, function);
  const auto bytes = read_bytes(address, std::min(old_size, size), function);
  write(at, bytes.data(), static_cast<std::uint32_t>(bytes.size()), function);
  release(address);
  return at;
}

}  // namespace winproc
