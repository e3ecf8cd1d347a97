// A file that the engine, the demo or a tool writes, safely whatever the path names. The bytes go to a
// part file of the run's own beside the target (OUT.<pid>.<random>.part, created exclusively, never
// through a symbolic link), and only a complete file is renamed onto OUT; whatever fails, and whatever
// signal ends the process, nothing but complete files is left. An OUT that exists and is not a regular
// file (a device such as /dev/null, a FIFO, a directory, a link to one) is refused before anything is
// written, so a run can never replace a device node by its output.
//
//     zf_engine::OutputFile out(path, overwrite);
//     if (!out.isOpen()) { fprintf(stderr, "tool: %s: %s\n", path, out.getError().c_str()); return 1; }
//     ... write to out.stream() or out.descriptor() ...
//     if (!out.commit()) { report out.getError(); return 1; }   // else OUT is complete
//
// An OutputFile that is destroyed or abandoned before commit removes its part file. A signal handler
// that ends the process calls removeLiveParts() (StopSignals does) to remove those of every live one.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace zf_engine {

// Owns its part file and descriptor, so it can be neither copied nor moved.
class OutputFile {
public:
    // Whether an OUT that already exists as a regular file (or a link to one) may be replaced, as
    // ffmpeg's -y; without it (-n) such an OUT is refused, up front and again at commit.
    enum Overwrite { KEEP_EXISTING, REPLACE_EXISTING };

    // Checks OUT (see check) and creates the part file beside it.
    OutputFile(const std::string& path, Overwrite overwrite);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // True from a successful creation until commit or abandon.
    bool isOpen() const { return state == OPEN; }
    bool isCommitted() const { return state == COMMITTED; }
    // Why the file cannot be written, in a few words for a one-line message that names OUT first:
    // "exists (use -y to overwrite)", "not a regular file (a character device)", "cannot create
    // d/out.png.1234.9f3ac2e1.part: Permission denied", "cannot write: No space left on device".
    const std::string& getError() const { return error; }
    const std::string& getPath() const { return path; }
    // The reason (an errno value) of the first write through stream() that failed, or 0: for writers
    // such as libpng that report a failed write without it.
    int getWriteError() const { return writeError; }
    // The part file's path, empty when none was created.
    const std::string& getPartPath() const { return partPath; }

    // The part file's descriptor, open for writing (and reading, for writers that seek back, such as
    // an MP4 muxer through a custom AVIOContext); -1 when not open. Still owned by this object.
    int descriptor() const { return state == OPEN ? fd : -1; }
    // The part file as a buffered stream, made at the first call, for fwrite/fprintf and libpng's
    // png_init_io; nullptr when not open. Owned by this object: never fclose it. The reason of a failed
    // write through it is kept for commit's error.
    std::FILE* stream();

    // Closes the part file, checking that every byte reached the file system (a full disk often shows
    // only at the last flush or the close), then renames it onto OUT: atomically refusing an OUT that
    // appeared meanwhile under KEEP_EXISTING, and refusing an OUT that has become a non-regular file.
    // False with the error set and the part file removed; OUT is then untouched.
    bool commit();
    // Closes and removes the part file; OUT is untouched. Harmless when not open.
    void abandon();

    // Whether OUT may be written, without creating anything: true when it does not exist, or is a
    // regular file (or a link to one) and overwrite is REPLACE_EXISTING. Otherwise false with the
    // reason in error, e.g. for a tool that checks every output before a long render.
    static bool check(const std::string& path, Overwrite overwrite, std::string& error);

    // Removes the part files of every OutputFile that is open, in this process. Async-signal-safe:
    // only unlink(2) and atomic operations on a fixed table; for a signal handler before _exit.
    static void removeLiveParts();

private:
    enum State { FAILED, OPEN, COMMITTED, ABANDONED };

    static ssize_t writeCookie(void* cookie, const char* bytes, std::size_t count);
    static int seekCookie(void* cookie, off64_t* offset, int whence);
    // Closes the stream or descriptor; false with the error set when bytes may have been lost.
    bool closeChecked();
    void removePart();

    std::string path;
    Overwrite overwrite;
    std::string partPath;
    int fd;
    std::FILE* file;
    // The reason of the first write through the stream that failed, or 0.
    int writeError;
    State state;
    std::string error;
    // This file's entry in the table that removeLiveParts reads, or -1 when the table was full.
    int slot;
};

} // namespace zf_engine
