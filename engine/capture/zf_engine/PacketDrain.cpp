/*
 * Moves what an encoder has ready into one stream of an output file, and turns FFmpeg's error
 * codes into text for the messages.
 */
#include "PacketDrain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zf_engine {

bool PacketDrain::drain(AVCodecContext* encoder, AVStream* stream, AVFormatContext* format, AVPacket* packet,
                        const char* encoding, std::string& error)
{
    for (;;) {
        int result = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder wants more input, EOF that it has given its last packet; both
        // end the loop as success.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        const char* failed = encoding;
        if (result >= 0) {
            // Writing the header may change a stream's time base, so it is read from the stream
            // for each packet.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes the packet's data and leaves it empty for the next one.
            result = av_interleaved_write_frame(format, packet);
            failed = "cannot write";
        }
        if (result < 0) {
            error = std::string(failed) + ": " + errorText(result);
            return false;
        }
    }
}

std::string PacketDrain::errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace zf_engine
