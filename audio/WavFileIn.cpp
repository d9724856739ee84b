#include "WavFileIn.h"

#include <algorithm>
#include <cstring>

using namespace WavHeader;

namespace {

// Sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading 16-bit format
// code: {0000xxxx-0000-0010-8000-00AA00389B71}.
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t ExtensibleSize = 40;

} // namespace

TWavFileIn::TWavFileIn() = default;

void TWavFileIn::SetTimeInterval(uint32_t V) {
    FTimeInterval = std::clamp(V, MinInterval, MaxInterval);
    UpdateBlockSize();
}

bool TWavFileIn::Open() {
    Close();
    return FFile.OpenRead(FFilename);
}

void TWavFileIn::Close() {
    FFile.Close();
}

void TWavFileIn::UpdateBlockSize() {
    FBlockTooLarge = false;
    if (FSampleRate == 0) {
        FFramesPerBlock = 0;
        FBytesPerBlock = 0;
        return;
    }
    FFramesPerBlock = BlockFrames(FSampleRate, FTimeInterval, FBlockAlign, FBlockTooLarge);
    FBytesPerBlock = FFramesPerBlock * FBlockAlign;
}

// Halves the interval until a block fits Buffer. At the 10 ms floor the
// halving stops and the block stays capped to the whole frames that fit.
void TWavFileIn::FitBlock() {
    while (FBlockTooLarge && FTimeInterval > MinInterval)
        SetTimeInterval(FTimeInterval / 2);
}

bool TWavFileIn::ReadAt(int64_t Position, uint8_t* Dst, uint32_t Count) {
    return FFile.Seek(Position) && FFile.Read(Dst, Count) == Count;
}

// Walks the chunks from Start; Found is the position of the wanted chunk's
// header. Positions at or past the RIFF size end the walk.
bool TWavFileIn::FindChunk(uint64_t Start, const char* Id, uint64_t& Found, uint32_t& Size) {
    const uint64_t RiffSize = Get32(FHeaderImage.data() + RiffSizeOfs);
    uint64_t P = Start;
    while (P < RiffSize) {
        uint8_t Hdr[8];
        if (!ReadAt(static_cast<int64_t>(P), Hdr, 8))
            return false;
        Size = Get32(Hdr + 4);
        if (std::memcmp(Hdr, Id, 4) == 0) {
            Found = P;
            return true;
        }
        // RIFF pads every odd-sized chunk with one byte.
        P += 8 + uint64_t{Size} + (Size & 1U);
    }
    return false;
}

void TWavFileIn::ResetHeader() {
    FHeaderImage.fill(0);
    FDataHeader.fill(0);
    FFormatTag = FChannels = FBlockAlign = FBitsPerSample = 0;
    FSampleRate = 0;
    FFmtChunkSize = 0;
    FBytesLeft = 0;
    FDataStart = 0;
    FDeliveredThisPass = 0;
    UpdateBlockSize();
}

int32_t TWavFileIn::ReadHeader() {
    // A failed parse must not leave this or the previous file's format behind.
    ResetHeader();
    const int32_t Result = ParseHeader();
    if (Result != 0)
        ResetHeader();
    return Result;
}

int32_t TWavFileIn::ParseHeader() {
    uint8_t* H = FHeaderImage.data();
    if (!ReadAt(0, H, 4) || std::memcmp(H, "RIFF", 4) != 0)
        return -1;
    if (FFile.Read(H + 4, 8) != 8 || std::memcmp(H + 8, "WAVE", 4) != 0)
        return -2;

    uint64_t FmtPos = 0;
    uint32_t FmtSize = 0;
    if (!FindChunk(12, "fmt ", FmtPos, FmtSize))
        return -3;
    std::memcpy(H + 12, "fmt ", 4);
    FFmtChunkSize = FmtSize;
    Put32(H + FmtSizeOfs, 16);

    // The 16 format bytes must be in the file; fields beyond a shorter chunk
    // read as 0 rather than as the next chunk's bytes.
    uint8_t Fmt[ExtensibleSize] = {};
    if (!ReadAt(static_cast<int64_t>(FmtPos + 8), Fmt, 16))
        return -4;
    if (FmtSize < 16)
        std::fill(Fmt + FmtSize, Fmt + 16, uint8_t{0});
    if (Get16(Fmt) == FormatExtensible && FmtSize >= ExtensibleSize &&
        FFile.Read(Fmt + 16, ExtensibleSize - 16) == ExtensibleSize - 16 &&
        std::memcmp(Fmt + 26, GuidTail, sizeof GuidTail) == 0) {
        const uint16_t Sub = Get16(Fmt + 24);
        if (Sub == FormatPcm || Sub == FormatFloat)
            Put16(Fmt, Sub);
    }
    std::memcpy(H + FormatTagOfs, Fmt, 16);
    FFormatTag = Get16(H + FormatTagOfs);
    FChannels = Get16(H + ChannelsOfs);
    FSampleRate = Get32(H + SampleRateOfs);
    FBlockAlign = Get16(H + BlockAlignOfs);
    FBitsPerSample = Get16(H + BitsPerSampleOfs);

    // The search for "data" starts behind the whole format chunk and its pad byte.
    const uint64_t AfterFmt = FmtPos + 8 + FmtSize + (FmtSize & 1U);
    uint64_t DataPos = 0;
    uint32_t DataSize = 0;
    if (!FindChunk(AfterFmt, "data", DataPos, DataSize))
        return -4;
    std::memcpy(FDataHeader.data(), "data", 4);
    Put32(FDataHeader.data() + DataSizeOfs, DataSize);
    FBytesLeft = DataSize;
    FDataStart = static_cast<int64_t>(DataPos + 8);
    FFile.Seek(FDataStart);

    UpdateBlockSize();
    FitBlock();
    return 0;
}

uint32_t TWavFileIn::ReadBlock() {
    if (FBytesPerBlock > FBytesLeft) {
        FBytesPerBlock = FBytesLeft;
        FBytesLeft = 0;
    } else {
        FBytesLeft -= FBytesPerBlock;
    }
    const auto N = static_cast<uint32_t>(FFile.IsOpen() ? FFile.Read(FBuffer, FBytesPerBlock) : 0);
    if (N > 0 && N < FBytesPerBlock)
        std::fill(FBuffer + N, FBuffer + FBytesPerBlock, uint8_t{0});
    FDeliveredThisPass += N;
    if (N == 0) {
        if (FRepeatFile && FDeliveredThisPass > 0 && FFile.Seek(FDataStart)) {
            FBytesLeft = Get32(FDataHeader.data() + DataSizeOfs);
            FDeliveredThisPass = 0;
            UpdateBlockSize();
        } else {
            Stop();
            if (FOnEOFReached)
                FOnEOFReached();
        }
    }
    if (FOnBufferReady)
        FOnBufferReady(FBuffer, N);
    return N;
}
