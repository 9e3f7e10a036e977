// GasProducerGauge: its header, element list, background element, mouse
// regions and the two host variables it prepares.
#include "face_geometry.h"
#include "gauge.h"
#include "identity.h"
#include "resources/resource_ids.h"

// constinit forces constant initialisation, so every address in the header is fixed at load,
// before any routine runs. pixel_size comes from face::width, 283.
constinit GaugeHeader GasProducerGauge = {
    .version = layout::gauge_header::version_value,
    .name = GAUGE_NAME,
    .elements = GaugeElements,
    .query = GaugeQuery,
    .install = GaugeInstall,
    .initialize = GaugeInitialize,
    .update = GaugeUpdate,
    .generate = GaugeGenerate,
    .draw = GaugeDraw,
    .kill = GaugeKill,
    .zero = 0,
    .pixel_size = face::width,
    .tail = {},
};

// One root element, then the nullptr that ends the list. lifecycle.cpp's root() returns entry 0.
constinit ElementList GaugeElements[] = {&Background.header, nullptr};

// The face bitmap sits at the origin, with the needle subtree as its children. host_image and
// host_words start at zero for the host's install to fill.
constinit StaticElement Background = {
    .header =
        {
            .kind = layout::element::kind_static,
            .resource = FACE_BITMAP,
            .position = {0, 0},
            .zero_point = {0, 0},
            .pivot = {0, 0},
            .owner = &GasProducerGauge,
            .zero_36 = 0,
            .children = BackgroundChildren,
            .failures = nullptr,
            .flags = 0x4001,
            .zero_52 = 0,
            .zero_56 = 0,
        },
    .host_image = 0,
    .host_words = {},
};

// Two regions, of kinds 1 and 3, followed by the kind-0 entry; only the first carries a help
// value.
constinit MouseRegion MouseRegions[] = {
    {.kind = 1, .zero = {}, .cursor = -1, .help = 0xA609, .tail = {}},
    {.kind = 3, .zero = {}, .cursor = -1, .help = 0, .tail = {}},
    {.kind = 0, .zero = {}, .cursor = -1, .help = 0, .tail = {}},  // ends the list
};

// Both are passed to prepare_host_variable in GaugeInitialize, before the element tree is
// initialised. Only the id is set here; everything else starts at zero.
constinit HostVariable PreparedVariable154 = {.id = 154, .host_words = {}, .value = 0, .host_tail = {}};
constinit HostVariable PreparedVariable136 = {.id = 136, .host_words = {}, .value = 0, .host_tail = {}};
