// A gauge module's records as the host reads them: Linkage, each gauge's
// header and element tree, needles' scales, mouse regions. Read from the
// loaded module's memory through abi/layout.h's offsets by the one
// walker (record_walker.h); never the module's own structs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/panel/finding.h"
#include "host/panel/protocol.h"

namespace panel {

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct ScaleEntry {
  Point point;
  double reading = 0;
};

struct Failure {
  std::uint32_t key = 0, action = 0;
  bool operator==(const Failure&) const = default;
};

struct Word {
  std::uint32_t address = 0, value = 0;
};

struct Element {
  std::uint32_t address = 0, kind = 0, resource = 0, flags = 0, owner = 0;
  std::uint32_t children_address = 0, failures_address = 0;
  std::uint32_t list_slot = 0;  // the word of the element list that names this element
  std::string place;            // position in the tree: "0", "0.0", "0.0.1", ...
  int depth = 0;                // 0 for the root list
  Point position, zero_point, pivot;
  std::uint32_t word36 = 0, word52 = 0, word56 = 0;  // words whose meaning is the host's
  std::vector<Failure> failures;                     // without the ending (0, 0) entry
  std::uint32_t host_image = 0;                      // static images: the host's image word
  // Needles only:
  std::uint32_t source_id = 0, value_routine = 0, scale_address = 0, scale_entries = 0;
  Point second_point;
  std::vector<ScaleEntry> scale;
  bool is_needle() const { return kind == layout::element::kind_needle; }
  bool is_static() const { return kind == layout::element::kind_static; }
};

struct MouseRegion {
  std::uint32_t address = 0, kind = 0, help = 0;
  std::int32_t cursor = 0;
};

struct MouseRegions {
  std::uint32_t address = 0;
  std::vector<MouseRegion> regions;  // ending entry (kind 0) included
};

struct Gauge {
  std::uint32_t header = 0, name_address = 0, version = 0, pixel_size = 0, elements_address = 0;
  std::string name;  // raw bytes, as in the module
  std::uint32_t routines[lifecycle_routine_count] = {};
  std::uint32_t word40 = 0;
  std::vector<Element> elements;              // tree order: depth-first, list order
  std::optional<MouseRegions> mouse_regions;  // when install was run
};

struct Records {
  std::uint32_t linkage = 0, import_table = 0;
  std::vector<Word> linkage_words;       // the eight words of Linkage
  std::vector<Word> import_table_words;  // the four words as the file has them
  std::vector<Gauge> gauges;
  std::vector<Finding> problems;  // malformed records met while reading
};

// Limits that keep a malformed module from sending the walk on forever.
// Besides, the walk visits each element and each list once: one reached
// twice (a diamond, a ladder of shared child lists, a cycle) is a problem,
// not a walk of 64^depth elements.
inline constexpr int max_tree_depth = 16;
inline constexpr std::size_t max_list_entries = 64;
inline constexpr std::uint32_t max_scale_entries = 256;
inline constexpr std::size_t max_elements_per_gauge = 1024;
inline constexpr std::size_t max_name_length = 256;

}  // namespace panel
