// fuzz_replay FILE|DIR...: every input that once crashed a fuzzer or the
// host, through both fuzzers' drive functions, in the normal build. A crash
// ends the program (the test fails, the last file named on stderr is the
// culprit); an exception that escapes a drive function is reported and
// fails it too.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/drive.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay FILE|DIR...\n");
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) {
      inputs.emplace_back(argv[i]);
      continue;
    }
    for (const fs::directory_entry& e : fs::directory_iterator(argv[i]))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  int failed = 0;
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
      return 1;
    }
    for (const auto& [name, drive] :
         {std::pair{"pe_loader", &fuzz::drive_pe_loader}, std::pair{"host_loader", &fuzz::drive_host_loader}}) {
      std::fprintf(stderr, "%s: %s\n", name, path.filename().c_str());
      try {
        drive(bytes);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_replay: %s escaped %s's drive: %s\n", path.c_str(), name, e.what());
        ++failed;
      }
    }
  }
  std::fprintf(stderr, "fuzz_replay: %zu inputs, %d failed\n", inputs.size(), failed);
  return failed || inputs.empty() ? 1 : 0;
}
