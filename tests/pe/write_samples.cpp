// pe_samples DIR: writes the synthesized reference DLLs, for the independent
// reader's check and as fuzzing seeds.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/pe/pe_builder.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: pe_samples DIR\nwrites sample.dll, sample_imports.dll and resource_bomb.dll into DIR\n");
    return argc == 2 ? 0 : 2;
  }
  const std::pair<const char*, pe_test::Bytes> files[] = {
      {"sample.dll", pe_test::sample_dll().bytes()},
      {"sample_imports.dll", pe_test::sample_dll({"KERNEL32.dll", "USER32.dll"}).bytes()},
      // 16,384 languages naming one 15 MiB block: 240 GiB for a reader that copies.
      {"resource_bomb.dll", pe_test::resource_bomb_dll(16384, 15u << 20)},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::ofstream out(path, std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      std::fprintf(stderr, "pe_samples: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
