// The library entry point: loading and unloading always succeed, and the
// module has nothing to set up or tear down.
#include <cstdint>

extern "C" int __stdcall DllEntry(void* /*module*/, std::uint32_t /*reason*/, void* /*reserved*/) { return 1; }
