// Export, import, relocation and resource directories: every limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pe/pe_test_support.h"

namespace pe_test {
namespace {

using ::testing::ElementsAre;

// Patches the sample's word at `rva` (plus `field`) and returns the file.
Bytes patched(Bytes b, std::uint32_t rva, std::uint32_t value) {
  // file_offset throws unless the RVA lies in some section's raw data, so only bytes the file
  // holds can be patched.
  put32(b, file_offset(b, rva), value);
  return b;
}
// Changes only the size word of data directory `index`; the RVA stays.
Bytes with_directory_size(Bytes b, unsigned index, std::uint32_t size) {
  put32(b, directory_entry(index) + 4, size);
  return b;
}
// Built once at static initialization; tests copy its plan or bytes.
const Sample sample = sample_dll();
const Sample sample_with_imports = sample_dll({"KERNEL32.dll"});
// Offsets into the sample's resource tree: the version's id entry, its
// language entry and its data entry (types in order 16, then 2).
constexpr std::uint32_t version_id_entry = 48, version_language_entry = 96, version_data_entry = 128;
// First entry of the root table, the one for type 16.
constexpr std::uint32_t type_entry = 16;

// Exports come in name-table order with ordinal base + slot. Lookup by name is case sensitive, and
// a miss throws with the name in the message.
TEST(PeExports, ByNameOrdinalAndDirectoryName) {
  const pe::Image img = pe::Image::from_bytes(sample.bytes());
  ASSERT_EQ(img.exports().size(), 2u);
  EXPECT_EQ(img.exports()[0].name, "ImportTable");
  EXPECT_EQ(img.exports()[0].ordinal, 1u);
  EXPECT_EQ(img.exports()[1].name, "Linkage");
  EXPECT_EQ(img.exports()[1].ordinal, 2u);
  EXPECT_EQ(img.export_rva("Linkage"), sample.data_words[0]);
  EXPECT_EQ(img.export_rva("ImportTable"), sample.data_words[1]);
  EXPECT_EQ(img.export_dll_name(), "sample.gau");
  try {
    (void)img.export_rva("linkage");
    FAIL() << "a name differing in case was found";
  } catch (const pe::Error& e) {
    EXPECT_STREQ(e.what(), "missing export: linkage");
  }
}

// The 12-byte table replaces the address table: AddressOfFunctions moves to it and
// NumberOfFunctions becomes 3, while the single name still maps to slot 0. With base 5 the named
// slot is ordinal 5, zero slot 1 is not listed, and slot 2 is listed without a name as ordinal 7.
TEST(PeExports, OrdinalOnlySlotsAndUnusedSlots) {
  DllPlan plan = sample.plan;
  Bytes dir = export_directory(0x3000, "x.gau", 5, {{"B", 0x2000}});
  // Three address slots, one named; slot 1 is unused, slot 2 by ordinal only.
  Bytes table(12, 0);
  put32(table, 0, 0x2000);
  put32(table, 8, 0x2004);
  const auto tables = static_cast<std::uint32_t>(dir.size());
  dir.insert(dir.end(), table.begin(), table.end());
  put32(dir, 20, 3);
  put32(dir, 28, 0x3000 + tables);
  plan.sections[2].data = dir;
  plan.directories[0] = {0x3000, static_cast<std::uint32_t>(dir.size())};
  const pe::Image img = pe::Image::from_bytes(build_dll(plan));
  ASSERT_EQ(img.exports().size(), 2u);
  EXPECT_EQ(img.exports()[0].name, "B");
  EXPECT_EQ(img.exports()[0].ordinal, 5u);
  EXPECT_EQ(img.exports()[1].name, "");
  EXPECT_EQ(img.exports()[1].ordinal, 7u);
  EXPECT_EQ(img.exports()[1].rva, 0x2004u);
}

TEST(PeImports, NoDirectoryMeansNoImports) {
  EXPECT_TRUE(pe::Image::from_bytes(sample.bytes()).imported_dlls().empty());
}

TEST(PeImports, EachFunctionWithItsAddressTableWord) {
  // The import directory sits at 0x305C whatever the DLL count, since it follows the padded export
  // directory, so sample_with_imports' RVA serves here.
  const pe::Image img = pe::Image::from_bytes(sample_dll({"KERNEL32.dll", "USER32.dll"}).bytes());
  ASSERT_EQ(img.imports().size(), 2u);
  const std::uint32_t rva = sample_with_imports.import_rva;
  // Each descriptor's lookup table comes first, then its address table.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(img.imports()[i].dll, i ? "USER32.dll" : "KERNEL32.dll");
    EXPECT_EQ(img.imports()[i].name, "");
    EXPECT_EQ(img.imports()[i].ordinal, 1u);
  }
  // Three 20-byte descriptors (two plus the terminator) come first, so the first lookup table is
  // at +60 and its address table at +68.
  EXPECT_EQ(img.imports()[0].iat_rva, rva + 60 + 8);
  EXPECT_NE(img.imports()[1].iat_rva, img.imports()[0].iat_rva);
}

TEST(PeResources, ABombIsListedBySizeAndReadWithinTheBudget) {
  // 4096 languages naming one 15 MiB block of zero fill: 60 GiB if copied.
  const pe::Image img = pe::Image::from_bytes(resource_bomb_dll(4096, 15u << 20));
  ASSERT_EQ(img.resources().size(), 4096u);
  for (const pe::ResourceKey& k : img.resources()) EXPECT_EQ(img.resource_size(k.type, k.id, k.language), 15u << 20);
  // Every view ends in zero fill. The budget error must come on the fifth view, since five 15 MiB
  // blocks would pass 64 MiB.
  std::uint64_t read = 0;
  try {
    for (const pe::ResourceKey& k : img.resources()) {
      const auto view = img.resource(k.type, k.id, k.language);
      ASSERT_TRUE(view);
      EXPECT_EQ((*view)[view->size() - 1], 0);
      read += view->size();
    }
    ADD_FAILURE() << "no budget";
  } catch (const pe::Error& e) {
    EXPECT_EQ(e.code, "budget.resource-bytes") << e.what();
  }
  EXPECT_EQ(read, 4 * (15ull << 20));  // four fit within 64 MiB
}

// Resources are listed in tree order, so type 2 comes second; a miss on language, id or type gives
// a false result.
TEST(PeResources, KeysAndData) {
  const pe::Image img = pe::Image::from_bytes(sample.bytes());
  ASSERT_EQ(img.resources().size(), 2u);
  EXPECT_EQ(img.resources()[1].type, 2u);
  EXPECT_EQ(img.resources()[1].id, 4096u);
  EXPECT_EQ(img.resources()[1].language, 0x409u);
  EXPECT_THAT(*img.resource(2, 4096, 0x409), ElementsAre('B', 'M', 1, 2));
  const auto version = img.resource(16, 1, 0x409);
  ASSERT_TRUE(version);
  EXPECT_EQ(std::vector<std::uint8_t>(version->begin(), version->end()), version_resource(sample_version()));
  EXPECT_EQ(img.resource_size(16, 1, 0x409), version->size());
  EXPECT_FALSE(img.resource_size(2, 4096, 0x407));
  EXPECT_FALSE(img.resource(2, 4096, 0x407));
  EXPECT_FALSE(img.resource(2, 4097, 0x409));
  EXPECT_FALSE(img.resource(3, 4096, 0x409));
}

TEST(PeResources, NamedEntriesAreSkipped) {
  Bytes b = sample.bytes();
  // Setting the high bit of this entry's first word turns type 16 into a named entry.
  const std::size_t entry = file_offset(b, sample.resource_rva + type_entry);
  put32(b, entry, 0x80000000u | 0x300);  // type 16 becomes a name (never read)
  const pe::Image img = pe::Image::from_bytes(b);
  ASSERT_EQ(img.resources().size(), 1u);
  EXPECT_EQ(img.resources()[0].type, 2u);
}

// A tree of `types` types, each with a table of one id and a table of one
// language of its own, all naming one data entry; the root also holds
// `named` named entries, skipped but walked.
Bytes resource_tree_of_tables(std::uint32_t types, std::uint32_t named) {
  // The root holds the named entries first, each with name offset 0, then types 100, 101 and so
  // on. Each type then has a 24-byte id table and a 24-byte language table. One shared data entry
  // follows, with its 4 zero data bytes at rva + data_entry + 16.
  const std::uint32_t rva = sample.resource_rva;
  const std::uint32_t tables = 16 + 8 * (named + types), data_entry = tables + 48 * types;
  Bytes t(data_entry + 16 + 4, 0);
  put16(t, 12, static_cast<std::uint16_t>(named));
  put16(t, 14, static_cast<std::uint16_t>(types));
  for (std::uint32_t i = 0; i < named; ++i) put32(t, 16 + 8 * i, 0x80000000u);
  for (std::uint32_t i = 0; i < types; ++i) {
    const std::uint32_t entry = 16 + 8 * (named + i), id_table = tables + 48 * i, language_table = id_table + 24;
    put32(t, entry, 100 + i);
    put32(t, entry + 4, 0x80000000u | id_table);
    put16(t, id_table + 14, 1);
    put32(t, id_table + 16, 1);
    put32(t, id_table + 20, 0x80000000u | language_table);
    put16(t, language_table + 14, 1);
    put32(t, language_table + 16, 0x409);
    put32(t, language_table + 20, data_entry);
  }
  put32(t, data_entry, rva + data_entry + 16);
  put32(t, data_entry + 4, 4);
  DllPlan plan = sample.plan;
  plan.sections[3].data = t;
  plan.directories[2] = {rva, static_cast<std::uint32_t>(t.size())};
  // Dropping .reloc and its directory makes .rsrc the last section, the only one allowed to run
  // past its page.
  plan.sections.resize(4);  // the large .rsrc goes last
  plan.directories[5] = {};
  return build_dll(plan);
}

TEST(PeResources, TheWalkStopsOnItsByteBudgetKeepingWhatItListed) {
  // 16 + 8 * (3 + 14563) bytes of root, 64 a type below it: the budget to the byte.
  constexpr std::uint32_t types = 14563;
  // Each type costs 64 walked bytes: its id table (24), its language table (24) and the shared
  // data entry (16). With 3 named entries the total equals the budget. A fourth entry adds 8 bytes
  // to the root, so the walk stops inside the last type and leaves that type unlisted.
  static_assert(16 + 8 * (3 + types) + 64 * types == pe::max_resource_directory_bytes);
  const pe::Image edge = pe::Image::from_bytes(resource_tree_of_tables(types, 3));
  EXPECT_THAT(edge.resource_problems(), ::testing::IsEmpty());
  EXPECT_EQ(edge.resources().size(), types);
  const pe::Image past = pe::Image::from_bytes(resource_tree_of_tables(types, 4));
  ASSERT_EQ(past.resource_problems().size(), 1u);
  EXPECT_THAT(past.resource_problems()[0],
              ::testing::StartsWith("resource directory passes the budget of 1048576 bytes walked at offset "));
  EXPECT_EQ(past.resources().size(), types - 1);
  EXPECT_EQ(past.resources().back().type, 100 + types - 2);
}

// A fault of the resource directory: the file loads, the fault is one
// problem line, and the resources the walk could read are listed.
struct ResourceFault {
  const char* what;
  Bytes (*file)();
  const char* problem;
  // Types of the resources still listed, in listing order.
  std::vector<std::uint32_t> types_listed;
};
void PrintTo(const ResourceFault& f, std::ostream* os) { *os << f.what; }
class ResourceFaultTest : public ::testing::TestWithParam<ResourceFault> {};

// The problem list must hold exactly the expected line, and every resource the walk lists must
// still be readable.
TEST_P(ResourceFaultTest, IsAProblemLineAndTheRestIsListed) {
  const pe::Image img = pe::Image::from_bytes(GetParam().file());
  EXPECT_THAT(img.resource_problems(), ElementsAre(GetParam().problem));
  std::vector<std::uint32_t> types;
  for (const pe::ResourceKey& k : img.resources()) {
    types.push_back(k.type);
    EXPECT_TRUE(img.resource(k.type, k.id, k.language));
  }
  EXPECT_EQ(types, GetParam().types_listed);
}

// Offsets follow the sample tree: the root at 0, the version id entry at 48, its language entry at
// 96, the data entries at 128 (version) and 144 (bitmap), and the tables ending at 0xa0.
const ResourceFault resource_faults[] = {
    {"data entry past the directory size",
     [] { return with_directory_size(sample.bytes(), 2, sample.resource_tables_end - 1); },
     "resource 2/4096/1033: data entry at offset 0x90 runs past the resource directory size 0x9f; its size cannot "
     "be read",
     {16}},
    {"data past SizeOfImage",
     [] {
       // The size is set so that the version data ends one byte past 0x6000: 0x6000 - 0x40a0 + 1 =
       // 0x1f61.
       Bytes b = sample.bytes();
       const std::size_t entry = file_offset(b, sample.resource_rva + version_data_entry);
       put32(b, entry + 4, 0x6000 - get32(b, entry) + 1);
       return b;
     },
     "resource 16/1/1033: data at RVA 0x40a0 size 0x1f61 runs past SizeOfImage 0x6000",
     {2}},
    {"id table leading back to the root",
     [] {
       Bytes b = sample.bytes();
       // Subdirectory offset 0 sends the version's id entry back to the root, and the walk stops
       // with nothing listed.
       put32(b, file_offset(b, sample.resource_rva + version_id_entry + 4), 0x80000000u);
       return b;
     },
     "resource directory loop: table at offset 0x0 is reached twice; the walk stops there",
     {}},
    {"language entry leading to a table",
     [] {
       Bytes b = sample.bytes();
       // 0x50 is the version's own language table, reached again from its language entry.
       put32(b, file_offset(b, sample.resource_rva + version_language_entry + 4), 0x80000000u | 0x50);
       return b;
     },
     "resource language entry 16/1/1033 at offset 0x60 leads to a table below the language level",
     {2}},
    {"type entry leading to data",
     [] {
       Bytes b = sample.bytes();
       // Without the high bit, the type entry names the version's data entry directly.
       put32(b, file_offset(b, sample.resource_rva + type_entry + 4), version_data_entry);
       return b;
     },
     "resource type entry 16 at offset 0x10 leads to data above the language level",
     {2}},
    {"table with more entries than the directory holds",
     [] {
       Bytes b = sample.bytes();
       // 256 root entries need 16 + 8 * 256 = 2064 bytes, more than the 0x21c-byte directory.
       put16(b, file_offset(b, sample.resource_rva + 14), 0x100);
       return b;
     },
     "resource table at offset 0x0 lists 256 entries, which run past the resource directory size 0x21c",
     {}},
};
INSTANTIATE_TEST_SUITE_P(PeDirectories, ResourceFaultTest, ::testing::ValuesIn(resource_faults));

// Each row builds file(0) ending exactly at the limit and file(1) one unit past it. For the
// directory sizes, rva + size is 0x6000 + over.
const EdgePair directory_edges[] = {
    {"export directory vs SizeOfImage",
     [](std::uint32_t over) { return with_directory_size(sample.bytes(), 0, 0x6000 - sample.export_rva + over); },
     "export directory at RVA 0x3000 size 0x3001 runs past SizeOfImage 0x6000"},
    {"import directory vs SizeOfImage",
     [](std::uint32_t over) {
       return with_directory_size(sample_with_imports.bytes(), 1, 0x6000 - sample_with_imports.import_rva + over);
     },
     "import directory at RVA 0x305c size 0x2fa5 runs past SizeOfImage 0x6000"},
    {"resource directory vs SizeOfImage",
     [](std::uint32_t over) { return with_directory_size(sample.bytes(), 2, 0x6000 - sample.resource_rva + over); },
     "resource directory at RVA 0x4000 size 0x2001 runs past SizeOfImage 0x6000"},
    {"relocation directory vs SizeOfImage",
     [](std::uint32_t over) { return with_directory_size(compact_sample(), 5, sample.relocation_size + over); },
     "relocation directory at RVA 0x5000 size 0x11 runs past SizeOfImage 0x5010"},
    {"relocation block vs its directory",
     [](std::uint32_t over) {
       // The block size grows by 2 so that it stays even and only its end, 0x5012, passes the
       // directory end.
       return patched(sample.bytes(), sample.relocation_rva + 4, sample.relocation_size + 2 * over);
     },
     "relocation block at RVA 0x5000 size 0x12 runs past the directory end 0x5010"},
    {"relocated word vs SizeOfImage",
     [](std::uint32_t over) {
       // Block page at the last page, its last entry at the page's last word.
       Bytes b = patched(sample.bytes(), sample.relocation_rva, 0x5000);
       // With the page at 0x5000, entry 3 at 0xFFC patches 0x5FFC to 0x5FFF, the last word of the
       // image; at 0xFFD it ends one byte past.
       put16(b, file_offset(b, sample.relocation_rva + 14), highlow(static_cast<std::uint16_t>(0xFFC + over)));
       return b;
     },
     "relocation block at RVA 0x5000 entry 3 patches RVA 0x5ffd, past the image end 0x6000"},
    {"export name length",
     [](std::uint32_t over) {
       DllPlan plan = sample.plan;
       // A 40-byte directory covers only the fixed part. The name starts at 0x3038, after the 50
       // bytes of tables and the 6 bytes of "x.gau".
       plan.sections[2].data = export_directory(0x3000, "x.gau", 1, {{std::string(512 + over, 'n'), 0x2000}});
       plan.directories[0] = {0x3000, 40};
       return build_dll(plan);
     },
     "unterminated: export name 0 at RVA 0x3038 has no NUL within 512 characters"},
    {"export address table vs SizeOfImage",
     [](std::uint32_t over) { return patched(sample.bytes(), sample.export_rva + 28, 0x6000 - 8 + over); },
     "export address table at RVA 0x5ff9 (0x8 bytes) runs past the image end 0x6000"},
    {"export name table vs SizeOfImage",
     [](std::uint32_t over) { return patched(sample.bytes(), sample.export_rva + 32, 0x6000 - 8 + over); },
     "export name table at RVA 0x5ff9 (0x8 bytes) runs past the image end 0x6000"},
    {"export ordinal table vs SizeOfImage",
     [](std::uint32_t over) { return patched(sample.bytes(), sample.export_rva + 36, 0x6000 - 4 + over); },
     "export ordinal table at RVA 0x5ffd (0x4 bytes) runs past the image end 0x6000"},
    {"export name's slot vs address table",
     [](std::uint32_t over) {
       // Second ordinal-table entry: name 1 maps to slot 1, the last of two slots, and at 2 it
       // names a slot that does not exist.
       Bytes b = sample.bytes();
       put16(b, file_offset(b, get32(b, file_offset(b, sample.export_rva + 36))) + 2,
             static_cast<std::uint16_t>(1 + over));
       return b;
     },
     "export name 1 names address slot 2 of 2"},
    {"exported RVA vs SizeOfImage",
     [](std::uint32_t over) {
       Bytes b = sample.bytes();
       // The first address slot becomes 0x5FFF, the last byte inside the image, and 0x6000 one
       // past.
       put32(b, file_offset(b, get32(b, file_offset(b, sample.export_rva + 28))), 0x6000 - 1 + over);
       return b;
     },
     "export ordinal 1 points at RVA 0x6000, outside the image"},
    {"export ordinals vs 65535",
     [](std::uint32_t over) { return patched(sample.bytes(), sample.export_rva + 16, 0x10000 - 2 + over); },
     "export ordinals 65535+2 run past 65535"},
};
INSTANTIATE_TEST_SUITE_P(PeDirectories, EdgePairTest, ::testing::ValuesIn(directory_edges));

const Malformed directory_cases[] = {
    {"export directory smaller than its fixed part", [] { return with_directory_size(sample.bytes(), 0, 39); },
     "export directory at RVA 0x3000 is 0x27 bytes, needs 0x28"},
    {"export directory RVA wraps",
     [] {
       // 0xFFFFFFF0 + 0x20 exceeds 32 bits, so the directory end wraps around to a small value.
       Bytes b = sample.bytes();
       put32(b, directory_entry(0), 0xFFFFFFF0u);
       return with_directory_size(b, 0, 0x20);
     },
     "export directory at RVA 0xfffffff0 size 0x20 runs past SizeOfImage"},
    {"export address table larger than ordinals allow",
     [] { return patched(sample.bytes(), sample.export_rva + 20, 0x10001); },
     "export address table holds 65537 entries (at most 65536)"},
    {"more export names than addresses", [] { return patched(sample.bytes(), sample.export_rva + 24, 3); },
     "export name table holds 3 names for 2 addresses"},
    {"export directory name runs to the image end",
     [] { return patched(compact_sample(), sample.export_rva + 12, 0x500F); },
     "unterminated: export directory name at RVA 0x500f runs to the image end 0x5010"},
    {"import directory without its terminating entry",
     [] { return with_directory_size(sample_with_imports.bytes(), 1, 20); },
     "import directory at RVA 0x305c has no terminating entry within its 0x14 bytes"},
    {"imported DLL name runs to the image end",
     [] {
       // SizeOfImage 0x5010 ends right after the .reloc bytes. The name at 0x500F is their last,
       // non-zero byte, so no NUL lies inside the image.
       Bytes b = sample_with_imports.bytes();
       set_image_size(b, 0x5010);
       return patched(b, sample_with_imports.import_rva + 12, 0x500F);
     },
     "unterminated: imported DLL name 0 at RVA 0x500f runs to the image end 0x5010"},
    {"relocation block shorter than its header", [] { return patched(sample.bytes(), sample.relocation_rva + 4, 7); },
     "relocation block at RVA 0x5000 has invalid size 0x7"},
    {"relocation block of odd size", [] { return patched(sample.bytes(), sample.relocation_rva + 4, 15); },
     "relocation block at RVA 0x5000 has invalid size 0xf"},
    {"relocation directory ending inside a block header",
     [] { return with_directory_size(sample.bytes(), 5, sample.relocation_size + 4); },
     "relocation block at RVA 0x5010 header runs past the directory end 0x5014"},
    {"relocation of an unknown type",
     [] {
       // Entry 1, at block offset 10, is the first HIGHLOW entry; it becomes type 10 at offset 0.
       Bytes b = sample.bytes();
       put16(b, file_offset(b, sample.relocation_rva + 10), 0xA000);  // DIR64
       return b;
     },
     "relocation block at RVA 0x5000 entry 1 has unsupported type 10"},
};
INSTANTIATE_TEST_SUITE_P(PeDirectories, MalformedTest, ::testing::ValuesIn(directory_cases));

}  // namespace
}  // namespace pe_test
