// The data tree the production loads, checked before a tool starts rendering: without it the tools
// would write black pictures and silent videos and report success.
#pragma once

#include <string>

class DataFolder {
public:
    DataFolder() = delete;

    // Whether data/ in the working folder holds every file the production reads (its shaders, its
    // pictures and all the photos), each an openable regular file; with withMusic, the track too.
    // False with a one-line reason that names the folder or the first file missing and how to make
    // it: "data/: no such folder here (scripts/data.sh makes it; run from the top of the checkout)".
    static bool check(bool withMusic, std::string& problem);
};
