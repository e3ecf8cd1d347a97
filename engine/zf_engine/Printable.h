// Text from a file or from input, made safe to show in a message on a terminal: escape sequences and
// other control characters in a shader, a picture's name or a line typed at a tool must not change the
// user's terminal.
#pragma once

#include <cstddef>
#include <string>

namespace zf_engine {

// The text with every control character other than tab and line end (a newline, or a carriage return
// followed by one) written as \xHH, for example an escape as \x1b. So are the C1 controls U+0080 to
// U+009F and bytes that are not well-formed UTF-8, which 8-bit terminals take for controls; the rest of
// UTF-8 shows as it is.
std::string printable(const std::string& text);
// The same for a message that quotes the text: text longer than maxBytes is cut at a character
// boundary at or before maxBytes, and "…" marks the cut.
std::string printable(const std::string& text, std::size_t maxBytes);

} // namespace zf_engine
