// A linked GL program built from GLSL files, with uniform setters by name and a texture-unit counter
// that hands out units to sampler uniforms.
#pragma once

#include "Matrix.h"
#include "ShaderRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace zf_engine {

class Texture;

// Copies share one GL program (they can live in containers and be handed out by value); the last copy
// to be destroyed deletes it. Every program is in the ShaderRegistry with the files it was built from,
// so that the studio can rebuild it in place when they change.
class ShaderProgram {
public:
    ShaderProgram();
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = default;
    ShaderProgram& operator=(const ShaderProgram&) = default;
    ShaderProgram(ShaderProgram&&) = default;
    ShaderProgram& operator=(ShaderProgram&&) = default;

    // Compiles the file as a stage of the given GL type and attaches it; failures print and go on.
    void addShader(const char* path, unsigned int type);
    // The same with #define lines placed after the file's #version line (see Shader): one source
    // built into several programs that each leave out what they do not use.
    void addShader(const char* path, unsigned int type, const std::string& defines);
    // Links, then validates, printing "Link error" or "Validate error" with the log on failure.
    void compile();
    // Makes the program current and restarts the texture units at 0.
    void use();
    unsigned int getProgramID() const;
    // Whether the last link succeeded; false before one.
    bool isLinked() const;

    // The setters act on the current program; a name the program lacks is ignored silently.
    void setParam(const char* name, float value);
    void setParam(const char* name, int value);
    void setParam(const char* name, float x, float y);
    // One 4x4 matrix, untransposed, in the order the matrix stores it.
    void setParam(const char* name, Matrix value);

    // Binds the texture to GL_TEXTURE_2D of the next texture unit and points the sampler at that unit.
    void addTexture(const char* sampler, unsigned int texture);
    void addTexture(const char* sampler, Texture* texture);

    // What the copies share: the GL program, which the registry may swap for a rebuilt one, and the
    // stages it was built from.
    struct Owner {
        unsigned int id = 0;
        std::vector<ShaderRegistry::Stage> stages;
        ~Owner();
    };

private:
    friend class ShaderRegistry;
    // Enters a new program in the registry; its key there.
    static unsigned long enrol(const std::shared_ptr<Owner>& owner);
    void attach(const char* path, unsigned int type, const std::string& defines);
    // The GL program; 0 in a program moved from.
    unsigned int id() const { return owner ? owner->id : 0; }

    // The unit the next addTexture hands out, counted from 0 for GL_TEXTURE0.
    int textureUnit;
    std::shared_ptr<Owner> owner;
};

} // namespace zf_engine
