/*
 * Keeps descriptors 0 to 2 occupied and remembers whether standard output began closed, so later
 * checks and the printing of results can tell a real output from /dev/null.
 */
#include "StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool OutputClosedAtStart = false;

bool IsOpen(int Fd) {
    // F_GETFD fails with EBADF only for a closed descriptor; any other outcome counts as open.
    return ::fcntl(Fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

void OpenStandardDescriptors() {
    // Filling 0, 1 and 2 in order makes the lowest free descriptor the one being filled; dup2
    // covers the case where open returns another number.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (IsOpen(fd))
            continue;
        if (fd == STDOUT_FILENO)
            OutputClosedAtStart = true;
        // The lowest free number is fd itself: the ones below it are open.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool StandardOutputWasClosed() {
    return OutputClosedAtStart;
}

std::string StandardOutputAudioRefusal() {
    if (::isatty(STDOUT_FILENO) == 1)
        return "standard output is a terminal; not writing audio to it";
    struct stat st {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    // Only an appending descriptor on a regular file that is not empty is refused; an empty file
    // or a pipe passes.
    if (flags >= 0 && (flags & O_APPEND) && ::fstat(STDOUT_FILENO, &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size > 0)
        return "standard output appends to a file that is not empty; not writing audio to it";
    return {};
}

std::string OutputName(const std::string& Path) {
    return Path == "-" ? "standard output" : Path;
}

bool IsStandardOutput(const std::string& Path) {
    if (Path == "-")
        return true;
    struct stat a {};
    struct stat b {};
    // The same device and inode mean the same file, so a path naming the file descriptor 1 is open
    // on counts too.
    return ::fstat(STDOUT_FILENO, &a) == 0 && ::stat(Path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool PrintedResultReached(std::string& Why) {
    // errno is cleared so that a flush failure which sets none is reported as EIO.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!flushed) {
        Why = std::string("cannot write the result to standard output (") +
              std::strerror(errno != 0 ? errno : EIO) + ")";
        return false;
    }
    // Checked after the flush: with descriptor 1 on /dev/null the flush succeeds, but nothing
    // reached a reader.
    if (OutputClosedAtStart) {
        Why = "standard output is closed; the result was not printed";
        return false;
    }
    return true;
}
