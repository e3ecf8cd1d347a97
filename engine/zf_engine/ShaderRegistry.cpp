/*
 * Keeps one process-wide record of shader sources and of programs, and swaps a rebuilt GL program
 * into one that is in use. Programs are held by weak pointers under rising keys, so being listed
 * here keeps none of them alive. One mutex covers the record, while a separate atomic counter
 * tells pollers that the list may have changed. A rebuild goes through adopt: it finds the program
 * by key, copies uniform values and block bindings from the old build to the new one, then
 * exchanges the two GL names. Listing programs and adopting one both call GL, so they need the
 * context current.
 */
#include "ShaderRegistry.h"

#include "ShaderProgram.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zf_engine {

namespace {

// Built on first use and never destroyed, so that programs destroyed at exit still find it.
struct Records {
    // Guards the three members below; the functions of this file hold it whenever they touch them.
    std::mutex mutex;
    std::vector<ShaderRegistry::File> files;
    // Ordered by key, and keys only rise, so walking the map gives the oldest program first.
    std::map<unsigned long, std::weak_ptr<ShaderProgram::Owner>> programs;
    unsigned long nextKey = 1;
};

Records& records()
{
    static Records* all = new Records;
    return *all;
}

// Kept outside the mutex, so that generation() can be polled without waiting for whoever holds the
// record.
std::atomic<unsigned long> changes{0};

// How a uniform's value is read and set: the scalar its GL type is made of and its shape (a vector has
// one column).
struct Shape {
    // The GL type looked up in shapeOf; 0 in the entry that samplers and images share.
    GLenum type;
    char scalar; // 'f' float, 'd' double, 'i' int, bool, sampler or image, 'u' unsigned
    int columns;
    int rows;
};

// Finds how to copy a uniform of this GL type: first in the table of numeric types, then among the
// samplers and images. Null for a type in neither, an atomic counter for example, and the caller
// then leaves that uniform alone. The result points to static data and stays valid.
const Shape* shapeOf(GLenum type)
{
    // GL names a matrix by columns, then rows: GL_FLOAT_MAT2x3 is 2 columns of 3 rows, hence 2, 3
    // here. Swapping the two would pick the wrong setter in copyValue.
    static const Shape shapes[] = {
        {GL_FLOAT, 'f', 1, 1}, {GL_FLOAT_VEC2, 'f', 1, 2}, {GL_FLOAT_VEC3, 'f', 1, 3}, {GL_FLOAT_VEC4, 'f', 1, 4},
        {GL_DOUBLE, 'd', 1, 1}, {GL_DOUBLE_VEC2, 'd', 1, 2}, {GL_DOUBLE_VEC3, 'd', 1, 3}, {GL_DOUBLE_VEC4, 'd', 1, 4},
        {GL_INT, 'i', 1, 1}, {GL_INT_VEC2, 'i', 1, 2}, {GL_INT_VEC3, 'i', 1, 3}, {GL_INT_VEC4, 'i', 1, 4},
        {GL_BOOL, 'i', 1, 1}, {GL_BOOL_VEC2, 'i', 1, 2}, {GL_BOOL_VEC3, 'i', 1, 3}, {GL_BOOL_VEC4, 'i', 1, 4},
        {GL_UNSIGNED_INT, 'u', 1, 1}, {GL_UNSIGNED_INT_VEC2, 'u', 1, 2}, {GL_UNSIGNED_INT_VEC3, 'u', 1, 3},
        {GL_UNSIGNED_INT_VEC4, 'u', 1, 4},
        {GL_FLOAT_MAT2, 'f', 2, 2}, {GL_FLOAT_MAT2x3, 'f', 2, 3}, {GL_FLOAT_MAT2x4, 'f', 2, 4},
        {GL_FLOAT_MAT3x2, 'f', 3, 2}, {GL_FLOAT_MAT3, 'f', 3, 3}, {GL_FLOAT_MAT3x4, 'f', 3, 4},
        {GL_FLOAT_MAT4x2, 'f', 4, 2}, {GL_FLOAT_MAT4x3, 'f', 4, 3}, {GL_FLOAT_MAT4, 'f', 4, 4},
        {GL_DOUBLE_MAT2, 'd', 2, 2}, {GL_DOUBLE_MAT2x3, 'd', 2, 3}, {GL_DOUBLE_MAT2x4, 'd', 2, 4},
        {GL_DOUBLE_MAT3x2, 'd', 3, 2}, {GL_DOUBLE_MAT3, 'd', 3, 3}, {GL_DOUBLE_MAT3x4, 'd', 3, 4},
        {GL_DOUBLE_MAT4x2, 'd', 4, 2}, {GL_DOUBLE_MAT4x3, 'd', 4, 3}, {GL_DOUBLE_MAT4, 'd', 4, 4},
    };
    // Samplers and images hold the unit they read, an int.
    static const GLenum units[] = {
        GL_SAMPLER_1D, GL_SAMPLER_2D, GL_SAMPLER_3D, GL_SAMPLER_CUBE, GL_SAMPLER_1D_SHADOW, GL_SAMPLER_2D_SHADOW,
        GL_SAMPLER_1D_ARRAY, GL_SAMPLER_2D_ARRAY, GL_SAMPLER_1D_ARRAY_SHADOW, GL_SAMPLER_2D_ARRAY_SHADOW,
        GL_SAMPLER_2D_MULTISAMPLE, GL_SAMPLER_2D_MULTISAMPLE_ARRAY, GL_SAMPLER_CUBE_SHADOW, GL_SAMPLER_BUFFER,
        GL_SAMPLER_2D_RECT, GL_SAMPLER_2D_RECT_SHADOW, GL_SAMPLER_CUBE_MAP_ARRAY, GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW,
        GL_INT_SAMPLER_1D, GL_INT_SAMPLER_2D, GL_INT_SAMPLER_3D, GL_INT_SAMPLER_CUBE, GL_INT_SAMPLER_1D_ARRAY,
        GL_INT_SAMPLER_2D_ARRAY, GL_INT_SAMPLER_2D_MULTISAMPLE, GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY,
        GL_INT_SAMPLER_BUFFER, GL_INT_SAMPLER_2D_RECT, GL_INT_SAMPLER_CUBE_MAP_ARRAY, GL_UNSIGNED_INT_SAMPLER_1D,
        GL_UNSIGNED_INT_SAMPLER_2D, GL_UNSIGNED_INT_SAMPLER_3D, GL_UNSIGNED_INT_SAMPLER_CUBE,
        GL_UNSIGNED_INT_SAMPLER_1D_ARRAY, GL_UNSIGNED_INT_SAMPLER_2D_ARRAY, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE,
        GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, GL_UNSIGNED_INT_SAMPLER_BUFFER,
        GL_UNSIGNED_INT_SAMPLER_2D_RECT, GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY,
        GL_IMAGE_1D, GL_IMAGE_2D, GL_IMAGE_3D, GL_IMAGE_2D_RECT, GL_IMAGE_CUBE, GL_IMAGE_BUFFER, GL_IMAGE_1D_ARRAY,
        GL_IMAGE_2D_ARRAY, GL_IMAGE_CUBE_MAP_ARRAY, GL_IMAGE_2D_MULTISAMPLE, GL_IMAGE_2D_MULTISAMPLE_ARRAY,
        GL_INT_IMAGE_1D, GL_INT_IMAGE_2D, GL_INT_IMAGE_3D, GL_INT_IMAGE_2D_RECT, GL_INT_IMAGE_CUBE,
        GL_INT_IMAGE_BUFFER, GL_INT_IMAGE_1D_ARRAY, GL_INT_IMAGE_2D_ARRAY, GL_INT_IMAGE_CUBE_MAP_ARRAY,
        GL_INT_IMAGE_2D_MULTISAMPLE, GL_INT_IMAGE_2D_MULTISAMPLE_ARRAY, GL_UNSIGNED_INT_IMAGE_1D,
        GL_UNSIGNED_INT_IMAGE_2D, GL_UNSIGNED_INT_IMAGE_3D, GL_UNSIGNED_INT_IMAGE_2D_RECT,
        GL_UNSIGNED_INT_IMAGE_CUBE, GL_UNSIGNED_INT_IMAGE_BUFFER, GL_UNSIGNED_INT_IMAGE_1D_ARRAY,
        GL_UNSIGNED_INT_IMAGE_2D_ARRAY, GL_UNSIGNED_INT_IMAGE_CUBE_MAP_ARRAY, GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE,
        GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY,
    };
    // One entry serves all of them, because copyValue looks at the scalar and the shape and not at
    // the type.
    static const Shape unit = {0, 'i', 1, 1};
    for (const Shape& shape : shapes)
        if (shape.type == type)
            return &shape;
    return std::find(std::begin(units), std::end(units), type) != std::end(units) ? &unit : nullptr;
}

// Reads the value at `from`'s location and sets it at `to`'s, in `to` (which need not be current).
void copyValue(GLuint from, GLint source, GLuint to, GLint target, const Shape& shape)
{
    // Index into the vector setters, which are listed by length: a vec3 has 3 rows and takes entry
    // 2, the 3fv setter.
    const int vector = shape.rows - 1;
    // Index into the nine matrix setters, three row counts for each column count from 2 to 4. A
    // mat3x4 gives (3 - 2) * 3 + (4 - 2) = 5, the 3x4 setter. With one column the result is
    // negative and is not used.
    const int matrix = (shape.columns - 2) * 3 + (shape.rows - 2);
    if (shape.scalar == 'f') {
        // Room for the largest shape, a 4x4 matrix; glGetUniformfv writes as many values as the
        // uniform has.
        GLfloat value[16] = {};
        glGetUniformfv(from, source, value);
        // GLEW's names are function pointers loaded at run time, so the table is filled on each
        // call. Setters of different lengths share one signature and fit one array.
        const PFNGLPROGRAMUNIFORM1FVPROC vectors[] = {glProgramUniform1fv, glProgramUniform2fv, glProgramUniform3fv,
                                                      glProgramUniform4fv};
        const PFNGLPROGRAMUNIFORMMATRIX2FVPROC matrices[] = {
            glProgramUniformMatrix2fv,   glProgramUniformMatrix2x3fv, glProgramUniformMatrix2x4fv,
            glProgramUniformMatrix3x2fv, glProgramUniformMatrix3fv,   glProgramUniformMatrix3x4fv,
            glProgramUniformMatrix4x2fv, glProgramUniformMatrix4x3fv, glProgramUniformMatrix4fv};
        // GL returns a matrix column by column and takes it back the same way, so GL_FALSE, no
        // transposing, keeps it as it was.
        if (shape.columns == 1)
            vectors[vector](to, target, 1, value);
        else
            matrices[matrix](to, target, 1, GL_FALSE, value);
    } else if (shape.scalar == 'd') {
        GLdouble value[16] = {};
        glGetUniformdv(from, source, value);
        const PFNGLPROGRAMUNIFORM1DVPROC vectors[] = {glProgramUniform1dv, glProgramUniform2dv, glProgramUniform3dv,
                                                      glProgramUniform4dv};
        const PFNGLPROGRAMUNIFORMMATRIX2DVPROC matrices[] = {
            glProgramUniformMatrix2dv,   glProgramUniformMatrix2x3dv, glProgramUniformMatrix2x4dv,
            glProgramUniformMatrix3x2dv, glProgramUniformMatrix3dv,   glProgramUniformMatrix3x4dv,
            glProgramUniformMatrix4x2dv, glProgramUniformMatrix4x3dv, glProgramUniformMatrix4dv};
        if (shape.columns == 1)
            vectors[vector](to, target, 1, value);
        else
            matrices[matrix](to, target, 1, GL_FALSE, value);
    } else if (shape.scalar == 'i') {
        // Four are enough: the shape table has no integer matrices. A bool comes back as 0 or 1
        // and is set through the same integer call.
        GLint value[4] = {};
        glGetUniformiv(from, source, value);
        const PFNGLPROGRAMUNIFORM1IVPROC vectors[] = {glProgramUniform1iv, glProgramUniform2iv, glProgramUniform3iv,
                                                      glProgramUniform4iv};
        vectors[vector](to, target, 1, value);
    } else {
        GLuint value[4] = {};
        glGetUniformuiv(from, source, value);
        const PFNGLPROGRAMUNIFORM1UIVPROC vectors[] = {glProgramUniform1uiv, glProgramUniform2uiv,
                                                       glProgramUniform3uiv, glProgramUniform4uiv};
        vectors[vector](to, target, 1, value);
    }
}

// Asks glIsProgram first, so that 0 or a name that is no program gives false without raising a GL
// error.
bool linked(GLuint program)
{
    GLint status = 0;
    if (glIsProgram(program))
        glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

// Gives the program `to` what the scene set in `from`: each active uniform of `to` that `from` has
// with the same name and type, element by element, and the binding of each uniform block of the same
// name. A rebuild would otherwise start from the defaults and lose what was set only once.
void carryValues(GLuint from, GLuint to)
{
    // Uniform values can be read and set only in linked programs. The pointer is null where GL
    // does not offer glProgramUniform; the new build then keeps its own defaults and block
    // bindings.
    if (!linked(from) || !linked(to) || !glProgramUniform1fv)
        return;
    GLint longest = 0, longestTo = 0, count = 0;
    glGetProgramiv(from, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    glGetProgramiv(to, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longestTo);
    // One buffer serves both programs, sized for the longer of their longest names; GL counts the
    // terminating zero in these lengths. The 1 keeps it from being empty when neither program has
    // uniforms.
    std::string name(static_cast<std::size_t>(std::max({longest, longestTo, 1})), '\0');
    struct Active {
        GLenum type;
        GLint size;
    };
    // Uniforms of the old build by name, since the same uniform can have another index in the new
    // one.
    std::map<std::string, Active> old;
    glGetProgramiv(from, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        Active active = {0, 0};
        glGetActiveUniform(from, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &active.size,
                           &active.type, &name[0]);
        // Cut to the reported length, as the buffer may still hold the tail of a longer name read
        // before.
        old.emplace(name.substr(0, static_cast<std::size_t>(length)), active);
    }
    glGetProgramiv(to, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(to, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type,
                           &name[0]);
        const std::string found = name.substr(0, static_cast<std::size_t>(length));
        const auto same = old.find(found);
        const Shape* shape = shapeOf(type);
        // A uniform whose type changed, from float to vec2 for example, starts from the new
        // build's default.
        if (same == old.end() || same->second.type != type || !shape)
            continue;
        // An array is named by its first element, "name[0]"; the others are asked for by index.
        const bool array = found.size() > 3 && found.compare(found.size() - 3, 3, "[0]") == 0;
        const std::string base = array ? found.substr(0, found.size() - 3) : found;
        // Only elements both builds have: an array that goes from 8 to 4 copies 4, and one that
        // goes from 4 to 8 copies 4 and leaves the rest at their defaults.
        const GLint elements = array ? std::min(size, same->second.size) : 1;
        for (GLint element = 0; element < elements; ++element) {
            const std::string item = array ? base + "[" + std::to_string(element) + "]" : found;
            // Members of a uniform block have no location: their values are in the block's buffer.
            const GLint source = glGetUniformLocation(from, item.c_str());
            // Asked of each program separately, because linking assigns locations anew.
            const GLint target = glGetUniformLocation(to, item.c_str());
            if (source >= 0 && target >= 0)
                copyValue(from, source, to, target, *shape);
        }
    }
    // For blocks only the binding point number is carried. The buffer bound to that point belongs
    // to the context and is not touched.
    GLint blocks = 0;
    glGetProgramiv(to, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; i < blocks; ++i) {
        GLint length = 0;
        glGetActiveUniformBlockiv(to, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_NAME_LENGTH, &length);
        // The length includes the terminating zero, which the resize below removes again.
        std::string block(static_cast<std::size_t>(std::max(length, 1)), '\0');
        GLsizei written = 0;
        glGetActiveUniformBlockName(to, static_cast<GLuint>(i), length, &written, &block[0]);
        block.resize(static_cast<std::size_t>(written));
        // The block is looked up by name, as its index in the old build may differ from i.
        const GLuint index = glGetUniformBlockIndex(from, block.c_str());
        if (index == GL_INVALID_INDEX)
            continue;
        GLint binding = 0;
        glGetActiveUniformBlockiv(from, index, GL_UNIFORM_BLOCK_BINDING, &binding);
        glUniformBlockBinding(to, static_cast<GLuint>(i), static_cast<GLuint>(binding));
    }
}

} // namespace

// Replaces the text in place when the path is known, so a file keeps its position from the first
// reading. Paths are compared as plain strings: two spellings of one file make two entries.
void ShaderRegistry::recordFile(const std::string& path, const std::string& text)
{
    Records& all = records();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (File& file : all.files)
        if (file.path == path) {
            file.text = text;
            return;
        }
    all.files.push_back({path, text});
}

// Returns a copy made under the lock, so the caller can go through it while other files are
// recorded.
std::vector<ShaderRegistry::File> ShaderRegistry::files()
{
    Records& all = records();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.files;
}

unsigned long ShaderProgram::enrol(const std::shared_ptr<Owner>& owner)
{
    Records& all = records();
    std::lock_guard<std::mutex> lock(all.mutex);
    ++changes;
    // Entries of programs gone are dropped as new ones come, so the map stays as large as what lives.
    for (auto it = all.programs.begin(); it != all.programs.end();)
        it = it->second.expired() ? all.programs.erase(it) : std::next(it);
    // Keys are not reused, so one kept after its program is gone finds nothing in adopt rather
    // than a newer program.
    const unsigned long key = all.nextKey++;
    all.programs.emplace(key, owner);
    return key;
}

void ShaderRegistry::recordChange()
{
    ++changes;
}

unsigned long ShaderRegistry::generation()
{
    return changes.load();
}

// Locking the weak pointer both tests that the program lives and keeps it alive while GL is asked
// about it.
std::vector<ShaderRegistry::Program> ShaderRegistry::programs()
{
    Records& all = records();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<Program> live;
    for (const auto& entry : all.programs)
        if (const std::shared_ptr<ShaderProgram::Owner> owner = entry.second.lock()) {
            // Stays 0, which reads as not linked, if GL rejects the query.
            GLint status = 0;
            glGetProgramiv(owner->id, GL_LINK_STATUS, &status);
            live.push_back({entry.first, owner->stages, status == GL_TRUE});
        }
    return live;
}

bool ShaderRegistry::adopt(unsigned long key, ShaderProgram& next)
{
    // Holds the program alive after the mutex is released, so the GL work below runs without
    // blocking the record.
    std::shared_ptr<ShaderProgram::Owner> owner;
    {
        Records& all = records();
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto found = all.programs.find(key);
        if (found != all.programs.end())
            owner = found->second.lock();
    }
    // Refuses a program that is gone, a `next` that was moved from, and a `next` that is a copy of
    // the program itself.
    if (!owner || !next.owner || owner == next.owner)
        return false;
    // Must come before the swap, while owner->id still names the old build that has the values.
    carryValues(owner->id, next.owner->id);
    // Copies of the program share this Owner, so they all see the new name at once. The stage
    // lists are not exchanged, and the swap takes place even when carryValues had nothing it could
    // copy.
    std::swap(owner->id, next.owner->id);
    return true;
}

} // namespace zf_engine
