// The one table of what the process provides a module: KERNEL32's and
// msvcrt's functions and data objects, mirrored in docs/windows_process.md.
// A function the module calls back (_initterm) and the x87 math are code of
// the host's own, run as the module's code is.
#include <algorithm>
#include <array>
#include <cctype>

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

constexpr std::string_view k32 = "kernel32.dll", msvcrt = "msvcrt.dll";

// clang-format off
const ImportEntry entries[] = {
    {k32, "CloseHandle", K::stdcall, 1, kernel32::CloseHandle},
    {k32, "CreateSemaphoreA", K::stdcall, 4, kernel32::CreateSemaphore},
    {k32, "CreateSemaphoreW", K::stdcall, 4, kernel32::CreateSemaphore},
    {k32, "DeleteCriticalSection", K::stdcall, 1, kernel32::DeleteCriticalSection},
    {k32, "EnterCriticalSection", K::stdcall, 1, kernel32::EnterCriticalSection},
    {k32, "FreeLibrary", K::stdcall, 1, kernel32::FreeLibrary},
    {k32, "GetCurrentProcessId", K::stdcall, 0, kernel32::GetCurrentProcessId},
    {k32, "GetCurrentThreadId", K::stdcall, 0, kernel32::GetCurrentThreadId},
    {k32, "GetLastError", K::stdcall, 0, kernel32::GetLastError},
    {k32, "GetModuleHandleA", K::stdcall, 1, kernel32::GetModuleHandle},
    {k32, "GetModuleHandleW", K::stdcall, 1, kernel32::GetModuleHandle},
    {k32, "GetProcAddress", K::stdcall, 2, kernel32::GetProcAddress},
    {k32, "GetProcessHeap", K::stdcall, 0, kernel32::GetProcessHeap},
    {k32, "HeapAlloc", K::stdcall, 3, kernel32::HeapAlloc},
    {k32, "HeapFree", K::stdcall, 3, kernel32::HeapFree},
    {k32, "HeapReAlloc", K::stdcall, 4, kernel32::HeapReAlloc},
    {k32, "HeapSize", K::stdcall, 3, kernel32::HeapSize},
    {k32, "InitializeCriticalSection", K::stdcall, 1, kernel32::critical_section_init},
    {k32, "InitializeCriticalSectionAndSpinCount", K::stdcall, 2, kernel32::critical_section_init},
    {k32, "IsDBCSLeadByteEx", K::stdcall, 2, kernel32::IsDBCSLeadByteEx},
    {k32, "LeaveCriticalSection", K::stdcall, 1, kernel32::LeaveCriticalSection},
    {k32, "LoadLibraryA", K::stdcall, 1, kernel32::LoadLibrary},
    {k32, "LoadLibraryW", K::stdcall, 1, kernel32::LoadLibrary},
    {k32, "LoadLibraryExA", K::stdcall, 3, kernel32::LoadLibrary},
    {k32, "LoadLibraryExW", K::stdcall, 3, kernel32::LoadLibrary},
    {k32, "MultiByteToWideChar", K::stdcall, 6, kernel32::MultiByteToWideChar},
    {k32, "OutputDebugStringA", K::stdcall, 1, kernel32::OutputDebugStringA},
    {k32, "ReleaseSemaphore", K::stdcall, 3, kernel32::ReleaseSemaphore},
    {k32, "SetLastError", K::stdcall, 1, kernel32::SetLastError},
    {k32, "Sleep", K::stdcall, 1, kernel32::Sleep},
    {k32, "TlsAlloc", K::stdcall, 0, kernel32::TlsAlloc},
    {k32, "TlsFree", K::stdcall, 1, kernel32::TlsFree},
    {k32, "TlsGetValue", K::stdcall, 1, kernel32::TlsGetValue},
    {k32, "TlsSetValue", K::stdcall, 2, kernel32::TlsSetValue},
    {k32, "VirtualProtect", K::stdcall, 4, kernel32::VirtualProtect},
    {k32, "VirtualQuery", K::stdcall, 3, kernel32::VirtualQuery},
    {k32, "WaitForSingleObject", K::stdcall, 2, kernel32::WaitForSingleObject},
    {k32, "WideCharToMultiByte", K::stdcall, 8, kernel32::WideCharToMultiByte},

    {msvcrt, "__mb_cur_max", K::data, 0, nullptr},
    {msvcrt, "_iob", K::data, 0, nullptr},
    {msvcrt, "_amsg_exit", K::cdecl_call, 1, crt::exit_process},
    {msvcrt, "_close", K::cdecl_call, 1, crt::close},
    {msvcrt, "_errno", K::cdecl_call, 0, crt::errno_location},
    {msvcrt, "_exit", K::cdecl_call, 1, crt::exit_process},
    {msvcrt, "_initterm", K::code, 2, nullptr, initterm_code},
    {msvcrt, "_lock", K::cdecl_call, 1, crt::lock},
    {msvcrt, "_read", K::cdecl_call, 3, crt::read},
    {msvcrt, "_snprintf", K::cdecl_call, 3, crt::snprintf},
    {msvcrt, "_unlock", K::cdecl_call, 1, crt::lock},
    {msvcrt, "_vsnprintf", K::cdecl_call, 4, crt::vsnprintf},
    {msvcrt, "abort", K::cdecl_call, 0, crt::exit_process},
    {msvcrt, "atan2", K::code, 4, nullptr, atan2_code},
    {msvcrt, "atoi", K::cdecl_call, 1, crt::atoi},
    {msvcrt, "calloc", K::cdecl_call, 2, crt::calloc},
    {msvcrt, "ceil", K::code, 2, nullptr, ceil_code},
    {msvcrt, "cos", K::code, 2, nullptr, cos_code},
    {msvcrt, "exit", K::cdecl_call, 1, crt::exit_process},
    {msvcrt, "fabs", K::code, 2, nullptr, fabs_code},
    {msvcrt, "fflush", K::cdecl_call, 1, crt::fflush},
    {msvcrt, "floor", K::code, 2, nullptr, floor_code},
    {msvcrt, "fprintf", K::cdecl_call, 2, crt::fprintf},
    {msvcrt, "fputc", K::cdecl_call, 2, crt::fputc},
    {msvcrt, "fputs", K::cdecl_call, 2, crt::fputs},
    {msvcrt, "free", K::cdecl_call, 1, crt::free},
    {msvcrt, "fwrite", K::cdecl_call, 4, crt::fwrite},
    {msvcrt, "localeconv", K::cdecl_call, 0, crt::localeconv},
    {msvcrt, "malloc", K::cdecl_call, 1, crt::malloc},
    {msvcrt, "memchr", K::cdecl_call, 3, crt::memchr},
    {msvcrt, "memcmp", K::cdecl_call, 3, crt::memcmp},
    {msvcrt, "memcpy", K::cdecl_call, 3, crt::memcpy},
    {msvcrt, "memmove", K::cdecl_call, 3, crt::memcpy},
    {msvcrt, "memset", K::cdecl_call, 3, crt::memset},
    {msvcrt, "printf", K::cdecl_call, 1, crt::printf},
    {msvcrt, "putchar", K::cdecl_call, 1, crt::putchar},
    {msvcrt, "puts", K::cdecl_call, 1, crt::puts},
    {msvcrt, "realloc", K::cdecl_call, 2, crt::realloc},
    {msvcrt, "setlocale", K::cdecl_call, 2, crt::setlocale},
    {msvcrt, "sin", K::code, 2, nullptr, sin_code},
    {msvcrt, "sprintf", K::cdecl_call, 2, crt::sprintf},
    {msvcrt, "sqrt", K::code, 2, nullptr, sqrt_code},
    {msvcrt, "strchr", K::cdecl_call, 2, crt::strchr},
    {msvcrt, "strcmp", K::cdecl_call, 2, crt::strcmp},
    {msvcrt, "strerror", K::cdecl_call, 1, crt::strerror},
    {msvcrt, "strlen", K::cdecl_call, 1, crt::strlen},
    {msvcrt, "strncmp", K::cdecl_call, 3, crt::strncmp},
    {msvcrt, "vfprintf", K::cdecl_call, 3, crt::vfprintf},
    {msvcrt, "vprintf", K::cdecl_call, 2, crt::vprintf},
    {msvcrt, "wcslen", K::cdecl_call, 1, crt::wcslen},
};
// clang-format on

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
