// The one place tests write files: a folder of the running test's own under $TMPDIR (or /tmp), removed
// with everything in it when the test passes, and kept, its path printed, when the test failed so that
// its files can be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class ScratchDir {
public:
    // Named after the test, "velmora-<suite>.<test>-XXXXXX", so a kept folder says whose it is and two
    // runs at once never share one.
    ScratchDir()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "no-test";
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
                c = '_';
        const char* tmp = std::getenv("TMPDIR");
        const std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-" + name.substr(0, 160) + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            root = buffer.data();
        else
            ADD_FAILURE() << "cannot make the scratch folder " << pattern << ": " << std::strerror(errno);
    }

    ~ScratchDir()
    {
        if (root.empty())
            return;
        if (testing::Test::HasFailure()) {
            std::fprintf(stderr, "The test's scratch folder is kept: %s\n", root.c_str());
            return;
        }
        // Symbolic links in the folder are removed, never followed.
        std::error_code error;
        std::filesystem::remove_all(root, error);
        if (error)
            std::fprintf(stderr, "cannot remove the scratch folder %s: %s\n", root.c_str(), error.message().c_str());
    }

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return root; }

    // The path of `name` in the folder; nothing is written. Empty when the folder could not be made, so
    // that nothing lands outside it.
    std::string file(const std::string& name) const { return root.empty() ? std::string() : root + "/" + name; }

    // Writes the bytes to `name` in the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        return write(name, bytes.data(), bytes.size());
    }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        return write(name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Makes the folder `name` (with its parents) in the folder and returns its path.
    std::string makeDir(const std::string& name) const
    {
        const std::string path = file(name);
        std::error_code error;
        if (!path.empty())
            std::filesystem::create_directories(path, error);
        if (path.empty() || error)
            ADD_FAILURE() << "cannot make " << path << ": " << error.message();
        return path;
    }

private:
    std::string write(const std::string& name, const char* bytes, size_t size) const
    {
        const std::string path = file(name);
        std::FILE* out = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
        if (!out) {
            ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
            return path;
        }
        const bool written = std::fwrite(bytes, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written)
            ADD_FAILURE() << "cannot write " << path;
        return path;
    }

    std::string root;
};
