// The built gauge module, loaded by the emulated host, with its one gauge read.
#pragma once
#include <cstdint>

#include "host/panel/host.h"
#include "host/panel/record_walker.h"

// The host after process attach, for tests that call a module's routines
// one by one rather than in a panel::Session.
inline panel::Host& attached(panel::Host& host) {
  host.attach();
  return host;
}

struct LoadedGauge {
  panel::Host host;
  panel::Gauge gauge;
  std::uint32_t root;

  explicit LoadedGauge(panel::Options options = {})
      : host(GAUGE_FILE, options),
        gauge(panel::walk_records(attached(host)).gauges.at(0)),
        root(host.read32(gauge.elements_address)) {}

  void call(std::uint32_t routine, std::optional<std::uint32_t> value = {}) {
    host.call_lifecycle(gauge.header, routine, value);
  }
};
