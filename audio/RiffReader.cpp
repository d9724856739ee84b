#include "RiffReader.h"

#include <algorithm>
#include <cstring>

#include "HeaderResult.h"

using namespace WavHeader;

namespace {

// Sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading 16-bit format
// code: {0000xxxx-0000-0010-8000-00AA00389B71}.
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t ExtensibleSize = 40;
// ds64: RIFF size, data size, sample count, table length; then the table.
constexpr uint32_t Ds64FixedSize = 28;
constexpr uint32_t Ds64EntrySize = 12;
constexpr uint32_t Ds64MaxEntries = 64;

uint64_t AddCapped(uint64_t A, uint64_t B) {
    return A > UINT64_MAX - B ? UINT64_MAX : A + B;
}

// From one chunk header to the next: header, body and the pad byte that
// RIFF puts after every odd-sized chunk.
uint64_t ChunkSpan(uint64_t Size) {
    return AddCapped(AddCapped(8, Size), Size & 1);
}

// An MD5 of the data chunk's audio, as archiving tools store it.
constexpr uint64_t Md5Size = 16;
bool Md5Chunk(const uint8_t* Id) {
    return IdIs(Id, "md5 ") || IdIs(Id, "MD5 ");
}

// Chunks that are the container's own: read, never kept.
bool ContainerChunk(const uint8_t* Id) {
    return IdIs(Id, "fmt ") || IdIs(Id, "data") || IdIs(Id, "ds64") || IdIs(Id, "JUNK");
}

} // namespace

TRiffReader::TRiffReader(TWavFileIn& In, TContainer Container, uint32_t RiffSize)
    : FIn(In), FContainer(Container), FRiffSize(RiffSize) {}

int32_t TRiffReader::ReadHeader() {
    return ParseWav(FContainer, FRiffSize);
}

uint64_t TRiffReader::ChunkSize(const uint8_t* Header) const {
    const uint32_t Size = Get32(Header + 4);
    if (Size != NoSize32 || !FDs64Seen || IdIs(Header, "ds64"))
        return Size;
    if (IdIs(Header, "data"))
        return FDs64Data;
    for (const auto& [Id, Wide] : FDs64Table)
        if (std::memcmp(Id.data(), Header, 4) == 0)
            return Wide;
    return Size;
}

void TRiffReader::ParseDs64(uint64_t Size) {
    if (Size < Ds64FixedSize)
        return;
    uint8_t B[Ds64FixedSize + Ds64EntrySize * Ds64MaxEntries];
    const auto Want = static_cast<size_t>(std::min<uint64_t>(Size, sizeof B));
    const size_t Got = FIn.FSource->Read(B, Want);
    if (Got < Ds64FixedSize)
        return;
    FDs64Seen = true;
    FDs64Riff = Get64(B);
    FDs64Data = Get64(B + 8);
    const uint32_t Entries = Get32(B + 24);
    for (uint32_t i = 0; i < Entries && Ds64FixedSize + Ds64EntrySize * (i + 1) <= Got; ++i) {
        const uint8_t* E = B + Ds64FixedSize + Ds64EntrySize * i;
        std::array<char, 4> Id;
        std::memcpy(Id.data(), E, 4);
        FDs64Table.emplace_back(Id, Get64(E + 4));
    }
}

int32_t TRiffReader::ParseFmt(uint64_t Size) {
    FIn.FFmtChunkSize = static_cast<uint32_t>(std::min<uint64_t>(Size, NoSize32));
    uint8_t* H = FIn.FHeaderImage.data();
    std::memcpy(H + 12, "fmt ", 4);
    Put32(H + FmtSizeOfs, 16);

    // The chunk's format bytes must be in the file; fields beyond a chunk
    // shorter than 16 read as 0 rather than as the next chunk's bytes (which a
    // stream could not give back).
    uint8_t Fmt[ExtensibleSize] = {};
    const auto Have = static_cast<size_t>(std::min<uint64_t>(Size, 16));
    if (FIn.FSource->Read(Fmt, Have) != Have)
        return HeaderResult::NoData;
    if (Get16(Fmt) == FormatExtensible && Size >= ExtensibleSize &&
        FIn.FSource->Read(Fmt + 16, ExtensibleSize - 16) == ExtensibleSize - 16 &&
        std::memcmp(Fmt + 26, GuidTail, sizeof GuidTail) == 0) {
        const uint16_t Sub = Get16(Fmt + 24);
        if (Sub == FormatPcm || Sub == FormatFloat)
            Put16(Fmt, Sub);
    }
    std::memcpy(H + FormatTagOfs, Fmt, 16);
    FIn.FFormatTag = Get16(H + FormatTagOfs);
    FIn.FChannels = Get16(H + ChannelsOfs);
    FIn.FSampleRate = Get32(H + SampleRateOfs);
    FIn.FBlockAlign = Get16(H + BlockAlignOfs);
    FIn.FBitsPerSample = Get16(H + BitsPerSampleOfs);
    return HeaderResult::Ok;
}

// Kept chunks are read whole; a chunk the source does not hold to its end
// ends the walk, as its successor cannot be found.
TRiffReader::TChunkStep TRiffReader::KeepChunk(const uint8_t* Header, uint64_t Position,
                                               bool AfterData) {
    const uint64_t Size = ChunkSize(Header);
    const uint64_t Body = Position + 8;
    const uint64_t Whole = FIn.FSource->Size();
    if (Whole != TWavFileIn::UnknownSize && (Body > Whole || Size > Whole - Body))
        return FIn.FKeepMetadata ? TChunkStep::End : TChunkStep::Skipped;
    if (Md5Chunk(Header) && Size == Md5Size && FIn.FStoredDataMd5.empty()) {
        // Checked against the audio whether or not the metadata is kept.
        std::vector<uint8_t> Sum(Md5Size);
        if (FIn.FSource->Read(Sum.data(), Md5Size) != Md5Size)
            return TChunkStep::End;
        FIn.FStoredDataMd5 = Sum;
        if (!FIn.FKeepMetadata)
            return TChunkStep::Skipped;
        TChunk C;
        std::memcpy(C.Id.data(), Header, 4);
        C.AfterData = AfterData;
        C.Data = std::move(Sum);
        FIn.FMetadataKept += Md5Size;
        FIn.FMetadata.Chunks.push_back(std::move(C));
        return TChunkStep::Kept;
    }
    if (!FIn.FKeepMetadata)
        return TChunkStep::Skipped;
    if (Size > FIn.FMetadataLimit - FIn.FMetadataKept) {
        // A stream must show that the chunk is whole before it can be too large.
        if (Whole == TWavFileIn::UnknownSize && !FIn.FSource->Skip(Size))
            return TChunkStep::End;
        FIn.FHeaderDetail = MetadataLimitText(FIn.FMetadataLimit);
        return TChunkStep::TooLarge;
    }
    TChunk C;
    std::memcpy(C.Id.data(), Header, 4);
    C.AfterData = AfterData;
    if (Whole != TWavFileIn::UnknownSize)
        C.Data.reserve(static_cast<size_t>(Size));
    // A stream's bytes arrive in pieces, so a stated size it does not hold
    // allocates no more than came.
    constexpr uint64_t Piece = 1 << 16;
    while (C.Data.size() < Size) {
        const size_t At = C.Data.size();
        const auto N = static_cast<size_t>(std::min(Size - At, Piece));
        C.Data.resize(At + N);
        if (FIn.FSource->Read(C.Data.data() + At, N) != N)
            return TChunkStep::End;
    }
    FIn.FMetadataKept += Size;
    FIn.FMetadata.Chunks.push_back(std::move(C));
    return TChunkStep::Kept;
}

int32_t TRiffReader::ParseWav(TContainer Container, uint32_t RiffSize) {
    FIn.FContainer = Container;
    const bool Wide = Container != TContainer::Wav;
    uint8_t* H = FIn.FHeaderImage.data();
    std::memcpy(H, "RIFF", 4);
    Put32(H + RiffSizeOfs, RiffSize);
    std::memcpy(H + 8, "WAVE", 4);
    // A chunk header is read when it lies within the RIFF size (which
    // counts from offset 8); streaming writers leave no size, and RF64
    // states it in ds64.
    const bool RiffStated = RiffSize != 0 && RiffSize != NoSize32;
    FRiffBound = RiffStated ? RiffSize : TWavFileIn::UnknownSize;

    bool FmtFound = false;
    for (uint64_t P = 12; P <= FRiffBound; P = AddCapped(P, ChunkSpan(ChunkSize(FChunkHeader)))) {
        if (!FIn.GoTo(P) || FIn.FSource->Read(FChunkHeader, 8) != 8)
            break;
        const uint8_t* Hdr = FChunkHeader;
        if (IdIs(Hdr, "ds64")) {
            if (Wide && !FDs64Seen) {
                ParseDs64(Get32(Hdr + 4));
                if (FDs64Seen && RiffSize == NoSize32)
                    FRiffBound = FDs64Riff != 0 && FDs64Riff != UINT64_MAX
                                     ? FDs64Riff
                                     : TWavFileIn::UnknownSize;
            }
        } else if (IdIs(Hdr, "fmt ")) {
            if (!FmtFound) {
                if (const int32_t R = ParseFmt(ChunkSize(Hdr)); R != HeaderResult::Ok)
                    return R;
                FmtFound = true;
            }
        } else if (IdIs(Hdr, "data")) {
            if (FmtFound)
                return StartData(P, RiffSize);
        } else if (!ContainerChunk(Hdr)) {
            const TChunkStep Step = KeepChunk(Hdr, P, false);
            if (Step == TChunkStep::End)
                break;
            if (Step == TChunkStep::TooLarge)
                return HeaderResult::MetadataTooLarge;
        }
    }
    return FmtFound ? HeaderResult::NoData : HeaderResult::NoFmt;
}

// The walk stands behind the header of the data chunk at Position.
int32_t TRiffReader::StartData(uint64_t Position, uint32_t RiffSize) {
    const bool Wide = FIn.FContainer != TContainer::Wav;
    const uint32_t Size = Get32(FChunkHeader + 4);
    FIn.FDataStart = static_cast<int64_t>(Position + 8);
    // No size stated: a streaming writer's 0xFFFFFFFF, or 0 in a file whose
    // RIFF size is not stated either; RF64's data size is in ds64.
    bool RiffStated = RiffSize != 0 && RiffSize != NoSize32;
    uint64_t Bytes = Size;
    bool Stated = true;
    if (Wide && RiffSize == NoSize32) {
        RiffStated = FDs64Seen && FDs64Riff != 0 && FDs64Riff != UINT64_MAX;
    }
    if (Size == NoSize32) {
        if (Wide) {
            if (!FDs64Seen)
                return HeaderResult::NoDs64;
            Bytes = FDs64Data;
            Stated = Bytes != UINT64_MAX && (Bytes != 0 || RiffStated);
        } else {
            Stated = false;
        }
    } else if (Size == 0 && !RiffStated) {
        Stated = false;
    }
    if (!Stated) {
        // Whole frames up to the end of a file; a stream ends when it ends.
        const uint64_t Whole = FIn.FSource->Size();
        const auto Start = static_cast<uint64_t>(FIn.FDataStart);
        Bytes = TWavFileIn::UnknownSize;
        if (FIn.FSource->Seekable() && Whole != TWavFileIn::UnknownSize) {
            Bytes = Whole > Start ? Whole - Start : 0;
            if (FIn.FBlockAlign > 0)
                Bytes -= Bytes % FIn.FBlockAlign;
        }
    }
    FIn.SetData(Bytes);
    if (!(FIn.FContainer == TContainer::Wav && RiffStated)) {
        // The RIFF size of a plain WAV file of this data.
        Put32(FIn.FHeaderImage.data() + RiffSizeOfs,
              Bytes == TWavFileIn::UnknownSize
                  ? NoSize32
                  : static_cast<uint32_t>(std::min<uint64_t>(36 + Bytes + (Bytes & 1), NoSize32)));
    }

    // Chunks can follow a data chunk whose size is stated.
    if (Stated) {
        FTrailingStart =
            AddCapped(static_cast<uint64_t>(FIn.FDataStart), AddCapped(Bytes, Bytes & 1));
        if (FIn.FSource->Seekable()) {
            if (ReadTrailingChunks() == TChunkStep::TooLarge)
                return HeaderResult::MetadataTooLarge;
        } else {
            FTrailingPending = true;
        }
    }
    if (!FIn.GoTo(static_cast<uint64_t>(FIn.FDataStart)))
        return HeaderResult::NoData;

    FIn.UpdateBlockSize();
    FIn.FitBlock();
    return HeaderResult::Ok;
}

// From FTrailingStart to the end of the walk; a chunk cut short ends it
// and is not kept.
TRiffReader::TChunkStep TRiffReader::ReadTrailingChunks() {
    FTrailingPending = false;
    for (uint64_t P = FTrailingStart; P <= FRiffBound;
         P = AddCapped(P, ChunkSpan(ChunkSize(FChunkHeader)))) {
        if (!FIn.GoTo(P) || FIn.FSource->Read(FChunkHeader, 8) != 8)
            break;
        if (ContainerChunk(FChunkHeader))
            continue;
        const TChunkStep Step = KeepChunk(FChunkHeader, P, true);
        if (Step == TChunkStep::End || Step == TChunkStep::TooLarge)
            return Step;
    }
    return TChunkStep::Kept;
}

uint32_t TRiffReader::Read(uint8_t* Dst, uint32_t Bytes) {
    const bool Stated = FIn.FDataBytes != TWavFileIn::UnknownSize;
    auto N = static_cast<uint32_t>(FIn.FSource->Read(Dst, Bytes));
    // The source ends before the size its header states, or a stream of
    // unknown length ends: inside a frame, maybe, which cannot be used.
    const bool Short = Stated && N < Bytes;
    if ((Short || !Stated) && FIn.FBlockAlign > 0)
        N -= N % FIn.FBlockAlign;
    if (Short) {
        FIn.FEndedEarly = true;
        FIn.FBytesLeft = 0;
        if (const int Err = FIn.FSource->LastError(); Err != 0 && FIn.FReadError.empty())
            FIn.FReadError = std::string("the file cannot be read on (") + std::strerror(Err) + ")";
    }
    return N;
}

void TRiffReader::EndOfData() {
    if (FTrailingPending && ReadTrailingChunks() == TChunkStep::TooLarge && FIn.FReadError.empty())
        FIn.FReadError =
            "the chunks behind the audio hold " + MetadataLimitText(FIn.FMetadataLimit);
}

bool TRiffReader::Rewind() {
    return FIn.FSource->Seek(static_cast<uint64_t>(FIn.FDataStart));
}
