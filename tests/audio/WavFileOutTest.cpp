#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "Metadata.h"
#include "SameFile.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"

namespace {

class WavFileOutTest : public testing::Test {
protected:
    std::unique_ptr<TWavFileOut> Writer = std::make_unique<TWavFileOut>();
    TTempDir Dir;

    // The run's order: header copied from a reader, provisional header, blocks,
    // final sizes, header again. Returns what SetFinalSizes returned.
    bool WriteRun(const TWavFileIn& Reader, const std::vector<int32_t>& Blocks) {
        Writer->HeaderImage() = Reader.HeaderImage();
        Writer->DataHeader() = Reader.DataHeader();
        EXPECT_TRUE(Writer->WriteHeader());
        EXPECT_TRUE(Writer->WriteDataHeader());
        uint8_t Next = 0;
        for (const int32_t N : Blocks) {
            for (int32_t i = 0; i < N; ++i)
                Writer->Buffer()[i] = Next++;
            Writer->WriteBlock(N);
        }
        const bool Final = Writer->SetFinalSizes();
        Writer->WriteHeader();
        Writer->WriteDataHeader();
        Writer->Close();
        return Final;
    }
};

TEST_F(WavFileOutTest, NewWriterHoldsTheTemplate) {
    const TBytes Expected = {0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                             0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x01, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x02,
                             0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
    TBytes Got(Writer->HeaderImage().begin(), Writer->HeaderImage().end());
    Got.insert(Got.end(), Writer->DataHeader().begin(), Writer->DataHeader().end());
    EXPECT_EQ(Got, Expected);
    EXPECT_EQ(Writer->Filename(), "ostrelout.wav");
    EXPECT_EQ(Writer->TimerInterval(), 100u);
    EXPECT_FALSE(Writer->IsOpen());
}

// An input with a 40-byte extensible format chunk and a LIST chunk: the output
// is the canonical 44-byte layout stating a 16-byte format chunk and tag 1,
// sized for what was written, and reads back.
TEST_F(WavFileOutTest, RunWritesCanonicalHeaderDescribingTheData) {
    TWavFileIn Reader;
    const TBytes In =
        Riff({Chunk("LIST", Pattern(9)), Chunk("fmt ", ExtensibleBody(2, 48000, 4, 16, 1)),
              Chunk("data", Pattern(1000))});
    Reader.SetFilename(Dir.Write("in.wav", In));
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer->OpenFile(Out));
    EXPECT_TRUE(WriteRun(Reader, {400, 400, 102}));

    const TBytes F = TTempDir::Read(Out);
    ASSERT_EQ(F.size(), 44u + 902u);
    EXPECT_EQ(Read32(F, 4), 36u + 902u);
    EXPECT_EQ(Read32(F, 16), 16u);
    EXPECT_EQ(F[20], 1);
    EXPECT_TRUE(std::equal(F.begin() + 8, F.begin() + 36, Reader.HeaderImage().begin() + 8));
    EXPECT_EQ(Read32(F, 40), 902u);
    EXPECT_EQ(Writer->HeaderBytes(), 44);
    EXPECT_EQ(Writer->DataBytesWritten(), 902);
    EXPECT_FALSE(Writer->WriteFailed());

    TWavFileIn Back;
    Back.SetFilename(Out);
    ASSERT_TRUE(Back.Open());
    ASSERT_EQ(Back.ReadHeader(), 0);
    EXPECT_EQ(Back.BytesLeft(), 902u);
    EXPECT_EQ(Back.FormatTag(), 1);
}

// RIFF chunks are word-aligned: odd data is followed by a 0 pad byte that the
// RIFF size counts and the data size does not.
struct TPadCase {
    const char* Name;
    std::vector<int32_t> Blocks;
};

void PrintTo(const TPadCase& C, std::ostream* Os) {
    *Os << C.Name << ": blocks of";
    for (const int32_t N : C.Blocks)
        *Os << ' ' << N;
}

class PadByteTest : public WavFileOutTest, public testing::WithParamInterface<TPadCase> {};

TEST_P(PadByteTest, OddDataIsFollowedByItsPadByte) {
    const auto& C = GetParam();
    const auto N = static_cast<uint32_t>(std::accumulate(C.Blocks.begin(), C.Blocks.end(), 0));
    const uint32_t Pad = N % 2;
    TWavFileIn Reader;
    Reader.SetFilename(Dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)), Chunk("data", Pattern(9))})));
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer->OpenFile(Out));
    EXPECT_TRUE(WriteRun(Reader, C.Blocks));
    EXPECT_FALSE(Writer->WriteFailed());
    EXPECT_EQ(Writer->DataBytesWritten(), N);

    const TBytes F = TTempDir::Read(Out);
    ASSERT_EQ(F.size(), 44u + N + Pad);
    EXPECT_EQ(Read32(F, 4), 36u + N + Pad);
    EXPECT_EQ(Read32(F, 40), N);
    if (Pad != 0) {
        EXPECT_EQ(F.back(), 0);
    }

    // The reader stops its chunk walk at the RIFF size, so an empty data
    // chunk right at the end is not found: only files with data read back.
    if (N == 0)
        return;
    TWavFileIn Back;
    Back.SetFilename(Out);
    ASSERT_TRUE(Back.Open());
    ASSERT_EQ(Back.ReadHeader(), 0);
    EXPECT_EQ(Back.BytesLeft(), N);
    ASSERT_EQ(Back.ReadBlock(), N);
    EXPECT_TRUE(std::equal(Back.Buffer(), Back.Buffer() + N, F.begin() + 44));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PadByteTest,
                         testing::Values(TPadCase{"NoData", {}}, TPadCase{"OneByte", {1}},
                                         TPadCase{"OneFrame", {3}}, TPadCase{"TwoFrames", {6}},
                                         TPadCase{"EvenBlocks", {300, 300, 96}},
                                         TPadCase{"OddBlocks", {300, 300, 99}},
                                         TPadCase{"OddThenEven", {3, 300}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WavFileOutTest, WriteHeaderAlwaysStatesSixteenByteFormatChunk) {
    ASSERT_TRUE(Writer->OpenFile(Dir.File("out.wav")));
    WavHeader::Put32(Writer->HeaderImage().data() + WavHeader::FmtSizeOfs, 40);
    ASSERT_TRUE(Writer->WriteHeader());
    Writer->Close();
    EXPECT_EQ(Read32(TTempDir::Read(Dir.File("out.wav")), 16), 16u);
}

TEST_F(WavFileOutTest, OpenFileWithEmptyNameKeepsTheOpenFile) {
    ASSERT_TRUE(Writer->OpenFile(Dir.File("out.wav")));
    EXPECT_FALSE(Writer->OpenFile(""));
    EXPECT_TRUE(Writer->IsOpen());
    EXPECT_EQ(Writer->Filename(), Dir.File("out.wav"));
}

TEST_F(WavFileOutTest, OpenFileEmptiesAnExistingFile) {
    const std::string Out = Dir.Write("out.wav", Pattern(500));
    ASSERT_TRUE(Writer->OpenFile(Out));
    EXPECT_TRUE(TTempDir::Read(Out).empty());
}

TEST_F(WavFileOutTest, OpenFileFailsWhereNothingCanBeCreated) {
    EXPECT_FALSE(Writer->OpenFile(Dir.File("no/such/folder/out.wav")));
    EXPECT_FALSE(Writer->IsOpen());
    EXPECT_FALSE(Writer->OpenFile(Dir.File(".")));
    EXPECT_FALSE(Writer->IsOpen());
}

// The output must never be the input: under its own name, a symbolic link, a
// hard link or a relative path, a file the reader holds is refused untouched.
TEST_F(WavFileOutTest, FileHeldByReaderIsNeverEmptied) {
    const TBytes In =
        Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16)), Chunk("data", Pattern(100))});
    const std::string InPath = Dir.Write("in.wav", In);
    std::filesystem::create_symlink(InPath, Dir.File("sym.wav"));
    std::filesystem::create_hard_link(InPath, Dir.File("hard.wav"));
    const std::string Relative =
        std::filesystem::relative(InPath, std::filesystem::current_path()).string();
    TWavFileIn Reader;
    Reader.SetFilename(InPath);
    ASSERT_TRUE(Reader.Open());
    for (const std::string& Name : {InPath, Dir.File("sym.wav"), Dir.File("hard.wav"), Relative}) {
        EXPECT_TRUE(SameFile(InPath, Name)) << Name;
        EXPECT_FALSE(Writer->OpenFile(Name)) << Name;
        EXPECT_FALSE(Writer->IsOpen());
    }
    EXPECT_EQ(TTempDir::Read(InPath), In);
    // And the other way round: a file being written cannot be opened as input.
    Reader.Close();
    ASSERT_TRUE(Writer->OpenFile(Dir.File("out.wav")));
    Reader.SetFilename(Dir.File("out.wav"));
    EXPECT_FALSE(Reader.Open());
}

TEST(SameFileTest, DistinctOrMissingFilesDiffer) {
    TTempDir Dir;
    const std::string A = Dir.Write("a.wav", Pattern(4));
    const std::string B = Dir.Write("b.wav", Pattern(4));
    EXPECT_TRUE(SameFile(A, A));
    EXPECT_FALSE(SameFile(A, B));
    EXPECT_FALSE(SameFile(A, Dir.File("missing.wav")));
    EXPECT_FALSE(SameFile(A, ""));
}

TEST_F(WavFileOutTest, WriteBlockRefusesCountsOutsideTheBuffer) {
    ASSERT_TRUE(Writer->OpenFile(Dir.File("out.wav")));
    for (const int32_t Count : {-1, static_cast<int32_t>(TWavFileOut::BufferSize) + 1}) {
        EXPECT_EQ(Writer->WriteBlock(Count), 0);
        EXPECT_TRUE(Writer->WriteFailed());
        EXPECT_EQ(Writer->LastError(), EINVAL);
    }
    EXPECT_EQ(Writer->DataBytesWritten(), 0);
}

TEST_F(WavFileOutTest, DiskFullIsReportedAndNotCounted) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(Writer->OpenFile("/dev/full"));
    std::vector<uint32_t> Reported;
    Writer->SetOnBufferWritten([&](const uint8_t*, uint32_t N) { Reported.push_back(N); });
    EXPECT_FALSE(Writer->WriteHeader());
    EXPECT_EQ(Writer->WriteBlock(1000), 0);
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), ENOSPC);
    EXPECT_EQ(Writer->DataBytesWritten(), 0);
    EXPECT_EQ(Reported, std::vector<uint32_t>{0});
}

TEST_F(WavFileOutTest, ShortWriteCountsOnlyWhatReachedTheFile) {
    TWavFileIn Reader;
    Reader.SetFilename(Dir.Write("in.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)),
                                                 Chunk("data", Pattern(8000))})));
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer->OpenFile(Out));
    int64_t Written = 0;
    {
        FileSizeLimit Limit(44 + 3000);
        ASSERT_TRUE(Limit.Ok());
        EXPECT_TRUE(WriteRun(Reader, {2000, 2000, 2000}));
        Written = Writer->DataBytesWritten();
    }
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), EFBIG);
    EXPECT_EQ(Written, 3000);
    const TBytes F = TTempDir::Read(Out);
    ASSERT_EQ(F.size(), 44u + 3000u);
    EXPECT_EQ(Read32(F, 40), 3000u);
    EXPECT_EQ(Read32(F, 4), 36u + 3000u);
}

// The limit leaves no room for the pad byte after odd data: the header then
// describes the file as it is, and the failure is reported.
TEST_F(WavFileOutTest, PadByteThatDoesNotFitIsNotCounted) {
    TWavFileIn Reader;
    Reader.SetFilename(Dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)), Chunk("data", Pattern(9))})));
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer->OpenFile(Out));
    {
        FileSizeLimit Limit(44 + 3003);
        ASSERT_TRUE(Limit.Ok());
        EXPECT_FALSE(WriteRun(Reader, {3003}));
    }
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), EFBIG);
    const TBytes F = TTempDir::Read(Out);
    ASSERT_EQ(F.size(), 44u + 3003u);
    EXPECT_EQ(Read32(F, 40), 3003u);
    EXPECT_EQ(Read32(F, 4), 36u + 3003u);
}

// The run's layout on a full disk: whatever a write could not store, the
// final header describes only the data and chunks that are whole in the
// file, so that no reader takes the missing bytes for samples.
struct TShortCase {
    const char* Name;
    uint16_t Bits;     // mono
    uint32_t Data;     // bytes the run offers
    uint32_t Room;     // bytes the file may grow to past the header
    uint32_t Written;  // data bytes that reach it
    uint32_t RiffData; // what the RIFF size counts past the header
};

void PrintTo(const TShortCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ShortRunTest : public WavFileOutTest, public testing::WithParamInterface<TShortCase> {};

TEST_P(ShortRunTest, HeaderDescribesWhatIsWhole) {
    const auto& C = GetParam();
    // RIFF, JUNK, fmt, a 9-byte LIST with its pad, data: 98 bytes; a 5-byte
    // iXML behind the data.
    constexpr uint32_t Header = 98;
    Writer->SetFormat(PcmFormat(44100, 1, C.Bits));
    TMetadata M;
    M.Chunks = {{{'L', 'I', 'S', 'T'}, Pattern(9), false},
                {{'i', 'X', 'M', 'L'}, Pattern(5), true}};
    Writer->SetMetadata(M);
    Writer->SetPlannedDataBytes(C.Data);
    const std::string Out = Dir.File("out.wav");
    ASSERT_TRUE(Writer->OpenFile(Out));
    bool Ended = true;
    {
        FileSizeLimit Limit(Header + C.Room);
        ASSERT_TRUE(Limit.Ok());
        ASSERT_TRUE(Writer->BeginData());
        EXPECT_EQ(Writer->HeaderBytes(), Header);
        for (uint32_t At = 0; At < C.Data; At += 2000) {
            const auto N = static_cast<int32_t>(std::min<uint32_t>(2000, C.Data - At));
            std::copy_n(Pattern(static_cast<size_t>(N)).begin(), N, Writer->Buffer());
            Writer->WriteBlock(N);
        }
        Ended = Writer->EndData();
        Writer->Close();
    }
    EXPECT_FALSE(Ended);
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), EFBIG);
    EXPECT_EQ(Writer->DataBytesWritten(), C.Written);
    const TBytes F = TTempDir::Read(Out);
    EXPECT_EQ(F.size(), Header + C.Room);
    EXPECT_EQ(Read32(F, 4), Header - 8 + C.RiffData);
    EXPECT_EQ(Read32(F, Header - 4), C.Written);
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortRunTest,
                         testing::Values(TShortCase{"InsideTheData", 16, 6000, 3000, 3000, 3000},
                                         TShortCase{"NoRoomForThePad", 24, 5997, 5997, 5997, 5997},
                                         TShortCase{"InsideTheChunkBehind", 16, 6000, 6005, 6000,
                                                    6000}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A disk with no room at all: the header cannot be written, and the run says so.
TEST_F(WavFileOutTest, RunLayoutOnAFullDisk) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(Writer->OpenFile("/dev/full"));
    EXPECT_FALSE(Writer->BeginData());
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), ENOSPC);
    EXPECT_TRUE(Writer->ErrorText().empty()) << "a write failure, not a refusal";
}

TEST(WavFileOutLimitTest, CanAppendStopsBeforeTheSizesWrap) {
    auto Writer = std::make_unique<TWavFileOut>();
    // 36 + data + pad byte <= 2^32 - 1 for every data size up to it.
    EXPECT_EQ(TWavFileOut::MaxDataBytes, 4294967258);
    EXPECT_TRUE(Writer->CanAppend(TWavFileOut::MaxDataBytes));
    EXPECT_FALSE(Writer->CanAppend(TWavFileOut::MaxDataBytes + 1));
}

// Writes to /dev/null until the format is full: the last byte that fits is
// accepted, the next is refused, and the final sizes stay within 32 bits,
// with the pad byte one short of the limit and without it at the limit.
TEST(WavFileOutLimitTest, WriterRefusesDataPastFourGiB) {
    if (access("/dev/null", W_OK) != 0)
        GTEST_SKIP() << "no /dev/null";
    auto Writer = std::make_unique<TWavFileOut>();
    ASSERT_TRUE(Writer->OpenFile("/dev/null"));
    ASSERT_TRUE(Writer->WriteHeader());
    ASSERT_TRUE(Writer->WriteDataHeader());
    while (Writer->CanAppend(TWavFileOut::BufferSize))
        ASSERT_EQ(Writer->WriteBlock(TWavFileOut::BufferSize),
                  static_cast<int32_t>(TWavFileOut::BufferSize));
    const auto Rest = static_cast<int32_t>(TWavFileOut::MaxDataBytes - Writer->DataBytesWritten());
    ASSERT_LT(Rest, static_cast<int32_t>(TWavFileOut::BufferSize));
    EXPECT_EQ(Writer->WriteBlock(Rest - 1), Rest - 1);
    ASSERT_TRUE(Writer->SetFinalSizes());
    EXPECT_EQ(WavHeader::Get32(Writer->HeaderImage().data() + 4), 0xFFFFFFFEu);
    EXPECT_EQ(WavHeader::Get32(Writer->DataHeader().data() + 4), 4294967257u);
    EXPECT_TRUE(Writer->CanAppend(1));
    EXPECT_EQ(Writer->WriteBlock(1), 1);
    EXPECT_FALSE(Writer->WriteFailed());
    EXPECT_FALSE(Writer->CanAppend(1));
    EXPECT_EQ(Writer->WriteBlock(1), 0);
    EXPECT_TRUE(Writer->WriteFailed());
    EXPECT_EQ(Writer->LastError(), EFBIG);
    EXPECT_EQ(Writer->DataBytesWritten(), TWavFileOut::MaxDataBytes);
    ASSERT_TRUE(Writer->SetFinalSizes());
    EXPECT_EQ(WavHeader::Get32(Writer->HeaderImage().data() + 4), 0xFFFFFFFEu);
    EXPECT_EQ(WavHeader::Get32(Writer->DataHeader().data() + 4), 4294967258u);
}

TEST_F(WavFileOutTest, FitRuleHalvesTheInterval) {
    ASSERT_TRUE(Writer->OpenFile(Dir.File("out.wav")));
    // 0.1 s of 192 kHz stereo 32-bit fills the buffer; four channels do not.
    Writer->SetFormat(PcmFormat(192000, 2, 32));
    ASSERT_TRUE(Writer->WriteHeader());
    EXPECT_EQ(Writer->TimerInterval(), 100u);
    EXPECT_EQ(Writer->BytesPerBlock(), 153600u);
    Writer->SetFormat(PcmFormat(192000, 4, 32));
    ASSERT_TRUE(Writer->WriteHeader());
    EXPECT_EQ(Writer->TimerInterval(), 50u);
    EXPECT_EQ(Writer->BytesPerBlock(), 153600u);
    // Never fits, even at 10 ms: capped, no endless halving. A frame of
    // 65535 bytes: one channel of that width.
    TAudioFormat Wide = PcmFormat(192000, 1, 16);
    Wide.BitsPerSample = 65535 * 8;
    Writer->SetFormat(Wide);
    ASSERT_TRUE(Writer->WriteHeader());
    EXPECT_EQ(Writer->TimerInterval(), 10u);
    EXPECT_LE(Writer->BytesPerBlock(), TWavFileOut::BufferSize);
}

} // namespace
