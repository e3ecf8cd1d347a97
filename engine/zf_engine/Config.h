// The engine's configuration object: shader programs and textures by name, and the music path. The
// file is read through but not interpreted, so the tables stay empty and the music path is "".
#pragma once

#include "ShaderProgram.h"

#include <string>
#include <unordered_map>

namespace zf_engine {

class Config {
public:
    // Reads the file line by line (at most 199 characters a line; a longer one ends the reading). A file
    // that cannot be opened gives the same object as any other, and so does a path that names no regular
    // file, with one line on standard error.
    explicit Config(const char* path);

    std::string getMusic() const;
    // Both throw std::out_of_range for a name that is not in the table.
    ShaderProgram getShader(std::string name) const;
    unsigned int getTexture(std::string name) const;

private:
    std::unordered_map<std::string, ShaderProgram> shaders;
    std::unordered_map<std::string, unsigned int> textures;
    std::string music;
};

} // namespace zf_engine
