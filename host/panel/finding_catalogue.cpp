/*
 * Holds the fixed, compile-time text behind the finding ids. The first table has one row per id,
 * giving its usual severity, a one-line summary of what was found and a sentence of help. A second
 * table summarises each family, which is the part of an id before its first dot. Both tables sit
 * in an anonymous namespace, so the three functions below are the only way in. finding_catalogue
 * hands out the id table whole and in written order, while describe_id and family_summary each
 * scan one table from the top for a text match. Every non-null pointer returned refers to static
 * storage that is valid for the whole run.
 */
#include "host/panel/finding_catalogue.h"

#include <array>

#include "host/panel/finding_ids.h"

namespace panel {
namespace {

// Short aliases keep each row of the table on one line. A row's severity is only the id's usual
// grade, the level that describe_id hands back, and a single finding under that id may be graded
// lower. For example, id::bitmap_halo's row is a note and id::dynamicbase's is a warning, so
// describe_id(id::dynamicbase)->level is Severity::warning whatever severity a given finding
// carries.
constexpr Severity E = Severity::error, W = Severity::warning, N = Severity::note;

// clang-format off
constexpr IdDescription catalogue[] = {
  {id::file, E, "The file cannot be read, or is far too large.", "Check the path and that the file is the built module."},
  {id::format, E, "The file is not a well-formed 32-bit PE DLL.", "Build the module as a 32-bit Windows DLL (i686)."},
  {id::base, E, "The load address is unusable.", "Choose a preferred base that is a multiple of 0x10000 below 0x80000000, and keep base relocations."},
  {id::entry, E, "The DLL entry answered something other than 1.", "Return TRUE (1) from the DLL entry on process attach."},
  {id::emulator, E, "The emulator refused to set up the module.", "Report it with the module: the host, not the module, is likely at fault."},
  {id::dll, E, "The module imports a compiler's runtime DLL, or a DLL Windows does not provide.", "Link the compiler's runtime statically (-static-libgcc, -static-libstdc++) or not at all."},
  {id::exports, E, "Linkage or ImportTable is missing or out of place.", "Export Linkage and ImportTable by name, as data in a writable section."},

  {id::privileged, E, "A routine executed an instruction user-mode code may not.", "Remove the privileged instruction; user-mode code cannot touch control or debug registers, descriptors, hlt or cli."},
  {id::io, E, "A routine executed in, out, ins or outs.", "Remove port input and output; a user-mode module has no ports."},
  {id::interrupt, E, "A routine raised a software interrupt (int N, int3, into, syscall, sysenter).", "Remove the interrupt, breakpoint or system call."},
  {id::invalid, E, "A routine executed an opcode the CPU does not know.", "Check that the code is not jumped into at a wrong address and targets a 32-bit x86 CPU."},
  {id::fault, E, "A routine raised a CPU exception (divide error, bound range, ...).", "Guard the arithmetic: a divisor of zero, or a quotient too large for its register, faults."},

  {id::stack, E, "A routine returned with the stack pointer off.", "Declare the routine with the calling convention the host uses (stdcall for value routines) and pop exactly its arguments."},
  {id::callee_saved, E, "A routine did not preserve EBX, ESI, EDI or EBP.", "Save and restore the callee-saved registers the routine uses."},
  {id::x87_depth, E, "A routine left the x87 stack other than its kind requires.", "Leave the x87 stack empty, or with the one result in ST(0) for a value routine."},
  {id::x87_control, E, "A routine left the x87 control word changed.", "Restore the x87 control word before returning."},
  {id::mxcsr, E, "A routine left MXCSR's control bits changed.", "Restore MXCSR before returning."},
  {id::direction_flag, E, "A routine returned with the direction flag set.", "Clear the direction flag (cld) before returning."},
  {id::no_return, E, "A routine stopped somewhere other than its return address.", "Return to the caller; do not jump or longjmp out of a host call."},
  {id::caller_frame, E, "A routine wrote into its caller's frame, above its own argument words.", "Write only below the end of the routine's own arguments: the host's frame above them is not the module's."},

  {id::write_protected, E, "A routine wrote to read-only or code memory, or to the host's memory.", "Keep mutable data in a writable section, and write only through pointers the module owns."},
  {id::unmapped, E, "A routine read or wrote where nothing is mapped.", "Check the pointers the routine follows; an address it computes may be relative to the preferred base."},
  {id::fetch, E, "A routine executed data, or jumped into nothing.", "Check function pointers and the routine addresses in the records."},
  {id::heap_block, E, "A routine freed or resized memory the heap did not hand out.", "Free only what malloc, realloc or HeapAlloc returned, and only once."},
  {id::import_call, E, "A routine called an imported function this host does not provide, or one that could never return.", "Call only the functions the host's Windows process provides (docs/windows_process.md), or none."},
  {id::process_exit, E, "A routine ended the process (abort, exit, _exit, _amsg_exit).", "Never end the simulator's process from a gauge; report the error and go on."},

  {id::unknown_service, E, "A routine called a service table entry the host does not offer.", "Call only the host services of the module ABI."},
  {id::bad_pointer, E, "A routine asked the host to write outside the module's writable memory.", "Hand the host pointers into the module's own writable records."},

  {id::instructions, E, "One call ran too many instructions.", "Bound the routine's loops; a value routine runs every frame."},
  {id::command_instructions, E, "All calls of one command together ran too many instructions.", "Make the routines cheaper; they run on every frame of the simulator."},
  {id::heap, E, "The process heap's live bytes would pass their budget.", "Free what the module allocates, and allocate less."},
  {id::resource_bytes, E, "Reading the resources took too many bytes.", "Keep the resources to the bitmaps and version the gauge needs."},
  {id::imports, E, "The module imports too many names.", "Import only what the module calls."},
  {id::service_calls, E, "One call made too many service calls.", "Call the host's services a bounded number of times per routine."},
  {id::host_memory, E, "The command's host memory would pass its limit.", "Draw smaller pictures and read fewer values at once, or raise --memory-limit."},
  {id::pixels, E, "A picture would be too large to draw.", "Keep the bitmaps the size the gauge is drawn at."},

  {id::usage, E, "The host's own caller erred.", "Report it: this is the host's fault, not the module's."},
  {id::other, E, "The host failed where no finer id applies.", "Read the message; report it if it names no fault of the module."},

  {id::export_missing, E, "Linkage or ImportTable is not exported by name.", "Export both by name (a .def file: Linkage @N DATA, ImportTable @N DATA)."},
  {id::relocations, E, "The module has no base relocations, or they do not apply.", "Link with base relocations (--dynamicbase) so the module can load at any base."},
  {id::relocation_missing, E, "An address word of the records has no relocation.", "Write addresses in the records as symbols the linker relocates, not as numbers."},
  {id::dynamicbase, W, "The DLL does not set DYNAMIC_BASE.", "Link with --dynamicbase."},
  {id::nxcompat, W, "The DLL does not set NX_COMPAT.", "Link with --nxcompat."},
  {id::wx_section, W, "A section is both writable and executable.", "Keep code and writable data in separate sections."},
  {id::runtime_dll, E, "The module imports a runtime DLL a simulator may lack.", "Link the runtime statically, or build without it (-nostdlib)."},
  {id::missing_dll, E, "The module imports a DLL Windows does not provide, so it does not load.", "Link statically what that DLL holds, or ship no import of it."},
  {id::import, W, "The module imports functions the host's Windows process does not provide.", "Import only what docs/windows_process.md lists, or nothing."},
  {id::tls_callbacks, W, "A TLS callback runs before the entry routine, on every thread.", "Build without thread-local storage callbacks (mingw's runtime adds two)."},
  {id::file_base, W, "The preferred base cannot be used.", "Choose a preferred base clear of the host's memory, such as 0x10000000."},
  {id::file_entry, E, "The entry routine fails on process attach.", "Make the DLL entry return 1 without faulting."},

  {id::pointer, E, "A record points outside the image.", "Point every record word at the module's own records."},
  {id::list_unterminated, E, "A list has no end within the image or the limit.", "End every list with a zero word."},
  {id::tree_depth, E, "The element tree is too deep.", "Flatten the element tree."},
  {id::element_reused, E, "An element or list is reached twice (a diamond, a ladder or a cycle).", "Give each element one place in the tree."},
  {id::too_many_elements, E, "A gauge's element tree is too large.", "Draw the gauge with fewer elements."},
  {id::scale_size, E, "A needle claims too many scale entries.", "Give the scale entry count the table's real length."},
  {id::gauge_name, E, "A gauge's name is empty, or holds unusual characters.", "Name the gauge in plain characters without spaces; panel.cfg refers to it by that name."},
  {id::element_kind, E, "An element has a kind the host does not know.", "Use the element kinds of the module ABI."},
  {id::mouse_regions, E, "The mouse region list cannot be read.", "End the mouse region list and keep its records in the image."},
  {id::version, E, "The version resource is malformed.", "Build the version resource with a resource compiler (windres)."},
  {id::resources, E, "The resource directory cannot be walked whole.", "Build the resources with a resource compiler; a loop or a stray entry hides them."},
  {id::gauge_list, E, "Linkage lists no gauge.", "List each gauge's header in Linkage."},
  {id::element_tree, E, "A gauge has no element.", "Give the gauge at least its face."},
  {id::linkage, W, "Linkage's module id is unusual.", "Set Linkage's module id to 0x13."},
  {id::header_version, W, "A gauge header's version is unusual.", "Set the header's version to 610."},
  {id::routine, E, "A routine address lies outside executable code.", "Point the records at routines in the code section."},
  {id::element_owner, E, "An element names another owner than its gauge's header.", "Set each element's owner to its gauge's header."},
  {id::bitmap_missing, E, "A named bitmap is absent (as language 0x0409).", "Add the bitmap resource, in language 0x0409."},
  {id::bitmap_format, E, "A named bitmap is not an 8-bit palette bitmap the host can read.", "Save the bitmap as an 8-bit, uncompressed, palettised DIB."},
  {id::bitmap_palette, W, "A bitmap's palette has other than 256 colours.", "Save the bitmap with a 256-colour palette."},
  {id::bitmap_black, W, "Pixels use a black palette entry other than 0; the host draws them transparent.", "Use black only where the picture should be transparent, or a colour just off black elsewhere."},
  {id::bitmap_halo, N, "Nearly black pixels fringe the transparent ones and draw as black.", "Make the pixels beside transparent ones either black or clearly coloured."},
  {id::face_size, E, "A gauge header's size word differs from its face's width.", "Set the header's size to the face bitmap's width."},
  {id::pivot, E, "A pivot lies outside its bitmap.", "Put the pivot inside the element's bitmap."},
  {id::scale_empty, E, "A needle's scale table is empty.", "Give the needle a scale table of at least one entry."},
  {id::scale_reading, E, "A scale entry's reading is not finite.", "Give every scale entry a finite reading."},
  {id::scale_order, E, "A scale table's readings do not increase.", "Order the scale entries by increasing reading."},
  {id::scale_direction, W, "A needle turns clockwise between some neighbouring scale points and counter-clockwise between others.", "Order the scale points so that the needle turns one way; each step turns the shorter way round."},
  {id::scale_point, E, "A scale entry lies on the needle's pivot.", "Place each scale point away from the pivot, so it gives a direction."},

  {id::fp_state, E, "A reading changes with the host's x87 or MXCSR state.", "Save, set and restore the x87 control word and MXCSR around the arithmetic, or compute in SSE2."},
  {id::reading_not_finite, E, "A reading is NaN or infinite.", "Clamp the reading to the scale, and map a NaN input to a finite value."},
  {id::reading_invalid, E, "A value routine leaves an 80-bit encoding the x87 does not support.", "Return the reading through fld of a double, not by building the 80-bit value by hand."},
  {id::reading_denormal, W, "A value routine leaves an 80-bit pseudo-denormal.", "Return the reading through fld of a double, not by building the 80-bit value by hand."},
  {id::base_dependent, E, "A reading differs from the one at the preferred base.", "Compute readings from the source variable, never from addresses."},
  {id::uninitialized_state, E, "A reading changes with registers, flags or stack the routine never set.", "Initialize every register and local the routine reads."},
  {id::history, W, "A reading of a raw value depends on the calls before it.", "Compute the reading from the source variable alone, unless the needle is meant to lag."},
  {id::not_checked, W, "Some readings were not checked (a budget ran out, or no range was found).", "Give the variable's range with --range, or make the value routines cheaper."},
  {id::behaviour_load, E, "The module does not load at another base.", "Keep base relocations and avoid absolute addresses."},
  {id::call, E, "A routine broke a rule of the call.", "Read the message: it names the rule."},
};
// clang-format on

constexpr std::pair<std::string_view, const char*> families[] = {
    {"load", "Loading the module as the panel host loads it."},
    {"cpu", "The module executed something a user-mode program may not."},
    {"abi", "A routine broke the calling convention the host calls it with."},
    {"memory", "The module touched memory it may not."},
    {"import", "The module called a function of another DLL."},
    {"process", "The module ended the process."},
    {"service", "The module's use of the host's services."},
    {"budget", "A limit that keeps any module bounded in time and memory."},
    {"host", "The host itself."},
    {"file", "The file, as the panel host reads it."},
    {"records", "The gauge records and the bitmaps they name."},
    {"behaviour", "The module's readings and routines when run."},
};

}  // namespace

// Converts the array to a span over all its rows without copying, in the order written. A report
// that lists its rules therefore gets them grouped by family, as the table groups them. The span
// views static constexpr storage, so it may be kept for the whole run. A new id added to
// finding_ids.h appears here only once a row for it is added to the table.
std::span<const IdDescription> finding_catalogue() { return catalogue; }

// Finds an id's row by scanning the table from its first row, comparing text rather than pointers,
// so a string built at run time matches as well as the id constant itself. The match is whole and
// case-sensitive: describe_id("load.exports") yields the row for id::exports, while
// describe_id("load") or describe_id("Load.exports") yields null. With under a hundred rows, a
// linear scan is cheap.
const IdDescription* describe_id(std::string_view id) {
  // d.id converts to a std::string_view, measuring up to its terminator, so each row's id must be
  // non-null, terminated text; == then compares contents. Should two rows carry the same text, the
  // first one is returned.
  for (const IdDescription& d : catalogue)
    if (id == d.id) return &d;
  // Null for any id without a row, so callers must test the result before reading level, summary
  // or help.
  return nullptr;
}

// Accepts a full id or a bare family name alike, since only the text before the first dot is
// looked up.
const char* family_summary(std::string_view id) {
  // find returns npos when there is no dot, and substr(0, npos) keeps the whole view, so a bare
  // family name is its own family. Only the first dot splits: "records.scale-order" gives
  // "records", and "a.b.c" gives "a". The family comes from the prefix, not from the id's meaning,
  // so "file.import" maps to the "file" summary rather than the "import" one. A view that starts
  // with a dot gives an empty family, which matches none of the twelve rows.
  const std::string_view family = id.substr(0, id.find('.'));
  // Scans the family table in order, comparing contents as string_views. A family not spelt
  // exactly as in the table, case included, is not found.
  for (const auto& [name, summary] : families)
    if (name == family) return summary;
  // Returns an empty literal, never null, for an unknown family, so a caller may print the result
  // directly. A caller that must tell the two cases apart has to test for emptiness.
  return "";
}

}  // namespace panel
