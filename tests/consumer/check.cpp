// Checks a capture of the consumer production against its own frames and its track:
//   check CAPTURE.mp4 TRACK.mp3 FRAMES_DIR
// Every frame of the capture that FRAMES_DIR holds as frame_NNNNNN.png (the frame way's name for the
// frame's time, (n + 0.5) / fps, in milliseconds) must be within 35 dB PSNR of it in luma, and the capture's
// sound must be the track's samples over the capture's frames, silence past the track's end, at a lag
// of 1 ms at most. Prints one line and exits 0, or says what is wrong and exits 1. Luma, as encoders
// are compared: the consumer's sparks are single orange pixels on black, whose colour 4:2:0 spreads
// over their neighbours, which alone keeps their RGB at 30 to 35 dB whatever the quality.
#include "CaptureReference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct Capture {
    long long first = -1; // frames first .. end - 1 of the music, at fps
    long long end = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    int rate = 0;
    std::vector<std::vector<unsigned char>> pictures; // luma, in order
    std::vector<float> sound;                         // the first channel
};

// The 8-bit luma plane, rows from the top.
std::vector<unsigned char> lumaOf(const AVFrame* frame)
{
    std::vector<unsigned char> luma(static_cast<std::size_t>(frame->width) * frame->height);
    for (int y = 0; y < frame->height; ++y)
        std::copy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                  frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + frame->width,
                  luma.begin() + static_cast<std::ptrdiff_t>(y) * frame->width);
    return luma;
}

// BT.709 limited-range luma of upright RGB, as the capture flags its pictures.
std::vector<unsigned char> lumaOf(const std::vector<unsigned char>& rgb)
{
    std::vector<unsigned char> luma(rgb.size() / 3);
    for (std::size_t i = 0; i < luma.size(); ++i)
        luma[i] = static_cast<unsigned char>(std::lround(
            16 + 219 * (0.2126 * rgb[3 * i] + 0.7152 * rgb[3 * i + 1] + 0.0722 * rgb[3 * i + 2]) / 255));
    return luma;
}

bool readCapture(const char* path, Capture& capture)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(format, nullptr);
    if (const AVDictionaryEntry* frames = av_dict_get(format->metadata, "capture_frames", nullptr, 0))
        std::sscanf(frames->value, "%lld %lld %d", &capture.first, &capture.end, &capture.fps);
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            capture.rate = par->sample_rate;
        else if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        decoders[i] = openDecoder(format->streams[i]);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool eightBits = true;
    auto receive = [&](AVCodecContext* decoder) {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                capture.width = frame->width;
                capture.height = frame->height;
                if (frame->format != AV_PIX_FMT_YUV420P)
                    return false;
                capture.pictures.push_back(lumaOf(frame));
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const float* left = reinterpret_cast<const float*>(frame->extended_data[0]);
                capture.sound.insert(capture.sound.end(), left, left + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
        return true;
    };
    while (av_read_frame(format, packet) >= 0) {
        if (AVCodecContext* decoder = decoders[static_cast<unsigned>(packet->stream_index)]) {
            avcodec_send_packet(decoder, packet);
            eightBits = receive(decoder) && eightBits;
        }
        av_packet_unref(packet);
    }
    for (AVCodecContext* decoder : decoders)
        if (decoder) {
            avcodec_send_packet(decoder, nullptr);
            eightBits = receive(decoder) && eightBits;
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& decoder : decoders)
        avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return capture.fps > 0 && eightBits;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "check: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: check CAPTURE.mp4 TRACK.mp3 FRAMES_DIR\n");
        return 2;
    }
    Capture capture;
    if (!readCapture(argv[1], capture))
        return fail(std::string(argv[1]) + ": no 8-bit H.264 capture with its frames tag");
    if (static_cast<long long>(capture.pictures.size()) != capture.end - capture.first)
        return fail(std::to_string(capture.pictures.size()) + " pictures for frames " + std::to_string(capture.first) +
                    " to " + std::to_string(capture.end - 1));

    // The pictures: those the frame way rendered at the same times.
    int compared = 0;
    double least = 99;
    double most = 0;
    for (std::size_t i = 0; i < capture.pictures.size(); ++i) {
        const double t = (static_cast<double>(capture.first) + static_cast<double>(i) + 0.5) / capture.fps;
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", std::llround(t * 1000));
        int width = 0;
        int height = 0;
        const std::vector<unsigned char> expected = lumaOf(readPngRgb(argv[3] + std::string(name), width, height));
        if (expected.empty())
            continue;
        if (width != capture.width || height != capture.height)
            return fail(std::string(name + 1) + ": not the capture's size");
        const double value = psnr(capture.pictures[i], expected);
        if (value < 35)
            return fail(std::string(name + 1) + ": PSNR " + std::to_string(value) + " dB against the capture's frame in luma");
        least = std::min(least, value);
        most = std::max(most, value);
        ++compared;
    }
    if (compared == 0)
        return fail(std::string(argv[3]) + ": none of the capture's frames");

    // The sound: sample i of the capture is the track's sample `start + i`, silence past its end. The
    // lag is the one that leaves the least difference within 50 ms either way: a tone alone repeats
    // every period, but its end does not.
    long rate = 0;
    const std::vector<float> track = decodeMp3Mono(argv[2], rate);
    if (track.empty() || rate != capture.rate)
        return fail(std::string(argv[2]) + ": no track at the capture's rate " + std::to_string(capture.rate));
    const long long start = (2 * capture.first * rate + capture.fps) / (2LL * capture.fps);
    const long long length = (2 * capture.end * rate + capture.fps) / (2LL * capture.fps) - start;
    const long reach = rate / 20;
    if (static_cast<long long>(capture.sound.size()) < length)
        return fail(std::to_string(capture.sound.size()) + " samples of sound for " + std::to_string(length));
    auto trackAt = [&](long long n) { return n >= 0 && n < static_cast<long long>(track.size()) ? track[n] : 0.0f; };
    long best = 0;
    double leastError = 1e300;
    double energy = 0;
    for (long lag = -reach; lag <= reach; ++lag) {
        double error = 0;
        for (long long i = reach; i < length - reach; ++i) {
            const double d = static_cast<double>(capture.sound[i + lag]) - trackAt(start + i);
            error += d * d;
        }
        if (error < leastError) {
            leastError = error;
            best = lag;
        }
    }
    for (long long i = reach; i < length - reach; ++i)
        energy += static_cast<double>(trackAt(start + i)) * trackAt(start + i);
    const double lagMs = 1000.0 * best / rate;
    const double snr = 10 * std::log10(energy / std::max(leastError, 1e-30));
    if (std::fabs(lagMs) > 1 || snr < 20)
        return fail("the sound is the track's at a lag of " + std::to_string(lagMs) + " ms, " + std::to_string(snr) +
                    " dB above the difference");
    std::printf("capture: %d frames match the frame way (luma PSNR >= 35 dB), the sound is the track's (lag <= 1 ms): "
                "PSNR %.1f to %.1f dB, lag %.2f ms, %.1f dB above the difference\n",
                compared, least, most, lagMs, snr);
    return 0;
}
