// libFuzzer target: any bytes through the PE reader (drive_pe_loader.cpp).
#include "fuzz/drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::drive_pe_loader({data, size});
  return 0;
}
