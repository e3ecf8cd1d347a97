/*
 * Turns text lines into keyed tracks held in a map by name, and turns that map back into text.
 * Loading reads a whole file into memory, then hands it to the line parser, which adds keys
 * through the same edit call that outside callers use. Saving formats the map and swaps the result
 * in by rename. Numbers are written so that parsing them gives back the same value, so a load
 * after a save restores the keys.
 */
#include "SyncTracks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zf_engine {

namespace {

// The shortest of %.1g to %.9g that reads back as the same float.
std::string shortest(double value, bool isFloat)
{
    char text[40];
    // Seventeen digits identify any finite double, nine any float. 2.25 is tried as "2", "2.2",
    // then "2.25", which matches. The float 0.1 stops at "0.1" because the comparison is made as
    // float; compared as double it would need many more digits.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        const double back = std::strtod(text, nullptr);
        if (isFloat ? static_cast<float>(back) == static_cast<float>(value) : back == value)
            break;
    }
    return text;
}

bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The end check refuses trailing characters as in "1.5x", errno refuses overflow such as
    // 1e999, and isfinite refuses "inf" and "nan", which strtod accepts.
    return !text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

} // namespace

bool SyncTracks::load(const std::string& path)
{
    // Cleared before opening, so each failure return leaves no tracks.
    tracks.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "SyncTracks: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // Checked per block, so an oversized file costs at most one buffer beyond the limit.
        if (static_cast<long>(text.size()) > maxBytes) {
            std::fclose(file);
            std::fprintf(stderr, "SyncTracks: %s: larger than %ld bytes\n", path.c_str(), maxBytes);
            return false;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "SyncTracks: %s: cannot be read\n", path.c_str());
        return false;
    }
    read(text, path);
    return true;
}

void SyncTracks::read(const std::string& text, const std::string& origin)
{
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string name, time, value, kind, extra;
        if (!(words >> name))
            continue;
        double t = 0;
        double v = 0;
        SyncTrack::Interpolation interpolation = SyncTrack::STEP;
        words >> time >> value >> kind;
        // Missing words stay empty and number() refuses them. The 3.4e38 bound lies just below the
        // largest float, keeping the later cast finite.
        if (words >> extra || !number(time, t) || t < 0 || !number(value, v) || std::fabs(v) > 3.4e38 ||
            !SyncTrack::parse(kind, interpolation)) {
            std::fprintf(stderr, "SyncTracks: %s:%d: expected TRACK TIME VALUE step|linear|smooth|ramp\n",
                         origin.c_str(), lineNumber);
            continue;
        }
        // Reached only by valid lines, so a bad one creates no track. Existing tracks are kept; a
        // later key at the same time wins.
        edit(name).setKey(t, static_cast<float>(v), interpolation);
    }
}

std::string SyncTracks::text() const
{
    std::string out = "# Sync tracks: one key a line, TRACK TIME VALUE INTERPOLATION (step, linear, smooth, ramp).\n";
    for (const auto& entry : tracks)
        for (const SyncTrack::Key& key : entry.second.getKeys())
            out += entry.first + " " + shortest(key.time, false) + " " + shortest(key.value, true) + " " +
                   SyncTrack::nameOf(key.interpolation) + "\n";
    return out;
}

bool SyncTracks::save(const std::string& path) const
{
    const std::string part = path + ".part";
    const std::string all = text();
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "SyncTracks: %s: %s\n", part.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(all.data(), 1, all.size(), file) == all.size();
    // fclose comes first because it flushes buffered data and can itself fail; only a complete
    // file may replace the old one.
    if (std::fclose(file) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "SyncTracks: %s: cannot be written\n", path.c_str());
        std::remove(part.c_str());
        return false;
    }
    return true;
}

const SyncTrack& SyncTracks::track(const std::string& name) const
{
    // Shared by all misses, so a lookup adds nothing to the map.
    static const SyncTrack none;
    const auto found = tracks.find(name);
    return found == tracks.end() ? none : found->second;
}

SyncTrack& SyncTracks::edit(const std::string& name)
{
    auto found = tracks.find(name);
    if (found == tracks.end())
        found = tracks.emplace(name, SyncTrack(name)).first;
    return found->second;
}

} // namespace zf_engine
