// Text that a module supplies (names, export and DLL names, version strings)
// made safe to show: nothing it holds can move a terminal's cursor, retitle
// it or forge a line of output.
#pragma once
#include <string>
#include <string_view>

namespace model {

// Printable ASCII and well-formed UTF-8 pass; control characters, DEL and
// every byte of a malformed sequence become \xHH. Escaping twice changes
// nothing, so messages may be escaped whole.
std::string escape(std::string_view text);

}  // namespace model
