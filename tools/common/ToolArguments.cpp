/*
 * Gives the tools one way to report errors and read option words. The message methods go through
 * say(), which puts the tool's name in front, and differ in the exit status they hand back for
 * main to return. The parsers return false for a word they refuse and leave the caller's variable
 * as it was.
 */
#include "ToolArguments.h"

#include "Choreography.h"

#include <zf_engine/ParseNumber.h>
#include <zf_engine/Printable.h>
#include <zf_engine/StandardStreams.h>
#include <zf_engine/StopSignals.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const char* const ToolArguments::musicPath = Choreography::musicPath;

ToolArguments::ToolArguments(const char* tool) : tool(tool)
{
    zf_engine::StandardStreams::openClosed();
    zf_engine::StopSignals::install();
}

int ToolArguments::usageError(const std::string& message) const
{
    say(message);
    return 2;
}

int ToolArguments::failure(const std::string& message) const
{
    say(message);
    return 1;
}

void ToolArguments::say(const std::string& message) const
{
    std::fprintf(stderr, "%s: %s\n", tool.c_str(), message.c_str());
}

std::string ToolArguments::quoted(const std::string& word)
{
    return zf_engine::printable(word, 200);
}

bool ToolArguments::parseSeconds(const char* text, double& seconds)
{
    double parsed = 0;
    if (!zf_engine::parseNumber(text, parsed) || parsed < 0 || parsed >= 1e9)
        return false;
    seconds = parsed;
    return true;
}

bool ToolArguments::parseWhole(const char* text, long long least, long long most, long long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // "abc" stops at its start and "12x" stops at the x, so both are refused; least and most
    // themselves are accepted.
    if (end == text || *end != '\0' || errno == ERANGE || parsed < least || parsed > most)
        return false;
    value = parsed;
    return true;
}

bool ToolArguments::overwriteOption(const std::string& word, zf_engine::OutputFile::Overwrite& overwrite)
{
    if (word == "-y")
        overwrite = zf_engine::OutputFile::REPLACE_EXISTING;
    else if (word == "-n")
        overwrite = zf_engine::OutputFile::KEEP_EXISTING;
    else
        return false;
    // Reached only for -y or -n; for other words the caller goes on to try its next reading.
    return true;
}
