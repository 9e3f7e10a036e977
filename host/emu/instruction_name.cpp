// Hand-written rather than a disassembler library: the build machines have no
// disassembler headers (capstone's runtime only), and the refusals need just
// the system instructions below, which fit in one table.
#include "host/emu/instruction_name.h"

#include <cstdio>

namespace emu {
namespace {

// Names an x86 instruction from its raw bytes, for refusal messages. instruction_name skips
// leading legacy prefixes, then passes the opcode to two_byte for 0F escapes or to one_byte
// otherwise, along with the byte that follows it. Each table returns a mnemonic for the system,
// privileged, segment and I/O instructions it lists, or an empty string. An empty result falls
// back to hex_bytes. Bytes past the end arrive as -1, so a truncated instruction yields a shorter
// name or hex and is never read past its span.
bool is_prefix(std::uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3: return true;
  }
  return false;
}

// Starts with "instruction" and appends at most the first six bytes as uppercase hex, e.g. {0x0F,
// 0xFF} gives "instruction 0F FF"; buf fits one " XX" plus the terminator.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out = "instruction";
  char buf[4];
  for (std::size_t i = 0; i < bytes.size() && i < 6; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
    out += buf;
  }
  return out;
}

// Two-byte opcodes 0F xx; `modrm` is the byte after, when there is one.
std::string two_byte(std::uint8_t op, int modrm) {
  // reg is the ModRM reg field (bits 5..3), which picks the operation in groups 0F 00 and 0F 01,
  // or -1 with no ModRM byte. mod3 marks a register-form ModRM, which is checked first: 0F 01 F9
  // gives "rdtscp", though its reg of 7 would read "invlpg" in the table.
  const int reg = modrm < 0 ? -1 : (modrm >> 3) & 7;
  const bool mod3 = modrm >= 0 && (modrm >> 6) == 3;
  switch (op) {
    case 0x00: {
      static const char* const names[] = {"sldt", "str", "lldt", "ltr", "verr", "verw", "", ""};
      // Empty entries are reg values with no name here, so the caller falls back to hex.
      return reg >= 0 && *names[reg] ? names[reg] : "";
    }
    case 0x01: {
      if (mod3 && modrm == 0xF8) return "swapgs";
      if (mod3 && modrm == 0xF9) return "rdtscp";
      if (mod3 && (modrm == 0xC8 || modrm == 0xC9)) return modrm == 0xC8 ? "monitor" : "mwait";
      static const char* const names[] = {"sgdt", "sidt", "lgdt", "lidt", "smsw", "", "lmsw", "invlpg"};
      return reg >= 0 && *names[reg] ? names[reg] : "";
    }
    case 0x05: return "syscall";
    case 0x06: return "clts";
    case 0x07: return "sysret";
    case 0x08: return "invd";
    case 0x09: return "wbinvd";
    case 0x0B: return "ud2";
    case 0x20:
    // The register number is the reg field, e.g. 0F 22 D8 has reg 3 and gives "mov to %cr3".
    case 0x22: return reg < 0 ? "" : std::string(op == 0x20 ? "mov from %cr" : "mov to %cr") + char('0' + reg);
    case 0x21:
    case 0x23: return reg < 0 ? "" : std::string(op == 0x21 ? "mov from %dr" : "mov to %dr") + char('0' + reg);
    case 0x30: return "wrmsr";
    case 0x31: return "rdtsc";
    case 0x32: return "rdmsr";
    case 0x33: return "rdpmc";
    case 0x34: return "sysenter";
    case 0x35: return "sysexit";
    case 0xA1: return "pop %fs";
    case 0xA9: return "pop %gs";
    case 0xAA: return "rsm";
    case 0xB2: return "lss";
    case 0xB4: return "lfs";
    case 0xB5: return "lgs";
  }
  return "";
}

std::string one_byte(std::uint8_t op, int modrm, int imm8) {
  // Only opcode FF uses reg. Its reg 3 and reg 5 forms are far call and far jump; other reg values
  // break to the empty result.
  const int reg = modrm < 0 ? -1 : (modrm >> 3) & 7;
  switch (op) {
    case 0x07: return "pop %es";
    case 0x17: return "pop %ss";
    case 0x1F: return "pop %ds";
    case 0x62: return "bound";
    case 0x63: return "arpl";
    case 0x6C:
    case 0x6D: return "ins";
    case 0x6E:
    case 0x6F: return "outs";
    case 0x8E: return "mov to a segment register";
    case 0x9A: return "far call";
    case 0xC4: return "les";
    case 0xC5: return "lds";
    case 0xCA:
    case 0xCB: return "far return";
    case 0xCC: return "int3";
    case 0xCD: {
      // imm8 is -1 when the bytes end after CD; CD 2E gives "int $0x2e".
      if (imm8 < 0) return "int";
      char buf[16];
      std::snprintf(buf, sizeof buf, "int $0x%02x", imm8);
      return buf;
    }
    case 0xCE: return "into";
    case 0xCF: return "iret";
    case 0xE4:
    case 0xE5:
    case 0xEC:
    case 0xED: return "in";
    case 0xE6:
    case 0xE7:
    case 0xEE:
    case 0xEF: return "out";
    case 0xEA: return "far jump";
    case 0xF1: return "int1";
    case 0xF4: return "hlt";
    case 0xFA: return "cli";
    case 0xFB: return "sti";
    case 0xFF:
      if (reg == 3) return "far call";
      if (reg == 5) return "far jump";
      break;
  }
  return "";
}

}  // namespace

std::string instruction_name(std::span<const std::uint8_t> bytes) {
  // i stops at the first byte that is not a prefix, or after 14 prefixes.
  std::size_t i = 0;
  while (i < bytes.size() && i < 14 && is_prefix(bytes[i])) ++i;
  // An empty span, or one made only of prefixes, is shown as hex in full.
  if (i >= bytes.size()) return hex_bytes(bytes);
  auto at = [&](std::size_t k) { return k < bytes.size() ? int{bytes[k]} : -1; };
  // one_byte gets the byte after the opcode twice: it is the ModRM for FF and the immediate for
  // CD.
  std::string name = bytes[i] == 0x0F ? (at(i + 1) < 0 ? "" : two_byte(bytes[i + 1], at(i + 2)))
                                      : one_byte(bytes[i], at(i + 1), at(i + 1));
  // The hex fallback starts at the opcode, leaving the prefixes out.
  return name.empty() ? hex_bytes(bytes.subspan(i)) : name;
}

}  // namespace emu
