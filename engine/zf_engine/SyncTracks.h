// A production's sync tracks, kept in a text file beside its data, one key a line:
//   # comments and blank lines are skipped
//   TRACK TIME VALUE INTERPOLATION        e.g. "zoom 2.25 1.25 smooth"
// TRACK is a name without spaces, TIME seconds (0 or more), INTERPOLATION step, linear, smooth or
// ramp. Written back sorted by track and time, numbers as short as they can be and still read back
// the same, so that a change of one key is a change of one line.
#pragma once

#include <map>
#include <string>

#include "SyncTrack.h"

namespace zf_engine {

class SyncTracks {
public:
    SyncTracks() = default;

    // Reads the file, replacing every track. A line that is not a key is skipped with a message
    // "SyncTracks: PATH:LINE: ..." on standard error; a file that cannot be read leaves no tracks and
    // gives false, with one line on standard error.
    bool load(const std::string& path);
    // The file's text, as save writes it.
    std::string text() const;
    // Writes PATH.part and renames it over PATH; false, with one line on standard error, on failure.
    bool save(const std::string& path) const;
    // Reads keys from text, as load does; messages name `origin`.
    void read(const std::string& text, const std::string& origin);

    // The track of that name; one without keys (whose value is 0) when there is none.
    const SyncTrack& track(const std::string& name) const;
    // The track of that name, made when there is none.
    SyncTrack& edit(const std::string& name);
    const std::map<std::string, SyncTrack>& all() const { return tracks; }

    // A file larger than this is not read.
    static constexpr long maxBytes = 16L << 20;

private:
    std::map<std::string, SyncTrack> tracks;
};

} // namespace zf_engine
