// gaugehost: loads a gauge module into the emulated panel host and shows,
// traces or exercises it. Each subcommand lives in its own file.
#include <cstdio>
#include <string_view>

int cmd_inspect(int argc, char** argv);
int cmd_trace(int argc, char** argv);
int cmd_read(int argc, char** argv);
int cmd_render(int argc, char** argv);  // preview/
int cmd_sweep(int argc, char** argv);   // preview/
int cmd_page(int argc, char** argv);    // preview/

namespace {

struct Command {
  std::string_view name;
  std::string_view summary;
  int (*run)(int argc, char** argv);
};

constexpr Command commands[] = {
    {"inspect", "dump the module: exports, records, element tree, resources", cmd_inspect},
    {"trace", "run a whole lifecycle and list every service call", cmd_trace},
    {"read", "each needle's reading for one raw value", cmd_read},
    {"render", "draw the gauge at one reading as a PNG", cmd_render},
    {"sweep", "animate the gauge from 0 to 110 % and back (or a contact sheet)", cmd_sweep},
    {"page", "write an interactive HTML page of the gauge", cmd_page},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: gaugehost COMMAND FILE [options]   (gaugehost COMMAND --help for more)\n\ncommands:\n");
  for (const Command& c : commands)
    std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    usage(stdout);
    return 0;
  }
  for (const Command& c : commands)
    if (c.name == name) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "gaugehost: unknown command \"%s\" (see gaugehost --help)\n", argv[1]);
  return 1;
}
