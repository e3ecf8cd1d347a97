// Every shader file the engine has read and every program it has built, each stage with the file and
// the defines it came from. The studio reads it to watch exactly the files a production's programs
// were built from, preludes read with Shader::readSource among them, and to rebuild those programs in
// place; nothing keeps a list of shader files by hand.
#pragma once

#include <string>
#include <vector>

namespace zf_engine {

class ShaderProgram;

class ShaderRegistry {
public:
    struct File {
        std::string path; // as it was opened, relative to the working directory of the time
        std::string text; // as read, without its final line end; empty when it could not be read
    };
    struct Stage {
        std::string path;
        unsigned int type; // GL_VERTEX_SHADER...
        std::string defines;
    };
    struct Program {
        unsigned long key;
        std::vector<Stage> stages;
        bool linked; // its last link succeeded (asked of GL: needs the context current)
    };

    // The files read, each once, the first read first; a file read again keeps its latest text.
    static std::vector<File> files();
    // The programs still alive (some copy of the ShaderProgram exists), oldest first.
    static std::vector<Program> programs();
    // A count that moves whenever a program is made, given a stage or linked: what programs() says has
    // changed only when it has, so it can be asked every frame for programs built late.
    static unsigned long generation();
    // Gives the live program `key` the GL program that `next` holds and `next` the one it held, so
    // that every copy of the first draws with the new build and the old one goes with `next`. The new
    // build starts with the values the old one had: every active uniform of the same name and type
    // (each element of an array, samplers' units too) and every uniform block's binding. False when
    // that program is gone.
    static bool adopt(unsigned long key, ShaderProgram& next);

    // What Shader and ShaderProgram record.
    static void recordFile(const std::string& path, const std::string& text);
    static void recordChange();
};

} // namespace zf_engine
