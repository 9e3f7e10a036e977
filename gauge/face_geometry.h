// Where the gauge's parts sit on the dial face, in face pixels (origin at the
// top-left, y downwards). The needle records and scale tables of the module
// and the artwork generator that paints the face both take their numbers from
// here, so a tick and its scale point cannot drift apart.
#pragma once

namespace face {

struct Point {
  int x, y;
};

struct Mark {
  Point point;     // a pixel of the painted tick
  double reading;  // what the needle reads when it points there
};

inline constexpr int width = 283, height = 284;

// The main needle turns about this point; its scale reads clockwise from 0
// straight down to the red limit at 106.
inline constexpr Point main_pivot{142, 141};
inline constexpr Point main_needle_pivot{0, 6};  // within the needle's bitmap
inline constexpr Point main_second_point{142, 21};
// clang-format off
inline constexpr Mark main_scale[] = {
    {{141, 262}, 0}, {{23, 160}, 30}, {{104, 26}, 60}, {{257, 141}, 100},
    {{255, 177}, 106},  // on the 106 tick, at the red mark's clockwise edge
};
// clang-format on

// The sub-dial needle makes one turn per 10 %; 100 sits one pixel right of 0,
// so 50..100 carries on clockwise down the left side instead of turning back.
inline constexpr Point sub_pivot{194, 194};
inline constexpr Point sub_needle_pivot{8, 5};
inline constexpr Point sub_second_point{194, 230};  // the sub-dial's 0 mark
inline constexpr Mark sub_scale[] = {{{194, 230}, 0}, {{194, 159}, 50}, {{195, 230}, 100}};

}  // namespace face
