#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The stop request every wait of every handle looks at (Ctrl-C and SIGTERM on
// the command line): a FIFO waiting for its other end, a read from a pipe or
// terminal that stalls, a write into a pipe nobody reads. Such waits go in
// slices of WaitSliceMs and give up with EINTR once Stop is set. Null (the
// default) waits as long as it takes.
inline constexpr int WaitSliceMs = 100;
void SetWaitStop(const std::atomic<bool>* Stop);

// Owns one POSIX file descriptor; closed on destruction. Nothing here throws:
// every failure is a false or a short count, with the errno kept in LastError().
class TFileHandle {
public:
    TFileHandle() = default;
    ~TFileHandle() { Close(); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    // Opens an existing regular file for reading under a shared lock, so that a
    // writer of this program cannot create over it while it is read. With
    // AcceptStreams a FIFO is taken too (opening waits for its writer, as any
    // reader of a FIFO does); devices and folders are refused either way.
    bool OpenRead(const std::string& Name, bool AcceptStreams = false);
    // Reads standard input through a duplicate of its descriptor: a regular
    // file (redirected, seekable and locked as above), a pipe, FIFO or socket.
    // A terminal or another device is refused.
    bool OpenStandardInput();
    // Creates or empties a file for writing. The exclusive lock is taken before
    // anything is truncated: a file this program has open for reading (under
    // any name, link or path) is refused and left as it is.
    bool Create(const std::string& Name);
    void Close();
    bool IsOpen() const { return FFd >= 0; }
    // False for a pipe or FIFO: what was written cannot be rewritten.
    bool Seekable() const;
    // Size of a regular file; -1 for anything else.
    int64_t Size() const;
    // The current offset; -1 when the file cannot seek.
    int64_t Tell() const;

    bool Seek(int64_t Position);
    // Cuts a regular file to Size bytes (the offset stays where it was).
    bool Truncate(int64_t Size);
    // Read and Write loop until Count bytes are moved, the file ends or an
    // error occurs; they return the bytes moved.
    size_t Read(void* Buf, size_t Count);
    size_t Write(const void* Buf, size_t Count);

    int LastError() const { return FLastError; }

private:
    int FFd = -1;
    int FLastError = 0;
    bool FStream = false; // not a regular file: a read or write may wait for the other end
};
