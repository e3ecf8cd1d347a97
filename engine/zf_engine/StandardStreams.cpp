#include "StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zf_engine {

bool StandardStreams::openClosed()
{
    bool ok = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (null < 0) {
            ok = false;
            continue;
        }
        // A /dev/null replaced by a regular file would collect what is printed; it is not used.
        struct stat kind = {};
        if (fstat(null, &kind) != 0 || !S_ISCHR(kind.st_mode)) {
            close(null);
            ok = false;
            continue;
        }
        // The lowest free number is this one, the lower ones being open by now.
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return ok;
}

} // namespace zf_engine
