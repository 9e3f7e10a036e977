#include "tests/gauge/native/translation.h"

#include <capstone/capstone.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace native {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t address_size = 0x67;
constexpr std::uint32_t routine_limit = 4096;  // bytes searched from the entry

struct Instruction {
  std::uint32_t address = 0;
  Bytes bytes;
  unsigned id = 0;
  std::string text;
  std::uint8_t modrm_offset = 0;  // 0: no ModRM byte
  bool memory = false;            // has a ModRM memory operand
  std::uint32_t target = 0;       // branch target, for relative branches
  int condition = -1;             // jcc condition code 0-15; -1 for jmp
  bool only_32 = false;           // has no 64-bit form as it stands
};

std::runtime_error refuse(const Instruction& i, const char* why) {
  char where[16];
  std::snprintf(where, sizeof where, "%#x", i.address);
  return std::runtime_error(std::string("cannot run ") + i.text + " at " + where + " natively: " + why);
}

void put32(Bytes& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Stack steps on the 32-bit stack; `lea esp, [rsp + d]` writes ESP and
// clears the upper half, as every 32-bit write does.
void move_esp(Bytes& out, std::int32_t by) {
  out.insert(out.end(), {0x8D, 0xA4, 0x24});  // lea esp, [rsp + disp32]
  put32(out, static_cast<std::uint32_t>(by));
}

// Opcodes that 64-bit mode drops or reads otherwise, besides those carried
// over by hand below: segment pushes and pops, BCD adjustments, pusha/popa,
// bound, arpl (movsxd there), far calls and jumps, into, aam/aad, salc, and
// the fs/gs pushes and system calls of the 0F map.
bool changes_meaning(const std::uint8_t opcode[4]) {
  static const std::uint8_t one_byte[] = {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F,
                                          0x60, 0x61, 0x62, 0x63, 0x82, 0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA};
  static const std::uint8_t two_byte[] = {0x05, 0x07, 0x34, 0x35, 0xA0, 0xA1, 0xA8, 0xA9};
  if (opcode[0] == 0x0F) return std::find(std::begin(two_byte), std::end(two_byte), opcode[1]) != std::end(two_byte);
  return std::find(std::begin(one_byte), std::end(one_byte), opcode[0]) != std::end(one_byte);
}

class Decoder {
 public:
  Decoder() {
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) != CS_ERR_OK) throw std::runtime_error("capstone is unusable");
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~Decoder() { cs_close(&handle_); }

  Instruction decode(const ModuleImage& image, std::uint32_t address) {
    const std::uint8_t* code = image.bytes(address, 1);
    const std::size_t available = std::min<std::size_t>(16, image.base() + 0x01000000u - address);
    cs_insn* raw = nullptr;
    // Reads at most one instruction's worth, bounded by the image.
    std::size_t count = 0;
    for (std::size_t n = 1; n <= available && count == 0; ++n) {
      image.bytes(address, static_cast<std::uint32_t>(n));
      count = cs_disasm(handle_, code, n, address, 1, &raw);
    }
    if (count != 1) throw std::runtime_error("undecodable bytes in a routine");
    std::unique_ptr<cs_insn, void (*)(cs_insn*)> owner(raw, [](cs_insn* p) { cs_free(p, 1); });
    Instruction i;
    i.address = address;
    i.bytes.assign(raw->bytes, raw->bytes + raw->size);
    i.id = raw->id;
    i.text = std::string(raw->mnemonic) + " " + raw->op_str;
    const cs_x86& x86 = raw->detail->x86;
    i.modrm_offset = x86.encoding.modrm_offset;
    for (int k = 0; k < x86.op_count; ++k)
      if (x86.operands[k].type == X86_OP_MEM) i.memory = true;
    i.only_32 = changes_meaning(x86.opcode);
    if (cs_insn_group(handle_, raw, CS_GRP_CALL) || cs_insn_group(handle_, raw, CS_GRP_INT) ||
        cs_insn_group(handle_, raw, CS_GRP_IRET))
      throw refuse(i, "the routine leaves itself");
    if (cs_insn_group(handle_, raw, CS_GRP_JUMP)) {
      if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) throw refuse(i, "an indirect or far jump");
      i.target = static_cast<std::uint32_t>(x86.operands[0].imm);
      const std::uint8_t op = i.bytes[0];
      if (op >= 0x70 && op <= 0x7F)
        i.condition = op - 0x70;
      else if (op == 0x0F && i.bytes.size() == 6 && (i.bytes[1] & 0xF0) == 0x80)
        i.condition = i.bytes[1] - 0x80;
      else if (op != 0xEB && op != 0xE9)
        throw refuse(i, "a branch other than jmp or jcc");
    }
    return i;
  }

 private:
  csh handle_ = 0;
};

bool is_ret(const Instruction& i) { return i.id == X86_INS_RET; }

// The routine's instructions, in address order, from the entry to every ret.
std::map<std::uint32_t, Instruction> reachable(const ModuleImage& image, std::uint32_t entry) {
  Decoder decoder;
  std::map<std::uint32_t, Instruction> found;
  std::vector<std::uint32_t> todo{entry};
  while (!todo.empty()) {
    std::uint32_t at = todo.back();
    todo.pop_back();
    while (!found.count(at)) {
      if (at - entry >= routine_limit) throw std::runtime_error("a routine runs past its search limit");
      Instruction i = decoder.decode(image, at);
      const std::uint32_t next = at + static_cast<std::uint32_t>(i.bytes.size());
      const bool stops = is_ret(i) || (i.target && i.condition < 0);
      if (i.target) todo.push_back(i.target);
      found.emplace(at, std::move(i));
      if (stops) break;
      at = next;
    }
  }
  return found;
}

// One instruction in 64-bit form; branches get a rel32 placeholder whose
// offset is returned through `fixup` (0 when none).
Bytes translate(const Instruction& i, std::size_t& fixup) {
  Bytes out;
  fixup = 0;
  const std::uint8_t op = i.bytes[0];
  if (i.target) {
    if (i.condition < 0) {
      out = {0xE9};
    } else {
      out = {0x0F, static_cast<std::uint8_t>(0x80 + i.condition)};
    }
    fixup = out.size();
    put32(out, 0);
    return out;
  }
  if (is_ret(i)) {
    std::uint16_t pop = 0;
    if (op == 0xC2)
      std::memcpy(&pop, &i.bytes[1], 2);
    else if (op != 0xC3)
      throw refuse(i, "a far return");
    out = {0x44, 0x8B, 0x1C, 0x24};  // mov r11d, [rsp]: the 32-bit return address
    move_esp(out, 4 + pop);
    out.insert(out.end(), {0x41, 0xFF, 0xE3});  // jmp r11
    return out;
  }
  if (op >= 0x50 && op <= 0x57 && op != 0x54) {  // push r32
    move_esp(out, -4);
    out.insert(out.end(), {0x89, static_cast<std::uint8_t>(0x04 | (op - 0x50) << 3), 0x24});  // mov [rsp], r32
    return out;
  }
  if (op >= 0x58 && op <= 0x5F && op != 0x5C) {                              // pop r32
    out = {0x8B, static_cast<std::uint8_t>(0x04 | (op - 0x58) << 3), 0x24};  // mov r32, [rsp]
    move_esp(out, 4);
    return out;
  }
  if (op == 0x68 || op == 0x6A) {  // push imm32, push imm8 (sign-extended)
    const std::int32_t value = op == 0x68 ? [&] {
      std::int32_t v;
      std::memcpy(&v, &i.bytes[1], 4);
      return v;
    }()
                                          : static_cast<std::int8_t>(i.bytes[1]);
    move_esp(out, -4);
    out.insert(out.end(), {0xC7, 0x04, 0x24});  // mov dword [rsp], imm32
    put32(out, static_cast<std::uint32_t>(value));
    return out;
  }
  if (op == 0xC9) {                        // leave
    out = {0x89, 0xEC, 0x8B, 0x2C, 0x24};  // mov esp, ebp; mov ebp, [rsp]
    move_esp(out, 4);
    return out;
  }
  if (op >= 0x40 && op <= 0x4F) {  // inc/dec r32: their ModRM forms
    return {0xFF, static_cast<std::uint8_t>(op < 0x48 ? 0xC0 + (op - 0x40) : 0xC8 + (op - 0x48))};
  }
  if (op >= 0xA0 && op <= 0xA3) {  // mov with a moffs32 operand: as ModRM [disp32]
    static const std::uint8_t with_modrm[] = {0x8A, 0x8B, 0x88, 0x89};
    out = {address_size, with_modrm[op - 0xA0], 0x04, 0x25};
    out.insert(out.end(), i.bytes.begin() + 1, i.bytes.end());
    return out;
  }
  const bool push_memory = op == 0xFF && i.modrm_offset == 1 && ((i.bytes[1] >> 3) & 7) == 6;
  const bool other_stack_use = op == 0x8F || op == 0x9C || op == 0x9D || op == 0xC8 || op == 0x60 || op == 0x61;
  if (other_stack_use) throw refuse(i, "a stack operation this runner does not carry over");
  if (i.only_32) throw refuse(i, "invalid in 64-bit mode");
  if (!i.memory) {
    if (i.modrm_offset && (i.bytes[i.modrm_offset] >> 6) != 3) throw refuse(i, "an undecoded memory operand");
    return i.bytes;
  }
  // A memory operand: 32-bit address arithmetic, and [disp32] kept absolute.
  Bytes body = i.bytes;
  const std::uint8_t modrm = body[i.modrm_offset];
  if ((modrm >> 6) == 0 && (modrm & 7) == 5) {
    body[i.modrm_offset] = static_cast<std::uint8_t>((modrm & 0xF8) | 4);
    body.insert(body.begin() + i.modrm_offset + 1, 0x25);  // SIB: no base, no index
  }
  if (push_memory) {  // push dword [m]: through r11 (REX.R), then as a push
    body[0] = 0x8B;   // mov r11d, [m]
    body[i.modrm_offset] = static_cast<std::uint8_t>((body[i.modrm_offset] & 0xC7) | (3 << 3));
    out = {address_size, 0x44};
    out.insert(out.end(), body.begin(), body.end());
    move_esp(out, -4);
    out.insert(out.end(), {0x44, 0x89, 0x1C, 0x24});  // mov [rsp], r11d
    return out;
  }
  out = {address_size};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

Translation::Translation(const ModuleImage& image, std::uint32_t entry) {
  const auto routine = reachable(image, entry);
  Bytes code;
  std::map<std::uint32_t, std::size_t> placed;
  std::vector<std::pair<std::size_t, std::uint32_t>> fixups;  // rel32 at offset -> original target
  for (const auto& [address, instruction] : routine) {
    placed[address] = code.size();
    std::size_t fixup;
    const Bytes bytes = translate(instruction, fixup);
    if (fixup) fixups.emplace_back(code.size() + fixup, instruction.target);
    code.insert(code.end(), bytes.begin(), bytes.end());
  }
  for (const auto& [at, target] : fixups) {
    const std::int32_t rel = static_cast<std::int32_t>(placed.at(target)) - static_cast<std::int32_t>(at + 4);
    std::memcpy(&code[at], &rel, 4);
  }
  size_ = code.size();
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("no memory for a translated routine");
  std::memcpy(memory, code.data(), size_);
  if (mprotect(memory, size_, PROT_READ | PROT_EXEC) != 0) throw std::runtime_error("cannot make code executable");
  code_ = static_cast<std::uint8_t*>(memory);
  instructions_ = static_cast<unsigned>(routine.size());
}

Translation::~Translation() {
  if (code_) munmap(code_, size_);
}

}  // namespace native
