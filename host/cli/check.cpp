// gaugehost check: a conformance report; status 0 with no errors, 1 with
// errors or for a file that is no module at all, 2 for a usage error.
#include "host/check/check.h"
#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/cli/report_options.h"
#include "host/cli/variable_options.h"

namespace {

// The check command's parsed options; add_check shares them with its run closure through a
// shared_ptr, so they outlive add_check.
struct CheckArgs {
  cli::ModuleArgs module;
  cli::VariableArgs variables;
  cli::ReportArgs report;
  std::string base, seed;
  CLI::Option* base_option = nullptr;  // hidden: taken only to say why it is refused
};

// Refuses --base, builds check::Options from the other options, runs every check on the file,
// fills fixes that are still empty with raise hints, and leaves the exit status to the report
// options' finish.
int check_module(const CheckArgs& args) {
  // count() is non-zero whenever --base appears at all; its value is never parsed.
  if (args.base_option->count())
    throw cli::UsageError(
        "--base is not for check, which loads the module at its preferred base and "
        "three others of its own choosing");
  check::Options options;
  options.host = args.module.bounded_options();
  // Without --seed, options.seed keeps its default; text parse_u32 cannot read throws a
  // UsageError.
  if (!args.seed.empty()) options.seed = cli::parse_u32(args.seed, "--seed");
  // Set only when --range was given, so otherwise given_ranges stays empty; the lambda holds args
  // by reference, which run_checks uses only while check_module runs.
  if (!args.variables.ranges.empty())
    options.given_ranges = [&args](const std::vector<panel::SessionNeedle>& needles) {
      return args.variables.given_ranges(needles);
    };
  cli::require_regular_file(args.module.file);
  // Worked out from the report options alone, before any check runs.
  const check::Acceptance acceptance = args.report.acceptance();
  check::Report report = check::run_checks(args.module.file, options);
  // A finding that already has a fix keeps it; an empty hint leaves the fix empty.
  for (check::Finding& f : report.findings)
    if (f.fix.empty()) {
      const std::string hint = cli::raise_hint(f.id);
      if (!hint.empty()) f.fix = hint;
    }
  return args.report.finish(report, acceptance, args.module.file);
}

}  // namespace

cli::Command cli::add_check(CLI::App& parent) {
  auto args = std::make_shared<CheckArgs>();
  CLI::App* app = cli::add_command(
      parent, "check", "report every fault of the module (exit 1 on errors, or as --fail-on says)",
      "Run every static and dynamic check on the module (file, records, behaviour at four bases) and list every "
      "finding with its severity (error, warning or note), id and place. At each base the module is loaded twice "
      "and its value routines run over special raw values under several floating-point states, then over every "
      "whole raw value of each variable's range and " +
          std::to_string(check::random_probes) +
          " random ones; the second time with the scratch registers, flags and stack below ESP drawn from the "
          "seed. A reading that changes is an error when its needle would turn by 0.1 degree or more. Exit status: "
          "0 no errors, 1 errors found or a file that cannot be read as a module, 2 usage error. " +
          cli::range_search_help());
  // The module options without --base, because --base is added below as a hidden option.
  args->module.add_without_base(*app);
  args->report.add_to(*app);
  args->variables.add_range(*app);
  app->add_option("--seed", args->seed,
                  "seed of the random raw values and of the second load's registers and stack (default " +
                      std::to_string(check::default_seed) + ")")
      ->option_text("N");
  // The empty group hides --base from the help, the manual page and the completion, which all skip
  // options whose group is empty.
  args->base_option = app->add_option("--base", args->base)->group("");
  return {app, [args] { return check_module(*args); }};
}
