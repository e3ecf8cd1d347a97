// Colour conversion of read-back frames for the encoder: GL's RGBA rows, bottom row first, to upright
// 4:2:0 YUV with BT.709 coefficients in limited (TV) range, which is what the video is flagged as.
#pragma once

extern "C" {
struct AVFrame;
struct SwsContext;
}

// Owns its swscale context: not copyable.
class FrameConverter {
public:
    FrameConverter(int width, int height);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    bool isReady() const { return context != nullptr; }
    // Converts width x height RGBA pixels, bottom row first and tightly packed, into out, which must be
    // an allocated AV_PIX_FMT_YUV420P frame of the same size. False when swscale refuses.
    bool convert(const unsigned char* rgba, AVFrame* out) const;

private:
    int width;
    int height;
    SwsContext* context;
};
