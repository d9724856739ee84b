#pragma once

#include <csignal>
#include <sys/resource.h>

// A file size limit makes the kernel store only part of a block, as a full
// disk does. SIGXFSZ is ignored meanwhile, as the programs ignore it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit L = FOld;
        L.rlim_cur = Bytes;
        FOk = setrlimit(RLIMIT_FSIZE, &L) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return FOk; }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
    bool FOk = false;
};
