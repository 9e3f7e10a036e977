// The two needles, their scale tables and shared failure list, and the child
// lists that chain them below the background: background -> sub-dial needle
// -> main needle, so the main needle is drawn on top.
//
// All records are writable: the host fills the words that are zero here.
#include <iterator>

#include "gauge.h"
#include "resources/resource_ids.h"

namespace {
constexpr std::uint32_t needle_flags = 0x4003;
constexpr std::uint32_t source_variable = 135;  // gas-producer speed, 16384 = 100 %
}  // namespace

// Points lie on the painted ticks, clockwise from the bottom of the dial.
constinit ScalePoint MainScale[] = {
    {.point = {141, 262}, .reading = 0, .host = 0},
    {.point = {23, 160}, .reading = 30, .host = 0},
    {.point = {104, 26}, .reading = 60, .host = 0},
    {.point = {257, 141}, .reading = 100, .host = 0},
    {.point = {255, 177}, .reading = 106, .host = 0},  // the red limit mark
};

// One turn per 10 %: 100 sits one pixel right of 0, so 50..100 carries on
// clockwise down the left side instead of turning back.
constinit ScalePoint SubDialScale[] = {
    {.point = {194, 230}, .reading = 0, .host = 0},
    {.point = {194, 159}, .reading = 50, .host = 0},
    {.point = {195, 230}, .reading = 100, .host = 0},
};

constinit FailureEntry NeedleFailures[] = {
    {.key = 2, .action = 2},
    {.key = 0, .action = 0},  // ends the list
};

constinit ElementList BackgroundChildren[] = {&SubDialNeedle.header, nullptr};
constinit ElementList SubDialChildren[] = {&MainNeedle.header, nullptr};

constinit NeedleElement SubDialNeedle = {
    .header =
        {
            .kind = layout::element::kind_needle,
            .resource = SUBDIAL_NEEDLE_BITMAP,
            .position = {194, 194},
            .zero_point = {0, 0},
            .pivot = {8, 5},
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
    .second_point = {194, 230},  // the sub-dial's 0 mark, 36 px below the pivot
    .scale = SubDialScale,
    .scale_entries = std::size(SubDialScale),
    .tail = {},
};

constinit NeedleElement MainNeedle = {
    .header =
        {
            .kind = layout::element::kind_needle,
            .resource = MAIN_NEEDLE_BITMAP,
            .position = {142, 141},
            .zero_point = {0, 0},
            .pivot = {0, 6},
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
    .second_point = {142, 21},  // on the scale circle, 120 px above the pivot
    .scale = MainScale,
    .scale_entries = std::size(MainScale),
    .tail = {},
};
