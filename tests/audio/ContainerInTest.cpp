// The reader's RIFF containers and its front door: chunks kept around the
// data, RF64/BW64, sizes left by streaming writers, streams that cannot
// seek, the one decision on an input. FLAC is in FlacReaderTest.cpp.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeRun.h"
#include "FlacBuilder.h"
#include "FormatCheck.h"
#include "ReadSupport.h"
#include "SignalReader.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"

namespace {

// One chunk the reader should keep: its id, its exact body, and whether it lies behind the data
// chunk.
struct TExpectedChunk {
    const char* Id;
    TBytes Data;
    bool AfterData;
};

// Renders each kept chunk as id/size/before-or-after, e.g. "bext/603/before ", for failure
// messages and for comparing two readers' metadata.
std::string ChunkList(const TMetadata& M) {
    std::string S;
    for (const TChunk& C : M.Chunks)
        S += std::string(C.Id.data(), 4) + "/" + std::to_string(C.Data.size()) +
             (C.AfterData ? "/after " : "/before ");
    return S;
}

// 16-bit PCM stereo at 44100 Hz, a 4-byte frame, shared by most cases below.
const TBytes Fmt16Stereo = Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16));

// ---- Chunks kept in their place ----

struct TChunkCase {
    const char* Name;
    TBytes File;
    TBytes Data;                          // the sample bytes
    std::vector<TExpectedChunk> Expected; // in file order
};

void PrintTo(const TChunkCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// Every chunk case runs from a file, from memory and from a stream; Dir holds the file when the
// source is a file.
class ChunkKeepTest : public testing::TestWithParam<std::tuple<TChunkCase, TSource>> {
protected:
    TTempDir Dir;
    TWavFileIn Reader;
};

// Every chunk but the container's own, byte for byte, before or behind the
// data, whatever the source; a stream knows those behind the data at its end.
TEST_P(ChunkKeepTest, KeptExactlyInPlace) {
    const auto& [C, S] = GetParam();
    // Open is a test helper that puts the case's bytes behind the reader as the chosen kind of
    // source.
    Open(Reader, C.File, S, Dir);
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    // After ReadHeader a stream knows only the chunks in front of the data, so this count is what
    // it must have at that point.
    const size_t Before = static_cast<size_t>(std::count_if(
        C.Expected.begin(), C.Expected.end(), [](const auto& E) { return !E.AfterData; }));
    EXPECT_EQ(Reader.Metadata().Chunks.size(), S == TSource::Stream ? Before : C.Expected.size())
        << ChunkList(Reader.Metadata());
    // Reading to the end is what lets a stream collect the chunks behind the data, so the full
    // list is checked only after this.
    EXPECT_EQ(ReadAll(Reader).Data, C.Data);
    EXPECT_TRUE(Reader.ReadError().empty()) << Reader.ReadError();
    const auto& Got = Reader.Metadata().Chunks;
    ASSERT_EQ(Got.size(), C.Expected.size()) << ChunkList(Reader.Metadata());
    for (size_t i = 0; i < Got.size(); ++i) {
        EXPECT_EQ(std::string(Got[i].Id.data(), 4), C.Expected[i].Id) << i;
        EXPECT_EQ(Got[i].Data, C.Expected[i].Data) << C.Expected[i].Id;
        EXPECT_EQ(Got[i].AfterData, C.Expected[i].AfterData) << C.Expected[i].Id;
    }
}

// bext is 603 bytes, odd, so a pad byte follows it; fmt and data are the container's own and are
// absent from the expected list, and cue is the one chunk behind the data.
TChunkCase BroadcastWave() {
    const TBytes Bext = Pattern(603), List = Pattern(7), Ixml = Pattern(9), Cue = Pattern(12);
    const TBytes Data = Pattern(40);
    return {
        "BextListIxmlCue",
        Riff({Chunk("bext", Bext), Fmt16Stereo, Chunk("LIST", List), Chunk("iXML", Ixml),
              Chunk("data", Data), Chunk("cue ", Cue)}),
        Data,
        {{"bext", Bext, false}, {"LIST", List, false}, {"iXML", Ixml, false}, {"cue ", Cue, true}}};
}

// Odd data: its pad byte is no part of the chunk behind it.
TChunkCase OddDataThenOddChunks() {
    // Mono 24-bit gives a 3-byte frame, so 15 data bytes are 5 frames followed by a pad byte; smpl
    // (5) and zzzz (1) are odd as well, so each is followed by a pad byte.
    const TBytes Data = Pattern(15), A = Pattern(5), B = Pattern(1), Axml = Pattern(11);
    return {"OddDataThenOddChunks",
            Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)), Chunk("axml", Axml),
                  Chunk("data", Data), Chunk("smpl", A), Chunk("zzzz", B)}),
            Data,
            {{"axml", Axml, false}, {"smpl", A, true}, {"zzzz", B, true}}};
}

// JUNK, ds64, a second format chunk and a second data chunk are the
// container's; fact, PEAK and unknown chunks are kept for the writer to judge.
TChunkCase ContainerChunksLeftOut() {
    // Data is the first data chunk's 8 bytes; the second data chunk's 4 bytes must never reach it.
    const TBytes Data = Pattern(8), Fact = Pattern(4), Peak = Pattern(24);
    return {"ContainerChunksLeftOut",
            Riff({Chunk("JUNK", TBytes(28)), Fmt16Stereo, Chunk("fact", Fact),
                  Chunk("ds64", TBytes(28)), Chunk("PEAK", Peak), Chunk("data", Data), Fmt16Stereo,
                  Chunk("data", Pattern(4)), Chunk("JUNK", TBytes(3))}),
            Data,
            {{"fact", Fact, false}, {"PEAK", Peak, false}}};
}

// bext is odd at 601 bytes; the LIST behind the data must still be found through the RF64 layout.
TChunkCase Rf64WithChunks() {
    const TBytes Data = Pattern(24), Bext = Pattern(601), Tail = Pattern(3);
    return {"Rf64",
            Rf64({Chunk("bext", Bext), Fmt16Stereo, Chunk("data", Data), Chunk("LIST", Tail)}),
            Data,
            {{"bext", Bext, false}, {"LIST", Tail, true}}};
}

// The RIFF size ends the walk: what lies behind it is not the file's.
TChunkCase TrailerBehindRiffSize() {
    const TBytes Data = Pattern(8), List = Pattern(6);
    // LIST sits inside the RIFF size; the tail chunk appended below lies outside it.
    TBytes File = Riff({Fmt16Stereo, Chunk("data", Data), Chunk("LIST", List)});
    const TBytes Extra = Chunk("tail", Pattern(4));
    File.insert(File.end(), Extra.begin(), Extra.end());
    return {"TrailerBehindRiffSize", File, Data, {{"LIST", List, true}}};
}

// A chunk behind the data that the file holds only in part is dropped.
TChunkCase CutShortTrailer() {
    const TBytes Data = Pattern(8), List = Pattern(6);
    // iXML states 100 bytes but the file ends after 10, so only LIST is expected.
    TBytes File = Riff({Fmt16Stereo, Chunk("data", Data), Chunk("LIST", List),
                        ChunkWithSize("iXML", 100, Pattern(10))});
    return {"CutShortTrailer", File, Data, {{"LIST", List, true}}};
}

// Six chunk cases crossed with three sources; each test is named after its case and source, joined
// by an underscore.
INSTANTIATE_TEST_SUITE_P(
    Files, ChunkKeepTest,
    testing::Combine(testing::Values(BroadcastWave(), OddDataThenOddChunks(),
                                     ContainerChunksLeftOut(), Rf64WithChunks(),
                                     TrailerBehindRiffSize(), CutShortTrailer()),
                     testing::Values(TSource::File, TSource::Memory, TSource::Stream)),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + "_" +
               SourceName(std::get<1>(Info.param));
    });

// BroadcastWave's bext alone is 603 bytes, far over the limit of 10, yet the header reads Ok:
// metadata that is not kept is not held to the limit.
TEST(ChunkKeep, NothingKeptWhenMetadataIsNotWanted) {
    TTempDir Dir;
    TWavFileIn Reader;
    Reader.SetKeepMetadata(false);
    Reader.SetMetadataLimit(10);
    const TChunkCase C = BroadcastWave();
    // One reader is reopened for both sources, so the setting must survive a new Open.
    for (const TSource S : {TSource::File, TSource::Stream}) {
        Open(Reader, C.File, S, Dir);
        ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok) << SourceName(S);
        EXPECT_EQ(ReadAll(Reader).Data, C.Data) << SourceName(S);
        EXPECT_TRUE(Reader.Metadata().Empty()) << SourceName(S);
    }
}

// ---- The metadata limit ----

struct TLimitCase {
    // Printed by PrintTo and used as the test's name.
    const char* Name;
    TBytes File;
    uint64_t Limit;
    // The ReadHeader result expected for a file and, when StreamLate is false, for a stream too.
    int32_t Result;  // from a file
    bool StreamLate; // a stream finds it only behind the data
};

void PrintTo(const TLimitCase& C, std::ostream* Os) {
    *Os << C.Name << ", limit " << C.Limit << " -> " << C.Result;
}

class MetadataLimitTest : public testing::TestWithParam<TLimitCase> {};

TEST_P(MetadataLimitTest, RefusedOrFlagged) {
    const auto& C = GetParam();
    TTempDir Dir;
    for (const TSource S : {TSource::File, TSource::Stream}) {
        TWavFileIn Reader;
        // A fresh reader per source, so nothing learned from the file run reaches the stream run.
        Reader.SetMetadataLimit(C.Limit);
        Open(Reader, C.File, S, Dir);
        const int32_t Result = Reader.ReadHeader();
        // A stream can only learn of a chunk behind the data once it reaches it, so the header
        // reads Ok and the overrun shows up as a read error after the data.
        if (S == TSource::Stream && C.StreamLate) {
            ASSERT_EQ(Result, HeaderResult::Ok);
            ReadAll(Reader);
            EXPECT_EQ(Reader.ReadError(), "the chunks behind the audio hold more than " +
                                              std::to_string(C.Limit) + " bytes of metadata");
            continue;
        }
        EXPECT_EQ(Result, C.Result) << SourceName(S);
        if (Result == HeaderResult::MetadataTooLarge) {
            EXPECT_EQ(Reader.HeaderDetail(),
                      "more than " + std::to_string(C.Limit) + " bytes of metadata");
        }
    }
}

// Only chunk bodies count, and the limit itself is allowed: LIST 60 + iXML 40 = 100 passes, while
// 60 + 41 = 101 is refused, although the two chunk headers would add another 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, MetadataLimitTest,
    testing::Values(TLimitCase{"AtTheLimit",
                               Riff({Chunk("LIST", Pattern(60)), Fmt16Stereo,
                                     Chunk("iXML", Pattern(40)), Chunk("data", Pattern(8))}),
                               100, HeaderResult::Ok, false},
                    TLimitCase{"PastTheLimitBeforeData",
                               Riff({Chunk("LIST", Pattern(60)), Fmt16Stereo,
                                     Chunk("iXML", Pattern(41)), Chunk("data", Pattern(8))}),
                               100, HeaderResult::MetadataTooLarge, false},
                    TLimitCase{"PastTheLimitBehindData",
                               Riff({Fmt16Stereo, Chunk("LIST", Pattern(60)),
                                     Chunk("data", Pattern(8)), Chunk("iXML", Pattern(41))}),
                               100, HeaderResult::MetadataTooLarge, true},
                    // A chunk the file does not hold whole is not too large: the walk ends
                    // at it, as it always has.
                    TLimitCase{"CutShortBeforeData",
                               Riff({Fmt16Stereo, ChunkWithSize("LIST", 1000, Pattern(20))}), 100,
                               HeaderResult::NoData, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(MetadataLimit, FlacPictureTooLargeAndTheMessage) {
    TTempDir Dir;
    // Adds a FLAC metadata block of type 6 holding a 200-byte picture, against a limit of 100.
    const TBytes Flac = WithFlacBlocks(FlacStream({}, std::vector<int32_t>(200, 0)),
                                       {{6, PictureBody(3, "image/png", "", Pattern(200))}});
    TWavFileIn Reader;
    Reader.SetMetadataLimit(100);
    const std::string Path = Dir.Write("big.flac", Flac);
    // OpenCheckedInput reports the refusal as text naming the path and the limit; ReadHeader then
    // gives the same result on its own.
    EXPECT_EQ(OpenCheckedInput(Reader, Path),
              "Too much metadata in File: " + Path + " (more than 100 bytes of metadata)");
    EXPECT_EQ(Reader.ReadHeader(), HeaderResult::MetadataTooLarge);
}

// ---- Sizes: RF64, BW64, streaming writers ----

struct TSizeCase {
    const char* Name;
    TBytes File;
    // The container the reader must report, e.g. Rf64 or Bw64 even though the header it hands out
    // is plain RIFF.
    TContainer Container;
    TBytes Data;         // what the reader hands out
    bool StatedInFile;   // DataBytes is stated (else: a stream does not know it)
    // For a stream that cannot know the size, 0xFFFFFFFF is expected instead.
    uint32_t DataHeader; // the 32-bit size the reader states from a file
};

void PrintTo(const TSizeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class SizeTest : public testing::TestWithParam<std::tuple<TSizeCase, TSource>> {
protected:
    TTempDir Dir;
    TWavFileIn Reader;
};

// Each size case runs from a file, from memory and from a stream.
TEST_P(SizeTest, DataAsTheWriterMeantIt) {
    const auto& [C, S] = GetParam();
    Open(Reader, C.File, S, Dir);
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_EQ(Reader.Container(), C.Container);
    // A file or memory source can always measure the data; a stream knows the size only when the
    // file states it.
    const bool Known = S != TSource::Stream || C.StatedInFile;
    EXPECT_EQ(Reader.DataBytes(), Known ? C.Data.size() : TWavFileIn::UnknownSize);
    // Bytes 4 to 7 of the data chunk header are its 32-bit size.
    EXPECT_EQ(Read32(TBytes(Reader.DataHeader().begin(), Reader.DataHeader().end()), 4),
              Known ? C.DataHeader : 0xFFFFFFFFu);
    // The header the output copies is plain RIFF whatever came in.
    EXPECT_EQ(std::string(Reader.HeaderImage().begin(), Reader.HeaderImage().begin() + 4), "RIFF");
    const TReadAll All = ReadAll(Reader);
    EXPECT_EQ(All.Data, C.Data);
    // After reading everything, a known size counts down to 0, while an unknown one stays unknown.
    EXPECT_EQ(Reader.BytesLeft(), Known ? 0u : TWavFileIn::UnknownSize);
}

// Fmt16Stereo frames are 4 bytes each.
TBytes Frames16Stereo(size_t Frames) {
    return Pattern(Frames * 4);
}

// The data runs to the end: a frame cut short there is dropped.
TSizeCase Streaming(const char* Name, uint32_t RiffSize, uint32_t DataSize) {
    // 1000 frames are 4000 bytes; the one extra byte below is not a whole frame and is not handed
    // out.
    TBytes Data = Frames16Stereo(1000);
    TBytes Body = Data;
    Body.push_back(0x55); // 1 byte of a frame that never ended
    return {Name,
            WithRiffSize(Riff({Fmt16Stereo, ChunkWithSize("data", DataSize, Body)}), RiffSize),
            TContainer::Wav,
            Data,
            false,
            static_cast<uint32_t>(Data.size())};
}

// The magic's first letter picks the expected container: "RF64" gives Rf64 and anything else gives
// Bw64.
TSizeCase Rf64Case(const char* Name, const char* Magic) {
    const TBytes Data = Frames16Stereo(700);
    return {Name,
            Rf64({Fmt16Stereo, Chunk("data", Data)}, Magic),
            Magic[0] == 'R' ? TContainer::Rf64 : TContainer::Bw64,
            Data,
            true,
            static_cast<uint32_t>(Data.size())};
}

// A chunk whose 32-bit size says 0xFFFFFFFF has its size in the ds64 table.
TSizeCase Rf64Table() {
    // 10 frames of 4 bytes are 40 data bytes.
    const TBytes Data = Frames16Stereo(10), List = Pattern(6);
    TBytes B;
    AddId(B, "RF64");
    Add32(B, 0xFFFFFFFF);
    AddId(B, "WAVE");
    // The RIFF size is WAVE plus every chunk with its 8-byte header: ds64 is counted as 28 bytes
    // plus 12 for its one table entry, fmt as 16, LIST as 6 and data as 40, so 4 + 48 + 24 + 14 +
    // 48 = 138.
    const size_t Riff = 4 + (8 + 28 + 12) + (8 + 16) + (8 + 6) + (8 + Data.size());
    for (const TBytes& C :
         {Chunk("ds64", Ds64Body(Riff, Data.size(), 10, {{"LIST", 6}})), Fmt16Stereo,
          ChunkWithSize("LIST", 0xFFFFFFFF, List), ChunkWithSize("data", 0xFFFFFFFF, Data)})
        B.insert(B.end(), C.begin(), C.end());
    return {"Rf64Table", B, TContainer::Rf64, Data, true, static_cast<uint32_t>(Data.size())};
}

// RF64 from a writer that could not go back: ds64 sizes of 0.
TSizeCase Rf64Streaming() {
    const TBytes Data = Frames16Stereo(300);
    TBytes B;
    AddId(B, "RF64");
    Add32(B, 0xFFFFFFFF);
    AddId(B, "WAVE");
    for (const TBytes& C :
         {Chunk("ds64", Ds64Body(0, 0, 0)), Fmt16Stereo, ChunkWithSize("data", 0xFFFFFFFF, Data)})
        B.insert(B.end(), C.begin(), C.end());
    return {"Rf64Streaming", B, TContainer::Rf64, Data, false, static_cast<uint32_t>(Data.size())};
}

// A small RF64 file may state its data size in 32 bits.
TSizeCase Rf64Stated() {
    const TBytes Data = Frames16Stereo(20);
    TBytes F = Rf64({Fmt16Stereo, Chunk("data", Data)});
    // The data chunk's size field lies 4 bytes before the data, which ends the file; it is
    // overwritten with 20*4 = 80.
    Put32At(F, F.size() - Data.size() - 4, static_cast<uint32_t>(Data.size()));
    return {"Rf64Stated32", F, TContainer::Rf64, Data, true, static_cast<uint32_t>(Data.size())};
}

// Nine size cases crossed with three sources.
INSTANTIATE_TEST_SUITE_P(
    Files, SizeTest,
    testing::Combine(testing::Values(Streaming("RiffZeroDataZero", 0, 0),
                                     Streaming("RiffMaxDataMax", 0xFFFFFFFF, 0xFFFFFFFF),
                                     Streaming("RiffStatedDataMax", 4020, 0xFFFFFFFF),
                                     Streaming("RiffMaxDataZero", 0xFFFFFFFF, 0),
                                     Rf64Case("Rf64", "RF64"), Rf64Case("Bw64", "BW64"),
                                     Rf64Table(), Rf64Streaming(), Rf64Stated()),
                     testing::Values(TSource::File, TSource::Memory, TSource::Stream)),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + "_" +
               SourceName(std::get<1>(Info.param));
    });

// A data size of 0 in a file whose RIFF size is stated is an empty data
// chunk, not a streaming writer's mark.
TEST(Sizes, EmptyDataWithStatedRiffSizeStaysEmpty) {
    TWavFileIn Reader;
    // An empty data chunk followed by LIST: the reader must not take the 0 as "read to the end",
    // so no block is read and LIST is kept.
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TMemoryByteSource>(
        Riff({Fmt16Stereo, Chunk("data", {}), Chunk("LIST", Pattern(4))}))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_EQ(Reader.DataBytes(), 0u);
    EXPECT_EQ(Reader.ReadBlock(), 0u);
    EXPECT_EQ(Reader.Metadata().Chunks.size(), 1u);
}

TEST(Sizes, Rf64WithoutDs64IsRefused) {
    // Built as RIFF and then given the RF64 magic, so there is no ds64 chunk while the data size
    // says 0xFFFFFFFF.
    TBytes F = Riff({Fmt16Stereo, ChunkWithSize("data", 0xFFFFFFFF, Pattern(8))});
    std::memcpy(F.data(), "RF64", 4);
    TWavFileIn Reader;
    EXPECT_EQ(OpenCheckedInput(Reader, std::make_unique<TMemoryByteSource>(F), "take.wav"),
              "No ds64 chunk in RF64 File: take.wav");
}

// A file of more than 4 GiB, made up as it is read: a header, data bytes
// that follow from their offset, and a tail.
class TLargeSource : public TByteSource {
public:
    // Head and Tail are stored; the data itself is never stored, because each of its bytes is
    // computed from its offset by At.
    TLargeSource(TBytes Head, uint64_t DataBytes, TBytes Tail)
        : FHead(std::move(Head)), FData(DataBytes), FTail(std::move(Tail)) {}
    // Lets a test check any data byte it reads against its offset without keeping the data.
    static uint8_t At(uint64_t Offset) { return static_cast<uint8_t>(Offset % 253); }
    size_t Read(void* Dst, size_t Count) override {
        auto* P = static_cast<uint8_t*>(Dst);
        size_t N = 0;
        // Each byte comes from the head, the computed data or the tail, depending on where FPos
        // falls; reading stops at Size().
        for (; N < Count && FPos < Size(); ++N, ++FPos) {
            if (FPos < FHead.size())
                P[N] = FHead[FPos];
            else if (FPos - FHead.size() < FData)
                P[N] = At(FPos - FHead.size());
            else
                P[N] = FTail[FPos - FHead.size() - FData];
        }
        return N;
    }
    bool Seekable() const override { return true; }
    // Any position is accepted; a position past the end makes the next Read return 0.
    bool Seek(uint64_t Position) override {
        FPos = Position;
        return true;
    }
    uint64_t Position() const override { return FPos; }
    uint64_t Size() const override { return FHead.size() + FData + FTail.size(); }

private:
    TBytes FHead;
    uint64_t FData;
    TBytes FTail;
    uint64_t FPos = 0;
};

// 5 * 2^30 = 5368709120 bytes, more than a 32-bit size can state.
constexpr uint64_t FiveGiB = uint64_t{5} << 30;

TEST(Sizes, Rf64DataBeyondFourGiBWithAChunkBehindIt) {
    const TBytes List = Pattern(9);
    TBytes Head;
    AddId(Head, "RF64");
    Add32(Head, 0xFFFFFFFF);
    AddId(Head, "WAVE");
    // WAVE 4, ds64 8+28, fmt 8+16, the data header 8 plus 5 GiB, and LIST 8 plus its 9 bytes
    // padded to 10.
    const uint64_t Riff = 4 + (8 + 28) + (8 + 16) + 8 + FiveGiB + 8 + 10;
    // The frame count is 5 GiB over the 4-byte frame.
    for (const TBytes& C : {Chunk("ds64", Ds64Body(Riff, FiveGiB, FiveGiB / 4)), Fmt16Stereo})
        Head.insert(Head.end(), C.begin(), C.end());
    AddId(Head, "data");
    Add32(Head, 0xFFFFFFFF);
    // Offset of the first data byte, right behind the data header, which the reader must report as
    // DataStart.
    const size_t DataStart = Head.size();
    TWavFileIn Reader;
    ASSERT_TRUE(
        Reader.OpenSource(std::make_unique<TLargeSource>(Head, FiveGiB, Chunk("LIST", List))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_EQ(Reader.DataBytes(), FiveGiB);
    // 5 GiB does not fit in 32 bits, so the size in the header handed out saturates at 0xFFFFFFFF.
    EXPECT_EQ(Read32(TBytes(Reader.DataHeader().begin(), Reader.DataHeader().end()), 4),
              0xFFFFFFFFu)
        << "saturated";
    ASSERT_EQ(Reader.Metadata().Chunks.size(), 1u);
    EXPECT_EQ(Reader.Metadata().Chunks[0].Data, List);
    EXPECT_TRUE(Reader.Metadata().Chunks[0].AfterData);
    // The walk behind the data went back to its start.
    ASSERT_EQ(Reader.ReadBlock(), Reader.BytesPerBlock());
    for (uint32_t i = 0; i < Reader.BytesPerBlock(); ++i)
        ASSERT_EQ(Reader.Buffer()[i], TLargeSource::At(i)) << i;
    EXPECT_EQ(Reader.BytesLeft(), FiveGiB - Reader.BytesPerBlock());
    EXPECT_EQ(Reader.DataStart(), static_cast<int64_t>(DataStart));
}

TEST(Sizes, StreamingSizesPastFourGiBCountWholeFrames) {
    TBytes Head = Riff({Fmt16Stereo});
    AddId(Head, "data");
    Add32(Head, 0xFFFFFFFF);
    // Offset 4 holds the RIFF size; together with the data size of 0xFFFFFFFF these are the
    // streaming writer's marks.
    Put32At(Head, 4, 0xFFFFFFFF);
    TWavFileIn Reader;
    // 5 GiB is a multiple of 4, and the 3 extra bytes make no frame, so DataBytes is exactly 5
    // GiB.
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TLargeSource>(Head, FiveGiB + 3, TBytes{})));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_EQ(Reader.DataBytes(), FiveGiB);
}

// ---- Streams ----

// Every header case reads the same from a file and from a stream: result,
// format, blocks, metadata.
struct TParityCase {
    const char* Name;
    TBytes File;
};

void PrintTo(const TParityCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class StreamParityTest : public testing::TestWithParam<TParityCase> {};

// Reader A reads a file named a.bin and B a stream of the same bytes; every observable result,
// including errors, must match.
TEST_P(StreamParityTest, SameAsFromAFile) {
    TTempDir Dir;
    TWavFileIn A, B;
    Open(A, GetParam().File, TSource::File, Dir, "a.bin");
    Open(B, GetParam().File, TSource::Stream, Dir);
    const int32_t Ra = A.ReadHeader(), Rb = B.ReadHeader();
    ASSERT_EQ(Ra, Rb);
    EXPECT_EQ(A.HeaderDetail(), B.HeaderDetail());
    EXPECT_EQ(A.Container(), B.Container());
    EXPECT_EQ(A.FormatTag(), B.FormatTag());
    EXPECT_EQ(A.Channels(), B.Channels());
    EXPECT_EQ(A.SampleRate(), B.SampleRate());
    EXPECT_EQ(A.BlockAlign(), B.BlockAlign());
    EXPECT_EQ(A.BitsPerSample(), B.BitsPerSample());
    EXPECT_EQ(A.DataStart(), B.DataStart());
    const TReadAll Da = ReadAll(A), Db = ReadAll(B);
    EXPECT_EQ(Da.Data, Db.Data);
    EXPECT_EQ(ChunkList(A.Metadata()), ChunkList(B.Metadata()));
    EXPECT_EQ(A.ReadError(), B.ReadError());
    EXPECT_EQ(A.Md5Mismatch(), B.Md5Mismatch());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamParityTest,
    testing::
        Values(
            TParityCase{"Empty", {}}, TParityCase{"RiffOnly", {'R', 'I', 'F', 'F', 0, 0}},
            TParityCase{"NoFmt", Riff({Chunk("data", Pattern(4))})},
            TParityCase{"DataBeforeFmt", Riff({Chunk("data", Pattern(4)), Fmt16Stereo})},
            TParityCase{"FmtCutShort", Riff({ChunkWithSize("fmt ", 16, Pattern(10))})},
            // A format chunk shorter than 16 bytes is read no further than its end.
            TParityCase{"Fmt12",
                        [] {
                            TBytes Fmt = FmtBody(1, 2, 44100, 4, 16);
                            Fmt.resize(12);
                            return Riff({Chunk("fmt ", Fmt), Chunk("data", Pattern(8))});
                        }()},
            TParityCase{"DataAtRiffSize",
                        WithRiffSize(Riff({Fmt16Stereo, Chunk("data", Pattern(4))}), 36)},
            TParityCase{"DataTruncated",
                        Riff({Fmt16Stereo, ChunkWithSize("data", 100000, Pattern(999))})},
            TParityCase{"OddChunkWithoutPad", Riff({Fmt16Stereo, Chunk("junk", {1, 2, 3}, false),
                                                    Chunk("data", Pattern(8))})},
            TParityCase{
                "HugeChunkBeforeData", Riff({Fmt16Stereo, ChunkWithSize("LIST", 0x7FFFFFFF, {}),
                                             Chunk("data", Pattern(8))})},
            TParityCase{"Broadcast", BroadcastWave().File}, TParityCase{"Rf64", Rf64Table().File},
        // ds64 is read by its own stated size, never by an entry of its table.
        TParityCase{"Ds64SizedByItsTable",
                    [] {
                        TBytes B;
                        AddId(B, "RF64");
                        Add32(B, 0xFFFFFFFF);
                        AddId(B, "WAVE");
                        // The table gives ds64 itself a size of 40, which the reader must ignore
                        // in favour of the chunk's own size field.
                        const TBytes Ds = Ds64Body(0, 8, 2, {{"ds64", 40}});
                        for (const TBytes& C : {ChunkWithSize("ds64", 0xFFFFFFFF, Ds), Fmt16Stereo,
                                                ChunkWithSize("data", 0xFFFFFFFF, Pattern(8))})
                            B.insert(B.end(), C.begin(), C.end());
                        return B;
                    }()},
            TParityCase{"Streaming", Streaming("", 0, 0).File},
            TParityCase{"Flac", FlacStream({}, Ramp(5000))},
            TParityCase{
                "FlacCut",
                [] {
                    TBytes F = FlacStream({}, Ramp(20000));
                    // Half a FLAC stream, so both sources meet the same early end.
                    F.resize(F.size() / 2);
                    return F;
                }()}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Stream, ChunksBehindTheDataArriveAtItsEndAndNoRepeat) {
    const TChunkCase C = BroadcastWave();
    TWavFileIn Reader;
    // The second argument makes the memory source behave as a stream, as AcceptedInputTest passes
    // S == TSource::Stream in its place.
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TMemoryByteSource>(C.File, true)));
    // Repeat is requested, but a stream cannot seek back, so the second read below yields 0
    // instead of starting over.
    Reader.SetRepeatFile(true);
    int Eofs = 0;
    Reader.SetOnEOFReached([&] { ++Eofs; });
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_FALSE(Reader.Seekable());
    // bext, LIST and iXML lie before the data; cue arrives only at the end.
    EXPECT_EQ(Reader.Metadata().Chunks.size(), 3u);
    EXPECT_EQ(Reader.ReadBlock(), C.Data.size());
    EXPECT_EQ(Reader.Metadata().Chunks.size(), 3u) << "not yet at the end";
    EXPECT_EQ(Reader.ReadBlock(), 0u) << "a stream cannot start again";
    // The end callback fires once, on the read that returns 0.
    EXPECT_EQ(Eofs, 1);
    EXPECT_EQ(Reader.Metadata().Chunks.size(), 4u);
}

// Standard input as "-": a pipe, and a redirected file, which seeks.
class StandardInputTest : public testing::Test {
protected:
    // Saves the real standard input so each test can redirect it and TearDown can restore it.
    void SetUp() override { FSaved = ::dup(STDIN_FILENO); }
    void TearDown() override {
        ::dup2(FSaved, STDIN_FILENO);
        ::close(FSaved);
    }
    int FSaved = -1;
};

TEST_F(StandardInputTest, PipeIsReadAsAStream) {
    // Ignores SIGPIPE so a writer whose reader has gone gets an error return from write instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const TChunkCase C = BroadcastWave();
    int Fds[2];
    ASSERT_EQ(::pipe(Fds), 0);
    // Writes from another thread so that a write blocked on a full pipe cannot stall the reader.
    std::thread Writer([&] {
        size_t Done = 0;
        while (Done < C.File.size()) {
            const ssize_t N = ::write(Fds[1], C.File.data() + Done, C.File.size() - Done);
            if (N <= 0)
                break;
            Done += static_cast<size_t>(N);
        }
        ::close(Fds[1]);
    });
    // Standard input now reads from the pipe; the original read end is closed because the
    // duplicate keeps it open.
    ASSERT_EQ(::dup2(Fds[0], STDIN_FILENO), STDIN_FILENO);
    ::close(Fds[0]);
    TWavFileIn Reader;
    EXPECT_EQ(OpenCheckedInput(Reader, "-"), "");
    EXPECT_FALSE(Reader.Seekable());
    EXPECT_EQ(ReadAll(Reader).Data, C.Data);
    EXPECT_EQ(Reader.Metadata().Chunks.size(), C.Expected.size());
    // Closed before join so the writer thread is not left waiting on the pipe.
    Reader.Close();
    Writer.join();
}

TEST_F(StandardInputTest, RedirectedFileSeeksAndDevicesAreRefused) {
    TTempDir Dir;
    const TChunkCase C = BroadcastWave();
    // A regular file placed on standard input can seek, so every chunk, including cue, is known
    // after opening.
    const int Fd = ::open(Dir.Write("in.wav", C.File).c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::dup2(Fd, STDIN_FILENO), STDIN_FILENO);
    ::close(Fd);
    TWavFileIn Reader;
    EXPECT_EQ(OpenCheckedInput(Reader, "-"), "");
    EXPECT_TRUE(Reader.Seekable());
    EXPECT_EQ(Reader.Metadata().Chunks.size(), C.Expected.size()) << "all known at once";

    // /dev/null is a character device, which "-" refuses with the message below.
    const int Null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(Null, 0);
    ASSERT_EQ(::dup2(Null, STDIN_FILENO), STDIN_FILENO);
    ::close(Null);
    EXPECT_EQ(OpenCheckedInput(Reader, "-"), "Cannot open: standard input (not a regular file)");
}

// A writer that comes only after the reader waits, and one that has written
// everything and gone before the reader looked again: both are read whole
// (the second used to leave the reader waiting for a writer forever).
class Fifo : public testing::TestWithParam<int> {};

// The parameter is the writer's delay in milliseconds before it opens the FIFO.
TEST_P(Fifo, ReadByNameAsAStream) {
    TTempDir Dir;
    std::signal(SIGPIPE, SIG_IGN);
    const std::string Path = Dir.File("in.fifo");
    ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
    const TChunkCase C = OddDataThenOddChunks();
    const int DelayMs = GetParam();
    // With no delay, 200 rounds give many chances for the writer to write everything and close
    // before the reader looks again; with 100 ms, one round in which the reader opens first and
    // waits is enough.
    for (int Round = 0; Round < (DelayMs == 0 ? 200 : 1); ++Round) {
        std::thread Writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
            // Opening for writing blocks until a reader opens the FIFO; if the open fails the
            // thread just ends.
            const int Fd = ::open(Path.c_str(), O_WRONLY);
            if (Fd < 0)
                return;
            const ssize_t N = ::write(Fd, C.File.data(), C.File.size());
            (void)N;
            ::close(Fd);
        });
        TWavFileIn Reader;
        EXPECT_EQ(OpenCheckedInput(Reader, Path), "");
        EXPECT_FALSE(Reader.Seekable());
        EXPECT_EQ(ReadAll(Reader).Data, C.Data);
        Writer.join();
    }
}

INSTANTIATE_TEST_SUITE_P(WriterTimes, Fifo, testing::Values(0, 100), [](const auto& Info) {
    return Info.param == 0 ? std::string("WriterAtOnce") : std::string("WriterLater");
});

// ---- One decision ----

// Whatever the input check accepts, a run takes to its end: no input is
// refused only when the run starts.
struct TAcceptCase {
    // Printed by PrintTo and used as the test's name.
    const char* Name;
    TBytes File;
    // For WAV this is the whole data chunk; for FLAC, frames times channels times bytes per
    // sample.
    uint64_t Bytes; // the data a complete run writes
};

void PrintTo(const TAcceptCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class AcceptedInputTest : public testing::TestWithParam<std::tuple<TAcceptCase, TSource>> {};

// RunEnded calls Abort on the flags the run shares; the other callbacks do nothing.
class TRunHostStub : public TRunHost {
public:
    explicit TRunHostStub(TRunFlags& Flags) : FFlags(Flags) {}
    void ProcessMessages() override {}
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view) override {}
    void RunEnded() override { FFlags.Abort(); }

private:
    TRunFlags& FFlags;
};

TEST_P(AcceptedInputTest, RunsToItsEnd) {
    const auto& [C, S] = GetParam();
    TTempDir Dir;
    TWavFileIn In;
    // An empty string is the input check's acceptance; the run must then finish with Done.
    ASSERT_EQ(OpenCheckedInput(
                  In, std::make_unique<TMemoryByteSource>(C.File, S == TSource::Stream), C.Name),
              "");
    TWavFileOut Out;
    ASSERT_TRUE(Out.OpenFile(Dir.File("out.wav")));
    THighComCalc Engine;
    TRunFlags Flags;
    // The reader's end of input is passed to the run through the shared flags.
    In.SetOnEOFReached([&Flags] { Flags.EndOfInput = true; });
    TRunHostStub Host(Flags);
    TDecodeRun Run(In, Out, Engine, Flags, Host);
    // Set before StartProcess, which is given the flags through TDecodeRun.
    Flags.Running = true;
    const TRunResult R = Run.StartProcess(1);
    EXPECT_EQ(R.Status, TRunStatus::Done) << R.Message;
    EXPECT_EQ(static_cast<uint64_t>(R.DataBytes), C.Bytes);
}

// The data chunk holds Align*Frames pattern bytes, and a complete run writes the same number, e.g.
// 4*5000 = 20000 for Int16Stereo.
TAcceptCase WavCase(const char* Name, TBytes Fmt, uint16_t Align, uint32_t Frames = 5000) {
    return {Name, Riff({Chunk("fmt ", Fmt), Chunk("data", Pattern(size_t{Align} * Frames))}),
            uint64_t{Align} * Frames};
}

// 5000 frames of the layout's channels and bits, e.g. 24-bit stereo gives 5000*2*3 = 30000 bytes.
TAcceptCase FlacCase(const char* Name, TFlacLayout Layout) {
    return {Name, FlacStream(Layout, TestSamples(5000, Layout.Channels, Layout.Bits)),
            uint64_t{5000} * Layout.Channels * Layout.Bits / 8};
}

// WAV cases range from 12 bits in 16-bit containers, with a 2-byte mono frame (10000 bytes), to
// 32-bit float; each input runs from memory and as a stream.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AcceptedInputTest,
    testing::Combine(
        testing::Values(
            WavCase("Int12In16Mono", FmtBody(1, 1, 44100, 2, 12), 2),
            WavCase("Int16Stereo", FmtBody(1, 2, 48000, 4, 16), 4),
            WavCase("Int20In24Stereo", FmtBody(1, 2, 96000, 6, 20), 6),
            WavCase("Int24Mono", FmtBody(1, 1, 96000, 3, 24), 3),
            WavCase("Int32Stereo", FmtBody(1, 2, 44100, 8, 32), 8),
            WavCase("Float32Mono", FmtBody(3, 1, 48000, 4, 32), 4),
            WavCase("ExtensibleInt24", ExtensibleBody(2, 48000, 6, 24, 1), 6),
            WavCase("ExtensibleFloat", ExtensibleBody(2, 96000, 8, 32, 3), 8),
            TAcceptCase{"Rf64", Rf64({Fmt16Stereo, Chunk("data", Pattern(4000))}), 4000},
            TAcceptCase{"Bw64", Rf64({Fmt16Stereo, Chunk("data", Pattern(4000))}, "BW64"), 4000},
            TAcceptCase{"StreamingSizes", Streaming("", 0xFFFFFFFF, 0xFFFFFFFF).File, 4000},
            TAcceptCase{"Broadcast", BroadcastWave().File, 40},
            FlacCase("Flac16Mono", {44100, 1, 16}), FlacCase("Flac16Stereo", {48000, 2, 16}),
            FlacCase("Flac24Mono", {48000, 1, 24}), FlacCase("Flac24Stereo", {96000, 2, 24})),
        testing::Values(TSource::Memory, TSource::Stream)),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + "_" +
               SourceName(std::get<1>(Info.param));
    });

} // namespace

namespace {

// ---- Data that ends before its stated size ----

struct TEndCase {
    const char* Name;
    TBytes File;
    // Always a whole number of 4-byte frames for these cases.
    size_t Read;    // bytes handed out
    bool EndsEarly; // EndedEarly() at the end
};

void PrintTo(const TEndCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class EndsEarlyTest : public testing::TestWithParam<std::tuple<TEndCase, TSource>> {};

// Data that stops before the size its header states ends there in whole
// frames (a frame cut short is dropped) and says so, from a file and from a
// stream; the sizes that mean "to the end" (0 and 0xFFFFFFFF) are read to the
// end without a word, and a stated size the file holds is no early end.
TEST_P(EndsEarlyTest, WholeFramesAndTheEndSaid) {
    const auto& [C, S] = GetParam();
    TTempDir Dir;
    TWavFileIn Reader;
    Open(Reader, C.File, S, Dir);
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    const TReadAll All = ReadAll(Reader);
    EXPECT_EQ(All.Data.size(), C.Read);
    // The bytes handed out must be the start of the pattern, in order, with no gap or repeat.
    EXPECT_TRUE(std::equal(All.Data.begin(), All.Data.end(), Pattern(C.Read).begin()));
    EXPECT_EQ(Reader.EndedEarly(), C.EndsEarly);
    EXPECT_TRUE(Reader.ReadError().empty()) << Reader.ReadError();
}

// The same 16-bit stereo format with a 4-byte frame as Fmt16Stereo.
const TBytes StereoFmt = Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16));

// Each file holds 1003 data bytes (or none), which round down to 250 whole frames, i.e. 1000
// bytes; only a stated 40000 that the file cannot hold counts as an early end.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EndsEarlyTest,
    testing::Combine(
        testing::Values(
            TEndCase{"DataLongerThanTheFile",
                     Riff({StereoFmt, ChunkWithSize("data", 40000, Pattern(1003))}), 1000, true},
            TEndCase{"HeaderOnly", Riff({StereoFmt, ChunkWithSize("data", 40000, {})}), 0, true},
            TEndCase{"Rf64LongerThanTheFile",
                     Rf64({StereoFmt, ChunkWithSize("data", 40000, Pattern(1003))}), 1000, true},
            TEndCase{
                "StreamingSizes",
                WithRiffSize(Riff({StereoFmt, ChunkWithSize("data", 0xFFFFFFFF, Pattern(1003))}),
                             0xFFFFFFFF),
                1000, false},
            TEndCase{"ZeroSizes",
                     WithRiffSize(Riff({StereoFmt, ChunkWithSize("data", 0, Pattern(1003))}), 0),
                     1000, false},
            TEndCase{"Whole", Riff({StereoFmt, Chunk("data", Pattern(1000))}), 1000, false}),
        testing::Values(TSource::File, TSource::Stream)),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + "_" +
               SourceName(std::get<1>(Info.param));
    });

} // namespace
