// Keeps the studio's shader programs live and safe: watches their files, tries every change in a
// ShaderTrial before it reaches the window, swaps a program in only when it built and a frame of it
// kept within the budget, and swaps the last good build back when frames of a running program grow
// past the budget. The scene reads its lean builds from the files whenever it needs one, so the guard
// keeps the sources it accepted in a folder of its own, laid out as the data folder; the studio works
// in that folder once the production has loaded (enterSnapshot), and what the scene reads is what was
// tried.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ShaderTrial.h"
#include "ShaderWatcher.h"

namespace zf_engine {

class ShaderProgram;

class ShaderGuard {
public:
    struct Program {
        std::string name;         // in messages and in the overlay: "ubershader"
        std::string vertexPath;   // relative to the folder the studio started in
        std::string fragmentPath;
        // The uniform values of the trial's frame at time t.
        std::function<std::vector<ShaderTrial::Uniform>(double t)> uniforms;
        // Hands a program built from the accepted files to the scene; gives back the one it replaces
        // (the guard deletes it).
        std::function<ShaderProgram*(ShaderProgram*)> replace;
        // What the production places after each file's #version line when it builds the program (its
        // shared defines and functions): the trial and the window build with it too.
        std::string defines = {};
        // Files the production read into `defines` (a prelude of shared functions), relative as the
        // paths above. The guard adds every file in the ShaderRegistry whose text `defines` holds; each
        // is watched, its new text put in the place of the old one in `defines`, and kept with the
        // accepted sources.
        std::vector<std::string> sharedFiles = {};
    };
    // One line of a report: "FILE:LINE" (or "FILE", or empty) and what it says.
    struct Message {
        std::string location;
        std::string text;
        std::string line() const { return location.empty() ? text : location + ": " + text; }
    };

    // `budget`: seconds a frame may take; `trialProgram`: the executable that serves trials;
    // `parallelism`: how many times faster the window's frames run than a trial's one thread (the
    // processors a software renderer shares out, 1 on a GPU).
    // `trialWords`: the words before --shader-trial that make it serve trials; `name` starts the
    // messages and names the folder of accepted sources.
    ShaderGuard(std::vector<Program> programs, double budget, const std::string& trialProgram, double parallelism,
                std::vector<std::string> trialWords = {}, std::string name = "studio");
    // Removes the folder of accepted sources.
    ~ShaderGuard();
    ShaderGuard(const ShaderGuard&) = delete;
    ShaderGuard& operator=(const ShaderGuard&) = delete;

    // Takes every program of a vertex and a fragment stage in the ShaderRegistry, now and whenever
    // update sees that the registry has more (a variant built on first use, a program a scene builds
    // in its first frame), each tried with its default uniforms and rebuilt in place
    // (ShaderRegistry::adopt, which keeps the values the scene set). A program found after this call
    // that the scene built already draws while its first trial runs; a program gone from the registry
    // is no longer watched.
    void followRegistry();
    // Asks for a trial of every program as its files are now: before the first frame, and on a
    // reload asked by hand.
    void tryAll();
    // Watches, runs trials and swaps accepted programs in; needs the scene's GL context current.
    // `width` x `height`: the frame the trials draw; t: the time whose uniforms they use. True when
    // the picture or the report changed.
    bool update(int width, int height, double t);
    // Waits (up to `seconds`) for the trials asked for to end, and takes their results.
    void settle(int width, int height, double t, double seconds);
    // The seconds the last frame drawn with the programs took, glFinish included.
    bool frameDrawn(double seconds);
    // Every program has an accepted build: the scene can draw.
    bool canDraw() const;
    bool isTrying() const { return current >= 0 || !queue.empty(); }
    // The report of the last problem per program, empty when all is well.
    std::vector<Message> messages() const;
    // Which build of each program draws, in a line.
    std::string drawing() const;
    // Makes the folder of accepted sources the working folder.
    bool enterSnapshot();
    const std::string& getSnapshotFolder() const { return snapshot; }
    // Removes the folder of accepted sources.
    void removeSnapshot() const;
    // Removes a folder and what it holds, with nothing but opendir, unlink and rmdir: fit to run while
    // the process ends in a hurry.
    static void removeFolder(const std::string& path);
    double getBudget() const { return trial.getBudget(); }

    // A frame over the budget this many times in a row has the last accepted program swapped back.
    static constexpr int slowFramesToRevert = 3;
    // A broken save that looks half-written is reported only if nothing changes for this long.
    static constexpr double unfinishedGrace = 1.0;
    // A trial draws a frame of a quarter of the window's width and height.
    static constexpr int trialDivisor = 4;

    // For the tests: whether a source that failed to compile looks like a save still being written
    // (empty, or not ending in a line end, or cut where the compiler expected more).
    static bool looksUnfinished(const std::string& source, const std::string& log);

private:
    struct Build {
        std::string vertex;
        std::string fragment;
        std::string defines;
        std::vector<std::string> shared; // the shared files' texts, in the order of sharedFiles
        int number = 0;      // 1 for the first accepted, counting on
        std::string when;    // the wall-clock time it was accepted
    };
    struct State {
        explicit State(ShaderWatcher watcher) : watcher(std::move(watcher)) {}
        ShaderWatcher watcher;
        std::string vertex;          // what the trial (or the wait) is about
        std::string fragment;
        std::string defines;
        std::vector<std::string> shared;
        double holdUntil = 0;        // a half-written save's report waits until then
        std::vector<Message> report; // the last refusal, empty after an accept
        std::vector<Build> good;     // accepted builds, the drawing one last
        int accepted = 0;
        std::vector<std::string> firstShared; // the shared files' texts `defines` was made with
        unsigned long key = 0;   // in the ShaderRegistry, for a program taken from it
        bool gone = false;       // its program is gone from the registry: not watched, not drawn
        bool provisional = false; // found late, built by the scene: draws until its first trial ends
    };

    void add(Program program, unsigned long key, bool provisional);
    // Takes the registry's programs not taken yet and lets go of those gone; true when any were gone.
    bool takeRegistered(bool late);
    bool start(std::size_t index, int width, int height, double t);
    bool take(std::size_t index);
    bool accept(std::size_t index, double seconds);
    bool keep(std::size_t index, const Build& build) const;
    bool install(std::size_t index, const Build& build);
    void refuse(std::size_t index, std::vector<Message> report);
    std::string absolute(const std::string& path) const;
    std::string kept(const std::string& path) const;
    // The program's defines with the shared files' texts of `from` replaced by those of `to`.
    static std::string replaced(std::string defines, const std::vector<std::string>& from,
                                const std::vector<std::string>& to);

    std::vector<Program> programs;
    std::vector<State> states;
    ShaderTrial trial;
    double parallelism;
    std::string name;
    std::string root;     // the folder the studio started in
    std::string snapshot; // the folder of accepted sources
    long current = -1;    // the program whose trial runs
    std::vector<std::size_t> queue;
    double lastPoll = 0;
    int slowFrames = 0;
    int framesSinceInstall = 0;
    std::vector<std::size_t> installOrder;
    bool following = false;
    unsigned long generation = 0;           // the registry's, when it was last looked at
    std::map<std::string, int> namesSeen;   // programs taken from the registry, by name
};

} // namespace zf_engine
