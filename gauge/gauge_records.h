// The gauge's records as the host reads them: header, elements, mouse
// regions, scale tables and failure lists. Every size and offset is checked
// against layout.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/layout.h"
#include "module_records.h"

// Declared ahead because ElementList must point to it, and GaugeHeader and ElementHeader refer to
// each other: through elements and through owner.
struct ElementHeader;
using ElementList = ElementHeader*;  // arrays of these end with nullptr
using GaugeRoutine = void(__stdcall*)();
using GaugeRoutineWithValue = void(__stdcall*)(std::uint32_t);
// The reading returns in ST(0); see gauge/reading_math.h for why long double.
using ValueRoutine = long double(__stdcall*)(const HostVariable*);

#pragma pack(push, 4)

// The gauge's root record. Its routine slots hold the lifecycle routines of lifecycle.cpp, each of
// which passes the root element, GaugeElements[0], to a host service. Every slot a host locates
// comes from layout.h's gauge_header offsets, asserted below.
struct GaugeHeader {
  std::uint32_t version;
  const char* name;
  ElementList* elements;
  GaugeRoutine query;
  GaugeRoutineWithValue install;
  GaugeRoutine initialize;
  GaugeRoutine update;
  GaugeRoutineWithValue generate;
  GaugeRoutine draw;
  GaugeRoutine kill;
  std::uint32_t zero;
  std::uint32_t pixel_size;  // the dial face's width
  // These ten words stay zero in header.cpp. They only bring the record to layout's
  // gauge_header::size.
  std::uint32_t tail[10];
};

// A key and action pair. A list of these ends with a key of 0, as in NeedleFailures.
struct FailureEntry {
  std::uint32_t key;
  std::uint32_t action;
};

// The common head of every element. The records form a tree through children: Background, then
// SubDialNeedle, then MainNeedle. In every element here, owner points back at GasProducerGauge.
struct ElementHeader {
  std::uint32_t kind;
  std::uint32_t resource;
  PixelPoint position;  // where the bitmap's pivot goes on the face
  PixelPoint zero_point;
  PixelPoint pivot;  // point within the element's own bitmap
  GaugeHeader* owner;
  std::uint32_t zero_36;
  ElementList* children;  // nullptr for none
  // This is nullptr on the background; both needles share NeedleFailures.
  const FailureEntry* failures;
  std::uint32_t flags;
  std::uint32_t zero_52;
  std::uint32_t zero_56;
};

// A static element is a header plus five words left zero for the host. After install_element_tree
// has run, lifecycle.cpp reads host_image and passes host_image + 4 when installing the mouse
// regions.
struct StaticElement {
  ElementHeader header;
  std::uint32_t host_image;  // written by the host's element-tree install
  std::uint32_t host_words[4];
};

// lifecycle.cpp installs, registers and unregisters these as one list. Each entry here has cursor
// -1 and a zero tail.
struct MouseRegion {
  std::uint32_t kind;  // 0 ends the list
  std::uint32_t zero[4];
  std::int32_t cursor;
  std::uint32_t help;
  std::uint32_t tail[4];
};

// One calibration point: the face pixel a needle points at, and the reading it shows there. host
// is always set to 0 by needles.cpp's scale_point.
struct ScalePoint {
  PixelPoint point;
  double reading;
  double host;
};

// A needle pairs the host variable it reads with the routine that turns that variable's value into
// a reading. scale and scale_entries describe one table, and needles.cpp sets the count with
// std::size so the two cannot disagree.
struct NeedleElement {
  ElementHeader header;
  HostVariable source;
  ValueRoutine value;
  std::uint32_t zero_92[3];
  PixelPoint second_point;
  const ScalePoint* scale;
  std::uint32_t scale_entries;
  std::uint32_t tail[26];
};

#pragma pack(pop)

namespace checks {
namespace L = layout;
// Each assert ties a field to its offset in abi/layout.h. Reordering or resizing a field then
// fails the build instead of silently moving what the host reads.
static_assert(sizeof(GaugeHeader) == L::gauge_header::size);
static_assert(offsetof(GaugeHeader, name) == L::gauge_header::name);
static_assert(offsetof(GaugeHeader, elements) == L::gauge_header::elements);
static_assert(offsetof(GaugeHeader, query) == L::gauge_header::query);
static_assert(offsetof(GaugeHeader, install) == L::gauge_header::install);
static_assert(offsetof(GaugeHeader, zero) == L::gauge_header::zero);
static_assert(offsetof(GaugeHeader, initialize) == L::gauge_header::initialize);
static_assert(offsetof(GaugeHeader, update) == L::gauge_header::update);
static_assert(offsetof(GaugeHeader, generate) == L::gauge_header::generate);
static_assert(offsetof(GaugeHeader, draw) == L::gauge_header::draw);
static_assert(offsetof(GaugeHeader, kill) == L::gauge_header::kill);
static_assert(offsetof(GaugeHeader, pixel_size) == L::gauge_header::pixel_size);

static_assert(sizeof(ElementHeader) == L::element::header_size);
static_assert(offsetof(ElementHeader, resource) == L::element::resource);
static_assert(offsetof(ElementHeader, position) == L::element::position);
static_assert(offsetof(ElementHeader, zero_point) == L::element::zero_point);
static_assert(offsetof(ElementHeader, pivot) == L::element::pivot);
static_assert(offsetof(ElementHeader, owner) == L::element::owner);
static_assert(offsetof(ElementHeader, children) == L::element::children);
static_assert(offsetof(ElementHeader, failures) == L::element::failures);
static_assert(offsetof(ElementHeader, flags) == L::element::flags);
static_assert(offsetof(ElementHeader, zero_36) == L::element::zero_36);
static_assert(offsetof(ElementHeader, zero_52) == L::element::zero_52);
static_assert(offsetof(ElementHeader, zero_56) == L::element::zero_56);

static_assert(sizeof(StaticElement) == L::static_element::size);
static_assert(offsetof(StaticElement, host_image) == L::static_element::host_image);

static_assert(sizeof(MouseRegion) == L::mouse_region::size);
static_assert(offsetof(MouseRegion, cursor) == L::mouse_region::cursor);
static_assert(offsetof(MouseRegion, help) == L::mouse_region::help);

static_assert(sizeof(ScalePoint) == L::scale_point::size);
static_assert(offsetof(ScalePoint, reading) == L::scale_point::reading);
static_assert(offsetof(ScalePoint, host) == L::scale_point::host);

static_assert(sizeof(FailureEntry) == L::failure_entry::size);
static_assert(offsetof(FailureEntry, action) == L::failure_entry::action);

static_assert(sizeof(NeedleElement) == L::needle::size);
static_assert(offsetof(NeedleElement, source) == L::needle::source);
static_assert(offsetof(NeedleElement, value) == L::needle::value_routine);
static_assert(offsetof(NeedleElement, second_point) == L::needle::second_point);
static_assert(offsetof(NeedleElement, scale) == L::needle::scale);
static_assert(offsetof(NeedleElement, scale_entries) == L::needle::scale_entries);
// This also pins the raw double inside the embedded source variable, which is where the reading
// routines take their input from.
static_assert(offsetof(NeedleElement, source.value) == L::needle::source_value);
}  // namespace checks
