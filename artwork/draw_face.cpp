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
    const Vec c = centre_of(kDiscCentre);
    // Brushed metal lit from the upper left.
    cairo_pattern_t* metal = cairo_pattern_create_linear(c.x - kDiscRadius, c.y - kDiscRadius,
                                                         c.x + kDiscRadius, c.y + kDiscRadius);
    add_stop(metal, 0.0, kBezelLight);
    add_stop(metal, 1.0, kBezelDark);
    // A dark edge line, the darkest colour of the face, parts it from the
    // black around it.
    set_colour(cr, kDarkest);
    fill_circle(cr, c, kDiscRadius);
    cairo_set_source(cr, metal);
    fill_circle(cr, c, kDiscRadius - 1);
    cairo_pattern_destroy(metal);

    // The inner lip of the bezel catches the light on the opposite side.
    cairo_pattern_t* lip = cairo_pattern_create_linear(c.x - kBezelInner, c.y - kBezelInner,
                                                       c.x + kBezelInner, c.y + kBezelInner);
    add_stop(lip, 0.0, kBezelDark);
    add_stop(lip, 1.0, kBezelLight);
    cairo_set_source(cr, lip);
    fill_circle(cr, c, kBezelInner + 2);

    set_colour(cr, kGroove);
    fill_circle(cr, c, kBezelInner);
    cairo_pattern_destroy(lip);
}

void draw_face_plate(cairo_t* cr) {
    const Vec c = centre_of(kDiscCentre);
    cairo_pattern_t* plate = cairo_pattern_create_radial(c.x, c.y, 0, c.x, c.y, kGrooveInner);
    add_stop(plate, 0.0, kFaceCentre);
    add_stop(plate, 1.0, kFaceEdge);
    cairo_set_source(cr, plate);
    fill_circle(cr, c, kGrooveInner);
    cairo_pattern_destroy(plate);
}

void draw_bands(cairo_t* cr) {
    const Vec p = centre_of(kMainPivot);
    set_colour(cr, kGreen);
    ring_sector(cr, p, main_angle(kGreenFrom), main_angle(kRedFrom), kGreenSpan);
    set_colour(cr, kRed);
    ring_sector(cr, p, main_angle(kRedFrom), main_angle(kRedTo), kRedSpan);
}

void draw_ticks(cairo_t* cr) {
    const Vec p = centre_of(kMainPivot);
    set_colour(cr, kInk);
    for (const TickRun& run : {kMinorTicks, kMajorTicks}) {
        for (int pct = run.first; pct <= run.last; pct += run.step)
            radial_bar(cr, p, main_angle(pct), run.span, run.width);
    }
    radial_bar(cr, p, angle_to(p, centre_of(kLimitPoint)), kLimitTickSpan, kLimitTickWidth);
}

void draw_figures(cairo_t* cr) {
    const Vec p = centre_of(kMainPivot);
    set_colour(cr, kInk);
    for (const Figure& f : kFigures)
        centred_text(cr, std::to_string(f.percent), polar(p, main_angle(f.percent), f.radius),
                     kFigureSize);
    for (const Legend& l : kLegends) centred_text(cr, l.text, {l.centre_x, l.centre_y}, l.size);
}

void draw_hub(cairo_t* cr) {
    const Vec p = centre_of(kMainPivot);
    // A soft shadow cast toward the lower left.
    const Vec s{p.x - 1.5, p.y + 1.5};
    cairo_pattern_t* shadow = cairo_pattern_create_radial(s.x, s.y, kHubRadius - 1, s.x, s.y, kHubRadius + 3);
    add_stop(shadow, 0.0, kDarkest, 0.5);
    add_stop(shadow, 1.0, kDarkest, 0.0);
    cairo_set_source(cr, shadow);
    fill_circle(cr, s, kHubRadius + 3);
    cairo_pattern_destroy(shadow);

    // Lit from the upper right: the shading deepens toward the lower left.
    const Vec lit = polar(p, 45, kHubRadius), shade = polar(p, 225, kHubRadius);
    cairo_pattern_t* body = cairo_pattern_create_linear(lit.x, lit.y, shade.x, shade.y);
    add_stop(body, 0.0, kHubLight);
    add_stop(body, 1.0, kHubDark);
    cairo_set_source(cr, body);
    fill_circle(cr, p, kHubRadius);
    cairo_pattern_destroy(body);

    // A faint rim along the upper edge, fading out toward the sides.
    cairo_pattern_t* rim = cairo_pattern_create_linear(p.x, p.y - kHubRadius, p.x, p.y);
    add_stop(rim, 0.0, kHubRim);
    add_stop(rim, 0.8, kHubRim, 0.0);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1.5);
    cairo_new_path(cr);
    cairo_arc(cr, p.x, p.y, kHubRadius - 0.75, radians(-170), radians(-10));
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
}

void draw_sub_dial(cairo_t* cr) {
    const Vec s = centre_of(kSubPivot);
    set_colour(cr, kSubRing);
    fill_circle(cr, s, kSubDiscRadius);
    set_colour(cr, kSubFace);
    fill_circle(cr, s, kSubDiscRadius - 1);

    set_colour(cr, kInk);
    for (int i = 0; i < kSubTickCount; ++i) {
        const double angle = 180.0 + i * 360.0 / kSubTickCount;
        radial_bar(cr, s, angle, kSubTickSpan, kSubTickWidth);
        centred_text(cr, std::to_string(i), polar(s, angle, kSubFigureRadius), kSubFigureSize);
    }
    cairo_rectangle(cr, kSubPivot.x, kSubPivot.y, 1, 1);  // the centre pixel
    cairo_fill(cr);
}

}  // namespace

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
