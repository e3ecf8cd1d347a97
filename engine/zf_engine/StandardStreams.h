// The standard streams at start-up. A program started with fd 0, 1 or 2 closed (`tool 2>&-`) would
// hand that number to the next file it opens, and its messages would be written into its output; the
// closed ones are bound to /dev/null instead, so that what is printed there goes nowhere.
#pragma once

namespace zf_engine {

class StandardStreams {
public:
    StandardStreams() = delete;

    // Binds each of fds 0, 1 and 2 that is closed to /dev/null (read-only for 0, write-only for the
    // others). First thing in main, before anything opens a file. False when /dev/null cannot be opened
    // (or is not a character device); the closed fds then stay closed.
    static bool openClosed();
};

} // namespace zf_engine
