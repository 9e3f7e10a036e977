// gaugehost inspect: a readable dump of everything the host learns from a module.
#include <cstdio>
#include <cstring>

#include "host/cli/command_line.h"
#include "host/cli/record_names.h"
#include "host/emu/format.h"
#include "host/emu/gauge_view.h"
#include "module/host_services.h"
#include "module/layout.h"

namespace {

constexpr std::string_view usage =
    "usage: gaugehost inspect FILE [--base ADDR]\n"
    "\n"
    "Loads FILE and prints its exports, Linkage, ImportTable, each gauge's\n"
    "header and element tree (resource numbers, pivots, flags, failure lists,\n"
    "scale tables), the mouse regions its install routine hands over, the\n"
    "resources present and the version strings.\n"
    "\n"
    "  --base ADDR  load address (default: the module's preferred base)\n";

std::string point(emu::Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

void print_module(const emu::Host& host) {
  const pe::Image& image = host.image();
  std::printf("base %s (preferred %s), image size %s, entry %s\n", emu::hex(host.base()).c_str(),
              emu::hex(image.preferred_base()).c_str(), emu::hex(image.image_size()).c_str(),
              image.entry_rva() ? emu::hex(host.base() + image.entry_rva()).c_str() : "none");
  std::printf("export directory name \"%s\"\n", image.export_dll_name().c_str());
  std::printf("exports:\n");
  for (const pe::Export& e : image.exports())
    std::printf("  @%u %-12s %s\n", e.ordinal, e.name.empty() ? "(by ordinal)" : e.name.c_str(),
                emu::hex(host.base() + e.rva).c_str());
  std::printf("imported DLLs:%s\n", image.imported_dlls().empty() ? " none" : "");
  for (const std::string& dll : image.imported_dlls()) std::printf("  %s\n", dll.c_str());

  const std::uint32_t l = host.linkage();
  std::printf("Linkage at %s: module id %s, init %s, deinit %s\n", emu::hex(l).c_str(),
              emu::hex(host.read32(l + layout::linkage::module_id)).c_str(),
              emu::hex(host.read32(l + layout::linkage::init)).c_str(),
              emu::hex(host.read32(l + layout::linkage::deinit)).c_str());
  // The services word as the file has it: the host has overwritten it since.
  const std::uint32_t it = host.import_table();
  const std::vector<std::uint8_t> file_image = image.map(host.base());
  std::uint32_t file_services = 0;
  std::memcpy(&file_services, &file_image.at(it - host.base() + layout::import_table::services), 4);
  std::printf("ImportTable at %s: service id %s, services %s in the file (now %s, the host's table)\n",
              emu::hex(it).c_str(), emu::hex(host.read32(it + layout::import_table::service_id)).c_str(),
              emu::hex(file_services).c_str(), emu::hex(host.read32(it + layout::import_table::services)).c_str());
}

void print_element(const emu::Host& host, const cli::RecordNames& names, const emu::ElementView& e) {
  const std::string indent(4 + 2 * e.depth, ' ');
  std::printf("%s%s %u at %s: position %s, pivot %s, flags %s, owner %s (%s)\n", indent.c_str(),
              cli::element_kind_name(e.kind).c_str(), e.resource, emu::hex(e.address).c_str(),
              point(e.position).c_str(), point(e.pivot).c_str(), emu::hex(e.flags).c_str(),
              emu::hex(e.owner).c_str(), names(e.owner).empty() ? "?" : names(e.owner).c_str());
  if (e.kind == layout::element::kind_static)
    std::printf("%s  host image field %s\n", indent.c_str(),
                emu::hex(host.read32(e.address + layout::static_element::host_image)).c_str());
  std::string failures = e.failures_address ? emu::hex(e.failures_address) + ":" : "none";
  for (const emu::Failure& f : e.failures)
    failures += " (key " + std::to_string(f.key) + ", action " + std::to_string(f.action) + ")";
  std::printf("%s  failures %s\n", indent.c_str(), failures.c_str());
  if (e.kind != layout::element::kind_needle) return;
  std::printf("%s  source variable %u, value routine %s, second point %s\n", indent.c_str(), e.source_id,
              emu::hex(e.value_routine).c_str(), point(e.second_point).c_str());
  std::printf("%s  scale table %s, %u entries:", indent.c_str(), emu::hex(e.scale_address).c_str(),
              e.scale_entries);
  for (const emu::ScaleEntry& s : e.scale)
    std::printf(" %s at %s;", cli::shortest(s.reading).c_str(), point(s.point).c_str());
  std::printf("\n");
}

void print_gauges(emu::Host& host) {
  const cli::RecordNames names(host);
  for (const emu::GaugeView& g : emu::read_gauges(host)) {
    std::printf("gauge \"%s\", GaugeHeader at %s: version %u, size %u, element list %s\n", g.name.c_str(),
                emu::hex(g.header).c_str(), g.version, g.pixel_size, emu::hex(g.elements_address).c_str());
    static constexpr const char* routine_names[] = {"query", "install", "initialize", "update",
                                                    "generate", "draw", "kill"};
    std::printf("  routines:");
    for (int i = 0; i < 7; ++i) std::printf(" %s %s", routine_names[i], emu::hex(g.routines[i]).c_str());
    std::printf("\n  element tree:\n");
    for (const emu::ElementView& e : g.elements) print_element(host, names, e);

    // The mouse regions reach the host only through the install call.
    host.clear_calls();
    host.call_lifecycle(g.header, layout::gauge_header::install, 0);
    for (const emu::ServiceCall& c : host.calls()) {
      if (c.entry != host_entry::install_mouse_regions) continue;
      std::printf("  mouse regions at %s (from install):\n", emu::hex(c.args[0]).c_str());
      for (const emu::MouseRegionView& r : emu::read_mouse_regions(host, c.args[0]))
        std::printf("    kind %u, word at 20 %d, help %s\n", r.kind, r.cursor, emu::hex(r.help).c_str());
    }
    host.call_lifecycle(g.header, layout::gauge_header::kill);
  }
}

void print_resources(const pe::Image& image) {
  std::printf("resources:\n");
  for (const pe::ResourceKey& r : image.resources())
    std::printf("  type %u, id %u, language %s, %u bytes\n", r.type, r.id, emu::hex(r.language).c_str(),
                *image.resource_size(r.type, r.id, r.language));
  constexpr std::uint32_t version_type = 16;
  for (const pe::ResourceKey& r : image.resources()) {
    if (r.type != version_type) continue;
    const pe::VersionInfo v = pe::parse_version(*image.resource(r.type, r.id, r.language));
    auto dotted = [](std::uint32_t ms, std::uint32_t ls) {
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
             "." + std::to_string(ls & 0xFFFF);
    };
    std::printf("version %u: file %s, product %s, os %s, type %u, strings %s:\n", r.id,
                dotted(v.file_version_ms, v.file_version_ls).c_str(),
                dotted(v.product_version_ms, v.product_version_ls).c_str(), emu::hex(v.os).c_str(), v.file_type,
                v.string_table_key.c_str());
    for (const auto& [key, value] : v.strings) std::printf("  %s: %s\n", key.c_str(), value.c_str());
  }
}

}  // namespace

int cmd_inspect(int argc, char** argv) {
  const cli::Spec spec{"inspect", usage, {}};
  return cli::run(spec, argc, argv, [](const cli::Args& args) {
    emu::Host host(args.file, args.host_options());
    std::printf("file %s\n", args.file.c_str());
    print_module(host);
    print_gauges(host);
    print_resources(host.image());
    std::printf("the module wrote %llu bytes of its own image\n",
                static_cast<unsigned long long>(host.image_bytes_written()));
    return 0;
  });
}
