// The built gauge module, loaded by the emulated host, with its one gauge read.
#pragma once
#include <cstdint>

#include "host/emu/gauge_view.h"
#include "host/emu/host.h"

struct LoadedGauge {
  emu::Host host;
  emu::GaugeView gauge;
  std::uint32_t root;

  explicit LoadedGauge(emu::Options options = {})
      : host(GAUGE_FILE, options), gauge(emu::read_gauges(host).at(0)), root(emu::root_element(host, gauge.header)) {}

  void call(std::uint32_t routine, std::optional<std::uint32_t> value = {}) {
    host.call_lifecycle(gauge.header, routine, value);
  }
};
