/*
 * Reads the configuration file through a fixed line buffer at construction, then answers the
 * getters by lookup in the members.
 */
#include "Config.h"

#include "InputFile.h"

#include <cstdio>
#include <istream>
#include <stdexcept>

namespace zf_engine {

Config::Config(const char* path)
{
    // A null path leaves the tables empty and opens nothing.
    if (!path)
        return;
    InputFile file(path);
    if (!file.isOpen()) {
        // Any other failure to open passes silently.
        if (file.getStatus() == InputFile::NOT_REGULAR)
            std::fprintf(stderr, "Config::Config(): %s: %s\n", path, file.getError().c_str());
        return;
    }
    std::istream in(file.streamBuffer());
    char line[200];
    while (in.good())
        in.getline(line, sizeof line);
}

std::string Config::getMusic() const
{
    return music;
}

ShaderProgram Config::getShader(std::string name) const
{
    // Uses find because operator[] would insert a missing name and cannot be called in a const
    // method.
    const auto entry = shaders.find(name);
    if (entry == shaders.end())
        throw std::out_of_range("Config::getShader(): no shader named \"" + name + "\"");
    return entry->second;
}

unsigned int Config::getTexture(std::string name) const
{
    const auto entry = textures.find(name);
    if (entry == textures.end())
        throw std::out_of_range("Config::getTexture(): no texture named \"" + name + "\"");
    return entry->second;
}

} // namespace zf_engine
