/*
 * Decides whether a tool may start by looking at the data folder first and then trying to open
 * each file in a fixed list. The list is gone through to its end even after a failure, so that one
 * line can name the first missing file and count the others.
 */
#include "DataFolder.h"

#include "Choreography.h"
#include "ToolArguments.h"

#include <zf_engine/InputFile.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool DataFolder::check(bool withMusic, std::string& problem)
{
    problem.clear();
    const char* const hint = "scripts/data.sh makes it; run from the top of the checkout";
    struct stat folder = {};
    // stat follows symbolic links, so a link to a folder passes as the folder itself.
    if (stat("data", &folder) != 0) {
        problem = std::string("data/: ") + (errno == ENOENT ? "no such folder here" : std::strerror(errno)) + " (" +
                  hint + ")";
        return false;
    }
    if (!S_ISDIR(folder.st_mode)) {
        problem = std::string("data/: not a folder (") + hint + ")";
        return false;
    }
    std::vector<std::string> files = {"data/shaders/ubershader.vs", "data/shaders/ubershader.fs",
                                      "data/shaders/startrailstack.vs", "data/shaders/startrailstack.fs",
                                      "data/textures/duskmere.jpg", "data/textures/preface.jpg"};
    // The numbers run on without gaps from firstPhotoNumber and are not padded with zeros.
    for (int i = 0; i < Choreography::photoCount; ++i)
        files.push_back("data/textures/IMG_" + std::to_string(Choreography::firstPhotoNumber + i) + ".JPG");
    if (withMusic)
        files.push_back(ToolArguments::musicPath);
    int missing = 0;
    std::string first;
    for (const std::string& path : files) {
        zf_engine::InputFile file(path.c_str());
        if (file.isOpen())
            continue;
        // The count is tested before it goes up, so only the first failure leaves its text.
        if (missing++ == 0)
            first = path + ": " + file.getError();
    }
    if (missing == 0)
        return true;
    problem = first;
    // With three files missing, the first is named and the line adds "and 2 more".
    if (missing > 1)
        problem += " (and " + std::to_string(missing - 1) + " more files of data/)";
    problem += std::string("; scripts/data.sh makes data/");
    return false;
}
