// The allocation functions replaced for the whole program: each counts the
// block's usable size (what malloc_usable_size gives back on the free) and
// refuses one that would take the total past the limit.
#include "host/cli/memory_limit.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/panel/finding_ids.h"

namespace cli {
namespace {

// limit starts at UINT64_MAX, so nothing is refused until set_memory_limit is called. in_use and
// peak add up usable sizes, not requested ones. Relaxed ordering is enough because they are only
// counts.
std::atomic<std::uint64_t> limit{UINT64_MAX}, in_use{0}, peak{0};

// The message goes into the error's own buffer, bounded by its size, instead of a std::string, so
// reporting allocates nothing through the counted operator new.
[[noreturn]] void refuse(std::size_t size) {
  MemoryLimitError e;
  std::snprintf(e.message, sizeof e.message,
                "%s: the command's host memory would pass its limit of %llu bytes (--memory-limit) with %zu bytes "
                "more (%llu in use)",
                panel::id::host_memory, static_cast<unsigned long long>(limit.load()), size,
                static_cast<unsigned long long>(in_use.load()));
  throw e;
}

// Adds the block's usable size, which can exceed the size asked for, and raises peak. A block that
// takes in_use past the limit is uncounted, freed and refused, but peak keeps the total it
// reached. A null block from malloc throws std::bad_alloc.
void* counted(void* p, std::size_t size) {
  if (!p) throw std::bad_alloc();
  const std::uint64_t now = in_use.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::uint64_t high = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads high, so the loop ends once peak is at least now, even if another
  // thread stored it.
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
  if (now > limit.load(std::memory_order_relaxed)) {
    in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
    refuse(size);
  }
  return p;
}

void* allocate(std::size_t size) {
  // A request larger than the whole limit is refused before calling malloc.
  if (size > limit.load(std::memory_order_relaxed)) refuse(size);
  // A zero-size request gets one byte, so each new returns a distinct non-null pointer.
  return counted(std::malloc(size ? size : 1), size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (size > limit.load(std::memory_order_relaxed)) refuse(size);
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc takes a size that is a multiple of the alignment, so it is rounded up: size 10
  // at alignment 16 asks for 16.
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a), size);
}

// Subtracts malloc_usable_size of the same pointer, which equals what counted added for it; null
// is ignored.
void release(void* p) noexcept {
  if (!p) return;
  in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void set_memory_limit(std::uint64_t bytes) { limit = bytes; }
std::uint64_t memory_limit() { return limit; }
std::uint64_t memory_in_use() { return in_use; }
std::uint64_t memory_peak() { return peak; }

}  // namespace cli

// Every throwing form goes through allocate. The nothrow forms below catch std::bad_alloc and
// MemoryLimitError alike and return nullptr.
void* operator new(std::size_t size) { return cli::allocate(size); }
void* operator new[](std::size_t size) { return cli::allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return cli::allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return cli::allocate_aligned(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return cli::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return cli::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Every form ignores its size and alignment arguments, since release reads the block's usable
// size; aligned blocks also end in std::free, which aligned_alloc permits.
void operator delete(void* p) noexcept { cli::release(p); }
void operator delete[](void* p) noexcept { cli::release(p); }
void operator delete(void* p, std::size_t) noexcept { cli::release(p); }
void operator delete[](void* p, std::size_t) noexcept { cli::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { cli::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { cli::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { cli::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { cli::release(p); }
