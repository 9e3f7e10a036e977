// gaugehost check: every static and dynamic check of a gauge module, each
// fault a finding with a severity, a stable id and a place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/model/module_model.h"

namespace check {

using model::Finding;
using model::Place;
using model::Severity;

// Thrown when the file cannot be read as a PE image at all.
struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Report {
  std::string file;
  std::vector<std::uint32_t> bases;  // where the behaviour was checked
  std::vector<Finding> findings;
  int count(Severity s) const;
};

Report run_checks(const std::string& file);

// The families, each adding to `out`.
void check_file(const pe::Image& image, std::vector<Finding>& out);
void check_relocated_fields(const model::Module& m, const pe::Image& image, std::vector<Finding>& out);
void check_records(const model::Module& m, const pe::Image& image, std::vector<Finding>& out);
// A bitmap of the module as the host's transparent colour leaves it; called
// for each bitmap the records name, once.
void check_picture(const dib::IndexedImage& picture, std::uint32_t resource, const Place& place,
                   std::vector<Finding>& out);
// Runs the lifecycle and the value routines at each base; readings are
// compared across host floating-point states and across bases, and a
// change graded by how far it would turn its needle. Returns the bases the
// module loaded at, where its behaviour was checked.
std::vector<std::uint32_t> check_behaviour(const std::string& file, const model::Module& m,
                                           const std::vector<std::uint32_t>& bases, std::vector<Finding>& out);

}  // namespace check
