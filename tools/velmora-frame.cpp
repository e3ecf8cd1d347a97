// velmora-frame: renders frames of the production offscreen, without audio, to PNG files.
//   velmora-frame [--size WxH] [--out DIR] [-y | -n] T...
// Run from a folder that holds data/. Each time T (seconds) is drawn by the host's frame way
// (HostFrames) into a hidden window of the given size (default 1280x720), cleared first as the demo's
// screen is black where no scene runs, and written to DIR/frame_NNNNNN.png, NNNNNN being T in whole
// milliseconds (DIR defaults to the current folder). Existing frames are replaced unless -n is given.
// A word that is no time is one line and exit status 1 once the other frames are written; any failure
// to write is one line on standard error and exit status 1; an interruption leaves only complete frames.
#include <cstdio>
#include <string>

#include <zf_engine/GLWindow.h>
#include <zf_engine/HostCommand.h>
#include <zf_engine/HostFrames.h>
#include "DataFolder.h"
#include "ToolArguments.h"
#include "duskmere.h"

namespace {

const char* const usage = "usage: velmora-frame [--size WxH] [--out DIR] [-y | -n] T...";

// A command-line word quoted in a message, safe for the terminal.
std::string quoted(const std::string& word)
{
    return ToolArguments::quoted(word);
}

} // namespace

int main(int argc, char** argv)
{
    const ToolArguments tool("velmora-frame");
    zf_engine::HostCommand command;
    command.way = zf_engine::HostCommand::FRAME;
    command.outDir = ".";
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (!zf_engine::GLWindow::parseSize(argv[++i], command.width, command.height))
                return tool.usageError("--size " + quoted(argv[i]) + ": expected WxH, e.g. 1280x720");
        } else if (arg == "--out" && i + 1 < argc) {
            command.outDir = argv[++i];
            if (command.outDir.empty())
                return tool.usageError("--out: needs a folder");
        } else if (arg == "--help" || arg == "-h") {
            std::puts(usage);
            return 0;
        } else if (ToolArguments::overwriteOption(arg, command.overwrite)) {
        } else {
            double t = 0;
            if (!ToolArguments::parseSeconds(argv[i], t)) {
                std::fprintf(stderr, "velmora-frame: \"%s\": not a time in seconds (0 or more)\n", quoted(arg).c_str());
                ok = false;
                continue;
            }
            // Times that give one name would write one file several times over.
            if (!command.addTime(t, arg))
                return tool.usageError(command.error);
        }
    }
    if (command.times.empty()) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    std::string error;
    if (!DataFolder::check(false, error))
        return tool.failure(error);
    const zf_engine::Production production{"velmora-frame",
                                           [](int width, int height) { return new MyDemo(width, height); }};
    const int status = zf_engine::HostFrames::run(production, tool.getTool(), command);
    return status == 0 && !ok ? 1 : status;
}
