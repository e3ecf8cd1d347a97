#include "FramePipeline.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zf_engine/Screenshot.h>
#include "VideoEncoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace zf_engine {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A frame in flight per stage and a few waiting between them are enough to keep each stage busy: x264
// copies each picture in and holds the frames it works on itself, so more would only take memory.
constexpr std::size_t queueDepth = 3;

// Enough for every queue to be full, every stage to hold one and the GL thread to fill one more: at
// 4K a picture of the pool is 12 MB, with the PNG files' pixels 45.
std::size_t poolSize(int pngThreads)
{
    return queueDepth + 2 + static_cast<std::size_t>(pngThreads > 0 ? pngThreads : 0) * 3;
}

} // namespace

void FramePipeline::AVFrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

FramePipeline::FramePipeline(const Settings& wanted)
    : settings(wanted), freeFrames(poolSize(wanted.pngThreads)), toEncode(queueDepth),
      toPng(static_cast<std::size_t>(wanted.pngThreads > 0 ? wanted.pngThreads : 1) * 2), framesDone(0), failed(false),
      aborted(false), joined(false)
{
    const bool png = !settings.pngDir.empty();
    const std::size_t pixelBytes = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height) * 4;
    for (std::size_t i = 0; i < poolSize(settings.pngThreads); ++i) {
        frames.push_back(std::make_unique<Frame>());
        Frame& frame = *frames.back();
        if (settings.encoder) {
            frame.picture.reset(av_frame_alloc());
            if (!frame.picture) {
                fail("out of memory for a picture");
                break;
            }
            frame.picture->format = settings.pixelFormat;
            frame.picture->width = settings.width;
            frame.picture->height = settings.height;
            if (av_frame_get_buffer(frame.picture.get(), 0) < 0) {
                fail("out of memory for a picture");
                break;
            }
        }
        if (png)
            frame.pixels.resize(pixelBytes);
        freeFrames.push(&frame);
    }
    if (settings.encoder)
        encoderThread = std::thread(&FramePipeline::encodeFrames, this);
    if (png) {
        const int count = settings.pngThreads > 0 ? settings.pngThreads : 1;
        // Sized before any thread starts: each writer adds to its own element.
        pngSeconds.assign(static_cast<std::size_t>(count), 0.0);
        for (int i = 0; i < count; ++i)
            pngThreads.emplace_back(&FramePipeline::writePngs, this, &pngSeconds[static_cast<std::size_t>(i)]);
    }
}

FramePipeline::~FramePipeline()
{
    if (!joined)
        abort();
}

void FramePipeline::fail(const std::string& message)
{
    std::lock_guard<std::mutex> lock(failureMutex);
    if (!failed.load()) {
        failure = message;
        failed.store(true);
    }
}

bool FramePipeline::copyPlanes(const unsigned char* planes, AVFrame* picture) const
{
    // Three parts as YuvConversion reads them: even luma rows, odd luma rows, Cb Cr pairs.
    const bool ten = settings.pixelFormat == AV_PIX_FMT_YUV420P10;
    const std::size_t row = static_cast<std::size_t>(settings.width) * (ten ? 2 : 1);
    const std::size_t part = row * static_cast<std::size_t>(settings.height / 2);
    const unsigned char* even = planes;
    const unsigned char* odd = planes + part;
    const unsigned char* chroma = planes + 2 * part;
    for (int j = 0; j < settings.height / 2; ++j) {
        const std::size_t at = row * static_cast<std::size_t>(j);
        std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(2 * j) * picture->linesize[0], even + at, row);
        std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(2 * j + 1) * picture->linesize[0], odd + at, row);
        if (!ten) {
            std::memcpy(picture->data[1] + static_cast<std::ptrdiff_t>(j) * picture->linesize[1], chroma + at, row);
            continue;
        }
        // 10 bits go planar: the pairs split into a row of Cb and a row of Cr.
        const auto* pairs = reinterpret_cast<const std::uint16_t*>(chroma + at);
        auto* cb = reinterpret_cast<std::uint16_t*>(picture->data[1] + static_cast<std::ptrdiff_t>(j) * picture->linesize[1]);
        auto* cr = reinterpret_cast<std::uint16_t*>(picture->data[2] + static_cast<std::ptrdiff_t>(j) * picture->linesize[2]);
        for (int i = 0; i < settings.width / 2; ++i) {
            cb[i] = pairs[2 * i];
            cr[i] = pairs[2 * i + 1];
        }
    }
    return true;
}

void FramePipeline::copyUpright(const unsigned char* pixels, AVFrame* picture) const
{
    const std::size_t row = static_cast<std::size_t>(settings.width) * 4;
    for (int y = 0; y < settings.height; ++y)
        std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                    pixels + row * static_cast<std::size_t>(settings.height - 1 - y), row);
}

bool FramePipeline::submit(long long n, const unsigned char* planes, const unsigned char* pixels)
{
    if (stopping())
        return false;
    const Clock::time_point waitStart = Clock::now();
    Frame* frame = nullptr;
    if (!freeFrames.pop(frame))
        return false;
    const Clock::time_point copyStart = Clock::now();
    times.waiting += std::chrono::duration<double>(copyStart - waitStart).count();
    frame->index = n;
    if (frame->picture) {
        // The encoder lets go of a picture once it has taken it in; should it not have, this copies.
        if (av_frame_make_writable(frame->picture.get()) < 0) {
            fail("out of memory for a picture");
            freeFrames.push(frame);
            return false;
        }
        if (settings.pixelFormat == AV_PIX_FMT_BGR0)
            copyUpright(pixels, frame->picture.get());
        else
            copyPlanes(planes, frame->picture.get());
        frame->picture->pts = n - settings.first;
    }
    if (!frame->pixels.empty())
        std::memcpy(frame->pixels.data(), pixels, frame->pixels.size());
    times.copying += secondsSince(copyStart);

    // The picture returns to the pool when the last stage holding it lets go, and only then does the
    // frame count as done.
    FramePointer shared(frame, [this](Frame* done) {
        framesDone.fetch_add(1);
        freeFrames.push(done);
    });
    // Blocked pushing counts as waiting too: a full queue is the later stages behind, as an empty pool is.
    const Clock::time_point pushStart = Clock::now();
    bool queued = true;
    if (settings.encoder)
        queued = toEncode.push(shared) && queued;
    if (!settings.pngDir.empty())
        queued = toPng.push(shared) && queued;
    times.waiting += secondsSince(pushStart);
    return queued && !stopping();
}

void FramePipeline::encodeFrames()
{
    FramePointer frame;
    while (toEncode.pop(frame)) {
        // After a failure the queue is still emptied, so that nothing upstream waits forever.
        if (stopping()) {
            frame.reset();
            continue;
        }
        const Clock::time_point start = Clock::now();
        std::string error;
        if (!settings.encoder->writeVideo(frame->picture.get(), error))
            fail(error);
        frame.reset();
        times.encoding += secondsSince(start);
    }
}

void FramePipeline::writePngs(double* seconds)
{
    FramePointer frame;
    const int width = settings.width;
    const int height = settings.height;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const int red = settings.bgra ? 2 : 0;
    const int blue = settings.bgra ? 0 : 2;
    while (toPng.pop(frame)) {
        if (stopping()) {
            frame.reset();
            continue;
        }
        const Clock::time_point start = Clock::now();
        const unsigned char* pixels = frame->pixels.data();
        const std::size_t count = rgb.size() / 3;
        for (std::size_t i = 0; i < count; ++i) {
            rgb[3 * i] = pixels[4 * i + red];
            rgb[3 * i + 1] = pixels[4 * i + 1];
            rgb[3 * i + 2] = pixels[4 * i + blue];
        }
        char name[48];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", frame->index);
        std::string error;
        // Fast compression: at level 1 zlib costs a few times less than at its default, for files
        // about a fifth larger.
        if (!zf_engine::Screenshot::writePng(settings.pngDir + name, width, height, rgb.data(), 1, error))
            fail(error);
        frame.reset();
        *seconds += secondsSince(start);
    }
}

void FramePipeline::closeAndJoin()
{
    toEncode.close();
    toPng.close();
    if (encoderThread.joinable())
        encoderThread.join();
    for (std::thread& thread : pngThreads)
        thread.join();
    pngThreads.clear();
    for (double seconds : pngSeconds)
        times.png += seconds;
    joined = true;
}

bool FramePipeline::finish(std::string& error)
{
    closeAndJoin();
    if (failed.load()) {
        std::lock_guard<std::mutex> lock(failureMutex);
        error = failure;
        return false;
    }
    return true;
}

void FramePipeline::abort()
{
    aborted.store(true);
    closeAndJoin();
}

} // namespace zf_engine
