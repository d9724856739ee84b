#include "WavFileIn.h"

#include <algorithm>
#include <cstring>

#include "ContainerProbe.h"
#include "FlacReader.h"
#include "RiffReader.h"

using namespace WavHeader;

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
    // The module reads through the source: it goes first.
    FReader.reset();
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
    FReader.reset();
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
    FReader = std::make_unique<TRiffReader>(*this, Container, Get32(H + 4));
    return FReader->ReadHeader();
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
    FReader = std::make_unique<TFlacReader>(*this, Base, MarkerRead);
    return FReader->ReadHeader();
}

void TWavFileIn::SetData(uint64_t Bytes) {
    FDataBytes = Bytes;
    FBytesLeft = Bytes;
    std::memcpy(FDataHeader.data(), "data", 4);
    Put32(FDataHeader.data() + DataSizeOfs,
          static_cast<uint32_t>(std::min<uint64_t>(Bytes, NoSize32)));
}

// The data has been read to its end (or the source ended): what only the
// end can tell.
void TWavFileIn::EndOfData() {
    if (FReader)
        FReader->EndOfData();
}

bool TWavFileIn::Rewind() {
    if (!FSource || !FSource->Seekable())
        return false;
    if (!FReader || !FReader->Rewind())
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
    const uint32_t N = FReader ? FReader->Read(FBuffer, FBytesPerBlock) : 0;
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
