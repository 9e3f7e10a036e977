// The two records the module exports, and the module routines Linkage names.
#include "gauge/gauge.h"
#include "gauge/module_records.h"

extern "C" void __stdcall ModuleInit() {}
extern "C" void __stdcall ModuleDeinit() {}

constinit ModuleLinkage Linkage = {
    .module_id = layout::linkage::module_id_value,
    .init = ModuleInit,
    .deinit = ModuleDeinit,
    .zero = {},
    .gauges = {&GasProducerGauge, nullptr},
};

constinit ImportTableRecord ImportTable = {
    .service_id = layout::import_table::service_id_value,
    .services = nullptr,
    .end_id = 0,
    .end_address = nullptr,
};
