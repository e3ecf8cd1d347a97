// The capture's stages after GL: each read-back frame is copied into one of a small pool of pictures
// on the GL thread, then encoded on a thread of its own and written as a PNG file on a few more, so
// that GL draws the next frames while the earlier ones are encoded and written.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockingQueue.h"

extern "C" {
struct AVFrame;
}

namespace zf_engine {

class VideoEncoder;

class FramePipeline {
public:
    // Seconds each stage spent working, summed over its threads; complete once finish() returned.
    struct Times {
        double waiting = 0;  // submit() waiting for a free picture or room in a queue: the later stages are behind
        double copying = 0;  // submit() copying out of GL's mapped buffers
        double encoding = 0; // the encoder taking a picture (and the sound before it)
        double png = 0;      // writing PNG files, summed over the writers
    };
    struct Settings {
        int width;
        int height;
        VideoEncoder* encoder; // nullptr for none; else open, taking pictures of pixelFormat
        int pixelFormat;       // NV12 or YUV420P10 from YuvConversion's planes, or BGR0 from the picture
        std::string pngDir;    // empty for none; else frame n goes to pngDir/frame_NNNNNN.png
        bool bgra;             // the picture's bytes are BGRA, else RGBA
        int pngThreads;
        long long first;       // the first frame's number: the encoder's pictures count from it
    };

    explicit FramePipeline(const Settings& settings);
    // Stops and joins the threads if finish() was not called.
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Copies frame n into a free picture, waiting for one, and queues it: planes as YuvConversion
    // reads them back, for a YUV encoder; picture, the window's pixels bottom row first, for BGR0 and
    // the PNG files. False once a stage has failed: the caller stops and calls finish() for the reason.
    bool submit(long long n, const unsigned char* planes, const unsigned char* picture);
    // Waits until every submitted frame has gone through every stage and joins the threads. False with
    // the first stage's failure in error.
    bool finish(std::string& error);
    // Drops what is queued and joins the threads.
    void abort();

    // Frames that have gone through every stage.
    long long getFramesDone() const { return framesDone.load(); }
    const Times& getTimes() const { return times; }

private:
    struct AVFrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct Frame {
        long long index = 0;
        std::unique_ptr<AVFrame, AVFrameFree> picture;
        std::vector<unsigned char> pixels; // for the PNG files
    };
    using FramePointer = std::shared_ptr<Frame>;

    bool copyPlanes(const unsigned char* planes, AVFrame* picture) const;
    void copyUpright(const unsigned char* pixels, AVFrame* picture) const;
    void encodeFrames();
    void writePngs(double* seconds);
    void fail(const std::string& message);
    bool stopping() const { return failed.load() || aborted.load(); }
    void closeAndJoin();

    Settings settings;
    std::vector<std::unique_ptr<Frame>> frames;
    // A picture goes back here when the last stage holding it lets go.
    BlockingQueue<Frame*> freeFrames;
    BlockingQueue<FramePointer> toEncode;
    BlockingQueue<FramePointer> toPng;

    std::thread encoderThread;
    std::vector<std::thread> pngThreads;
    std::vector<double> pngSeconds;

    std::atomic<long long> framesDone;
    std::atomic<bool> failed;
    std::atomic<bool> aborted;
    std::mutex failureMutex;
    std::string failure;
    Times times;
    bool joined;
};

} // namespace zf_engine
