// What every tool does with its command line and at start-up: the standard streams opened and the stop
// signals set up (StandardStreams, StopSignals), words quoted safely in messages, numbers parsed whole
// (on zf_engine::parseNumber), ffmpeg's -y and -n, and the one-line messages with their exit statuses (2 for bad usage, 1 for a
// failure).
#pragma once

#include <zf_engine/OutputFile.h>

#include <string>

class ToolArguments {
public:
    // Start-up: fds 0-2 bound to /dev/null where closed, SIGINT/SIGTERM/SIGHUP set to end the run
    // (at once until StopSignals::setPolling(true)), SIGPIPE ignored. First thing in main.
    explicit ToolArguments(const char* tool);

    const char* getTool() const { return tool.c_str(); }

    // "tool: message" on standard error; the status to return: 2, or 1.
    int usageError(const std::string& message) const;
    int failure(const std::string& message) const;
    // "tool: message", nothing returned, for warnings and progress.
    void say(const std::string& message) const;

    // A word from the command line or a path, made safe for the terminal (escapes as \x1b) and cut
    // at 200 bytes.
    static std::string quoted(const std::string& word);

    // The whole text as a number of seconds, 0 or more and below 10^9.
    static bool parseSeconds(const char* text, double& seconds);
    // The whole text as a whole number from least to most.
    static bool parseWhole(const char* text, long long least, long long most, long long& value);
    // -y (overwrite existing files) or -n (never): true, with overwrite set, for either.
    static bool overwriteOption(const std::string& word, zf_engine::OutputFile::Overwrite& overwrite);

    // The music track, where the tools that play or encode it find it.
    static const char* const musicPath;

private:
    std::string tool;
};
