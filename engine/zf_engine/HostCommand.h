// A production's command line as the host reads it: which way to run (play, frame) and that way's
// options. Needs no GL and no SDL, so every line a user may type is tested without a window.
//   PROGRAM [play] [--window WxH]               plays full screen, or in a resizable window
//   PROGRAM frame [--size WxH] [-y | -n] --out DIR T...
//                                               writes the frames at T seconds as PNGs, offscreen
//   PROGRAM --help
#pragma once

#include "HostWay.h"
#include "OutputFile.h"

#include <string>
#include <vector>

namespace zf_engine {

class HostCommand {
public:
    enum Way { PLAY, FRAME, HELP };

    // Reads argv[1] to argv[argc - 1]. A line that asks for nothing the host can do leaves error set
    // to one line naming the word at fault (no program name, no line end).
    static HostCommand parse(int argc, const char* const* argv);
    // The usage lines and the longer help, for the program `program` with the ways its components
    // add (HostWay) besides play and frame.
    static std::string usage(const std::string& program, const std::vector<HostWay>& ways = {});
    static std::string help(const std::string& program, const std::vector<HostWay>& ways = {});

    bool isValid() const { return error.empty(); }

    Way way = PLAY;
    std::string error;
    // play: a window of width x height instead of full screen.
    bool windowed = false;
    // The window's (play) or the frames' (frame) size.
    int width = 1280;
    int height = 720;
    // frame: the folder the PNGs go to, and their times in seconds, in the order given (addTime).
    std::string outDir;
    std::vector<double> times;
    // frame: whether frames that exist are replaced (-y, the default) or refused (-n).
    OutputFile::Overwrite overwrite = OutputFile::REPLACE_EXISTING;

    // Appends the frame time t, given on the command line as `word`. False, with error set to one
    // line naming both words, when an earlier time gives the same file name: one file would be
    // written twice over.
    bool addTime(double t, const std::string& word);
    // The file name of the frame at time t: frame_NNNNNN.png, NNNNNN being t in whole milliseconds.
    static std::string frameName(double t);

    // A time as a command line gives it: seconds, finite, 0 or more, below a billion (a frame's name
    // holds its time in whole milliseconds).
    static bool parseTime(const char* text, double& t);

private:
    // The words the times were given as, for the message about two that name one file.
    std::vector<std::string> timeWords;
};

} // namespace zf_engine
