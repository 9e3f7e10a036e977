// Reads a loaded module into the model: what the file says (through the PE
// reader), the records (through the panel walker), the resources.
#include "host/model/module_model.h"

#include "abi/host_services.h"
#include "host/model/trace.h"
#include "host/panel/finding_ids.h"
#include "host/panel/record_walker.h"
#include "host/panel/session.h"
#include "host/winproc/process.h"

namespace model {
namespace {

void read_file(const panel::Host& host, Module& m) {
  const pe::Image& image = host.image();
  m.base = host.base();
  m.preferred_base = image.preferred_base();
  m.image_size = host.sandbox().image_size();
  m.entry = image.entry_rva() ? m.base + image.entry_rva() : 0;
  m.characteristics = image.characteristics();
  m.dll_characteristics = image.dll_characteristics();
  m.sections = image.sections();
  m.exports = image.exports();
  for (pe::Export& e : m.exports) e.rva += m.base;  // shown as addresses
  m.export_dll_name = image.export_dll_name();
  m.imported_dlls = image.imported_dlls();
  m.relocation_count = image.relocated_words().size();
  // TLS callbacks run before the entry routine; a gauge has no business with them.
  for (std::uint32_t callback : image.tls_callbacks()) m.tls_callbacks.push_back(callback - m.preferred_base + m.base);
}

// Every resource is listed with its size. Only what the model shows is
// read: each bitmap number's info header and the first version resource, so
// the bytes read stay within the directory's own budget and one version.
void read_resources(const pe::Image& image, Module& m) {
  m.resources = image.resources();
  for (const std::string& p : image.resource_problems())
    m.problems.push_back({Severity::error, panel::id::resources, {}, p});
  for (const pe::ResourceKey& r : m.resources) {
    const std::uint32_t size = image.resource_size(r.type, r.id, r.language).value();
    m.resource_sizes.push_back(size);
    if (r.type == pe::resource_type::bitmap && !m.bitmap(r.id)) {
      Bitmap b;
      const auto head = image.resource(r.type, r.id, r.language, std::uint32_t{dib::info_header_size});
      if (const auto header = dib::read_info_header(head.value())) static_cast<dib::InfoHeader&>(b) = *header;
      b.id = r.id;
      b.size = size;
      m.bitmaps.push_back(b);
    }
    if (r.type == pe::resource_type::version && !m.version) {
      try {
        m.version = pe::parse_version(image.resource(r.type, r.id, r.language).value());
      } catch (const std::exception& e) {
        m.problems.push_back(
            {Severity::error, panel::id::version, {}, std::string("version resource is malformed: ") + e.what()});
      }
    }
  }
}

}  // namespace

const pe::Section* Module::section_of(std::uint32_t address) const {
  for (const pe::Section& s : sections)
    if (address >= base + s.rva && std::uint64_t{address} < std::uint64_t{base} + s.rva + s.mapped_extent()) return &s;
  return nullptr;
}

const Bitmap* Module::bitmap(std::uint32_t id) const {
  for (const Bitmap& b : bitmaps)
    if (b.id == id) return &b;
  return nullptr;
}

Module read_module(const panel::Host& host, const std::string& file) {
  Module m;
  static_cast<panel::Records&>(m) = panel::walk_records(host);
  m.file = file;
  read_file(host, m);
  read_resources(host.image(), m);
  return m;
}

void take_mouse_regions(Module& module, const panel::Host& host, const std::vector<panel::Step>& steps) {
  for (const panel::Step& s : steps) {
    if (s.error || !s.gauge || s.routine != panel::lifecycle_routines[panel::install_routine].name) continue;
    Gauge& g = module.gauges.at(*s.gauge);
    for (const panel::ServiceCall& c : s.calls)
      if (c.entry == host_entry::install_mouse_regions && !g.mouse_regions)
        g.mouse_regions = panel::read_mouse_regions(host, c.args[0], module.problems);
  }
  module.image_bytes_written = host.image_bytes_written();
}

void read_mouse_regions(Module& module, panel::Host& host) {
  panel::SessionOptions options{.record = true};
  options.on_fault = [](const panel::Step&) {};  // each is in the record
  panel::Session session(host, module, std::move(options));
  session.end();
  // A module that does not load runs nothing more: its records stand alone.
  const std::vector<panel::Step>& steps = session.steps();
  if (!steps.empty() && steps.front().routine == winproc::Process::process_attach && steps.front().error) {
    module.entry_failure = steps.front().error->what();
    return;
  }
  for (const panel::Step& s : steps)
    if (s.error) module.problems.push_back(step_finding(s, session.needles(), panel::id::call));
  take_mouse_regions(module, host, session.steps());
}

}  // namespace model
