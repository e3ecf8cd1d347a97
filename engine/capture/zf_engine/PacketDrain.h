// What every encoder of the capture does once it has taken input: every packet it has ready moved into
// its stream of the output file, in the file's interleaving. One function, for the pictures and the
// sound alike.
#pragma once

#include <string>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
}

namespace zf_engine {

class PacketDrain {
public:
    PacketDrain() = delete;

    // Receives the encoder's ready packets into packet, each rescaled from the encoder's time base to
    // the stream's and written (interleaved) into format. True once the encoder wants more input or
    // has ended; false with "ENCODING: REASON" ("cannot encode the sound: ...") or "cannot write:
    // REASON" in error.
    static bool drain(AVCodecContext* encoder, AVStream* stream, AVFormatContext* format, AVPacket* packet,
                      const char* encoding, std::string& error);
    // FFmpeg's words for an error code (AVERROR(...)), for the encoders' messages.
    static std::string errorText(int code);
};

} // namespace zf_engine
