#include "OutputFile.h"

#include "InputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zf_engine {

namespace {

// The part files a signal handler must remove: a fixed table, since a handler may neither allocate nor
// take a lock. An entry is free, being filled, live, or taken by the handler (and then left so, as the
// process is ending).
enum SlotState { FREE, FILLING, LIVE, TAKEN };
constexpr int slotCount = 64;
constexpr std::size_t slotPathBytes = 4096;
struct Slot {
    std::atomic<int> state;
    char path[slotPathBytes];
};
Slot slots[slotCount];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

int enter(const std::string& path)
{
    if (path.size() >= slotPathBytes)
        return -1;
    for (int i = 0; i < slotCount; ++i) {
        int expected = FREE;
        if (slots[i].state.compare_exchange_strong(expected, FILLING)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(LIVE);
            return i;
        }
    }
    return -1;
}

void leave(int slot)
{
    if (slot < 0)
        return;
    int expected = LIVE;
    slots[slot].state.compare_exchange_strong(expected, FREE);
}

std::string randomHex()
{
    unsigned int bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<unsigned int> counter(0);
        bits = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u +
               counter.fetch_add(1);
    }
    char text[9];
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i)
        text[i] = digits[(bits >> (28 - 4 * i)) & 0xf];
    text[8] = '\0';
    return text;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool OutputFile::check(const std::string& path, Overwrite overwrite, std::string& error)
{
    error.clear();
    if (path.empty()) {
        error = "no path";
        return false;
    }
    struct stat named = {};
    if (lstat(path.c_str(), &named) != 0) {
        // Missing: the part file's creation says whether its folder is there and writable.
        if (errno == ENOENT)
            return true;
        error = std::string("cannot look at it: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(named.st_mode)) {
        // The rename replaces the link itself, but a link to a device or a folder says the user meant
        // that, and it is refused as the thing itself would be. A dangling link is replaced like a file.
        struct stat target = {};
        if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
            error = InputFile::describeNotRegular(target.st_mode) + ", through a symbolic link";
            return false;
        }
    } else if (!S_ISREG(named.st_mode)) {
        error = InputFile::describeNotRegular(named.st_mode);
        return false;
    }
    if (overwrite == KEEP_EXISTING) {
        error = "already exists";
        return false;
    }
    return true;
}

OutputFile::OutputFile(const std::string& path, Overwrite overwrite)
    : path(path), overwrite(overwrite), fd(-1), file(nullptr), writeError(0), state(FAILED), slot(-1)
{
    if (!check(path, overwrite, error))
        return;
    const std::string prefix = path + "." + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = prefix + randomHex() + ".part";
        // Entered before it exists, so that no moment passes in which a signal would leave it behind;
        // the name is the run's own, so removing it before it exists harms no one.
        slot = enter(name);
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            partPath = name;
            break;
        }
        const int why = errno;
        leave(slot);
        slot = -1;
        if (why != EEXIST) {
            error = "cannot create " + baseName(name) + ": " + std::strerror(why);
            return;
        }
    }
    if (fd < 0) {
        error = "cannot create a part file beside it: every name tried exists";
        return;
    }
    // Should a standard stream be closed, the part file would be opened on it and take whatever the
    // program prints there; it moves above them.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved >= 0) {
            ::close(fd);
            fd = moved;
        }
    }
    state = OPEN;
}

OutputFile::~OutputFile()
{
    abandon();
}

// The stream writes through these, so that the reason of the first failed write (a full disk) is kept
// for commit: a stdio stream keeps only that one failed.
ssize_t OutputFile::writeCookie(void* cookie, const char* bytes, std::size_t count)
{
    auto* out = static_cast<OutputFile*>(cookie);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t wrote = ::write(out->fd, bytes + done, count - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (out->writeError == 0)
                out->writeError = wrote < 0 ? errno : ENOSPC;
            // glibc takes a short count without an error for a failure.
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

int OutputFile::seekCookie(void* cookie, off64_t* offset, int whence)
{
    const off64_t at = lseek64(static_cast<OutputFile*>(cookie)->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

std::FILE* OutputFile::stream()
{
    if (state != OPEN)
        return nullptr;
    if (!file) {
        cookie_io_functions_t functions = {};
        functions.write = writeCookie;
        functions.seek = seekCookie;
        file = fopencookie(this, "wb", functions);
    }
    return file;
}

bool OutputFile::closeChecked()
{
    bool failed = false;
    if (file) {
        failed = std::fflush(file) != 0 || std::ferror(file);
        std::fclose(file);
        file = nullptr;
    }
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR && writeError == 0)
        writeError = errno;
    fd = -1;
    if (!failed && writeError == 0)
        return true;
    error = std::string("cannot write: ") + std::strerror(writeError ? writeError : EIO);
    return false;
}

void OutputFile::removePart()
{
    if (!partPath.empty())
        ::unlink(partPath.c_str());
    leave(slot);
    slot = -1;
}

bool OutputFile::commit()
{
    if (state != OPEN) {
        if (error.empty())
            error = "not open";
        return false;
    }
    if (!closeChecked()) {
        removePart();
        state = FAILED;
        return false;
    }
    int renamed = -1;
    int why = 0;
    if (overwrite == KEEP_EXISTING) {
        // An OUT made by someone else while this one was written stays theirs.
        renamed = renameat2(AT_FDCWD, partPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        why = errno;
        if (renamed != 0 && (why == EINVAL || why == ENOSYS || why == ENOTSUP)) {
            // A file system without the flag: a hard link fails as atomically on an existing name.
            renamed = ::link(partPath.c_str(), path.c_str());
            why = errno;
            if (renamed == 0)
                ::unlink(partPath.c_str());
        }
        if (renamed != 0 && why == EEXIST)
            error = "already exists";
    } else if (check(path, overwrite, error)) {
        // Checked again: OUT may have become a device or a FIFO while the file was written.
        renamed = std::rename(partPath.c_str(), path.c_str());
        why = errno;
    }
    if (renamed != 0) {
        if (error.empty())
            error = "cannot rename " + baseName(partPath) + " onto it: " + std::strerror(why);
        removePart();
        state = FAILED;
        return false;
    }
    leave(slot);
    slot = -1;
    state = COMMITTED;
    return true;
}

void OutputFile::abandon()
{
    if (state != OPEN)
        return;
    if (file)
        std::fclose(file);
    file = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    removePart();
    state = ABANDONED;
}

void OutputFile::removeLiveParts()
{
    for (int i = 0; i < slotCount; ++i) {
        int expected = LIVE;
        if (slots[i].state.compare_exchange_strong(expected, TAKEN))
            ::unlink(slots[i].path);
    }
}

} // namespace zf_engine
