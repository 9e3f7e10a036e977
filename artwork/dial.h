// The dial, described once as data: every picture artgen draws is derived
// from these numbers. Coordinates are face pixels (origin top-left, y down);
// angles are degrees clockwise from straight up, measured at a pivot.
#pragma once

#include <array>
#include <string_view>

#include "gauge/face_geometry.h"

namespace artwork {

using Pixel = face::Point;

// Grey levels and colours, 0..255 per channel.
struct Colour {
    double r, g, b;
};
constexpr Colour grey(double level) { return {level, level, level}; }

struct Span {  // radial extent, pixels from a pivot
    double inner, outer;
};

struct Legend {
    std::string_view text;
    double centre_x, centre_y;  // centre of the ink
    double size;                // font size in pixels
};

// --- Face -----------------------------------------------------------------

inline constexpr int kFaceWidth = face::width;
inline constexpr int kFaceHeight = face::height;  // the last row lies outside the disc

inline constexpr Pixel kDiscCentre{141, 141};
inline constexpr double kDiscRadius = 141.5;  // 283 pixels across
inline constexpr double kBezelInner = 130;
inline constexpr double kGrooveInner = 124;

inline constexpr Pixel kMainPivot = face::main_pivot;
inline constexpr double kZeroAngle = 180;       // 0 % straight down
inline constexpr double kDegreesPerPercent = 2.7;

struct TickRun {
    int first, last, step;  // percent
    double width;
    Span span;
};
// Minor ticks every 2 %, major ticks every 10 % drawn over them.
inline constexpr TickRun kMinorTicks{2, 104, 2, 2.0, {116, 123}};
inline constexpr TickRun kMajorTicks{0, 100, 10, 4.0, {110, 123}};

// The 106 tick is placed through the main scale's 106 point, which lies a
// little clockwise of the uniform 106 angle, at the red mark's clockwise edge.
inline constexpr Pixel kLimitPoint = face::main_scale[4].point;
inline constexpr double kLimitTickWidth = 4.5;
inline constexpr Span kLimitTickSpan{115, 123};

inline constexpr double kGreenFrom = 60;  // percent; runs on to the red mark
inline constexpr Span kGreenSpan{110, 117};
inline constexpr double kRedFrom = 104.7, kRedTo = 106.8;
inline constexpr Span kRedSpan{109, 126};

struct Figure {
    int percent;
    double radius;  // of the figure's ink centre
};
inline constexpr std::array<Figure, 11> kFigures{{
    {0, 93}, {10, 93}, {20, 93}, {30, 93}, {40, 93}, {50, 93},
    {60, 93}, {70, 92}, {80, 92}, {90, 92}, {100, 87},
}};
inline constexpr double kFigureSize = 17;

inline constexpr double kHubRadius = 25;

inline constexpr std::array<Legend, 4> kLegends{{
    {"GAS", 142.5, 76, 12},
    {"PRODUCER", 142.5, 92, 12},
    {"%", 96, 168, 12},
    {"RPM", 96, 184, 12},
}};

// --- Sub-dial -------------------------------------------------------------

inline constexpr Pixel kSubPivot = face::sub_pivot;
inline constexpr int kSubTickCount = 10;  // one every 36 degrees, 0 straight down
inline constexpr double kSubTickWidth = 3;
// Out to 37 so the scale's end points (36 pixels below and up) are whole
// tick pixels.
inline constexpr Span kSubTickSpan{25, 37};
inline constexpr double kSubFigureRadius = 45;
inline constexpr double kSubFigureSize = 11;
inline constexpr double kSubDiscRadius = 49;  // just clear of the main hub

// --- Palette of the face (before reduction) -------------------------------

inline constexpr Colour kBezelLight = grey(150), kBezelDark = grey(72);
inline constexpr Colour kGroove = grey(20);
inline constexpr Colour kFaceCentre = grey(44), kFaceEdge = grey(34);
inline constexpr Colour kSubFace = grey(30), kSubRing = grey(64);
inline constexpr Colour kInk = grey(198);  // ticks, figures, legends
inline constexpr Colour kGreen{46, 150, 70};
inline constexpr Colour kRed{200, 38, 32};
inline constexpr Colour kHubLight = grey(38), kHubDark = grey(13), kHubRim = grey(104);
inline constexpr Colour kDarkest = grey(8);  // nothing inside the disc is darker

// --- Needles (grey levels; 0 is transparent to the host) ------------------

struct MainNeedle {
    int width = 119, height = 13;
    Pixel pivot = face::main_needle_pivot;
    double marker = 60;     // the pivot pixel
    int body_from = 25;     // columns 1..24 stay black over the hub
    int taper_from = 96;    // full height up to column 95
    Pixel tip{118, 6};
    double edge = 150, ridge = 214;
};
inline constexpr MainNeedle kMainNeedle{};

struct SubNeedle {
    int width = 36, height = 12;
    Pixel pivot = face::sub_needle_pivot;
    double hub_radius = 4.5;  // leaves columns 1..3 to the tail
    double hub = 48, centre = 210;
    int tail_from = 1;      // tail covers columns 1..3
    double tail_half_height = 1.5;
    // Tail and pointer are brighter than the face's ink, and the pointer is
    // edged with a dark rim, so the hand stands out where it lies along a
    // tick. Full width up to taper_from, then a narrow point to the tip.
    double light = 250, rim = 16;
    double pointer_half_width = 1.5, tip_half_width = 0.5, rim_width = 1;
    int taper_from = 33;
    Pixel tip{35, 5};
};
inline constexpr SubNeedle kSubNeedle{};

}  // namespace artwork
