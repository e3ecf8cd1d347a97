/*
 * Runs shader programs in a separate process, so that a build or a draw that hangs or crashes
 * there leaves the studio running. On the studio's side, begin sends a request down one pipe, and
 * poll or wait read the replies from the other, moving the phase from COMPILING through WARMING
 * and DRAWING back to IDLE, each with its own deadline. On the other side, serve opens a hidden GL
 * context and answers requests one at a time until its input ends. Both sides rely on the same
 * order of fields in each packet.
 */
#include "ShaderTrial.h"

#include "TrialPacket.h"

#include <GL/glew.h>
#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zf_engine/GLWindow.h>

extern char** environ;

namespace zf_engine {

namespace {

// What the trial process says, in order: the build, then the one-pixel draw, then the timed frame.
enum Reply { BUILT = 1, WARMED = 2, DRAWN = 3, NO_GL = 4 };

// Seconds on the steady clock, so a change of the system time cannot shorten or stretch a
// deadline. The values mean something only as differences.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The process is started ahead of the first trial. A failure here is not reported; begin finds no
// child and tries again.
ShaderTrial::ShaderTrial(double budget, std::string program, std::vector<std::string> words)
    : budget(budget), program(std::move(program)), words(std::move(words))
{
    spawn();
}

ShaderTrial::~ShaderTrial()
{
    kill();
}

// Starts the child and takes over the studio's ends of two pipes. It does not look at an earlier
// child, so kill must have run first or its process and pipes would be lost.
bool ShaderTrial::spawn()
{
    int down[2];
    int up[2];
    // With O_CLOEXEC the child keeps just the copies made by dup2. If it inherited the studio's
    // write end too, it would never see its input end when the studio closes the pipe.
    if (pipe2(down, O_CLOEXEC) != 0)
        return false;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return false;
    }
    // The child reads on 3 and writes on 4; dup2 leaves those two open across exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, down[0], 3);
    posix_spawn_file_actions_adddup2(&actions, up[1], 4);
    // Its standard output is the studio's standard error: the driver's words are not the studio's output.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<std::string> line = {"shader-trial"};
    line.insert(line.end(), words.begin(), words.end());
    line.push_back("--shader-trial");
    std::vector<char*> argv;
    // argv holds pointers into the strings of line, so line must be complete before this loop and
    // stay alive until posix_spawn returns.
    for (std::string& word : line)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // One rasterizer thread for the trial: the studio's frames keep the other processors.
    std::vector<char*> environment;
    std::string threads = "LP_NUM_THREADS=1";
    // An inherited setting is left out before the new one is added, since with two entries of one
    // name it is open which one the child would find.
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LP_NUM_THREADS=", 15) != 0)
            environment.push_back(*variable);
    environment.push_back(&threads[0]);
    environment.push_back(nullptr);
    const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while the studio held up[1] open, reading from
    // fromChild would not report the end when the child dies.
    close(down[0]);
    close(up[1]);
    if (failed) {
        // posix_spawn leaves the pid unspecified when it fails, and kill would signal whatever
        // number stood there.
        child = -1;
        close(down[1]);
        close(up[0]);
        return false;
    }
    toChild = down[1];
    fromChild = up[0];
    // Counts per process: wait uses it to tell a child that died on a program from one that never
    // worked at all.
    answered = false;
    return true;
}

// Ends the child and closes both pipes. SIGKILL cannot be ignored, so the waitpid that reaps the
// process does not wait long. Every field goes back to -1, which makes a second call do nothing
// and tells begin to spawn.
void ShaderTrial::kill()
{
    if (child > 0) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    child = -1;
    if (toChild >= 0)
        close(toChild);
    if (fromChild >= 0)
        close(fromChild);
    toChild = fromChild = -1;
}

// Sends one trial and returns without waiting for its result. A trial still running is dropped
// together with its process, and its result is lost. If no process can be reached, the trial ends
// at once as UNAVAILABLE, which the next poll or wait reports as finished.
void ShaderTrial::begin(const Request& request)
{
    if (phase != IDLE) {
        // Whatever it is doing may never end: a new process is quicker than waiting.
        kill();
        phase = IDLE;
    }
    last = Result();
    // The BUILT reply does not repeat the number of stages, so readReplies depends on this one to
    // know how many status and log pairs to read.
    stageCount = request.stages.size();
    scale = request.scale > 0 ? request.scale : 1;
    TrialPacket packet;
    // serveOn reads these fields in exactly this order: size, stages, then uniforms. A change here
    // needs the same change there.
    packet.putInt(request.width);
    packet.putInt(request.height);
    packet.putInt(static_cast<std::int64_t>(request.stages.size()));
    for (const Stage& stage : request.stages) {
        packet.putInt(stage.type);
        packet.putString(stage.source);
    }
    packet.putInt(static_cast<std::int64_t>(request.uniforms.size()));
    for (const Uniform& uniform : request.uniforms) {
        packet.putString(uniform.name);
        packet.putInt(uniform.integer ? 1 : 0);
        packet.putInt(uniform.components);
        packet.putInt(static_cast<std::int64_t>(uniform.values.size()));
        for (double value : uniform.values)
            packet.putDouble(value);
    }
    // A process killed by an earlier trial is started anew here; one that died is found by the send.
    if ((child < 0 && !spawn()) || !packet.send(toChild)) {
        // The second attempt gets a new process and the same packet. It is made once, so an
        // executable that cannot start does not keep the studio in a loop.
        kill();
        spawn();
        if (child < 0 || !packet.send(toChild)) {
            phase = COMPILING;
            finish(Result::UNAVAILABLE, "the trial process could not be started");
            return;
        }
    }
    phase = COMPILING;
    // Set after the send; this one limit covers the compiling of all stages and the link together.
    deadline = now() + compileLimit;
}

// Ends the trial and keeps what last already holds, so the logs and the measured seconds must be
// stored before or remain as begin reset them.
void ShaderTrial::finish(Result::Outcome outcome, const std::string& why)
{
    last.outcome = outcome;
    last.why = why;
    phase = IDLE;
}

// Takes at most one reply. False means that the pipe gave no whole packet, which wait treats as
// the end of the process; a timeout returns true like a reply does, so the caller has to look at
// phase and the clock.
bool ShaderTrial::readReplies(double timeout)
{
    pollfd ready = {fromChild, POLLIN, 0};
    // The timeout is cut to whole milliseconds, so 0.0005 s becomes 0 and returns at once. An
    // interrupted call counts as a timeout too; in both cases wait goes round again while time is
    // left.
    const int count = ::poll(&ready, 1, static_cast<int>(timeout * 1000));
    if (count <= 0)
        return true;
    TrialPacket packet;
    // A child that dies closes its end of the pipe, which also wakes poll; the receive then fails
    // for lack of data.
    if (!TrialPacket::receive(fromChild, packet))
        return false;
    // A reply that does not belong to the current phase matches no branch below and is dropped,
    // leaving the phase's deadline to end the trial.
    const std::int64_t kind = packet.getInt();
    answered = true;
    if (kind == NO_GL) {
        finish(Result::UNAVAILABLE, "no GL context for trials: " + packet.getString());
        kill();
    } else if (kind == BUILT && phase == COMPILING) {
        last.compiled.clear();
        last.stageLogs.clear();
        for (std::size_t i = 0; i < stageCount; ++i) {
            last.compiled.push_back(packet.getInt() != 0);
            last.stageLogs.push_back(packet.getString());
        }
        last.linked = packet.getInt() != 0;
        last.linkLog = packet.getString();
        // One check after all the reads covers the whole packet. The process is ended as well,
        // because nothing it sends afterwards could be relied on.
        if (!packet.isGood()) {
            finish(Result::UNAVAILABLE, "the trial process sent a damaged reply");
            kill();
        } else if (!last.linked) {
            // The process stays alive: after a failed build it goes straight on to wait for the
            // next request.
            finish(Result::BROKEN, "");
        } else {
            phase = WARMING;
            deadline = now() + warmLimit;
        }
    } else if (kind == WARMED && phase == WARMING) {
        phase = DRAWING;
        // The process's own clock decides; this one only catches a frame that never ends.
        deadline = now() + budget / scale + 0.25;
    } else if (kind == DRAWN && phase == DRAWING) {
        // Converts to the window's time before comparing: with a scale of 8 and a budget of 0.04
        // s, 0.006 s measured here counts as 0.048 s and is TOO_SLOW.
        last.seconds = packet.getDouble() * scale;
        if (last.seconds > budget) {
            char why[160];
            std::snprintf(why, sizeof why, "a frame would take %.3f s, more than the budget of %.3f s", last.seconds,
                          budget);
            finish(Result::TOO_SLOW, why);
        } else {
            finish(Result::PASSED, "");
        }
    }
    return true;
}

// Does not wait for a reply and takes at most one per call, so a trial that passes needs at least
// three calls: for the build, the pixel and the frame.
bool ShaderTrial::poll()
{
    return wait(0);
}

// Handles replies until the trial ends or the given seconds are over, and ends the trial itself
// when a phase overruns its deadline. True means that no trial is running, which also holds when
// none was begun.
bool ShaderTrial::wait(double seconds)
{
    const double until = now() + seconds;
    while (phase != IDLE) {
        // Sleeps until the caller's limit or the phase's deadline, whichever comes first. The
        // clamp to 0 below matters because poll takes a negative timeout as waiting without end.
        const double left = std::min(until, deadline) - now();
        if (!readReplies(std::max(left, 0.0))) {
            int status = 0;
            waitpid(child, &status, 0);
            // The process is already reaped and its number may be given to another one, so child
            // is cleared before kill, which then just closes the pipes.
            child = -1;
            kill();
            char why[120];
            if (WIFSIGNALED(status))
                std::snprintf(why, sizeof why, "the trial process died of signal %d while trying it", WTERMSIG(status));
            else
                std::snprintf(why, sizeof why, "the trial process ended while trying it");
            // A program that takes the driver down would take the studio with it; a process that never
            // answered anything tells nothing about the program.
            finish(answered ? Result::TOO_SLOW : Result::UNAVAILABLE, why);
            break;
        }
        if (phase == IDLE)
            break;
        // Tested after the read, so a reply that arrived in time has already moved the phase and
        // its deadline on.
        if (now() >= deadline) {
            char why[160];
            if (phase == COMPILING)
                std::snprintf(why, sizeof why, "it did not compile within %.0f s", compileLimit);
            else if (phase == WARMING)
                std::snprintf(why, sizeof why, "one pixel alone took more than %.1f s", warmLimit);
            else
                std::snprintf(why, sizeof why, "a frame would take more than %.2f s; stopped (budget %.3f s)",
                              (budget / scale + 0.25) * scale, budget);
            // Gives the least the frame would have taken in the window: (0.04 / 8 + 0.25) * 8 =
            // 2.04 s for a budget of 0.04 s and a scale of 8. It must come before finish, which
            // sets the phase to IDLE.
            last.seconds = phase == DRAWING ? (budget / scale + 0.25) * scale : 0;
            kill();
            finish(Result::TOO_SLOW, why);
            // Ready for the next trial at once.
            spawn();
            break;
        }
        if (now() >= until)
            break;
    }
    return phase == IDLE;
}

namespace {

// Makes a texture for the given target in the current context and leaves it bound there. The
// caller owns it.
GLuint standIn(GLenum target)
{
    // Mid-grey texels of a modest size: the frame's cost is the shader's, not the textures'.
    static const std::vector<unsigned char> grey(64 * 64 * 128 * 4, 128);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D)
        glTexImage3D(target, 0, GL_RGBA8, 64, 64, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
    else if (target == GL_TEXTURE_CUBE_MAP)
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         grey.data());
    else
        glTexImage2D(target, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
    // The default minifying filter reads mipmaps. With level 0 alone the texture would be
    // incomplete, and sampling it would not give the grey.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return texture;
}

std::string logOf(GLuint id, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string log(static_cast<std::size_t>(length), '\0');
    if (program)
        glGetProgramInfoLog(id, length, nullptr, &log[0]);
    else
        glGetShaderInfoLog(id, length, nullptr, &log[0]);
    // The length GL reports includes the closing zero, which must not end up inside the string.
    log.resize(std::strlen(log.c_str()));
    return log;
}

// The trial process's GL: a hidden context, a quad, stand-in textures of each sampler type and a
// framebuffer of the requested size.
class TrialContext {
public:
    TrialContext() : window("shader trial", 16, 16, GLWindow::HIDDEN)
    {
        if (!window.isOpen())
            return;
        // Each corner is four floats, a position in -1..1 and the same corner in 0..1, ordered as
        // a fan. A tried vertex shader gets them at locations 0 and 1.
        static const float quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, 1, 0, 1};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        texture2D = standIn(GL_TEXTURE_2D);
        textureArray = standIn(GL_TEXTURE_2D_ARRAY);
        texture3D = standIn(GL_TEXTURE_3D);
        textureCube = standIn(GL_TEXTURE_CUBE_MAP);
        glGenFramebuffers(1, &framebuffer);
        glGenTextures(1, &target);
        glDisable(GL_DEPTH_TEST);
    }

    ~TrialContext()
    {
        const GLuint textures[] = {texture2D, textureArray, texture3D, textureCube, target};
        glDeleteTextures(5, textures);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
    }
    TrialContext(const TrialContext&) = delete;
    TrialContext& operator=(const TrialContext&) = delete;

    bool isOpen() const { return window.isOpen(); }
    const std::string& getError() const { return window.getError(); }

    void resize(int w, int h)
    {
        // The first request always gets past this, as the stored size starts at 0 and serveOn
        // refuses sizes below 1. Nothing here binds another framebuffer, so skipping the rest
        // leaves the right one bound.
        if (w == width && h == height)
            return;
        width = w;
        height = h;
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    }

    // Points every sampler of the current program at a stand-in of its type, on units of their own.
    void bindSamplers(GLuint program)
    {
        // The program must be in use already, because glUniform1i below acts on the current one.
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        int unit = 0;
        for (GLint i = 0; i < count; ++i) {
            char name[256];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
            GLuint texture = 0;
            GLenum bindTarget = 0;
            if (type == GL_SAMPLER_2D) {
                texture = texture2D;
                bindTarget = GL_TEXTURE_2D;
            } else if (type == GL_SAMPLER_2D_ARRAY) {
                texture = textureArray;
                bindTarget = GL_TEXTURE_2D_ARRAY;
            } else if (type == GL_SAMPLER_3D) {
                texture = texture3D;
                bindTarget = GL_TEXTURE_3D;
            } else if (type == GL_SAMPLER_CUBE) {
                texture = textureCube;
                bindTarget = GL_TEXTURE_CUBE_MAP;
            } else {
                continue;
            }
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(bindTarget, texture);
            // Samplers start out at unit 0, and a draw fails when two of different types share a
            // unit, so each gets the next free number.
            glUniform1i(glGetUniformLocation(program, name), unit);
            ++unit;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    // Draws the quad into a viewport of w x h and waits for it; the seconds it took.
    double draw(int w, int h)
    {
        glViewport(0, 0, w, h);
        const double start = now();
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // glDrawArrays may return before anything is drawn; without glFinish the clock would
        // measure just the handing over.
        glFinish();
        return now() - start;
    }

private:
    GLWindow window;
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint texture2D = 0;
    GLuint textureArray = 0;
    GLuint texture3D = 0;
    GLuint textureCube = 0;
    GLuint framebuffer = 0;
    GLuint target = 0;
    int width = 0;
    int height = 0;
};

// Sets a uniform of the current program. The number of array elements follows from the values: 6
// values of 3 components make 2 elements, and with 7 the last is left out. A location of -1 is
// usual for a uniform the compiler dropped, and is passed over.
void setUniform(GLint location, bool integer, int components, const std::vector<double>& values)
{
    if (location < 0 || components < 1 || components > 4 || values.empty())
        return;
    const GLsizei count = static_cast<GLsizei>(values.size() / static_cast<std::size_t>(components));
    if (integer) {
        std::vector<GLint> v(values.begin(), values.end());
        // GLEW's function names are pointers filled in at run time, so the table is built on each
        // call rather than once as a constant.
        void (*set[])(GLint, GLsizei, const GLint*) = {glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv};
        set[components - 1](location, count, v.data());
    } else {
        std::vector<GLfloat> v(values.begin(), values.end());
        void (*set[])(GLint, GLsizei, const GLfloat*) = {glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv};
        set[components - 1](location, count, v.data());
    }
}

} // namespace

// Without video, the NO_GL reply goes out before any request is read; the studio finds it while
// waiting on its first trial.
int ShaderTrial::serve(int in, int out)
{
    std::string error;
    if (!GLWindow::initHiddenVideo(error)) {
        TrialPacket reply;
        reply.putInt(NO_GL);
        reply.putString(error);
        reply.send(out);
        return 1;
    }
    // The context lives inside serveOn, so its window and GL objects are gone before SDL_Quit
    // takes down the video system under them.
    const int status = serveOn(in, out);
    SDL_Quit();
    return status;
}

int ShaderTrial::serveOn(int in, int out)
{
    TrialContext context;
    if (!context.isOpen()) {
        TrialPacket reply;
        reply.putInt(NO_GL);
        reply.putString(context.getError());
        reply.send(out);
        return 1;
    }
    TrialPacket request;
    // Ends when the studio closes its end of the pipe, so the process does not outlive the studio
    // for long.
    while (TrialPacket::receive(in, request)) {
        const int width = static_cast<int>(request.getInt());
        const int height = static_cast<int>(request.getInt());
        const std::int64_t stageCount = request.getInt();
        // Checked before any of the numbers is used. A request outside these bounds ends the
        // process, which the studio notices as a closed pipe.
        if (!request.isGood() || width < 1 || height < 1 || width > 16384 || height > 16384 || stageCount < 0 ||
            stageCount > 8)
            break;
        TrialPacket built;
        built.putInt(BUILT);
        const GLuint program = glCreateProgram();
        bool compiled = true;
        // Goes on after a stage that failed, so that every stage has its log and the reply holds
        // as many pairs as the studio expects.
        for (std::int64_t i = 0; i < stageCount; ++i) {
            const GLenum type = static_cast<GLenum>(request.getInt());
            const std::string source = request.getString();
            const GLuint shader = glCreateShader(type);
            // Stays 0 when the driver refuses the stage type, so that case counts as a failed
            // compile.
            GLint status = 0;
            if (shader) {
                const char* text = source.c_str();
                glShaderSource(shader, 1, &text, nullptr);
                glCompileShader(shader);
                glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
                glAttachShader(program, shader);
            }
            built.putInt(status ? 1 : 0);
            built.putString(shader ? logOf(shader, false) : "not a shader stage this driver has");
            compiled = compiled && status;
            // An attached shader is just marked here; GL frees it when the program is deleted.
            glDeleteShader(shader);
        }
        GLint linked = 0;
        if (compiled) {
            glLinkProgram(program);
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
        }
        built.putInt(linked ? 1 : 0);
        built.putString(compiled ? logOf(program, true) : "");
        // Sent before any drawing, so the studio has the logs and starts the next deadline even if
        // the draw never ends.
        if (!request.isGood() || !built.send(out))
            break;
        if (linked) {
            glUseProgram(program);
            const std::int64_t uniformCount = request.getInt();
            for (std::int64_t i = 0; i < uniformCount && request.isGood(); ++i) {
                const std::string name = request.getString();
                const bool integer = request.getInt() != 0;
                const int components = static_cast<int>(request.getInt());
                const std::int64_t count = request.getInt();
                std::vector<double> values;
                for (std::int64_t j = 0; j < count && j < 4096 && request.isGood(); ++j)
                    values.push_back(request.getDouble());
                setUniform(glGetUniformLocation(program, name.c_str()), integer, components, values);
            }
            context.resize(width, height);
            context.bindSamplers(program);
            TrialPacket warmed;
            warmed.putInt(WARMED);
            // Drivers often put off part of their work until a program first draws. One pixel
            // brings that out here and keeps it from the timed frame below.
            warmed.putDouble(context.draw(1, 1));
            if (!warmed.send(out))
                break;
            TrialPacket drawn;
            drawn.putInt(DRAWN);
            drawn.putDouble(context.draw(width, height));
            if (!drawn.send(out))
                break;
            // A program in use is not freed until it is released, so this comes before the delete.
            glUseProgram(0);
        }
        glDeleteProgram(program);
    }
    return 0;
}

} // namespace zf_engine
