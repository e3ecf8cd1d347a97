// The host's capture way: the production rendered offscreen at a fixed rate (no display, no audio
// device) and written with its music as one video file, H.264 with AAC in MP4 or Matroska, or as PNG
// files with their sound as a WAV file; segments of one capture joined into one file.
//   PROGRAM capture [--size WxH] [--fps N] [--from T] [--to T] [...] [-y | -n] OUT
//   PROGRAM capture --join [-y | -n] OUT SEGMENT...
// A production's main adds it to the host's ways:
//   return zf_engine::Host::run(argc, argv, production, {zf_engine::HostCapture::way()});
#pragma once

#include <zf_engine/HostWay.h>
#include <zf_engine/Production.h>

#include <functional>
#include <string>
#include <vector>

namespace zf_engine {

class HostCapture {
public:
    // What a production may add to the capture beyond its Production; every member defaulted.
    struct Hooks {
        // The usage's words before the options: "velmora-capture" for a program that is the capture
        // alone; empty for "PROGRAM capture".
        std::string command{};
        // Called before anything is loaded: whether the files the production reads are there. False
        // with a one-line reason, which ends the run with status 1.
        std::function<bool(std::string& problem)> check{};
        // Instants that show nothing of their own (the end of one part, the start of the next): a frame
        // whose middle falls on one shows the instant just after it.
        std::vector<double> boundaries{};
        // Memory the loaded production holds beside the capture's own (a photo stack), for the check
        // that the machine can take the capture's size before anything is loaded.
        unsigned long long productionBytes = 0;
        // The production draws each frame into the framebuffer bound when Demo::show is called and
        // leaves it bound (it never binds the window's own, as RenderBuffer's second pass does): the
        // capture then draws it straight into its own texture instead of copying every frame there.
        bool drawsIntoBoundFramebuffer = false;
        // Called once the production has loaded, before the first frame, with the memory the machine
        // still lets the process have (0 when unknown): a production that sizes what it keeps from the
        // free memory can leave room for the encoder's frames here.
        std::function<void(Demo& demo, unsigned long long available)> loaded{};
    };

    // The way "capture" for Host::run.
    static HostWay way();
    // Runs the capture with the words after the way's name and returns the process's exit status: 0,
    // 1 for a failure (one line on standard error, nothing left at OUT), 2 for bad usage (one line),
    // 130, 143 or 129 after a stop signal. `program` starts every message. Standard streams must be
    // open and the stop signals installed (Host::run does both).
    static int run(const Production& production, const std::string& program, const std::vector<std::string>& args);
    static int run(const Production& production, const std::string& program, const std::vector<std::string>& args,
                   const Hooks& hooks);
};

} // namespace zf_engine
