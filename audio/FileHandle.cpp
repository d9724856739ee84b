#include "FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<const std::atomic<bool>*> GWaitStop{nullptr};

bool StopAsked() {
    const std::atomic<bool>* stop = GWaitStop.load(std::memory_order_relaxed);
    return stop && stop->load(std::memory_order_relaxed);
}

// Waits until Fd has Events (or hangs up, or fails: the read or write that
// follows says which), a slice at a time: 1 ready, 0 stopped (errno EINTR),
// -1 on error.
int WaitFor(int Fd, short Events) {
    for (;;) {
        if (StopAsked()) {
            errno = EINTR;
            return 0;
        }
        struct pollfd p {
            Fd, Events, 0
        };
        const int r = ::poll(&p, 1, WaitSliceMs);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// O_NONBLOCK only keeps open() from waiting on a FIFO; it is dropped once the
// file is known to be one we accept.
int OpenNonBlocking(const std::string& Name, int Flags) {
    int Fd;
    do {
        Fd = ::open(Name.c_str(), Flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
}

void ClearNonBlocking(int Fd) {
    const int Fl = ::fcntl(Fd, F_GETFL);
    if (Fl >= 0)
        ::fcntl(Fd, F_SETFL, Fl & ~O_NONBLOCK);
}

// A lock held elsewhere refuses the file; a file system without locks does not.
bool Lock(int Fd, int Op) {
    int R;
    do {
        R = ::flock(Fd, Op | LOCK_NB);
    } while (R < 0 && errno == EINTR);
    return R == 0 || errno != EWOULDBLOCK;
}

} // namespace

bool TFileHandle::OpenRead(const std::string& Name, bool AcceptStreams) {
    Close();
    if (Name.empty()) {
        FLastError = ENOENT;
        return false;
    }
    const int Fd = OpenNonBlocking(Name, O_RDONLY);
    if (Fd < 0) {
        FLastError = errno;
        return false;
    }
    struct stat St {};
    const bool Stat = ::fstat(Fd, &St) == 0;
    if (Stat && AcceptStreams && S_ISFIFO(St.st_mode)) {
        // Without a writer yet, a read would see the end at once: wait for
        // one on this descriptor. A second, blocking open would wait forever
        // for a writer that has already written everything and gone.
        if (WaitFor(Fd, POLLIN) <= 0) {
            FLastError = errno;
            ::close(Fd);
            return false;
        }
        ClearNonBlocking(Fd);
        FFd = Fd;
        FStream = true;
        FLastError = 0;
        return true;
    }
    if (!Stat || !S_ISREG(St.st_mode)) {
        FLastError = S_ISDIR(St.st_mode) ? EISDIR : EINVAL;
        ::close(Fd);
        return false;
    }
    if (!Lock(Fd, LOCK_SH)) {
        FLastError = EBUSY;
        ::close(Fd);
        return false;
    }
    ClearNonBlocking(Fd);
    FFd = Fd;
    FLastError = 0;
    return true;
}

bool TFileHandle::OpenStandardInput() {
    Close();
    const int Fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (Fd < 0) {
        FLastError = errno;
        return false;
    }
    struct stat St {};
    if (::fstat(Fd, &St) != 0 ||
        !(S_ISREG(St.st_mode) || S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode))) {
        FLastError = EINVAL;
        ::close(Fd);
        return false;
    }
    if (S_ISREG(St.st_mode) && !Lock(Fd, LOCK_SH)) {
        FLastError = EBUSY;
        ::close(Fd);
        return false;
    }
    FFd = Fd;
    FStream = !S_ISREG(St.st_mode);
    FLastError = 0;
    return true;
}

bool TFileHandle::Create(const std::string& Name) {
    Close();
    if (Name.empty()) {
        FLastError = ENOENT;
        return false;
    }
    // No O_TRUNC here: the lock decides first whether the file may be emptied.
    int Fd = OpenNonBlocking(Name, O_WRONLY | O_CREAT);
    // A FIFO without a reader yet: wait for one, as any writer of a FIFO does,
    // a slice at a time.
    while (Fd < 0 && errno == ENXIO) {
        if (StopAsked()) {
            errno = EINTR;
            break;
        }
        ::poll(nullptr, 0, WaitSliceMs);
        Fd = OpenNonBlocking(Name, O_WRONLY);
    }
    if (Fd < 0) {
        FLastError = errno;
        return false;
    }
    struct stat St {};
    // Character devices and FIFOs are allowed so that /dev/null, /dev/full and
    // pipes work as outputs.
    if (::fstat(Fd, &St) != 0 ||
        !(S_ISREG(St.st_mode) || S_ISCHR(St.st_mode) || S_ISFIFO(St.st_mode))) {
        FLastError = EINVAL;
        ::close(Fd);
        return false;
    }
    // Devices are shared by everyone; only regular files are locked.
    if (S_ISREG(St.st_mode) && !Lock(Fd, LOCK_EX)) {
        FLastError = EBUSY;
        ::close(Fd);
        return false;
    }
    if (S_ISREG(St.st_mode) && ::ftruncate(Fd, 0) != 0) {
        FLastError = errno;
        ::close(Fd);
        return false;
    }
    ClearNonBlocking(Fd);
    FFd = Fd;
    FStream = !S_ISREG(St.st_mode);
    FLastError = 0;
    return true;
}

void SetWaitStop(const std::atomic<bool>* Stop) {
    GWaitStop.store(Stop);
}

void TFileHandle::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FStream = false;
}

bool TFileHandle::Seekable() const {
    return FFd >= 0 && ::lseek(FFd, 0, SEEK_CUR) >= 0;
}

int64_t TFileHandle::Size() const {
    struct stat St {};
    if (FFd < 0 || ::fstat(FFd, &St) != 0 || !S_ISREG(St.st_mode))
        return -1;
    return static_cast<int64_t>(St.st_size);
}

int64_t TFileHandle::Tell() const {
    return FFd < 0 ? -1 : static_cast<int64_t>(::lseek(FFd, 0, SEEK_CUR));
}

bool TFileHandle::Seek(int64_t Position) {
    if (FFd < 0 || Position < 0) {
        FLastError = FFd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::lseek(FFd, static_cast<off_t>(Position), SEEK_SET) < 0) {
        FLastError = errno;
        return false;
    }
    return true;
}

bool TFileHandle::Truncate(int64_t Size) {
    if (FFd < 0 || Size < 0) {
        FLastError = FFd < 0 ? EBADF : EINVAL;
        return false;
    }
    int R;
    do {
        R = ::ftruncate(FFd, static_cast<off_t>(Size));
    } while (R != 0 && errno == EINTR);
    if (R != 0) {
        FLastError = errno;
        return false;
    }
    return true;
}

size_t TFileHandle::Read(void* Buf, size_t Count) {
    if (FFd < 0) {
        FLastError = EBADF;
        return 0;
    }
    auto* P = static_cast<char*>(Buf);
    size_t Done = 0;
    while (Done < Count) {
        if (FStream && WaitFor(FFd, POLLIN) <= 0) {
            FLastError = errno;
            break;
        }
        const ssize_t R = ::read(FFd, P + Done, Count - Done);
        if (R < 0) {
            if (errno == EINTR)
                continue;
            FLastError = errno;
            break;
        }
        if (R == 0)
            break;
        Done += static_cast<size_t>(R);
    }
    return Done;
}

size_t TFileHandle::Write(const void* Buf, size_t Count) {
    if (FFd < 0) {
        FLastError = EBADF;
        return 0;
    }
    const auto* P = static_cast<const char*>(Buf);
    size_t Done = 0;
    while (Done < Count) {
        if (FStream && WaitFor(FFd, POLLOUT) <= 0) {
            FLastError = errno;
            break;
        }
        const ssize_t R = ::write(FFd, P + Done, Count - Done);
        if (R < 0) {
            if (errno == EINTR)
                continue;
            FLastError = errno;
            break;
        }
        if (R == 0) {
            FLastError = ENOSPC;
            break;
        }
        Done += static_cast<size_t>(R);
    }
    return Done;
}
