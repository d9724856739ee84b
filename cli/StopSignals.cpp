/*
 * Turns SIGINT, SIGTERM and SIGHUP into one shared stop flag and keeps the first such signal for
 * the exit status; blocking file waits are given the same flag.
 */
#include "StopSignals.h"

#include <csignal>

#include "FileHandle.h"

namespace {

std::atomic<bool> Stop{false};
std::atomic<int> FirstSignal{0};

extern "C" void OnStopSignal(int Signal) {
    int none = 0;
    // The handler touches only atomics; compare_exchange keeps the first signal, and later ones
    // only set Stop again.
    FirstSignal.compare_exchange_strong(none, Signal);
    Stop.store(true);
}

} // namespace

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // sa_flags stays 0, so there is no SA_RESTART: a blocking call interrupted by a stop returns
    // EINTR and can notice the flag.
    sigemptyset(&sa.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With these ignored, a write to a pipe whose reader is gone fails with EPIPE, and a write
    // past the file size limit fails with EFBIG, rather than killing the process.
    for (const int s : {SIGPIPE, SIGXFSZ})
        ::sigaction(s, &ignore, nullptr);
    // A FIFO, pipe or terminal that keeps a read or write waiting hears the stop too.
    SetWaitStop(&Stop);
}

const std::atomic<bool>& StopRequested() {
    return Stop;
}

int StopSignal() {
    return FirstSignal.load();
}

int StopExitStatus() {
    const int s = StopSignal();
    // Shell convention: SIGINT (2) gives 130, and 0 means no signal came.
    return s ? 128 + s : 0;
}
