// KERNEL32's functions as one thread of one process sees them: nothing ever
// waits, no other DLL exists, and the module's image is the only one.
#include <cstring>

#include "host/emu/format.h"
#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc::kernel32 {

namespace {

constexpr std::uint32_t page_size = 0x1000;

// Windows' error codes the functions set.
constexpr std::uint32_t error_invalid_handle = 6, error_not_enough_memory = 8, error_invalid_parameter = 87,
                        error_insufficient_buffer = 122, error_mod_not_found = 126, error_proc_not_found = 127,
                        error_invalid_address = 487, error_too_many_posts = 298;
constexpr std::uint32_t wait_object_0 = 0, wait_timeout = 0x102, wait_failed = 0xFFFFFFFF, infinite = 0xFFFFFFFF;
constexpr std::uint32_t heap_zero_memory = 0x8;

// RTL_CRITICAL_SECTION: DebugInfo, LockCount, RecursionCount, OwningThread, LockSemaphore, SpinCount.
constexpr std::uint32_t critical_section_size = 24;

std::uint32_t fail(Process& p, std::uint32_t error, std::uint32_t result = 0) {
  p.set_last_error(error);
  p.set_result(result);
  return result;
}

// Page protection as VirtualProtect names it, and back.
namespace access = emu::access;
std::uint32_t page_protection(std::uint32_t rights) {
  const bool w = rights & access::write, x = rights & access::execute;
  return x ? (w ? 0x40 : 0x20) : (w ? 0x04 : 0x02);
}
std::optional<std::uint32_t> access_rights(std::uint32_t windows) {
  switch (windows) {
    case 0x02: return access::read;
    case 0x04:
    case 0x08: return access::read | access::write;
    case 0x10:
    case 0x20: return access::read | access::execute;
    case 0x40:
    case 0x80: return access::read | access::write | access::execute;
  }
  return std::nullopt;
}

}  // namespace

void Sleep(Process&, Args) {}
void GetCurrentProcessId(Process& p, Args) { p.set_result(process_id); }
void GetCurrentThreadId(Process& p, Args) { p.set_result(thread_id); }
void GetLastError(Process& p, Args) { p.set_result(p.last_error()); }
void SetLastError(Process& p, Args a) { p.set_last_error(a[0]); }
void IsDBCSLeadByteEx(Process& p, Args) { p.set_result(0); }
void OutputDebugStringA(Process& p, Args a) {
  if (a[0]) p.add_output(p.read_string(a[0], "debug string"));
}

// Critical sections: with one thread, entering always succeeds at once.
void critical_section_init(Process& p, Args a) {
  const std::uint32_t fields[6] = {0, 0xFFFFFFFF, 0, 0, 0, 0};
  p.write(a[0], fields, critical_section_size, "critical section");
  p.set_result(1);  // InitializeCriticalSectionAndSpinCount's TRUE; harmless for the void ones
}
void EnterCriticalSection(Process& p, Args a) {
  std::uint32_t f[6];
  std::memcpy(f, p.read_bytes(a[0], critical_section_size, "critical section").data(), sizeof f);
  f[1] += 1;
  f[2] += 1;
  f[3] = thread_id;
  p.write(a[0], f, critical_section_size, "critical section");
}
void LeaveCriticalSection(Process& p, Args a) {
  std::uint32_t f[6];
  std::memcpy(f, p.read_bytes(a[0], critical_section_size, "critical section").data(), sizeof f);
  f[1] -= 1;
  if (f[2] && --f[2] == 0) f[3] = 0;
  p.write(a[0], f, critical_section_size, "critical section");
}
void DeleteCriticalSection(Process& p, Args a) { p.read_bytes(a[0], critical_section_size, "critical section"); }

// Thread-local storage: the thread block's 64 slots.
void TlsAlloc(Process& p, Args) {
  for (std::uint32_t i = 0; i < teb::tls_slot_count; ++i) {
    if (p.tls_used >> i & 1) continue;
    p.tls_used |= std::uint64_t{1} << i;
    p.write32(process_region::thread_block + teb::tls_slots + 4 * i, 0, "TLS slot");
    return p.set_result(i);
  }
  fail(p, error_not_enough_memory, 0xFFFFFFFF);
}
void TlsFree(Process& p, Args a) {
  if (a[0] >= teb::tls_slot_count || !(p.tls_used >> a[0] & 1)) return void(fail(p, error_invalid_parameter));
  p.tls_used &= ~(std::uint64_t{1} << a[0]);
  p.set_result(1);
}
void TlsGetValue(Process& p, Args a) {
  if (a[0] >= teb::tls_slot_count) return void(fail(p, error_invalid_parameter));
  p.set_last_error(0);
  p.set_result(p.read32(process_region::thread_block + teb::tls_slots + 4 * a[0]));
}
void TlsSetValue(Process& p, Args a) {
  if (a[0] >= teb::tls_slot_count) return void(fail(p, error_invalid_parameter));
  p.write32(process_region::thread_block + teb::tls_slots + 4 * a[0], a[1], "TLS slot");
  p.set_result(1);
}

// Semaphores: a count, never waited on.
void CreateSemaphore(Process& p, Args a) {
  const auto initial = static_cast<std::int32_t>(a[1]), maximum = static_cast<std::int32_t>(a[2]);
  if (maximum <= 0 || initial < 0 || initial > maximum) return void(fail(p, error_invalid_parameter));
  if (p.semaphores.size() >= 4096) return void(fail(p, error_not_enough_memory));
  const std::uint32_t handle = p.next_handle;
  p.next_handle += 4;
  p.semaphores[handle] = {initial, maximum};
  p.set_result(handle);
}
void ReleaseSemaphore(Process& p, Args a) {
  auto it = p.semaphores.find(a[0]);
  if (it == p.semaphores.end()) return void(fail(p, error_invalid_handle));
  const auto n = static_cast<std::int32_t>(a[1]);
  if (n <= 0 || n > it->second.maximum - it->second.count) return void(fail(p, error_too_many_posts));
  if (a[2]) p.write32(a[2], static_cast<std::uint32_t>(it->second.count), "previous count");
  it->second.count += n;
  p.set_result(1);
}
// One thread: a wait that would block could only end by its timeout, or
// never.
void WaitForSingleObject(Process& p, Args a) {
  auto it = p.semaphores.find(a[0]);
  if (it == p.semaphores.end()) return void(fail(p, error_invalid_handle, wait_failed));
  if (it->second.count > 0) {
    --it->second.count;
    return p.set_result(wait_object_0);
  }
  if (a[1] == infinite)
    throw Error(error_code::import_call, "waits forever on a semaphore that no other thread can release");
  p.set_result(wait_timeout);
}
void CloseHandle(Process& p, Args a) {
  if (!p.semaphores.erase(a[0])) return void(fail(p, error_invalid_handle));
  p.set_result(1);
}

// No DLL but the module itself is loaded, and none can be.
void LoadLibrary(Process& p, Args) { fail(p, error_mod_not_found); }
void FreeLibrary(Process& p, Args a) {
  if (a[0] == p.sandbox.base()) return p.set_result(1);
  fail(p, error_invalid_handle);
}
void GetModuleHandle(Process& p, Args a) {
  if (a[0] == 0) return p.set_result(p.sandbox.base());
  fail(p, error_mod_not_found);
}
void GetProcAddress(Process& p, Args a) {
  if (a[0] != p.sandbox.base()) return void(fail(p, error_invalid_handle));
  if (a[1] < 0x10000) return void(fail(p, error_proc_not_found));  // ordinals: not looked up
  try {
    p.set_result(p.sandbox.base() + p.sandbox.image().export_rva(p.read_string(a[1], "function name")));
  } catch (const pe::Error&) {
    fail(p, error_proc_not_found);
  }
}

// The process heap is the one heap.
void GetProcessHeap(Process& p, Args) { p.set_result(process_heap_handle); }
void HeapAlloc(Process& p, Args a) {
  if (a[0] != process_heap_handle) return void(fail(p, error_invalid_handle));
  const std::uint32_t at = p.allocate(a[2], "HeapAlloc");
  if (a[1] & heap_zero_memory) p.write(at, std::vector<std::uint8_t>(a[2]).data(), a[2], "HeapAlloc");
  p.set_result(at);
}
void HeapFree(Process& p, Args a) {
  if (a[2] == 0) return p.set_result(1);
  if (a[0] != process_heap_handle || !p.release(a[2])) return void(fail(p, error_invalid_parameter));
  p.set_result(1);
}
void HeapSize(Process& p, Args a) {
  const auto size = p.block_size(a[2]);
  if (a[0] != process_heap_handle || !size) return void(fail(p, error_invalid_parameter, 0xFFFFFFFF));
  p.set_result(*size);
}
void HeapReAlloc(Process& p, Args a) {
  const auto size = p.block_size(a[2]);
  if (a[0] != process_heap_handle || !size) return void(fail(p, error_invalid_parameter));
  p.set_result(p.reallocate(a[2], *size, a[3], "HeapReAlloc"));
}

// Pages of the module's own image: what they allow, and a change of it.
void VirtualQuery(Process& p, Args a) {
  const emu::Sandbox& s = p.sandbox;
  if (!s.in_image(a[0], 1) || a[2] < 28) return void(fail(p, error_invalid_parameter));
  const std::uint32_t page = a[0] / page_size * page_size;
  const std::uint32_t rights = s.rights_at(page);
  std::uint32_t end = page + page_size;
  while (s.in_image(end, 1) && s.rights_at(end) == rights) end += page_size;
  const std::uint32_t info[7] = {page, s.base(), 0x80, end - page, 0x1000, page_protection(rights), 0x1000000};
  p.write(a[1], info, sizeof info, "memory information");
  p.set_result(sizeof info);
}
void VirtualProtect(Process& p, Args a) {
  emu::Sandbox& s = p.sandbox;
  const std::uint32_t first = a[0] / page_size * page_size;
  const std::uint64_t last =
      (std::uint64_t{a[0]} + std::max<std::uint32_t>(a[1], 1) + page_size - 1) / page_size * page_size;
  const auto rights = access_rights(a[2]);
  if (!s.in_image(first, last - first)) return void(fail(p, error_invalid_address));
  if (!rights) return void(fail(p, error_invalid_parameter));
  if (a[3]) p.write32(a[3], page_protection(s.rights_at(first)), "old protection");
  if (!s.protect(first, static_cast<std::uint32_t>(last - first), *rights))
    return void(fail(p, error_invalid_parameter));
  p.set_result(1);
}

// Code pages: the C locale's, byte for byte (Latin-1 for the upper half).
void MultiByteToWideChar(Process& p, Args a) {
  const std::uint32_t source = a[2], wide = a[4], room = a[5];
  const auto length = static_cast<std::int32_t>(a[3]);
  if (!source || length == 0 || length < -1) return void(fail(p, error_invalid_parameter));
  std::string text = length == -1 ? p.read_string(source, "multibyte string") : [&] {
    auto b = p.read_bytes(source, static_cast<std::uint32_t>(length), "multibyte string");
    return std::string(b.begin(), b.end());
  }();
  if (length == -1) text.push_back('\0');
  const auto count = static_cast<std::uint32_t>(text.size());
  if (room == 0) return p.set_result(count);
  if (room < count) return void(fail(p, error_insufficient_buffer));
  std::vector<std::uint16_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  p.write(wide, out.data(), count * 2, "wide string");
  p.set_result(count);
}
void WideCharToMultiByte(Process& p, Args a) {
  const std::uint32_t source = a[2], bytes = a[4], room = a[5], used_default = a[7];
  const auto length = static_cast<std::int32_t>(a[3]);
  if (!source || length == 0 || length < -1) return void(fail(p, error_invalid_parameter));
  std::u16string text;
  if (length == -1) {
    text = p.read_wide(source, "wide string");
    text.push_back(u'\0');
  } else {
    const auto b = p.read_bytes(source, static_cast<std::uint32_t>(length) * 2, "wide string");
    text.resize(static_cast<std::size_t>(length));
    std::memcpy(text.data(), b.data(), b.size());
  }
  std::string out;
  bool defaulted = false;
  for (char16_t c : text) {
    defaulted |= c > 0xFF;
    out += c > 0xFF ? '?' : static_cast<char>(c);
  }
  const auto count = static_cast<std::uint32_t>(out.size());
  if (used_default) p.write32(used_default, defaulted, "default flag");
  if (room == 0) return p.set_result(count);
  if (room < count) return void(fail(p, error_insufficient_buffer));
  p.write(bytes, out.data(), count, "multibyte string");
  p.set_result(count);
}

}  // namespace winproc::kernel32
