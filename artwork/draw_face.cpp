/*
 * Paints the dial face from the numbers in dial.h, back to front. Each layer paints over the
 * earlier ones, so the call order in draw_face decides what covers what. Circles and pivots are
 * centred on pixel centres through centre_of, and scale positions come from main_angle.
 */
#include "artwork/draw_face.h"

#include <string>

#include "artwork/cairo_util.h"

namespace artwork {
namespace {

void fill_circle(cairo_t* cr, Vec c, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, c.x, c.y, r, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

void draw_bezel(cairo_t* cr) {
  const Vec c = centre_of(disc_centre);
  // Brushed metal lit from the upper left.
  cairo_pattern_t* metal =
      cairo_pattern_create_linear(c.x - disc_radius, c.y - disc_radius, c.x + disc_radius, c.y + disc_radius);
  add_stop(metal, 0.0, bezel_light);
  add_stop(metal, 1.0, bezel_dark);
  // A dark edge line, the darkest colour of the face, parts it from the
  // black around it.
  set_colour(cr, darkest);
  // The layers step inward. The darkest circle at full radius is left as a 1-pixel edge by the
  // metal one pixel inside it. The lip at bezel_inner + 2 shows as a 2-pixel ring. The groove at
  // bezel_inner shows as a 6-pixel ring (130 to 124) once the plate covers its middle.
  fill_circle(cr, c, disc_radius);
  cairo_set_source(cr, metal);
  fill_circle(cr, c, disc_radius - 1);
  cairo_pattern_destroy(metal);

  // The inner lip of the bezel catches the light on the opposite side.
  cairo_pattern_t* lip =
      cairo_pattern_create_linear(c.x - bezel_inner, c.y - bezel_inner, c.x + bezel_inner, c.y + bezel_inner);
  // The lip's gradient runs the opposite way to the metal, light at the lower right.
  add_stop(lip, 0.0, bezel_dark);
  add_stop(lip, 1.0, bezel_light);
  cairo_set_source(cr, lip);
  fill_circle(cr, c, bezel_inner + 2);

  set_colour(cr, groove);
  fill_circle(cr, c, bezel_inner);
  cairo_pattern_destroy(lip);
}

void draw_face_plate(cairo_t* cr) {
  const Vec c = centre_of(disc_centre);
  cairo_pattern_t* plate = cairo_pattern_create_radial(c.x, c.y, 0, c.x, c.y, groove_inner);
  add_stop(plate, 0.0, face_centre);
  add_stop(plate, 1.0, face_edge);
  cairo_set_source(cr, plate);
  fill_circle(cr, c, groove_inner);
  cairo_pattern_destroy(plate);
}

void draw_bands(cairo_t* cr) {
  const Vec p = centre_of(main_pivot);
  set_colour(cr, green);
  // Green ends where red starts, so there is no gap between them. main_angle(60) is 342° and
  // main_angle(104.7) is 462.69°; cairo draws past a full turn without trouble.
  ring_sector(cr, p, main_angle(green_from), main_angle(red_from), green_span);
  set_colour(cr, red);
  ring_sector(cr, p, main_angle(red_from), main_angle(red_to), red_span);
}

void draw_ticks(cairo_t* cr) {
  const Vec p = centre_of(main_pivot);
  set_colour(cr, ink);
  // The major run comes second, so its 4-pixel bars cover the 2-pixel minor bars at shared
  // percents such as 10. The minor ticks continue on to 104.
  for (const TickRun& run : {minor_ticks, major_ticks}) {
    for (int pct = run.first; pct <= run.last; pct += run.step) radial_bar(cr, p, main_angle(pct), run.span, run.width);
  }
  // The angle is aimed at the 106 point itself rather than at main_angle(106), so the tick passes
  // through that point.
  radial_bar(cr, p, angle_to(p, centre_of(limit_point)), limit_tick_span, limit_tick_width);
}

void draw_figures(cairo_t* cr) {
  const Vec p = centre_of(main_pivot);
  set_colour(cr, ink);
  // Figures are placed by percent on the scale: 0 sits at 180° (straight down) and 100 at 450°,
  // that is 90°, to the right.
  for (const Figure& f : figures)
    centred_text(cr, std::to_string(f.percent), polar(p, main_angle(f.percent), f.radius), figure_size);
  for (const Legend& l : legends) centred_text(cr, l.text, {l.centre_x, l.centre_y}, l.size);
}

void draw_hub(cairo_t* cr) {
  const Vec p = centre_of(main_pivot);
  // A soft shadow cast toward the lower left.
  const Vec s{p.x - 1.5, p.y + 1.5};
  // The shadow is centred 1.5 pixels left of and below the pivot. It fades from half alpha at
  // hub_radius - 1 to clear at hub_radius + 3, and the hub drawn over it leaves only the fringe,
  // mostly at the lower left.
  cairo_pattern_t* shadow = cairo_pattern_create_radial(s.x, s.y, hub_radius - 1, s.x, s.y, hub_radius + 3);
  add_stop(shadow, 0.0, darkest, 0.5);
  add_stop(shadow, 1.0, darkest, 0.0);
  cairo_set_source(cr, shadow);
  fill_circle(cr, s, hub_radius + 3);
  cairo_pattern_destroy(shadow);

  // Lit from the upper right: the shading deepens toward the lower left.
  const Vec lit = polar(p, 45, hub_radius), shade = polar(p, 225, hub_radius);
  // Polar 45° is the upper right and 225° the lower left, so the gradient runs from light to dark
  // across the hub.
  cairo_pattern_t* body = cairo_pattern_create_linear(lit.x, lit.y, shade.x, shade.y);
  add_stop(body, 0.0, hub_light);
  add_stop(body, 1.0, hub_dark);
  cairo_set_source(cr, body);
  fill_circle(cr, p, hub_radius);
  cairo_pattern_destroy(body);

  // A faint rim along the upper edge, fading out toward the sides.
  cairo_pattern_t* rim = cairo_pattern_create_linear(p.x, p.y - hub_radius, p.x, p.y);
  add_stop(rim, 0.0, hub_rim);
  add_stop(rim, 0.8, hub_rim, 0.0);
  cairo_set_source(cr, rim);
  cairo_set_line_width(cr, 1.5);
  cairo_new_path(cr);
  // In cairo's angles, -170 to -10 radians' worth of degrees is the upper arc. Its vertical
  // gradient is fully clear by 0.8 of the way down to the pivot.
  cairo_arc(cr, p.x, p.y, hub_radius - 0.75, radians(-170), radians(-10));
  cairo_stroke(cr);
  cairo_pattern_destroy(rim);
}

void draw_sub_dial(cairo_t* cr) {
  const Vec s = centre_of(sub_pivot);
  set_colour(cr, sub_ring);
  fill_circle(cr, s, sub_disc_radius);
  set_colour(cr, sub_face);
  fill_circle(cr, s, sub_disc_radius - 1);

  set_colour(cr, ink);
  for (int i = 0; i < sub_tick_count; ++i) {
    // Tick i sits at 180 + 36·i degrees: 0 straight down, 5 straight up.
    const double angle = 180.0 + i * 360.0 / sub_tick_count;
    radial_bar(cr, s, angle, sub_tick_span, sub_tick_width);
    centred_text(cr, std::to_string(i), polar(s, angle, sub_figure_radius), sub_figure_size);
  }
  // The rectangle starts at the integer corner, so it fills exactly the pivot pixel, in the ink
  // colour still set.
  cairo_rectangle(cr, sub_pivot.x, sub_pivot.y, 1, 1);  // the centre pixel
  cairo_fill(cr);
}

}  // namespace

// cairo copies the options into the context, so they can be destroyed at once.
void draw_face(cairo_t* cr) {
  cairo_font_options_t* font = cairo_font_options_create();
  cairo_font_options_set_antialias(font, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(font, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(font, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, font);
  cairo_font_options_destroy(font);

  draw_bezel(cr);
  draw_face_plate(cr);
  draw_sub_dial(cr);
  draw_bands(cr);
  draw_ticks(cr);
  draw_figures(cr);
  draw_hub(cr);
}

}  // namespace artwork
