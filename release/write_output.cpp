// write_output OUT: standard input, whole, to OUT, as gaugehost writes its
// files (host/output): the release packer writes its zip through it, so that
// one piece of code decides how every output file is written.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "host/model/escape.h"
#include "host/output/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: write_output OUT < BYTES\nwrites standard input to OUT whole or not at all\n");
    return argc == 2 ? 0 : 2;
  }
  std::cin.exceptions(std::ios::badbit);
  try {
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(std::cin), {});
    output::write_file_atomically(argv[1], bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_output: %s\n", model::escape(e.what()).c_str());
    return 1;
  }
  return 0;
}
