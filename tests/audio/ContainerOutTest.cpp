// The RIFF writer and the writer's front door: which chunks a WAV output
// keeps and where, the coding history line, the float format chunk, the RF64
// upgrade, pipes, and what common tools make of the files. FLAC outputs are
// in FlacWriterTest.cpp.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "FlacBuilder.h"
#include "FlacEncoder.h"
#include "FlacRead.h"
#include "Metadata.h"
#include "PipeCapture.h"
#include "RiffWalk.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WriteSupport.h"

namespace {
// ---- Chunks kept in their place ----

struct TOrderCase {
    const char* Name;
    std::vector<TChunk> Chunks;
    std::vector<std::string> Ids; // the output's chunks in order
};

void PrintTo(const TOrderCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ChunkOrderTest : public ContainerOutTest, public testing::WithParamInterface<TOrderCase> {};

// Every kept chunk is there, unchanged, on its side of the data and in its
// order, each padded to an even length; the left-out ones are gone; the RIFF
// size is the file's.
TEST_P(ChunkOrderTest, KeptChunksStandInTheirPlaceWithTheirPadBytes) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Meta.Chunks = C.Chunks;
    const TBytes Data = Pattern(1001);
    const TBytes F = Write(S, Data);

    const TWalk W = Walk(F);
    EXPECT_EQ(W.Riff, "RIFF");
    EXPECT_EQ(W.Wave, "WAVE");
    EXPECT_EQ(W.RiffSize, F.size() - 8);
    EXPECT_TRUE(W.Whole);
    EXPECT_TRUE(W.PadsZero);
    ASSERT_EQ(W.Ids(), C.Ids);
    ASSERT_NE(W.Find("data"), nullptr);
    EXPECT_EQ(W.Find("data")->Body, Data);
    // Kept chunks in the output, matched to the input's in order.
    size_t Next = 2; // after JUNK and fmt
    for (const TChunk& In : C.Chunks) {
        const std::string Id(In.Id.begin(), In.Id.end());
        if (!ChunkKept(In.Id))
            continue;
        if (W.Chunks[Next].Id == "data")
            ++Next;
        ASSERT_LT(Next, W.Chunks.size());
        EXPECT_EQ(W.Chunks[Next].Id, Id);
        EXPECT_EQ(W.Chunks[Next].Body, In.Data) << Id;
        ++Next;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChunkOrderTest,
    testing::Values(
        TOrderCase{"BroadcastWave",
                   {MakeChunk("bext", BextBody("A=ANALOGUE,M=stereo,T=Studer A80\r\n")),
                    MakeChunk("LIST", Pattern(9)), MakeChunk("iXML", Bytes("<BWFXML></BWFXML>")),
                    MakeChunk("cue ", Pattern(28), true), MakeChunk("abcd", Pattern(3), true)},
                   {"JUNK", "fmt ", "bext", "LIST", "iXML", "data", "cue ", "abcd"}},
        TOrderCase{"LeftOutOnes",
                   {MakeChunk("PEAK", Pattern(24)), MakeChunk("fact", Pattern(4)),
                    MakeChunk("smpl", Pattern(36)), MakeChunk("md5 ", Pattern(16)),
                    MakeChunk("levl", Pattern(7)), MakeChunk("JUNK", Pattern(28)),
                    MakeChunk("ds64", Pattern(28)), MakeChunk("fmt ", Pattern(16)),
                    MakeChunk("data", Pattern(4)), MakeChunk("PEAK", Pattern(24), true),
                    MakeChunk("md5 ", Pattern(16), true), MakeChunk("axml", Pattern(11), true)},
                   {"JUNK", "fmt ", "smpl", "data", "axml"}},
        TOrderCase{"OnlyBehindTheData",
                   {MakeChunk("LIST", Pattern(5), true), MakeChunk("iXML", Pattern(6), true)},
                   {"JUNK", "fmt ", "data", "LIST", "iXML"}},
        TOrderCase{"EmptyChunks",
                   {MakeChunk("abcd", {}), MakeChunk("wxyz", Pattern(1), true)},
                   {"JUNK", "fmt ", "abcd", "data", "wxyz"}},
        TOrderCase{"None", {}, {"JUNK", "fmt ", "data"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A FLAC input's tags go where a WAV has a home for them: description,
// originator, date and coding history into a bext made for the output, the
// title into LIST/INFO; its other blocks (a picture) have none.
TEST_F(ContainerOutTest, FlacTagsGoIntoTheWavOutputsBextAndInfo) {
    TOutLayout S;
    S.Meta.FlacBlocks = {
        {4,
         VorbisCommentBody("v", {"TITLE=Side A", "description=Concert", "ORIGINATOR=Tape archive",
                                 "DATE=1978-05-12", "CODING_HISTORY=A=ANALOGUE\r\nA=PCM,F=48000"})},
        {6, Pattern(50)}};
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const TWalk W = Walk(Write(S, Pattern(400)));
    ASSERT_EQ(W.Ids(), (std::vector<std::string>{"JUNK", "fmt ", "bext", "LIST", "data"}));
    EXPECT_EQ(Str(W.Find("bext")->Body),
              Str(BextOf("Concert", "Tape archive", "1978-05-12", 1,
                         "A=ANALOGUE\r\nA=PCM,F=48000\r\n" + S.History + "\r\n")));
    EXPECT_EQ(Str(W.Find("LIST")->Body), std::string("INFOINAM\x07\0\0\0Side A\0\0", 20));
}

// Every WAV output records its decode: one without a bext gets one; an
// empty line (metadata left out) adds nothing and makes nothing.
TEST_F(ContainerOutTest, EveryWavOutputRecordsItsDecode) {
    TOutLayout S;
    S.Meta.Chunks = {MakeChunk("LIST", Pattern(9))};
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const TWalk Made = Walk(Write(S, Pattern(40)));
    ASSERT_EQ(Made.Ids(), (std::vector<std::string>{"JUNK", "fmt ", "bext", "LIST", "data"}));
    // The line is odd: a NUL keeps the size even.
    EXPECT_EQ(Str(Made.Find("bext")->Body),
              Str(BextOf("", "", "", 1, S.History + "\r\n" + std::string(1, '\0'))));
    EXPECT_EQ(Made.Find("LIST")->Body, Pattern(9));

    S.Meta.Chunks = {MakeChunk("bext", BextBody("A=ANALOGUE\r\n"))};
    S.History.clear();
    const TWalk Kept = Walk(Write(S, Pattern(40), "out2.wav"));
    ASSERT_NE(Kept.Find("bext"), nullptr);
    EXPECT_EQ(Kept.Find("bext")->Body, BextBody("A=ANALOGUE\r\n"));
    S.Meta.Chunks.clear();
    EXPECT_EQ(Walk(Write(S, Pattern(40), "out3.wav")).Ids(),
              (std::vector<std::string>{"JUNK", "fmt ", "data"}));
}

// The loudness fields of the output's bext are made true, in place before
// the data though they are known only at the end: measured, they make a
// version 0 or 1 bext version 2; not measured, a version-2 bext's old values
// become "unset" (0x7FFF); a later version's layout is not touched.
TEST_F(ContainerOutTest, BextLoudnessIsMadeTrue) {
    const TBextLoudness Measured{-823, 540, 110, -512, -700};
    const auto Fields = [](const TBytes& Bext) {
        std::vector<int> F;
        for (size_t At = 412; At < 422; At += 2)
            F.push_back(static_cast<int16_t>(Bext[At] | (Bext[At + 1] << 8)));
        return F;
    };
    const std::vector<int> Unset(5, 0x7FFF), Values = {-823, 540, 110, -512, -700};
    struct TCase {
        uint16_t Version;
        bool Measure;
        uint16_t VersionAfter;
        std::vector<int> After;
    };
    TBytes Stale = BextOf("", "", "", 2, "A=ANALOGUE\r\n");
    for (size_t At = 412; At < 422; ++At)
        Stale[At] = 0x11;
    for (const TCase& C :
         {TCase{0, true, 2, Values}, TCase{1, true, 2, Values}, TCase{2, true, 2, Values},
          TCase{2, false, 2, Unset}, TCase{1, false, 1, {0x1111, 0x1111, 0x1111, 0x1111, 0x1111}},
          TCase{3, true, 3, {0x1111, 0x1111, 0x1111, 0x1111, 0x1111}}}) {
        TOutLayout S;
        TBytes Bext = Stale;
        Bext[346] = static_cast<uint8_t>(C.Version);
        S.Meta.Chunks = {MakeChunk("bext", Bext)};
        S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
        if (C.Measure)
            S.Loudness = Measured;
        const TWalk W = Walk(Write(S, Pattern(400)));
        ASSERT_EQ(W.Ids(), (std::vector<std::string>{"JUNK", "fmt ", "bext", "data"}))
            << C.Version << C.Measure;
        const TBytes& Out = W.Find("bext")->Body;
        EXPECT_EQ(Out[346], C.VersionAfter) << C.Version << C.Measure;
        EXPECT_EQ(Fields(Out), C.After) << C.Version << C.Measure;
    }
}

// ---- The coding history line ----

struct THistoryCase {
    const char* Name;
    std::string Old;      // CodingHistory before
    std::string Expected; // and after "L" is appended: a NUL keeps the size even
};

void PrintTo(const THistoryCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class AppendCodingHistoryTest : public testing::TestWithParam<THistoryCase> {};

TEST_P(AppendCodingHistoryTest, LineEndsTheHistoryWithCrLf) {
    const auto& C = GetParam();
    TBytes Bext = BextBody(C.Old);
    ASSERT_TRUE(AppendCodingHistory(Bext, "L"));
    EXPECT_EQ(Bext, BextBody(C.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Histories, AppendCodingHistoryTest,
    testing::Values(
        THistoryCase{"Empty", "", std::string("L\r\n\0", 4)},
        THistoryCase{"Terminated", "A=ANALOGUE,M=stereo\r\n", "A=ANALOGUE,M=stereo\r\nL\r\n"},
        THistoryCase{"Unterminated", "A=ANALOGUE", std::string("A=ANALOGUE\r\nL\r\n\0", 16)},
        THistoryCase{"NulPadded", std::string("A=ANALOGUE\r\n\0\0\0", 15),
                     std::string("A=ANALOGUE\r\nL\r\n\0", 16)},
        THistoryCase{"OnlyNuls", std::string("\0\0", 2), std::string("L\r\n\0", 4)},
        THistoryCase{"LineFeedOnly", "A=ANALOGUE\n", "A=ANALOGUE\nL\r\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(AppendCodingHistory, BextShorterThanItsFixedFieldsIsLeftAlone) {
    TBytes Bext = Pattern(BextFixedSize - 1);
    const TBytes Before = Bext;
    EXPECT_FALSE(AppendCodingHistory(Bext, "L"));
    EXPECT_EQ(Bext, Before);
}

// The line's fields in EBU R 98 form; the free text may not break them.
TEST(CodingHistoryLine, FieldsOfTheOutput) {
    EXPECT_EQ(CodingHistoryLine(96000, 24, 2, "Kalvo; x"),
              "A=PCM,F=96000,W=24,M=stereo,T=Kalvo; x");
    EXPECT_EQ(CodingHistoryLine(44100, 16, 1, "a,b\r\nc"), "A=PCM,F=44100,W=16,M=mono,T=a;b  c");
}

// The text after T=: program and version, the mode's words, the level, both
// levels for a balance.
TEST(DecodeProvenance, NamesProgramModeAndLevels) {
    const std::string Program = "Kalvo Audio Decoder " + ProgramVersion();
    EXPECT_EQ(DecodeProvenance("HighCom II decode", -65, -65),
              Program + "; HighCom II decode; reference level -6.5 dB");
    EXPECT_EQ(DecodeProvenance("HighCom II decode", -70, -60),
              Program + "; HighCom II decode; reference level -7.0 dB left; -6.0 dB right");
    EXPECT_EQ(DecodeProvenance("m", 5, 5), Program + "; m; reference level 0.5 dB");
    EXPECT_EQ(DecodeProvenance("m", 0, -5),
              Program + "; m; reference level 0.0 dB left; -0.5 dB right");
    // The version is the build's, three numbers.
    const std::string V = ProgramVersion();
    EXPECT_EQ(std::count(V.begin(), V.end(), '.'), 2) << V;
    EXPECT_TRUE(std::all_of(V.begin(), V.end(), [](char c) { return c == '.' || std::isdigit(c); }))
        << V;
}

TEST(DecodeProvenance, ModeWordsTellTheModesApart) {
    EXPECT_EQ(ProvenanceModeName(TDecodeMode::Two), "HighCom II decode");
    EXPECT_EQ(ProvenanceModeName(TDecodeMode::Early), "HighCom (early version) decode");
    EXPECT_EQ(ProvenanceModeName(TDecodeMode::Later), "HighCom (later version) decode");
    EXPECT_EQ(ProvenanceModeName(static_cast<TDecodeMode>(3)), "samples copied without decoding");
}

struct TBextCase {
    const char* Name;
    bool AfterData;
    std::string History; // the input's CodingHistory, ending in CR LF
};

void PrintTo(const TBextCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class BextLineTest : public ContainerOutTest, public testing::WithParamInterface<TBextCase> {};

// The output's bext holds the input's bytes and the line with CR LF (and a
// NUL that keeps its size even); its size field says so, and the chunks
// behind it still stand where a reader finds them.
TEST_P(BextLineTest, LineIsAppendedAndSizesFollow) {
    const auto& C = GetParam();
    const std::string Line = "A=PCM,F=48000,W=16,M=stereo,T=Kalvo Audio Decoder; test";
    TOutLayout S;
    S.Meta.Chunks = {MakeChunk("bext", BextBody(C.History), C.AfterData),
                     MakeChunk("LIST", Pattern(9), C.AfterData)};
    S.History = Line;
    const TBytes F = Write(S, Pattern(800));
    const TWalk W = Walk(F);
    EXPECT_TRUE(W.Whole);
    EXPECT_TRUE(W.PadsZero);
    EXPECT_EQ(W.RiffSize, F.size() - 8);
    const TWalkChunk* Bext = W.Find("bext");
    ASSERT_NE(Bext, nullptr);
    std::string History = C.History + Line + "\r\n";
    if (History.size() % 2 != 0)
        History.push_back('\0'); // the fixed fields are even: so is the chunk
    EXPECT_EQ(Str(Bext->Body), Str(BextBody(History)));
    EXPECT_EQ(Bext->Size, BextFixedSize + History.size());
    EXPECT_EQ(Bext->Size % 2, 0u);
    ASSERT_NE(W.Find("LIST"), nullptr);
    EXPECT_EQ(W.Find("LIST")->Body, Pattern(9));
    const auto Ids = W.Ids();
    const auto BextAt = std::find(Ids.begin(), Ids.end(), "bext");
    const auto DataAt = std::find(Ids.begin(), Ids.end(), "data");
    EXPECT_EQ(BextAt > DataAt, C.AfterData);
}

INSTANTIATE_TEST_SUITE_P(
    Places, BextLineTest,
    testing::Values(TBextCase{"BeforeData", false, "A=ANALOGUE,M=stereo\r\n"},
                    TBextCase{"BeforeDataEndedByANul", false, "A=ANALOGUE,M=dual-mono\r\n"},
                    TBextCase{"BehindTheData", true, "A=ANALOGUE,M=stereo\r\n"},
                    TBextCase{"NoHistoryYet", false, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Format chunk ----

struct TFmtCase {
    const char* Name;
    uint16_t Tag, Channels, Bits;
    uint32_t Frames;
};

void PrintTo(const TFmtCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FmtChunkTest : public ContainerOutTest, public testing::WithParamInterface<TFmtCase> {};

// PCM: 16 bytes of format fields. Float: 18, ending in cbSize 0, then a fact
// chunk with the frame count.
TEST_P(FmtChunkTest, FloatHasCbSizeAndFactPcmHasNeither) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Tag = C.Tag;
    S.Channels = C.Channels;
    S.Bits = C.Bits;
    const TBytes F = Write(S, Pattern(size_t{C.Frames} * S.Align()));
    const TWalk W = Walk(F);
    EXPECT_TRUE(W.Whole);
    EXPECT_EQ(W.RiffSize, F.size() - 8);
    const bool Float = C.Tag == WavHeader::FormatFloat;
    const std::vector<std::string> Ids =
        Float ? std::vector<std::string>{"JUNK", "fmt ", "fact", "data"}
              : std::vector<std::string>{"JUNK", "fmt ", "data"};
    ASSERT_EQ(W.Ids(), Ids);
    TBytes Fmt = FmtBody(C.Tag, C.Channels, S.Rate, S.Align(), C.Bits);
    if (Float)
        Add16(Fmt, 0);
    EXPECT_EQ(W.Chunks[1].Body, Fmt);
    if (Float) {
        EXPECT_EQ(W.Chunks[2].Size, 4u);
        EXPECT_EQ(Read32(W.Chunks[2].Body, 0), C.Frames);
    }
    EXPECT_EQ(W.Find("data")->Body.size(), size_t{C.Frames} * S.Align());
}

INSTANTIATE_TEST_SUITE_P(Formats, FmtChunkTest,
                         testing::Values(TFmtCase{"FloatStereo", 3, 2, 32, 1234},
                                         TFmtCase{"FloatMono", 3, 1, 32, 7},
                                         TFmtCase{"Pcm16Stereo", 1, 2, 16, 1000},
                                         TFmtCase{"Pcm24Mono", 1, 1, 24, 333},
                                         TFmtCase{"Pcm32Stereo", 1, 2, 32, 10}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- RF64 ----

struct TRf64Case {
    const char* Name;
    uint64_t Threshold;
    size_t DataBytes;
    uint64_t Planned; // what the header said first (0: the data's size)
    bool AfterChunk;  // a LIST chunk behind the data
    bool Rf64;
};

void PrintTo(const TRf64Case& C, std::ostream* Os) {
    *Os << C.Name;
}

class Rf64OutTest : public ContainerOutTest, public testing::WithParamInterface<TRf64Case> {};

// Past the threshold the header is RF64 with the sizes in ds64 and the 32-bit
// ones 0xFFFFFFFF; at or below it plain RIFF with its JUNK reserve. Either way
// the file has the same bytes apart from those fields: the upgrade is in place.
TEST_P(Rf64OutTest, HeaderBecomesRf64PastTheThreshold) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Tag = 3;
    S.Bits = 32; // float, so that fact is upgraded too
    S.Threshold = C.Threshold;
    S.Planned = C.Planned;
    if (C.AfterChunk)
        S.Meta.Chunks = {MakeChunk("LIST", Pattern(9), true)};
    const TBytes Data = Pattern(C.DataBytes);
    const TBytes F = Write(S, Data);
    S.Threshold = TWavFileOut::DefaultRf64Threshold;
    const TBytes Plain = Write(S, Data, "plain.wav");
    ASSERT_EQ(F.size(), Plain.size());
    EXPECT_EQ(Writer.Container(), TContainer::Wav) << "the last file written is plain";

    const TWalk W = Walk(F);
    EXPECT_TRUE(W.Whole);
    EXPECT_TRUE(W.PadsZero);
    ASSERT_NE(W.Find("data"), nullptr);
    EXPECT_EQ(W.Find("data")->Body, Data);
    const uint64_t Frames = C.DataBytes / S.Align();
    if (C.Rf64) {
        EXPECT_EQ(W.Riff, "RF64");
        EXPECT_EQ(W.RiffSize, Unknown32);
        ASSERT_EQ(W.Chunks[0].Id, "ds64");
        EXPECT_EQ(W.Chunks[0].Size, 28u);
        EXPECT_EQ(W.Ds64Riff, F.size() - 8);
        EXPECT_EQ(W.Ds64Data, C.DataBytes);
        EXPECT_EQ(W.Ds64Frames, Frames);
        EXPECT_EQ(Read32(W.Chunks[0].Body, 24), 0u) << "no table";
        EXPECT_EQ(W.Find("data")->Size, Unknown32);
        EXPECT_EQ(Read32(W.Find("fact")->Body, 0), Unknown32);
    } else {
        EXPECT_EQ(F, Plain);
        EXPECT_EQ(W.Riff, "RIFF");
        EXPECT_EQ(W.RiffSize, F.size() - 8);
        ASSERT_EQ(W.Chunks[0].Id, "JUNK");
        EXPECT_EQ(W.Chunks[0].Body, TBytes(28, 0));
        EXPECT_EQ(W.Find("data")->Size, C.DataBytes);
        EXPECT_EQ(Read32(W.Find("fact")->Body, 0), Frames);
    }
    // Only the header's fields differ.
    const size_t HeaderLength =
        F.size() - C.DataBytes - (C.DataBytes & 1) - (C.AfterChunk ? 18 : 0);
    EXPECT_TRUE(std::equal(F.begin() + static_cast<std::ptrdiff_t>(HeaderLength), F.end(),
                           Plain.begin() + static_cast<std::ptrdiff_t>(HeaderLength)));

    // The program's reader takes it back: container, sizes, samples, chunks.
    TWavFileIn Back;
    Back.SetFilename(Dir.File("out.wav"));
    ASSERT_TRUE(Back.Open());
    ASSERT_EQ(Back.ReadHeader(), 0);
    EXPECT_EQ(Back.Container(), C.Rf64 ? TContainer::Rf64 : TContainer::Wav);
    EXPECT_EQ(Back.DataBytes(), C.DataBytes);
    TBytes Read;
    for (uint32_t N; (N = Back.ReadBlock()) != 0;)
        Read.insert(Read.end(), Back.Buffer(), Back.Buffer() + N);
    EXPECT_EQ(Read, Data);
    std::vector<std::string> Kept;
    for (const TChunk& K : Back.Metadata().Chunks)
        Kept.emplace_back(K.Id.begin(), K.Id.end());
    std::vector<std::string> Expected = {"fact"};
    if (C.AfterChunk)
        Expected.push_back("LIST");
    EXPECT_EQ(Kept, Expected);
}

// A float stereo header without chunks: 12 + 36 + 26 + 12 + 8 = 94 bytes, so
// the RIFF size is 86 + data + pad (+ 18 for the LIST behind the data).
INSTANTIATE_TEST_SUITE_P(
    Thresholds, Rf64OutTest,
    testing::Values(TRf64Case{"DefaultStaysRiff", TWavFileOut::DefaultRf64Threshold, 8000, 0, false,
                              false},
                    TRf64Case{"AtTheThresholdStaysRiff", 86 + 8000, 8000, 0, false, false},
                    TRf64Case{"OneByteOverIsRf64", 86 + 8000 - 1, 8000, 0, false, true},
                    TRf64Case{"ChunkBehindTheDataCounts", 86 + 8000 + 17, 8000, 0, true, true},
                    TRf64Case{"OddDataWithItsPad", 1000, 8001, 0, true, true},
                    TRf64Case{"GrewPastThePlannedSize", 5000, 8000, 4000, false, true},
                    TRf64Case{"PlannedLargeEndedSmall", 5000, 4000, 8000, false, false},
                    TRf64Case{"PlannedUnknown", 5000, 8000, TWavFileOut::UnknownSize, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Pipes ----

struct TPipeCase {
    const char* Name;
    uint64_t Planned; // 0: the data's size
    size_t DataBytes;
    bool Ok;
    uint64_t Threshold = TWavFileOut::DefaultRf64Threshold;
};

void PrintTo(const TPipeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PipeOutTest : public ContainerOutTest, public testing::WithParamInterface<TPipeCase> {};

// A pipe's header goes once. With the planned size it is exact (RF64 when
// that size passes the threshold) and the pipe gets the very bytes a file
// gets; data that ends early is an error of that header. Without a planned
// size the RIFF and data sizes are 0xFFFFFFFF, whatever the length, and the
// data runs to the end: no pad byte, no chunk behind it.
TEST_P(PipeOutTest, HeaderGoesOnceWithSizesAsKnown) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Channels = 1;
    S.Bits = 24; // odd sizes are whole frames
    S.Planned = C.Planned;
    S.Threshold = C.Threshold;
    S.Meta.Chunks = {MakeChunk("LIST", Pattern(9)), MakeChunk("iXML", Pattern(5), true)};
    const TBytes Data = Pattern(C.DataBytes);
    TPipeCapture Pipe;
    EXPECT_EQ(WriteOutput(Writer, Pipe.Path(), S, Data), C.Ok);
    EXPECT_FALSE(Writer.WriteFailed());
    EXPECT_EQ(Writer.SentHeaderWrong(), !C.Ok);
    const TBytes Got = Pipe.Finish();
    const TWalk W = Walk(Got);

    if (C.Planned == TWavFileOut::UnknownSize) {
        EXPECT_EQ(W.Riff, "RIFF");
        EXPECT_EQ(Writer.Container(), TContainer::Wav);
        EXPECT_EQ(W.RiffSize, Unknown32);
        EXPECT_EQ(W.Ids(), (std::vector<std::string>{"JUNK", "fmt ", "LIST", "data"}));
        EXPECT_EQ(W.Find("data")->Size, Unknown32);
        EXPECT_EQ(W.Find("data")->Body, Data);
        return;
    }
    // The header states the planned data with its pad byte and the chunk behind it.
    const uint64_t Planned = C.Planned != 0 ? C.Planned : C.DataBytes;
    const uint64_t Riff = 12 + 36 + 24 + 18 + 8 + Planned + (Planned & 1) + 14 - 8;
    const bool Rf64 = Riff > C.Threshold;
    EXPECT_EQ(W.Riff, Rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(Writer.Container(), Rf64 ? TContainer::Rf64 : TContainer::Wav);
    EXPECT_EQ(W.RiffSize, Rf64 ? Unknown32 : Riff);
    EXPECT_EQ(W.Ds64Riff, Rf64 ? Riff : 0);
    EXPECT_EQ(W.Ds64Data, Rf64 ? Planned : 0);
    ASSERT_GE(Got.size(), 98u);
    EXPECT_EQ(Read32(Got, 94), Rf64 ? Unknown32 : Planned);
    if (C.Ok) {
        S.Planned = 0;
        EXPECT_EQ(Got, Write(S, Data)) << "the bytes of a file";
        EXPECT_TRUE(W.Whole);
        EXPECT_EQ(W.Ids(), (std::vector<std::string>{Rf64 ? "ds64" : "JUNK", "fmt ", "LIST", "data",
                                                     "iXML"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PipeOutTest,
    testing::Values(TPipeCase{"Exact", 0, 3003, true}, TPipeCase{"ExactEven", 0, 6000, true},
                    TPipeCase{"EndsEarly", 6000, 3003, false},
                    TPipeCase{"GoesOnTooLong", 3000, 3003, false},
                    TPipeCase{"UnknownLength", TWavFileOut::UnknownSize, 3003, true},
                    TPipeCase{"ExactPastTheThreshold", 0, 3003, true, 1000},
                    TPipeCase{"UnknownPastTheThreshold", TWavFileOut::UnknownSize, 3003, true,
                              1000}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Common tools ----

bool HasTool(const std::string& Name) {
    return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// The tool's standard output and error together, and its exit status.
std::pair<std::string, int> RunTool(const std::string& Command) {
    std::string Out;
    FILE* P = ::popen((Command + " 2>&1").c_str(), "r");
    if (!P)
        return {"", -1};
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
        Out.append(Buf, N);
    return {Out, ::pclose(P)};
}

// A second of a 440 Hz tone at half scale, stereo, 48 kHz, in the bytes of
// Layout's format.
TBytes ToneData(const TOutLayout& Layout) {
    TBytes B;
    for (uint32_t k = 0; k < Layout.Rate; ++k) {
        const double V = 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * k / Layout.Rate);
        for (uint16_t c = 0; c < Layout.Channels; ++c) {
            uint32_t U;
            if (Layout.Tag == WavHeader::FormatFloat) {
                const auto F = static_cast<float>(V);
                std::memcpy(&U, &F, 4);
            } else {
                U = static_cast<uint32_t>(
                    static_cast<int32_t>(V * static_cast<double>((1 << (Layout.Bits - 1)) - 1)));
            }
            for (int i = 0; i < Layout.Bits / 8; ++i)
                B.push_back(static_cast<uint8_t>(U >> (8 * i)));
        }
    }
    return B;
}

// A LIST/INFO chunk with a title, and a cue chunk with one point, as tools
// parse them.
TBytes InfoList() {
    TBytes B;
    AddId(B, "INFO");
    AddId(B, "INAM");
    Add32(B, 7);
    const std::string Name = "Side A";
    B.insert(B.end(), Name.begin(), Name.end());
    B.insert(B.end(), {0, 0});
    return B;
}
TBytes CuePoints() {
    TBytes B;
    Add32(B, 1); // points
    Add32(B, 1); // id
    Add32(B, 24000);
    AddId(B, "data");
    Add32(B, 0);
    Add32(B, 0);
    Add32(B, 24000);
    return B;
}

struct TToolCase {
    const char* Name;
    TContainer Container;
    uint16_t Tag, Bits;
    bool Chunks;
    uint64_t Threshold;
};

void PrintTo(const TToolCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ToolReadTest : public ContainerOutTest, public testing::WithParamInterface<TToolCase> {};

// sox and libsndfile (and ffprobe where it is installed) read the outputs
// without a warning: the format, the length, and that they are whole. A
// float file without its fact chunk and cbSize, as the old outputs were,
// makes both warn. (libsndfile 1.2's RF64 reader does not skip the pad byte
// of an odd chunk before the data; the chunks here are even, as the bext with
// its line always is.)
TEST_P(ToolReadTest, ReadWithoutWarnings) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Container = C.Container;
    S.Tag = C.Tag;
    S.Bits = C.Bits;
    S.Threshold = C.Threshold;
    S.History = "A=PCM,F=48000,W=" + std::to_string(C.Bits) +
                ",M=stereo,T=Kalvo Audio Decoder; HighCom II decode; reference level -6.5 dB";
    if (C.Chunks)
        S.Meta.Chunks = {MakeChunk("bext", BextBody("A=ANALOGUE,M=stereo,T=Studer A80\r\n")),
                         MakeChunk("LIST", InfoList()),
                         MakeChunk("iXML", Bytes("<BWFXML><PROJECT>AB</PROJECT></BWFXML>")),
                         MakeChunk("cue ", CuePoints(), true)};
    const std::string Name = C.Container == TContainer::Flac ? "out.flac" : "out.wav";
    Write(S, ToneData(S), Name);
    const std::string Path = Dir.File(Name);
    if (C.Threshold != TWavFileOut::DefaultRf64Threshold) {
        ASSERT_EQ(Writer.Container(), TContainer::Rf64);
    }

    bool Any = false;
    if (HasTool("sox")) {
        Any = true;
        const auto [Out, Status] = RunTool("sox --i '" + Path + "'");
        EXPECT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out.find("WARN"), std::string::npos) << Out;
        EXPECT_EQ(Out.find("FAIL"), std::string::npos) << Out;
        EXPECT_NE(Out.find("Channels       : 2"), std::string::npos) << Out;
        EXPECT_NE(Out.find("Sample Rate    : 48000"), std::string::npos) << Out;
        EXPECT_NE(Out.find("= 48000 samples"), std::string::npos) << Out;
    }
    if (HasTool("sndfile-info")) {
        Any = true;
        const auto [Out, Status] = RunTool("sndfile-info '" + Path + "'");
        EXPECT_EQ(Status, 0) << Out;
        // "****" marks its warnings ("***" only logs a chunk it does not know).
        EXPECT_EQ(Out.find("****"), std::string::npos) << Out;
        EXPECT_EQ(Out.find("Error"), std::string::npos) << Out;
        EXPECT_EQ(Out.find("Resynching"), std::string::npos) << Out;
        EXPECT_EQ(Out.find("Exiting parser"), std::string::npos) << Out;
        EXPECT_NE(Out.find("Frames      : 48000"), std::string::npos) << Out;
        EXPECT_NE(Out.find("Channels    : 2"), std::string::npos) << Out;
    }
    if (HasTool("ffprobe")) {
        Any = true;
        const auto [Out, Status] =
            RunTool("ffprobe -v warning -show_entries stream=sample_rate,channels -of compact '" +
                    Path + "'");
        EXPECT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out, "stream|sample_rate=48000|channels=2\n");
    }
    if (!Any)
        GTEST_SKIP() << "none of sox, sndfile-info, ffprobe installed";
}

INSTANTIATE_TEST_SUITE_P(Files, ToolReadTest,
                         testing::Values(TToolCase{"WavWithChunks", TContainer::Wav, 1, 16, true,
                                                   TWavFileOut::DefaultRf64Threshold},
                                         TToolCase{"FloatWav", TContainer::Wav, 3, 32, false,
                                                   TWavFileOut::DefaultRf64Threshold},
                                         TToolCase{"FloatWavWithChunks", TContainer::Wav, 3, 32,
                                                   true, TWavFileOut::DefaultRf64Threshold},
                                         TToolCase{"Rf64", TContainer::Wav, 1, 24, true, 1000},
                                         TToolCase{"Flac", TContainer::Flac, 1, 24, false,
                                                   TWavFileOut::DefaultRf64Threshold}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace

namespace {

// ---- Partial outputs ----

// A "cue " body with a point at each frame.
TBytes CueBody(const std::vector<uint32_t>& Frames) {
    TBytes B;
    Add32(B, static_cast<uint32_t>(Frames.size()));
    for (const uint32_t F : Frames) {
        Add32(B, F); // id
        Add32(B, F); // position
        AddId(B, "data");
        Add32(B, 0);
        Add32(B, 0);
        Add32(B, F); // sample offset
    }
    return B;
}

// A "smpl" body with a loop ending at each frame, and 3 bytes of sampler data.
TBytes SmplBody(const std::vector<uint32_t>& Ends) {
    TBytes B(28, 0);
    Add32(B, static_cast<uint32_t>(Ends.size()));
    Add32(B, 3);
    for (const uint32_t E : Ends) {
        Add32(B, E);     // id
        Add32(B, 0);     // type
        Add32(B, E / 2); // start
        Add32(B, E);     // end
        Add32(B, 0);
        Add32(B, 0);
    }
    B.insert(B.end(), {7, 8, 9});
    return B;
}

// A FLAC cue sheet body: tracks 1.. at Offsets, each with index points at
// its start and IndexAt later (none later for 0), then the lead-out at LeadOut.
TBytes FlacCueBody(const std::vector<uint64_t>& Offsets, uint64_t IndexAt, uint64_t LeadOut,
                   bool Cd = false) {
    TBytes B(128, 0);
    AddBe(B, 0, 8);
    B.push_back(Cd ? 0x80 : 0);
    B.insert(B.end(), 258, 0);
    B.push_back(static_cast<uint8_t>(Offsets.size() + 1));
    const auto track = [&B](uint64_t Offset, uint8_t Number, std::vector<uint64_t> Points) {
        AddBe(B, Offset, 8);
        B.push_back(Number);
        B.insert(B.end(), 12 + 1 + 13, 0);
        B.push_back(static_cast<uint8_t>(Points.size()));
        for (size_t i = 0; i < Points.size(); ++i) {
            AddBe(B, Points[i], 8);
            B.push_back(static_cast<uint8_t>(i));
            B.insert(B.end(), 3, 0);
        }
    };
    for (size_t t = 0; t < Offsets.size(); ++t)
        track(Offsets[t], static_cast<uint8_t>(t + 1),
              IndexAt != 0 ? std::vector<uint64_t>{0, IndexAt} : std::vector<uint64_t>{0});
    track(LeadOut, Cd ? 170 : 255, {});
    return B;
}

struct TCutCase {
    const char* Name;
    TMetadata In;
    uint64_t Frames;
    TMetadata Expected;
};

void PrintTo(const TCutCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class CutMetadataTest : public testing::TestWithParam<TCutCase> {};

// What points past the end of a partial output is cut from its metadata;
// the rest stays as it was.
TEST_P(CutMetadataTest, NothingPointsPastTheEnd) {
    const auto& C = GetParam();
    const TMetadata Cut = CutMetadata(C.In, C.Frames);
    ASSERT_EQ(Cut.Chunks.size(), C.Expected.Chunks.size());
    for (size_t i = 0; i < Cut.Chunks.size(); ++i) {
        EXPECT_EQ(Cut.Chunks[i].Id, C.Expected.Chunks[i].Id) << i;
        EXPECT_EQ(Cut.Chunks[i].Data, C.Expected.Chunks[i].Data) << i;
    }
    ASSERT_EQ(Cut.FlacBlocks.size(), C.Expected.FlacBlocks.size());
    for (size_t i = 0; i < Cut.FlacBlocks.size(); ++i) {
        EXPECT_EQ(Cut.FlacBlocks[i].Type, C.Expected.FlacBlocks[i].Type) << i;
        EXPECT_EQ(Cut.FlacBlocks[i].Data, C.Expected.FlacBlocks[i].Data) << i;
    }
}

TMetadata Chunks(std::vector<TChunk> C) {
    TMetadata M;
    M.Chunks = std::move(C);
    return M;
}

TMetadata Blocks(std::vector<TFlacBlock> B) {
    TMetadata M;
    M.FlacBlocks = std::move(B);
    return M;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CutMetadataTest,
    testing::Values(
        TCutCase{"CuePoints",
                 Chunks({MakeChunk("cue ", CueBody({0, 999, 1000, 5000})),
                         MakeChunk("LIST", Pattern(9))}),
                 1000,
                 Chunks({MakeChunk("cue ", CueBody({0, 999})), MakeChunk("LIST", Pattern(9))})},
        TCutCase{"SamplerLoops", Chunks({MakeChunk("smpl", SmplBody({500, 1000, 999}))}), 1000,
                 Chunks({MakeChunk("smpl", SmplBody({500, 999}))})},
        TCutCase{"FlacCueSheet",
                 Blocks({{4, Pattern(10)}, {5, FlacCueBody({0, 6000, 9000}, 1000, 20000)}}), 8000,
                 Blocks({{4, Pattern(10)}, {5, FlacCueBody({0, 6000}, 1000, 8000)}})},
        TCutCase{"FlacTrackAtTheEnd", Blocks({{5, FlacCueBody({0, 6000}, 1000, 20000)}}), 6000,
                 Blocks({{5, FlacCueBody({0}, 1000, 6000)}})},
        TCutCase{"FlacIndexPastTheEnd", Blocks({{5, FlacCueBody({0}, 5000, 20000)}}), 4000,
                 Blocks({{5, FlacCueBody({0}, 0, 4000)}})},
        TCutCase{"FlacNoTrackLeft", Blocks({{5, FlacCueBody({4000}, 10, 20000)}}), 4000,
                 Blocks({})},
        TCutCase{"CdCueSheetOffTheSectorGrid",
                 Blocks({{5, FlacCueBody({0}, 588, 588 * 100, true)}}), 588 * 10 + 1, Blocks({})},
        TCutCase{"CdCueSheetOnTheGrid", Blocks({{5, FlacCueBody({0}, 588, 588 * 100, true)}}),
                 588 * 10, Blocks({{5, FlacCueBody({0}, 588, 588 * 10, true)}})}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A partial output's line says which part it holds.
TEST(PartialHistoryText, NamesThePart) {
    EXPECT_EQ(PartialHistoryText(202860, 44100), "; first 4.6 s");
    EXPECT_EQ(PartialHistoryText(0, 48000), "; first 0.0 s");
}

// A chunk before the data that changes by the end cannot grow in place: it
// becomes JUNK of its own size, and its new form goes behind the data. The
// file stays whole, and its reader finds the new chunk.
TEST_F(ContainerOutTest, ChangedChunkBeforeTheDataMovesBehindIt) {
    TOutLayout S;
    S.Meta.Chunks = {MakeChunk("bext", BextBody("A=ANALOGUE\r\n")), MakeChunk("LIST", Pattern(9))};
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const TBytes Data = Pattern(4000);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer.OpenFile(Out));
    ::SetUp(Writer, S, Data.size());
    ASSERT_TRUE(Writer.BeginData());
    std::memcpy(Writer.Buffer(), Data.data(), 2000);
    ASSERT_EQ(Writer.WriteBlock(2000), 2000);
    Writer.SetCodingHistory(S.History + "; first 0.0 s");
    EXPECT_TRUE(Writer.EndData());
    Writer.Close();

    const TBytes F = TTempDir::Read(Out);
    const TWalk W = Walk(F);
    EXPECT_EQ(W.Ids(), (std::vector<std::string>{"JUNK", "fmt ", "JUNK", "LIST", "data", "bext"}));
    EXPECT_EQ(W.RiffSize, F.size() - 8);
    EXPECT_TRUE(W.Whole);
    EXPECT_EQ(W.Chunks[2].Body, TBytes(W.Chunks[2].Body.size(), 0)) << "the old bext is gone";
    EXPECT_EQ(W.Chunks[5].Body, BextBody("A=ANALOGUE\r\n" + S.History + "; first 0.0 s\r\n"));
    EXPECT_EQ(W.Chunks[4].Body, Pattern(2000));
}

// A FLAC output's comment and cue sheet are told anew in the room the
// header had (its padding takes up the difference): the audio does not move
// and libFLAC reads the file without an error.
TEST_F(ContainerOutTest, FlacMetadataRewrittenInItsRoom) {
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    S.Meta.FlacBlocks = {{4, VorbisCommentBody("enc", {"TITLE=A"})},
                         {5, FlacCueBody({0, 3000}, 100, 5000)}};
    const std::vector<int32_t> Samples = TestSamples(2 * 5000, 16);
    const TBytes Data = LittleEndian(Samples, 16);
    const std::string Out = Dir.File("out.flac");
    ASSERT_TRUE(Writer.OpenFile(Out));
    ::SetUp(Writer, S, Data.size());
    ASSERT_TRUE(Writer.BeginData());
    std::memcpy(Writer.Buffer(), Data.data(), 4 * 2000);
    ASSERT_EQ(Writer.WriteBlock(4 * 2000), 4 * 2000);
    Writer.SetCodingHistory(S.History + "; first 0.0 s");
    Writer.SetMetadata(CutMetadata(S.Meta, 2000));
    EXPECT_TRUE(Writer.EndData());
    Writer.Close();

    TFlacRead R;
    ASSERT_TRUE(R.Decode(Out));
    EXPECT_TRUE(R.Md5Ok);
    EXPECT_EQ(R.Info.total_samples, 2000u);
    EXPECT_EQ(R.Comments, (std::vector<std::string>{"TITLE=A", "CODING_HISTORY=" + S.History +
                                                                   "; first 0.0 s"}));
    EXPECT_EQ(R.CueTracks, 2u) << "one track and the lead-out";
    EXPECT_EQ(R.Types, (std::vector<int>{0, 3, 4, 5, 1}));
    EXPECT_TRUE(std::equal(R.Samples.begin(), R.Samples.end(), Samples.begin()));
}

} // namespace
