#include "WavFileIn.h"

#include <algorithm>
#include <cstring>

#include "ContainerProbe.h"
#include "FlacReader.h"

using namespace WavHeader;

namespace {

// Sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading 16-bit format
// code: {0000xxxx-0000-0010-8000-00AA00389B71}.
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t ExtensibleSize = 40;
// What streaming writers and RF64 leave in a 32-bit size they cannot state.
constexpr uint32_t NoSize32 = 0xFFFFFFFF;
// ds64: RIFF size, data size, sample count, table length; then the table.
constexpr uint32_t Ds64FixedSize = 28;
constexpr uint32_t Ds64EntrySize = 12;
constexpr uint32_t Ds64MaxEntries = 64;

bool IdIs(const uint8_t* P, const char* Id) {
    return std::memcmp(P, Id, 4) == 0;
}

uint64_t Get64(const uint8_t* P) {
    return Get32(P) | (uint64_t{Get32(P + 4)} << 32);
}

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

std::string LimitText(uint64_t Limit) {
    const std::string Size = Limit % (1 << 20) == 0 ? std::to_string(Limit >> 20) + " MiB"
                                                    : std::to_string(Limit) + " bytes";
    return "more than " + Size + " of metadata";
}

} // namespace

TWavFileIn::TWavFileIn() = default;
TWavFileIn::~TWavFileIn() = default;

void TWavFileIn::SetTimeInterval(uint32_t V) {
    FTimeInterval = std::clamp(V, MinInterval, MaxInterval);
    UpdateBlockSize();
}

TAudioFormat TWavFileIn::Format() const {
    TAudioFormat F;
    F.Container = FContainer;
    F.Encoding = static_cast<TSampleEncoding>(FFormatTag);
    F.BitsPerSample = FChannels != 0 ? uint32_t{FBlockAlign} * 8 / FChannels : 0;
    F.ValidBits = FBitsPerSample;
    F.Channels = FChannels;
    F.SampleRate = FSampleRate;
    F.Frames = FDataBytes == UnknownSize || FBlockAlign == 0 ? TAudioFormat::UnknownFrames
                                                             : FDataBytes / FBlockAlign;
    return F;
}

bool TWavFileIn::Open() {
    Close();
    auto Source = std::make_unique<TFileByteSource>();
    const bool Ok = FFilename == "-" ? Source->OpenStandardInput() : Source->Open(FFilename);
    FLastError = Ok ? 0 : Source->LastError();
    if (Ok)
        FSource = std::move(Source);
    return Ok;
}

bool TWavFileIn::OpenSource(std::unique_ptr<TByteSource> Source) {
    Close();
    FLastError = 0;
    FSource = std::move(Source);
    return FSource != nullptr;
}

void TWavFileIn::Close() {
    // The decoder reads through the source: it goes first.
    FFlac.reset();
    FSource.reset();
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

// A stream only goes forward, by reading; a seekable source seeks (past its
// end too: the next read then fails).
bool TWavFileIn::GoTo(uint64_t Position) {
    const uint64_t Here = FSource->Position();
    if (Here == Position)
        return true;
    if (FSource->Seekable())
        return FSource->Seek(Position);
    return Position > Here && FSource->Skip(Position - Here);
}

void TWavFileIn::ResetHeader() {
    FHeaderImage.fill(0);
    FDataHeader.fill(0);
    FFormatTag = FChannels = FBlockAlign = FBitsPerSample = 0;
    FSampleRate = 0;
    FFmtChunkSize = 0;
    FBytesLeft = 0;
    FDataBytes = 0;
    FDataStart = 0;
    FDeliveredThisPass = 0;
    FRiffBound = UnknownSize;
    FDs64Seen = false;
    FDs64Riff = FDs64Data = 0;
    FDs64Table.clear();
    FTrailingPending = false;
    FFlac.reset();
    FContainer = TContainer::Wav;
    FMetadata = {};
    FMetadataKept = 0;
    FHeaderDetail.clear();
    FReadError.clear();
    FMd5Mismatch = false;
    FStoredDataMd5.clear();
    FEndedEarly = false;
    UpdateBlockSize();
}

int32_t TWavFileIn::ReadHeader() {
    // A failed parse must not leave this or the previous file's format behind.
    ResetHeader();
    const int32_t Result = ParseHeader();
    if (Result != HeaderResult::Ok) {
        std::string Detail = std::move(FHeaderDetail);
        ResetHeader();
        FHeaderDetail = std::move(Detail);
    }
    return Result;
}

int32_t TWavFileIn::ParseHeader() {
    if (!FSource || (FSource->Seekable() && !FSource->Seek(0)))
        return HeaderResult::NoRiff;
    uint8_t H[12];
    const size_t got = FSource->Read(H, ProbeBytes);
    if (got != ProbeBytes) {
        FHeaderDetail =
            std::string(got == 0 ? "the file is empty" : "the file is shorter than a header") +
            "; " + std::string(AcceptedContainersText);
        return HeaderResult::NoRiff;
    }
    TContainer Container = TContainer::Wav;
    switch (ProbeContainer(H)) {
    case TProbedContainer::Flac:
        return ParseFlac(0, true);
    case TProbedContainer::Id3ThenFlac:
        return SkipId3();
    case TProbedContainer::Riff:
        break;
    case TProbedContainer::Rf64:
        Container = TContainer::Rf64;
        break;
    case TProbedContainer::Bw64:
        Container = TContainer::Bw64;
        break;
    case TProbedContainer::Other:
        FHeaderDetail = OtherContainerText(H) + "; " + std::string(AcceptedContainersText);
        return HeaderResult::NoRiff;
    }
    if (FSource->Read(H + 4, 8) != 8 || !IdIs(H + 8, "WAVE"))
        return HeaderResult::NoWave;
    return ParseWav(Container, Get32(H + 4));
}

// An ID3v2 tag some taggers put before a FLAC stream: "ID3", version,
// flags, a 28-bit size in four 7-bit bytes, and a 10-byte footer when
// flagged. Its first four bytes have been read.
int32_t TWavFileIn::SkipId3() {
    uint8_t H[10];
    if (FSource->Read(H + 4, 6) != 6)
        return HeaderResult::NoRiff;
    uint64_t Size = 0;
    for (int i = 6; i < 10; ++i) {
        if (H[i] & 0x80)
            return HeaderResult::NoRiff;
        Size = (Size << 7) | H[i];
    }
    const uint64_t End = 10 + Size + ((H[5] & 0x10) ? 10 : 0);
    uint8_t Marker[4];
    if (!GoTo(End) || FSource->Read(Marker, 4) != 4 || !IdIs(Marker, "fLaC"))
        return HeaderResult::NoRiff;
    return ParseFlac(End, true);
}

int32_t TWavFileIn::ParseFlac(uint64_t Base, bool MarkerRead) {
    if (FSource->Seekable()) {
        if (!FSource->Seek(Base))
            return HeaderResult::BadFlac;
        MarkerRead = false;
    }
    FContainer = TContainer::Flac;
    FFlac = std::make_unique<TFlacReader>(*FSource, Base, MarkerRead);
    switch (FFlac->Open(FKeepMetadata, FMetadataLimit)) {
    case TFlacReader::TOpenResult::Ok:
        break;
    case TFlacReader::TOpenResult::Damaged:
        FHeaderDetail = FFlac->Error();
        return HeaderResult::BadFlac;
    case TFlacReader::TOpenResult::TooLarge:
        FHeaderDetail = LimitText(FMetadataLimit);
        return HeaderResult::MetadataTooLarge;
    }
    FFormatTag = FormatPcm;
    FChannels = static_cast<uint16_t>(FFlac->Channels());
    FSampleRate = FFlac->SampleRate();
    FBitsPerSample = static_cast<uint16_t>(FFlac->Bits());
    FBlockAlign = static_cast<uint16_t>(FFlac->Channels() * FFlac->BytesPerSample());
    FFmtChunkSize = 16;
    FMetadata.FlacBlocks = std::move(FFlac->Blocks());
    FDataStart = static_cast<int64_t>(std::min<uint64_t>(Base + FFlac->AudioStart(), INT64_MAX));
    const uint64_t Frames = FFlac->TotalFrames();
    SetData(Frames == 0 ? UnknownSize : Frames * FBlockAlign);

    // The header a WAV file of the same audio has.
    uint8_t* H = FHeaderImage.data();
    std::memcpy(H, "RIFF", 4);
    Put32(H + RiffSizeOfs, FDataBytes == UnknownSize
                               ? NoSize32
                               : static_cast<uint32_t>(std::min<uint64_t>(
                                     36 + FDataBytes + (FDataBytes & 1), NoSize32)));
    std::memcpy(H + 8, "WAVEfmt ", 8);
    Put32(H + FmtSizeOfs, 16);
    Put16(H + FormatTagOfs, FFormatTag);
    Put16(H + ChannelsOfs, FChannels);
    Put32(H + SampleRateOfs, FSampleRate);
    Put32(H + ByteRateOfs, FSampleRate * FBlockAlign);
    Put16(H + BlockAlignOfs, FBlockAlign);
    Put16(H + BitsPerSampleOfs, FBitsPerSample);

    UpdateBlockSize();
    FitBlock();
    return HeaderResult::Ok;
}

void TWavFileIn::SetData(uint64_t Bytes) {
    FDataBytes = Bytes;
    FBytesLeft = Bytes;
    std::memcpy(FDataHeader.data(), "data", 4);
    Put32(FDataHeader.data() + DataSizeOfs,
          static_cast<uint32_t>(std::min<uint64_t>(Bytes, NoSize32)));
}

// The size of the chunk whose header the walk stands behind; in RF64 and
// BW64 a 0xFFFFFFFF is the data size or looked up in the ds64 table (but
// ds64's own size is what it says: it was read as such).
uint64_t TWavFileIn::ChunkSize(const uint8_t* Header) const {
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

void TWavFileIn::ParseDs64(uint64_t Size) {
    if (Size < Ds64FixedSize)
        return;
    uint8_t B[Ds64FixedSize + Ds64EntrySize * Ds64MaxEntries];
    const auto Want = static_cast<size_t>(std::min<uint64_t>(Size, sizeof B));
    const size_t Got = FSource->Read(B, Want);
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

int32_t TWavFileIn::ParseFmt(uint64_t Size) {
    FFmtChunkSize = static_cast<uint32_t>(std::min<uint64_t>(Size, NoSize32));
    uint8_t* H = FHeaderImage.data();
    std::memcpy(H + 12, "fmt ", 4);
    Put32(H + FmtSizeOfs, 16);

    // The chunk's format bytes must be in the file; fields beyond a chunk
    // shorter than 16 read as 0 rather than as the next chunk's bytes (which a
    // stream could not give back).
    uint8_t Fmt[ExtensibleSize] = {};
    const auto Have = static_cast<size_t>(std::min<uint64_t>(Size, 16));
    if (FSource->Read(Fmt, Have) != Have)
        return HeaderResult::NoData;
    if (Get16(Fmt) == FormatExtensible && Size >= ExtensibleSize &&
        FSource->Read(Fmt + 16, ExtensibleSize - 16) == ExtensibleSize - 16 &&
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
    return HeaderResult::Ok;
}

// Kept chunks are read whole; a chunk the source does not hold to its end
// ends the walk, as its successor cannot be found.
TWavFileIn::TChunkStep TWavFileIn::KeepChunk(const uint8_t* Header, uint64_t Position,
                                             bool AfterData) {
    const uint64_t Size = ChunkSize(Header);
    const uint64_t Body = Position + 8;
    const uint64_t Whole = FSource->Size();
    if (Whole != UnknownSize && (Body > Whole || Size > Whole - Body))
        return FKeepMetadata ? TChunkStep::End : TChunkStep::Skipped;
    if (Md5Chunk(Header) && Size == Md5Size && FStoredDataMd5.empty()) {
        // Checked against the audio whether or not the metadata is kept.
        std::vector<uint8_t> Sum(Md5Size);
        if (FSource->Read(Sum.data(), Md5Size) != Md5Size)
            return TChunkStep::End;
        FStoredDataMd5 = Sum;
        if (!FKeepMetadata)
            return TChunkStep::Skipped;
        TChunk C;
        std::memcpy(C.Id.data(), Header, 4);
        C.AfterData = AfterData;
        C.Data = std::move(Sum);
        FMetadataKept += Md5Size;
        FMetadata.Chunks.push_back(std::move(C));
        return TChunkStep::Kept;
    }
    if (!FKeepMetadata)
        return TChunkStep::Skipped;
    if (Size > FMetadataLimit - FMetadataKept) {
        // A stream must show that the chunk is whole before it can be too large.
        if (Whole == UnknownSize && !FSource->Skip(Size))
            return TChunkStep::End;
        FHeaderDetail = LimitText(FMetadataLimit);
        return TChunkStep::TooLarge;
    }
    TChunk C;
    std::memcpy(C.Id.data(), Header, 4);
    C.AfterData = AfterData;
    if (Whole != UnknownSize)
        C.Data.reserve(static_cast<size_t>(Size));
    // A stream's bytes arrive in pieces, so a stated size it does not hold
    // allocates no more than came.
    constexpr uint64_t Piece = 1 << 16;
    while (C.Data.size() < Size) {
        const size_t At = C.Data.size();
        const auto N = static_cast<size_t>(std::min(Size - At, Piece));
        C.Data.resize(At + N);
        if (FSource->Read(C.Data.data() + At, N) != N)
            return TChunkStep::End;
    }
    FMetadataKept += Size;
    FMetadata.Chunks.push_back(std::move(C));
    return TChunkStep::Kept;
}

int32_t TWavFileIn::ParseWav(TContainer Container, uint32_t RiffSize) {
    FContainer = Container;
    const bool Wide = Container != TContainer::Wav;
    uint8_t* H = FHeaderImage.data();
    std::memcpy(H, "RIFF", 4);
    Put32(H + RiffSizeOfs, RiffSize);
    std::memcpy(H + 8, "WAVE", 4);
    // A chunk header is read when it lies within the RIFF size (which
    // counts from offset 8); streaming writers leave no size, and RF64
    // states it in ds64.
    const bool RiffStated = RiffSize != 0 && RiffSize != NoSize32;
    FRiffBound = RiffStated ? RiffSize : UnknownSize;

    bool FmtFound = false;
    for (uint64_t P = 12; P <= FRiffBound; P = AddCapped(P, ChunkSpan(ChunkSize(FChunkHeader)))) {
        if (!GoTo(P) || FSource->Read(FChunkHeader, 8) != 8)
            break;
        const uint8_t* Hdr = FChunkHeader;
        if (IdIs(Hdr, "ds64")) {
            if (Wide && !FDs64Seen) {
                ParseDs64(Get32(Hdr + 4));
                if (FDs64Seen && RiffSize == NoSize32)
                    FRiffBound =
                        FDs64Riff != 0 && FDs64Riff != UINT64_MAX ? FDs64Riff : UnknownSize;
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
int32_t TWavFileIn::StartData(uint64_t Position, uint32_t RiffSize) {
    const bool Wide = FContainer != TContainer::Wav;
    const uint32_t Size = Get32(FChunkHeader + 4);
    FDataStart = static_cast<int64_t>(Position + 8);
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
        const uint64_t Whole = FSource->Size();
        const auto Start = static_cast<uint64_t>(FDataStart);
        Bytes = UnknownSize;
        if (FSource->Seekable() && Whole != UnknownSize) {
            Bytes = Whole > Start ? Whole - Start : 0;
            if (FBlockAlign > 0)
                Bytes -= Bytes % FBlockAlign;
        }
    }
    SetData(Bytes);
    if (!(FContainer == TContainer::Wav && RiffStated)) {
        // The RIFF size of a plain WAV file of this data.
        Put32(FHeaderImage.data() + RiffSizeOfs,
              Bytes == UnknownSize
                  ? NoSize32
                  : static_cast<uint32_t>(std::min<uint64_t>(36 + Bytes + (Bytes & 1), NoSize32)));
    }

    // Chunks can follow a data chunk whose size is stated.
    if (Stated) {
        FTrailingStart = AddCapped(static_cast<uint64_t>(FDataStart), AddCapped(Bytes, Bytes & 1));
        if (FSource->Seekable()) {
            if (ReadTrailingChunks() == TChunkStep::TooLarge)
                return HeaderResult::MetadataTooLarge;
        } else {
            FTrailingPending = true;
        }
    }
    if (!GoTo(static_cast<uint64_t>(FDataStart)))
        return HeaderResult::NoData;

    UpdateBlockSize();
    FitBlock();
    return HeaderResult::Ok;
}

// From FTrailingStart to the end of the walk; a chunk cut short ends it
// and is not kept.
TWavFileIn::TChunkStep TWavFileIn::ReadTrailingChunks() {
    FTrailingPending = false;
    for (uint64_t P = FTrailingStart; P <= FRiffBound;
         P = AddCapped(P, ChunkSpan(ChunkSize(FChunkHeader)))) {
        if (!GoTo(P) || FSource->Read(FChunkHeader, 8) != 8)
            break;
        if (ContainerChunk(FChunkHeader))
            continue;
        const TChunkStep Step = KeepChunk(FChunkHeader, P, true);
        if (Step == TChunkStep::End || Step == TChunkStep::TooLarge)
            return Step;
    }
    return TChunkStep::Kept;
}

// The data has been read to its end (or the source ended): what only the
// end can tell.
void TWavFileIn::EndOfData() {
    if (FFlac) {
        FFlac->Finish();
        FMd5Mismatch = FFlac->Md5Mismatch();
        TakeFlacError();
    }
    if (FTrailingPending && ReadTrailingChunks() == TChunkStep::TooLarge && FReadError.empty())
        FReadError = "the chunks behind the audio hold " + LimitText(FMetadataLimit);
}

// A FLAC stream cut short ends early; any other error of the decoder is damage.
void TWavFileIn::TakeFlacError() {
    if (FFlac->EndsEarly())
        FEndedEarly = true;
    else if (FReadError.empty())
        FReadError = FFlac->Error();
}

bool TWavFileIn::Rewind() {
    if (!FSource || !FSource->Seekable())
        return false;
    if (FFlac ? !FFlac->Rewind() : !FSource->Seek(static_cast<uint64_t>(FDataStart)))
        return false;
    FBytesLeft = FDataBytes;
    FDeliveredThisPass = 0;
    FEndedEarly = false;
    UpdateBlockSize();
    return true;
}

uint32_t TWavFileIn::ReadBlock() {
    // A stream of unknown length ends when its bytes do.
    const bool Stated = FDataBytes != UnknownSize;
    if (Stated) {
        if (FBytesPerBlock > FBytesLeft) {
            FBytesPerBlock = static_cast<uint32_t>(FBytesLeft);
            FBytesLeft = 0;
        } else {
            FBytesLeft -= FBytesPerBlock;
        }
    }
    uint32_t N = 0;
    if (FFlac) {
        if (FBlockAlign > 0 && FReadError.empty() && !FEndedEarly)
            N = FFlac->Read(FBuffer, FBytesPerBlock / FBlockAlign) * FBlockAlign;
        TakeFlacError();
    } else if (FSource) {
        N = static_cast<uint32_t>(FSource->Read(FBuffer, FBytesPerBlock));
        // The source ends before the size its header states, or a stream of
        // unknown length ends: inside a frame, maybe, which cannot be used.
        const bool Short = Stated && N < FBytesPerBlock;
        if ((Short || !Stated) && FBlockAlign > 0)
            N -= N % FBlockAlign;
        if (Short) {
            FEndedEarly = true;
            FBytesLeft = 0;
            if (const int Err = FSource->LastError(); Err != 0 && FReadError.empty())
                FReadError = std::string("the file cannot be read on (") + std::strerror(Err) + ")";
        }
    }
    if (N > 0 && N < FBytesPerBlock)
        std::fill(FBuffer + N, FBuffer + FBytesPerBlock, uint8_t{0});
    FDeliveredThisPass += N;
    if (N == 0) {
        EndOfData();
        if (FRepeatFile && FDeliveredThisPass > 0 && FReadError.empty() && Rewind()) {
            // The next call starts the data again.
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
