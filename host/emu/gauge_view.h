// The gauge records as the host sees them: read from the loaded module's
// memory through the byte offsets of module/layout.h only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/emu/host.h"

namespace emu {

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

struct ElementView {
  std::uint32_t address = 0, kind = 0, resource = 0, flags = 0, owner = 0;
  std::uint32_t children_address = 0, failures_address = 0;
  int depth = 0;  // 0 for the root of the tree
  Point position, pivot;
  std::vector<Failure> failures;  // without the ending (0, 0) entry
  // Needles only (kind 1):
  std::uint32_t source_id = 0, value_routine = 0, scale_address = 0, scale_entries = 0;
  Point second_point{};
  std::vector<ScaleEntry> scale;
};

struct GaugeView {
  std::uint32_t header = 0;
  std::string name;
  std::uint32_t version = 0, pixel_size = 0;
  std::uint32_t elements_address = 0;  // the gauge's element list
  std::uint32_t routines[7] = {};      // query, install, initialize, update, generate, draw, kill
  std::vector<ElementView> elements;   // tree order: depth-first, list order
};

struct MouseRegionView {
  std::uint32_t address = 0, kind = 0, help = 0;
  std::int32_t cursor = 0;
};

// Limits that keep a malformed module from sending the walks on forever;
// breaking one throws emu::Error. Besides, a walk visits each element once:
// one reached twice (a diamond, a ladder of shared child lists, a cycle) is
// a records.revisit error, not a walk of 64^depth elements.
inline constexpr int max_tree_depth = 16;
inline constexpr std::size_t max_list_entries = 64;
inline constexpr std::uint32_t max_scale_entries = 256;
inline constexpr std::size_t max_elements_per_gauge = 1024;

// Every gauge listed from Linkage offset 24, with its element tree.
std::vector<GaugeView> read_gauges(const Host& host);
// The element tree below an element list.
std::vector<ElementView> read_element_tree(const Host& host, std::uint32_t element_list);
// A mouse region list, ending entry (kind 0) included.
std::vector<MouseRegionView> read_mouse_regions(const Host& host, std::uint32_t list);

// The root element: the first entry of the gauge's element list.
std::uint32_t root_element(const Host& host, std::uint32_t header);

}  // namespace emu
