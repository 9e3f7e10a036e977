// msvcrt's functions over guest memory, for the C locale: the heap, strings
// and memory with every pointer checked and every length bounded, and stdio
// whose standard output and error the process keeps as the module's output.
#include <cstring>

#include "host/emu/format.h"
#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc::crt {

namespace {

constexpr std::uint32_t ebadf = 9, einval = 22, eof = 0xFFFFFFFF;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// stdout and stderr are the module's output; anything else is no stream.
bool is_output(const Process& p, std::uint32_t file) {
  return file == p.iob + Process::stdout_index * Process::file_size ||
         file == p.iob + Process::stderr_index * Process::file_size;
}

std::uint32_t write_stream(Process& p, std::uint32_t file, const std::string& text) {
  if (!is_output(p, file)) {
    p.set_errno(ebadf);
    return eof;
  }
  p.add_output(text);
  return static_cast<std::uint32_t>(text.size());
}

// sprintf's family: the text and its terminating zero into the guest's buffer.
void store(Process& p, std::uint32_t buffer, const std::string& text, std::optional<std::uint32_t> room) {
  if (!room) {
    p.write(buffer, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), "buffer");
    return p.set_result(static_cast<std::uint32_t>(text.size()));
  }
  if (*room == 0) return p.set_result(0xFFFFFFFF);
  // msvcrt's _snprintf: fills the buffer and answers -1 when the text does not fit.
  if (text.size() >= *room) {
    p.write(buffer, text.data(), *room, "buffer");
    return p.set_result(text.size() == *room ? *room : 0xFFFFFFFF);
  }
  p.write(buffer, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), "buffer");
  p.set_result(static_cast<std::uint32_t>(text.size()));
}

}  // namespace

// abort, exit, _exit and _amsg_exit end the process: the call ends here.
void exit_process(Process&, Args a) {
  throw Error(error_code::process_exit,
              "the module ended the process" + (a.empty() ? "" : " (code " + std::to_string(a[0]) + ")"));
}
void errno_location(Process& p, Args) { p.set_result(p.errno_address); }
void lock(Process&, Args) {}

void malloc(Process& p, Args a) { p.set_result(p.allocate(a[0], "malloc")); }
void calloc(Process& p, Args a) {
  const std::uint64_t size = std::uint64_t{a[0]} * a[1];
  if (size > 0x7FFFFFFF) {
    p.set_errno(12);
    return p.set_result(0);
  }
  const std::uint32_t at = p.allocate(static_cast<std::uint32_t>(size), "calloc");
  p.write(at, std::vector<std::uint8_t>(size).data(), static_cast<std::uint32_t>(size), "calloc");
  p.set_result(at);
}
void free(Process& p, Args a) {
  if (a[0] && !p.release(a[0]))
    throw Error(error_code::heap_block, "of " + hex(a[0]) + ", which is no block the heap handed out");
}
void realloc(Process& p, Args a) {
  if (!a[0]) return p.set_result(p.allocate(a[1], "realloc"));
  const auto size = p.block_size(a[0]);
  if (!size) throw Error(error_code::heap_block, "of " + hex(a[0]) + ", which is no block the heap handed out");
  if (a[1] == 0) {
    p.release(a[0]);
    return p.set_result(0);
  }
  p.set_result(p.reallocate(a[0], *size, a[1], "realloc"));
}

void memcpy(Process& p, Args a) {
  p.write(a[0], p.read_bytes(a[1], a[2], "source").data(), a[2], "destination");
  p.set_result(a[0]);
}
void memset(Process& p, Args a) {
  p.write(a[0], std::vector<std::uint8_t>(a[2], static_cast<std::uint8_t>(a[1])).data(), a[2], "destination");
  p.set_result(a[0]);
}
void memchr(Process& p, Args a) {
  const auto b = p.read_bytes(a[0], a[2], "memory");
  const void* hit = b.empty() ? nullptr : std::memchr(b.data(), static_cast<std::uint8_t>(a[1]), b.size());
  p.set_result(hit ? a[0] + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - b.data()) : 0);
}
void memcmp(Process& p, Args a) {
  const auto x = p.read_bytes(a[0], a[2], "memory"), y = p.read_bytes(a[1], a[2], "memory");
  const int r = x.empty() ? 0 : std::memcmp(x.data(), y.data(), x.size());
  p.set_result(static_cast<std::uint32_t>(r < 0 ? -1 : r > 0));
}
void strlen(Process& p, Args a) { p.set_result(static_cast<std::uint32_t>(p.read_string(a[0], "string").size())); }
void wcslen(Process& p, Args a) { p.set_result(static_cast<std::uint32_t>(p.read_wide(a[0], "string").size())); }
void strchr(Process& p, Args a) {
  const std::string s = p.read_string(a[0], "string");
  const char c = static_cast<char>(a[1]);
  if (c == 0) return p.set_result(a[0] + static_cast<std::uint32_t>(s.size()));
  const auto at = s.find(c);
  p.set_result(at == std::string::npos ? 0 : a[0] + static_cast<std::uint32_t>(at));
}
void strcmp(Process& p, Args a) {
  const int r = p.read_string(a[0], "string").compare(p.read_string(a[1], "string"));
  p.set_result(static_cast<std::uint32_t>(r < 0 ? -1 : r > 0));
}
// Reads no further than either string's end or the count.
void strncmp(Process& p, Args a) {
  for (std::uint32_t i = 0; i < a[2]; ++i) {
    const auto x = p.read_bytes(a[0] + i, 1, "string")[0], y = p.read_bytes(a[1] + i, 1, "string")[0];
    if (x != y) return p.set_result(x < y ? 0xFFFFFFFF : 1);
    if (!x) break;
  }
  p.set_result(0);
}
void strerror(Process& p, Args) { p.set_result(p.error_text); }
void atoi(Process& p, Args a) {
  const std::string s = p.read_string(a[0], "string");
  std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return p.set_result(0);
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  std::uint32_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  p.set_result(negative ? 0u - v : v);
}

// Only the C locale exists.
void setlocale(Process& p, Args a) {
  if (a[1] == 0) return p.set_result(p.c_locale);
  const std::string name = p.read_string(a[1], "locale name");
  p.set_result(name == "C" ? p.c_locale : 0);
}
void localeconv(Process& p, Args) { p.set_result(p.lconv); }

void fputc(Process& p, Args a) {
  const std::uint32_t n = write_stream(p, a[1], std::string(1, static_cast<char>(a[0])));
  p.set_result(n == eof ? eof : a[0] & 0xFF);
}
void fputs(Process& p, Args a) { p.set_result(write_stream(p, a[1], p.read_string(a[0], "string")) == eof ? eof : 0); }
void fwrite(Process& p, Args a) {
  const std::uint64_t size = std::uint64_t{a[1]} * a[2];
  if (size > 0x7FFFFFFF) {
    p.set_errno(einval);
    return p.set_result(0);
  }
  const std::uint32_t n =
      write_stream(p, a[3], bytes_text(p.read_bytes(a[0], static_cast<std::uint32_t>(size), "data")));
  p.set_result(n == eof ? 0 : a[2]);
}
void fflush(Process& p, Args) { p.set_result(0); }
void puts(Process& p, Args a) {
  p.add_output(p.read_string(a[0], "string") + "\n");
  p.set_result(0);
}
void putchar(Process& p, Args a) {
  p.add_output(std::string(1, static_cast<char>(a[0])));
  p.set_result(a[0] & 0xFF);
}
void printf(Process& p, Args) {
  const std::uint32_t esp = p.stack_pointer();
  p.set_result(write_stream(p, p.iob + Process::file_size, format_guest(p, p.read32(esp + 4), esp + 8)));
}
void vprintf(Process& p, Args a) {
  p.set_result(write_stream(p, p.iob + Process::file_size, format_guest(p, a[0], a[1])));
}
void fprintf(Process& p, Args a) {
  const std::uint32_t esp = p.stack_pointer();
  p.set_result(write_stream(p, a[0], format_guest(p, a[1], esp + 12)));
}
void vfprintf(Process& p, Args a) { p.set_result(write_stream(p, a[0], format_guest(p, a[1], a[2]))); }
void sprintf(Process& p, Args a) { store(p, a[0], format_guest(p, a[1], p.stack_pointer() + 12), std::nullopt); }
void snprintf(Process& p, Args a) { store(p, a[0], format_guest(p, a[2], p.stack_pointer() + 16), a[1]); }
void vsnprintf(Process& p, Args a) { store(p, a[0], format_guest(p, a[2], a[3]), a[1]); }

// Low-level descriptors: standard input is at its end, nothing else is open.
void read(Process& p, Args a) {
  if (a[0] == 0) return p.set_result(0);
  p.set_errno(ebadf);
  p.set_result(eof);
}
void close(Process& p, Args) {
  p.set_errno(ebadf);
  p.set_result(eof);
}

}  // namespace winproc::crt
