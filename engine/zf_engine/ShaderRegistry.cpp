#include "ShaderRegistry.h"

#include "ShaderProgram.h"

#include <GL/glew.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zf_engine {

namespace {

// Built on first use and never destroyed, so that programs destroyed at exit still find it.
struct Records {
    std::mutex mutex;
    std::vector<ShaderRegistry::File> files;
    std::map<unsigned long, std::weak_ptr<ShaderProgram::Owner>> programs;
    unsigned long nextKey = 1;
};

Records& records()
{
    static Records* all = new Records;
    return *all;
}

} // namespace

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
    // Entries of programs gone are dropped as new ones come, so the map stays as large as what lives.
    for (auto it = all.programs.begin(); it != all.programs.end();)
        it = it->second.expired() ? all.programs.erase(it) : std::next(it);
    const unsigned long key = all.nextKey++;
    all.programs.emplace(key, owner);
    return key;
}

std::vector<ShaderRegistry::Program> ShaderRegistry::programs()
{
    Records& all = records();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<Program> live;
    for (const auto& entry : all.programs)
        if (const std::shared_ptr<ShaderProgram::Owner> owner = entry.second.lock()) {
            GLint status = 0;
            glGetProgramiv(owner->id, GL_LINK_STATUS, &status);
            live.push_back({entry.first, owner->stages, status == GL_TRUE});
        }
    return live;
}

bool ShaderRegistry::adopt(unsigned long key, ShaderProgram& next)
{
    std::shared_ptr<ShaderProgram::Owner> owner;
    {
        Records& all = records();
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto found = all.programs.find(key);
        if (found != all.programs.end())
            owner = found->second.lock();
    }
    if (!owner || owner == next.owner)
        return false;
    std::swap(owner->id, next.owner->id);
    return true;
}

} // namespace zf_engine
