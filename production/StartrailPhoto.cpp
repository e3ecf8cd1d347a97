#include "StartrailPhoto.h"

#include <turbojpeg.h>

#include <string>
#include <utility>

#include <zf_engine/InputFile.h>

#include "Choreography.h"

namespace {

// One decompressor per thread, made on first use and destroyed when the thread ends.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

} // namespace

bool StartrailPhoto::decode(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& pixels,
                            std::string& problem, int channels)
{
    // Not cleared first: a buffer of the photo's size is decoded into as it is, without filling it
    // with zeros on the way. Every refusal leaves it empty.
    problem.clear();
    const auto refuse = [&](std::string why) {
        problem = std::move(why);
        pixels.clear();
        return false;
    };
    // TurboJPEG takes the size as an unsigned long; no photo comes near that, but a size that does not
    // fit must not be cut short silently.
    if (!bytes || size == 0 || size > static_cast<std::size_t>(static_cast<unsigned long>(-1))) {
        return refuse("empty file");
    }
    if (channels != 3 && channels != 4) {
        return refuse("cannot decode to " + std::to_string(channels) + " channels");
    }
    thread_local Decompressor perThread;
    tjhandle decompressor = perThread.handle;
    if (!decompressor) {
        return refuse(std::string("cannot create a JPEG decompressor: ") + tjGetErrorStr2(nullptr));
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    const unsigned long jpegSize = static_cast<unsigned long>(size);
    bool ok = false;
    if (tjDecompressHeader3(decompressor, bytes, jpegSize, &width, &height, &subsampling, &colourspace) != 0) {
        problem = std::string("not a JPEG: ") + tjGetErrorStr2(decompressor);
    } else if (width <= 0 || height <= 0) {
        problem = "not a JPEG: its header gives no image size";
    } else if (width != Choreography::photoWidth || height != Choreography::photoHeight) {
        // The stack's layers are all of the photos' size; checked before anything is allocated.
        problem = std::to_string(width) + " x " + std::to_string(height) + " pixels, the photo stack needs " +
                  std::to_string(Choreography::photoWidth) + " x " + std::to_string(Choreography::photoHeight);
    } else {
        // TurboJPEG fills the alpha of TJPF_RGBA with 255 when it decompresses. A progressive file can
        // repeat one scan without end, each a pass over the whole photo: past 500 scans it is refused.
        pixels.resize(static_cast<std::size_t>(width) * height * channels);
        if (tjDecompress2(decompressor, bytes, jpegSize, pixels.data(), width, 0, height,
                          channels == 4 ? TJPF_RGBA : TJPF_RGB, TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS) == 0) {
            ok = true;
        } else if (tjGetErrorCode(decompressor) == TJERR_WARNING) {
            // A recoverable flaw, such as a premature end: every row was written, the missing ones grey.
            problem = std::string("damaged, decoded anyway: ") + tjGetErrorStr2(decompressor);
            ok = true;
        } else {
            problem = std::string("cannot decode: ") + tjGetErrorStr2(decompressor);
        }
    }
    if (!ok) {
        pixels.clear();
        pixels.shrink_to_fit();
    }
    return ok;
}

bool StartrailPhoto::read(const char* path, std::vector<unsigned char>& pixels, std::string& problem, int channels)
{
    // Not cleared first, as in decode.
    problem.clear();
    const auto refuse = [&](std::string why) {
        problem = std::move(why);
        pixels.clear();
        return false;
    };
    // A photo-sized JPEG takes less than twice its decoded RGB bytes however it was made, and a little
    // metadata: a larger file is none of the photos, and is not read.
    constexpr std::size_t maxBytes = std::size_t{Choreography::photoWidth} * Choreography::photoHeight * 3 * 2 + (1u << 20);
    // The start of the file settles one that is not a JPEG, or whose frame header gives another size,
    // without reading the rest.
    constexpr std::size_t headBytes = 65536;
    zf_engine::InputFile file(path);
    if (!file.within(maxBytes)) {
        return refuse(file.getError());
    }
    std::vector<unsigned char> bytes(headBytes);
    std::size_t got = 0;
    for (long count = 0; got < headBytes; got += static_cast<std::size_t>(count))
        if ((count = file.read(bytes.data() + got, headBytes - got)) <= 0)
            break;
    if (!file.isOpen()) {
        return refuse(file.getError());
    }
    bytes.resize(got);
    const auto settledByTheHead = [&bytes] {
        if (bytes[0] != 0xff || bytes[1] != 0xd8)
            return true;
        tjhandle decompressor = tjInitDecompress();
        if (!decompressor)
            return false;
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const bool sized = tjDecompressHeader3(decompressor, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                               &width, &height, &subsampling, &colourspace) == 0;
        tjDestroy(decompressor);
        return sized && (width != Choreography::photoWidth || height != Choreography::photoHeight);
    };
    if (got == headBytes && settledByTheHead())
        return decode(bytes.data(), bytes.size(), pixels, problem, channels);
    if (!file.readAll(maxBytes, bytes)) {
        return refuse(file.getError());
    }
    return decode(bytes.data(), bytes.size(), pixels, problem, channels);
}
