// pe_dump FILE [--map BASE OUT]: prints what the reader makes of a DLL as
// JSON, and optionally writes its layout at BASE, so that an independent
// reader can be compared with it field by field.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/pe/pe_image.h"

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Prints one JSON object. Sections are listed as [name, rva, virtual size, raw offset, raw size,
// characteristics], exports as [ordinal, rva, name] and resources as [type, id, language, size].
// Reading a resource can throw pe::Error partway through, leaving the output incomplete.
void dump(const pe::Image& img) {
  std::printf("{\"base\": %u, \"image_size\": %u, \"entry\": %u, \"dll_characteristics\": %u,\n", img.preferred_base(),
              img.image_size(), img.entry_rva(), img.dll_characteristics());
  std::printf("\"sections\": [");
  const char* sep = "";
  for (const auto& s : img.sections()) {
    std::printf("%s[%s, %u, %u, %u, %u, %u]", sep, quoted(s.name).c_str(), s.rva, s.virtual_size, s.raw_offset,
                s.raw_size, s.characteristics);
    sep = ", ";
  }
  std::printf("],\n\"exports\": [");
  sep = "";
  for (const auto& e : img.exports()) {
    std::printf("%s[%u, %u, %s]", sep, e.ordinal, e.rva, quoted(e.name).c_str());
    sep = ", ";
  }
  std::printf("],\n\"dll_name\": %s,\n\"imports\": [", quoted(img.export_dll_name()).c_str());
  sep = "";
  for (const auto& name : img.imported_dlls()) {
    std::printf("%s%s", sep, quoted(name).c_str());
    sep = ", ";
  }
  std::printf("],\n\"relocations\": [");
  sep = "";
  for (const auto rva : img.relocated_words()) {
    std::printf("%s%u", sep, rva);
    sep = ", ";
  }
  std::printf("],\n\"resources\": [");
  sep = "";
  for (const auto& r : img.resources()) {
    std::printf("%s[%u, %u, %u, %zu]", sep, r.type, r.id, r.language, img.resource(r.type, r.id, r.language)->size());
    sep = ", ";
  }
  std::printf("]");
  // Only the first type-16 (version) resource is parsed; without one, the "version" key is left
  // out.
  for (const auto& r : img.resources()) {
    if (r.type != 16) continue;
    const pe::VersionInfo v = pe::parse_version(*img.resource(r.type, r.id, r.language));
    std::printf(",\n\"version\": {\"fixed\": [%u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u], \"table\": %s, ",
                v.signature, v.struct_version, v.file_version_ms, v.file_version_ls, v.product_version_ms,
                v.product_version_ls, v.flags_mask, v.flags, v.os, v.file_type, v.file_subtype, v.date_ms, v.date_ls,
                quoted(v.string_table_key).c_str());
    std::printf("\"strings\": [");
    sep = "";
    for (const auto& [key, value] : v.strings) {
      std::printf("%s[%s, %s]", sep, quoted(key).c_str(), quoted(value).c_str());
      sep = ", ";
    }
    std::printf("], \"translations\": [");
    sep = "";
    for (const auto& [language, code_page] : v.translations) {
      std::printf("%s[%u, %u]", sep, language, code_page);
      sep = ", ";
    }
    std::printf("]}");
    break;
  }
  std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: pe_dump FILE [--map BASE OUT]\n");
    return 0;
  }
  // Accepts exactly FILE, or FILE --map BASE OUT; anything else is a usage error with exit code 2.
  if (argc != 2 && !(argc == 5 && std::strcmp(argv[2], "--map") == 0)) {
    std::fprintf(stderr, "usage: pe_dump FILE [--map BASE OUT]\n");
    return 2;
  }
  // Only pe::Error is caught; reader errors and write failures both exit 1. The JSON is printed
  // before mapping, so a failing map still leaves the dump on stdout.
  try {
    const pe::Image img = pe::Image::from_file(argv[1]);
    dump(img);
    if (argc == 5) {
      // Base 0 lets strtoul take a 0x prefix for hex; text it cannot parse gives 0.
      const auto base = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
      const auto image = img.map(base);
      std::ofstream out(argv[4], std::ios::binary);
      if (!out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
        std::fprintf(stderr, "pe_dump: cannot write %s\n", argv[4]);
        return 1;
      }
    }
  } catch (const pe::Error& e) {
    std::fprintf(stderr, "pe_dump: %s\n", e.what());
    return 1;
  }
  return 0;
}
