/*
 * Carries read-back frames through conversion, encoding and PNG writing on threads of their own,
 * joined by queues. submit() copies the pixels into a pooled buffer and gives each queue in use a
 * shared pointer to it. When the last pointer is dropped the buffer returns to the pool, so a slow
 * stage ends up holding back the caller. The first failure is kept and sets a flag, after which
 * the stages go on emptying their queues without working. finish() or abort() closes the queues
 * and joins the threads.
 */
#include "FramePipeline.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <zf_engine/Screenshot.h>
#include "VideoEncoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A frame in flight per stage and a few waiting between them are enough to keep each stage busy.
constexpr std::size_t queueDepth = 4;

} // namespace

void FramePipeline::AVFrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

FramePipeline::FramePipeline(int width, int height, VideoEncoder* encoder, const std::string& pngDir, int pngThreads)
    : width(width), height(height), encoder(encoder), pngDir(pngDir), converter(width, height),
      freeFrames(queueDepth * 2 + static_cast<std::size_t>(pngThreads > 0 ? pngThreads : 0) * 2 + 2),
      toConvert(queueDepth), toEncode(queueDepth), toPng(static_cast<std::size_t>(pngThreads > 0 ? pngThreads : 1) * 2),
      framesDone(0), failed(false), aborted(false), joined(false)
{
    // With 4 PNG writers this is 4 * 2 + 4 * 2 + 2 = 18 buffers, each 8,294,400 bytes at
    // 1920x1080. freeFrames is sized by the same formula in the initialiser list, so change both
    // together.
    const std::size_t bufferCount = queueDepth * 2 + static_cast<std::size_t>(pngThreads > 0 ? pngThreads : 0) * 2 + 2;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        frames.push_back(std::make_unique<Frame>());
        frames.back()->rgba.resize(bytes);
        freeFrames.push(frames.back().get());
    }
    if (encoder) {
        // The threads start even so: they find the failure set, and submit() refuses the first
        // frame.
        if (!converter.isReady())
            fail("cannot set up the colour conversion");
        converterThread = std::thread(&FramePipeline::convertFrames, this);
        encoderThread = std::thread(&FramePipeline::encodeFrames, this);
    }
    if (!this->pngDir.empty()) {
        const int count = pngThreads > 0 ? pngThreads : 1;
        // Sized before any thread starts: each writer adds to its own element.
        pngSeconds.assign(static_cast<std::size_t>(count), 0.0);
        for (int i = 0; i < count; ++i)
            this->pngThreads.emplace_back(&FramePipeline::writePngs, this, &pngSeconds[static_cast<std::size_t>(i)]);
    }
}

FramePipeline::~FramePipeline()
{
    if (!joined)
        abort();
}

// Any stage may call this. Only the first message is kept, and it is stored before the flag, so
// whoever sees the flag finds the reason.
void FramePipeline::fail(const std::string& message)
{
    std::lock_guard<std::mutex> lock(failureMutex);
    if (!failed.load()) {
        failure = message;
        failed.store(true);
    }
}

// For one calling thread, since the waiting and copying times are plain doubles without a lock.
// rgba must hold width * height * 4 bytes and is not needed after the return.
bool FramePipeline::submit(long long n, const unsigned char* rgba)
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
    std::memcpy(frame->rgba.data(), rgba, frame->rgba.size());
    times.copying += secondsSince(copyStart);

    // The buffer returns to the pool when the last stage holding it lets go, and only then does the
    // frame count as done.
    FramePointer shared(frame, [this](Frame* done) {
        framesDone.fetch_add(1);
        freeFrames.push(done);
    });
    // The local pointer keeps the buffer out of the pool until both pushes are done, even if a
    // stage finishes first.
    bool queued = true;
    if (encoder)
        queued = toConvert.push(shared) && queued;
    if (!pngDir.empty())
        queued = toPng.push(shared) && queued;
    return queued && !stopping();
}

void FramePipeline::convertFrames()
{
    FramePointer frame;
    while (toConvert.pop(frame)) {
        // After a failure the queue is still emptied, so that nothing upstream waits forever.
        if (stopping()) {
            frame.reset();
            continue;
        }
        const Clock::time_point start = Clock::now();
        PicturePointer picture(av_frame_alloc());
        bool ok = picture != nullptr;
        if (ok) {
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = width;
            picture->height = height;
            ok = av_frame_get_buffer(picture.get(), 0) >= 0;
        }
        if (!ok) {
            fail("out of memory for a picture");
            frame.reset();
            continue;
        }
        // The encoder's time base is one frame, so the frame number serves as the time stamp.
        picture->pts = frame->index;
        if (!converter.convert(frame->rgba.data(), picture.get())) {
            fail("cannot convert a frame to YUV");
            frame.reset();
            continue;
        }
        // Let go before the push, which can wait for the encoder, so that the buffer can be
        // refilled meanwhile.
        frame.reset();
        times.conversion += secondsSince(start);
        if (!toEncode.push(std::move(picture)))
            break;
    }
    // Closed by its only producer once the last picture is in, so the encoder thread still gets to
    // take them all.
    toEncode.close();
}

void FramePipeline::encodeFrames()
{
    PicturePointer picture;
    while (toEncode.pop(picture)) {
        if (stopping()) {
            picture.reset();
            continue;
        }
        const Clock::time_point start = Clock::now();
        std::string error;
        if (!encoder->writeVideo(picture.get(), error))
            fail(error);
        picture.reset();
        times.encoding += secondsSince(start);
    }
}

void FramePipeline::writePngs(double* seconds)
{
    FramePointer frame;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    while (toPng.pop(frame)) {
        if (stopping()) {
            frame.reset();
            continue;
        }
        const Clock::time_point start = Clock::now();
        const unsigned char* rgba = frame->rgba.data();
        const std::size_t pixels = rgb.size() / 3;
        for (std::size_t i = 0; i < pixels; ++i) {
            rgb[3 * i] = rgba[4 * i];
            rgb[3 * i + 1] = rgba[4 * i + 1];
            rgb[3 * i + 2] = rgba[4 * i + 2];
        }
        char name[48];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", frame->index);
        std::string error;
        // Fast compression: at level 1 zlib costs a few times less than at its default, for files
        // about a fifth larger.
        if (!zf_engine::Screenshot::writePng(pngDir + name, width, height, rgb.data(), 1, error))
            fail(error);
        // Released before waiting in pop(), or an idle writer would keep a buffer from the pool.
        frame.reset();
        *seconds += secondsSince(start);
    }
}

// Closing toConvert lets the converter run dry and close toEncode itself, so the converter is
// joined first. The PNG times are summed only after the joins, when no writer still adds to them.
void FramePipeline::closeAndJoin()
{
    toConvert.close();
    toPng.close();
    if (converterThread.joinable())
        converterThread.join();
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
    // Set before closing, so that the threads discard what is still queued instead of working
    // through it.
    aborted.store(true);
    closeAndJoin();
}
