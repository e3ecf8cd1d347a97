// Watches a few files (a program's shader stages) for changes, by looking at their modification
// time, size and inode whenever it is polled. Editors save in several steps (truncate and write, or
// write a copy and rename it over), so a change is reported only once it has settled: the files must
// look the same on two polls in a row.
#pragma once

#include <string>
#include <vector>

namespace zf_engine {

class ShaderWatcher {
public:
    explicit ShaderWatcher(std::vector<std::string> paths);

    // True once per settled change since the last true (or since construction).
    bool poll();
    const std::vector<std::string>& getPaths() const { return paths; }

private:
    struct Stamp {
        bool exists;
        long long modified; // nanoseconds
        long long size;
        unsigned long long inode;
        bool operator==(const Stamp& other) const;
    };
    std::vector<Stamp> look() const;

    std::vector<std::string> paths;
    std::vector<Stamp> reported; // what the last change reported (or construction) saw
    std::vector<Stamp> previous; // what the last poll saw
};

} // namespace zf_engine
