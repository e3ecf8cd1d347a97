// The studio: a way of running any production for the people who make it, in a resizable window with
// a transport (pause, seek, cues, speeds, an A-B loop), live reload of the production's shaders that no
// shader can freeze (ShaderGuard), an overlay (Dear ImGui) and the sync-track editor. A production's
// main adds it to the host's ways:
//   return zf_engine::Host::run(argc, argv, production, {zf_engine::HostStudio::way()});
// and runs it as `PROGRAM studio [options]`; a program that is a studio and nothing else calls run().
// Every frame goes through Demo::show(t), seeks included, so a scene that keeps state as a function of
// t (FixedStep) shows after a seek back the picture a straight play shows.
#pragma once

#include <zf_engine/HostWay.h>
#include <zf_engine/Production.h>

#include "Overlay.h"
#include "ShaderGuard.h"

#include <functional>
#include <string>
#include <vector>

namespace zf_engine {

class HostStudio {
public:
    // What a production may add to the studio; every member may stay empty.
    struct Options {
        // The window title's first words; empty: the program's name.
        std::string title;
        // The help's first line; empty: a line for any production.
        std::string about;
        // The programs the studio keeps live, each with the uniforms of its trial's frame and the way a
        // new build reaches the scene; called once, before the production is made, so that trials run
        // while it loads. The production then works in the folder of accepted sources, so a scene that
        // builds programs from the files again reads what was tried. Empty: every program the
        // production built (ShaderRegistry), found once it has loaded and as it builds more, each tried
        // with its default uniforms and rebuilt in place with the uniform values the scene set.
        std::function<std::vector<ShaderGuard::Program>()> programs;
        // Called once the command line is read, before the window opens: false ends the run with
        // status 1 (a production missing its files says so on standard error).
        std::function<bool()> canStart;
        // Called before the frame at t is drawn (a production that draws random numbers per frame seeds
        // them here, so that a paused frame stands still).
        std::function<void(double t)> beforeFrame;
        // The overlay's words for the place at t; empty: Production::status.
        std::function<std::string(double t)> place;
        // Beat grids drawn on the overlay's timeline.
        std::vector<Overlay::Grid> grids;
    };

    // The way "studio" for Host::run.
    static HostWay way();
    static HostWay way(Options options);
    // Runs the studio on the command line `args` (the words after the program's name, or after
    // "studio") and returns the exit status; `program` starts every message. `--shader-trial` alone
    // serves the studio's shader trials (the studio starts this program so).
    static int run(const Production& production, const std::string& program, const std::vector<std::string>& args);
    static int run(const Production& production, const std::string& program, const std::vector<std::string>& args,
                   const Options& options);

    // The options after "studio", and their help lines.
    static const char* usage();
    static std::string help();

private:
    static int start(const Production& production, const std::string& program, const std::string& command,
                     const std::vector<std::string>& args, const Options& options,
                     const std::vector<std::string>& trialWords);
};

} // namespace zf_engine
