// A program started with standard streams closed gets them bound to /dev/null, so the next file it
// opens cannot take their numbers.
#include <zf_engine/StandardStreams.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isNull(int fd)
{
    struct stat opened = {}, null = {};
    return fstat(fd, &opened) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(opened.st_mode) &&
           opened.st_rdev == null.st_rdev;
}

TEST(StandardStreamsTest, ClosedStreamsAreBoundToDevNullAndOpenOnesKept)
{
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDERR_FILENO);
            struct stat before = {};
            struct stat after = {};
            fstat(STDOUT_FILENO, &before);
            if (!zf_engine::StandardStreams::openClosed())
                _exit(1);
            fstat(STDOUT_FILENO, &after);
            const bool outKept = before.st_ino == after.st_ino && before.st_dev == after.st_dev;
            const int next = open("/dev/null", O_RDONLY);
            _exit(isNull(STDIN_FILENO) && isNull(STDERR_FILENO) && outKept && next > STDERR_FILENO ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
