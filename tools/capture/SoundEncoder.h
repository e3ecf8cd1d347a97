// The capture's sound stream: a run of the track's samples encoded (AAC or FLAC) into a stream of an
// output file that someone else owns, with silence past the track's end.
#pragma once

#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
}

class TrackAudio;

// Owns its encoder: not copyable.
class SoundEncoder {
public:
    enum class Codec { Aac, Flac };
    struct Settings {
        const TrackAudio* track; // at the rate the stream is to have
        long long first;         // the run: sample frames first .. first + length of the track
        long long length;
        Codec codec;
        long bitrate; // bit/s, for AAC
    };

    SoundEncoder();
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    // Starts the encoder and adds its stream to format, before the header is written. False with a
    // one-line reason in error.
    bool open(AVFormatContext* format, const Settings& settings, std::string& error);
    // Encodes and writes (interleaved) the run's sample frames up to end, counted from the run's start.
    bool writeUntil(long long end, std::string& error);
    // Encodes the rest of the run and flushes the encoder.
    bool finish(std::string& error);
    long getRate() const;

    // Writes (interleaved) every packet the codec has ready into the stream, their times moved from the
    // codec's time base to the stream's, until it wants more input or has ended. False with what the
    // codec failed at (`encoding`, e.g. "cannot encode the sound") or "cannot write" in error.
    static bool writePackets(AVCodecContext* codec, AVStream* stream, AVFormatContext* format, AVPacket* packet,
                             const char* encoding, std::string& error);

private:
    bool sendFrame(long long count, std::string& error);
    bool drain(std::string& error) { return writePackets(codec, stream, format, packet, "cannot encode the sound", error); }

    Settings settings;
    AVFormatContext* format;
    AVCodecContext* codec;
    AVStream* stream;
    SwrContext* converter;
    AVFrame* frame;
    AVPacket* packet;
    long long sent;
    std::vector<short> scratch;
};
