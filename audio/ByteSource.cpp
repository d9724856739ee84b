/*
 * Implements skipping, the file and standard-input source, and the memory source. A file source
 * counts positions from where its handle stood when adopted, and its size is what lies beyond that
 * point. Skip seeks when it can and otherwise reads into a stack buffer.
 */
#include "ByteSource.h"

#include <algorithm>
#include <cstring>

bool TByteSource::Skip(uint64_t Count) {
    if (Seekable()) {
        const uint64_t Here = Position();
        const uint64_t Whole = Size();
        // When Count reaches past the known end, the position moves to the end, or stays where it
        // is if already past it, and Skip returns false.
        if (Whole != UnknownSize && Count > (Whole > Here ? Whole - Here : 0)) {
            Seek(std::max(Here, Whole));
            return false;
        }
        // The overflow guard refuses any target beyond UINT64_MAX.
        return Count <= UINT64_MAX - Here && Seek(Here + Count);
    }
    uint8_t Scratch[16384];
    while (Count > 0) {
        const size_t Want = static_cast<size_t>(std::min<uint64_t>(Count, sizeof Scratch));
        const size_t Got = Read(Scratch, Want);
        // A short read ends the loop with false, leaving the stream at its end.
        Count -= Got;
        if (Got < Want)
            return false;
    }
    return true;
}

bool TFileByteSource::Open(const std::string& Name) {
    if (!FFile.OpenRead(Name, true))
        return false;
    return Adopt();
}

bool TFileByteSource::OpenStandardInput() {
    if (!FFile.OpenStandardInput())
        return false;
    return Adopt();
}

bool TFileByteSource::Adopt() {
    const int64_t Whole = FFile.Size();
    // Seeking needs both a known size and a seekable handle; otherwise the size stays UnknownSize.
    FSeekable = Whole >= 0 && FFile.Seekable();
    FBase = 0;
    FPosition = 0;
    FSize = UnknownSize;
    if (FSeekable) {
        const int64_t Here = FFile.Tell();
        FBase = Here > 0 ? static_cast<uint64_t>(Here) : 0;
        FSize = static_cast<uint64_t>(Whole) > FBase ? static_cast<uint64_t>(Whole) - FBase : 0;
    }
    return true;
}

size_t TFileByteSource::Read(void* Dst, size_t Count) {
    const size_t Got = FFile.Read(Dst, Count);
    FPosition += Got;
    return Got;
}

bool TFileByteSource::Seek(uint64_t Position) {
    // The guard keeps FBase + Position within int64_t for the handle's seek.
    if (!FSeekable || Position > static_cast<uint64_t>(INT64_MAX) - FBase)
        return false;
    if (!FFile.Seek(static_cast<int64_t>(FBase + Position)))
        return false;
    // FPosition changes only after the handle's seek succeeds.
    FPosition = Position;
    return true;
}

TMemoryByteSource::TMemoryByteSource(const uint8_t* Data, size_t Size, bool Stream)
    : FData(Data), FSize(Size), FStream(Stream) {}

TMemoryByteSource::TMemoryByteSource(std::vector<uint8_t> Data, bool Stream)
    : FOwned(std::move(Data)), FData(FOwned.data()), FSize(FOwned.size()), FStream(Stream) {}

size_t TMemoryByteSource::Read(void* Dst, size_t Count) {
    if (FPosition >= FSize || Count == 0)
        return 0;
    const auto N = static_cast<size_t>(std::min<uint64_t>(Count, FSize - FPosition));
    std::memcpy(Dst, FData + FPosition, N);
    FPosition += N;
    return N;
}

bool TMemoryByteSource::Skip(uint64_t Count) {
    // Left is 0 when an earlier Seek put the position past the end, so any nonzero skip fails
    // without moving it back.
    const uint64_t Left = FPosition < FSize ? FSize - FPosition : 0;
    if (Count > Left) {
        FPosition = std::max(FPosition, FSize);
        return false;
    }
    FPosition += Count;
    return true;
}

bool TMemoryByteSource::Seek(uint64_t Position) {
    if (FStream)
        return false;
    // Any position is accepted, including one past the end, where Read then gives 0.
    FPosition = Position;
    return true;
}
