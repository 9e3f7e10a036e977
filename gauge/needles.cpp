// The two needles, their scale tables and shared failure list, and the child
// lists that chain them below the background: background -> sub-dial needle
// -> main needle, so the main needle is drawn on top.
//
// All records are writable: the host fills the words that are zero here.
#include <iterator>

#include "face_geometry.h"
#include "gauge.h"
#include "resources/resource_ids.h"

namespace {
constexpr std::uint32_t needle_flags = 0x4003;
constexpr std::uint32_t source_variable = 135;  // gas-producer speed, 16384 = 100 %

constexpr ScalePoint scale_point(face::Mark mark) {
  return {.point = {mark.point.x, mark.point.y}, .reading = mark.reading, .host = 0};
}
constexpr PixelPoint pixel(face::Point p) { return {p.x, p.y}; }
}  // namespace

constinit ScalePoint MainScale[] = {
    scale_point(face::main_scale[0]), scale_point(face::main_scale[1]), scale_point(face::main_scale[2]),
    scale_point(face::main_scale[3]), scale_point(face::main_scale[4]),
};

constinit ScalePoint SubDialScale[] = {
    scale_point(face::sub_scale[0]),
    scale_point(face::sub_scale[1]),
    scale_point(face::sub_scale[2]),
};
static_assert(std::size(MainScale) == std::size(face::main_scale));
static_assert(std::size(SubDialScale) == std::size(face::sub_scale));

// clang-format off
constinit FailureEntry NeedleFailures[] = {
    {.key = 2, .action = 2},
    {.key = 0, .action = 0},  // ends the list
};
// clang-format on

constinit ElementList BackgroundChildren[] = {&SubDialNeedle.header, nullptr};
constinit ElementList SubDialChildren[] = {&MainNeedle.header, nullptr};

constinit NeedleElement SubDialNeedle = {
    .header =
        {
            .kind = layout::element::kind_needle,
            .resource = SUBDIAL_NEEDLE_BITMAP,
            .position = pixel(face::sub_pivot),
            .zero_point = {0, 0},
            .pivot = pixel(face::sub_needle_pivot),
            .owner = &GasProducerGauge,
            .zero_36 = 0,
            .children = SubDialChildren,
            .failures = NeedleFailures,
            .flags = needle_flags,
            .zero_52 = 0,
            .zero_56 = 0,
        },
    .source = {.id = source_variable, .host_words = {}, .value = 0, .host_tail = {}},
    .value = SubDialReading,
    .zero_92 = {},
    .second_point = pixel(face::sub_second_point),
    .scale = SubDialScale,
    .scale_entries = std::size(SubDialScale),
    .tail = {},
};

// Last in the module's records: its last 26 words are zero, and the loader
// provides them (module/module.ld).
[[gnu::section(".data_tail")]] constinit NeedleElement MainNeedle = {
    .header =
        {
            .kind = layout::element::kind_needle,
            .resource = MAIN_NEEDLE_BITMAP,
            .position = pixel(face::main_pivot),
            .zero_point = {0, 0},
            .pivot = pixel(face::main_needle_pivot),
            .owner = &GasProducerGauge,
            .zero_36 = 0,
            .children = nullptr,
            .failures = NeedleFailures,
            .flags = needle_flags,
            .zero_52 = 0,
            .zero_56 = 0,
        },
    .source = {.id = source_variable, .host_words = {}, .value = 0, .host_tail = {}},
    .value = MainNeedleReading,
    .zero_92 = {},
    .second_point = pixel(face::main_second_point),
    .scale = MainScale,
    .scale_entries = std::size(MainScale),
    .tail = {},
};
