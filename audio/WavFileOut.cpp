#include "WavFileOut.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FlacWriter.h"

using namespace WavHeader;

namespace {

constexpr uint32_t Unknown32 = 0xFFFFFFFF;
constexpr std::array<char, 4> BextId = {'b', 'e', 'x', 't'};

void AddId(std::vector<uint8_t>& B, const char* Id) {
    B.insert(B.end(), Id, Id + 4);
}
void Add16(std::vector<uint8_t>& B, uint16_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}
void Add32(std::vector<uint8_t>& B, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void Add64(std::vector<uint8_t>& B, uint64_t V) {
    for (int i = 0; i < 8; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

} // namespace

TWavFileOut::TWavFileOut() = default;

TWavFileOut::~TWavFileOut() {
    Close();
}

void TWavFileOut::SetTimerInterval(uint32_t V) {
    FTimerInterval = std::clamp(V, MinInterval, MaxInterval);
    UpdateBlockSize();
}

TAudioFormat TWavFileOut::Format() const {
    TAudioFormat F = FFormat;
    F.Container = FContainer;
    return F;
}

void TWavFileOut::SetFormat(const TAudioFormat& V) {
    FFormat = V;
    uint8_t* H = FHeaderImage.data();
    Put16(H + FormatTagOfs, V.Tag());
    Put16(H + ChannelsOfs, static_cast<uint16_t>(V.Channels));
    Put32(H + SampleRateOfs, V.SampleRate);
    Put32(H + ByteRateOfs, V.ByteRate());
    Put16(H + BlockAlignOfs, static_cast<uint16_t>(V.BlockAlign()));
    Put16(H + BitsPerSampleOfs, static_cast<uint16_t>(V.ValidBits));
    UpdateBlockSize();
}

void TWavFileOut::UpdateBlockSize() {
    FBlockTooLarge = false;
    const uint32_t Rate = FFormat.SampleRate;
    const uint32_t Align = FFormat.BlockAlign();
    if (Rate == 0) {
        FBytesPerBlock = 0;
        return;
    }
    FBytesPerBlock = BlockFrames(Rate, FTimerInterval, Align, FBlockTooLarge) * Align;
}

void TWavFileOut::ResetRun() {
    FHeaderBytes = 0;
    FDataBytesWritten = 0;
    FWriteFailed = false;
    FLastError = 0;
    FBegun = false;
    FSentHeaderWrong = false;
    FErrorText.clear();
    FBeforeData.clear();
    FPlannedTail.clear();
}

bool TWavFileOut::OpenFile(const std::string& Name) {
    if (Name.empty())
        return false;
    FFilename = Name;
    Close();
    ResetRun();
    if (!FFile.Create(Name)) {
        FLastError = FFile.LastError();
        return false;
    }
    return true;
}

void TWavFileOut::Close() {
    if (FFlac) {
        FFlac->Finish();
        FFlac.reset();
    }
    if (!FFile.IsOpen())
        return;
    if (FTimerActive)
        Stop();
    FFile.Close();
}

void TWavFileOut::Fail(int Error) {
    // The first failure is the reason: what fails after it follows from it.
    if (!FWriteFailed)
        FLastError = Error;
    FWriteFailed = true;
}

bool TWavFileOut::WriteRecord(const uint8_t* Data, size_t Count) {
    if (FFile.Write(Data, Count) == Count)
        return true;
    Fail(FFile.LastError());
    return false;
}

std::string TWavFileOut::FormatRefusal(const TAudioFormat& Format) {
    if (Format.Container == TContainer::Flac)
        return TFlacWriter::FormatRefusal(Format);
    if (Format.IsFloat() && Format.ValidBits != 32)
        return "Error: A float output holds 32-bit samples, not " +
               std::to_string(Format.ValidBits) + "-bit ones";
    if (Format.Encoding != TSampleEncoding::Integer && !Format.IsFloat())
        return "Error: Not supported audio format " + std::to_string(Format.Tag());
    return {};
}

// The kept chunks of one side of the data as they go into the file, each with
// its pad byte; the first bext gets the coding history line.
std::vector<uint8_t> TWavFileOut::KeptChunks(bool AfterData) const {
    const auto FirstBext = std::find_if(FMetadata.Chunks.begin(), FMetadata.Chunks.end(),
                                        [](const TChunk& C) { return C.Id == BextId; });
    std::vector<uint8_t> Out;
    for (auto It = FMetadata.Chunks.begin(); It != FMetadata.Chunks.end(); ++It) {
        if (It->AfterData != AfterData || !ChunkKept(It->Id) || It->Data.size() > 0xFFFFFFFEu)
            continue;
        std::vector<uint8_t> Bext;
        const std::vector<uint8_t>* Body = &It->Data;
        if (It == FirstBext && !FCodingHistory.empty()) {
            Bext = It->Data;
            if (AppendCodingHistory(Bext, FCodingHistory))
                Body = &Bext;
        }
        Out.insert(Out.end(), It->Id.begin(), It->Id.end());
        Add32(Out, static_cast<uint32_t>(Body->size()));
        Out.insert(Out.end(), Body->begin(), Body->end());
        if (Body->size() % 2 != 0)
            Out.push_back(0);
    }
    return Out;
}

// Everything before the samples for the given sizes. Sets the container to
// Rf64 when the RIFF size passes the threshold.
std::vector<uint8_t> TWavFileOut::ComposeHeader(const TSizes& Sizes) {
    const bool Float = FFormat.IsFloat();
    const uint32_t Align = FFormat.BlockAlign();
    const uint64_t HeaderLength =
        12 + 8 + Ds64Size + 8 + (Float ? 18 : 16) + (Float ? 12 : 0) + FBeforeData.size() + 8;
    const bool Known = Sizes.Data != UnknownSize;
    const uint64_t Riff = HeaderLength - 8 + (Known ? Sizes.Data + Sizes.Pad : 0) + Sizes.After;
    const bool Rf64 = Known && Riff > std::min(FRf64Threshold, DefaultRf64Threshold);
    const uint64_t Frames = Known && Align != 0 ? Sizes.Data / Align : 0;

    std::vector<uint8_t> H;
    H.reserve(HeaderLength);
    AddId(H, Rf64 ? "RF64" : "RIFF");
    Add32(H, Rf64 || !Known ? Unknown32 : static_cast<uint32_t>(Riff));
    AddId(H, "WAVE");
    AddId(H, Rf64 ? "ds64" : "JUNK");
    Add32(H, Ds64Size);
    if (Rf64) {
        Add64(H, Riff);
        Add64(H, Sizes.Data);
        Add64(H, Frames);
        Add32(H, 0); // no table of other 64-bit chunk sizes
    } else {
        H.insert(H.end(), Ds64Size, 0);
    }
    AddId(H, "fmt ");
    Add32(H, Float ? 18 : 16);
    Add16(H, FFormat.Tag());
    Add16(H, static_cast<uint16_t>(FFormat.Channels));
    Add32(H, FFormat.SampleRate);
    Add32(H, FFormat.ByteRate());
    Add16(H, static_cast<uint16_t>(Align));
    Add16(H, static_cast<uint16_t>(FFormat.ValidBits));
    if (Float) {
        Add16(H, 0); // cbSize
        AddId(H, "fact");
        Add32(H, 4);
        Add32(H, !Known || Rf64 || Frames > Unknown32 ? Unknown32 : static_cast<uint32_t>(Frames));
    }
    H.insert(H.end(), FBeforeData.begin(), FBeforeData.end());
    AddId(H, "data");
    Add32(H, Rf64 || !Known ? Unknown32 : static_cast<uint32_t>(Sizes.Data));

    FContainer = Rf64 ? TContainer::Rf64 : TContainer::Wav;
    Put32(FHeaderImage.data() + RiffSizeOfs, Get32(H.data() + 4));
    Put32(FHeaderImage.data() + FmtSizeOfs, Float ? 18 : 16);
    Put32(FDataHeader.data() + DataSizeOfs, Get32(H.data() + H.size() - 4));
    return H;
}

bool TWavFileOut::BeginData() {
    FErrorText = FormatRefusal(Format());
    if (!FErrorText.empty())
        return false;
    if (!FFile.IsOpen()) {
        Fail(EBADF);
        return false;
    }
    FBegun = true;
    FStream = !FFile.Seekable();
    FSentHeaderWrong = false;
    UpdateBlockSize();
    while (FBlockTooLarge && FTimerInterval > MinInterval)
        SetTimerInterval(FTimerInterval / 2);
    if (FContainer == TContainer::Flac)
        return BeginFlac();

    FBeforeData = KeptChunks(false);
    FPlannedTail = KeptChunks(true);
    const bool Known = FPlannedDataBytes != UnknownSize;
    const TSizes Planned = {FPlannedDataBytes, Known ? FPlannedDataBytes & 1 : 0,
                            FPlannedTail.size()};
    const std::vector<uint8_t> Header = ComposeHeader(Planned);
    FHeaderBytes = static_cast<int64_t>(Header.size());
    if (!FStream && !FFile.Seek(0)) {
        Fail(FFile.LastError());
        return false;
    }
    return WriteRecord(Header.data(), Header.size());
}

bool TWavFileOut::BeginFlac() {
    const uint32_t Align = FFormat.BlockAlign();
    TAudioFormat Format = this->Format();
    Format.Frames = FPlannedDataBytes != UnknownSize && Align != 0
                        ? (FPlannedDataBytes + Align - 1) / Align
                        : TAudioFormat::UnknownFrames;
    FFlac = std::make_unique<TFlacWriter>(FFile);
    FBegunHistory = FCodingHistory;
    FBegunCueSheet = FlacCueSheet(FMetadata);
    if (FFlac->Begin(Format, FMetadata.FlacBlocks, FCodingHistory))
        return true;
    FErrorText = FFlac->ErrorText();
    Fail(FFlac->LastError());
    FFlac.reset();
    return false;
}

int32_t TWavFileOut::WriteBlock(int32_t Count) {
    int32_t Written = 0;
    if (Count < 0 || Count > static_cast<int32_t>(BufferSize))
        Fail(EINVAL);
    else if (!FFile.IsOpen() || (FBegun && FContainer == TContainer::Flac && !FFlac))
        Fail(EBADF);
    else if (!CanAppend(static_cast<uint64_t>(Count)))
        Fail(EFBIG);
    else if (FFlac) {
        if (FFlac->Write(FBuffer, static_cast<uint32_t>(Count)))
            Written = Count;
        else {
            FErrorText = FFlac->ErrorText();
            Fail(FFlac->LastError());
        }
    } else {
        const auto Want = static_cast<size_t>(Count);
        Written = static_cast<int32_t>(FFile.Write(FBuffer, Want));
        if (Written != Count)
            Fail(FFile.LastError());
    }
    if (FOnBufferWritten)
        FOnBufferWritten(FBuffer, static_cast<uint32_t>(Written));
    FDataBytesWritten += Written;
    return Written;
}

bool TWavFileOut::EndData() {
    if (!FBegun) {
        Fail(EBADF);
        return false;
    }
    return FContainer == TContainer::Flac ? EndFlac() : EndWav();
}

bool TWavFileOut::EndFlac() {
    if (!FFlac) {
        Fail(EBADF);
        return false;
    }
    const uint64_t Frames = FFlac->Frames();
    const bool Ok = FFlac->Finish();
    const uint32_t Align = FFormat.BlockAlign();
    if (!Ok) {
        FErrorText = FFlac->ErrorText();
        Fail(FFlac->LastError());
        // What a file whose write failed holds: its whole frames, which may
        // be more or fewer than the blocks it took.
        if (!FStream)
            FDataBytesWritten = static_cast<int64_t>(FFlac->FramesInFile() * Align);
    }
    // What the file holds is told anew when it changed since the header went
    // (a partial output); a pipe keeps the header it was sent.
    if (!FStream && (FCodingHistory != FBegunHistory || FlacCueSheet(FMetadata) != FBegunCueSheet))
        FFlac->RewriteMetadata(FMetadata.FlacBlocks, FCodingHistory);
    if (FStream && FPlannedDataBytes != UnknownSize && Align != 0)
        FSentHeaderWrong = Frames != (FPlannedDataBytes + Align - 1) / Align;
    FFlac.reset();
    return Ok && !FSentHeaderWrong;
}

bool TWavFileOut::EndWav() {
    const auto Data = static_cast<uint64_t>(FDataBytesWritten);
    const bool Exact = FStream && FPlannedDataBytes != UnknownSize;
    // A pipe gets the chunks behind the data that its header counted: more
    // would make its RIFF size false. Behind data of unknown length nothing
    // goes, not even the pad byte: a reader takes everything to the end for
    // samples.
    const bool ToTheEnd = FStream && !Exact;
    std::vector<uint8_t> Tail = !FStream ? KeptChunks(true)
                                : Exact  ? FPlannedTail
                                         : std::vector<uint8_t>();
    if (!FStream)
        MoveChangedChunks(Tail);
    TSizes Final = {Data, 0, 0};
    bool Ok = !FWriteFailed;
    if (Ok && (Data & 1) != 0 && !ToTheEnd) {
        Ok = WritePad();
        Final.Pad = Ok ? 1 : 0;
    }
    if (Ok && !Tail.empty()) {
        Ok = (FStream ||
              FFile.Seek(FHeaderBytes + FDataBytesWritten + static_cast<int64_t>(Final.Pad))) &&
             WriteRecord(Tail.data(), Tail.size());
        if (!Ok && !FWriteFailed)
            Fail(FFile.LastError());
        Final.After = Ok ? Tail.size() : 0;
    }
    // A pipe's header, container and size records stay as they were sent.
    if (!FStream) {
        const std::vector<uint8_t> Header = ComposeHeader(Final);
        const bool HeaderOk = FFile.Seek(0) ? WriteRecord(Header.data(), Header.size())
                                            : (Fail(FFile.LastError()), false);
        Ok = HeaderOk && Ok;
    } else if (Exact) {
        FSentHeaderWrong = Data != FPlannedDataBytes;
    }
    return Ok && !FSentHeaderWrong;
}

namespace {

constexpr size_t ChunkHeaderSize = 8;

// Where each chunk of a run of chunks (with their pad bytes) starts and ends.
std::vector<std::pair<size_t, size_t>> ChunkSpans(const std::vector<uint8_t>& Chunks) {
    std::vector<std::pair<size_t, size_t>> Spans;
    for (size_t At = 0; At + ChunkHeaderSize <= Chunks.size();) {
        const uint64_t Size = Get32(Chunks.data() + At + 4);
        const uint64_t End = At + ChunkHeaderSize + Size + (Size & 1);
        if (End > Chunks.size())
            break;
        Spans.emplace_back(At, static_cast<size_t>(End));
        At = static_cast<size_t>(End);
    }
    return Spans;
}

// A chunk of the same size that every reader passes over.
void MakeJunk(std::vector<uint8_t>& Chunks, size_t Begin, size_t End) {
    std::memcpy(Chunks.data() + Begin, "JUNK", 4);
    Put32(Chunks.data() + Begin + 4, static_cast<uint32_t>(End - Begin - ChunkHeaderSize));
    std::fill(Chunks.begin() + static_cast<std::ptrdiff_t>(Begin + ChunkHeaderSize),
              Chunks.begin() + static_cast<std::ptrdiff_t>(End), uint8_t{0});
}

} // namespace

// The chunks before the data were written with BeginData; a chunk that has
// changed since (a partial output's bext and cue points) cannot grow in
// place: it becomes JUNK of its size, and its new form goes behind the data.
void TWavFileOut::MoveChangedChunks(std::vector<uint8_t>& Tail) {
    const std::vector<uint8_t> Now = KeptChunks(false);
    if (Now == FBeforeData)
        return;
    const auto Old = ChunkSpans(FBeforeData), New = ChunkSpans(Now);
    std::vector<uint8_t> Moved;
    bool SameChunks = Old.size() == New.size();
    for (size_t i = 0; SameChunks && i < Old.size(); ++i) {
        const auto [OldBegin, OldEnd] = Old[i];
        const auto [NewBegin, NewEnd] = New[i];
        SameChunks = std::memcmp(&FBeforeData[OldBegin], &Now[NewBegin], 4) == 0;
        if (SameChunks && !std::equal(FBeforeData.begin() + static_cast<std::ptrdiff_t>(OldBegin),
                                      FBeforeData.begin() + static_cast<std::ptrdiff_t>(OldEnd),
                                      Now.begin() + static_cast<std::ptrdiff_t>(NewBegin),
                                      Now.begin() + static_cast<std::ptrdiff_t>(NewEnd))) {
            MakeJunk(FBeforeData, OldBegin, OldEnd);
            Moved.insert(Moved.end(), Now.begin() + static_cast<std::ptrdiff_t>(NewBegin),
                         Now.begin() + static_cast<std::ptrdiff_t>(NewEnd));
        }
    }
    if (!SameChunks && FBeforeData.size() >= ChunkHeaderSize) {
        MakeJunk(FBeforeData, 0, FBeforeData.size());
        Moved = Now;
    }
    Tail.insert(Tail.begin(), Moved.begin(), Moved.end());
}

// At its place behind the data, so that a second call writes the same byte
// again; a pipe takes it where it stands.
bool TWavFileOut::WritePad() {
    static constexpr uint8_t Zero = 0;
    if (!FFile.Seekable())
        return WriteRecord(&Zero, 1);
    if (!FFile.Seek(FHeaderBytes + FDataBytesWritten)) {
        Fail(FFile.LastError());
        return false;
    }
    return WriteRecord(&Zero, 1);
}

bool TWavFileOut::WriteHeader() {
    Put32(FHeaderImage.data() + FmtSizeOfs, 16);
    // A pipe cannot seek, but its first header needs no seek either.
    const bool AtStart = FHeaderBytes == 0 && FDataBytesWritten == 0 && !FFile.Seekable();
    const bool Ok = AtStart || FFile.Seek(0) ? WriteRecord(FHeaderImage.data(), FHeaderImage.size())
                                             : (Fail(FFile.LastError()), false);
    FHeaderBytes = static_cast<int64_t>(FHeaderImage.size());
    UpdateBlockSize();
    while (FBlockTooLarge && FTimerInterval > MinInterval)
        SetTimerInterval(FTimerInterval / 2);
    return Ok;
}

bool TWavFileOut::WriteDataHeader() {
    const bool Ok = WriteRecord(FDataHeader.data(), FDataHeader.size());
    FHeaderBytes += static_cast<int64_t>(FDataHeader.size());
    return Ok;
}

bool TWavFileOut::SetFinalSizes() {
    const int64_t Pad = FDataBytesWritten & 1;
    const int64_t RiffSize = FHeaderBytes + FDataBytesWritten + Pad - 8;
    if (RiffSize < 0 || RiffSize > int64_t{0xFFFFFFFF} || FDataBytesWritten > MaxDataBytes)
        return false;
    const bool Ok = Pad == 0 || WritePad();
    Put32(FHeaderImage.data() + RiffSizeOfs, static_cast<uint32_t>(Ok ? RiffSize : RiffSize - Pad));
    Put32(FDataHeader.data() + DataSizeOfs, static_cast<uint32_t>(FDataBytesWritten));
    return Ok;
}
