// Modules whose records ask the preview for absurd pictures: copies of the
// built module with a few bytes patched, each run through render and sweep
// under a memory limit and a timeout. Each either draws within bounds or is
// refused in one line, before anything large is allocated.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "abi/layout.h"
#include "host/panel/record_walker.h"
#include "host/render/gauge_renderer.h"
#include "tests/render/png_read.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The good module's bytes and where its records lie in the file.
struct Module {
  // The bytes are what tests patch, on copies. host and gauge come from the same unpatched file
  // and supply the addresses the patches use.
  Bytes bytes = testing_png::read_file(GAUGE_FILE);
  panel::Host host{GAUGE_FILE};
  panel::Gauge gauge = panel::walk_records(host).gauges.front();

  // Subtracts the image base to get an RVA, then finds the section whose file-backed bytes cover
  // it. An RVA 0x10 into a section maps to raw_offset + 0x10. Addresses past raw_size or outside
  // every section throw.
  std::size_t file_offset(std::uint32_t address) const {
    const std::uint32_t rva = address - host.base();
    for (const pe::Section& s : host.image().sections())
      if (rva >= s.rva && rva - s.rva < s.raw_size) return s.raw_offset + (rva - s.rva);
    throw std::runtime_error("address outside the file");
  }
  template <typename T>
  void put(Bytes& b, std::uint32_t address, T value) const {
    std::memcpy(&b[file_offset(address)], &value, sizeof value);
  }
};

// Built once, so the module is loaded and walked a single time per test program.
const Module& module() {
  static const Module m;
  return m;
}

struct Outcome {
  int status;
  std::string err;
};

// gaugehost ARGS on a patched copy, with 2.5 GB of address space (the
// emulator itself reserves about 1.5) and 20 seconds.
Outcome run(const Bytes& patched, const std::string& name, const std::string& args) {
  // Each case writes its patched copy, image and stderr under one temporary directory, removed at
  // the end of the test.
  const fs::path dir = fs::temp_directory_path() / "preview_hostile";
  fs::create_directories(dir);
  const fs::path file = dir / (name + ".gau"), err = dir / (name + ".err");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(patched.data()), std::streamsize(patched.size()));
  // ulimit -v counts kilobytes. stdout is discarded and stderr captured to a file for the refusal
  // checks.
  const std::string cmd = "ulimit -v 2500000; timeout 20 '" GAUGEHOST "' " + args + " '" + file.string() + "' -o '" +
                          (dir / (name + ".png")).string() + "' >/dev/null 2>'" + err.string() + "'";
  const int raw = std::system(cmd.c_str());
  std::ifstream in(err);
  // A process ended by a signal reports -1; a run stopped by timeout exits with timeout's own
  // status.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
}

struct PictureCase {
  const char* name;
  std::function<void(const Module&, Bytes&)> patch;
  const char* refusal;  // a part of the one-line message, or nullptr to draw
};

TEST(HostilePictures, HugeOrUndefinedGeometryIsRefusedOrDrawnWithinBounds) {
  // Calls each for every element of needle kind, so a patch reaches all needles.
  const auto needles = [](const Module& m, auto each) {
    for (const panel::Element& e : m.gauge.elements)
      if (e.kind == layout::element::kind_needle) each(e);
  };
  const PictureCase cases[] = {
      {"face_far_out",
       [](const Module& m, Bytes& b) {
         // The first element's position, two int32 coordinates, is pushed to (16000, 16000).
         // Refusal is expected with "pixels" in the message.
         const std::uint32_t at = m.gauge.elements.front().address + layout::element::position;
         m.put(b, at, std::int32_t(16000));
         m.put(b, at + 4, std::int32_t(16000));
       },
       "pixels"},
      {"needles_at_int_max",
       [&](const Module& m, Bytes& b) {
         needles(m, [&](const panel::Element& e) {
           // Needles pushed to INT_MAX must still draw and exit 0.
           m.put(b, e.address + layout::element::position, std::int32_t(INT_MAX));
           m.put(b, e.address + layout::element::position + 4, std::int32_t(INT_MAX));
         });
       },
       nullptr},
      {"scale_from_minus_infinity",  // angles come out as 0 * inf: not a number
       [&](const Module& m, Bytes& b) {
         needles(m, [&](const panel::Element& e) {
           // Writes at the scale's address, its first point's reading.
           m.put(b, e.scale_address + layout::scale_point::reading, -std::numeric_limits<double>::infinity());
         });
       },
       nullptr},
  };
  for (const PictureCase& c : cases) {
    Bytes patched = module().bytes;
    c.patch(module(), patched);
    // Each patched copy is both rendered at 3x and swept across the range.
    for (const std::string args : {"render --raw 8000 --scale 3", "sweep --range 135=0:18022.4"}) {
      SCOPED_TRACE(std::string(c.name) + ": " + args);
      const Outcome o = run(patched, c.name, args);
      if (c.refusal) {
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(c.refusal), std::string::npos) << o.err;
        // A one-line message has its only newline as its last character.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
      } else {
        EXPECT_EQ(o.status, 0) << o.err;
      }
    }
  }
  fs::remove_all(fs::temp_directory_path() / "preview_hostile");
}

TEST(HostilePictures, ABitmapNamedByEveryElementIsDecodedOnce) {
  const Module& m = module();
  Bytes patched = m.bytes;
  const std::uint32_t face = m.gauge.elements.front().resource;
  // Points every element at the face's resource, so all of them name the same bitmap.
  for (const panel::Element& e : m.gauge.elements) m.put(patched, e.address + layout::element::resource, face);
  const fs::path file = fs::temp_directory_path() / "preview_one_bitmap.gau";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(patched.data()), std::streamsize(patched.size()));
  panel::Host host(file.string());
  const model::Module patched_model = model::read_module(host, file.string());
  panel::Session session(host, patched_model);
  // One decode when every element names the same bitmap, against three for the unpatched module.
  EXPECT_EQ(render::GaugeRenderer(session, patched_model, 1).pictures_decoded(), 1u);
  panel::Host good(GAUGE_FILE);
  const model::Module good_model = model::read_module(good, GAUGE_FILE);
  panel::Session good_session(good, good_model);
  EXPECT_EQ(render::GaugeRenderer(good_session, good_model, 1).pictures_decoded(), 3u);
  fs::remove(file);
}

}  // namespace
