/*
 * Takes a stamp of each watched file and compares whole lists of stamps, so a change to one path
 * or several at once comes out as a single report. A poll compares the new list with the last
 * poll's and then with the last reported one.
 */
#include "ShaderWatcher.h"

#include <sys/stat.h>

#include <utility>

namespace zf_engine {

ShaderWatcher::ShaderWatcher(std::vector<std::string> paths) : paths(std::move(paths))
{
    reported = look();
    previous = reported;
}

bool ShaderWatcher::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && modified == other.modified && size == other.size && inode == other.inode;
}

std::vector<ShaderWatcher::Stamp> ShaderWatcher::look() const
{
    std::vector<Stamp> stamps;
    for (const std::string& path : paths) {
        struct stat status = {};
        Stamp stamp = {false, 0, 0, 0};
        // A path that cannot be read keeps the all-zero stamp, so deleting or creating a file
        // counts as a change.
        if (stat(path.c_str(), &status) == 0) {
            stamp.exists = true;
            stamp.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
            stamp.size = static_cast<long long>(status.st_size);
            stamp.inode = static_cast<unsigned long long>(status.st_ino);
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

bool ShaderWatcher::poll()
{
    const std::vector<Stamp> now = look();
    const bool settled = now == previous;
    previous = now;
    // A save seen at poll 1 is unsettled and reported at poll 2; one undone before settling
    // matches the reported list and stays silent.
    if (!settled || now == reported)
        return false;
    reported = now;
    return true;
}

} // namespace zf_engine
