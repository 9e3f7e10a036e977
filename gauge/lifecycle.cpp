// The seven lifecycle routines: each hands the gauge's records to the host's
// services, in a fixed order, and keeps nothing.
#include "call_host.h"
#include "gauge.h"

namespace {
ElementHeader* root() { return GaugeElements[0]; }

// The host image field as the element-tree install left it; read through a
// volatile access because the host writes it during that call.
std::uint32_t host_image_field() { return *static_cast<const volatile std::uint32_t*>(&Background.host_image); }
}  // namespace

extern "C" {

void __stdcall GaugeQuery() { services::call(host_entry::query_element_tree, root()); }

void __stdcall GaugeInstall(std::uint32_t value) {
  services::call(host_entry::install_element_tree, root(), value);
  services::call(host_entry::install_mouse_regions, MouseRegions, &GasProducerGauge, host_image_field() + 4u);
  services::call(host_entry::register_mouse_regions, MouseRegions, &GasProducerGauge);
}

void __stdcall GaugeInitialize() {
  services::call(host_entry::prepare_host_variable, &PreparedVariable154);
  services::call(host_entry::prepare_host_variable, &PreparedVariable136);
  services::call(host_entry::initialize_element_tree, root());
}

void __stdcall GaugeUpdate() { services::call(host_entry::update_element_tree, root()); }

void __stdcall GaugeGenerate(std::uint32_t value) { services::call(host_entry::generate_element_tree, root(), value); }

void __stdcall GaugeDraw() { services::call(host_entry::draw_element_tree, root()); }

void __stdcall GaugeKill() {
  services::call(host_entry::unregister_mouse_regions, MouseRegions, &GasProducerGauge);
  services::call(host_entry::kill_element_tree, root());
}

}  // extern "C"
