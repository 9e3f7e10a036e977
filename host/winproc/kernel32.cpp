// KERNEL32's functions as one thread of one process sees them: nothing ever
// waits, no other DLL exists, and the module's image is the only one.
#include <cstring>

#include "host/emu/format.h"
#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc::kernel32 {

namespace {

// Used to round addresses down to page starts in VirtualQuery and VirtualProtect.
constexpr std::uint32_t page_size = 0x1000;

// Windows' error codes the functions set.
constexpr std::uint32_t error_invalid_handle = 6, error_not_enough_memory = 8, error_invalid_parameter = 87,
                        error_insufficient_buffer = 122, error_mod_not_found = 126, error_proc_not_found = 127,
                        error_invalid_address = 487, error_too_many_posts = 298;
constexpr std::uint32_t wait_object_0 = 0, wait_timeout = 0x102, wait_failed = 0xFFFFFFFF, infinite = 0xFFFFFFFF;
constexpr std::uint32_t heap_zero_memory = 0x8;
// Page protections, and what VirtualQuery says of an image's pages.
constexpr std::uint32_t page_readonly = 0x02, page_readwrite = 0x04, page_writecopy = 0x08, page_execute = 0x10,
                        page_execute_read = 0x20, page_execute_readwrite = 0x40, page_execute_writecopy = 0x80;
constexpr std::uint32_t mem_commit = 0x1000, mem_image = 0x1000000;

// RTL_CRITICAL_SECTION: DebugInfo, LockCount, RecursionCount, OwningThread, LockSemaphore, SpinCount.
constexpr std::uint32_t critical_section_size = 24;

// Sets the thread's last error and the call's result in one step and returns that result. Callers
// that omit result report 0.
std::uint32_t fail(Process& p, std::uint32_t error, std::uint32_t result = 0) {
  p.set_last_error(error);
  p.set_result(result);
  return result;
}

// Page protection as VirtualProtect names it, and back.
namespace access = emu::access;
// Execute picks the execute variants and write picks the writable ones. Rights with neither are
// reported as read-only.
std::uint32_t page_protection(std::uint32_t rights) {
  const bool w = rights & access::write, x = rights & access::execute;
  return x ? (w ? page_execute_readwrite : page_execute_read) : (w ? page_readwrite : page_readonly);
}
// Copy-on-write protections map to their writable equivalents, and PAGE_EXECUTE also grants read.
// Any other value, including combined or modifier flags, yields nullopt, so VirtualProtect fails
// with the invalid-parameter error.
std::optional<std::uint32_t> access_rights(std::uint32_t windows) {
  switch (windows) {
    case page_readonly: return access::read;
    case page_readwrite:
    case page_writecopy: return access::read | access::write;
    case page_execute:
    case page_execute_read: return access::read | access::execute;
    case page_execute_readwrite:
    case page_execute_writecopy: return access::read | access::write | access::execute;
  }
  return std::nullopt;
}

}  // namespace

// Returns at once: no time passes in the emulated process.
void Sleep(Process& p, std::uint32_t milliseconds) {}
void GetCurrentProcessId(Process& p) { p.set_result(process_id); }
void GetCurrentThreadId(Process& p) { p.set_result(thread_id); }
void GetLastError(Process& p) { p.set_result(p.last_error()); }
void SetLastError(Process& p, std::uint32_t error) { p.set_last_error(error); }
// Reports every byte as not a lead byte, whatever the code page.
void IsDBCSLeadByteEx(Process& p, std::uint32_t code_page, std::uint32_t byte) { p.set_result(0); }
void OutputDebugStringA(Process& p, Address text) {
  // A null pointer is skipped; otherwise the string joins the module's output, where traces show
  // it.
  if (text) p.add_output(p.read_string(text, "debug string"));
}

// Critical sections: with one thread, entering always succeeds at once.
void InitializeCriticalSection(Process& p, Address section) {
  // LockCount starts at 0xFFFFFFFF (-1), the value Enter and Leave move from and back to; the
  // other five fields start at zero.
  const std::uint32_t fields[6] = {0, 0xFFFFFFFF, 0, 0, 0, 0};
  p.write(section, fields, critical_section_size, "critical section");
}
void InitializeCriticalSectionAndSpinCount(Process& p, Address section, std::uint32_t spin_count) {
  InitializeCriticalSection(p, section);
  p.set_result(1);
}
void EnterCriticalSection(Process& p, Address section) {
  std::uint32_t f[6];
  std::memcpy(f, p.read_bytes(section, critical_section_size, "critical section").data(), sizeof f);
  // Entering never blocks. LockCount and RecursionCount both rise and the one thread becomes
  // owner, so a fresh section goes from LockCount -1 and recursion 0 to 0 and 1.
  f[1] += 1;
  f[2] += 1;
  f[3] = thread_id;
  p.write(section, f, critical_section_size, "critical section");
}
void LeaveCriticalSection(Process& p, Address section) {
  std::uint32_t f[6];
  std::memcpy(f, p.read_bytes(section, critical_section_size, "critical section").data(), sizeof f);
  f[1] -= 1;
  // A zero RecursionCount is left at zero rather than wrapping. The owner clears only when the
  // last nested enter is left.
  if (f[2] && --f[2] == 0) f[3] = 0;
  p.write(section, f, critical_section_size, "critical section");
}
void DeleteCriticalSection(Process& p, Address section) {
  // Only reads the section's bytes; the host keeps no state for it, so nothing is freed.
  p.read_bytes(section, critical_section_size, "critical section");
}

// Thread-local storage: the thread block's 64 slots.
void TlsAlloc(Process& p) {
  // Takes the lowest clear bit of tls_used. The slot's value is zeroed here because TlsFree leaves
  // it as it was, so a reused index starts at zero.
  for (std::uint32_t i = 0; i < teb::tls_slot_count; ++i) {
    if (p.tls_used >> i & 1) continue;
    p.tls_used |= std::uint64_t{1} << i;
    p.write32(process_region::thread_block + teb::tls_slots + 4 * i, 0, "TLS slot");
    return p.set_result(i);
  }
  // Every slot is in use: the result is 0xFFFFFFFF with the not-enough-memory error.
  fail(p, error_not_enough_memory, 0xFFFFFFFF);
}
void TlsFree(Process& p, std::uint32_t index) {
  // An index out of range or not currently allocated fails with the invalid-parameter error.
  if (index >= teb::tls_slot_count || !(p.tls_used >> index & 1)) return void(fail(p, error_invalid_parameter));
  p.tls_used &= ~(std::uint64_t{1} << index);
  p.set_result(1);
}
void TlsGetValue(Process& p, std::uint32_t index) {
  // Only the range is checked, not whether the slot is allocated. The last error is cleared so a
  // caller can tell a stored zero from a failure.
  if (index >= teb::tls_slot_count) return void(fail(p, error_invalid_parameter));
  p.set_last_error(0);
  p.set_result(p.read32(process_region::thread_block + teb::tls_slots + 4 * index));
}
void TlsSetValue(Process& p, std::uint32_t index, std::uint32_t value) {
  if (index >= teb::tls_slot_count) return void(fail(p, error_invalid_parameter));
  p.write32(process_region::thread_block + teb::tls_slots + 4 * index, value, "TLS slot");
  p.set_result(1);
}

// Semaphores: a count, never waited on.
void CreateSemaphore(Process& p, Address attributes, std::int32_t initial, std::int32_t maximum, Address name) {
  // Requires 0 <= initial <= maximum and a positive maximum.
  if (maximum <= 0 || initial < 0 || initial > maximum) return void(fail(p, error_invalid_parameter));
  // At most 4096 semaphores exist at once; past that, creation fails rather than growing the map.
  if (p.semaphores.size() >= 4096) return void(fail(p, error_not_enough_memory));
  const std::uint32_t handle = p.next_handle;
  // Each new semaphore takes next_handle, which then advances by 4.
  p.next_handle += 4;
  p.semaphores[handle] = {initial, maximum};
  p.set_result(handle);
}
void ReleaseSemaphore(Process& p, Handle semaphore, std::int32_t count, Address previous) {
  auto it = p.semaphores.find(semaphore);
  if (it == p.semaphores.end()) return void(fail(p, error_invalid_handle));
  const auto n = static_cast<std::int32_t>(count);
  // A count that is not positive, or that would pass the maximum, is rejected. With count 2 and
  // maximum 3, releasing 1 succeeds and releasing 2 fails.
  if (n <= 0 || n > it->second.maximum - it->second.count) return void(fail(p, error_too_many_posts));
  // The count before the release is written out, since the increment comes after.
  if (previous) p.write32(previous, static_cast<std::uint32_t>(it->second.count), "previous count");
  it->second.count += n;
  p.set_result(1);
}
// One thread: a wait that would block could only end by its timeout, or
// never.
void WaitForSingleObject(Process& p, Handle object, std::uint32_t milliseconds) {
  auto it = p.semaphores.find(object);
  // Only semaphores can be waited on; any other handle fails with WAIT_FAILED.
  if (it == p.semaphores.end()) return void(fail(p, error_invalid_handle, wait_failed));
  // A semaphore with a positive count is taken at once. Otherwise a finite timeout returns
  // WAIT_TIMEOUT immediately without waiting, and an infinite wait ends the run with an error.
  if (it->second.count > 0) {
    --it->second.count;
    return p.set_result(wait_object_0);
  }
  if (milliseconds == infinite)
    throw Error(error_code::import_call, "waits forever on a semaphore that no other thread can release");
  p.set_result(wait_timeout);
}
void CloseHandle(Process& p, Handle object) {
  // Only semaphore handles can be closed; erase returns 0 for any other handle.
  if (!p.semaphores.erase(object)) return void(fail(p, error_invalid_handle));
  p.set_result(1);
}

// No DLL but the module itself is loaded, and none can be.
void LoadLibrary(Process& p, Address name) { fail(p, error_mod_not_found); }
void LoadLibraryEx(Process& p, Address name, Handle file, Flags flags) { fail(p, error_mod_not_found); }
void FreeLibrary(Process& p, Handle module) {
  // The module's handle is its load base. Freeing it succeeds but unloads nothing.
  if (module == p.sandbox.base()) return p.set_result(1);
  fail(p, error_invalid_handle);
}
void GetModuleHandle(Process& p, Address name) {
  // Only a null name, which asks for the calling module, resolves.
  if (name == 0) return p.set_result(p.sandbox.base());
  fail(p, error_mod_not_found);
}
void GetProcAddress(Process& p, Handle module, Address name) {
  if (module != p.sandbox.base()) return void(fail(p, error_invalid_handle));
  if (name < 0x10000) return void(fail(p, error_proc_not_found));  // ordinals: not looked up
  try {
    // The export's RVA is looked up by name in the module image and added to the load base. A name
    // missing from the exports surfaces as pe::Error.
    p.set_result(p.sandbox.base() + p.sandbox.image().export_rva(p.read_string(name, "function name")));
  } catch (const pe::Error&) {
    fail(p, error_proc_not_found);
  }
}

// The process heap is the one heap.
void GetProcessHeap(Process& p) { p.set_result(process_heap_handle); }
void HeapAlloc(Process& p, Handle heap, Flags flags, std::uint32_t bytes) {
  if (heap != process_heap_handle) return void(fail(p, error_invalid_handle));
  // Running out of budget or address space throws from allocate; it does not return a failure
  // result.
  const std::uint32_t at = p.allocate(bytes, "HeapAlloc");
  // With the zero flag, the block is overwritten with the requested number of zero bytes. Without
  // it, the block keeps whatever bytes were there before.
  if (flags & heap_zero_memory) p.write(at, std::vector<std::uint8_t>(bytes).data(), bytes, "HeapAlloc");
  p.set_result(at);
}
void HeapFree(Process& p, Handle heap, Flags flags, Address block) {
  // Freeing null succeeds and does nothing.
  if (block == 0) return p.set_result(1);
  // release fails for any address that is not the start of a live block, including a second free
  // of the same block.
  if (heap != process_heap_handle || !p.release(block)) return void(fail(p, error_invalid_parameter));
  p.set_result(1);
}
void HeapSize(Process& p, Handle heap, Flags flags, Address block) {
  // Reports the rounded size that allocate recorded, not the size requested: a 5-byte allocation
  // reports 8.
  const auto size = p.block_size(block);
  if (heap != process_heap_handle || !size) return void(fail(p, error_invalid_parameter, 0xFFFFFFFF));
  p.set_result(*size);
}
void HeapReAlloc(Process& p, Handle heap, Flags flags, Address block, std::uint32_t bytes) {
  const auto size = p.block_size(block);
  if (heap != process_heap_handle || !size) return void(fail(p, error_invalid_parameter));
  // The block always moves. A new block is allocated, the smaller of the old rounded size and the
  // new size is copied, and then the old block is freed. Growing an 8-byte block to 16 copies 8
  // bytes.
  p.set_result(p.reallocate(block, *size, bytes, "HeapReAlloc"));
}

// Pages of the module's own image: what they allow, and a change of it.
void VirtualQuery(Process& p, Address address, Address information, std::uint32_t size) {
  const emu::Sandbox& s = p.sandbox;
  // Only addresses inside the module image are answered. The buffer must hold 28 bytes,
  // MEMORY_BASIC_INFORMATION's seven 32-bit fields.
  if (!s.in_image(address, 1) || size < 28) return void(fail(p, error_invalid_parameter));
  const std::uint32_t page = address / page_size * page_size;
  const std::uint32_t rights = s.rights_at(page);
  // The region runs forward from the address's page while pages keep the same rights and stay
  // inside the image. Address 0x401234 starts the region at 0x401000.
  std::uint32_t end = page + page_size;
  while (s.in_image(end, 1) && s.rights_at(end) == rights) end += page_size;
  // MEMORY_BASIC_INFORMATION: an image's pages are allocated copy-on-write.
  const std::uint32_t info[7] = {
      page, s.base(), page_execute_writecopy, end - page, mem_commit, page_protection(rights), mem_image};
  p.write(information, info, sizeof info, "memory information");
  // The result is the number of bytes written into the caller's buffer.
  p.set_result(sizeof info);
}
void VirtualProtect(Process& p, Address address, std::uint32_t size, Flags protection, Address old_protection) {
  emu::Sandbox& s = p.sandbox;
  const std::uint32_t first = address / page_size * page_size;
  // The range runs through the page that holds the last byte. It is computed in 64 bits so address
  // + size cannot wrap, and a zero size still covers one page. Address 0x1FFF with size 2 gives
  // first 0x1000 and last 0x3000, which is two pages.
  const std::uint64_t last =
      (std::uint64_t{address} + std::max<std::uint32_t>(size, 1) + page_size - 1) / page_size * page_size;
  const auto rights = access_rights(protection);
  // The range is checked before the protection value, so a bad address is reported even when the
  // protection is also invalid.
  if (!s.in_image(first, last - first)) return void(fail(p, error_invalid_address));
  if (!rights) return void(fail(p, error_invalid_parameter));
  // The old protection is that of the first page only, and it is written before the change is
  // attempted.
  if (old_protection) p.write32(old_protection, page_protection(s.rights_at(first)), "old protection");
  if (!s.protect(first, static_cast<std::uint32_t>(last - first), *rights))
    return void(fail(p, error_invalid_parameter));
  p.set_result(1);
}

// Code pages: the C locale's, byte for byte (Latin-1 for the upper half).
void MultiByteToWideChar(Process& p, std::uint32_t code_page, Flags flags, Address source, std::int32_t length,
                         Address wide, std::uint32_t room) {
  // A length of -1 means the string is NUL-terminated, and the count then includes the terminator.
  if (!source || length == 0 || length < -1) return void(fail(p, error_invalid_parameter));
  std::string text = length == -1 ? p.read_string(source, "multibyte string") : [&] {
    auto b = p.read_bytes(source, static_cast<std::uint32_t>(length), "multibyte string");
    return std::string(b.begin(), b.end());
  }();
  if (length == -1) text.push_back('\0');
  const auto count = static_cast<std::uint32_t>(text.size());
  // Zero room only asks how many wide characters are needed.
  if (room == 0) return p.set_result(count);
  if (room < count) return void(fail(p, error_insufficient_buffer));
  std::vector<std::uint16_t> out(count);
  // Each byte is widened as unsigned, so 0xE9 becomes U+00E9.
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  p.write(wide, out.data(), count * 2, "wide string");
  p.set_result(count);
}
void WideCharToMultiByte(Process& p, std::uint32_t code_page, Flags flags, Address wide, std::int32_t length,
                         Address bytes, std::uint32_t room, Address default_char, Address used_default) {
  if (!wide || length == 0 || length < -1) return void(fail(p, error_invalid_parameter));
  std::u16string text;
  if (length == -1) {
    text = p.read_wide(wide, "wide string");
    text.push_back(u'\0');
  } else {
    const auto b = p.read_bytes(wide, static_cast<std::uint32_t>(length) * 2, "wide string");
    text.resize(static_cast<std::size_t>(length));
    std::memcpy(text.data(), b.data(), b.size());
  }
  std::string out;
  bool defaulted = false;
  for (char16_t c : text) {
    // A character above 0xFF becomes '?', and defaulted records whether any did.
    defaulted |= c > 0xFF;
    out += c > 0xFF ? '?' : static_cast<char>(c);
  }
  const auto count = static_cast<std::uint32_t>(out.size());
  // used_default is written even when the call only asks for the size.
  if (used_default) p.write32(used_default, defaulted, "default flag");
  if (room == 0) return p.set_result(count);
  // When room is too small, nothing is written, not even a partial string.
  if (room < count) return void(fail(p, error_insufficient_buffer));
  p.write(bytes, out.data(), count, "multibyte string");
  p.set_result(count);
}

}  // namespace winproc::kernel32
