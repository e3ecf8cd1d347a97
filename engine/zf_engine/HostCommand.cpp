/*
 * Turns the command line into a HostCommand in one pass: the first word picks the way, and the
 * loop reads the remaining words against that way. The first fault is kept in error and ends
 * interpretation, but the scan goes on because a later --help overrides it. Frame times pass
 * through parseTime and then addTime, which compares them by the milliseconds that frameName
 * prints. The usage and help texts take in the ways that components add.
 */
#include "HostCommand.h"

#include "GLWindow.h"
#include "Printable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zf_engine {

namespace {

// A command-line word quoted in a message, safe for the terminal.
std::string quoted(const char* word)
{
    return "\"" + printable(word, 200) + "\"";
}

} // namespace

bool HostCommand::parseTime(const char* text, double& t)
{
    char* end = nullptr;
    t = std::strtod(text, &end);
    // An unmoved end means no number was read, and a character left at end refuses trailing text
    // such as "1.5s". strtod also accepts "inf" and "nan", which isfinite turns away.
    return end != text && *end == '\0' && std::isfinite(t) && t >= 0 && t < 1e9;
}

std::string HostCommand::frameName(double t)
{
    char name[64];
    // Six digits are a minimum width: 1.5 s gives frame_001500.png, while 1000 s gives the seven
    // digits of frame_1000000.png.
    std::snprintf(name, sizeof name, "frame_%06lld.png", std::llround(t * 1000));
    return name;
}

bool HostCommand::addTime(double t, const std::string& word)
{
    // Names hold whole milliseconds: times that round to the same one share a name.
    const long long milliseconds = std::llround(t * 1000);
    // Times put in `times` directly have no word of their own.
    timeWords.resize(times.size());
    // Compares rounded values, not the doubles: 1.0001 and 1.0004 differ but both round to 1000
    // and would share frame_001000.png.
    for (std::size_t i = 0; i < times.size(); ++i)
        if (std::llround(times[i] * 1000) == milliseconds) {
            const std::string earlier = timeWords[i].empty() ? std::to_string(times[i]) : timeWords[i];
            error = quoted(earlier.c_str()) + " and " + quoted(word.c_str()) + " both name " + frameName(t);
            return false;
        }
    // Both lists grow together, so that index i names the same time in each; a refused time enters
    // neither.
    times.push_back(t);
    timeWords.push_back(word);
    return true;
}

HostCommand HostCommand::parse(int argc, const char* const* argv)
{
    HostCommand command;
    // The way is recognised only as the first word; further on, "frame" is read as an ordinary
    // argument.
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "frame") == 0) {
        command.way = FRAME;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "play") == 0) {
        ++i;
    }
    const char* const way = command.way == FRAME ? "frame" : "play";
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            command.way = HELP;
            // An earlier fault must go, since Host::run tests isValid() before it looks for HELP.
            command.error.clear();
            return command;
        }
        if (!command.error.empty())
            continue; // --help later on the line still wins
        // These options consume the next word through ++i, so one standing last is caught here
        // before argv is read past its end.
        const bool takesValue = arg == "--window" || arg == "--size" || arg == "--out";
        if (takesValue && i + 1 == argc) {
            command.error = arg + " needs a value";
        } else if (arg == "--window" && command.way == PLAY) {
            command.windowed = true;
            if (!GLWindow::parseSize(argv[++i], command.width, command.height))
                command.error = "--window " + quoted(argv[i]) + ": expected WxH, e.g. 1280x720";
        } else if (arg == "--size" && command.way == FRAME) {
            if (!GLWindow::parseSize(argv[++i], command.width, command.height))
                command.error = "--size " + quoted(argv[i]) + ": expected WxH, e.g. 1280x720";
        } else if (arg == "--out" && command.way == FRAME) {
            command.outDir = argv[++i];
            if (command.outDir.empty())
                command.error = "--out needs a folder";
        } else if ((arg == "-y" || arg == "-n") && command.way == FRAME) {
            // Given both, the later of -y and -n wins.
            command.overwrite = arg == "-y" ? OutputFile::REPLACE_EXISTING : OutputFile::KEEP_EXISTING;
        } else if (arg.size() > 1 && arg[0] == '-' && !(command.way == FRAME && std::isdigit(static_cast<unsigned char>(arg[1])))) {
            // An option of the other way ends up here too, such as --size under play. Under frame,
            // a dash followed by a digit is let through, so "-5" is reported as a bad time instead
            // of an unknown option.
            command.error = std::string(way) + ": " + quoted(argv[i]) + ": unknown option";
        } else if (command.way == FRAME) {
            double t = 0;
            if (!parseTime(argv[i], t))
                command.error = "frame: " + quoted(argv[i]) + ": not a time in seconds (0 or more)";
            else if (!command.addTime(t, arg))
                command.error = "frame: " + command.error;
        } else {
            command.error = quoted(argv[i]) + ": unknown command";
        }
    }
    // Checked after the loop because --out and the times may come in any order. A bare "frame"
    // reports the missing folder first.
    if (command.error.empty() && command.way == FRAME) {
        if (command.outDir.empty())
            command.error = "frame: --out DIR is needed";
        else if (command.times.empty())
            command.error = "frame: no time given";
    }
    return command;
}

std::string HostCommand::usage(const std::string& program, const std::vector<HostWay>& ways)
{
    std::string lines = "usage: " + program + " [--window WxH]\n";
    for (const HostWay& way : ways)
        lines += "       " + program + " " + way.name + (way.usage.empty() ? "" : " " + way.usage) + "\n";
    return lines + "       " + program + " frame [--size WxH] [-y | -n] --out DIR T...\n"
                   "       " + program + " --help";
}

std::string HostCommand::help(const std::string& program, const std::vector<HostWay>& ways)
{
    std::string added;
    // Each way's help is joined as it stands, so it must bring its own indentation and final line
    // end.
    for (const HostWay& way : ways)
        added += way.help;
    return usage(program, ways) + "\n"
           "\n"
           "Ways to run it:\n"
           "  play (or nothing)  full screen, from the start to the end of the music, or until Escape\n"
           "    --window WxH     in a resizable window of that size instead; closing it ends the run too\n"
           + added +
           "  frame              the frames at the times T (seconds) rendered offscreen, without sound, to\n"
           "                     DIR/frame_NNNNNN.png, NNNNNN being T in whole milliseconds\n"
           "    --size WxH       the frames' size (default 1280x720)\n"
           "    --out DIR        the folder for the PNG files, made if missing\n"
           "    -y, -n           frames that exist are replaced (the default), or kept and refused\n"
           "Run it from the folder that holds the production's files.";
}

} // namespace zf_engine
