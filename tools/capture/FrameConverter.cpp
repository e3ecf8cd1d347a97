#include "FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

FrameConverter::FrameConverter(int width, int height) : width(width), height(height), context(nullptr)
{
    // The sizes match, so the filter only shapes the chroma's 2:1 reduction; accurate rounding keeps
    // flat areas from drifting by a level.
    context = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!context)
        return;
    // Full-range RGB in, BT.709 limited range out. swscale takes the RGB-to-YUV matrix from the
    // destination's table; the source's is unused for RGB input.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
}

FrameConverter::~FrameConverter()
{
    sws_freeContext(context);
}

bool FrameConverter::convert(const unsigned char* rgba, AVFrame* out) const
{
    if (!context || !rgba || !out || out->width != width || out->height != height ||
        out->format != AV_PIX_FMT_YUV420P)
        return false;
    // GL gives the bottom row first: starting at the last row with a negative stride turns it upright.
    const int stride = width * 4;
    const uint8_t* source[1] = {rgba + static_cast<long>(stride) * (height - 1)};
    const int strides[1] = {-stride};
    return sws_scale(context, source, strides, 0, height, out->data, out->linesize) == height;
}
