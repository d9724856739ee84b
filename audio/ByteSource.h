#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileHandle.h"

// Where the reader's bytes come from: a file, standard input, or memory (tests
// and fuzzers). Reading moves forward; a source that cannot seek (a pipe) is
// walked once, front to back. Nothing here throws.
class TByteSource {
public:
    static constexpr uint64_t UnknownSize = UINT64_MAX;

    TByteSource() = default;
    TByteSource(const TByteSource&) = delete;
    TByteSource& operator=(const TByteSource&) = delete;
    virtual ~TByteSource() = default;

    // Up to Count bytes from the current position; fewer only at the end of
    // the source or on a read error.
    virtual size_t Read(void* Dst, size_t Count) = 0;
    // Moves Count bytes forward, by seeking or by reading them away; false when
    // the source ends first (the position is then at its end).
    virtual bool Skip(uint64_t Count);
    virtual bool Seekable() const = 0;
    // To an absolute position; false when the source cannot seek. A position
    // past the end is allowed: reads there give nothing.
    virtual bool Seek(uint64_t Position) = 0;
    // Bytes from the start of the source to the current position.
    virtual uint64_t Position() const = 0;
    // The whole size, or UnknownSize (pipes).
    virtual uint64_t Size() const = 0;
    // errno of the last failure, 0 when there was none.
    virtual int LastError() const { return 0; }
};

// A file by name, or standard input. A regular file seeks; a FIFO or a pipe
// on standard input is a stream. Refused as TFileHandle refuses: devices,
// folders, and files this program holds open for writing.
class TFileByteSource : public TByteSource {
public:
    bool Open(const std::string& Name);
    bool OpenStandardInput();

    size_t Read(void* Dst, size_t Count) override;
    bool Seekable() const override { return FSeekable; }
    bool Seek(uint64_t Position) override;
    uint64_t Position() const override { return FPosition; }
    uint64_t Size() const override { return FSize; }
    int LastError() const override { return FFile.LastError(); }

private:
    bool Adopt();

    TFileHandle FFile;
    // A redirected standard input may start inside its file: positions count
    // from where it stood.
    uint64_t FBase = 0;
    uint64_t FPosition = 0;
    uint64_t FSize = UnknownSize;
    bool FSeekable = false;
};

// Bytes in memory, owned or borrowed. Stream = true makes it behave as a pipe
// (no seek, no size), as standard input does.
class TMemoryByteSource : public TByteSource {
public:
    // Borrows Data, which must outlive the source.
    TMemoryByteSource(const uint8_t* Data, size_t Size, bool Stream = false);
    explicit TMemoryByteSource(std::vector<uint8_t> Data, bool Stream = false);

    size_t Read(void* Dst, size_t Count) override;
    bool Skip(uint64_t Count) override;
    bool Seekable() const override { return !FStream; }
    bool Seek(uint64_t Position) override;
    uint64_t Position() const override { return FPosition; }
    uint64_t Size() const override { return FStream ? UnknownSize : FSize; }

private:
    std::vector<uint8_t> FOwned;
    const uint8_t* FData;
    uint64_t FSize;
    uint64_t FPosition = 0;
    bool FStream;
};
