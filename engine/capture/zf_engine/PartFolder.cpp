/*
 * Builds a folder under a temporary name and puts it in place with one rename. The constructor
 * checks the target and makes the part folder, the caller fills it, and commit checks the target
 * again, removes a replaceable folder there and renames. The open flag means that a part folder
 * exists and is still this object's to remove; every failed commit and the destructor go through
 * abandon, which clears it.
 */
#include "PartFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace zf_engine {

namespace {

// What a capture writes into its folder.
bool isCaptureFile(const std::string& name)
{
    if (name == "sound.wav")
        return true;
    // The prefix and the ending take 10 characters, so 14 asks for at least four digits:
    // frame_0012.png passes, frame_012.png does not.
    if (name.size() < 14 || name.compare(0, 6, "frame_") != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
        return false;
    for (std::size_t i = 6; i < name.size() - 4; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// The names in a folder, without . and ..; false when it cannot be read.
bool entries(const std::string& path, std::vector<std::string>& names)
{
    DIR* folder = opendir(path.c_str());
    if (!folder)
        return false;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    return true;
}

// Removes the folder's files and the folder itself.
bool removeFolder(const std::string& path)
{
    std::vector<std::string> names;
    entries(path, names);
    // Results of unlink are ignored because a file or subfolder that stays makes rmdir fail, and
    // that is the result returned.
    for (const std::string& name : names)
        unlink((path + "/" + name).c_str());
    return rmdir(path.c_str()) == 0;
}

} // namespace

bool PartFolder::check(const std::string& dir, bool replace, std::string& error)
{
    struct stat status = {};
    // lstat does not follow links, so a symbolic link to a folder is refused below as not a
    // folder.
    if (lstat(dir.c_str(), &status) != 0)
        return true;
    if (!S_ISDIR(status.st_mode)) {
        error = "exists and is not a folder";
        return false;
    }
    if (!replace) {
        error = "already exists (-y replaces a capture's folder)";
        return false;
    }
    std::vector<std::string> names;
    if (!entries(dir, names)) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    for (const std::string& name : names)
        if (!isCaptureFile(name)) {
            error = "holds other files than a capture's (" + name + "), so -y leaves it alone";
            return false;
        }
    return true;
}

// On failure open stays false and error holds the reason, so ask isOpen before using the part
// path.
PartFolder::PartFolder(const std::string& dir, bool replace) : dir(dir), replace(replace), open(false)
{
    if (!check(dir, replace, error))
        return;
    std::random_device random;
    // mkdir itself tests whether the name is free: EEXIST draws another number, up to 16 times,
    // and any other error ends the loop with errno kept for the message. For DIR "out" and process
    // 4242 a name looks like out.4242.0001a2b3.part.
    for (int attempt = 0; attempt < 16 && !open; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%08x.part", static_cast<long>(getpid()), static_cast<unsigned>(random()));
        partPath = dir + suffix;
        if (mkdir(partPath.c_str(), 0777) == 0)
            open = true;
        else if (errno != EEXIST)
            break;
    }
    if (!open) {
        error = "cannot create " + partPath + ": " + std::strerror(errno);
        partPath.clear();
    }
}

PartFolder::~PartFolder()
{
    abandon();
}

bool PartFolder::commit()
{
    if (!open)
        return false;
    // The folder as it is now: another run may have made it since the check.
    if (!check(dir, replace, error)) {
        abandon();
        return false;
    }
    struct stat status = {};
    // The old folder has to go first, since the rename below refuses any existing target.
    if (lstat(dir.c_str(), &status) == 0 && !removeFolder(dir)) {
        error = std::string("cannot replace it: ") + std::strerror(errno);
        abandon();
        return false;
    }
    // Not onto a folder that appeared in the meantime, which rename(2) would replace if empty.
    if (renameat2(AT_FDCWD, partPath.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
        // The message is built before abandon, whose own system calls may change errno.
        error = errno == EEXIST ? "appeared while the capture ran; left as it is"
                                : "cannot rename " + partPath + ": " + std::strerror(errno);
        abandon();
        return false;
    }
    // The folder now belongs at DIR, so the destructor's abandon must find nothing to do.
    open = false;
    return true;
}

void PartFolder::abandon()
{
    if (!open)
        return;
    removeFolder(partPath);
    open = false;
}

} // namespace zf_engine
