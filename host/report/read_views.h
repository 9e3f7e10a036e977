// `gaugehost read` for people and for programs: each needle's reading for
// each raw value, written as the values come, so that any number of them
// runs in the same memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/fpu_state.h"

namespace report {

// A needle as read names it: its gauge (the module's bytes, escaped on the
// way out), its place in the element tree, its bitmap and its record.
struct ReadNeedle {
  std::string gauge, place;
  std::uint32_t resource = 0, address = 0;
};

class ReadView {
 public:
  virtual ~ReadView() = default;
  // One raw value, as given (unescaped) and as bits, with each needle's
  // reading in the needles' order.
  virtual void add(std::string_view raw, std::uint64_t raw_bits,
                   const std::vector<std::optional<double>>& readings) = 0;
  // After the last value.
  virtual void finish() = 0;
};

// A line per needle and value, the value first when `named`.
std::unique_ptr<ReadView> read_text(std::FILE* out, const std::vector<ReadNeedle>& needles, bool named);
// docs/json.md's read document; everything before its raws is written at once.
std::unique_ptr<ReadView> read_json(std::FILE* out, const std::string& file, std::uint32_t base,
                                    const panel::FpuState& fpu, const std::vector<ReadNeedle>& needles);

}  // namespace report
