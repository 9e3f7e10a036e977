// The catalogue of finding ids: every stable, dotted id that errors and
// findings carry, what reports and scripts key on (docs/json.md lists them
// all). The PE reader's and the sandbox's own ids live in their layers,
// which cannot see this one, and are brought in here by name, so that
// panel::id:: reaches every id.
#pragma once
#include "host/emu/error_codes.h"
#include "host/pe/error_codes.h"

namespace panel::id {

using namespace emu::error_code;
using namespace pe::error_code;

// clang-format off
// Loading the module through the panel protocol.
inline constexpr const char* exports = "load.exports";  // Linkage or ImportTable missing or out of place

// The module's use of the host's services.
inline constexpr const char* unknown_service = "service.unknown";   // called a service table entry the host does not offer
inline constexpr const char* bad_pointer = "service.bad-pointer";  // asked the host to write outside writable module memory
inline constexpr const char* service_calls = "budget.service-calls";  // one call made too many service calls
inline constexpr const char* pixels = "budget.pixels";                // a picture would be too large to draw
inline constexpr const char* host_memory = "budget.memory";           // the command's host memory would pass its limit

// The file, as the checks judge it.
inline constexpr const char* export_missing = "file.export-missing";
inline constexpr const char* relocations = "file.relocations";
inline constexpr const char* relocation_missing = "file.relocation-missing";
inline constexpr const char* dynamicbase = "file.dynamicbase";
inline constexpr const char* nxcompat = "file.nxcompat";
inline constexpr const char* wx_section = "file.wx-section";
inline constexpr const char* runtime_dll = "file.runtime-dll";
inline constexpr const char* missing_dll = "file.missing-dll";
inline constexpr const char* import = "file.import";
inline constexpr const char* tls_callbacks = "file.tls-callbacks";
inline constexpr const char* file_base = "file.base";
inline constexpr const char* file_entry = "file.entry";

// The records' structure, as the walker meets it.
inline constexpr const char* pointer = "records.pointer";                      // an address outside the image
inline constexpr const char* list_unterminated = "records.list-unterminated";  // a list without its end within the image or the limit
inline constexpr const char* tree_depth = "records.tree-depth";                // element tree too deep
inline constexpr const char* element_reused = "records.element-reused";        // an element or list reached twice (diamond, ladder, cycle)
inline constexpr const char* too_many_elements = "records.too-many-elements";  // a gauge's element tree is too large
inline constexpr const char* scale_size = "records.scale-size";                // a needle claims too many scale entries
inline constexpr const char* gauge_name = "records.gauge-name";
inline constexpr const char* element_kind = "records.element-kind";
inline constexpr const char* mouse_regions = "records.mouse-regions";
inline constexpr const char* version = "records.version";
inline constexpr const char* resources = "records.resources";  // the resource directory cannot be walked whole

// The records' contents, as the checks judge them.
inline constexpr const char* gauge_list = "records.gauge-list";
inline constexpr const char* element_tree = "records.element-tree";
inline constexpr const char* linkage = "records.linkage";
inline constexpr const char* header_version = "records.header-version";
inline constexpr const char* routine = "records.routine";
inline constexpr const char* element_owner = "records.element-owner";
inline constexpr const char* bitmap_missing = "records.bitmap-missing";
inline constexpr const char* bitmap_format = "records.bitmap-format";
inline constexpr const char* bitmap_palette = "records.bitmap-palette";
inline constexpr const char* bitmap_black = "records.bitmap-black";  // pixels use a black palette entry other than 0
inline constexpr const char* bitmap_halo = "records.bitmap-halo";    // nearly black pixels fringe the transparent ones
inline constexpr const char* face_size = "records.face-size";
inline constexpr const char* pivot = "records.pivot";
inline constexpr const char* scale_empty = "records.scale-empty";
inline constexpr const char* scale_reading = "records.scale-reading";
inline constexpr const char* scale_order = "records.scale-order";
inline constexpr const char* scale_point = "records.scale-point";
inline constexpr const char* scale_direction = "records.scale-direction";  // some steps of a table turn clockwise, others not

// The module's behaviour when run.
inline constexpr const char* fp_state = "behaviour.fp-state";
inline constexpr const char* reading_not_finite = "behaviour.reading-not-finite";
inline constexpr const char* reading_invalid = "behaviour.reading-invalid";    // an 80-bit result the x87 refuses to store
inline constexpr const char* reading_denormal = "behaviour.reading-denormal";  // an 80-bit pseudo-denormal result
inline constexpr const char* base_dependent = "behaviour.base-dependent";
inline constexpr const char* uninitialized_state = "behaviour.uninitialized-state";  // a reading changes with registers or stack the routine never set
inline constexpr const char* history = "behaviour.history";  // a reading changes with the calls before it
inline constexpr const char* not_checked = "behaviour.not-checked";
inline constexpr const char* behaviour_load = "behaviour.load";
inline constexpr const char* call = "behaviour.call";
// clang-format on

}  // namespace panel::id
