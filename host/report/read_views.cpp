/*
 * Streams `gaugehost read` output as each raw value arrives, so memory does not grow with the
 * number of raws. ReadText writes one line per needle per raw, prefixed with the raw when named.
 * ReadJson serializes its head with an empty raws array and writes everything up to that array's
 * opening bracket at once. It keeps the rest of the document for finish, and add splices each
 * raw's entry in between. Calls must therefore go construction, any number of adds, then finish
 * exactly once.
 */
#include "host/report/read_views.h"

#include <bit>
#include <nlohmann/json.hpp>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/report/json_text.h"
#include "host/report/module_views.h"

namespace report {
namespace {

class ReadText : public ReadView {
 public:
  // Each needle's fixed label is built once here, so add only appends the reading.
  ReadText(std::FILE* out, const std::vector<ReadNeedle>& needles, bool named) : out_(out), named_(named) {
    for (const ReadNeedle& n : needles)
      names_.push_back(model::escape(n.gauge) + " needle " + std::to_string(n.resource) + " (tree " + n.place +
                       ", record " + emu::hex(n.address) + "): ");
  }
  void add(std::string_view raw, std::uint64_t, const std::vector<std::optional<double>>& readings) override {
    // The raw prefix appears only when named, and it is escaped because it is text the caller
    // supplied.
    const std::string prefix = named_ ? "raw " + model::escape(raw) + ": " : std::string();
    for (std::size_t i = 0; i < names_.size(); ++i) {
      std::fputs(prefix.c_str(), out_);
      std::fputs(names_[i].c_str(), out_);
      // value() throws std::bad_optional_access if a needle returned no reading.
      std::fputs(emu::shortest(readings[i].value()).c_str(), out_);
      std::fputc('\n', out_);
    }
  }
  void finish() override {}

 private:
  std::FILE* out_;
  bool named_;
  std::vector<std::string> names_;  // each needle's line up to its reading
};

// The document with no raws, then each raw's entry as it is read, laid out
// as one dump of the whole document would be.
class ReadJson : public ReadView {
 public:
  ReadJson(std::FILE* out, nlohmann::json head) : out_(out) {
    head["raws"] = nlohmann::json::array();
    const std::string text = json_text(head);
    // nlohmann::json sorts object keys, so raws is the last key and its "[]" is the last one in
    // the text. Writing through empty + 1 emits the '['; end_ keeps the "]" and every closing
    // brace after it.
    const auto empty = text.rfind("[]");
    std::fwrite(text.data(), 1, empty + 1, out_);
    end_ = text.substr(empty + 1);
  }
  void add(std::string_view raw, std::uint64_t raw_bits, const std::vector<std::optional<double>>& readings) override {
    nlohmann::json list = nlohmann::json::array();
    for (const std::optional<double>& r : readings) list.push_back(number_json(r.value()));
    // count_++ puts the first entry on a fresh line after '[' and each later one after a comma.
    std::string text =
        (count_++ ? ",\n" : "\n") + json_text({{"raw", model::escape(raw)},
                                               {"raw_bits", pe::hex(raw_bits, 16)},
                                               {"raw_value", number_json(std::bit_cast<double>(raw_bits))},
                                               {"readings", list}});
    // Every line of the entry is indented four spaces so it nests inside raws; += 5 steps past the
    // newline and the four spaces just inserted.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) text.insert(at + 1, "    ");
    std::fputs(text.c_str(), out_);
  }
  void finish() override {
    // With entries, the closing bracket goes on its own line indented two spaces. With none, end_
    // follows '[' directly, giving "[]", the same text a single dump would produce.
    if (count_) std::fputs("\n  ", out_);
    std::fputs(end_.c_str(), out_);
    std::fputc('\n', out_);
  }

 private:
  std::FILE* out_;
  std::string end_;
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<ReadView> read_text(std::FILE* out, const std::vector<ReadNeedle>& needles, bool named) {
  return std::make_unique<ReadText>(out, needles, named);
}

std::unique_ptr<ReadView> read_json(std::FILE* out, const std::string& file, std::uint32_t base,
                                    const panel::FpuState& fpu, const std::vector<ReadNeedle>& needles) {
  nlohmann::json list = nlohmann::json::array();
  for (const ReadNeedle& n : needles)
    list.push_back(
        {{"gauge", model::escape(n.gauge)}, {"place", n.place}, {"resource", n.resource}, {"address", n.address}});
  const nlohmann::json state{{"name", fpu.name}, {"x87_control_word", fpu.x87_control_word}, {"mxcsr", fpu.mxcsr}};
  return std::make_unique<ReadJson>(
      out, nlohmann::json{{"file", model::escape(file)}, {"base", base}, {"fpu", state}, {"needles", list}});
}

}  // namespace report
