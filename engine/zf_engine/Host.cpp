#include "Host.h"

#include "HostCommand.h"
#include "HostFrames.h"
#include "HostPlay.h"
#include "HostStage.h"
#include "StandardStreams.h"
#include "StopSignals.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace zf_engine {

namespace {

// The name the program was started under, without its folder.
std::string programName(const char* argv0)
{
    if (!argv0 || !*argv0)
        return "demo";
    const char* slash = std::strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

} // namespace

int Host::run(int argc, char** argv, const Production& production, const std::vector<HostWay>& ways)
{
    // Output never lands on a closed standard stream's number, and SIGINT, SIGTERM and SIGHUP end
    // every way with 130, 143 and 129, at once while it loads.
    StandardStreams::openClosed();
    StopSignals::install();
    const std::string name = production.name.empty() ? programName(argc > 0 ? argv[0] : nullptr) : production.name;
    // SDL would turn SIGINT and SIGTERM into the quit request: they keep the effect given above.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A production that reads no arguments only plays, full screen.
    if (production.ignoresArguments) {
        HostStage stage(production, name);
        const HostCommand fullScreen;
        return HostPlay(stage, fullScreen).run();
    }
    if (argc > 1 && argv[1]) {
        for (const HostWay& way : ways)
            if (way.run && way.name == argv[1])
                return way.run(production, name, std::vector<std::string>(argv + 2, argv + argc));
    }
    const HostCommand command = HostCommand::parse(argc, argv);
    if (!command.isValid()) {
        std::fprintf(stderr, "%s: %s\n%s\n", name.c_str(), command.error.c_str(),
                     HostCommand::usage(name, ways).c_str());
        return 2;
    }
    if (command.way == HostCommand::HELP) {
        std::printf("%s\n", HostCommand::help(name, ways).c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command.way == HostCommand::FRAME)
        return HostFrames::run(production, name, command);
    HostStage stage(production, name);
    return HostPlay(stage, command).run();
}

} // namespace zf_engine
