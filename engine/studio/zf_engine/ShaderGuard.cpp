/*
 * Watches the files of shader programs and rebuilds a program when they change, putting the new
 * build in the scene only once a ShaderTrial has passed it or cannot be run. update drives it from
 * the frame loop: watchers fill queue, start reads the files and begins one trial at a time
 * (current, or -1), and take hands the result to accept or refuse. accept writes the sources into
 * the snapshot folder and installs the program from there; refuse leaves the last good build
 * drawing. frameDrawn goes back to the build before when installed shaders make frames too slow.
 * programs and states share one index and are not erased from, so the indexes in queue,
 * installOrder and current stay valid; a dropped program is marked gone instead.
 */
#include "ShaderGuard.h"

#include "ShaderLog.h"

#include <GL/glew.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <zf_engine/Shader.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderRegistry.h>

namespace zf_engine {

namespace {

double now()
{
    // A steady clock does not jump when the system time is set, so the polling interval, the hold
    // after an unfinished save and the limit in settle keep their length.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file's whole text; false, with the reason, when it cannot be read.
bool readFile(const std::string& path, std::string& text, std::string& problem)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << file.rdbuf();
    text = all.str();
    return true;
}

// A shared file's text as Shader::readSource gives it: without its final line end.
bool readShared(const std::string& path, std::string& text, std::string& problem)
{
    if (!readFile(path, text, problem))
        return false;
    // One line end goes, no more: "a\r\n" gives "a" and "a\n\n" gives "a\n". The text has to match
    // what stands in the defines, since replaced and numbered find it there by searching.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return true;
}

// Writes NAME.part and renames it over NAME, so that the scene never reads half a file.
bool writeFile(const std::string& path, const std::string& text)
{
    // The part file lies in the same folder as its target, so the rename stays within one file
    // system and swaps the file in one step.
    const std::string part = path + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write, and it counts as a
    // failure because it flushes the last bytes. On failure the part file goes and the file at
    // path stays as it was.
    if (std::fclose(file) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// Makes the folders above path but not its last part: "/a/b/c.frag" makes "/a" and "/a/b". The
// search starts at 1 to step over a leading slash, and a folder that is already there is no
// failure.
bool makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return true;
}

// "PATH:LINE: text" or "PATH: text" lines as ShaderLog places them, PATH one of `paths`, split into
// messages.
void addLocated(std::vector<ShaderGuard::Message>& report, const std::vector<std::string>& paths,
                const std::string& located)
{
    std::istringstream lines(located);
    std::string line;
    while (std::getline(lines, line)) {
        ShaderGuard::Message message;
        message.text = line;
        for (const std::string& path : paths) {
            const std::string shown = ShaderLog::escaped(path);
            // The colon is compared too, so that "a.frag" does not claim a line about "a.frag2". A
            // line that matches no path keeps its whole text and an empty location.
            if (line.compare(0, shown.size() + 1, shown + ":") != 0)
                continue;
            std::size_t at = shown.size() + 1;
            std::size_t digits = at;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                ++digits;
            // "s/a.frag:12: error" gives the location "s/a.frag:12" and the text "error";
            // "s/a.frag: 3 errors" has no digit right after the colon, so its location is
            // "s/a.frag" and the 3 stays in the text.
            if (digits > at && digits < line.size() && line[digits] == ':') {
                message.location = line.substr(0, digits);
                at = digits + 1;
            } else {
                message.location = shown;
            }
            message.text = line.substr(std::min(line.size(), at + (at < line.size() && line[at] == ' ' ? 1 : 0)));
            break;
        }
        report.push_back(message);
    }
}

// The defines a trial builds with: each shared file's text numbered as a source string of its own
// (1, 2...), so that the compiler's messages about it name it; the rest stays source string 0.
std::string numbered(std::string defines, const std::vector<std::string>& shared)
{
    for (std::size_t i = 0; i < shared.size(); ++i) {
        const std::string& text = shared[i];
        // An empty text would be found at 0 and get a number of its own, so it is passed over. The
        // number follows the place in shared, not the order in the defines, and still counts texts
        // that were not found.
        const std::size_t at = text.empty() ? std::string::npos : defines.find(text);
        if (at == std::string::npos)
            continue;
        const std::string before = std::string(at > 0 && defines[at - 1] != '\n' ? "\n" : "") + "#line 1 " +
                                   std::to_string(i + 1) + "\n";
        defines.insert(at + text.size(), "\n#line 1 0\n");
        defines.insert(at, before);
    }
    return defines;
}

// The name of a program taken from the registry in messages: its fragment file's name without the
// folder and the extension, numbered from the second program of the same files on.
std::string programName(const std::string& path, std::map<std::string, int>& seen)
{
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place is no extension, so ".frag" keeps its name. "shaders/sky.frag" gives
    // "sky", and the next program with that name gives "sky 2".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    const int count = ++seen[name];
    return count == 1 ? name : name + " " + std::to_string(count);
}

std::string clockTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm local = {};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

} // namespace

// Empties the folder depth first, because rmdir takes only an empty one. Failures are not
// reported: what cannot be removed stays, and so do the folders above it.
void ShaderGuard::removeFolder(const std::string& path)
{
    if (DIR* folder = opendir(path.c_str())) {
        while (dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string inside = path + "/" + name;
            // lstat looks at a link itself, so a link to a folder is unlinked and the files it
            // leads to are left alone.
            struct stat status = {};
            if (lstat(inside.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                removeFolder(inside);
            else
                unlink(inside.c_str());
        }
        closedir(folder);
    }
    rmdir(path.c_str());
}

// parallelism is held to at least 1 because start divides the scale of a trial by it.
ShaderGuard::ShaderGuard(std::vector<Program> programs, double budget, const std::string& trialProgram,
                         double parallelism, std::vector<std::string> trialWords, std::string name)
    : trial(budget, trialProgram, std::move(trialWords)),
      parallelism(std::max(parallelism, 1.0)), name(std::move(name))
{
    char here[4096];
    // The working folder is noted here, before enterSnapshot can change it: absolute goes on
    // finding the edited files through root afterwards.
    root = getcwd(here, sizeof here) ? here : ".";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + this->name + "-XXXXXX";
    // mkdtemp writes the final name over the X's in pattern. If it fails, snapshot stays empty,
    // keep then returns false and accept refuses the build with a message.
    if (mkdtemp(&pattern[0]))
        snapshot = pattern;
    else
        std::fprintf(stderr, "%s: cannot make a folder for the tried shaders in %s: %s\n", this->name.c_str(),
                     tmp && *tmp ? tmp : "/tmp", std::strerror(errno));
    // Key 0 marks a program handed over by the caller: takeRegistered never counts it as gone from
    // the registry.
    for (Program& program : programs)
        add(std::move(program), 0, false);
}

// Appends to states and programs together, which keeps their indexes equal. It does not queue a
// trial: takeRegistered does that for the programs it adds, and tryAll for the rest.
void ShaderGuard::add(Program program, unsigned long key, bool provisional)
{
    const std::vector<ShaderRegistry::File> read = ShaderRegistry::files();
    // The preludes the production read into the defines, found by their text.
    std::vector<std::string> texts;
    for (const ShaderRegistry::File& file : read)
        if (!file.text.empty() && file.path != program.vertexPath && file.path != program.fragmentPath &&
            std::find(program.sharedFiles.begin(), program.sharedFiles.end(), file.path) ==
                program.sharedFiles.end() &&
            program.defines.find(file.text) != std::string::npos)
            program.sharedFiles.push_back(file.path);
    std::vector<std::string> watched = {absolute(program.vertexPath), absolute(program.fragmentPath)};
    for (const std::string& shared : program.sharedFiles) {
        watched.push_back(absolute(shared));
        std::string text, problem;
        auto known = std::find_if(read.begin(), read.end(),
                                  [&shared](const ShaderRegistry::File& file) { return file.path == shared; });
        // The registry's text is preferred to the file on disk, which may have been edited since:
        // the defines hold the text as it was read, and replaced must find that one to swap it. A
        // file that cannot be read leaves an empty text, which replaced skips.
        if (known != read.end())
            text = known->text;
        else if (!readShared(absolute(shared), text, problem))
            std::fprintf(stderr, "%s: %s: cannot be read: %s\n", name.c_str(), shared.c_str(), problem.c_str());
        texts.push_back(text);
    }
    states.emplace_back(ShaderWatcher(watched));
    states.back().firstShared = texts;
    states.back().key = key;
    states.back().provisional = provisional;
    if (!snapshot.empty()) {
        makeFolders(kept(program.vertexPath));
        makeFolders(kept(program.fragmentPath));
        for (std::size_t i = 0; i < program.sharedFiles.size(); ++i) {
            makeFolders(kept(program.sharedFiles[i]));
            // The shared texts are held without their final line end, so it is put back in the
            // copy.
            if (!writeFile(kept(program.sharedFiles[i]), texts[i] + "\n"))
                std::fprintf(stderr, "%s: %s: cannot be kept in %s\n", name.c_str(), program.sharedFiles[i].c_str(),
                             snapshot.c_str());
        }
    }
    // Moved from last, as the steps above still read program.
    programs.push_back(std::move(program));
}

void ShaderGuard::followRegistry()
{
    following = true;
    // The generation is noted before the programs are read, so a change that comes after it makes
    // update look again.
    generation = ShaderRegistry::generation();
    takeRegistered(false);
}

// Brings states in line with the registry: programs no longer there are marked gone, new ones are
// added and queued. Returns true when one was dropped, since messages and drawing then change; an
// added program shows its effect when its trial ends.
bool ShaderGuard::takeRegistered(bool late)
{
    const std::vector<ShaderRegistry::Program> live = ShaderRegistry::programs();
    bool dropped = false;
    for (std::size_t i = 0; i < states.size(); ++i) {
        State& state = states[i];
        if (state.key == 0 || state.gone ||
            std::any_of(live.begin(), live.end(),
                        [&state](const ShaderRegistry::Program& built) { return built.key == state.key; }))
            continue;
        // Its last copy was destroyed (a scene that made it again, a set of variants cleared).
        state.gone = true;
        state.report.clear();
        state.holdUntil = 0;
        // Out of both lists, so that start does not try it and frameDrawn does not go back to an
        // older build of it.
        queue.erase(std::remove(queue.begin(), queue.end(), i), queue.end());
        installOrder.erase(std::remove(installOrder.begin(), installOrder.end(), i), installOrder.end());
        // A trial of it still running ends as trials do, and its result is let go (take).
        dropped = true;
    }
    for (const ShaderRegistry::Program& built : live) {
        // States marked gone are compared as well, so a key that was dropped once is not added a
        // second time.
        if (std::any_of(states.begin(), states.end(), [&built](const State& state) { return state.key == built.key; }))
            continue;
        const ShaderRegistry::Stage* vertex = nullptr;
        const ShaderRegistry::Stage* fragment = nullptr;
        for (const ShaderRegistry::Stage& stage : built.stages) {
            if (stage.type == GL_VERTEX_SHADER && !vertex)
                vertex = &stage;
            else if (stage.type == GL_FRAGMENT_SHADER && !fragment)
                fragment = &stage;
        }
        // A trial builds a vertex and a fragment stage with one set of defines; a program that has
        // not got them yet is looked at again when the registry moves.
        if (built.stages.size() != 2 || !vertex || !fragment || vertex->defines != fragment->defines)
            continue;
        // Copied, because the lambda below outlives both built and live.
        const unsigned long key = built.key;
        Program program;
        program.name = programName(fragment->path, namesSeen);
        program.vertexPath = vertex->path;
        program.fragmentPath = fragment->path;
        program.defines = vertex->defines;
        program.replace = [key](ShaderProgram* next) {
            // next leaves with the program the scene had.
            ShaderRegistry::adopt(key, *next);
            return next;
        };
        // A program that turns up later and has already linked is provisional: canDraw does not
        // wait for its first accepted build. accept and refuse both clear the mark.
        add(std::move(program), key, late && built.linked);
        queue.push_back(states.size() - 1);
    }
    return dropped;
}

ShaderGuard::~ShaderGuard()
{
    removeSnapshot();
}

void ShaderGuard::removeSnapshot() const
{
    if (!snapshot.empty())
        removeFolder(snapshot);
}

// Moves the whole process into the snapshot folder. Relative shader paths then open the tried
// copies, which kept lays out under the same relative names.
bool ShaderGuard::enterSnapshot()
{
    return !snapshot.empty() && chdir(snapshot.c_str()) == 0;
}

std::string ShaderGuard::absolute(const std::string& path) const
{
    return !path.empty() && path[0] == '/' ? path : root + "/" + path;
}

// An absolute path is laid out below the folder too: "/s/a.frag" becomes snapshot + "/s/a.frag".
std::string ShaderGuard::kept(const std::string& path) const
{
    return snapshot + (!path.empty() && path[0] == '/' ? "" : "/") + path;
}

std::string ShaderGuard::replaced(std::string defines, const std::vector<std::string>& from,
                                  const std::vector<std::string>& to)
{
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
        // from and to go by index. An empty text would match at the very start of the defines and
        // put the new text there, so it is skipped; a text that is not found leaves the defines
        // unchanged.
        if (from[i].empty() || from[i] == to[i])
            continue;
        const std::size_t at = defines.find(from[i]);
        if (at != std::string::npos)
            defines.replace(at, from[i].size(), to[i]);
    }
    return defines;
}

void ShaderGuard::tryAll()
{
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // An index stands in queue at most once, so a program is not tried twice for one request.
        if (!states[i].gone && std::find(queue.begin(), queue.end(), i) == queue.end())
            queue.push_back(i);
    }
}

bool ShaderGuard::canDraw() const
{
    // A program still without an accepted build holds drawing back, unless it is gone or
    // provisional. With no programs at all the answer is true.
    for (const State& state : states)
        if (state.good.empty() && !state.gone && !state.provisional)
            return false;
    return true;
}

bool ShaderGuard::looksUnfinished(const std::string& source, const std::string& log)
{
    // One sign is enough: an empty file, a last line without its end, or a compiler that ran out
    // of text. A finished file without a final line end counts too, which only delays its report
    // by the grace time in take.
    return source.empty() || source.back() != '\n' || log.find("end of file") != std::string::npos ||
           log.find("$end") != std::string::npos;
}

// Reads the files and begins a trial, and only then sets current. Returns true when the messages
// changed without a trial: the files could not be read, or they match the drawing build again and
// an old report was cleared.
bool ShaderGuard::start(std::size_t index, int width, int height, double t)
{
    State& state = states[index];
    const Program& program = programs[index];
    std::string problem;
    std::vector<Message> report;
    if (!readFile(absolute(program.vertexPath), state.vertex, problem))
        report.push_back({program.vertexPath, "cannot be read: " + problem});
    if (!readFile(absolute(program.fragmentPath), state.fragment, problem))
        report.push_back({program.fragmentPath, "cannot be read: " + problem});
    state.shared.assign(program.sharedFiles.size(), std::string());
    for (std::size_t i = 0; i < program.sharedFiles.size(); ++i)
        if (!readShared(absolute(program.sharedFiles[i]), state.shared[i], problem))
            report.push_back({program.sharedFiles[i], "cannot be read: " + problem});
    if (!report.empty()) {
        refuse(index, report);
        return true;
    }
    const bool built = !state.good.empty();
    // The new defines are made from those of the last good build, whose shared texts are known to
    // stand in them, or from the program's own before there is one. A refused edit in between is
    // never the base, so its texts need not be found.
    state.defines = replaced(built ? state.good.back().defines : program.defines,
                             built ? state.good.back().shared : state.firstShared, state.shared);
    // Saved again as it draws (a mend back to the build that draws): nothing to try.
    if (built && state.good.back().vertex == state.vertex && state.good.back().fragment == state.fragment &&
        state.good.back().defines == state.defines) {
        const bool hadReport = !state.report.empty() || state.holdUntil > 0;
        if (!state.report.empty())
            std::fprintf(stderr, "%s: %s is build %d again, which draws\n", name.c_str(), program.name.c_str(),
                         state.good.back().number);
        state.report.clear();
        state.holdUntil = 0;
        return hadReport;
    }
    ShaderTrial::Request request;
    // Only the trial gets the #line marks. state.defines stays plain, so the next replaced finds
    // its texts and the installed program is built without them.
    const std::string defines = numbered(state.defines, state.shared);
    request.stages = {{GL_VERTEX_SHADER, Shader::withDefines(state.vertex, defines)},
                      {GL_FRAGMENT_SHADER, Shader::withDefines(state.fragment, defines)}};
    if (program.uniforms)
        request.uniforms = program.uniforms(t);
    // A window of no size still gives a trial of at least one pixel, and the division below never
    // meets a zero.
    width = std::max(width, 1);
    height = std::max(height, 1);
    request.width = std::max(width / trialDivisor, 1);
    request.height = std::max(height / trialDivisor, 1);
    // The scale is the ratio of the window's pixels to the trial's, divided by parallelism. With a
    // divisor of 4 and parallelism 2, a 1920 x 1080 window is tried at 480 x 270 and the scale is
    // 16 / 2 = 8. It uses the rounded trial size, so rounding does not skew it.
    request.scale = static_cast<double>(width) * height / (static_cast<double>(request.width) * request.height) /
                    parallelism;
    trial.begin(request);
    current = static_cast<long>(index);
    return false;
}

bool ShaderGuard::take(std::size_t index)
{
    State& state = states[index];
    const Program& program = programs[index];
    const ShaderTrial::Result& result = trial.result();
    // Cleared before any return, so that update can start the next program whatever the result.
    // result stays valid to read, as no new trial begins in here.
    current = -1;
    if (state.gone)
        return false;
    if (result.outcome == ShaderTrial::Result::PASSED)
        return accept(index, result.seconds);
    if (result.outcome == ShaderTrial::Result::UNAVAILABLE) {
        std::fprintf(stderr, "%s: %s is not tried first (%s): a slow edit can hold the studio\n",
                     name.c_str(), program.name.c_str(), result.why.c_str());
        return accept(index, 0);
    }
    std::vector<Message> report;
    bool unfinished = false;
    if (result.outcome == ShaderTrial::Result::BROKEN) {
        // These follow the order in which start fills request.stages: vertex first, then fragment.
        const char* stageNames[] = {"vertex", "fragment"};
        const std::string* paths[] = {&program.vertexPath, &program.fragmentPath};
        const std::string* sources[] = {&state.vertex, &state.fragment};
        std::vector<std::string> failed;
        for (std::size_t i = 0; i < result.compiled.size() && i < 2; ++i) {
            std::vector<std::string> placed = {*paths[i]};
            placed.insert(placed.end(), program.sharedFiles.begin(), program.sharedFiles.end());
            // Placed before the check below, so the log of a stage that did compile is reported as
            // well.
            addLocated(report, placed, ShaderLog::located(*paths[i], result.stageLogs[i], program.sharedFiles));
            if (!result.compiled[i]) {
                failed.push_back(*paths[i] + ": the " + stageNames[i] + " stage did not compile");
                unfinished = unfinished || looksUnfinished(*sources[i], result.stageLogs[i]);
            }
        }
        // No stage failed to compile, so the failure lies in the link.
        if (failed.empty()) {
            // Not placed in either file: a link message is about the two together, said once.
            const std::string both = program.vertexPath + " + " + program.fragmentPath;
            std::istringstream lines(result.linkLog);
            std::string line;
            while (std::getline(lines, line)) {
                // Leading blanks and dots are cut, and a line made of nothing else is dropped.
                const std::size_t first = line.find_first_not_of(" \t\r.");
                if (first != std::string::npos)
                    report.push_back({both, "link: " + ShaderLog::escaped(line.substr(first))});
            }
            failed.push_back(program.name + ": the stages did not link");
        }
        // The summary lines go after the compiler's own, as refuse adds what goes on drawing to
        // the last message.
        for (const std::string& line : failed)
            report.push_back({"", name + ": " + line});
    } else {
        report.push_back({"", name + ": " + program.name + " refused: " + result.why});
    }
    if (unfinished && state.holdUntil == 0) {
        // Probably caught in the middle of a save: tried again if it grows, reported if it does not.
        state.holdUntil = now() + unfinishedGrace;
        // Held back for now: messages skips a program with holdUntil set, and update hands this
        // report to refuse when the time is up. A new save clears the hold first and queues
        // another trial.
        state.report = report;
        return false;
    }
    refuse(index, report);
    return true;
}

// report must hold at least one message, since its last one is extended. It is taken by value
// because update passes the state's own report, which is overwritten here.
void ShaderGuard::refuse(std::size_t index, std::vector<Message> report)
{
    State& state = states[index];
    state.holdUntil = 0;
    state.provisional = false;
    report.back().text += state.good.empty() ? "; nothing draws until it builds" : "; the last good build goes on drawing";
    state.report = report;
    for (const Message& message : report)
        std::fprintf(stderr, "%s\n", message.line().c_str());
}

// Writes the sources where install reads them. False when there is no snapshot folder or a file
// cannot be written.
bool ShaderGuard::keep(std::size_t index, const Build& build) const
{
    const Program& program = programs[index];
    if (snapshot.empty() || !writeFile(kept(program.vertexPath), build.vertex) ||
        !writeFile(kept(program.fragmentPath), build.fragment))
        return false;
    for (std::size_t i = 0; i < program.sharedFiles.size() && i < build.shared.size(); ++i)
        if (!writeFile(kept(program.sharedFiles[i]), build.shared[i] + "\n"))
            return false;
    return true;
}

bool ShaderGuard::accept(std::size_t index, double seconds)
{
    State& state = states[index];
    const Program& program = programs[index];
    Build build;
    build.vertex = state.vertex;
    build.fragment = state.fragment;
    build.defines = state.defines;
    build.shared = state.shared;
    // Counted before the build is kept and installed, so one that fails there uses up its number
    // and two builds of a program never share one.
    build.number = ++state.accepted;
    build.when = clockTime();
    if (!keep(index, build)) {
        refuse(index, {{"", name + ": " + program.name + ": cannot keep the tried sources in " + snapshot + ": " +
                                std::strerror(errno)}});
        return true;
    }
    // The first build too: the scene may have built its program from older files, and the values it
    // set go with it (ShaderRegistry::adopt).
    if (!install(index, build))
        return true;
    state.provisional = false;
    // Only an installed build gets here, so the last entry of good is the one that draws; start
    // compares with it and frameDrawn steps back from it.
    state.good.push_back(build);
    state.report.clear();
    state.holdUntil = 0;
    std::fprintf(stderr, "%s: %s build %d draws (a frame took %.3f s)\n", name.c_str(), program.name.c_str(),
                 build.number, seconds);
    return true;
}

bool ShaderGuard::install(std::size_t index, const Build& build)
{
    const Program& program = programs[index];
    // Written by accept: the same bytes the trial built. The production may read the shared files
    // again as it takes the program, so they are in place first.
    if (!keep(index, build))
        return false;
    auto* next = new ShaderProgram();
    // Built from the kept copies instead of the edited files, so a save made since the trial
    // cannot slip in untried. The defines are the plain ones, with the new shared texts already in
    // them.
    next->addShader(kept(program.vertexPath).c_str(), GL_VERTEX_SHADER, build.defines);
    next->addShader(kept(program.fragmentPath).c_str(), GL_FRAGMENT_SHADER, build.defines);
    next->compile();
    if (!next->isLinked()) {
        delete next;
        refuse(index, {{"", name + ": " + program.name + " built in the trial but not in the window's context"}});
        return false;
    }
    // replace takes next over and hands back the program to delete. For one from the registry that
    // is next itself, after adopt.
    delete program.replace(next);
    // Moved to the end, so installOrder runs from the oldest install to the newest with each
    // program in it once.
    installOrder.erase(std::remove(installOrder.begin(), installOrder.end(), index), installOrder.end());
    installOrder.push_back(index);
    // Frame times measured with the program before say nothing about this one, so both counts
    // start again.
    framesSinceInstall = 0;
    slowFrames = 0;
    return true;
}

// Returns true when messages or drawing may have changed. The order matters: saves are noticed
// first, so an expired hold or a finished trial of older text is not reported for a file that has
// just changed.
bool ShaderGuard::update(int width, int height, double t)
{
    bool changed = false;
    // Asked every frame: programs the production builds as it plays are watched from the next.
    if (following && ShaderRegistry::generation() != generation) {
        generation = ShaderRegistry::generation();
        changed = takeRegistered(true);
    }
    const double time = now();
    // Files are looked at ten times a second at most, however fast frames are drawn.
    if (time - lastPoll >= 0.1) {
        lastPoll = time;
        for (std::size_t i = 0; i < states.size(); ++i)
            if (!states[i].gone && states[i].watcher.poll()) {
                // A newer save replaces a held one and a trial still running on the older text.
                states[i].holdUntil = 0;
                // The running trial's result is no longer collected, and the loop at the end can
                // begin another one in this same call.
                if (current == static_cast<long>(i))
                    current = -1;
                if (std::find(queue.begin(), queue.end(), i) == queue.end())
                    queue.push_back(i);
            }
    }
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].holdUntil > 0 && time >= states[i].holdUntil) {
            refuse(i, states[i].report);
            changed = true;
        }
    // take stands to the left of ||, so it runs even when changed is already true; start below is
    // placed the same way.
    if (current >= 0 && trial.poll())
        changed = take(static_cast<std::size_t>(current)) || changed;
    // start leaves current at -1 when it refuses a program or finds nothing to try, so the loop
    // goes on to the next one and stops once a trial has begun or the queue is empty.
    while (current < 0 && !queue.empty()) {
        const std::size_t next = queue.front();
        queue.erase(queue.begin());
        changed = start(next, width, height, t) || changed;
    }
    return changed;
}

// Blocks the caller until the trials are done or the seconds have passed, whichever comes first;
// trials left over go on in later calls of update.
void ShaderGuard::settle(int width, int height, double t, double seconds)
{
    const double until = now() + seconds;
    update(width, height, t);
    while (isTrying() && now() < until) {
        // Waits in slices of at most 0.05 s, shorter near the end, so that saves are still noticed
        // between them.
        if (current >= 0)
            trial.wait(std::min(0.05, until - now()));
        update(width, height, t);
    }
}

bool ShaderGuard::frameDrawn(double seconds)
{
    // The first two frames after an install are not judged: the count reaches 1 and 2 for them,
    // and the third is the first to be measured.
    if (++framesSinceInstall <= 2)
        return false;
    // Only slow frames in a row count: one within the budget sets the count back to 0.
    slowFrames = seconds > trial.getBudget() ? slowFrames + 1 : 0;
    if (slowFrames < slowFramesToRevert)
        return false;
    slowFrames = 0;
    // The newest install is the likeliest cause, so it is looked at first. A program with a single
    // good build has nothing to go back to and is passed over.
    for (auto it = installOrder.rbegin(); it != installOrder.rend(); ++it) {
        State& state = states[*it];
        if (state.good.size() < 2)
            continue;
        // A copy, as pop_back destroys the entry while its number is still needed for the message.
        const Build slow = state.good.back();
        state.good.pop_back();
        if (!install(*it, state.good.back()))
            return true;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s: frames took %.3f s, more than the budget of %.3f s: %s build %d is swapped for "
                      "build %d",
                      name.c_str(), seconds, trial.getBudget(), programs[*it].name.c_str(), slow.number, state.good.back().number);
        state.report = {{"", text}};
        std::fprintf(stderr, "%s\n", text);
        return true;
    }
    return false;
}

// Gathers the reports in the order the programs were added, without those of held or gone
// programs.
std::vector<ShaderGuard::Message> ShaderGuard::messages() const
{
    std::vector<Message> all;
    for (const State& state : states)
        if (state.holdUntil == 0 && !state.gone)
            all.insert(all.end(), state.report.begin(), state.report.end());
    return all;
}

// Gives one line such as "sky build 3 (14:02:07), fog: none, trying sky", where the time is when
// that build was accepted.
std::string ShaderGuard::drawing() const
{
    std::string line;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const State& state = states[i];
        if (state.gone)
            continue;
        if (!line.empty())
            line += ", ";
        if (state.good.empty())
            line += programs[i].name + ": none";
        else
            line += programs[i].name + " build " + std::to_string(state.good.back().number) + " (" +
                    state.good.back().when + ")";
    }
    if (current >= 0)
        line += ", trying " + programs[static_cast<std::size_t>(current)].name;
    return line;
}

} // namespace zf_engine
