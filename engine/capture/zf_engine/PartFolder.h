// The folder of an image sequence (--png DIR), written as a part folder of the run's own beside DIR
// (DIR.<pid>.<random>.part, made exclusively) and renamed onto DIR only when every file is in it;
// abandoned, interrupted or failed, the part folder goes with everything in it, and DIR is untouched.
#pragma once

#include <string>

namespace zf_engine {

// Owns its part folder: not copyable.
class PartFolder {
public:
    // Whether DIR may be written: it does not exist, or replace is set and it is a folder that holds
    // nothing but what a capture writes (frame_NNNNNN.png, sound.wav). Otherwise false with the reason.
    static bool check(const std::string& dir, bool replace, std::string& error);

    PartFolder(const std::string& dir, bool replace);
    ~PartFolder();
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    bool isOpen() const { return open; }
    const std::string& getError() const { return error; }
    // Where the files go until commit.
    const std::string& getPartPath() const { return partPath; }

    // Renames the part folder onto DIR (replacing a capture's folder there only if replace was set).
    // False with the reason, the part folder removed.
    bool commit();
    // Removes the part folder and what is in it. Harmless when not open.
    void abandon();

private:
    std::string dir;
    bool replace;
    std::string partPath;
    bool open;
    std::string error;
};

} // namespace zf_engine
