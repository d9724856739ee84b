// The FLAC writer: what goes in comes back bit for bit, blocks and the decode's
// record kept, limits and full disks said, pipes given a stream that stands.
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

// ---- FLAC ----

TBytes ApplicationBody(const TBytes& Data) {
    TBytes B;
    AddId(B, "test");
    B.insert(B.end(), Data.begin(), Data.end());
    return B;
}

// A cue sheet of a non-CD stream: only the lead-out track (255).
TBytes CueSheetBody(uint64_t LeadOut) {
    TBytes B(128, 0); // media catalog number
    AddBe(B, 0, 8);   // lead-in
    B.insert(B.end(), 259, 0);
    B.push_back(1); // tracks
    AddBe(B, LeadOut, 8);
    B.push_back(255);
    B.insert(B.end(), 12 + 1 + 13, 0);
    B.push_back(0); // indices
    return B;
}

struct TFlacCase {
    const char* Name;
    uint32_t Rate;
    uint16_t Channels, Bits;
    uint32_t Frames;
    size_t Block = 0; // bytes per write; 0: 4410 whole frames, as a run writes them
};

void PrintTo(const TFlacCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FlacOutTest : public ContainerOutTest, public testing::WithParamInterface<TFlacCase> {};

// What goes in comes back from libFLAC's own decoder bit for bit; STREAMINFO
// states the format and the frames, and its MD5 is set and matches. The
// sample bytes the writer reports are those of the WAV layout.
TEST_P(FlacOutTest, RoundTripsBitExactlyWithMd5Set) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.Rate = C.Rate;
    S.Channels = C.Channels;
    S.Bits = C.Bits;
    const std::vector<int32_t> Samples = TestSamples(size_t{C.Frames} * C.Channels, C.Bits);
    const TBytes Data = LittleEndian(Samples, C.Bits);
    TBytes Reported;
    Writer.SetOnBufferWritten(
        [&](const uint8_t* B, uint32_t N) { Reported.insert(Reported.end(), B, B + N); });
    ASSERT_TRUE(WriteOutput(Writer, Dir.File("out.flac"), S, Data,
                            C.Block != 0 ? C.Block : size_t{S.Align()} * 4410));
    EXPECT_EQ(Reported, Data);
    EXPECT_EQ(Writer.DataBytesWritten(), static_cast<int64_t>(Data.size()));
    EXPECT_EQ(Writer.Container(), TContainer::Flac);

    TFlacRead R;
    ASSERT_TRUE(R.Decode(Dir.File("out.flac")));
    EXPECT_TRUE(R.Md5Ok);
    EXPECT_EQ(R.Info.sample_rate, C.Rate);
    EXPECT_EQ(R.Info.channels, C.Channels);
    EXPECT_EQ(R.Info.bits_per_sample, C.Bits);
    EXPECT_EQ(R.Info.total_samples, C.Frames);
    EXPECT_NE(std::count(std::begin(R.Info.md5sum), std::end(R.Info.md5sum), 0), 16) << "MD5 set";
    EXPECT_EQ(R.Samples, Samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, FlacOutTest,
                         testing::Values(TFlacCase{"Mono16At44100", 44100, 1, 16, 10007},
                                         TFlacCase{"Stereo16At48000", 48000, 2, 16, 20000},
                                         TFlacCase{"Mono24At96000", 96000, 1, 24, 9601},
                                         TFlacCase{"Stereo24At44100", 44100, 2, 24, 13230},
                                         TFlacCase{"Stereo24At96000", 96000, 2, 24, 4097},
                                         TFlacCase{"FramesSplitBetweenWrites", 48000, 2, 24, 10000,
                                                   4000}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Data that ends inside a frame: the frame is taken whole, its missing
// bytes 0, as the reader hands out such a frame.
TEST_F(ContainerOutTest, FlacLastFrameCutShortIsTakenWhole) {
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.Bits = 24;
    std::vector<int32_t> Samples = TestSamples(2 * 11, 24);
    TBytes Data = LittleEndian(Samples, 24);
    Data.erase(Data.end() - 2, Data.end()); // the last sample loses its top two bytes
    ASSERT_TRUE(WriteOutput(Writer, Dir.File("out.flac"), S, Data, 7));
    Samples.back() &= 0xFF;
    TFlacRead R;
    ASSERT_TRUE(R.Decode(Dir.File("out.flac")));
    EXPECT_EQ(R.Samples, Samples);
    EXPECT_EQ(R.Info.total_samples, 11u);
}

// The FLAC input's Vorbis comment, picture, application and cue sheet are
// kept, padding and seek table are not; the comment gains one CODING_HISTORY
// field after the input's own, and a padding block of its own follows (the
// room a partial output's line needs). The same input gives the same bytes.
TEST_F(ContainerOutTest, FlacBlocksAreKeptAndTheDecodeRecorded) {
    const std::string Line = "A=PCM,F=48000,W=16,M=stereo,T=Kalvo Audio Decoder; test";
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.History = Line;
    const uint32_t Frames = 5000;
    S.Meta.FlacBlocks = {
        {1, TBytes(100, 0)}, // padding
        {4, VorbisCommentBody("some encoder", {"TITLE=Side A", "CODING_HISTORY=A=ANALOGUE"})},
        {6, PictureBody(3, "image/png", "Side A", Pattern(70))},
        {2, ApplicationBody(Pattern(11))},
        {5, CueSheetBody(Frames)},
    };
    const TBytes Data = LittleEndian(TestSamples(Frames * 2, 16), 16);
    const TBytes F = Write(S, Data, "a.flac");
    EXPECT_EQ(Write(S, Data, "b.flac"), F) << "deterministic";

    TFlacRead R;
    ASSERT_TRUE(R.Decode(Dir.File("a.flac")));
    EXPECT_TRUE(R.Md5Ok);
    EXPECT_EQ(R.Types, (std::vector<int>{0, 3, 4, 6, 2, 5, 1}));
    EXPECT_EQ(R.Comments, (std::vector<std::string>{"TITLE=Side A", "CODING_HISTORY=A=ANALOGUE",
                                                    "CODING_HISTORY=" + Line}));
    EXPECT_EQ(R.PictureMime, "image/png");
    EXPECT_EQ(R.PictureData, Pattern(70));
    EXPECT_EQ(R.ApplicationData, ApplicationBody(Pattern(11)));
    EXPECT_EQ(R.CueTracks, 1u);
}

class FlacOutLimitTest : public ContainerOutTest, public testing::WithParamInterface<size_t> {};

// A full disk or a file-size limit ends a FLAC output at its last whole
// frame: the file stays a FLAC that libFLAC decodes without an error, holding
// the first frames as they went in, its STREAMINFO stating them and no MD5.
// The failure is told by its errno, as a WAV output's is.
TEST_P(FlacOutLimitTest, KeepsAValidFlacOfWhatWasEncoded) {
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const std::vector<int32_t> Samples = TestSamples(2 * 48000, 16);
    const TBytes Data = LittleEndian(Samples, 16);
    const std::string Out = Dir.File("out.flac");
    bool Ended = true;
    {
        FileSizeLimit Limit(GetParam());
        ASSERT_TRUE(Limit.Ok());
        ASSERT_TRUE(Writer.OpenFile(Out));
        ::SetUp(Writer, S, Data.size());
        ASSERT_TRUE(Writer.BeginData());
        for (size_t At = 0; At < Data.size() && !Writer.WriteFailed(); At += 4000) {
            const size_t N = std::min<size_t>(4000, Data.size() - At);
            std::memcpy(Writer.Buffer(), Data.data() + At, N);
            Writer.WriteBlock(static_cast<int32_t>(N));
        }
        Ended = Writer.EndData();
        Writer.Close();
    }
    EXPECT_FALSE(Ended);
    EXPECT_TRUE(Writer.WriteFailed());
    EXPECT_EQ(Writer.LastError(), EFBIG);
    EXPECT_TRUE(Writer.ErrorText().empty()) << Writer.ErrorText();

    TFlacRead R;
    ASSERT_TRUE(R.Decode(Out)) << "errors: " << R.Errors;
    ASSERT_GT(R.Info.total_samples, 0u);
    EXPECT_LE(TTempDir::Read(Out).size(), GetParam());
    EXPECT_EQ(R.Samples.size(), 2 * R.Info.total_samples);
    EXPECT_TRUE(std::equal(R.Samples.begin(), R.Samples.end(), Samples.begin()));
    EXPECT_EQ(std::count(std::begin(R.Info.md5sum), std::end(R.Info.md5sum), 0), 16);
    EXPECT_EQ(Writer.DataBytesWritten(), static_cast<int64_t>(R.Info.total_samples * 4));
}

INSTANTIATE_TEST_SUITE_P(Limits, FlacOutLimitTest, testing::Values(30000, 60000, 150001));

// A disk with no room for the header: nothing is begun, and the reason is
// the errno's.
TEST_F(ContainerOutTest, FlacOnAFullDiskSaysSo) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TOutLayout S;
    S.Container = TContainer::Flac;
    EXPECT_FALSE(WriteOutput(Writer, "/dev/full", S, Pattern(4000)));
    EXPECT_TRUE(Writer.WriteFailed());
    EXPECT_EQ(Writer.LastError(), ENOSPC);
    EXPECT_TRUE(Writer.ErrorText().empty()) << Writer.ErrorText();
}

// The metadata blocks of a FLAC file, as type and body.
std::vector<std::pair<int, TBytes>> FlacBlocks(const TBytes& F) {
    std::vector<std::pair<int, TBytes>> Blocks;
    for (size_t At = 4; At + 4 <= F.size();) {
        const size_t Length = (size_t{F[At + 1]} << 16) | (size_t{F[At + 2]} << 8) | F[At + 3];
        if (At + 4 + Length > F.size())
            break;
        Blocks.emplace_back(F[At] & 0x7F, TBytes(F.begin() + std::ptrdiff_t(At + 4),
                                                 F.begin() + std::ptrdiff_t(At + 4 + Length)));
        if (F[At] & 0x80)
            break;
        At += 4 + Length;
    }
    return Blocks;
}

// A WAV input's chunks go into a FLAC output the way flac keeps them: one
// "riff" application block each for the RIFF header, "fmt ", every kept
// chunk (the bext with the decode's line, PEAK left out), the data chunk's
// header and the chunks behind the data; what has a home in a Vorbis comment
// goes there too. Read back, the blocks are the chunks again. Without a line
// nothing is added, the chunks still go.
TEST_F(ContainerOutTest, WavChunksGoIntoAFlacOutputAsFlacKeepsThem) {
    TOutLayout S;
    S.Container = TContainer::Flac;
    const TBytes Bext = BextOf("Concert", "Tape archive", "1978:05:12", 1, "A=ANALOGUE\r\n");
    S.Meta.Chunks = {MakeChunk("bext", Bext), MakeChunk("PEAK", Pattern(24)),
                     MakeChunk("LIST", Pattern(9)), MakeChunk("cue ", Pattern(28), true)};
    S.History = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const TBytes Data = LittleEndian(TestSamples(2000, 16), 16);
    const TBytes F = Write(S, Data, "a.flac");
    TFlacRead R;
    ASSERT_TRUE(R.Decode(Dir.File("a.flac")));
    EXPECT_EQ(R.Types, (std::vector<int>{0, 3, 4, 2, 2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(R.Comments, (std::vector<std::string>{
                              "DESCRIPTION=Concert", "ORIGINATOR=Tape archive", "DATE=1978-05-12",
                              "CODING_HISTORY=A=ANALOGUE", "CODING_HISTORY=" + S.History}));

    TBytes OutBext = Bext;
    AppendCodingHistory(OutBext, S.History);
    const auto Record = [](const char* Id, const TBytes& Body) {
        TBytes B(Id, Id + 4);
        Add32(B, static_cast<uint32_t>(Body.size()));
        B.insert(B.end(), Body.begin(), Body.end());
        if (Body.size() % 2 != 0)
            B.push_back(0);
        return B;
    };
    const TBytes Fmt = FmtBody(1, 2, 48000, 4, 16);
    const uint32_t RiffSize = static_cast<uint32_t>(4 + 8 + Fmt.size() + 8 + OutBext.size() + 8 +
                                                    10 + 8 + Data.size() + 8 + 28);
    TBytes Head = {'R', 'I', 'F', 'F'};
    Add32(Head, RiffSize);
    Head.insert(Head.end(), {'W', 'A', 'V', 'E'});
    TBytes DataHeader = {'d', 'a', 't', 'a'};
    Add32(DataHeader, static_cast<uint32_t>(Data.size()));
    std::vector<TBytes> Expected = {
        Head,       Record("fmt ", Fmt),        Record("bext", OutBext), Record("LIST", Pattern(9)),
        DataHeader, Record("cue ", Pattern(28))};
    std::vector<TBytes> Got;
    for (const auto& [Type, Body] : FlacBlocks(F))
        if (Type == 2) {
            EXPECT_EQ(Str(TBytes(Body.begin(), Body.begin() + 4)), "riff");
            Got.emplace_back(Body.begin() + 4, Body.end());
        }
    EXPECT_EQ(Got, Expected);

    TWavFileIn Back;
    Back.SetFilename(Dir.File("a.flac"));
    ASSERT_TRUE(Back.Open());
    ASSERT_EQ(Back.ReadHeader(), 0);
    const std::vector<TChunk> Chunks = {MakeChunk("bext", OutBext), MakeChunk("LIST", Pattern(9)),
                                        MakeChunk("cue ", Pattern(28), true)};
    EXPECT_EQ(Back.Metadata().Chunks, Chunks);
    EXPECT_EQ(Back.Metadata().FlacBlocks.size(), 1u) << "the comment; the riff blocks are chunks";
    Back.Close();

    S.History.clear();
    Write(S, Data, "b.flac");
    TFlacRead Bare;
    ASSERT_TRUE(Bare.Decode(Dir.File("b.flac")));
    EXPECT_EQ(Bare.Types, (std::vector<int>{0, 3, 4, 2, 2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(Bare.Comments,
              (std::vector<std::string>{"DESCRIPTION=Concert", "ORIGINATOR=Tape archive",
                                        "DATE=1978-05-12"}));
}

struct TRefusedCase {
    const char* Name;
    uint16_t Tag, Bits;
    const char* Says;
};

void PrintTo(const TRefusedCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FlacOutRefusalTest : public ContainerOutTest,
                           public testing::WithParamInterface<TRefusedCase> {};

// FLAC holds 16- and 24-bit integers: anything else is refused before a byte
// is written, with a text that says what to choose.
TEST_P(FlacOutRefusalTest, RefusedBeforeAnythingIsWritten) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.Tag = C.Tag;
    S.Bits = C.Bits;
    EXPECT_FALSE(WriteOutput(Writer, Dir.File("out.flac"), S, Pattern(800)));
    EXPECT_FALSE(Writer.WriteFailed());
    EXPECT_NE(Writer.ErrorText().find(C.Says), std::string::npos) << Writer.ErrorText();
    EXPECT_NE(Writer.ErrorText().find("16- or 24-bit"), std::string::npos) << Writer.ErrorText();
    EXPECT_EQ(Writer.ErrorText(), TWavFileOut::FormatRefusal(S.Format()));
    EXPECT_TRUE(TTempDir::Read(Dir.File("out.flac")).empty());
    S.Container = TContainer::Wav;
    EXPECT_TRUE(TWavFileOut::FormatRefusal(S.Format()).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, FlacOutRefusalTest,
                         testing::Values(TRefusedCase{"Float", 3, 32, "32-bit float"},
                                         TRefusedCase{"Int32", 1, 32, "32-bit integer"},
                                         TRefusedCase{"Int20", 1, 20, "20-bit integer"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TFlacPipeCase {
    const char* Name;
    uint64_t Planned; // frames; 0: unknown
    uint32_t Frames;
    bool Ok;
};

void PrintTo(const TFlacPipeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FlacOutPipeTest : public ContainerOutTest,
                        public testing::WithParamInterface<TFlacPipeCase> {};

// Into a pipe the first STREAMINFO stands: the planned frames (0 when not
// known) and no MD5; data that ends early is an error of that header.
TEST_P(FlacOutPipeTest, FirstStreamInfoStands) {
    const auto& C = GetParam();
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.Planned = C.Planned != 0 ? C.Planned * S.Align() : TWavFileOut::UnknownSize;
    const std::vector<int32_t> Samples = TestSamples(size_t{C.Frames} * 2, 16);
    TPipeCapture Pipe;
    EXPECT_EQ(WriteOutput(Writer, Pipe.Path(), S, LittleEndian(Samples, 16), 4000), C.Ok);
    EXPECT_EQ(Writer.SentHeaderWrong(), !C.Ok);
    const std::string Path = Dir.Write("piped.flac", Pipe.Finish());
    TFlacRead R;
    R.Decode(Path);
    EXPECT_EQ(R.Info.total_samples, C.Planned);
    EXPECT_EQ(std::count(std::begin(R.Info.md5sum), std::end(R.Info.md5sum), 0), 16);
    EXPECT_EQ(R.Samples, Samples);
    // No seek table: a pipe cannot go back to fill it in. The padding is there.
    EXPECT_EQ(std::count(R.Types.begin(), R.Types.end(), 3), 0);
    EXPECT_EQ(std::count(R.Types.begin(), R.Types.end(), 1), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlacOutPipeTest,
                         testing::Values(TFlacPipeCase{"Exact", 3000, 3000, true},
                                         TFlacPipeCase{"EndsEarly", 4000, 3000, false},
                                         TFlacPipeCase{"UnknownLength", 0, 3000, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

uint64_t Be(const TBytes& B, size_t At, int Bytes) {
    uint64_t V = 0;
    for (int i = 0; i < Bytes; ++i)
        V = (V << 8) | B[At + size_t(i)];
    return V;
}

// A file that seeks gets a seek table with a point every 10 s, each at the
// first sample of the frame that holds that time, and PaddingBytes of
// padding; points past what reached the file (data that ended early) are
// placeholders, never points into nowhere.
TEST_F(ContainerOutTest, FlacSeekTableEveryTenSecondsAndPadding) {
    TOutLayout S;
    S.Container = TContainer::Flac;
    S.Rate = 8000;
    S.Channels = 1;
    S.History = "A=PCM,F=8000,W=16,M=mono,T=x";
    for (const uint32_t Seconds : {25u, 12u}) {
        S.Planned = 25 * 8000 * 2; // 25 s planned; 12 s arrive in the second run
        const TBytes Data = LittleEndian(TestSamples(size_t{Seconds} * 8000, 16), 16);
        const std::string Name = "seek" + std::to_string(Seconds) + ".flac";
        WriteOutput(Writer, Dir.File(Name), S, Data);
        const auto Blocks = FlacBlocks(TTempDir::Read(Dir.File(Name)));
        std::vector<std::pair<uint64_t, uint64_t>> Points; // sample, frame samples
        bool Padded = false;
        for (const auto& [Type, Body] : Blocks) {
            if (Type == 1)
                Padded = Body.size() >= TFlacEncoder::PaddingBytes - 64; // less "; first 12.0 s"
            if (Type == 3) {
                uint64_t LastOffset = 0;
                for (size_t P = 0; P + 18 <= Body.size(); P += 18) {
                    Points.emplace_back(Be(Body, P, 8), Be(Body, P + 16, 2));
                    if (Points.back().first != UINT64_MAX) {
                        const uint64_t Offset = Be(Body, P + 8, 8);
                        EXPECT_TRUE(Points.size() == 1 || Offset > LastOffset) << Name;
                        LastOffset = Offset;
                    }
                }
            }
        }
        EXPECT_TRUE(Padded) << Name;
        ASSERT_EQ(Points.size(), 3u) << Name;
        for (size_t k = 0; k < Points.size(); ++k) {
            const uint64_t Target = k * 80000;
            if (Target >= uint64_t{Seconds} * 8000) {
                EXPECT_EQ(Points[k].first, UINT64_MAX) << Name << " point " << k;
                continue;
            }
            EXPECT_LE(Points[k].first, Target) << Name << " point " << k;
            EXPECT_GT(Points[k].first + Points[k].second, Target) << Name << " point " << k;
        }
        TFlacRead R;
        ASSERT_TRUE(R.Decode(Dir.File(Name))) << R.Errors;
        EXPECT_EQ(R.Samples.size(), Data.size() / 2);
    }
}

} // namespace
