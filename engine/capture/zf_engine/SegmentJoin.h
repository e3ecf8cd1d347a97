// Joins segments of one capture (capture --segment K/N) into one file: the pictures' packets
// copied in order, no picture encoded again, with timestamps of one constant frame rate; the sound
// encoded once from the track over the whole run of frames, so that it is the track's own across
// every join rather than segments' sounds put end to end, each with its encoder's priming.
#pragma once

#include <zf_engine/OutputFile.h>

#include <string>
#include <vector>

namespace zf_engine {

class TrackAudio;

class SegmentJoin {
public:
    // A segment as its file tells it.
    struct Segment {
        std::string path;
        long long first = 0; // frames first .. end - 1 of the music
        long long end = 0;
        int fps = 0;
        std::string sound;   // the sound's settings ("aac RATE BITRATE", "flac RATE"), empty for none
    };

    // The container tags a capture's file carries for a later join: which frames of the music it
    // holds ("FIRST END FPS") and its sound's settings. Files made before they had these names carry
    // the old ones, which inspect reads too.
    static constexpr const char* framesTag = "capture_frames";
    static constexpr const char* soundTag = "capture_sound";
    static constexpr const char* oldFramesTag = "velmora_frames";
    static constexpr const char* oldSoundTag = "velmora_sound";

    // Reads the frames and sound tags of the file at path. False with a one-line reason in error.
    static bool inspect(const std::string& path, Segment& segment, std::string& error);
    // Joins segments (in the order of their frames, each starting where the one before ended) into out
    // (.mp4 or .mkv by matroska) with the sound from track, which may be empty for a silent file.
    // False with a one-line reason in error; nothing is left at out then.
    static bool join(const std::string& out, zf_engine::OutputFile::Overwrite overwrite, bool matroska,
                     const std::vector<std::string>& segments, TrackAudio& track, std::string& error);
};

} // namespace zf_engine
