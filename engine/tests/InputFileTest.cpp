// The one way files are opened and read: only regular files, at once whatever the path names, read to
// their real end within a bound that is checked before anything is allocated.
#include <zf_engine/InputFile.h>
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

using zf_engine::InputFile;

namespace {

// Each test gets a folder of its own, removed when the test passed.
class InputFileTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) { return scratch.write(name, bytes); }

    static void append(const std::string& path, const std::string& bytes)
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    ScratchDir scratch;
    const std::string folder = scratch.path();
};

TEST_F(InputFileTest, ReadsARegularFileWithinItsBound)
{
    const std::string bytes = std::string("line one\n\0\xff\x1b", 13) + std::string(200000, 'x');
    const std::string path = write("file", bytes);
    for (std::size_t bound : {bytes.size(), bytes.size() + 1, std::size_t{1} << 30}) {
        InputFile file(path.c_str());
        ASSERT_TRUE(file.isOpen()) << file.getError();
        EXPECT_EQ(file.getError(), "");
        EXPECT_EQ(file.getSize(), static_cast<off_t>(bytes.size()));
        std::string text;
        EXPECT_TRUE(file.readAll(bound, text)) << file.getError();
        EXPECT_EQ(text, bytes) << "bound " << bound;
    }

    InputFile file(path.c_str());
    std::vector<unsigned char> tooMany = {1, 2, 3};
    EXPECT_FALSE(file.readAll(bytes.size() - 1, tooMany));
    EXPECT_EQ(file.getStatus(), InputFile::TOO_LARGE);
    EXPECT_EQ(file.getError(), "too large: " + std::to_string(bytes.size()) + " bytes, at most "
                                   + std::to_string(bytes.size() - 1));
    EXPECT_TRUE(tooMany.empty());
    EXPECT_FALSE(file.isOpen());
}

TEST_F(InputFileTest, EmptyFileReadsAsNothing)
{
    InputFile file(write("empty", "").c_str());
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(file.readAll(100, bytes));
    EXPECT_TRUE(bytes.empty());
}

// A sparse file claims more than it could ever hold in memory: refused from its size, at once.
TEST_F(InputFileTest, HugeSparseFileIsRefusedBeforeAnythingIsAllocated)
{
    const std::string path = write("sparse", "");
    ASSERT_EQ(truncate(path.c_str(), 100LL << 30), 0);
    InputFile file(path.c_str());
    ASSERT_TRUE(file.isOpen());
    EXPECT_FALSE(file.within(1 << 20));
    EXPECT_EQ(file.getError(), "too large: 107374182400 bytes, at most 1048576");
    EXPECT_EQ(file.getStatus(), InputFile::TOO_LARGE);

    InputFile again(path.c_str());
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(again.readAll(1 << 20, bytes));
    EXPECT_EQ(again.getError(), "too large: 107374182400 bytes, at most 1048576");
    EXPECT_EQ(bytes.capacity(), 0u);
}

// The size at the open is a first guess only: the file is read to its real end, and a file that grows
// past the bound while it is read is refused.
TEST_F(InputFileTest, ReadsToTheRealEndAndRefusesAFileThatGrowsPastTheBound)
{
    const std::string path = write("growing", "0123456789");
    {
        InputFile file(path.c_str());
        ASSERT_EQ(file.getSize(), 10);
        append(path, std::string(100000, 'g'));
        std::string text;
        EXPECT_TRUE(file.readAll(200000, text)) << file.getError();
        EXPECT_EQ(text.size(), 100010u);
    }
    {
        InputFile file(path.c_str());
        append(path, std::string(100000, 'h'));
        std::string text;
        EXPECT_TRUE(file.within(200000));
        EXPECT_FALSE(file.readAll(150000, text));
        EXPECT_EQ(file.getStatus(), InputFile::TOO_LARGE);
        EXPECT_EQ(file.getError(), "too large: more than 150000 bytes");
        EXPECT_TRUE(text.empty());
    }
    {
        InputFile file(path.c_str());
        ASSERT_EQ(truncate(path.c_str(), 3), 0);
        std::string text;
        EXPECT_TRUE(file.readAll(300000, text)) << file.getError();
        EXPECT_EQ(text, "012");
    }
}

// A FIFO without a writer would block a plain open for good, /dev/zero never ends: neither is read, and
// the error names what the path is.
TEST_F(InputFileTest, DirectoriesFifosAndDevicesAreRefusedAtOnce)
{
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = folder + "/zero";
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {
        {folder, "not a regular file (a directory)"},
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {link, "not a regular file (a character device)"},
        {"/dev/null", "not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        InputFile file(c.path.c_str());
        EXPECT_FALSE(file.isOpen()) << c.path;
        EXPECT_EQ(file.getStatus(), InputFile::NOT_REGULAR) << c.path;
        EXPECT_EQ(file.getError(), c.error) << c.path;
        std::string text = "kept?";
        EXPECT_FALSE(file.readAll(1 << 20, text)) << c.path;
        EXPECT_EQ(text, "") << c.path;
        char byte = 0;
        EXPECT_EQ(file.read(&byte, 1), -1) << c.path;
        EXPECT_EQ(file.release(), -1) << c.path;
    }
}

TEST_F(InputFileTest, MissingFileCannotBeOpened)
{
    for (const std::string& path : {folder + "/none", folder + "/none/deeper", std::string()}) {
        InputFile file(path.c_str());
        EXPECT_EQ(file.getStatus(), InputFile::CANNOT_OPEN) << path;
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(InputFile((folder + "/none").c_str()).getError(), "cannot open: No such file or directory");
    EXPECT_EQ(InputFile((folder + "/none/deeper").c_str()).getError(), "cannot open: No such file or directory");
    EXPECT_EQ(InputFile(nullptr).getStatus(), InputFile::CANNOT_OPEN);
}

// readAll appends to what read took first, the bound counting both.
TEST_F(InputFileTest, ReadAllAppendsToTheStartReadBefore)
{
    const std::string path = write("parts", "head:the rest");
    InputFile file(path.c_str());
    std::vector<unsigned char> bytes(5);
    ASSERT_EQ(file.read(bytes.data(), bytes.size()), 5);
    EXPECT_TRUE(file.readAll(13, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "head:the rest");

    InputFile tight(path.c_str());
    std::vector<unsigned char> start(5);
    ASSERT_EQ(tight.read(start.data(), start.size()), 5);
    EXPECT_FALSE(tight.readAll(12, start));
    EXPECT_TRUE(start.empty());
}

// The stream buffer carries lines across its chunks, to the end.
TEST_F(InputFileTest, StreamBufferReadsLinesToTheEnd)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_GT(text.size(), 65536u * 2);
    InputFile file(write("lines", text).c_str());
    std::istream in(file.streamBuffer());
    std::string line;
    int count = 0;
    std::string last;
    while (std::getline(in, line)) {
        ++count;
        last = line;
    }
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(last, "line 19999");
}

// The descriptor handed over is open for reading, blocking as a plain open gives it.
TEST_F(InputFileTest, ReleaseHandsOverABlockingDescriptor)
{
    InputFile file(write("handed", "abc").c_str());
    const int fd = file.release();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char bytes[4] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "abc");
    close(fd);
}

} // namespace
