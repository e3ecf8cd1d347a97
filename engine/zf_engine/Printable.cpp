/*
 * Walks the text once from front to back, copying or escaping one unit at a time: an ASCII byte, a
 * well-formed UTF-8 sequence, or a single byte that belongs to neither. The bounded overload
 * chooses its cut first and runs the same walk over the shortened text, so maxBytes limits the
 * bytes read, not the bytes returned: an escape turns one byte into four, and the ellipsis adds
 * three more.
 */
#include "Printable.h"

namespace zf_engine {

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at text[at], or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing beyond U+10FFFF).
std::size_t sequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Range of the second byte only; later bytes are checked against the full 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // e0 80 80 would be an overlong form, so the second byte starts at a0; ed a0 80 would be
        // the surrogate U+D800, so after ed it ends at 9f.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // Must precede the reads below, since a sequence may be cut off by the end of the text.
    // Subtracting cannot wrap while at is inside the text.
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

} // namespace

std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t' || byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i++];
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += text[i++];
        } else if (byte < 0x80) {
            appendEscaped(out, byte);
            ++i;
        } else if (const std::size_t length = sequenceLength(text, i)) {
            // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
            const bool control = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
            for (std::size_t k = 0; k < length; ++k) {
                if (control)
                    appendEscaped(out, static_cast<unsigned char>(text[i + k]));
                else
                    out += text[i + k];
            }
            i += length;
        } else {
            // Consumes one byte only, so whatever follows is judged afresh: e2 followed by 'A'
            // gives \xe2 and then a plain A.
            appendEscaped(out, byte);
            ++i;
        }
    }
    return out;
}

std::string printable(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return printable(text);
    // Back to the start of the character that the cut would split.
    std::size_t cut = maxBytes;
    std::size_t back = 0;
    // text[cut] is the first byte dropped; if it is a continuation byte, the cut may split a
    // character. For 61 e2 82 ac 62 and maxBytes 3, cut goes from 3 to 1 and only the 61 is kept.
    while (cut > 0 && back < 3 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
        --cut;
        ++back;
    }
    // Stepping back over stray continuation bytes found no character to protect, so the full
    // maxBytes are kept.
    if (back > 0 && sequenceLength(text, cut) == 0)
        cut = maxBytes;
    return printable(text.substr(0, cut)) + "\xe2\x80\xa6";
}

} // namespace zf_engine
