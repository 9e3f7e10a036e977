// The page writer on its own: module text cannot break out of where it is
// put, and the encodings it relies on hold at their edges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/report/page_encoding.h"
#include "host/report/page_html.h"

namespace {

using report::base64;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(PageEncoding, Base64AtEveryPaddingLength) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases)
    EXPECT_EQ(base64({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()}), c.out) << c.in;
}

TEST(PageEncoding, BytePlanesPutEachByteOfEveryValueTogether) {
  const double values[] = {1.0, -2.0};  // 0x3FF0000000000000, 0xC000000000000000
  const std::vector<std::uint8_t> planes = report::byte_planes(values);
  ASSERT_EQ(planes.size(), 16u);
  EXPECT_EQ(planes[12], 0xF0);  // byte 6 of 1.0
  EXPECT_EQ(planes[13], 0x00);  // byte 6 of -2.0
  EXPECT_EQ(planes[14], 0x3F);  // byte 7 of 1.0
  EXPECT_EQ(planes[15], 0xC0);  // byte 7 of -2.0
}

TEST(PageHtml, ModuleTextStaysTextWhereverItGoes) {
  const render::Raster face(2, 2);
  const render::Picture needle(render::Raster(3, 1));
  const std::string hostile = "</script><script>alert(1)</script>@CONFIG@ & \x1b[2J\xff";
  render::PageTable table;
  table.gauges.push_back({hostile, &face});
  table.variables.push_back({135, hostile, 0, 1, 0, 1, 2, {"0", "1"}, {}, 0});
  table.needles.push_back({0, 0, 8192, &needle, {}, {"0", "</script><b>x"}, {0, 1}});
  const nlohmann::json records = {{"name", hostile}};
  const std::string page = report::render_page({hostile, &table, records, nlohmann::json::array({hostile})});

  EXPECT_EQ(count(page, "<script"), 2u);  // the data and the page's own script
  EXPECT_EQ(count(page, "</script>"), 2u);
  EXPECT_EQ(count(page, "<b>"), 0u);
  EXPECT_EQ(count(page, "alert(1)</"), 0u);
  EXPECT_EQ(count(page, "id=\"gauge-data\""), 1u);
  // The keyword in the name is printed, not expanded.
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;@CONFIG@ &amp; \\x1b[2J\\xff"),
            std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);  // nothing for a terminal the page is printed on

  const std::size_t open = page.find('>', page.find("id=\"gauge-data\"")) + 1;
  const nlohmann::json config = nlohmann::json::parse(page.substr(open, page.find("</script>", open) - open));
  EXPECT_EQ(config.at("variables").at(0).at("count"), 2);
  EXPECT_EQ(config.at("gauges").at(0).at("name"), config.at("name"));
  EXPECT_EQ(config.at("name").get<std::string>().substr(0, 9), "</script>");
  EXPECT_TRUE(config.at("name").get<std::string>().ends_with("\\x1b[2J\\xff"));  // escaped as everywhere
}

TEST(PageHtml, TraceShowsEachStepsFirstCallsAndCountsTheRest) {
  const render::Raster face(2, 2);
  render::PageTable table;
  table.gauges.push_back({"g", &face});
  const std::size_t shown = report::trace_calls_shown;
  nlohmann::json trace = {{"steps", nlohmann::json::array()}};
  for (std::size_t calls : {shown, shown + 44}) {
    nlohmann::json step = {{"routine", "draw"}, {"calls", nlohmann::json::array()}};
    for (std::size_t i = 0; i < calls; ++i) step["calls"].push_back({{"service", "call" + std::to_string(i)}});
    trace["steps"].push_back(step);
  }
  const std::string page = report::render_page({"g", &table, nlohmann::json::object(), trace});
  // Both steps show their first `shown` calls, a row each; only the longer
  // one is cut, and says by how much in a column of its own.
  EXPECT_EQ(count(page, "<td>call" + std::to_string(shown - 1) + "</td>"), 2u);
  EXPECT_EQ(count(page, "<td>call" + std::to_string(shown) + "</td>"), 0u);
  EXPECT_EQ(count(page, "<th scope=\"col\">calls_not_shown</th>"), 1u);
  EXPECT_EQ(count(page, "<td>44</td>"), 1u);
  EXPECT_EQ(count(page, "download=\"trace.json\" href=\"data:application/json;base64,"), 1u);
}

}  // namespace
