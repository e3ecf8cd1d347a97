// Output through a part file of the run's own: only complete files land under their name, and whatever
// OUT names that is not a regular file (a FIFO, a folder, a device node, a link to one) is never
// replaced.
#include <zf_engine/OutputFile.h>
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using zf_engine::OutputFile;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name in the folder, so a test sees that no part file was left.
std::set<std::string> names(const std::string& folder)
{
    // A set, because directory iteration has no fixed order. Links are listed under their own
    // names, dangling ones too.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// False without a stream or on a short write. The stream may buffer, so true does not prove that
// the bytes reached the file; a late failure has to come out at commit.
bool writeAll(OutputFile& out, const std::string& bytes)
{
    std::FILE* stream = out.stream();
    return stream && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

class OutputFileTest : public testing::Test {
protected:
    ScratchDir scratch;
    // Initialised from scratch, so it must stay declared after it: members are built in the order
    // of declaration.
    const std::string folder = scratch.path();
};

TEST_F(OutputFileTest, WritesThroughAPartFileOfItsOwnAndRenamesOnlyWhenComplete)
{
    const std::string path = scratch.file("out.png");
    OutputFile out(path, OutputFile::KEEP_EXISTING);
    ASSERT_TRUE(out.isOpen()) << out.getError();
    const std::string part = out.getPartPath();
    // rfind with position 0 matches at the start or not at all, so this is a prefix test. For
    // process 1234 the part path begins with out.png.1234. and, by the next check, ends in .part.
    EXPECT_EQ(part.rfind(path + "." + std::to_string(getpid()) + ".", 0), 0u) << part;
    EXPECT_EQ(part.substr(part.size() - 5), ".part");
    EXPECT_GT(out.descriptor(), STDERR_FILENO);
    ASSERT_TRUE(writeAll(out, "picture"));
    EXPECT_FALSE(std::filesystem::exists(path)) << "OUT appears only at commit";
    ASSERT_TRUE(out.commit()) << out.getError();
    EXPECT_TRUE(out.isCommitted());
    EXPECT_EQ(contents(path), "picture");
    // The complete listing shows that the part file went away with the commit as well as that OUT
    // arrived.
    EXPECT_EQ(names(folder), std::set<std::string>({"out.png"}));
}

TEST_F(OutputFileTest, AnAbandonedOrDestroyedFileLeavesNothing)
{
    const std::string path = scratch.file("out.mp4");
    {
        // The block ends without a commit, so the destructor alone has to remove the part file.
        // The second half of the test does the same through abandon().
        OutputFile out(path, OutputFile::REPLACE_EXISTING);
        ASSERT_TRUE(writeAll(out, "half a video"));
        EXPECT_TRUE(std::filesystem::exists(out.getPartPath()));
    }
    OutputFile abandoned(path, OutputFile::REPLACE_EXISTING);
    ASSERT_TRUE(writeAll(abandoned, "half a video"));
    abandoned.abandon();
    EXPECT_FALSE(abandoned.isOpen());
    // Abandoning is final: a later commit must report failure and must not create OUT.
    EXPECT_FALSE(abandoned.commit());
    EXPECT_TRUE(names(folder).empty());
}

// What OUT already is decides, before anything is created; the thing OUT names is left as it was.
TEST_F(OutputFileTest, RefusesWhatIsNotARegularFileAndKeepsExistingFilesUnlessAllowed)
{
    ASSERT_EQ(mkfifo(scratch.file("fifo.png").c_str(), 0600), 0);
    scratch.makeDir("folder");
    scratch.write("kept.png", "old");
    // The link targets are relative, so they resolve against the scratch folder that holds the
    // links, not the working directory.
    std::filesystem::create_symlink("folder", scratch.file("to-folder.png"));
    std::filesystem::create_symlink("fifo.png", scratch.file("to-fifo.png"));
    std::filesystem::create_symlink("kept.png", scratch.file("to-kept.png"));
    std::filesystem::create_symlink("nowhere", scratch.file("dangling.png"));
    // A link to itself cannot be followed at all. That it still counts as "already exists" shows
    // that the name itself is looked at, whether or not it leads anywhere.
    std::filesystem::create_symlink("loop.png", scratch.file("loop.png"));
    struct Case {
        const char* name;
        OutputFile::Overwrite overwrite;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"fifo.png", OutputFile::REPLACE_EXISTING, "not a regular file (a FIFO)"},
        {"folder", OutputFile::REPLACE_EXISTING, "not a regular file (a directory)"},
        {"to-folder.png", OutputFile::REPLACE_EXISTING, "not a regular file (a directory), through a symbolic link"},
        {"to-fifo.png", OutputFile::REPLACE_EXISTING, "not a regular file (a FIFO), through a symbolic link"},
        {"kept.png", OutputFile::KEEP_EXISTING, "already exists"},
        {"to-kept.png", OutputFile::KEEP_EXISTING, "already exists"},
        {"dangling.png", OutputFile::KEEP_EXISTING, "already exists"},
        {"loop.png", OutputFile::KEEP_EXISTING, "already exists"},
        {"kept.png/out.png", OutputFile::REPLACE_EXISTING, "cannot look at it: Not a directory"},
        {"", OutputFile::REPLACE_EXISTING, "no path"},
    };
    // Taken after the whole set-up, so the comparison below the loop catches both a stray part
    // file and a lost entry.
    const std::set<std::string> before = names(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty name stays an empty path; joined to the scratch folder it would no longer test
        // the "no path" answer.
        const std::string path = *c.name ? scratch.file(c.name) : std::string();
        std::string error;
        // The static check and the constructor must refuse for the same reason, so each row goes
        // through both and is held to one text.
        EXPECT_FALSE(OutputFile::check(path, c.overwrite, error));
        EXPECT_EQ(error, c.error);
        OutputFile out(path, c.overwrite);
        EXPECT_FALSE(out.isOpen());
        EXPECT_EQ(out.getError(), c.error);
        // A refused object is inert: no part path, descriptor -1 and a null stream, which writeAll
        // turns into false.
        EXPECT_EQ(out.getPartPath(), "");
        EXPECT_EQ(out.descriptor(), -1);
        EXPECT_EQ(out.stream(), nullptr);
    }
    EXPECT_EQ(names(folder), before);
    EXPECT_EQ(contents(scratch.file("kept.png")), "old");
    // Looked at with lstat and not read, since opening a FIFO for reading would block until a
    // writer came.
    struct stat fifo = {};
    ASSERT_EQ(lstat(scratch.file("fifo.png").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
}

// Allowed to overwrite, a link is replaced by the file, never written through.
TEST_F(OutputFileTest, ReplacesAFileOrALinkItselfWhenAllowed)
{
    scratch.write("kept.png", "old");
    std::filesystem::create_symlink("kept.png", scratch.file("to-kept.png"));
    std::filesystem::create_symlink("nowhere", scratch.file("dangling.png"));
    for (const char* name : {"kept.png", "to-kept.png", "dangling.png"}) {
        SCOPED_TRACE(name);
        OutputFile out(scratch.file(name), OutputFile::REPLACE_EXISTING);
        ASSERT_TRUE(out.isOpen()) << out.getError();
        // The text differs for each name, so a link still leading to kept.png would show "new
        // kept.png" where "new to-kept.png" is expected.
        ASSERT_TRUE(writeAll(out, std::string("new ") + name));
        ASSERT_TRUE(out.commit()) << out.getError();
        EXPECT_FALSE(std::filesystem::is_symlink(scratch.file(name)));
        EXPECT_EQ(contents(scratch.file(name)), std::string("new ") + name);
    }
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("nowhere")));
    EXPECT_EQ(names(folder), std::set<std::string>({"kept.png", "to-kept.png", "dangling.png"}));
}

// The part file of an earlier scheme, OUT.part, planted as a link: nothing is written through it.
TEST_F(OutputFileTest, APlantedPartLinkIsNeitherFollowedNorRenamed)
{
    const std::string victim = scratch.write("victim", "precious");
    // Planted before the output is opened, so an implementation using the fixed name out.png.part
    // would open the link and overwrite the victim.
    std::filesystem::create_symlink("victim", scratch.file("out.png.part"));
    OutputFile out(scratch.file("out.png"), OutputFile::KEEP_EXISTING);
    ASSERT_TRUE(writeAll(out, "picture"));
    ASSERT_TRUE(out.commit()) << out.getError();
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(scratch.file("out.png")));
    EXPECT_EQ(contents(scratch.file("out.png")), "picture");
    // The link is still there under its own name, so the commit renamed some other file.
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("out.png.part")));
}

// Two runs to one name: each writes its own part; the first to finish wins unless overwriting is
// allowed, and the loser says why, leaving the winner's file whole.
TEST_F(OutputFileTest, TwoWritersToOneNameNeverMixTheirFiles)
{
    const std::string path = scratch.file("out.mkv");
    // Both are opened while the name is free, so both pass the first look. KEEP_EXISTING therefore
    // has to hold again at commit, where the second writer finishes first and the first is turned
    // away.
    OutputFile first(path, OutputFile::KEEP_EXISTING);
    OutputFile second(path, OutputFile::KEEP_EXISTING);
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    // Both belong to one process, so the process number alone cannot keep the part paths apart.
    EXPECT_NE(first.getPartPath(), second.getPartPath());
    ASSERT_TRUE(writeAll(first, "first"));
    ASSERT_TRUE(writeAll(second, "second"));
    ASSERT_TRUE(second.commit()) << second.getError();
    EXPECT_FALSE(first.commit());
    EXPECT_EQ(first.getError(), "already exists");
    EXPECT_EQ(contents(path), "second");

    OutputFile third(path, OutputFile::REPLACE_EXISTING);
    OutputFile fourth(path, OutputFile::REPLACE_EXISTING);
    ASSERT_TRUE(writeAll(third, "third"));
    ASSERT_TRUE(writeAll(fourth, "fourth"));
    ASSERT_TRUE(fourth.commit()) << fourth.getError();
    // With replacing allowed the last commit wins, whatever the order of opening: fourth lands
    // first, then third takes its place.
    ASSERT_TRUE(third.commit()) << third.getError();
    EXPECT_EQ(contents(path), "third");
    EXPECT_EQ(names(folder), std::set<std::string>({"out.mkv"}));
}

// OUT turned into a FIFO or a folder while the file was written: the rename does not replace it.
TEST_F(OutputFileTest, CommitRefusesAnOutThatBecameSomethingElse)
{
    const std::string fifo = scratch.file("late.png");
    // Opened while the name is free; the FIFO is made afterwards, so the commit itself has to look
    // at OUT again.
    OutputFile toFifo(fifo, OutputFile::REPLACE_EXISTING);
    ASSERT_TRUE(writeAll(toFifo, "picture"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(toFifo.commit());
    EXPECT_EQ(toFifo.getError(), "not a regular file (a FIFO)");
    struct stat kind = {};
    ASSERT_EQ(lstat(fifo.c_str(), &kind), 0);
    EXPECT_TRUE(S_ISFIFO(kind.st_mode));

    const std::string taken = scratch.file("taken.png");
    OutputFile toTaken(taken, OutputFile::KEEP_EXISTING);
    ASSERT_TRUE(writeAll(toTaken, "picture"));
    // A regular file this time. KEEP_EXISTING must protect it even though it came after the output
    // was opened.
    scratch.write("taken.png", "theirs");
    EXPECT_FALSE(toTaken.commit());
    EXPECT_EQ(toTaken.getError(), "already exists");
    EXPECT_EQ(contents(taken), "theirs");
    EXPECT_EQ(names(folder), std::set<std::string>({"late.png", "taken.png"}));
}

// A write the file system refuses (here beyond the file size limit, as a full disk would) fails the
// commit with the reason, and nothing is left.
TEST_F(OutputFileTest, AFailedWriteFailsTheCommitWithItsReason)
{
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG, the "File too large" expected below.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    OutputFile out(scratch.file("big.png"), OutputFile::KEEP_EXISTING);
    const bool opened = out.isOpen();
    // The result is left unused because buffering decides whether fwrite already sees the failure.
    // Of 100000 bytes at most 4096 fit, so the commit has to fail either way.
    writeAll(out, std::string(100000, 'x'));
    const bool committed = out.commit();
    // The limit and the signal handler belong to the whole process. They are put back before the
    // first assertion on the output, as a failing ASSERT returns at once and would leave them to
    // later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);
    ASSERT_TRUE(opened) << out.getError();
    EXPECT_FALSE(committed);
    EXPECT_EQ(out.getError(), "cannot write: File too large");
    EXPECT_TRUE(names(folder).empty());
}

TEST_F(OutputFileTest, ACreationFailureNamesThePartFileAndTheReason)
{
    // A missing folder does not count as a refusal of OUT: the name passes as free, and the error
    // comes from creating the part file, hence the .part in the text.
    OutputFile nowhere(scratch.file("missing/out.png"), OutputFile::KEEP_EXISTING);
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_NE(nowhere.getError().find(".part: No such file or directory"), std::string::npos) << nowhere.getError();

    const std::string locked = scratch.makeDir("locked");
    // Mode 0500 lets the folder be searched but not written, so looking at OUT works and creating
    // the part file fails.
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    OutputFile out(locked + "/out.png", OutputFile::KEEP_EXISTING);
    // Given back before anything below can return, so the folder is not left read-only.
    chmod(locked.c_str(), 0700);
    // Permission bits do not hold root back, so the creation would succeed and the checks below
    // would fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    EXPECT_FALSE(out.isOpen());
    // The message names the part file without its folder. What follows the process number is not
    // fixed here, so the start and the end are checked separately.
    const std::string prefix = "cannot create out.png." + std::to_string(getpid()) + ".";
    EXPECT_EQ(out.getError().rfind(prefix, 0), 0u) << out.getError();
    EXPECT_NE(out.getError().find(".part: Permission denied"), std::string::npos) << out.getError();
}

// With a standard stream closed, the part file would take its number and collect what is printed.
TEST_F(OutputFileTest, ThePartFileNeverTakesAStandardStream)
{
    const std::string path = scratch.file("out.png");
    // The statement runs in a child process, so closing standard error there leaves this one's
    // open. A new descriptor takes the lowest free number, which would be 2 here. The exit code
    // carries both results back, and the empty pattern accepts whatever the child printed.
    EXPECT_EXIT(
        {
            close(STDERR_FILENO);
            OutputFile out(path, OutputFile::KEEP_EXISTING);
            const bool above = out.descriptor() > STDERR_FILENO;
            std::fputs("progress\n", stderr);
            std::fflush(stderr);
            writeAll(out, "picture");
            _exit(above && out.commit() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child's committed file outlives it. Exactly "picture" means that "progress" did not get
    // into it.
    EXPECT_EQ(contents(path), "picture");
}

// As root only, and in the scratch folder: a device node made there stands for /dev/null.
TEST_F(OutputFileTest, ADeviceNodeIsNeverReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const std::string node = scratch.file("null");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    std::filesystem::create_symlink("null", scratch.file("to-null.png"));
    for (const char* name : {"null", "to-null.png"}) {
        OutputFile out(scratch.file(name), OutputFile::REPLACE_EXISTING);
        EXPECT_FALSE(out.isOpen()) << name;
        // Compared as a prefix, since the text for the link goes on to say that it was reached
        // through one.
        EXPECT_EQ(out.getError().rfind("not a regular file (a character device)", 0), 0u) << out.getError();
    }
    // Opened while the name is free, then the node is made under it, so this covers the look at
    // commit, as the loop above covers the one at opening.
    OutputFile late(scratch.file("late"), OutputFile::REPLACE_EXISTING);
    ASSERT_TRUE(writeAll(late, "picture"));
    ASSERT_EQ(mknod(scratch.file("late").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_FALSE(late.commit());
    // lstat reports the entry itself, so a node replaced by a regular file would show here.
    for (const char* name : {"null", "late"}) {
        struct stat kind = {};
        ASSERT_EQ(lstat(scratch.file(name).c_str(), &kind), 0);
        EXPECT_TRUE(S_ISCHR(kind.st_mode)) << name;
    }
}

} // namespace
