// The handlers behind the process's import table (process_imports.cpp):
// KERNEL32's (process_kernel32.cpp) and msvcrt's (process_crt.cpp). Each
// reads its argument words and answers as Windows does.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "host/emu/process.h"

namespace emu {

using Args = std::span<const std::uint32_t>;

// printf's formatting of `format` with the argument words from `args` on.
std::string format_guest(Process& p, std::uint32_t format, std::uint32_t args);

namespace kernel32 {
// Declares each handler with one signature: the Process whose memory and registers it works on,
// and the argument words call_trap read from the guest stack, spec.args of them. The macro is
// undefined at the end of the file.
#define EMU_HANDLER(name) void name(Process&, Args);
// The KERNEL32 entries of the import table; each handler reads its arguments through the Process
// and can answer through set_result and set_last_error.
EMU_HANDLER(CloseHandle)
EMU_HANDLER(CreateSemaphore)
EMU_HANDLER(critical_section_init)
EMU_HANDLER(EnterCriticalSection)
EMU_HANDLER(LeaveCriticalSection)
EMU_HANDLER(DeleteCriticalSection)
EMU_HANDLER(FreeLibrary)
EMU_HANDLER(GetCurrentProcessId)
EMU_HANDLER(GetCurrentThreadId)
EMU_HANDLER(GetLastError)
EMU_HANDLER(SetLastError)
EMU_HANDLER(GetModuleHandle)
EMU_HANDLER(GetProcAddress)
EMU_HANDLER(GetProcessHeap)
EMU_HANDLER(HeapAlloc)
EMU_HANDLER(HeapFree)
EMU_HANDLER(HeapReAlloc)
EMU_HANDLER(HeapSize)
EMU_HANDLER(IsDBCSLeadByteEx)
EMU_HANDLER(LoadLibrary)
EMU_HANDLER(MultiByteToWideChar)
EMU_HANDLER(WideCharToMultiByte)
EMU_HANDLER(OutputDebugStringA)
EMU_HANDLER(ReleaseSemaphore)
EMU_HANDLER(Sleep)
EMU_HANDLER(TlsAlloc)
EMU_HANDLER(TlsFree)
EMU_HANDLER(TlsGetValue)
EMU_HANDLER(TlsSetValue)
EMU_HANDLER(VirtualProtect)
EMU_HANDLER(VirtualQuery)
EMU_HANDLER(WaitForSingleObject)
}  // namespace kernel32

namespace crt {
// The msvcrt entries; the Process members they can use include set_errno, add_output and the
// bounded read_string, read_bytes and write, which charge the budgets and refuse unmapped or
// unwritable memory.
EMU_HANDLER(exit_process)
EMU_HANDLER(errno_location)
EMU_HANDLER(lock)
EMU_HANDLER(malloc)
EMU_HANDLER(calloc)
EMU_HANDLER(realloc)
EMU_HANDLER(free)
EMU_HANDLER(memchr)
EMU_HANDLER(memcmp)
EMU_HANDLER(memcpy)
EMU_HANDLER(memset)
EMU_HANDLER(strchr)
EMU_HANDLER(strcmp)
EMU_HANDLER(strncmp)
EMU_HANDLER(strlen)
EMU_HANDLER(wcslen)
EMU_HANDLER(strerror)
EMU_HANDLER(atoi)
EMU_HANDLER(setlocale)
EMU_HANDLER(localeconv)
EMU_HANDLER(fputc)
EMU_HANDLER(fputs)
EMU_HANDLER(fwrite)
EMU_HANDLER(fflush)
EMU_HANDLER(puts)
EMU_HANDLER(putchar)
EMU_HANDLER(printf)
EMU_HANDLER(vprintf)
EMU_HANDLER(fprintf)
EMU_HANDLER(vfprintf)
EMU_HANDLER(sprintf)
EMU_HANDLER(snprintf)
EMU_HANDLER(vsnprintf)
EMU_HANDLER(read)
EMU_HANDLER(close)
}  // namespace crt
#undef EMU_HANDLER

}  // namespace emu
