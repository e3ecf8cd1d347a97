// The capture's output file through FFmpeg's libraries: the pictures encoded (H.264 by libx264 in 8 or
// 10 bits, 4:2:0, flagged BT.709 limited range; or FFV1, lossless RGB) or copied as packets from other
// files, and the music (AAC or FLAC), in MP4 or Matroska. The file is written through an OutputFile,
// a part file of the run's own renamed onto NAME only when complete; abandoned, or on any failure,
// nothing is left of it.
#pragma once

#include <memory>
#include <string>

#include <zf_engine/OutputFile.h>

#include "SoundEncoder.h"

extern "C" {
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
}

namespace zf_engine {

class TrackAudio;

// Owns the FFmpeg contexts and the open file: not copyable.
class VideoEncoder {
public:
    enum class Codec { H264, Ffv1 };
    struct Settings {
        std::string path;    // the final name
        zf_engine::OutputFile::Overwrite overwrite; // whether an existing file there may be replaced
        bool matroska;       // Matroska, else MP4
        int width;
        int height;
        int fps;
        Codec codec;
        int depth;           // H.264's bits per sample, 8 or 10
        double crf;          // x264's constant rate factor, 0 to 51, when bitrate is 0
        std::string preset;  // x264's preset name
        long bitrate;        // bit/s on average, 0 for crf; the peak is 1.5 times it, over 2 s of buffer
        int gop;             // frames from one key frame to the next at most; 0 for x264's default
        int bFrames;         // B-frames in a row at most; -1 for x264's default
        std::string frames;  // "FIRST END FPS": which frames of the music the file holds, as a tag
    };
    // The sound: nullptr track for none.
    using Sound = SoundEncoder::Settings;

    VideoEncoder();
    // Abandons a file that was not finished.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Sets up the encoders and creates the part file with the file's header; sound may be nullptr for a
    // silent video. False with a one-line reason in error.
    bool open(const Settings& settings, const Sound* sound, std::string& error);
    // The same for packets copied from elsewhere: the video stream takes parameters and the time
    // base 1 / settings.fps; settings' encoder fields are unused.
    bool openCopy(const Settings& settings, const AVCodecParameters* parameters, const Sound* sound,
                  std::string& error);
    // The pixel format open() wants pictures in: AV_PIX_FMT_NV12, YUV420P10 or BGR0.
    static int pixelFormatOf(const Settings& settings);

    // Encodes one picture of pixelFormatOf(settings) whose pts is its frame number in the file, in
    // order from 0. The sound up to the end of that frame goes into the file first, so the two streams
    // stay interleaved.
    bool writeVideo(AVFrame* frame, std::string& error);
    // Writes a copied packet whose timestamps are in frames of the file (1 / fps).
    bool writePacket(AVPacket* packet, std::string& error);
    // Writes the rest of the sound, flushes both encoders, completes the file and renames it.
    bool finish(std::string& error);
    // Closes and removes the part file.
    void abandon();

    bool hasSound() const { return sound != nullptr; }

private:
    bool create(std::string& error);
    bool start(const Sound* wantedSound, std::string& error);
    void closeIo();
    bool soundUntilFrame(long long frame, std::string& error);
    bool drain(std::string& error);
    bool failure(const std::string& what, int code, std::string& error) const;
    void release();

    Settings settings;
    std::unique_ptr<zf_engine::OutputFile> file;
    AVFormatContext* format;
    AVIOContext* io;
    int fd; // the part file's, which the I/O callbacks write to
    AVCodecContext* video;
    AVStream* videoStream;
    std::unique_ptr<SoundEncoder> sound;
    long soundRate;
    AVPacket* packet;
    bool fileOpen;
};

} // namespace zf_engine
