// The session: the host's order of calls into the built module, what a
// fault does to the rest of the conversation, and records read at another
// base.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "host/panel/record_walker.h"
#include "host/panel/session.h"

namespace {

panel::VariableValues bits(double d) { return panel::VariableValues::every(std::bit_cast<std::uint64_t>(d)); }

std::vector<std::string> routines(const std::vector<panel::Step>& steps) {
  std::vector<std::string> out;
  for (const panel::Step& s : steps) out.push_back(s.routine);
  return out;
}

const std::vector<std::string> whole_lifecycle = {"DLL entry (process attach)",
                                                  "ModuleInit",
                                                  "query",
                                                  "install",
                                                  "initialize",
                                                  "update",
                                                  "generate",
                                                  "value routine",
                                                  "value routine",
                                                  "draw",
                                                  "kill",
                                                  "ModuleDeinit",
                                                  "DLL entry (process detach)"};

TEST(Session, OpensFramesAndEndsInTheHostsOrder) {
  panel::Host host(GAUGE_FILE);
  const panel::Records records = panel::walk_records(host);
  panel::Session session(host, records, {.install_value = 7, .generate_value = 9, .record = true});
  EXPECT_FALSE(host.attached());  // nothing runs before the first frame

  const std::vector<std::optional<double>> first = session.frame(bits(15990), true);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], 75);  // the sub-dial comes first in the tree
  EXPECT_EQ(first[1], 97.59521484375);
  // Later frames are the same sequence and are not recorded.
  EXPECT_EQ(session.frame(bits(0), false), (std::vector<std::optional<double>>{0.0, 0.0}));
  session.end();
  EXPECT_TRUE(session.ended());

  const std::vector<panel::Step>& steps = session.steps();
  EXPECT_EQ(routines(steps), whole_lifecycle);
  EXPECT_EQ(steps[3].argument, 7u);  // install
  EXPECT_EQ(steps[6].argument, 9u);  // generate
  EXPECT_EQ(steps[7].needle, 0u);
  EXPECT_EQ(steps[7].raw_bits, std::bit_cast<std::uint64_t>(15990.0));
  EXPECT_EQ(steps[7].reading, 75);
  EXPECT_EQ(steps[8].address, records.gauges[0].elements.at(2).value_routine);
  EXPECT_EQ(steps[3].calls.size(), 3u);  // the element tree, then the mouse regions installed and registered
  EXPECT_EQ(steps[3].calls[1].entry, host_entry::install_mouse_regions);
  for (const panel::Step& s : steps) EXPECT_FALSE(s.error) << s.routine;
  // The end is the end: nothing runs after it.
  EXPECT_EQ(session.frame(bits(1), true), (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  session.end();
  EXPECT_EQ(session.steps().size(), whole_lifecycle.size());
}

TEST(Session, WithoutAFaultHandlerTheFirstFaultEndsTheConversation) {
  panel::Host host(GAUGE_FILE);
  const panel::Records records = panel::walk_records(host);
  host.on_service([](panel::Host&, const panel::ServiceCall& call) {
    if (call.entry == host_entry::initialize_element_tree) throw emu::Error("test.refused", "refused");
  });
  panel::Session session(host, records, {.record = true});
  try {
    session.frame(bits(90), false);
    ADD_FAILURE() << "the failed initialize went unnoticed";
  } catch (const emu::Error& e) {
    EXPECT_EQ(e.code, "test.refused");
  }
  ASSERT_EQ(session.steps().size(), 5u);
  EXPECT_EQ(session.steps().back().routine, "initialize");
  EXPECT_TRUE(session.steps().back().error);
  EXPECT_EQ(session.steps().back().calls.size(), 3u);  // up to and including the refused one
  session.end();
  EXPECT_EQ(session.steps().size(), 5u);
}

TEST(Session, AFaultHandlerSeesEachFaultAndTheRestGoesOnWithoutWhatFailed) {
  struct Case {
    const char* name;
    std::uint32_t refused;                 // the service whose call fails
    std::vector<std::string> first_frame;  // the steps of the opening and the first frame
    std::vector<std::string> faults;       // each failed step, once
    bool readings;                         // whether the value routines were called
  };
  const std::vector<std::string> end = {"kill", "ModuleDeinit", "DLL entry (process detach)"};
  const Case cases[] = {
      // A gauge whose install fails is not installed: none of its routines run after it.
      {"install fails",
       host_entry::install_element_tree,
       {"DLL entry (process attach)", "ModuleInit", "query", "install"},
       {"install"},
       false},
      // A routine that fails is not called again; the others go on.
      {"update fails",
       host_entry::update_element_tree,
       {"DLL entry (process attach)", "ModuleInit", "query", "install", "initialize", "update", "generate",
        "value routine", "value routine", "draw"},
       {"update"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel::Host host(GAUGE_FILE);
    const panel::Records records = panel::walk_records(host);
    host.on_service([&](panel::Host&, const panel::ServiceCall& call) {
      if (call.entry == c.refused) throw emu::Error("test.refused", "refused");
    });
    std::vector<std::string> faults;
    panel::SessionOptions options{.record = true};
    options.on_fault = [&](const panel::Step& s) {
      EXPECT_EQ(s.error.value().code, "test.refused");
      faults.push_back(s.routine);
    };
    panel::Session session(host, records, options);
    const auto first = session.frame(bits(15990), true);
    const auto second = session.frame(bits(15990), true);
    session.end();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[1].has_value(), c.readings);
    EXPECT_EQ(faults, c.faults);
    std::vector<std::string> expected = c.first_frame;
    if (c.readings)
      expected.insert(expected.end(), end.begin(), end.end());
    else
      expected.insert(expected.end(), end.begin() + 1, end.end());  // no kill for a gauge never installed
    EXPECT_EQ(routines(session.steps()), expected);
  }
}

TEST(Session, RecordsReadAtAnotherBaseMoveWithTheModule) {
  panel::Host preferred(GAUGE_FILE);
  const panel::Records records = panel::walk_records(preferred);
  panel::Host moved(GAUGE_FILE, {.base = 0x20000000});
  moved.attach();
  panel::Session session(moved, records, {.record = true});
  EXPECT_EQ(session.frame(bits(15990), false), (std::vector<std::optional<double>>{75.0, 97.59521484375}));
  session.end();
  for (const panel::SessionNeedle& n : session.needles()) EXPECT_EQ(n.address >> 28, 2u);
  for (const panel::Step& s : session.steps())
    if (s.address) EXPECT_EQ(*s.address >> 28, 2u) << s.routine;
  EXPECT_EQ(routines(session.steps()).front(), "ModuleInit");  // the host had attached already
}

}  // namespace

// One instruction budget for a whole command: frames do not add to it, and
// every host sharing it starts where the ones before it stopped.
TEST(Session, HostsSharingACommandBudgetSpendItOnce) {
  auto command = std::make_shared<emu::CommandBudget>(emu::CommandBudget{.instructions = 200'000});
  const panel::Options options{.command = command};
  std::uint64_t first = 0;
  {
    panel::Host host(GAUGE_FILE, options);
    panel::Session session(host, panel::walk_records(host));
    for (int i = 0; i < 100; ++i) session.frame(bits(i * 10.0), false);
    session.end();
    first = host.sandbox().total_instruction_count();
    EXPECT_GT(first, 0u);
  }
  EXPECT_EQ(command->used, first);
  panel::Host host(GAUGE_FILE, options);
  EXPECT_EQ(host.sandbox().total_instruction_count(), first);
  panel::Session session(host, panel::walk_records(host));
  int frames = 0;
  try {
    for (; frames < 1'000'000; ++frames) session.frame(bits(frames * 10.0), false);
    ADD_FAILURE() << "the frames never ran out of the command's budget";
  } catch (const emu::Error& e) {
    EXPECT_EQ(e.code, "budget.command-instructions") << e.what();
    EXPECT_NE(std::string(e.what()).find("the budget of 200000 instructions"), std::string::npos) << e.what();
  }
  // The second host had what the first left: fewer frames than the whole budget buys.
  EXPECT_LT(frames, 100 * 200'000 / first);
}

TEST(Session, EachNeedleGetsItsOwnVariablesValue) {
  panel::Host host(GAUGE_FILE);
  panel::Session session(host, panel::walk_records(host));
  for (const panel::SessionNeedle& n : session.needles()) EXPECT_EQ(n.variable, 135u);
  const std::uint64_t full = std::bit_cast<std::uint64_t>(16384.0), zero = 0;
  // Named, the variable's value; unnamed, the rest.
  EXPECT_EQ(session.frame({{{135, full}}, zero}, false), (std::vector<std::optional<double>>{0.0, 100.0}));
  EXPECT_EQ(session.frame({{{136, zero}}, full}, false), (std::vector<std::optional<double>>{0.0, 100.0}));
  EXPECT_EQ(session.frame({{{136, full}}, zero}, false), (std::vector<std::optional<double>>{0.0, 0.0}));
  session.end();
}
