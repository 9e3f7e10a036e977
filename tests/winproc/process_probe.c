/* A DLL built with the C runtime whose exports each hand one imported
   function the arguments a test chooses, so the sandbox's Windows process
   can be held to what msvcrt and KERNEL32 do, pointer by pointer. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char constant[] = "read-only";

__declspec(dllexport) int __stdcall format_line(char* out) {
  return _snprintf(out, 256, "[%d|%5.2f|%-4s|%x|%I64d|%c|%s|%08.3e|%%]", -7, 3.14159, "ab", 255, 1LL << 40, 'Z',
                   (const char*)0, 12345.678);
}
__declspec(dllexport) int __stdcall format_wide(wchar_t* out, int room, int* count) {
  return _snwprintf(out, room, L"%hd|%I32d|%ls%n", 70000, 5, L"wide", count);
}
__declspec(dllexport) size_t __stdcall length_of(const char* s) { return strlen(s); }
__declspec(dllexport) void* __stdcall copy_into_constant(const char* from, size_t n) {
  return memcpy((void*)constant, from, n);
}
__declspec(dllexport) void* __stdcall allocate(size_t n) { return malloc(n); }
__declspec(dllexport) void __stdcall release(void* p) { free(p); }
__declspec(dllexport) DWORD __stdcall thread_block_self(void) {
  DWORD self;
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(self));
  return self;
}
__declspec(dllexport) DWORD __stdcall last_error_after(DWORD code) {
  SetLastError(code);
  return GetLastError();
}
__declspec(dllexport) DWORD __stdcall tls_round_trip(DWORD value) {
  DWORD slot = TlsAlloc();
  TlsSetValue(slot, (void*)value);
  DWORD got = (DWORD)TlsGetValue(slot);
  TlsFree(slot);
  return got;
}
__declspec(dllexport) DWORD __stdcall protect_own_code(void* at) {
  DWORD old = 0;
  MEMORY_BASIC_INFORMATION info;
  if (!VirtualQuery(at, &info, sizeof info) || info.Protect != PAGE_EXECUTE_READ) return 1;
  if (!VirtualProtect(at, 1, PAGE_EXECUTE_READWRITE, &old) || old != PAGE_EXECUTE_READ) return 2;
  if (!VirtualProtect(at, 1, old, &old) || old != PAGE_EXECUTE_READWRITE) return 3;
  return LoadLibraryA("user32.dll") || GetLastError() != ERROR_MOD_NOT_FOUND ? 4 : 0;
}
/* A 16 KiB frame: the compiler has ___chkstk_ms touch its pages below the
   stack pointer, one at a time, before the routine moves it. */
__declspec(dllexport) DWORD __stdcall sum_over_large_frame(DWORD step) {
  volatile unsigned char buffer[16384];
  DWORD sum = 0;
  for (DWORD i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)(i * step);
  for (DWORD i = 0; i < sizeof buffer; ++i) sum += buffer[i];
  return sum;
}
