// Opens a file that the engine, the demo or a tool reads, safely whatever the path names: only a
// regular file is used (a FIFO would block the open and any read for good, a device such as /dev/zero
// never ends), and a whole-file read is bounded by what the file can sensibly hold.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zf_engine {

// Owns its file descriptor, so it cannot be copied.
class InputFile {
public:
    enum Status {
        OPEN,        // a regular file, open for reading
        CANNOT_OPEN, // missing, not permitted, ...: error says why, from the C library
        NOT_REGULAR, // a directory, FIFO, device or socket: error names which, nothing was read
        TOO_LARGE,   // readAll found more than its bound; nothing is kept
        READ_FAILED  // readAll met a read error
    };

    // Opens path for reading without blocking and keeps it only if it is a regular file.
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return status == OPEN; }
    Status getStatus() const { return status; }
    // Why the file cannot be used, in a few words for a one-line message: "cannot open: No such file
    // or directory", "not a regular file (a FIFO)", "too large: 107374182400 bytes, at most 4194304",
    // "cannot read: Input/output error". Empty while the file is usable.
    const std::string& getError() const { return error; }
    // The size the file had when it was opened (it may change while it is read).
    off_t getSize() const { return size; }

    // False, with the error set and the file closed, when the file's size is beyond maxBytes.
    bool within(std::size_t maxBytes);
    // Reads the rest of the file, to its real end (which may lie beyond the size it had when opened),
    // and appends it to bytes. False when bytes would then hold more than maxBytes (checked against the
    // file's size before anything is allocated, and again while reading, for a file that grows) or the
    // file cannot be read; bytes are then empty and the file is closed.
    bool readAll(std::size_t maxBytes, std::vector<unsigned char>& bytes);
    bool readAll(std::size_t maxBytes, std::string& text);
    // Reads up to count bytes: the number read, 0 at the end, -1 on an error (the file is then closed).
    long read(void* buffer, std::size_t count);

    // The file as a stream buffer, for readers that parse through std::istream; it reads ahead, so do
    // not mix it with read or readAll. Reading through it stops at the end or at the first error.
    std::streambuf* streamBuffer() { return &stream; }

    // Hands the descriptor over to a caller that closes it (fdopen, a library); -1 when not open.
    int release();

    // What a file of this mode is when it is not a regular one, as getError says it: "not a regular
    // file (a FIFO)"; shared with OutputFile.
    static std::string describeNotRegular(mode_t mode);

private:
    class Stream : public std::streambuf {
    public:
        explicit Stream(InputFile& file) : file(file) {}

    protected:
        int_type underflow() override;

    private:
        InputFile& file;
        // Allocated at the first read, so that files read whole do not carry it.
        std::vector<char> chunk;
    };

    void close(Status why);
    template <typename Buffer>
    bool readAllInto(std::size_t maxBytes, Buffer& bytes);

    int fd;
    Status status;
    std::string error;
    off_t size;
    // Bytes read so far, for the size check of readAll.
    off_t consumed;
    Stream stream;
};

} // namespace zf_engine
