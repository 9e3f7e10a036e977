// msvcrt's functions over guest memory, for the C locale: the heap, strings
// and memory with every pointer checked and every length bounded, and stdio
// whose standard output and error the process keeps as the module's output.
#include <cstring>

#include "host/emu/format.h"
#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc::msvcrt {

namespace {

// Error numbers as msvcrt uses them, and eof as the 32-bit word -1 that the stdio calls answer on
// failure.
constexpr std::uint32_t ebadf = 9, enomem = 12, einval = 22, eof = 0xFFFFFFFF;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// stdout and stderr are the module's output; anything else is no stream.
bool is_output(const Process& p, std::uint32_t file) {
  // A FILE pointer counts as a stream only when it is exactly the address of stdout's or stderr's
  // entry in the iob array. An address inside an entry matches nothing.
  return file == p.iob + Process::stdout_index * Process::file_size ||
         file == p.iob + Process::stderr_index * Process::file_size;
}

}  // namespace

// Used by fputc, fputs, fwrite and printf.cpp's to_stream. It answers the number of bytes added to
// the output. When the pointer is neither stream, it leaves the output untouched, sets errno to
// EBADF and answers eof.
std::uint32_t write_stream(Process& p, std::uint32_t file, const std::string& text) {
  if (!is_output(p, file)) {
    p.set_errno(ebadf);
    return eof;
  }
  p.add_output(text);
  return static_cast<std::uint32_t>(text.size());
}

// abort, exit, _exit and _amsg_exit end the process: the call ends here.
void exit(Process& p, std::int32_t code) {
  // The Error unwinds out of the handler, so no result is set, and the exit code reaches only the
  // message.
  throw Error(error_code::process_exit, "the module ended the process (code " + std::to_string(code) + ")");
}
void abort(Process& p) { throw Error(error_code::process_exit, "the module ended the process"); }
void errno_location(Process& p) { p.set_result(p.errno_address); }
// Locks do nothing and set no result.
void lock(Process& p, std::int32_t lock) {}

void malloc(Process& p, std::uint32_t size) { p.set_result(p.allocate(size, "malloc")); }
void calloc(Process& p, std::uint32_t count, std::uint32_t size) {
  // The product is taken in 64 bits, so 0x10000 by 0x10000 gives 2^32 rather than wrapping to 0.
  // Anything past 0x7FFFFFFF answers null with ENOMEM.
  const std::uint64_t bytes = std::uint64_t{count} * size;
  if (bytes > 0x7FFFFFFF) {
    p.set_errno(enomem);
    return p.set_result(0);
  }
  const std::uint32_t at = p.allocate(static_cast<std::uint32_t>(bytes), "calloc");
  // The whole block is filled with zeros through the guarded write.
  p.write(at, std::vector<std::uint8_t>(bytes).data(), static_cast<std::uint32_t>(bytes), "calloc");
  p.set_result(at);
}
void free(Process& p, Address block) {
  // free(NULL) does nothing. A pointer the heap does not know ends the call with a heap_block
  // Error rather than setting errno.
  if (block && !p.release(block))
    throw Error(error_code::heap_block, "of " + hex(block) + ", which is no block the heap handed out");
}
void realloc(Process& p, Address block, std::uint32_t size) {
  if (!block) return p.set_result(p.allocate(size, "realloc"));
  const auto old_size = p.block_size(block);
  if (!old_size) throw Error(error_code::heap_block, "of " + hex(block) + ", which is no block the heap handed out");
  // A known block resized to 0 is released and null is answered.
  if (size == 0) {
    p.release(block);
    return p.set_result(0);
  }
  p.set_result(p.reallocate(block, *old_size, size, "realloc"));
}

void memcpy(Process& p, Address destination, Address source, std::uint32_t count) {
  // The whole source is read into host memory before anything is written, so overlapping ranges
  // copy as with memmove.
  p.write(destination, p.read_bytes(source, count, "source").data(), count, "destination");
  p.set_result(destination);
}
void memset(Process& p, Address destination, std::int32_t c, std::uint32_t count) {
  p.write(destination, std::vector<std::uint8_t>(count, static_cast<std::uint8_t>(c)).data(), count, "destination");
  p.set_result(destination);
}
void memchr(Process& p, Address memory, std::int32_t c, std::uint32_t count) {
  const auto b = p.read_bytes(memory, count, "memory");
  // A count of 0 reads nothing and answers null without calling std::memchr.
  const void* hit = b.empty() ? nullptr : std::memchr(b.data(), static_cast<std::uint8_t>(c), b.size());
  // The hit's offset in the copy is added back to the guest address, so a match at index 3 of a
  // block at 0x1000 answers 0x1003.
  p.set_result(hit ? memory + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - b.data()) : 0);
}
void memcmp(Process& p, Address a, Address b, std::uint32_t count) {
  const auto x = p.read_bytes(a, count, "memory"), y = p.read_bytes(b, count, "memory");
  const int r = x.empty() ? 0 : std::memcmp(x.data(), y.data(), x.size());
  // The sign is collapsed to -1, 0 or 1, with -1 given as 0xFFFFFFFF.
  p.set_result(static_cast<std::uint32_t>(r < 0 ? -1 : r > 0));
}
void strlen(Process& p, Address text) {
  p.set_result(static_cast<std::uint32_t>(p.read_string(text, "string").size()));
}
void wcslen(Process& p, Address text) { p.set_result(static_cast<std::uint32_t>(p.read_wide(text, "string").size())); }
void strchr(Process& p, Address text, std::int32_t character) {
  const std::string s = p.read_string(text, "string");
  const char c = static_cast<char>(character);
  // Searching for NUL answers the terminator's address: "ab" at 0x2000 gives 0x2002.
  if (c == 0) return p.set_result(text + static_cast<std::uint32_t>(s.size()));
  const auto at = s.find(c);
  p.set_result(at == std::string::npos ? 0 : text + static_cast<std::uint32_t>(at));
}
void strcmp(Process& p, Address a, Address b) {
  const int r = p.read_string(a, "string").compare(p.read_string(b, "string"));
  p.set_result(static_cast<std::uint32_t>(r < 0 ? -1 : r > 0));
}
// Reads no further than either string's end or the count.
void strncmp(Process& p, Address a, Address b, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // Bytes are read one pair at a time and compared as unsigned, so no byte after the first
    // difference or NUL is touched.
    const auto x = p.read_bytes(a + i, 1, "string")[0], y = p.read_bytes(b + i, 1, "string")[0];
    if (x != y) return p.set_result(x < y ? 0xFFFFFFFF : 1);
    if (!x) break;
  }
  p.set_result(0);
}
// Every error code answers the same text address.
void strerror(Process& p, std::int32_t error) { p.set_result(p.error_text); }
void atoi(Process& p, Address text) {
  const std::string s = p.read_string(text, "string");
  // Leading whitespace is skipped, and a string holding nothing else answers 0.
  std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return p.set_result(0);
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  std::uint32_t v = 0;
  // Digits stop at the first non-digit and accumulate modulo 2^32. For " -42x", v is 42 and the
  // answer is its negation, 0xFFFFFFD6.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  p.set_result(negative ? 0u - v : v);
}

// Only the C locale exists.
void setlocale(Process& p, std::int32_t category, Address locale) {
  // A null name queries the current locale, which is always the C one.
  if (locale == 0) return p.set_result(p.c_locale);
  const std::string name = p.read_string(locale, "locale name");
  p.set_result(name == "C" ? p.c_locale : 0);
}
void localeconv(Process& p) { p.set_result(p.lconv); }

void fputc(Process& p, std::int32_t c, Address file) {
  const std::uint32_t n = write_stream(p, file, std::string(1, static_cast<char>(c)));
  // Success answers the byte written as unsigned, so 0x141 gives 0x41.
  p.set_result(n == eof ? eof : c & 0xFF);
}
void fputs(Process& p, Address text, Address file) {
  p.set_result(write_stream(p, file, p.read_string(text, "string")) == eof ? eof : 0);
}
void fwrite(Process& p, Address data, std::uint32_t size, std::uint32_t count, Address file) {
  // Answers the item count on success and 0 when the stream is refused. A size times count beyond
  // 0x7FFFFFFF sets EINVAL and writes nothing.
  const std::uint64_t bytes = std::uint64_t{size} * count;
  if (bytes > 0x7FFFFFFF) {
    p.set_errno(einval);
    return p.set_result(0);
  }
  const std::uint32_t n =
      write_stream(p, file, bytes_text(p.read_bytes(data, static_cast<std::uint32_t>(bytes), "data")));
  p.set_result(n == eof ? 0 : count);
}
void fflush(Process& p, Address file) { p.set_result(0); }
void puts(Process& p, Address text) {
  // puts and putchar add to the output directly, without the stream check.
  p.add_output(p.read_string(text, "string") + "\n");
  p.set_result(0);
}
void putchar(Process& p, std::int32_t c) {
  p.add_output(std::string(1, static_cast<char>(c)));
  p.set_result(c & 0xFF);
}

// Low-level descriptors: standard input is at its end, nothing else is open.
void read(Process& p, std::int32_t descriptor, Address buffer, std::uint32_t count) {
  // Descriptor 0 reads zero bytes and leaves the buffer untouched; every other descriptor fails
  // with EBADF.
  if (descriptor == 0) return p.set_result(0);
  p.set_errno(ebadf);
  p.set_result(eof);
}
void close(Process& p, std::int32_t descriptor) {
  p.set_errno(ebadf);
  p.set_result(eof);
}

}  // namespace winproc::msvcrt
