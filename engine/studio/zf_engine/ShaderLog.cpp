/*
 * Turns a driver's log into lines that begin with a file and, where the driver named one, a line
 * number. located trims each log line, tries the three driver layouts in turn, maps the source
 * string number to a file, and joins the parts. File names and messages pass through escaped on
 * the way out, while the place needs no escaping because the patterns admit nothing but digits
 * there.
 */
#include "ShaderLog.h"

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>

namespace zf_engine {

std::string ShaderLog::escaped(const std::string& text)
{
    std::string out;
    // Read as unsigned, bytes from 0x80 up count as large values, so UTF-8 text passes through
    // unchanged instead of comparing below 0x20.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ShaderLog::located(const std::string& path, const std::string& log, const std::vector<std::string>& sources)
{
    // string:line(column): message     Mesa
    static const std::regex mesa(R"(^\s*(\d+):(\d+)\(\d+\)\s*:\s*(.*)$)");
    // string(line) : message           NVIDIA
    static const std::regex nvidia(R"(^\s*(\d+)\((\d+)\)\s*:\s*(.*)$)");
    // KIND: string:line: message       AMD, Intel on other systems, Apple
    static const std::regex kindFirst(R"(^\s*(ERROR|WARNING|INFO)\s*:\s*(\d+):(\d+)\s*:\s*(.*)$)", std::regex::icase);
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // A carriage return left by a CRLF log has to go, since "." in these patterns does not
        // match it.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::smatch m;
        std::string source;
        std::string place;
        std::string message;
        if (std::regex_match(line, m, mesa) || std::regex_match(line, m, nvidia)) {
            source = m[1];
            place = m[2];
            message = m[3];
        } else if (std::regex_match(line, m, kindFirst)) {
            std::string kind = m[1];
            for (char& c : kind)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            source = m[2];
            place = m[3];
            message = kind + ": " + std::string(m[4]);
        } else {
            message = line.substr(line.find_first_not_of(" \t"));
        }
        // A number of a few digits at most: a longer one is no source this build numbered.
        const std::size_t number = source.size() < 6 && !source.empty() ? std::stoul(source) : 0;
        const std::string& file = number >= 1 && number <= sources.size() ? sources[number - 1] : path;
        out += escaped(file) + ":" + (place.empty() ? "" : place + ":") + " " + escaped(message) + "\n";
    }
    return out;
}

} // namespace zf_engine
