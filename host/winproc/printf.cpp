// msvcrt's printf family over guest memory: the engine (printf_engine.h)
// given the argument words from the guest's stack or va_list, strings read
// no further than their terminator or the precision, and %n's count written
// through the process's guarded writes. Each function charges the text it
// formats to the instruction budgets.
#include <algorithm>
#include <optional>
#include <vector>

#include "host/winproc/handlers.h"
#include "host/winproc/printf_engine.h"
#include "host/winproc/process.h"

namespace winproc::msvcrt {

namespace {

constexpr std::size_t max_formatted = 1u << 20;
constexpr std::uint32_t page = 0x1000;

class GuestArguments : public PrintfArguments {
 public:
  GuestArguments(Process& p, std::uint32_t at) : p_(p), at_(at) {}
  std::uint32_t next_word() override {
    const std::uint32_t word = p_.read32(at_);
    at_ += 4;
    return word;
  }

 private:
  Process& p_;
  std::uint32_t at_;
};

class GuestMemory : public PrintfMemory {
 public:
  explicit GuestMemory(Process& p) : p_(p) {}
  std::string narrow(std::uint32_t address, std::size_t limit) override {
    std::string text;
    for (std::uint32_t at = address; text.size() < limit; at += 1) {
      const std::uint8_t c = byte(at, address);
      if (!c) break;
      text += static_cast<char>(c);
    }
    p_.charge(text.size());
    return text;
  }
  std::u16string wide(std::uint32_t address, std::size_t limit) override {
    std::u16string text;
    for (std::uint32_t at = address; text.size() < limit; at += 2) {
      const char16_t c = static_cast<char16_t>(byte(at, address) | byte(at + 1, address) << 8);
      if (!c) break;
      text += c;
    }
    p_.charge(text.size());
    return text;
  }
  void store_count(std::uint32_t address, std::int32_t count) override {
    p_.write32(address, static_cast<std::uint32_t>(count), "%n's count");
  }

 private:
  // A page at a time, so a string is read no further than it runs.
  std::uint8_t byte(std::uint32_t at, std::uint32_t start) {
    if (at - page_ >= page || !loaded_) {
      page_ = at & ~(page - 1);
      if (!p_.sandbox.try_read(page_, buffer_, page))
        throw Error(error_code::unmapped, "string argument at " + hex(start) + " runs into unmapped memory");
      loaded_ = true;
    }
    if (at - start > max_formatted)
      throw Error(error_code::unmapped, "string argument at " + hex(start) + " is longer than " +
                                            std::to_string(max_formatted) + " characters");
    return buffer_[at - page_];
  }
  Process& p_;
  std::uint8_t buffer_[page];
  std::uint32_t page_ = 0;
  bool loaded_ = false;
};

struct Formatted {
  std::u16string text;
  bool failed;
};

Formatted format(Process& p, std::uint32_t format_at, std::uint32_t args, bool wide) {
  std::u16string f;
  if (wide) {
    f = p.read_wide(format_at, "format");
  } else {
    for (unsigned char c : p.read_string(format_at, "format")) f += c;
  }
  GuestArguments arguments(p, args);
  GuestMemory memory(p);
  try {
    PrintfResult r = format_printf(f, wide, arguments, memory, max_formatted);
    p.charge(f.size() + r.text.size());
    return {std::move(r.text), r.failed};
  } catch (const PrintfTooLong& e) {
    throw Error(error_code::unmapped, e.what());
  }
}

// Wide text to a byte stream: the C locale's bytes, '?' past them.
std::string bytes_of(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

std::uint32_t answer(const Formatted& f, std::uint32_t written) {
  return f.failed || written == 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(f.text.size());
}

void to_stream(Process& p, std::uint32_t file, std::uint32_t format_at, std::uint32_t args, bool wide) {
  const Formatted f = format(p, format_at, args, wide);
  p.set_result(answer(f, write_stream(p, file, bytes_of(f.text))));
}

// sprintf's family: the text and its terminator into the guest's buffer.
// With a count (the _snprintf kind, msvcrt's own): all of the buffer is
// filled and -1 answered when the text does not fit, and no terminator
// written when it fits exactly.
void to_buffer(Process& p, std::uint32_t buffer, std::optional<std::uint32_t> room, std::uint32_t format_at,
               std::uint32_t args, bool wide) {
  const Formatted f = format(p, format_at, args, wide);
  const std::uint32_t unit = wide ? 2 : 1;
  std::vector<std::uint8_t> bytes;
  for (char16_t c : f.text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    if (wide) bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  const std::uint32_t length = static_cast<std::uint32_t>(f.text.size());
  std::uint32_t put = length, result = f.failed ? 0xFFFFFFFF : length;
  bool terminate = true;
  if (room && length >= *room) {
    put = *room;
    terminate = false;
    if (length > *room) result = 0xFFFFFFFF;
  }
  bytes.resize(put * unit);
  if (terminate) bytes.resize(bytes.size() + unit, 0);
  if (!bytes.empty()) p.write(buffer, bytes.data(), static_cast<std::uint32_t>(bytes.size()), "buffer");
  p.set_result(result);
}

std::uint32_t stdout_file(const Process& p) { return p.iob + Process::stdout_index * Process::file_size; }

}  // namespace

// The variadic forms' arguments begin after their last fixed word.
void printf(Process& p, Address format_at, VarArgs arguments) {
  to_stream(p, stdout_file(p), format_at, arguments.address, false);
}
void vprintf(Process& p, Address format_at, Address arguments) {
  to_stream(p, stdout_file(p), format_at, arguments, false);
}
void fprintf(Process& p, Address file, Address format_at, VarArgs arguments) {
  to_stream(p, file, format_at, arguments.address, false);
}
void vfprintf(Process& p, Address file, Address format_at, Address arguments) {
  to_stream(p, file, format_at, arguments, false);
}
void sprintf(Process& p, Address buffer, Address format_at, VarArgs arguments) {
  to_buffer(p, buffer, std::nullopt, format_at, arguments.address, false);
}
void vsprintf(Process& p, Address buffer, Address format_at, Address arguments) {
  to_buffer(p, buffer, std::nullopt, format_at, arguments, false);
}
void snprintf(Process& p, Address buffer, std::uint32_t count, Address format_at, VarArgs arguments) {
  to_buffer(p, buffer, count, format_at, arguments.address, false);
}
void vsnprintf(Process& p, Address buffer, std::uint32_t count, Address format_at, Address arguments) {
  to_buffer(p, buffer, count, format_at, arguments, false);
}
void wprintf(Process& p, Address format_at, VarArgs arguments) {
  to_stream(p, stdout_file(p), format_at, arguments.address, true);
}
void vwprintf(Process& p, Address format_at, Address arguments) {
  to_stream(p, stdout_file(p), format_at, arguments, true);
}
void fwprintf(Process& p, Address file, Address format_at, VarArgs arguments) {
  to_stream(p, file, format_at, arguments.address, true);
}
void vfwprintf(Process& p, Address file, Address format_at, Address arguments) {
  to_stream(p, file, format_at, arguments, true);
}
// msvcrt.dll's swprintf and vswprintf take no count.
void swprintf(Process& p, Address buffer, Address format_at, VarArgs arguments) {
  to_buffer(p, buffer, std::nullopt, format_at, arguments.address, true);
}
void vswprintf(Process& p, Address buffer, Address format_at, Address arguments) {
  to_buffer(p, buffer, std::nullopt, format_at, arguments, true);
}
void snwprintf(Process& p, Address buffer, std::uint32_t count, Address format_at, VarArgs arguments) {
  to_buffer(p, buffer, count, format_at, arguments.address, true);
}
void vsnwprintf(Process& p, Address buffer, std::uint32_t count, Address format_at, Address arguments) {
  to_buffer(p, buffer, count, format_at, arguments, true);
}

}  // namespace winproc::msvcrt
