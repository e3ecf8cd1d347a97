// Tries a shader program before it reaches the window: a process of its own (this program, started
// with --shader-trial) compiles and links it on a context of its own and draws one frame of a small
// size with the frame's uniform values, timed, on one thread of a software renderer (LP_NUM_THREADS=1),
// so that the studio's own frames keep their processors. The request says how the small frame's time
// scales to the window's. The studio goes on drawing meanwhile; a trial that overruns its time is
// killed with its process, so that no shader can hold the studio or keep a core busy after it was
// refused.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zf_engine {

class ShaderTrial {
public:
    struct Stage {
        unsigned int type; // GL_VERTEX_SHADER, GL_FRAGMENT_SHADER...
        std::string source;
    };
    struct Uniform {
        std::string name;
        bool integer;
        int components; // 1 to 4; values holds a whole number of them (an array when more than one)
        std::vector<double> values;
    };
    struct Request {
        std::vector<Stage> stages;
        std::vector<Uniform> uniforms;
        int width = 1;
        int height = 1;
        // The window's frame costs this many times the trial's.
        double scale = 1;
    };
    struct Result {
        enum Outcome {
            PASSED,     // built, and a frame took at most the budget
            BROKEN,     // a stage did not compile, or the program did not link
            TOO_SLOW,   // it would hold the studio: a frame longer than the budget, a compile or a first
                        // pixel that did not end in time, or the trial process dying on it
            UNAVAILABLE // no trial could be made: the trial process could not start or had no GL
        };
        Outcome outcome = UNAVAILABLE;
        // One entry per stage of the request, in its order.
        std::vector<bool> compiled;
        std::vector<std::string> stageLogs;
        bool linked = false;
        std::string linkLog;
        // What a frame of the window would take, from the timed frame's seconds and the request's
        // scale; for TOO_SLOW without an end, the time it was given.
        double seconds = 0;
        // What went wrong, in words, for TOO_SLOW and UNAVAILABLE.
        std::string why;
    };

    // `budget`: the seconds a frame of the requested size may take. `program`: the executable that
    // serves trials (this one), started as `program WORDS... --shader-trial`.
    ShaderTrial(double budget, std::string program, std::vector<std::string> words = {});
    // Kills the trial process.
    ~ShaderTrial();
    ShaderTrial(const ShaderTrial&) = delete;
    ShaderTrial& operator=(const ShaderTrial&) = delete;

    // Starts trying `request`, abandoning a trial still running.
    void begin(const Request& request);
    bool isRunning() const { return phase != IDLE; }
    // Looks at the running trial without waiting: true once it has ended, its result in result().
    bool poll();
    // Waits up to `seconds` for the running trial to end.
    bool wait(double seconds);
    const Result& result() const { return last; }
    double getBudget() const { return budget; }

    // Compiling and linking may take this long (a large shader on a software renderer)...
    static constexpr double compileLimit = 10.0;
    // ... and the first draw, of one pixel, which turns the program into machine code, this long.
    static constexpr double warmLimit = 1.5;

    // The trial process's side: serves requests read from `in`, writing results to `out`, until `in`
    // ends. Returns the exit status.
    static int serve(int in, int out);

private:
    enum Phase { IDLE, COMPILING, WARMING, DRAWING };
    // serve() once SDL's video is up.
    static int serveOn(int in, int out);
    bool spawn();
    void kill();
    void finish(Result::Outcome outcome, const std::string& why);
    // Reads whatever replies are there; false when the process has gone.
    bool readReplies(double timeout);

    double budget;
    std::string program;
    std::vector<std::string> words;
    pid_t child = -1;
    int toChild = -1;
    int fromChild = -1;
    Phase phase = IDLE;
    // Whether the running process has replied to anything yet.
    bool answered = false;
    double deadline = 0;
    double scale = 1;
    std::size_t stageCount = 0;
    Result last;
};

} // namespace zf_engine
