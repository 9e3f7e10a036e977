// The handlers behind the process's import table (import_table.cpp):
// KERNEL32's (kernel32.cpp) and msvcrt's (msvcrt.cpp). Each
// reads its argument words and answers as Windows does.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "host/winproc/process.h"

namespace winproc {

using Args = std::span<const std::uint32_t>;

// printf's formatting of `format` with the argument words from `args` on.
std::string format_guest(Process& p, std::uint32_t format, std::uint32_t args);

namespace kernel32 {
#define WINPROC_HANDLER(name) void name(Process&, Args);
WINPROC_HANDLER(CloseHandle)
WINPROC_HANDLER(CreateSemaphore)
WINPROC_HANDLER(critical_section_init)
WINPROC_HANDLER(EnterCriticalSection)
WINPROC_HANDLER(LeaveCriticalSection)
WINPROC_HANDLER(DeleteCriticalSection)
WINPROC_HANDLER(FreeLibrary)
WINPROC_HANDLER(GetCurrentProcessId)
WINPROC_HANDLER(GetCurrentThreadId)
WINPROC_HANDLER(GetLastError)
WINPROC_HANDLER(SetLastError)
WINPROC_HANDLER(GetModuleHandle)
WINPROC_HANDLER(GetProcAddress)
WINPROC_HANDLER(GetProcessHeap)
WINPROC_HANDLER(HeapAlloc)
WINPROC_HANDLER(HeapFree)
WINPROC_HANDLER(HeapReAlloc)
WINPROC_HANDLER(HeapSize)
WINPROC_HANDLER(IsDBCSLeadByteEx)
WINPROC_HANDLER(LoadLibrary)
WINPROC_HANDLER(MultiByteToWideChar)
WINPROC_HANDLER(WideCharToMultiByte)
WINPROC_HANDLER(OutputDebugStringA)
WINPROC_HANDLER(ReleaseSemaphore)
WINPROC_HANDLER(Sleep)
WINPROC_HANDLER(TlsAlloc)
WINPROC_HANDLER(TlsFree)
WINPROC_HANDLER(TlsGetValue)
WINPROC_HANDLER(TlsSetValue)
WINPROC_HANDLER(VirtualProtect)
WINPROC_HANDLER(VirtualQuery)
WINPROC_HANDLER(WaitForSingleObject)
}  // namespace kernel32

namespace crt {
WINPROC_HANDLER(exit_process)
WINPROC_HANDLER(errno_location)
WINPROC_HANDLER(lock)
WINPROC_HANDLER(malloc)
WINPROC_HANDLER(calloc)
WINPROC_HANDLER(realloc)
WINPROC_HANDLER(free)
WINPROC_HANDLER(memchr)
WINPROC_HANDLER(memcmp)
WINPROC_HANDLER(memcpy)
WINPROC_HANDLER(memset)
WINPROC_HANDLER(strchr)
WINPROC_HANDLER(strcmp)
WINPROC_HANDLER(strncmp)
WINPROC_HANDLER(strlen)
WINPROC_HANDLER(wcslen)
WINPROC_HANDLER(strerror)
WINPROC_HANDLER(atoi)
WINPROC_HANDLER(setlocale)
WINPROC_HANDLER(localeconv)
WINPROC_HANDLER(fputc)
WINPROC_HANDLER(fputs)
WINPROC_HANDLER(fwrite)
WINPROC_HANDLER(fflush)
WINPROC_HANDLER(puts)
WINPROC_HANDLER(putchar)
WINPROC_HANDLER(printf)
WINPROC_HANDLER(vprintf)
WINPROC_HANDLER(fprintf)
WINPROC_HANDLER(vfprintf)
WINPROC_HANDLER(sprintf)
WINPROC_HANDLER(snprintf)
WINPROC_HANDLER(vsnprintf)
WINPROC_HANDLER(read)
WINPROC_HANDLER(close)
}  // namespace crt
#undef WINPROC_HANDLER

}  // namespace winproc
