#pragma once

#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "WavBuilder.h"

// The read end of a pipe drained by a thread; the writer opens the write end
// by its /dev/fd name, as it would a FIFO or standard output.
class TPipeCapture {
public:
    TPipeCapture() {
        if (::pipe(FFds) != 0)
            ADD_FAILURE() << "pipe failed";
        FThread = std::thread([this] {
            uint8_t Buf[65536];
            ssize_t N;
            while ((N = ::read(FFds[0], Buf, sizeof Buf)) > 0)
                FGot.insert(FGot.end(), Buf, Buf + N);
        });
    }
    ~TPipeCapture() { Finish(); }
    std::string Path() const { return "/dev/fd/" + std::to_string(FFds[1]); }
    // Everything written, once every writer has closed.
    TBytes Finish() {
        if (FFds[1] >= 0) {
            ::close(FFds[1]);
            FFds[1] = -1;
            FThread.join();
            ::close(FFds[0]);
        }
        return FGot;
    }

private:
    int FFds[2] = {-1, -1};
    std::thread FThread;
    TBytes FGot;
};
