// What each fuzzer does with one input: the fuzzers (the clang build, under
// the sanitizers) and fuzz_replay (the normal build, an ordinary test that
// runs every committed input again) call the same functions.
#pragma once
#include <cstdint>
#include <span>

namespace fuzz {

// Any bytes through the PE reader and every query on what it accepts.
// pe::Error is the only acceptable outcome for bad input; a broken invariant
// traps, and any other exception escapes.
void drive_pe_loader(std::span<const std::uint8_t> bytes);

// Any bytes loaded by the emulated panel host as a gauge module: its records
// walked into the model once, the static checks run over that model, the
// first gauge drawn from it, every needle read, the mouse regions installed,
// then the whole lifecycle to the unload. emu::Error and pe::Error are the
// only acceptable outcomes (the drawing's own refusals, std::runtime_error,
// around it alone); any other exception escapes.
void drive_host_loader(std::span<const std::uint8_t> bytes);

}  // namespace fuzz
