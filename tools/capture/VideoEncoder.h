// The capture's output file: H.264 video (libx264, 4:2:0, flagged BT.709 limited range) and the music
// as AAC, in MP4 or Matroska, through FFmpeg's libraries. The file is written as NAME.part and renamed
// to NAME only when complete; abandoned, or on any failure, nothing is left under either name.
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

// Owns the FFmpeg contexts and the open file: not copyable.
class VideoEncoder {
public:
    struct Settings {
        std::string path;   // the final name; the file is written under path + ".part"
        bool matroska;      // Matroska, else MP4
        int width;
        int height;
        int fps;
        double crf;         // x264's constant rate factor, 0 to 51
        std::string preset; // x264's preset name
    };
    // The sound of the interval: sample frames first .. first + length of the track; past the track's
    // end the sound is silence.
    struct Sound {
        const TrackAudio* track;
        long long first;
        long long length;
    };

    VideoEncoder();
    // Abandons a file that was not finished.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Sets up the encoders and creates path.part with the file's header; sound may be nullptr for a
    // silent video. False with a one-line reason in error.
    bool open(const Settings& settings, const Sound* sound, std::string& error);
    // Encodes one picture: an AV_PIX_FMT_YUV420P frame of the set size whose pts is its frame number,
    // in order from 0. The sound up to the end of that frame goes into the file first, so the two
    // streams stay interleaved.
    bool writeVideo(AVFrame* frame, std::string& error);
    // Writes the rest of the sound, flushes both encoders, completes the file and renames it.
    bool finish(std::string& error);
    // Closes and removes path.part.
    void abandon();

    bool hasSound() const { return audio != nullptr; }

private:
    bool writeSoundUntil(long long end, std::string& error);
    bool sendAudioFrame(long long count, std::string& error);
    bool drain(AVCodecContext* codec, AVStream* stream, std::string& error);
    bool failure(const std::string& what, int code, std::string& error) const;
    void release();

    Settings settings;
    std::string partPath;
    AVFormatContext* format;
    AVCodecContext* video;
    AVStream* videoStream;
    AVCodecContext* audio;
    AVStream* audioStream;
    SwrContext* resampler;
    AVFrame* audioFrame;
    AVPacket* packet;
    Sound sound;
    // Sample frames of the interval already sent to the audio encoder.
    long long soundSent;
    std::vector<short> silence;
    bool fileOpen;
    bool partCreated;
};
