/*
 * Holds the tracks in memory next to their file and keeps the two in step. An edit that changes a
 * key goes through write(), which saves the whole set and then brings the watcher up to date,
 * while poll() goes the other way and loads what another program saved. The selection is a track
 * name and an index into that track's keys, and the key edits act on it, so whatever changes the
 * track or its list must also renew or drop the index.
 */
#include "TrackEditor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zf_engine {

// The watcher is built from the member path, not the parameter, which has been moved from by then;
// this needs path declared before watcher in the class.
TrackEditor::TrackEditor(std::string path, std::string name)
    : path(std::move(path)), name(std::move(name)), watcher({this->path})
{
    struct stat status = {};
    if (stat(this->path.c_str(), &status) == 0)
        tracks.load(this->path);
    if (!tracks.all().empty())
        track = tracks.all().begin()->first;
}

double TrackEditor::toMilliseconds(double t)
{
    // Negative times become 0, and 1.23456 becomes 1.235.
    return std::round(std::max(t, 0.0) * 1000.0) / 1000.0;
}

bool TrackEditor::poll()
{
    if (!watcher.poll())
        return false;
    // Kept to compare contents: a file saved again with the same tracks is reloaded and logged,
    // but poll() returns false.
    const std::string before = tracks.text();
    struct stat status = {};
    // A file that has disappeared leaves the loaded tracks as they are.
    if (stat(path.c_str(), &status) != 0)
        return false;
    tracks.load(path);
    if (tracks.all().find(track) == tracks.all().end())
        track = tracks.all().empty() ? std::string() : tracks.all().begin()->first;
    const SyncTrack& selected = tracks.track(track);
    // The selection is kept by index, not by time, so it is dropped only when the new list is too
    // short: index 4 goes when three keys remain.
    if (key >= static_cast<long>(selected.getKeys().size()))
        key = -1;
    std::size_t count = 0;
    for (const auto& entry : tracks.all())
        count += entry.second.getKeys().size();
    std::fprintf(stderr, "%s: %s read: %zu tracks, %zu keys\n", name.c_str(), path.c_str(), tracks.all().size(), count);
    return tracks.text() != before;
}

bool TrackEditor::write()
{
    failed = !tracks.save(path);
    // The studio's own write is not a change to read back.
    watcher.poll();
    // The first poll sees the new stamp as unsettled; this one finds it unchanged and marks it
    // reported, so the studio's next poll does not reload its own save.
    watcher.poll();
    return true;
}

void TrackEditor::selectTrack(const std::string& name)
{
    // An unknown name leaves both track and key as they were.
    if (tracks.all().count(name)) {
        track = name;
        key = -1;
    }
}

void TrackEditor::stepTrack(int direction)
{
    const auto& all = tracks.all();
    if (all.empty())
        return;
    auto at = all.find(track);
    if (at == all.end()) {
        track = all.begin()->first;
    } else if (direction > 0) {
        if (++at != all.end())
            track = at->first;
    } else if (at != all.begin()) {
        track = (--at)->first;
    }
    // At either end the track stays selected, but the key is dropped all the same.
    key = -1;
}

void TrackEditor::selectKey(long index)
{
    const long count = static_cast<long>(tracks.track(track).getKeys().size());
    key = index >= 0 && index < count ? index : -1;
}

double TrackEditor::stepKey(double t, int direction)
{
    const auto& keys = tracks.track(track).getKeys();
    // Half a millisecond either way is "at t": the key under the playhead is not the next one.
    if (direction > 0) {
        // With t at 2.0, a key at 2.0003 is passed over and one at 2.001 is taken. When no key
        // qualifies, the selection stays as it was.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].time > t + 0.0005) {
                key = static_cast<long>(i);
                return keys[i].time;
            }
    } else {
        // Testing before decrementing visits the last index down to 0 without the unsigned counter
        // wrapping, and skips an empty list.
        for (std::size_t i = keys.size(); i-- > 0;)
            if (keys[i].time < t - 0.0005) {
                key = static_cast<long>(i);
                return keys[i].time;
            }
    }
    return t;
}

bool TrackEditor::addKey(double t)
{
    if (track.empty())
        return false;
    // Rounding comes before the lookup, so 1.0004 finds a key already at 1.0 instead of adding a
    // second one beside it.
    t = toMilliseconds(t);
    SyncTrack& edited = tracks.edit(track);
    const long there = edited.keyAt(t);
    if (there >= 0) {
        key = there;
        return false;
    }
    // The new key goes on as the one before it did, so the curve keeps its kind.
    const long before = stepKeyIndex(edited, t);
    const SyncTrack::Interpolation kind =
        before >= 0 ? edited.getKeys()[static_cast<std::size_t>(before)].interpolation : SyncTrack::LINEAR;
    // The value is read from the curve before the key goes in, so the new key lies on the curve as
    // it was.
    key = static_cast<long>(edited.setKey(t, edited.at(t), kind));
    return write();
}

long TrackEditor::stepKeyIndex(const SyncTrack& edited, double t)
{
    // Only strictly earlier keys count: with keys at 1, 2 and 3 and t at 2, the result is index 0.
    long before = -1;
    for (std::size_t i = 0; i < edited.getKeys().size(); ++i)
        if (edited.getKeys()[i].time < t)
            before = static_cast<long>(i);
    return before;
}

bool TrackEditor::moveKey(double t)
{
    if (key < 0)
        return false;
    SyncTrack& edited = tracks.edit(track);
    t = toMilliseconds(t);
    if (edited.getKeys()[static_cast<std::size_t>(key)].time == t)
        return false;
    // A key moved past a neighbour can change its place in the list, so the selection takes the
    // index moveKey returns.
    key = edited.moveKey(static_cast<std::size_t>(key), t);
    return write();
}

bool TrackEditor::deleteKey()
{
    if (key < 0)
        return false;
    tracks.edit(track).removeKey(static_cast<std::size_t>(key));
    // The old index would otherwise point at the key that followed, or past the end.
    key = -1;
    return write();
}

bool TrackEditor::setValue(float value)
{
    if (key < 0)
        return false;
    SyncTrack& edited = tracks.edit(track);
    // A copy, not a reference, since setKey works on the list this key is read from.
    const SyncTrack::Key old = edited.getKeys()[static_cast<std::size_t>(key)];
    if (old.value == value)
        return false;
    edited.setKey(old.time, value, old.interpolation);
    return write();
}

bool TrackEditor::setInterpolation(SyncTrack::Interpolation interpolation)
{
    if (key < 0)
        return false;
    SyncTrack& edited = tracks.edit(track);
    const SyncTrack::Key old = edited.getKeys()[static_cast<std::size_t>(key)];
    if (old.interpolation == interpolation)
        return false;
    edited.setKey(old.time, old.value, interpolation);
    return write();
}

void TrackEditor::addTrack(const std::string& name)
{
    // Names that are empty or contain a space, tab, # or newline are ignored, leaving the
    // selection alone.
    if (name.empty() || name.find_first_of(" \t#\n") != std::string::npos)
        return;
    tracks.edit(name);
    track = name;
    key = -1;
}

} // namespace zf_engine
