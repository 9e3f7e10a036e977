// The records family: what the panel host reads from the gauge records and
// the bitmaps they name, judged without running module code.
#include <cmath>
#include <map>

#include "abi/layout.h"
#include "host/check/check.h"
#include "host/check/reading_change.h"
#include "host/dib/dib.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/panel/finding_ids.h"

namespace check {
namespace {

// Walks Linkage, then each gauge, then each of its elements, pushing findings into out_. An
// instance serves one run(); decoded_ keeps each bitmap's decoding, so its format and picture
// findings appear once however many elements name it.
class RecordChecks {
 public:
  RecordChecks(const model::Module& m, const pe::Image& image, std::vector<Finding>& out)
      : m_(m), image_(image), out_(out) {}

  void run() {
    // An empty linkage_words means Linkage was not read, so neither check applies; only a read
    // Linkage listing no gauge is an error.
    if (!m_.linkage_words.empty() && m_.gauges.empty())
      add(Severity::error, panel::id::gauge_list, {"", m_.linkage, "gauge list", ""}, "Linkage lists no gauge");
    if (!m_.linkage_words.empty() && m_.linkage_words[0].value != layout::linkage::module_id_value)
      add(Severity::warning, panel::id::linkage, {"", m_.linkage, "module id", ""},
          "Linkage's module id is " + emu::hex(m_.linkage_words[0].value) + ", not 0x13");
    // Slots 1 and 2 are init and deinit, each checked to point into an executable section;
    // indexing them relies on a non-empty linkage_words holding at least three words.
    for (int i : {1, 2})
      if (!m_.linkage_words.empty())
        routine(m_.linkage_words[i].value, {"", m_.linkage_words[i].address, i == 1 ? "init" : "deinit", ""});
    for (const model::Gauge& g : m_.gauges) gauge(g);
  }

 private:
  void add(Severity s, const char* id, Place place, std::string message) {
    out_.push_back({s, id, std::move(place), std::move(message)});
  }

  // A routine address must lie in an executable section.
  void routine(std::uint32_t address, Place place) {
    const pe::Section* s = m_.section_of(address);
    if (s && s->executable()) return;
    add(Severity::error, panel::id::routine, place,
        "routine address " + emu::hex(address) +
            (s ? " lies in section " + s->name + ", which is not executable" : " lies outside every section"));
  }

  void gauge(const model::Gauge& g) {
    if (g.version != layout::gauge_header::version_value)
      add(Severity::warning, panel::id::header_version, {"", g.header, "version", ""},
          "header version is " + std::to_string(g.version) + ", not 610");
    // An empty name is an error; a name that escape would change, or that holds a space, is only a
    // warning, since it can still be read.
    if (g.name.empty())
      add(Severity::error, panel::id::gauge_name, {"", g.header, "name", ""}, "the gauge's name is empty");
    else if (model::escape(g.name) != g.name || g.name.find(' ') != std::string::npos)
      add(Severity::warning, panel::id::gauge_name, {"", g.header, "name", ""},
          "the gauge's name \"" + g.name + "\" holds spaces, backslashes, control characters or malformed UTF-8");
    for (std::size_t i = 0; i < panel::lifecycle_routine_count; ++i)
      routine(g.routines[i], {"", g.header, std::string(panel::lifecycle_routines[i].name), ""});
    if (g.elements.empty())
      add(Severity::error, panel::id::element_tree, {"", g.header, "element list", ""}, "the gauge has no element");
    for (const model::Element& e : g.elements) element(g, e);
  }

  void element(const model::Gauge& g, const model::Element& e) {
    const std::string what = model::element_kind_name(e.kind) + " " + e.place;
    // Each element's owner word must equal the header address of the gauge whose list holds it.
    if (e.owner != g.header)
      add(Severity::error, panel::id::element_owner, {"", e.address, "owner", ""},
          what + " names " + emu::hex(e.owner) + " as its owner, not its GaugeHeader " + emu::hex(g.header));
    const std::optional<dib::IndexedImage> picture = bitmap(e, what);
    // Only the static element at depth 0 is the face: its bitmap's width must equal the header's
    // size word, so a 256-pixel-wide face with size word 200 is an error placed at the header.
    if (picture && e.depth == 0 && e.kind == layout::element::kind_static &&
        static_cast<std::uint32_t>(picture->width) != g.pixel_size)
      add(Severity::error, panel::id::face_size, {"", g.header, "size", ""},
          "the header's size word is " + std::to_string(g.pixel_size) + ", but the face bitmap " +
              std::to_string(e.resource) + " is " + std::to_string(picture->width) + " pixels wide");
    // The pivot must index a pixel of the element's own bitmap: 0 <= x < width and 0 <= y <
    // height.
    if (picture && (e.pivot.x < 0 || e.pivot.y < 0 || e.pivot.x >= picture->width || e.pivot.y >= picture->height))
      add(Severity::error, panel::id::pivot, {"", e.address, "pivot", ""},
          what + "'s pivot (" + std::to_string(e.pivot.x) + ", " + std::to_string(e.pivot.y) + ") lies outside its " +
              std::to_string(picture->width) + " x " + std::to_string(picture->height) + " bitmap");
    if (e.is_needle()) needle(e, what);
  }

  // Each bitmap is decoded once, however many elements name it.
  std::optional<dib::IndexedImage> bitmap(const model::Element& e, const std::string& what) {
    // Only static and needle elements carry a bitmap. Failures are cached as nullopt too, so a
    // missing or unreadable bitmap is reported once, at the first element naming it.
    if (e.kind != layout::element::kind_static && !e.is_needle()) return std::nullopt;
    if (const auto it = decoded_.find(e.resource); it != decoded_.end()) return it->second;
    return decoded_[e.resource] = decode(e, what);
  }

  std::optional<dib::IndexedImage> decode(const model::Element& e, const std::string& what) {
    // Looked up by bitmap type, id and the host's language only; a bitmap stored under another
    // language counts as missing.
    const auto data = image_.resource(pe::resource_type::bitmap, e.resource, panel::bitmap_language);
    if (!data) {
      add(Severity::error, panel::id::bitmap_missing, {"", e.address, "resource", ""},
          what + " names bitmap " + std::to_string(e.resource) + ", which the module lacks (as language 0x0409)");
      return std::nullopt;
    }
    try {
      dib::IndexedImage picture = dib::decode_dib(*data);
      check_picture(picture, e.resource, {"", e.address, "resource", ""}, out_);
      // A colours_used of 0 means a full palette in a BMP header, so only values other than 0 and
      // 256 warn.
      if (const model::Bitmap* b = m_.bitmap(e.resource); b && b->colours_used != 0 && b->colours_used != 256)
        add(Severity::warning, panel::id::bitmap_palette, {"", e.address, "resource", ""},
            "bitmap " + std::to_string(e.resource) + " declares " + std::to_string(b->colours_used) +
                " colours, not 256");
      return picture;
    } catch (const std::exception& ex) {
      add(Severity::error, panel::id::bitmap_format, {"", e.address, "resource", ""},
          "bitmap " + std::to_string(e.resource) + " is not an 8-bit palette bitmap the host can read (" + ex.what() +
              ")");
      return std::nullopt;
    }
  }

  void needle(const model::Element& e, const std::string& what) {
    routine(e.value_routine, {"", e.address, "value routine", ""});
    // An empty table ends this needle's checks: there is no entry to check and no scale to build.
    if (e.scale_entries == 0) {
      add(Severity::error, panel::id::scale_empty, {"", e.address, "scale entries", ""},
          what + " has an empty scale table");
      return;
    }
    // Entry i sits at scale_address + i * scale_point::size. A non-finite reading skips the order
    // test, and the order test compares only with a finite predecessor; readings must rise
    // strictly, so 10 after 10 is an error.
    for (std::size_t i = 0; i < e.scale.size(); ++i) {
      const panel::ScaleEntry& s = e.scale[i];
      const Place place{"", e.scale_address + static_cast<std::uint32_t>(i * layout::scale_point::size), "reading", ""};
      const std::string entry = what + "'s scale entry " + std::to_string(i + 1);
      if (!std::isfinite(s.reading)) {
        add(Severity::error, panel::id::scale_reading, place, entry + " has the reading " + emu::shortest(s.reading));
        continue;
      }
      if (i > 0 && std::isfinite(e.scale[i - 1].reading) && !(s.reading > e.scale[i - 1].reading))
        add(Severity::error, panel::id::scale_order, place,
            entry + " has the reading " + emu::shortest(s.reading) + ", not above the " +
                emu::shortest(e.scale[i - 1].reading) + " before it");
      // A scale point equal to the needle's position gives no angle, so the entry cannot place the
      // needle.
      if (s.point == e.position)
        add(Severity::error, panel::id::scale_point, {"", place.address, "point", ""},
            entry + " lies on the needle's pivot, so it gives no direction");
    }
    // When scale_of yields nothing the direction check is skipped; the table's faults are reported
    // above.
    const std::optional<model::NeedleScale> scale = scale_of(e);
    if (scale && scale->turns_both_ways())
      add(Severity::warning, panel::id::scale_direction, {"", e.scale_address, "scale entries", ""},
          what +
              "'s needle turns clockwise between some neighbouring scale points and counter-clockwise between "
              "others (each step turns the shorter way round)");
  }

  const model::Module& m_;
  const pe::Image& image_;
  std::vector<Finding>& out_;
  // Keyed by resource id; the cached image is returned by copy on each later lookup.
  std::map<std::uint32_t, std::optional<dib::IndexedImage>> decoded_;
};

}  // namespace

// A fresh RecordChecks per call, so the bitmap cache never carries over between modules.
void check_records(const model::Module& m, const pe::Image& image, std::vector<Finding>& out) {
  RecordChecks(m, image, out).run();
}

}  // namespace check
