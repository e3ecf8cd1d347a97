#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace zf_engine {

std::string InputFile::describeNotRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return "not a regular file (a directory)";
    if (S_ISFIFO(mode))
        return "not a regular file (a FIFO)";
    if (S_ISCHR(mode))
        return "not a regular file (a character device)";
    if (S_ISBLK(mode))
        return "not a regular file (a block device)";
    if (S_ISSOCK(mode))
        return "not a regular file (a socket)";
    return "not a regular file";
}

InputFile::InputFile(const char* path) : fd(-1), status(CANNOT_OPEN), size(0), consumed(0), stream(*this)
{
    if (!path || !*path) {
        error = "cannot open: no path";
        return;
    }
    // A path that names something other than a regular file is not even opened: opening a device can
    // have effects of its own, and opening a FIFO waits for a writer.
    struct stat named = {};
    if (stat(path, &named) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    if (!S_ISREG(named.st_mode)) {
        status = NOT_REGULAR;
        error = describeNotRegular(named.st_mode);
        return;
    }
    // Should the path have been replaced by a FIFO since, the open still returns at once, and the
    // descriptor's own kind decides.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    struct stat opened = {};
    if (fstat(fd, &opened) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        close(READ_FAILED);
        return;
    }
    if (!S_ISREG(opened.st_mode)) {
        error = describeNotRegular(opened.st_mode);
        close(NOT_REGULAR);
        return;
    }
    // Reads of a regular file do not block anyway; cleared, the descriptor is what a plain open gives,
    // for whoever it is handed to.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size = opened.st_size;
    status = OPEN;
}

InputFile::~InputFile()
{
    if (fd >= 0)
        ::close(fd);
}

void InputFile::close(Status why)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    status = why;
}

long InputFile::read(void* buffer, std::size_t count)
{
    if (status != OPEN)
        return -1;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0) {
            consumed += got;
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            error = std::string("cannot read: ") + std::strerror(errno);
            close(READ_FAILED);
            return -1;
        }
    }
}

bool InputFile::within(std::size_t maxBytes)
{
    if (status != OPEN)
        return false;
    if (static_cast<unsigned long long>(size) <= maxBytes)
        return true;
    error = "too large: " + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes);
    close(TOO_LARGE);
    return false;
}

template <typename Buffer>
bool InputFile::readAllInto(std::size_t maxBytes, Buffer& bytes)
{
    if (status != OPEN) {
        Buffer().swap(bytes);
        return false;
    }
    const std::size_t kept = bytes.size();
    const unsigned long long announced =
        static_cast<unsigned long long>(kept) + static_cast<unsigned long long>(std::max<off_t>(size - consumed, 0));
    if (!within(maxBytes)) {
        Buffer().swap(bytes);
        return false;
    }
    if (kept > maxBytes || announced > maxBytes) {
        error = "too large: more than " + std::to_string(maxBytes) + " bytes";
        close(TOO_LARGE);
        Buffer().swap(bytes);
        return false;
    }
    // One byte beyond the bound is room enough to see that a file reaches past it. The file's size is a
    // first guess only: a file can grow or shrink while it is read, and some report no size at all.
    const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    std::size_t used = kept;
    try {
        bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(announced) + 1, limit));
        for (;;) {
            if (used == bytes.size()) {
                if (used >= limit)
                    break;
                bytes.resize(std::min<std::size_t>(std::max<std::size_t>(2 * used, 65536), limit));
            }
            const long got = read(&bytes[used], bytes.size() - used);
            if (got < 0) {
                Buffer().swap(bytes);
                return false;
            }
            if (got == 0)
                break;
            used += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        error = "cannot read: out of memory for " + std::to_string(announced) + " bytes";
        close(READ_FAILED);
        Buffer().swap(bytes);
        return false;
    }
    if (used > maxBytes) {
        error = "too large: more than " + std::to_string(maxBytes) + " bytes";
        close(TOO_LARGE);
        Buffer().swap(bytes);
        return false;
    }
    bytes.resize(used);
    return true;
}

bool InputFile::readAll(std::size_t maxBytes, std::vector<unsigned char>& bytes)
{
    return readAllInto(maxBytes, bytes);
}

bool InputFile::readAll(std::size_t maxBytes, std::string& text)
{
    return readAllInto(maxBytes, text);
}

int InputFile::release()
{
    const int released = status == OPEN ? fd : -1;
    fd = -1;
    if (status == OPEN) {
        status = CANNOT_OPEN;
        error = "cannot open: handed over";
    }
    return released;
}

InputFile::Stream::int_type InputFile::Stream::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (chunk.empty())
        chunk.resize(65536);
    const long got = file.read(chunk.data(), chunk.size());
    if (got <= 0)
        return traits_type::eof();
    setg(chunk.data(), chunk.data(), chunk.data() + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace zf_engine
