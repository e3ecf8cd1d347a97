// The OBJ reader's number parsing against the C library calls it replaced: any text, read as a float
// (std::atof) and as an int (std::strtol held to -INT_MAX..INT_MAX), must give the same bits both ways.
#include <zf_engine/ObjText.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using zf_engine::ObjText;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A token as the reader hands it over: at most 199 characters, ending at the first zero byte.
    std::vector<char> text(data, data + std::min<std::size_t>(size, 199));
    text.push_back('\0');
    const char* end = text.data() + std::strlen(text.data());
    const double before = std::atof(text.data());
    const double after = ObjText::toDouble(text.data(), end);
    if (std::memcmp(&before, &after, sizeof before) != 0)
        std::abort();
    const long number = std::strtol(text.data(), nullptr, 10);
    if (ObjText::toInt(text.data()) != static_cast<int>(std::clamp<long>(number, -INT_MAX, INT_MAX)))
        std::abort();
    return 0;
}
