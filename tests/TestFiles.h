// Scratch files for tests that read from disk: written under gtest's temporary directory, one per name.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Writes bytes to a file named after the running test and `name`; returns its path.
inline std::string writeTestFile(const std::string& name, const std::string& bytes)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
    for (char& c : tag)
        if (c == '/')
            c = '_';
    const std::string path = testing::TempDir() + "velmora_" + std::to_string(getpid()) + "_" + tag + "_" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << "cannot write " << path;
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// A path under the temporary directory where no file is.
inline std::string missingTestFile()
{
    return testing::TempDir() + "velmora_no_such_dir/no_such_file";
}
