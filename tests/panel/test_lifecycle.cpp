// The seven lifecycle routines of the built module, as the host sees them
// arrive at its service table.
#include <gtest/gtest.h>

#include <map>

#include "abi/host_services.h"
#include "abi/layout.h"
#include "loaded_gauge.h"

namespace {

namespace gh = layout::gauge_header;
namespace he = host_entry;

// What an argument must be.
enum class Arg { root, header, regions, value, image_field_plus_4, variable_154, variable_136 };
// One service call a routine must make: the host entry it must reach, and for each argument
// position the rule that argument's value must meet.
struct Expected {
  std::uint32_t entry;
  std::vector<Arg> args;
};
// A routine to run, the value passed to it, and the service calls it must make, in order. The
// `value` rule dereferences `value`, so any case that uses that rule must set it.
struct Case {
  const char* name;
  std::uint32_t routine;
  std::optional<std::uint32_t> value;
  std::vector<Expected> calls;
};

using enum Arg;
// All three install cases share these calls, so only the passed value differs. The values include
// 0xFFFFFFFF and 0x80000001 to show that high-bit values reach install_element_tree unchanged.
const std::vector<Expected> install_calls = {{he::install_element_tree, {root, value}},
                                             {he::install_mouse_regions, {regions, header, image_field_plus_4}},
                                             {he::register_mouse_regions, {regions, header}}};
// The cases run in this order on one loaded gauge. Because of that, install's regions argument
// fixes `region_list`, and register and kill's unregister must then name that same list.
const std::vector<Case> cases = {
    {"query", gh::query, {}, {{he::query_element_tree, {root}}}},
    {"install 0", gh::install, 0u, install_calls},
    {"install 0xFFFFFFFF", gh::install, 0xFFFFFFFFu, install_calls},
    {"install 0x80000001", gh::install, 0x80000001u, install_calls},
    {"initialize",
     gh::initialize,
     {},
     {{he::prepare_host_variable, {variable_154}},
      {he::prepare_host_variable, {variable_136}},
      {he::initialize_element_tree, {root}}}},
    {"update", gh::update, {}, {{he::update_element_tree, {root}}}},
    {"generate 0", gh::generate, 0u, {{he::generate_element_tree, {root, value}}}},
    {"generate 0xFFFFFFFF", gh::generate, 0xFFFFFFFFu, {{he::generate_element_tree, {root, value}}}},
    {"draw", gh::draw, {}, {{he::draw_element_tree, {root}}}},
    {"kill", gh::kill, {}, {{he::unregister_mouse_regions, {regions, header}}, {he::kill_element_tree, {root}}}},
};

// A HostVariable with this identifier and every other byte zero.
void expect_variable(const panel::Host& host, std::uint32_t address, std::uint32_t id) {
  // The loop starts at byte 4, so only the bytes from offset 4 up to the record's size must be
  // zero.
  EXPECT_EQ(host.read32(address + layout::host_variable::id), id);
  const std::vector<std::uint8_t> bytes = host.read_bytes(address, layout::host_variable::size);
  for (std::uint32_t i = 4; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i << " of variable " << id;
}

TEST(Lifecycle, EachRoutineCallsItsServicesInOrderWithTheSameRecords) {
  LoadedGauge g;
  std::optional<std::uint32_t> region_list;  // the first call that names it fixes it for all
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case checks only the calls its own routine made.
    g.host.clear_calls();
    g.call(c.routine, c.value);
    const std::vector<panel::ServiceCall>& calls = g.host.calls();
    // An ASSERT returns from the whole test body, so a count mismatch here skips every later case.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].name);
      EXPECT_EQ(calls[i].entry, c.calls[i].entry);
      ASSERT_EQ(calls[i].args.size(), c.calls[i].args.size());
      for (std::size_t a = 0; a < calls[i].args.size(); ++a) {
        const std::uint32_t got = calls[i].args[a];
        switch (c.calls[i].args[a]) {
          case root: EXPECT_EQ(got, g.root); break;
          case header: EXPECT_EQ(got, g.gauge.header); break;
          // Only cases that set `value` list this rule, so the dereference always finds a value.
          case value: EXPECT_EQ(got, *c.value); break;
          // The sum is taken in uint32_t, so it wraps modulo 2^32 as the module's add does.
          case image_field_plus_4: EXPECT_EQ(got, panel::Options{}.image_field + 4); break;
          case regions:
            // The first `regions` argument seen anywhere in the test becomes the reference for all
            // later ones.
            if (!region_list) region_list = got;
            EXPECT_EQ(got, *region_list);
            break;
          case variable_154: expect_variable(g.host, got, 154); break;
          case variable_136: expect_variable(g.host, got, 136); break;
        }
      }
    }
  }
  // The root is the background: the static face at the top of the tree.
  EXPECT_EQ(g.root, g.gauge.elements.at(0).address);
  EXPECT_EQ(g.gauge.elements[0].kind, layout::element::kind_static);
}

TEST(Lifecycle, MouseRegionListHasThreeEntriesEndedByOneThatIsNotAllZero) {
  LoadedGauge g;
  g.call(gh::install, 0);
  // In install_calls the second call is install_mouse_regions, and its first argument is the list.
  const std::uint32_t list = g.host.calls().at(1).args.at(0);
  std::vector<panel::Finding> problems;
  // value() throws when the read yields no result, which fails the test.
  const std::vector<panel::MouseRegion> regions = panel::read_mouse_regions(g.host, list, problems).value().regions;
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(regions.size(), 3u);
  // The third entry has kind 0 and help 0, so the only thing keeping it from being all zero is the
  // cursor of -1 checked below.
  const std::uint32_t kinds[] = {1, 3, 0}, helps[] = {0xA609, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(regions[i].kind, kinds[i]);
    EXPECT_EQ(regions[i].cursor, -1);
    EXPECT_EQ(regions[i].help, helps[i]);
    // Each of these words must be zero in every entry.
    for (std::uint32_t offset : {4u, 8u, 12u, 16u, 28u, 32u, 36u, 40u})
      EXPECT_EQ(g.host.read32(regions[i].address + offset), 0u) << "word at " << offset;
  }
}

// Each case pairs a stored field with the argument expected from it. For example, 0xFFFFFFFE + 4
// wraps to 2, 0xFFFFFFFC + 4 wraps to 0, and 0x7FFFFFFF + 4 crosses into the sign bit as
// 0x80000003.
TEST(Lifecycle, InstallPassesTheImageFieldPlus4ModuloTwoTo32) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 4}, {0xFFFFFFFE, 2}, {0xFFFFFFFC, 0}, {0x7FFFFFFF, 0x80000003}};
  for (const auto& [field, passed] : cases) {
    SCOPED_TRACE(field);
    LoadedGauge g(panel::Options{.image_field = field});
    g.call(gh::install, 0x1234);
    // The field the host stored at the root's host_image offset must still hold the configured
    // value.
    EXPECT_EQ(g.host.read32(g.root + layout::static_element::host_image), field);
    ASSERT_EQ(g.host.calls().size(), 3u);
    EXPECT_EQ(g.host.calls()[1].args.at(2), passed);
  }
}

TEST(Lifecycle, ATableSwappedDuringACallIsTheOneTheNextCallUses) {
  LoadedGauge g;
  const std::uint32_t first = g.host.service_table(0), second = g.host.service_table(1);
  ASSERT_NE(first, second);
  for (std::uint32_t routine : {gh::install, gh::initialize, gh::kill}) {
    SCOPED_TRACE(routine);
    // The previous pass's callback left `second` stored, so each pass resets the table to `first`.
    g.host.write32(g.host.import_table() + layout::import_table::services, first);
    g.host.clear_calls();
    // The callback runs on every service call and stores `second`. Only the first call can
    // therefore have seen `first`, and every later call shows whether the module reread the table
    // word before calling.
    g.host.on_service([&](panel::Host& host, const panel::ServiceCall&) {
      host.write32(host.import_table() + layout::import_table::services, second);
    });
    g.call(routine);
    const std::vector<panel::ServiceCall>& calls = g.host.calls();
    // Each of these routines makes at least two calls: install and initialize make three, and kill
    // makes two.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].table, first);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].table, second) << calls[i].name;
  }
}

TEST(Lifecycle, CallingARoutineTwiceCallsItsServicesTwice) {
  LoadedGauge g;
  for (std::uint32_t routine : gh::routines) {
    SCOPED_TRACE(routine);
    g.host.clear_calls();
    g.call(routine);
    // This is a copy, because calls() keeps growing when the routine runs again.
    const std::vector<panel::ServiceCall> once = g.host.calls();
    ASSERT_FALSE(once.empty());
    g.call(routine);
    const std::vector<panel::ServiceCall>& twice = g.host.calls();
    // The calls are not cleared between the two runs, so the second run's calls follow the first
    // run's.
    ASSERT_EQ(twice.size(), 2 * once.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
      EXPECT_EQ(twice[once.size() + i].entry, once[i].entry);
      EXPECT_EQ(twice[once.size() + i].args, once[i].args);
    }
  }
}

TEST(Lifecycle, WithNoServiceTableStoredNothingIsCalledAndNothingFaults) {
  LoadedGauge g;
  // Zero in the services word means no table is stored.
  g.host.write32(g.host.import_table() + layout::import_table::services, 0);
  for (std::uint32_t routine : gh::routines) EXPECT_NO_THROW(g.call(routine)) << routine;
  EXPECT_TRUE(g.host.calls().empty());
}

TEST(Lifecycle, TheModuleWritesNothingOfItsOwnImage) {
  LoadedGauge g;
  const std::uint32_t size = g.host.image().image_size();
  const std::vector<std::uint8_t> before = g.host.read_bytes(g.host.base(), size);
  g.host.call_module_init();
  for (std::uint32_t routine : gh::routines) g.call(routine);
  for (const panel::Element& e : g.gauge.elements)
    if (e.kind == layout::element::kind_needle) g.host.call_value_routine(e.address, 15990);
  g.host.call_module_deinit();
  g.host.unload();
  // The count must be zero, yet the byte comparison below still skips the words the host itself
  // wrote.
  EXPECT_EQ(g.host.image_bytes_written(), 0u);
  std::vector<std::uint8_t> after = g.host.read_bytes(g.host.base(), size);
  // The words the host itself wrote: the image field and the needles' source values.
  const std::uint32_t field = g.root + layout::static_element::host_image - g.host.base();
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Byte i of the default field is its little-endian byte, found by shifting right 8*i bits.
    EXPECT_EQ(after[field + i], panel::Options{}.image_field >> (8 * i) & 0xFF);
    after[field + i] = before[field + i];
  }
  for (const panel::Element& e : g.gauge.elements)
    if (e.kind == layout::element::kind_needle)
      for (std::uint32_t i = 0; i < 8; ++i) {
        // Eight bytes per needle, the width of the double that the host passed as the source
        // value.
        const std::uint32_t at = e.address + layout::needle::source_value - g.host.base() + i;
        after[at] = before[at];
      }
  EXPECT_TRUE(before == after);
  // After unload, the services word must hold table 0 again.
  EXPECT_EQ(g.host.read32(g.host.import_table() + layout::import_table::services), g.host.service_table(0));
}

}  // namespace
