/*
 * Tests TWavFileIn against RIFF/WAVE files built byte by byte in a per-test folder. The tests
 * cover header parsing and its result codes, the block size and interval chosen for each format,
 * format chunks longer than 16 bytes, block reads up to end of file, repeat mode, and which paths
 * Open refuses. The fixture's Parse writes a file, opens it and returns ReadHeader's result. Some
 * tests call Parse twice on one reader, to show which state a second file resets and which it
 * keeps.
 */
#include <algorithm>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "FormatCheck.h"
#include "WavBytes.h"
#include "WavFileIn.h"

namespace {

// FmtBody takes tag, channels, rate, block align and bits, so this is PCM mono at 44100 Hz,
// 16-bit. Data4 is a four-byte data chunk.
const TBytes Fmt16 = Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16));
const TBytes Data4 = Chunk("data", {1, 2, 3, 4});

class WavFileInTest : public testing::Test {
protected:
    std::unique_ptr<TWavFileIn> Reader = std::make_unique<TWavFileIn>();
    TTempDir Dir;

    // Name lets a second file sit beside the first, so one reader can parse two files in a row.
    int32_t Parse(const TBytes& File, const std::string& Name = "in.wav") {
        Reader->SetFilename(Dir.Write(Name, File));
        EXPECT_TRUE(Reader->Open());
        return Reader->ReadHeader();
    }
};

TEST_F(WavFileInTest, CanonicalHeaderFillsRecordsAndFields) {
    const TBytes File =
        Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", Pattern(40))});
    // Canonical layout: a 12-byte RIFF header and a 24-byte fmt chunk put the data header at
    // 36..43 and the samples at 44. HeaderImage and DataHeader are the file's own first bytes.
    ASSERT_EQ(Parse(File), 0);
    EXPECT_TRUE(
        std::equal(Reader->HeaderImage().begin(), Reader->HeaderImage().end(), File.begin()));
    EXPECT_TRUE(
        std::equal(Reader->DataHeader().begin(), Reader->DataHeader().end(), File.begin() + 36));
    EXPECT_EQ(Reader->FormatTag(), 1);
    EXPECT_EQ(Reader->Channels(), 2);
    EXPECT_EQ(Reader->SampleRate(), 44100u);
    EXPECT_EQ(Reader->BlockAlign(), 4);
    EXPECT_EQ(Reader->BitsPerSample(), 16);
    EXPECT_EQ(Reader->BytesLeft(), 40u);
    EXPECT_EQ(Reader->DataStart(), 44);
    // 40 bytes are less than a block, so a single read returns them all.
    ASSERT_EQ(Reader->ReadBlock(), 40u);
    EXPECT_TRUE(std::equal(Reader->Buffer(), Reader->Buffer() + 40, File.begin() + 44));
}

// Per rate and block align, the frames per block, bytes per block and interval in ms that the
// reader should choose.
struct TBlockCase {
    uint32_t Rate;
    uint16_t Align;
    uint32_t Frames;
    uint32_t Bytes;
    uint32_t Interval;
};

void PrintTo(const TBlockCase& C, std::ostream* Os) {
    *Os << C.Rate << " Hz, block align " << C.Align << " -> " << C.Frames << " frames, " << C.Bytes
        << " bytes, " << C.Interval << " ms";
}

class BlockSizeTest : public WavFileInTest, public testing::WithParamInterface<TBlockCase> {};

// Only the format fields matter here, so any small data chunk serves.
TEST_P(BlockSizeTest, BlockFitsBuffer) {
    const auto& C = GetParam();
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", FmtBody(1, 2, C.Rate, C.Align, 16)), Data4})), 0);
    EXPECT_EQ(Reader->FramesPerBlock(), C.Frames);
    EXPECT_EQ(Reader->BytesPerBlock(), C.Bytes);
    EXPECT_EQ(Reader->TimeInterval(), C.Interval);
}

// At 44100 Hz and 100 ms a block is 4410 frames × 2 = 8820 bytes. For 192000 × 16, 100 ms needs
// 307200 bytes; 50 ms gives 9600 × 16 = 153600, which fits. For 96000 × 100 the interval halves
// from 100 to 50, then 25, then 12 ms: 1152 frames, 115200 bytes. When even 10 ms is too large,
// the block holds only whole frames that fit: 2 × 65535 = 131070.
INSTANTIATE_TEST_SUITE_P(
    Formats, BlockSizeTest,
    testing::Values(
        TBlockCase{44100, 2, 4410, 8820, 100}, TBlockCase{44100, 4, 4410, 17640, 100},
        TBlockCase{48000, 6, 4800, 28800, 100}, TBlockCase{96000, 8, 9600, 76800, 100},
        TBlockCase{192000, 8, 19200, 153600, 100}, TBlockCase{32000, 2, 3200, 6400, 100},
        TBlockCase{176400, 6, 17640, 105840, 100},
        // Too large for 0.1 s: halved until it fits.
        TBlockCase{192000, 16, 9600, 153600, 50}, TBlockCase{96000, 100, 1152, 115200, 12},
        // Cannot fit even at 10 ms: the halving stops at the floor and the
        // block is capped to the whole frames that fit the buffer.
        TBlockCase{96000, 65535, 2, 131070, 10}, TBlockCase{0xFFFFFFFF, 8, 19200, 153600, 10}),
    [](const auto& Info) {
        // Rate and align together give every case a distinct name.
        return "Rate" + std::to_string(Info.param.Rate) + "_Align" +
               std::to_string(Info.param.Align);
    });

// The first file forces 50 ms. The second file then gets 44100 × 0.05 = 2205 frames instead of
// 4410, so the halved interval carries over.
TEST_F(WavFileInTest, HalvedIntervalStaysForTheNextFile) {
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", FmtBody(1, 2, 192000, 16, 64)), Data4})), 0);
    ASSERT_EQ(Reader->TimeInterval(), 50u);
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16)), Data4}), "b.wav"), 0);
    EXPECT_EQ(Reader->FramesPerBlock(), 2205u);
}

TEST_F(WavFileInTest, IntervalSetterClamps) {
    // The cases show a floor of 10 ms and a ceiling of 500 ms, with values between kept as given.
    for (const auto& [In, Out] : {std::pair{5u, 10u}, {1000u, 500u}, {300u, 300u}}) {
        Reader->SetTimeInterval(In);
        EXPECT_EQ(Reader->TimeInterval(), Out) << In;
    }
}

// The case name becomes the test name, and Result is the value ReadHeader should return for File.
struct THeaderCase {
    const char* Name;
    TBytes File;
    int32_t Result;
};

void PrintTo(const THeaderCase& C, std::ostream* Os) {
    *Os << C.Name << " (" << C.File.size() << " bytes) -> " << C.Result;
}

class HeaderResultTest : public WavFileInTest, public testing::WithParamInterface<THeaderCase> {};

TEST_P(HeaderResultTest, Result) {
    EXPECT_EQ(Parse(GetParam().File), GetParam().Result);
    // A failed parse must leave no usable format behind: a rate of 0 and nothing to read.
    if (GetParam().Result != 0) {
        EXPECT_EQ(Reader->SampleRate(), 0u);
        EXPECT_EQ(Reader->ReadBlock(), 0u);
    }
}

// -1 means no RIFF tag; -2 means too short, or not WAVE; -3 means no format chunk; -4 means the
// format chunk is cut short or no data chunk follows it. Data before fmt is therefore -4. The RIFF
// size counts from offset 8: 36 ends at 44, exactly where the data header ends, while 35 leaves it
// one byte outside.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderResultTest,
    testing::Values(
        THeaderCase{"Empty", {}, -1},
        THeaderCase{"LowerCaseRiff",
                    [] {
                        TBytes F = Riff({Fmt16, Data4});
                        // Overwrites the tag with its lower-case spelling.
                        F[0] = 'r';
                        F[1] = 'i';
                        F[2] = 'f';
                        F[3] = 'f';
                        return F;
                    }(),
                    -1},
        THeaderCase{"RiffOnly", {'R', 'I', 'F', 'F', 0, 0}, -2},
        THeaderCase{"NotWave",
                    [] {
                        TBytes F = Riff({Fmt16, Data4});
                        // Byte 11 is the last letter of the WAVE tag.
                        F[11] = 'X';
                        return F;
                    }(),
                    -2},
        // What a streaming writer leaves: the chunks are walked to the end of the file.
        THeaderCase{"RiffSizeZero", WithRiffSize(Riff({Fmt16, Data4}), 0), 0},
        THeaderCase{"NoFmt", Riff({Data4}), -3},
        THeaderCase{"DataBeforeFmt", Riff({Data4, Fmt16}), -4},
        THeaderCase{"NoData", Riff({Fmt16}), -4},
        // The file ends 6 bytes into the format fields.
        THeaderCase{"FmtCutShort", Riff({ChunkWithSize("fmt ", 16, Pattern(10))}), -4},
        // The data chunk's header ends exactly at the RIFF size: it is inside.
        THeaderCase{"DataAtRiffSize", WithRiffSize(Riff({Fmt16, Data4}), 36), 0},
        // And the next byte is outside.
        THeaderCase{"DataPastRiffSize", WithRiffSize(Riff({Fmt16, Data4}), 35), -4},
        // An empty data chunk ends the file, as an output with no samples has it.
        THeaderCase{"EmptyDataLast", Riff({Fmt16, Chunk("data", {})}), 0},
        THeaderCase{"ListBeforeFmt", Riff({Chunk("LIST", Pattern(10)), Fmt16, Data4}), 0},
        THeaderCase{"ListBetween", Riff({Fmt16, Chunk("LIST", Pattern(10)), Data4}), 0},
        THeaderCase{"OddChunkPadded", Riff({Fmt16, Chunk("junk", Pattern(7)), Data4}), 0},
        THeaderCase{"OddChunkBeforeFmt", Riff({Chunk("junk", Pattern(3)), Fmt16, Data4}), 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The -1 result must also clear the tag and block size kept from the first file.
TEST_F(WavFileInTest, EmptyFileAfterGoodFileLeavesNoStaleFormat) {
    ASSERT_EQ(Parse(Riff({Fmt16, Data4})), 0);
    EXPECT_EQ(Parse({}, "empty.wav"), -1);
    EXPECT_EQ(Reader->FormatTag(), 0);
    EXPECT_EQ(Reader->BytesPerBlock(), 0u);
}

// The walk must land on the data after the whole format chunk, not after its
// first 16 bytes, and the header the run copies must say 16.
struct TFmtCase {
    const char* Name;
    TBytes Body;
    // The tag that the reader reports once an extensible chunk is resolved.
    uint16_t Tag;
};

void PrintTo(const TFmtCase& C, std::ostream* Os) {
    *Os << C.Name << " (" << C.Body.size() << "-byte format chunk) -> tag " << C.Tag;
}

class LongFmtTest : public WavFileInTest, public testing::WithParamInterface<TFmtCase> {};

TEST_P(LongFmtTest, SkipsRestAndStates16) {
    const auto& C = GetParam();
    const TBytes Data = Pattern(12);
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", C.Body), Chunk("data", Data)})), 0);
    // FmtChunkSize keeps the real length, while the header image says 16 at offset 16 and holds
    // the resolved tag little-endian at 20..21.
    EXPECT_EQ(Reader->FmtChunkSize(), C.Body.size());
    EXPECT_EQ(Read32(TBytes(Reader->HeaderImage().begin(), Reader->HeaderImage().end()), 16), 16u);
    EXPECT_EQ(Reader->FormatTag(), C.Tag);
    EXPECT_EQ(Reader->HeaderImage()[20], C.Tag & 0xFF);
    EXPECT_EQ(Reader->HeaderImage()[21], C.Tag >> 8);
    // All 12 data bytes are found, which shows the walk landed after the whole format chunk.
    ASSERT_EQ(Reader->BytesLeft(), 12u);
    ASSERT_EQ(Reader->ReadBlock(), 12u);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Reader->Buffer()));
}

// The 16-byte PCM body plus a zero two-byte extension size gives 18 bytes.
TBytes Fmt18() {
    TBytes B = FmtBody(1, 2, 48000, 4, 16);
    Add16(B, 0);
    return B;
}

// Sub-format code 1 resolves to 1, and 3 to 3. Another code, or a changed GUID byte, keeps 0xFFFE.
// Odd41 adds one byte to the 40-byte extensible body.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LongFmtTest,
    testing::Values(TFmtCase{"Pcm18", Fmt18(), 1},
                    TFmtCase{"ExtensiblePcm", ExtensibleBody(2, 48000, 6, 24, 1), 1},
                    TFmtCase{"ExtensibleFloat", ExtensibleBody(2, 96000, 8, 32, 3), 3},
                    // Other sub-formats stay unresolved and are refused by the format check.
                    TFmtCase{"ExtensibleOtherCode", ExtensibleBody(2, 48000, 4, 16, 2), 0xFFFE},
                    TFmtCase{"ExtensibleOtherGuid", ExtensibleBody(2, 48000, 4, 16, 1, 0x72),
                             0xFFFE},
                    // A 41-byte chunk also needs its pad byte skipped.
                    TFmtCase{"Odd41",
                             [] {
                                 TBytes B = ExtensibleBody(1, 44100, 2, 16, 1);
                                 B.push_back(0);
                                 return B;
                             }(),
                             1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WavFileInTest, UnresolvedExtensibleIsNotSupportedFormat) {
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", ExtensibleBody(2, 48000, 4, 16, 2)), Data4})), 0);
    // ReadHeader accepts the unresolved tag, and only CheckFormat refuses it.
    EXPECT_EQ(CheckFormat(*Reader), -1);
}

// The data size the chunk states, the bytes actually present, and each ReadBlock result in order.
struct TReadCase {
    uint32_t Declared;
    uint32_t Present;
    std::vector<uint32_t> Reads;
};

void PrintTo(const TReadCase& C, std::ostream* Os) {
    *Os << "data size " << C.Declared << ", " << C.Present << " bytes present, reads";
    for (const uint32_t N : C.Reads)
        *Os << ' ' << N;
}

class ReadBlockTest : public WavFileInTest, public testing::WithParamInterface<TReadCase> {};

// 20000 Hz 16-bit mono at 100 ms: 4000 bytes per block.
TEST_P(ReadBlockTest, BlocksThenEof) {
    const auto& C = GetParam();
    const TBytes Data = Pattern(C.Present);
    // A chunk behind the data, which the reader keeps.
    const TBytes Trailer = C.Present == C.Declared ? Chunk("LIST", Pattern(4)) : TBytes{};
    // The trailer is added only when all data is present, so a short file really ends early.
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", FmtBody(1, 1, 20000, 2, 16)),
                          ChunkWithSize("data", C.Declared, Data), Trailer})),
              0);
    // 20000 Hz × 2 bytes × 0.1 s = 4000 bytes.
    ASSERT_EQ(Reader->BytesPerBlock(), 4000u);
    int Eofs = 0;
    std::vector<uint32_t> Ready;
    // The EOF callback must fire exactly once, and only on the last read, the one that returns 0.
    Reader->SetOnEOFReached([&] { ++Eofs; });
    Reader->SetOnBufferReady([&](const uint8_t* B, uint32_t N) {
        // The ready callback must get the reader's own buffer and the same count that ReadBlock
        // returns.
        EXPECT_EQ(B, Reader->Buffer());
        Ready.push_back(N);
    });
    std::vector<uint32_t> Got;
    size_t Offset = 0;
    for (size_t i = 0; i < C.Reads.size(); ++i) {
        // The block size is taken before the read, to bound the zero check.
        const uint32_t Requested = Reader->BytesPerBlock();
        const uint32_t N = Reader->ReadBlock();
        Got.push_back(N);
        EXPECT_EQ(Eofs, i + 1 == C.Reads.size() ? 1 : 0) << "read " << i;
        ASSERT_LE(Offset + N, Data.size());
        EXPECT_TRUE(std::equal(Data.begin() + Offset, Data.begin() + Offset + N, Reader->Buffer()));
        // A file that ends before its data size: the rest of the block is zeroed.
        if (N > 0 && N < std::min(Requested, C.Declared - static_cast<uint32_t>(Offset))) {
            // Checked only when N is short of both the block and the declared remainder, which
            // means the file ran out: 2000 < min(4000, 6000).
            EXPECT_TRUE(std::all_of(Reader->Buffer() + N, Reader->Buffer() + Requested,
                                    [](uint8_t b) { return b == 0; }));
        }
        Offset += N;
    }
    EXPECT_EQ(Got, C.Reads);
    EXPECT_EQ(Ready, C.Reads);
}

// Declared 10000 gives 4000, 4000, 2000, then 0. With only 6000 present the reads are 4000, then a
// short 2000, then 0. An empty data chunk returns 0 on the first read.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadBlockTest,
                         testing::Values(TReadCase{10000, 10000, {4000, 4000, 2000, 0}},
                                         TReadCase{8000, 8000, {4000, 4000, 0}},
                                         TReadCase{10000, 6000, {4000, 2000, 0}},
                                         TReadCase{0, 0, {0}}),
                         [](const auto& Info) {
                             return "Declared" + std::to_string(Info.param.Declared) + "_Present" +
                                    std::to_string(Info.param.Present);
                         });

// 6000 bytes give 4000 and 2000, then 0 while the reader rewinds, then 4000 and 2000 again, with
// no EOF callback. Afterwards the buffer holds the last 2000 bytes.
TEST_F(WavFileInTest, RepeatFileDeliversDataAgain) {
    const TBytes Data = Pattern(6000);
    ASSERT_EQ(Parse(Riff({Chunk("fmt ", FmtBody(1, 1, 20000, 2, 16)), Chunk("data", Data)})), 0);
    Reader->SetRepeatFile(true);
    int Eofs = 0;
    Reader->SetOnEOFReached([&] { ++Eofs; });
    std::vector<uint32_t> Got;
    for (int i = 0; i < 5; ++i)
        Got.push_back(Reader->ReadBlock());
    EXPECT_EQ(Got, (std::vector<uint32_t>{4000, 2000, 0, 4000, 2000}));
    EXPECT_EQ(Eofs, 0);
    EXPECT_TRUE(std::equal(Data.begin() + 4000, Data.end(), Reader->Buffer()));
}

TEST_F(WavFileInTest, RepeatFileWithNoDataEndsInsteadOfSpinning) {
    // The RIFF size counts the declared 8000 bytes, so the chunk is found, yet no bytes exist.
    // With repeat on, the first read returns 0 and fires EOF once.
    ASSERT_EQ(Parse(WithRiffSize(Riff({Chunk("fmt ", FmtBody(1, 1, 20000, 2, 16)),
                                       ChunkWithSize("data", 8000, {})}),
                                 36 + 8000)),
              0);
    Reader->SetRepeatFile(true);
    int Eofs = 0;
    Reader->SetOnEOFReached([&] { ++Eofs; });
    EXPECT_EQ(Reader->ReadBlock(), 0u);
    EXPECT_EQ(Eofs, 1);
}

// Devices are refused too: a read could block or never end (FIFOs are
// taken as streams).
TEST_F(WavFileInTest, OpenRefusesMissingFilesAndFolders) {
    // A missing file, a folder, an empty name and a device.
    for (const std::string& Name :
         {Dir.File("missing.wav"), Dir.File("."), std::string(), std::string("/dev/null")}) {
        Reader->SetFilename(Name);
        EXPECT_FALSE(Reader->Open()) << Name;
        EXPECT_FALSE(Reader->IsOpen());
    }
}

TEST_F(WavFileInTest, OpenClosesThePreviousFile) {
    ASSERT_EQ(Parse(Riff({Fmt16, Data4})), 0);
    Reader->SetFilename(Dir.File("missing.wav"));
    // A failed Open for a new name leaves the reader closed, not still holding the previous file,
    // and Close afterwards changes nothing.
    EXPECT_FALSE(Reader->Open());
    EXPECT_FALSE(Reader->IsOpen());
    Reader->Close();
    EXPECT_FALSE(Reader->IsOpen());
}

} // namespace
