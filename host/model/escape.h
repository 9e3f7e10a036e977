// Text that a module or a user supplies (names, export and DLL names,
// version strings, file names, bad input) made safe to show: nothing it holds
// can move a terminal's cursor, retitle it or forge a line of output, and
// what is shown reads back to exactly the bytes it came from.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace model {

// Printable ASCII and well-formed UTF-8 pass; a backslash becomes \\, and
// every byte of a control character (C0, DEL, and the C1 controls U+0080 to
// U+009F as their two UTF-8 bytes) or of a malformed sequence becomes \xHH.
// Text is escaped once, where it is shown: a message that holds module text
// carries it unescaped until then.
std::string escape(std::string_view text);

// The longest start of `text` whose escaped form fits in `limit` characters,
// never cut inside an escape or a UTF-8 sequence.
std::string_view clip(std::string_view text, std::size_t limit);

// `text` between double quotes for a one-line message, unescaped (the
// message is escaped whole when shown): in full if its escaped form fits in
// `limit` characters, otherwise its start then "...", with its length:
// "0.000..." (20971520 bytes).
inline constexpr std::size_t quote_limit = 80;
std::string quoted(std::string_view text, std::size_t limit = quote_limit);

}  // namespace model
