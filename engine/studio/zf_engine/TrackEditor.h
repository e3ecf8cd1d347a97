// The studio's side of the sync tracks: the file it edits, read again whenever it changes on disk and
// written back after each edit, a selected track and key, and the edits a maker makes at the current
// time (add a key, move the selected one there, delete it, set its value and interpolation).
#pragma once

#include <string>

#include <zf_engine/SyncTracks.h>

#include "ShaderWatcher.h"

namespace zf_engine {

class TrackEditor {
public:
    // Edits the file at `path`; reads it when it is there (a missing file is a set of no tracks,
    // written on the first edit).
    // `name` starts its messages.
    explicit TrackEditor(std::string path, std::string name = "studio");

    const std::string& getPath() const { return path; }
    const SyncTracks& getTracks() const { return tracks; }
    // Reads the file again when it changed on disk (as ShaderWatcher settles); true when it did.
    bool poll();

    // The selected track's name (the first track when none was chosen) and key (-1: none).
    const std::string& getTrack() const { return track; }
    long getKey() const { return key; }
    void selectTrack(const std::string& name);
    // The next (1) or previous (-1) track in name order.
    void stepTrack(int direction);
    void selectKey(long index);
    // Selects the selected track's first key after t (1) or last before it (-1); its time, or t when
    // there is none.
    double stepKey(double t, int direction);

    // Edits of the selected track, each written to the file at once; false when nothing changed.
    // A key at t with the track's value there (the key at t, if any, is selected instead).
    bool addKey(double t);
    bool moveKey(double t);
    bool deleteKey();
    bool setValue(float value);
    bool setInterpolation(SyncTrack::Interpolation interpolation);
    // Makes a track of that name (with no keys yet, so nothing is written) and selects it.
    void addTrack(const std::string& name);

    // Whether the last write failed; the message is on standard error.
    bool writeFailed() const { return failed; }

private:
    bool write();
    // The index of the last key of `edited` before t, or -1.
    static long stepKeyIndex(const SyncTrack& edited, double t);
    // Times are kept on whole milliseconds, as the transport shows them.
    static double toMilliseconds(double t);

    std::string path;
    std::string name;
    SyncTracks tracks;
    ShaderWatcher watcher;
    std::string track;
    long key = -1;
    bool failed = false;
};

} // namespace zf_engine
