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

inline constexpr int face_width = face::width;
inline constexpr int face_height = face::height;  // the last row lies outside the disc

inline constexpr Pixel disc_centre{141, 141};
inline constexpr double disc_radius = 141.5;  // 283 pixels across
inline constexpr double bezel_inner = 130;
inline constexpr double groove_inner = 124;

inline constexpr Pixel main_pivot = face::main_pivot;
inline constexpr double zero_angle = 180;  // 0 % straight down
inline constexpr double degrees_per_percent = 2.7;

struct TickRun {
  int first, last, step;  // percent
  double width;
  Span span;
};
// Minor ticks every 2 %, major ticks every 10 % drawn over them.
inline constexpr TickRun minor_ticks{2, 104, 2, 2.0, {116, 123}};
inline constexpr TickRun major_ticks{0, 100, 10, 4.0, {110, 123}};

// The 106 tick is placed through the main scale's 106 point, which lies a
// little clockwise of the uniform 106 angle, at the red mark's clockwise edge.
inline constexpr Pixel limit_point = face::main_scale[4].point;
inline constexpr double limit_tick_width = 4.5;
inline constexpr Span limit_tick_span{115, 123};

inline constexpr double green_from = 60;  // percent; runs on to the red mark
inline constexpr Span green_span{110, 117};
inline constexpr double red_from = 104.7, red_to = 106.8;
inline constexpr Span red_span{109, 126};

struct Figure {
  int percent;
  double radius;  // of the figure's ink centre
};
inline constexpr std::array<Figure, 11> figures{{
    {0, 93},
    {10, 93},
    {20, 93},
    {30, 93},
    {40, 93},
    {50, 93},
    {60, 93},
    {70, 92},
    {80, 92},
    {90, 92},
    {100, 87},
}};
inline constexpr double figure_size = 17;

inline constexpr double hub_radius = 25;

inline constexpr std::array<Legend, 4> legends{{
    {"GAS", 142.5, 76, 12},
    {"PRODUCER", 142.5, 92, 12},
    {"%", 96, 168, 12},
    {"RPM", 96, 184, 12},
}};

// --- Sub-dial -------------------------------------------------------------

inline constexpr Pixel sub_pivot = face::sub_pivot;
inline constexpr int sub_tick_count = 10;  // one every 36 degrees, 0 straight down
inline constexpr double sub_tick_width = 3;
// Out to 37 so the scale's end points (36 pixels below and up) are whole
// tick pixels.
inline constexpr Span sub_tick_span{25, 37};
inline constexpr double sub_figure_radius = 45;
inline constexpr double sub_figure_size = 11;
inline constexpr double sub_disc_radius = 49;  // just clear of the main hub

// --- Palette of the face (before reduction) -------------------------------

inline constexpr Colour bezel_light = grey(150), bezel_dark = grey(72);
inline constexpr Colour groove = grey(20);
inline constexpr Colour face_centre = grey(44), face_edge = grey(34);
inline constexpr Colour sub_face = grey(30), sub_ring = grey(64);
inline constexpr Colour ink = grey(198);  // ticks, figures, legends
inline constexpr Colour green{46, 150, 70};
inline constexpr Colour red{200, 38, 32};
inline constexpr Colour hub_light = grey(38), hub_dark = grey(13), hub_rim = grey(104);
inline constexpr Colour darkest = grey(8);  // nothing inside the disc is darker

// --- Needles (grey levels; 0 is transparent to the host) ------------------

struct MainNeedle {
  int width = 119, height = 13;
  Pixel pivot = face::main_needle_pivot;
  double marker = 60;   // the pivot pixel
  int body_from = 25;   // columns 1..24 stay black over the hub
  int taper_from = 96;  // full height up to column 95
  Pixel tip{118, 6};
  double edge = 150, ridge = 214;
};
inline constexpr MainNeedle main_needle{};

struct SubNeedle {
  int width = 36, height = 12;
  Pixel pivot = face::sub_needle_pivot;
  double hub_radius = 4.5;  // leaves columns 1..3 to the tail
  double hub = 48, centre = 210;
  int tail_from = 1;  // tail covers columns 1..3
  double tail_half_height = 1.5;
  // Tail and pointer are brighter than the face's ink, and the pointer is
  // edged with a dark rim, so the hand stands out where it lies along a
  // tick. Full width up to taper_from, then a narrow point to the tip.
  double light = 250, rim = 16;
  double pointer_half_width = 1.5, tip_half_width = 0.5, rim_width = 1;
  int taper_from = 33;
  Pixel tip{35, 5};
};
inline constexpr SubNeedle sub_needle{};

}  // namespace artwork
