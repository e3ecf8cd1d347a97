/*
 * Checks what Config gives for a missing file and for files of several shapes: the music name is
 * empty and shader and texture lookups throw. One parameterised test runs over the table of files,
 * and a separate one pins the exact exception text.
 */
#include <zf_engine/Config.h>
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using zf_engine::Config;

namespace {

struct FileCase {
    const char* name;
    std::string contents;
    bool create;
};

const FileCase fileCases[] = {
    {"Missing", "", false},
    {"Empty", "", true},
    {"ManyLines", [] {
         // Builds 2000 lines, a music line and a shader line in each round; even so, the test
         // expects no music and no shader.
         std::string text;
         for (int i = 0; i < 1000; ++i)
             text += "music = data/track" + std::to_string(i) + ".mp3\nshader ubershader\n";
         return text;
     }(), true},
    {"LongFirstLine", std::string(250, 'x') + "\nmusic = data/arabiannights.mp3\n", true},
    {"NoFinalNewline", std::string(199, 'y') + "\n" + std::string(199, 'z'), true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileCase.
void PrintTo(const FileCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConfigFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConfigFileTest, TablesStayEmpty)
{
    const FileCase& row = GetParam();
    ScratchDir scratch;
    const std::string path = row.create ? scratch.write("config.txt", row.contents) : scratch.file("config.txt");
    const Config config(path.c_str());
    EXPECT_EQ(config.getMusic(), "");
    for (const char* name : {"", "ubershader", "music"}) {
        EXPECT_THROW(config.getShader(name), std::out_of_range) << '"' << name << '"';
        EXPECT_THROW(config.getTexture(name), std::out_of_range) << '"' << name << '"';
    }
}

// The row name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, ConfigFileTest, ::testing::ValuesIn(fileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigTest, LookupFailureNamesTheKey)
{
    const Config config("tests/fixtures/no-such-config.txt");
    try {
        config.getTexture("sky");
        // Without this, a lookup that returned normally would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Config::getTexture(): no texture named \"sky\"");
    }
}

} // namespace
