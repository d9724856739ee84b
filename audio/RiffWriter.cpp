#include "RiffWriter.h"

#include <algorithm>
#include <cstring>

using namespace WavHeader;

namespace {

constexpr uint32_t Unknown32 = 0xFFFFFFFF;

void AddId(std::vector<uint8_t>& B, const char* Id) {
    B.insert(B.end(), Id, Id + 4);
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

// The kept chunks of one side of the data as they go into the file, each with
// its pad byte.
std::vector<uint8_t> TRiffWriter::KeptChunks(bool AfterData) const {
    std::vector<uint8_t> Out;
    for (const TChunk& C : OutputChunks(FOut.FMetadata, FOut.Record())) {
        if (C.AfterData != AfterData)
            continue;
        const std::vector<uint8_t> Record = ChunkRecord(C);
        Out.insert(Out.end(), Record.begin(), Record.end());
    }
    return Out;
}

// Everything before the samples for the given sizes. Sets the container to
// Rf64 when the RIFF size passes the threshold.
std::vector<uint8_t> TRiffWriter::ComposeHeader(const TSizes& Sizes) {
    const bool Float = FOut.FFormat.IsFloat();
    const uint32_t Align = FOut.FFormat.BlockAlign();
    const uint64_t HeaderLength = 12 + 8 + TWavFileOut::Ds64Size + 8 + (Float ? 18 : 16) +
                                  (Float ? 12 : 0) + FBeforeData.size() + 8;
    const bool Known = Sizes.Data != TWavFileOut::UnknownSize;
    const uint64_t Riff = HeaderLength - 8 + (Known ? Sizes.Data + Sizes.Pad : 0) + Sizes.After;
    const bool Rf64 =
        Known && Riff > std::min(FOut.FRf64Threshold, TWavFileOut::DefaultRf64Threshold);
    const uint64_t Frames = Known && Align != 0 ? Sizes.Data / Align : 0;

    std::vector<uint8_t> H;
    H.reserve(HeaderLength);
    AddId(H, Rf64 ? "RF64" : "RIFF");
    Add32(H, Rf64 || !Known ? Unknown32 : static_cast<uint32_t>(Riff));
    AddId(H, "WAVE");
    AddId(H, Rf64 ? "ds64" : "JUNK");
    Add32(H, TWavFileOut::Ds64Size);
    if (Rf64) {
        Add64(H, Riff);
        Add64(H, Sizes.Data);
        Add64(H, Frames);
        Add32(H, 0); // no table of other 64-bit chunk sizes
    } else {
        H.insert(H.end(), TWavFileOut::Ds64Size, 0);
    }
    const std::vector<uint8_t> Fmt = ChunkRecord({{'f', 'm', 't', ' '}, FmtPayload(FOut.FFormat)});
    H.insert(H.end(), Fmt.begin(), Fmt.end());
    if (Float) {
        AddId(H, "fact");
        Add32(H, 4);
        Add32(H, !Known || Rf64 || Frames > Unknown32 ? Unknown32 : static_cast<uint32_t>(Frames));
    }
    H.insert(H.end(), FBeforeData.begin(), FBeforeData.end());
    AddId(H, "data");
    Add32(H, Rf64 || !Known ? Unknown32 : static_cast<uint32_t>(Sizes.Data));

    FOut.FContainer = Rf64 ? TContainer::Rf64 : TContainer::Wav;
    Put32(FOut.FHeaderImage.data() + RiffSizeOfs, Get32(H.data() + 4));
    Put32(FOut.FHeaderImage.data() + FmtSizeOfs, Float ? 18 : 16);
    Put32(FOut.FDataHeader.data() + DataSizeOfs, Get32(H.data() + H.size() - 4));
    return H;
}

bool TRiffWriter::Begin() {
    FBeforeData = KeptChunks(false);
    FPlannedTail = KeptChunks(true);
    const bool Known = FOut.FPlannedDataBytes != TWavFileOut::UnknownSize;
    const TSizes Planned = {FOut.FPlannedDataBytes, Known ? FOut.FPlannedDataBytes & 1 : 0,
                            FPlannedTail.size()};
    const std::vector<uint8_t> Header = ComposeHeader(Planned);
    FOut.FHeaderBytes = static_cast<int64_t>(Header.size());
    if (!FOut.FStream && !FOut.FFile.Seek(0)) {
        FOut.Fail(FOut.FFile.LastError());
        return false;
    }
    return FOut.WriteRecord(Header.data(), Header.size());
}

bool TRiffWriter::End() {
    const auto Data = static_cast<uint64_t>(FOut.FDataBytesWritten);
    const bool Exact = FOut.FStream && FOut.FPlannedDataBytes != TWavFileOut::UnknownSize;
    // A pipe gets the chunks behind the data that its header counted: more
    // would make its RIFF size false. Behind data of unknown length nothing
    // goes, not even the pad byte: a reader takes everything to the end for
    // samples.
    const bool ToTheEnd = FOut.FStream && !Exact;
    std::vector<uint8_t> Tail = !FOut.FStream ? KeptChunks(true)
                                : Exact       ? FPlannedTail
                                              : std::vector<uint8_t>();
    // What changed since in the same room (the run's own record) goes as it is now.
    if (Exact) {
        std::vector<uint8_t> Now = KeptChunks(true);
        if (Now.size() == Tail.size())
            Tail = std::move(Now);
    }
    if (!FOut.FStream)
        MoveChangedChunks(Tail);
    TSizes Final = {Data, 0, 0};
    bool Ok = !FOut.FWriteFailed;
    if (Ok && (Data & 1) != 0 && !ToTheEnd) {
        Ok = FOut.WritePad();
        Final.Pad = Ok ? 1 : 0;
    }
    if (Ok && !Tail.empty()) {
        Ok = (FOut.FStream || FOut.FFile.Seek(FOut.FHeaderBytes + FOut.FDataBytesWritten +
                                              static_cast<int64_t>(Final.Pad))) &&
             FOut.WriteRecord(Tail.data(), Tail.size());
        if (!Ok && !FOut.FWriteFailed)
            FOut.Fail(FOut.FFile.LastError());
        Final.After = Ok ? Tail.size() : 0;
    }
    // A pipe's header, container and size records stay as they were sent.
    if (!FOut.FStream) {
        const std::vector<uint8_t> Header = ComposeHeader(Final);
        const bool HeaderOk = FOut.FFile.Seek(0) ? FOut.WriteRecord(Header.data(), Header.size())
                                                 : (FOut.Fail(FOut.FFile.LastError()), false);
        Ok = HeaderOk && Ok;
    } else if (Exact) {
        FOut.FSentHeaderWrong = Data != FOut.FPlannedDataBytes;
    }
    return Ok && !FOut.FSentHeaderWrong;
}

// The chunks before the data were written with BeginData; a chunk that has
// changed since (a partial output's bext and cue points) cannot grow in
// place: it becomes JUNK of its size, and its new form goes behind the data.
// One that kept its size stays where it is.
void TRiffWriter::MoveChangedChunks(std::vector<uint8_t>& Tail) {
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
            // One of the same size (a bext's loudness) is written in its place.
            if (OldEnd - OldBegin == NewEnd - NewBegin) {
                std::copy(Now.begin() + static_cast<std::ptrdiff_t>(NewBegin),
                          Now.begin() + static_cast<std::ptrdiff_t>(NewEnd),
                          FBeforeData.begin() + static_cast<std::ptrdiff_t>(OldBegin));
                continue;
            }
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

int32_t TRiffWriter::Write(const uint8_t* Bytes, int32_t Count) {
    return FOut.WriteData(Bytes, Count);
}

void TRiffWriter::Close() {}
