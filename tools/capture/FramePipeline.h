// The capture's stages after GL: read-back frames are copied into a small pool of buffers, converted
// to YUV on one thread and encoded on another, and written as PNG files on a few more, so that GL
// draws the next frames while the earlier ones are converted and encoded.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockingQueue.h"
#include "FrameConverter.h"

extern "C" {
struct AVFrame;
}

class VideoEncoder;

class FramePipeline {
public:
    // Seconds each stage spent working, summed over its threads; complete once finish() returned.
    struct Times {
        double waiting = 0;    // submit() waiting for a free buffer: the later stages are behind
        double copying = 0;    // submit() copying the pixels out of GL's mapped buffer
        double conversion = 0; // RGBA to YUV
        double encoding = 0;   // the encoder taking a picture (and the sound before it)
        double png = 0;        // writing PNG files, summed over the writers
    };

    // Frames go to encoder (which must be open) unless it is nullptr, and to pngDir/frame_NNNNNN.png
    // unless pngDir is empty, on pngThreads writers.
    FramePipeline(int width, int height, VideoEncoder* encoder, const std::string& pngDir, int pngThreads);
    // Stops and joins the threads if finish() was not called.
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Copies frame n (RGBA, bottom row first, width x height) into a free buffer, waiting for one, and
    // queues it. False once a stage has failed: the caller stops and calls finish() for the reason.
    bool submit(long long n, const unsigned char* rgba);
    // Waits until every submitted frame has gone through every stage and joins the threads. False with
    // the first stage's failure in error.
    bool finish(std::string& error);
    // Drops what is queued and joins the threads.
    void abort();

    // Frames that have gone through every stage.
    long long getFramesDone() const { return framesDone.load(); }
    const Times& getTimes() const { return times; }

private:
    struct Frame {
        long long index = 0;
        std::vector<unsigned char> rgba;
    };
    using FramePointer = std::shared_ptr<Frame>;
    struct AVFrameFree {
        void operator()(AVFrame* frame) const;
    };
    using PicturePointer = std::unique_ptr<AVFrame, AVFrameFree>;

    void convertFrames();
    void encodeFrames();
    void writePngs(double* seconds);
    void fail(const std::string& message);
    bool stopping() const { return failed.load() || aborted.load(); }
    void closeAndJoin();

    int width;
    int height;
    VideoEncoder* encoder;
    std::string pngDir;
    FrameConverter converter;

    std::vector<std::unique_ptr<Frame>> frames;
    // A buffer goes back here when the last stage holding it lets go.
    BlockingQueue<Frame*> freeFrames;
    BlockingQueue<FramePointer> toConvert;
    BlockingQueue<PicturePointer> toEncode;
    BlockingQueue<FramePointer> toPng;

    std::thread converterThread;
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
