/*
 * Assembles PE32 DLL images byte by byte in memory. build_dll writes the DOS header's e_lfanew,
 * the file and optional headers and the section table at the fixed offsets from pe_builder.h, then
 * appends each section's data padded to the file alignment. The directory builders (exports,
 * imports, relocations, resources, version info) each return bytes laid out for the RVA the caller
 * passes in, so the caller must place them at exactly that RVA inside a section and point the
 * matching data directory at them. sample_dll combines them into the reference DLL, and
 * resource_bomb_dll extends that sample with one more trailing section. Every multi-byte field is
 * little-endian and goes through put16/put32, which check bounds.
 */
#include "tests/pe/pe_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pe_test {
namespace {

// Rounds n up to a multiple of `to` and truncates the result to 32 bits: align(0x1C1, 0x200) =
// 0x200, and align(0, 0x200) = 0.
std::uint32_t align(std::uint64_t n, std::uint32_t to) { return static_cast<std::uint32_t>((n + to - 1) / to * to); }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Appends the bytes of s and one terminating NUL, the form the export, import and DLL name fields
// are read in.
void append_string(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}
// Zero-pads to the next multiple of n and leaves a size that is already aligned unchanged.
void pad_to(Bytes& out, std::size_t n) { out.resize(align(out.size(), static_cast<std::uint32_t>(n)), 0); }

// Widens each char to a little-endian 16-bit unit with a zero high byte and adds a 16-bit NUL, so
// "ab" becomes 61 00 62 00 00 00.
Bytes utf16z(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// One version block: header, key, value and children, each 4-aligned; the
// length covers the last child but not the padding after it.
Bytes version_block(const std::string& key, std::uint16_t type, const Bytes& value, std::uint16_t value_length,
                    const std::vector<Bytes>& children) {
  // The six header bytes (length, value length, type) stay zero until the final size is known.
  Bytes b(6, 0);
  append(b, utf16z(key));
  pad_to(b, 4);
  append(b, value);
  for (const Bytes& child : children) {
    pad_to(b, 4);
    append(b, child);
  }
  // The length is taken after the last child, so it excludes any padding a parent adds before the
  // next sibling; a size above 65535 is truncated by the cast.
  put16(b, 0, static_cast<std::uint16_t>(b.size()));
  put16(b, 2, value_length);
  put16(b, 4, type);
  return b;
}

}  // namespace

// at() throws std::out_of_range instead of writing past the buffer, so every field offset must
// already lie inside b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// The top byte is cast before shifting so that a value of 0x80 or more is not shifted into the
// sign bit of int.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// With five sections the section table ends at 0x138 + 5 * 40 = 0x200, so the headers fill exactly
// one file-alignment unit; a sixth section pushes them to 0x400.
Bytes build_dll(const DllPlan& plan) {
  const std::size_t n = plan.sections.size();
  const std::uint32_t headers_size = align(section_header(n), file_alignment);
  std::uint32_t image_size = plan.image_size;
  // When image_size is 0, SizeOfImage is the last section's RVA plus its virtual size (or its data
  // size), rounded up to 0x1000. For the sample, .reloc at 0x5000 with 16 bytes gives 0x6000. With
  // no sections it is just first_rva.
  if (!image_size) {
    image_size = plan.first_rva;
    if (n) {
      const SectionPlan& last = plan.sections.back();
      image_size =
          align(section_rva(n - 1, plan.first_rva) + (last.virtual_size ? last.virtual_size : last.data.size()),
                section_alignment);
    }
  }

  Bytes f(headers_size, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3c, e_lfanew);
  std::memcpy(&f[e_lfanew], "PE\0\0", 4);
  // i386 machine, section count, optional header size and image characteristics, at the standard
  // COFF file header offsets.
  put16(f, file_header, 0x14c);
  put16(f, file_header + 2, static_cast<std::uint16_t>(n));
  put16(f, file_header + 16, optional_header_size);
  put16(f, file_header + 18, plan.characteristics);
  const std::size_t oh = optional_header;
  // 0x10b marks a PE32 optional header; fields not written here, such as the checksum, stay zero
  // from the initial fill.
  put16(f, oh, 0x10b);
  put32(f, oh + 16, plan.entry_rva);
  put32(f, oh + 20, section_alignment);  // BaseOfCode
  put32(f, oh + 28, plan.base);
  put32(f, oh + 32, section_alignment);
  put32(f, oh + 36, file_alignment);
  put16(f, oh + 40, 4);  // operating system 4.0
  put16(f, oh + 48, 4);  // subsystem 4.0
  put32(f, oh + 56, image_size);
  put32(f, oh + 60, headers_size);
  put16(f, oh + 68, 2);  // GUI subsystem
  put16(f, oh + 70, plan.dll_characteristics);
  // Stack reserve and commit, then heap reserve and commit.
  put32(f, oh + 72, 0x200000);
  put32(f, oh + 76, 0x1000);
  put32(f, oh + 80, 0x100000);
  put32(f, oh + 84, 0x1000);
  // NumberOfRvaAndSizes is always 16, and all 16 entries are written from plan.directories.
  put32(f, oh + 92, 16);
  for (unsigned i = 0; i < 16; ++i) {
    put32(f, directory_entry(i), plan.directories[i].first);
    put32(f, directory_entry(i) + 4, plan.directories[i].second);
  }

  for (std::size_t i = 0; i < n; ++i) {
    const SectionPlan& s = plan.sections[i];
    const std::size_t h = section_header(i);
    // The raw size is the data rounded up to 0x200, and 0 for empty data; in that case
    // PointerToRawData is written as 0 as well.
    const std::uint32_t raw_size = align(s.data.size(), file_alignment);
    // Names longer than 8 bytes are cut; shorter ones keep the zero bytes already in the header.
    std::memcpy(&f[h], s.name.data(), std::min<std::size_t>(s.name.size(), 8));
    put32(f, h + 8, s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.data.size()));
    put32(f, h + 12, section_rva(i, plan.first_rva));
    put32(f, h + 16, raw_size);
    // Raw data starts at the current end of the file. That end is always a multiple of 0x200,
    // because the headers and every earlier section were padded to it.
    put32(f, h + 20, raw_size ? static_cast<std::uint32_t>(f.size()) : 0);
    put32(f, h + 36, s.characteristics);
    append(f, s.data);
    f.resize(f.size() + (raw_size - s.data.size()), 0);
  }
  return f;
}

// Lays out the 40-byte fixed part, then the address, name-pointer and ordinal tables (n entries
// each), then the DLL name and each export name. Every stored pointer is rva plus an offset into
// the returned bytes. For the sample (two exports, "sample.gau"), the tables end at 60, the DLL
// name sits at rva + 60, and the names follow at rva + 71 and rva + 83, 91 bytes in all.
Bytes export_directory(std::uint32_t rva, const std::string& dll_name, std::uint32_t ordinal_base,
                       const std::vector<NamedExport>& exports) {
  const auto n = static_cast<std::uint32_t>(exports.size());
  const std::uint32_t functions = 40, names = functions + 4 * n, ordinals = names + 4 * n;
  Bytes b(ordinals + 2 * n, 0);
  // Base, NumberOfFunctions and NumberOfNames. Names and address slots pair one to one, so name i
  // gets ordinal index i.
  put32(b, 16, ordinal_base);
  put32(b, 20, n);
  put32(b, 24, n);
  put32(b, 28, rva + functions);
  put32(b, 32, rva + names);
  put32(b, 36, rva + ordinals);
  // The Name field points just past the tables, where the DLL name is appended next.
  put32(b, 12, rva + static_cast<std::uint32_t>(b.size()));
  append_string(b, dll_name);
  for (std::uint32_t i = 0; i < n; ++i) {
    put32(b, functions + 4 * i, exports[i].rva);
    put32(b, names + 4 * i, rva + static_cast<std::uint32_t>(b.size()));
    put16(b, ordinals + 2 * i, static_cast<std::uint16_t>(i));
    append_string(b, exports[i].name);
  }
  return b;
}

// Writes n descriptors plus an all-zero terminating one, then for each DLL 16 bytes of thunks
// followed by its name padded to 4. The first 8 thunk bytes are the lookup table and the next 8
// the address table. Each holds one import by ordinal (high bit set, ordinal 1) and a zero
// terminator. For two DLLs the descriptors take 60 bytes, so the first address table lies at rva +
// 68.
Bytes import_directory(std::uint32_t rva, const std::vector<std::string>& dlls) {
  const auto n = static_cast<std::uint32_t>(dlls.size());
  Bytes b(20 * (n + 1), 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Lookup table and address table: one import by ordinal each.
    const auto thunks = rva + static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + 16, 0);
    put32(b, thunks - rva, 0x80000001u);
    put32(b, thunks - rva + 8, 0x80000001u);
    // OriginalFirstThunk at 0 and FirstThunk at +16 point into the thunks; Name at +12 points to
    // where the name is about to be appended.
    put32(b, 20 * i, thunks);
    put32(b, 20 * i + 16, thunks + 8);
    put32(b, 20 * i + 12, rva + static_cast<std::uint32_t>(b.size()));
    append_string(b, dlls[i]);
    pad_to(b, 4);
  }
  return b;
}

// The block size is 8 header bytes plus 2 per entry, with no padding, so four entries give 16.
Bytes relocation_block(std::uint32_t page, const std::vector<std::uint16_t>& entries) {
  Bytes b(8 + 2 * entries.size(), 0);
  put32(b, 0, page);
  put32(b, 4, static_cast<std::uint32_t>(b.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) put16(b, 8 + 2 * i, entries[i]);
  return b;
}

// Builds a three-level tree (type, id, language) whose table entries hold ids and offsets from the
// tree start. The order is: root table, each type's id table, one single-entry language table per
// resource, one 16-byte data entry per resource, then the data, each 8-aligned. For the sample
// (types 16 and 2), the id tables lie at 32 and 56, the language tables at 80 and 104 and the data
// entries at 128 and 144, so tables_end is 160.
ResourceTree resource_tree(std::uint32_t rva, const std::vector<ResourceItem>& resources) {
  // Distinct types in order of first appearance; items that share a type and an id are not merged.
  std::vector<std::uint32_t> types;
  for (const auto& r : resources)
    if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
  auto ids_of = [&](std::uint32_t type) {
    std::vector<const ResourceItem*> out;
    for (const auto& r : resources)
      if (r.type == type) out.push_back(&r);
    return out;
  };
  // Appends a directory header plus room for the entries, stores the count as id entries at offset
  // 14, and returns the table's offset.
  auto table = [](Bytes& b, std::size_t entries) {
    const auto at = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + 16 + 8 * entries, 0);
    put16(b, at + 14, static_cast<std::uint16_t>(entries));
    return at;
  };
  constexpr std::uint32_t subdirectory = 0x80000000u;

  Bytes b;
  const std::uint32_t root = table(b, types.size());
  std::vector<std::uint32_t> id_entries;
  for (std::size_t t = 0; t < types.size(); ++t) {
    const auto ids = ids_of(types[t]);
    const std::uint32_t id_table = table(b, ids.size());
    put32(b, root + 16 + 8 * t, types[t]);
    put32(b, root + 16 + 8 * t + 4, subdirectory | id_table);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      put32(b, id_table + 16 + 8 * i, ids[i]->id);
      id_entries.push_back(id_table + 16 + 8 * static_cast<std::uint32_t>(i));
    }
  }
  // Second pass, in the same order: a language table per id, then the data entries.
  std::vector<const ResourceItem*> order;
  for (std::uint32_t type : types)
    for (const ResourceItem* r : ids_of(type)) order.push_back(r);
  std::vector<std::uint32_t> lang_tables;
  // id_entries and order both list resources type by type in input order, so index i of each names
  // the same resource.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t lang_table = table(b, 1);
    put32(b, id_entries[i] + 4, subdirectory | lang_table);
    put32(b, lang_table + 16, order[i]->language);
    lang_tables.push_back(lang_table);
  }
  std::vector<std::uint32_t> data_entries;
  for (std::size_t i = 0; i < order.size(); ++i) {
    data_entries.push_back(static_cast<std::uint32_t>(b.size()));
    // A language entry points at its data entry without the high bit, which marks it as data
    // rather than a table.
    put32(b, lang_tables[i] + 16 + 4, static_cast<std::uint32_t>(b.size()));
    b.resize(b.size() + 16, 0);
  }
  const auto tables_end = static_cast<std::uint32_t>(b.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    pad_to(b, 8);
    // Only the data RVA is absolute; every offset inside the tables is relative to the tree start.
    put32(b, data_entries[i], rva + static_cast<std::uint32_t>(b.size()));
    put32(b, data_entries[i] + 4, static_cast<std::uint32_t>(order[i]->data.size()));
    append(b, order[i]->data);
  }
  return {b, tables_end};
}

// Nests the version blocks. VS_VERSION_INFO holds the 52-byte fixed part and two children:
// StringFileInfo, which holds the table named by table_key with one block per string, and
// VarFileInfo, which holds Translation. Text blocks have type 1 and a value length in 16-bit units
// including the NUL; binary blocks have type 0 and a length in bytes.
Bytes version_resource(const VersionPlan& plan) {
  Bytes fixed(52);
  for (std::size_t i = 0; i < 13; ++i) put32(fixed, 4 * i, plan.fixed[i]);
  std::vector<Bytes> strings;
  for (const auto& [key, value] : plan.strings) {
    const Bytes text = utf16z(value);
    strings.push_back(version_block(key, 1, text, static_cast<std::uint16_t>(text.size() / 2), {}));
  }
  Bytes pairs;
  for (const auto& [language, code_page] : plan.translations) {
    // Each translation is two 16-bit words, the language and then the code page.
    pairs.resize(pairs.size() + 4);
    put16(pairs, pairs.size() - 4, language);
    put16(pairs, pairs.size() - 2, code_page);
  }
  const Bytes table = version_block(plan.table_key, 1, {}, 0, strings);
  const Bytes string_info = version_block("StringFileInfo", 1, {}, 0, {table});
  const Bytes translation = version_block("Translation", 0, pairs, static_cast<std::uint16_t>(pairs.size()), {});
  const Bytes var_info = version_block("VarFileInfo", 1, {}, 0, {translation});
  return version_block("VS_VERSION_INFO", 0, fixed, 52, {string_info, var_info});
}

VersionPlan sample_version() {
  VersionPlan v;
  v.strings = {{"CompanyName", "Sample Works"}, {"FileVersion", "1.0.0"}, {"ProductName", "sample"}};
  return v;
}

// Reads the section count from the file itself. Returns PointerToRawData plus the offset for the
// first section whose raw span (SizeOfRawData bytes from VirtualAddress) holds rva. An RVA in zero
// fill only, or in the headers, throws std::out_of_range. Comparing rva - start avoids overflowing
// start + size.
std::size_t file_offset(const Bytes& file, std::uint32_t rva) {
  const std::size_t count = file.at(file_header + 2) | file.at(file_header + 3) << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t h = section_header(i);
    const std::uint32_t start = get32(file, h + 12);
    if (rva >= start && rva - start < get32(file, h + 16)) return get32(file, h + 20) + (rva - start);
  }
  throw std::out_of_range("no section holds RVA " + std::to_string(rva));
}

// The sections lie one page apart, .text at 0x1000 through .reloc at 0x5000, so SizeOfImage comes
// to 0x6000.
Sample sample_dll(const std::vector<std::string>& imports) {
  Sample s;
  DllPlan& d = s.plan;
  const std::uint32_t text = section_rva(0), data = section_rva(1), rdata = section_rva(2), rsrc = section_rva(3),
                      reloc = section_rva(4);
  d.entry_rva = text;
  d.sections.push_back({".text", code_section, {0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00}});  // mov eax,1; ret 12

  // Four words: the entry's absolute address, a plain 0x13, and the absolute addresses of word 1
  // and of word 0. Only words 0, 2 and 3 get relocation entries, and data_words records their
  // RVAs.
  Bytes words(16, 0);
  put32(words, 0, d.base + text);
  put32(words, 4, 0x13);
  put32(words, 8, d.base + data + 4);
  put32(words, 12, d.base + data);
  s.data_words[0] = data;
  s.data_words[1] = data + 8;
  s.data_words[2] = data + 12;
  d.sections.push_back({".data", data_section, words});

  // "ImportTable" names data + 8 and "Linkage" names data, with ordinals 1 and 2. export_size is
  // taken before any import bytes are appended.
  Bytes rd = export_directory(rdata, "sample.gau", 1, {{"ImportTable", data + 8}, {"Linkage", data}});
  s.export_rva = rdata;
  s.export_size = static_cast<std::uint32_t>(rd.size());
  s.import_rva = s.import_size = 0;
  if (!imports.empty()) {
    pad_to(rd, 4);
    s.import_rva = rdata + static_cast<std::uint32_t>(rd.size());
    // The directory size covers only the descriptors and their terminator, not the thunks and
    // names that follow them.
    s.import_size = 20 * static_cast<std::uint32_t>(imports.size() + 1);
    append(rd, import_directory(s.import_rva, imports));
  }
  d.sections.push_back({".rdata", rdata_section, rd});

  const ResourceTree tree =
      resource_tree(rsrc, {{16, 1, 0x409, version_resource(sample_version())}, {2, 4096, 0x409, {'B', 'M', 1, 2}}});
  s.resource_rva = rsrc;
  s.resource_tables_end = tree.tables_end;
  d.sections.push_back({".rsrc", rdata_section, tree.bytes});

  // ABSOLUTE padding first, so that the section's last bytes are not zero.
  const Bytes block = relocation_block(data, {0, highlow(0), highlow(8), highlow(12)});
  s.relocation_rva = reloc;
  s.relocation_size = static_cast<std::uint32_t>(block.size());
  d.sections.push_back({".reloc", 0x42000040, block});

  d.directories[0] = {s.export_rva, s.export_size};
  d.directories[1] = {s.import_rva, s.import_size};
  d.directories[2] = {rsrc, static_cast<std::uint32_t>(tree.bytes.size())};
  // Entries 0, 1, 2 and 5 are the export, import, resource and base relocation directories; import
  // stays {0, 0} when there are no imports.
  d.directories[5] = {reloc, s.relocation_size};
  return s;
}

}  // namespace pe_test

namespace pe_test {

// Appends a sixth section at 0x6000 whose raw data is only the tree. Its virtual size reaches to
// the next page boundary past the tree plus block_size, so the block exists only as zero fill and
// SizeOfImage grows to hold it. For 4096 languages the tree is 48 + 16 + 8 * 4096 + 16 = 32848
// bytes, so the block starts at rva + 0x9000.
Bytes resource_bomb_dll(std::uint32_t languages, std::uint32_t block_size) {
  Sample s = sample_dll();
  // Type 2 > id 4096 > `languages` entries, every one naming the same data
  // entry. Tree and block go in a trailing section (only the last section
  // may outgrow a page), the block in its zero fill.
  const std::uint32_t rva = section_rva(s.plan.sections.size());
  const std::uint32_t language_table = 2 * (16 + 8);
  const std::uint32_t data_entry = language_table + 16 + 8 * languages;
  const std::uint32_t tree_size = data_entry + 16;
  const std::uint32_t block_rva = rva + (tree_size + section_alignment - 1) / section_alignment * section_alignment;
  Bytes tree(tree_size, 0);
  put16(tree, 14, 1);
  put32(tree, 16, 2);
  put32(tree, 20, 0x80000000u | 24);
  put16(tree, 24 + 14, 1);
  put32(tree, 24 + 16, 4096);
  put32(tree, 24 + 20, 0x80000000u | language_table);
  // The count is stored in 16 bits, so the languages value must stay at or below 65535.
  put16(tree, language_table + 14, static_cast<std::uint16_t>(languages));
  for (std::uint32_t i = 0; i < languages; ++i) {
    put32(tree, language_table + 16 + 8 * i, i);
    put32(tree, language_table + 16 + 8 * i + 4, data_entry);
  }
  put32(tree, data_entry, block_rva);
  put32(tree, data_entry + 4, block_size);
  s.plan.directories[2] = {rva, tree_size};
  s.plan.sections.push_back({".bomb", rdata_section, tree, block_rva - rva + block_size});
  return build_dll(s.plan);
}

}  // namespace pe_test
