// libFuzzer target: any bytes loaded, walked, checked, drawn and run by the
// emulated panel host (drive_host_loader.cpp). A crash, a sanitizer report,
// a hang or an exception that escapes is a bug.
#include "fuzz/drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::drive_host_loader({data, size});
  return 0;
}
