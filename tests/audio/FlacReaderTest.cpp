// The FLAC reader: FLAC presented as the WAV bytes of the same audio, its
// blocks kept, its MD5 checked, damage and refusals said clearly.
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

// ---- FLAC ----

struct TFlacCase {
    // Sample width in bits, channel count and sample rate in Hz; both the reference WAV and the
    // FLAC under test are built from these three values.
    uint32_t Bits, Channels, Rate;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a case in
// failure output, as "24 bit, 2 ch, 48000 Hz", instead of a raw byte dump.
void PrintTo(const TFlacCase& C, std::ostream* Os) {
    *Os << C.Bits << " bit, " << C.Channels << " ch, " << C.Rate << " Hz";
}

// Parameterised on a layout and on the TSource that hands the FLAC bytes to the reader; the WAV
// reference is opened from a file in every case.
class FlacSameAsWavTest : public testing::TestWithParam<std::tuple<TFlacCase, TSource>> {};

// Header, fields, block sizes and every byte as from the WAV file of the
// same samples; so the decode, which sees only these, is the same too.
TEST_P(FlacSameAsWavTest, SameHeaderAndBlocks) {
    const auto& [C, S] = GetParam();
    // For 44100 Hz this gives 11025 + 1237 = 12262 frames, and for 96000 Hz it gives 25237, so the
    // count is not a round multiple of any block length.
    const uint32_t Frames = C.Rate / 4 + 1237; // several blocks and a short last one
    const std::vector<int32_t> Samples = TestSamples(Frames, C.Channels, C.Bits);
    // Bytes per frame. For 2 channels of 24 bits this is 2 * 24 / 8 = 6, and the WAV's fmt chunk
    // states it as the block align.
    const auto Align = static_cast<uint16_t>(C.Channels * C.Bits / 8);
    const TBytes Wav = Riff({Chunk("fmt ", FmtBody(1, static_cast<uint16_t>(C.Channels), C.Rate,
                                                   Align, static_cast<uint16_t>(C.Bits))),
                             Chunk("data", PcmBytes(Samples, static_cast<uint16_t>(C.Bits)))});
    // The FLAC holds the same integer samples as the WAV's data chunk, so any difference below
    // comes from the reader and not from the input.
    const TBytes Flac = FlacStream({C.Rate, C.Channels, C.Bits}, Samples);
    // An empty stream would leave nothing to compare, so the test stops here.
    ASSERT_FALSE(Flac.empty());

    TTempDir Dir;
    TWavFileIn W, F;
    // Both files go into the same temporary directory, each under its own name.
    Open(W, Wav, TSource::File, Dir, "in.wav");
    ASSERT_EQ(W.ReadHeader(), HeaderResult::Ok);
    Open(F, Flac, S, Dir, "in.flac");
    // When the header is refused, HeaderDetail() is printed with the failure to show the reader's
    // reason.
    ASSERT_EQ(F.ReadHeader(), HeaderResult::Ok) << F.HeaderDetail();
    EXPECT_EQ(F.Container(), TContainer::Flac);
    EXPECT_EQ(CheckFormat(F), FormatResult::Ok);
    EXPECT_EQ(CheckSampleLayout(F), "");
    EXPECT_TRUE(F.HeaderImage() == W.HeaderImage());
    EXPECT_TRUE(F.DataHeader() == W.DataHeader());
    EXPECT_EQ(F.DataBytes(), W.DataBytes());
    EXPECT_EQ(F.FramesPerBlock(), W.FramesPerBlock());
    EXPECT_EQ(F.BytesPerBlock(), W.BytesPerBlock());
    // Both readers are read to the end, block by block. The number of blocks and the concatenated
    // bytes must match.
    const TReadAll A = ReadAll(W), B = ReadAll(F);
    EXPECT_EQ(B.Blocks, A.Blocks);
    EXPECT_TRUE(B.Data == A.Data) << "decoded samples differ";
    // This is checked only after ReadAll: CheckedAtTheEnd shows that the MD5 verdict exists only
    // once the data has been read to its end.
    EXPECT_FALSE(F.Md5Mismatch());
    EXPECT_EQ(F.ReadError(), "");
}

// Twelve layouts times two sources gives 24 instances.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FlacSameAsWavTest,
    testing::Combine(testing::Values(TFlacCase{16, 1, 44100}, TFlacCase{16, 2, 44100},
                                     TFlacCase{16, 1, 48000}, TFlacCase{16, 2, 48000},
                                     TFlacCase{16, 1, 96000}, TFlacCase{16, 2, 96000},
                                     TFlacCase{24, 1, 44100}, TFlacCase{24, 2, 44100},
                                     TFlacCase{24, 1, 48000}, TFlacCase{24, 2, 48000},
                                     TFlacCase{24, 1, 96000}, TFlacCase{24, 2, 96000}),
                     testing::Values(TSource::File, TSource::Stream)),
    [](const auto& Info) {
        // The name generator turns {24, 2, 48000} with a source S into "Bits24_Ch2_48000_"
        // followed by SourceName(S).
        const TFlacCase& C = std::get<0>(Info.param);
        return "Bits" + std::to_string(C.Bits) + "_Ch" + std::to_string(C.Channels) + "_" +
               std::to_string(C.Rate) + "_" + SourceName(std::get<1>(Info.param));
    });

// The run's own reading into doubles (TSignalReader) gives the same values.
TEST(Flac, SignalReaderSeesTheSameSamples) {
    TTempDir Dir;
    // 30000 frames of 2 channels at 24 bits. The fmt chunk below states 48000 Hz and an align of 6
    // to match.
    const std::vector<int32_t> Samples = TestSamples(30000, 2, 24);
    const std::string Wav = Dir.Write("a.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 48000, 6, 24)),
                                                     Chunk("data", PcmBytes(Samples, 24))}));
    const std::string Flac = Dir.Write("a.flac", FlacStream({48000, 2, 24}, Samples));
    TSignalReader A, B;
    ASSERT_EQ(A.Open(Wav), "");
    ASSERT_EQ(B.Open(Flac), "");
    uint32_t Total = 0;
    // The WAV reader drives the loop. Each call's count N must come from the FLAC reader too, with
    // the first N doubles of every channel equal. The loop ends when the WAV reader returns 0.
    for (uint32_t N; (N = A.Next()) != 0; Total += N) {
        ASSERT_EQ(B.Next(), N);
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_TRUE(std::equal(A.Channel(c), A.Channel(c) + N, B.Channel(c)));
    }
    // Once the WAV is exhausted, the FLAC must be exhausted as well and not hold extra frames.
    EXPECT_EQ(B.Next(), 0u);
    // Each Next() count is per channel, so the sum equals the frame count and not frames times
    // channels.
    EXPECT_EQ(Total, 30000u);
}

// Without a stated length (a stream's encoder) the data runs to the end.
TEST(Flac, UnknownLengthRunsToTheEnd) {
    const std::vector<int32_t> Samples = TestSamples(9000, 1, 16);
    TFlacLayout Layout{44100, 1, 16};
    // With this flag off, the built stream states no total length and stores no MD5, as a
    // non-seeking encoder writes it.
    Layout.Seekable = false;
    TWavFileIn Reader;
    ASSERT_TRUE(
        Reader.OpenSource(std::make_unique<TMemoryByteSource>(FlacStream(Layout, Samples), true)));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    EXPECT_EQ(Reader.DataBytes(), TWavFileIn::UnknownSize);
    // Even without a stated length, reading to the end yields every sample: 9000 mono 16-bit
    // frames are 18000 bytes.
    EXPECT_EQ(ReadAll(Reader).Data, PcmBytes(Samples, 16));
    EXPECT_FALSE(Reader.Md5Mismatch()) << "no MD5 stored";
    EXPECT_EQ(Reader.ReadError(), "");
}

TEST(Flac, RepeatStartsAgainWithTheSameBytes) {
    const std::vector<int32_t> Samples = TestSamples(3000, 2, 16);
    TWavFileIn Reader;
    ASSERT_TRUE(Reader.OpenSource(
        std::make_unique<TMemoryByteSource>(FlacStream({44100, 2, 16}, Samples))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    // Repeat is switched on only after the header is read.
    Reader.SetRepeatFile(true);
    TBytes Got;
    // Each call's bytes are appended as returned. Three calls are enough to see the end of the
    // data and the restart that follows it.
    for (int i = 0; i < 3; ++i) {
        const uint32_t N = Reader.ReadBlock();
        Got.insert(Got.end(), Reader.Buffer(), Reader.Buffer() + N);
    }
    TBytes Twice = PcmBytes(Samples, 16);
    // One pass is 3000 frames * 2 channels * 2 bytes = 12000 bytes. The expected total is that
    // sequence twice, which proves the restart begins at the first sample.
    Twice.insert(Twice.end(), Twice.begin(), Twice.end());
    EXPECT_EQ(Got, Twice); // 12000 bytes, end, 12000 bytes again
}

TEST(Flac, BlocksKeptAsStoredInOrder) {
    // In FLAC's block numbering, 4 is a Vorbis comment, 6 a picture, 2 an application, 5 a cue
    // sheet, 3 a seek table and 1 padding.
    const TBytes Comment = VorbisCommentBody("kalvo test", {"TITLE=Side A", "DATE=1987"});
    const TBytes Picture = PictureBody(3, "image/jpeg", "sleeve", Pattern(301));
    const TBytes Application = {'t', 'e', 's', 't', 1, 2, 3};
    const TBytes Cue = Pattern(396); // kept raw, as stored
    // Seven blocks are inserted. The two padding blocks and the seek table are expected to be
    // dropped; the other four must survive in this order with their bodies unchanged.
    const TBytes Flac = WithFlacBlocks(FlacStream({}, Ramp(4000)), {{1, TBytes(100)},
                                                                    {4, Comment},
                                                                    {3, TBytes(18)},
                                                                    {6, Picture},
                                                                    {2, Application},
                                                                    {5, Cue},
                                                                    {1, TBytes(7)}});
    TTempDir Dir;
    // The same bytes are read once from a file and once as a stream. The kept blocks and the data
    // start must not depend on the source.
    for (const TSource S : {TSource::File, TSource::Stream}) {
        TWavFileIn Reader;
        Open(Reader, Flac, S, Dir);
        ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok) << Reader.HeaderDetail();
        const auto& B = Reader.Metadata().FlacBlocks;
        ASSERT_EQ(B.size(), 4u) << SourceName(S);
        EXPECT_EQ(B[0].Type, 4);
        EXPECT_EQ(B[0].Data, Comment);
        EXPECT_EQ(B[1].Type, 6);
        EXPECT_EQ(B[1].Data, Picture);
        EXPECT_EQ(B[2].Type, 2);
        EXPECT_EQ(B[2].Data, Application);
        EXPECT_EQ(B[3].Type, 5);
        EXPECT_EQ(B[3].Data, Cue);
        // No RIFF chunks come out of this stream; the application block's id here is "test", and
        // it stays a FLAC block.
        EXPECT_TRUE(Reader.Metadata().Chunks.empty());
        EXPECT_EQ(ReadAll(Reader).Data, PcmBytes(Ramp(4000), 16));
        // DataStart() must point just past all seven inserted blocks, where the first audio frame
        // begins.
        EXPECT_EQ(Reader.DataStart(), static_cast<int64_t>(FlacAudioStart(Flac)));
    }
}

// An ID3v2 tag before the stream is skipped; without a stream behind it the
// file is no audio file the reader knows.
TEST(Flac, Id3TagBeforeTheStream) {
    const TBytes Flac = FlacStream({}, Ramp(2000));
    TBytes Tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 5}; // 133 bytes of tag
    // The tag body's length must equal the size stated in the header bytes above. Otherwise the
    // reader would not land on the "fLaC" marker after skipping it.
    const TBytes Tag = Pattern(133);
    Tagged.insert(Tagged.end(), Tag.begin(), Tag.end());
    // The copy is taken before the stream is appended, so NoFlac is the same tag followed by 200
    // bytes of 0xFF.
    TBytes NoFlac = Tagged;
    Tagged.insert(Tagged.end(), Flac.begin(), Flac.end());
    NoFlac.insert(NoFlac.end(), 200, 0xFF);
    for (const TSource S : {TSource::Memory, TSource::Stream}) {
        TWavFileIn Reader;
        ASSERT_TRUE(
            Reader.OpenSource(std::make_unique<TMemoryByteSource>(Tagged, S == TSource::Stream)));
        ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok) << SourceName(S);
        EXPECT_EQ(ReadAll(Reader).Data, PcmBytes(Ramp(2000), 16));
        // The same reader object is reopened on a new source. A second OpenSource must start from
        // a fresh state.
        ASSERT_TRUE(
            Reader.OpenSource(std::make_unique<TMemoryByteSource>(NoFlac, S == TSource::Stream)));
        EXPECT_EQ(Reader.ReadHeader(), HeaderResult::NoRiff);
    }
}

// One case for CheckedAtTheEnd: a name for the test, the FLAC bytes, and whether the stored MD5 is
// expected to disagree with the decoded audio.
struct TMd5Case {
    const char* Name;
    TBytes Flac;
    bool Mismatch;
};

void PrintTo(const TMd5Case& C, std::ostream* Os) {
    *Os << C.Name << " -> " << C.Mismatch;
}

class FlacMd5Test : public testing::TestWithParam<TMd5Case> {};

// Known only at the end of the data; an abort before says nothing.
TEST_P(FlacMd5Test, CheckedAtTheEnd) {
    TWavFileIn Reader;
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TMemoryByteSource>(GetParam().Flac)));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    // At least one block must decode before the first check, so the false result at that point is
    // a real "not yet" and not an empty read.
    ASSERT_GT(Reader.ReadBlock(), 0u);
    EXPECT_FALSE(Reader.Md5Mismatch());
    ReadAll(Reader);
    EXPECT_EQ(Reader.Md5Mismatch(), GetParam().Mismatch);
    EXPECT_EQ(Reader.ReadError(), "");
    Reader.Close();
    EXPECT_EQ(Reader.Md5Mismatch(), GetParam().Mismatch) << "stays after Close";
}

// Flac is taken by value, so Md5Source stays intact for the other cases. Index counts from the
// first of the 16 MD5 bytes in STREAMINFO.
TBytes WithMd5Byte(TBytes Flac, size_t Index, int Value) {
    Flac[FlacMd5Offset + Index] = static_cast<uint8_t>(Value);
    return Flac;
}

// Every byte of the stored MD5 is cleared. This builds the NoneStored case, which must read
// without a mismatch.
TBytes WithoutMd5(TBytes Flac) {
    std::fill(Flac.begin() + FlacMd5Offset, Flac.begin() + FlacMd5Offset + 16, 0);
    return Flac;
}

// Built once, during static initialisation, and shared by all four cases: 20000 stereo frames at
// 24 bits and 48000 Hz.
const TBytes Md5Source = FlacStream({48000, 2, 24}, TestSamples(20000, 2, 24));

// XOR with 1 changes the lowest bit of the first MD5 byte, and XOR with 0x80 the highest bit of
// the last. A one-bit change at either end of the digest must be detected.
INSTANTIATE_TEST_SUITE_P(
    Files, FlacMd5Test,
    testing::Values(
        TMd5Case{"Intact", Md5Source, false},
        TMd5Case{"FirstByteChanged", WithMd5Byte(Md5Source, 0, Md5Source[FlacMd5Offset] ^ 1), true},
        TMd5Case{"LastByteChanged",
                 WithMd5Byte(Md5Source, 15, Md5Source[FlacMd5Offset + 15] ^ 0x80), true},
        TMd5Case{"NoneStored", WithoutMd5(Md5Source), false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Damage: refused with a clear message when the stream info cannot be read;
// damage in the frames stops the data and says where.
struct TDamageCase {
    // Used as the GoogleTest name, with the source appended.
    const char* Name;
    // The whole input handed to the reader, damaged or cut.
    TBytes File;
    std::string Refusal;    // OpenCheckedInput's text with FILE for the name; empty: accepted
    std::string ReadError;  // start of ReadError() after reading to the end
    bool EndsEarly = false; // cut short rather than damaged
};

void PrintTo(const TDamageCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FlacDamageTest : public testing::TestWithParam<std::tuple<TDamageCase, TSource>> {};

// Refusal and reading are checked in turn: a refused file is never read, and an accepted one is
// read to its end.
TEST_P(FlacDamageTest, ClearMessage) {
    const auto& [C, S] = GetParam();
    TWavFileIn Reader;
    const std::string Refusal = OpenCheckedInput(
        Reader, std::make_unique<TMemoryByteSource>(C.File, S == TSource::Stream), "tape.flac");
    std::string Expected = C.Refusal;
    // Only the first FILE is replaced, by the same name that is passed to OpenCheckedInput.
    if (const size_t At = Expected.find("FILE"); At != std::string::npos)
        Expected.replace(At, 4, "tape.flac");
    EXPECT_EQ(Refusal, Expected);
    if (!Refusal.empty())
        return;
    const TReadAll All = ReadAll(Reader);
    // A prefix match. With an empty C.ReadError, which is the case for every listed case, this
    // accepts any text and leaves the check below to decide whether an error must exist.
    EXPECT_EQ(Reader.ReadError().substr(0, C.ReadError.size()), C.ReadError) << Reader.ReadError();
    EXPECT_EQ(Reader.EndedEarly(), C.EndsEarly);
    // CutInFrames must end early with no error text. FrameDamaged must leave an error and not
    // report an early end.
    EXPECT_EQ(Reader.ReadError().empty(), C.EndsEarly) << "damage is an error, a cut is not";
    EXPECT_FALSE(Reader.Md5Mismatch()) << "the error says it";
    // The header states the full length, so either kind of failure delivers fewer bytes than
    // DataBytes().
    EXPECT_LT(All.Data.size(), Reader.DataBytes());
}

// 20000 stereo 16-bit frames, or 80000 PCM bytes, shared by the damage cases and
// DamagedFrameSaysWhere.
const TBytes DamageSource = FlacStream({44100, 2, 16, true, 1024}, TestSamples(20000, 2, 16));

// Keeps the first Size bytes. Size must not exceed B.size().
TBytes Cut(const TBytes& B, size_t Size) {
    return TBytes(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(Size));
}

// Works on a copy and changes several bits of the single byte at At.
TBytes Flipped(TBytes B, size_t At) {
    B[At] ^= 0x5A;
    return B;
}

// Four cases are refused at open and two are accepted. CutInStreamInfo keeps 20 bytes: 4 of
// marker, 4 of block header and only 12 of the 34-byte STREAMINFO body. CutInComment cuts 6 bytes
// past the end of STREAMINFO (4 + 4 + 34 = 42). CutInFrames cuts halfway through the file.
// FrameDamaged changes one byte halfway through the audio frames.
INSTANTIATE_TEST_SUITE_P(
    Files, FlacDamageTest,
    testing::Combine(
        testing::Values(
            TDamageCase{"MarkerOnly",
                        {'f', 'L', 'a', 'C'},
                        "Damaged FLAC File: FILE (no stream info)",
                        "",
                        false},
            TDamageCase{"CutInStreamInfo", Cut(DamageSource, 20),
                        "Damaged FLAC File: FILE (no stream info)", "", false},
            TDamageCase{"CutInComment",
                        Cut(WithFlacBlocks(DamageSource, {{4, VorbisCommentBody("v", {"A=b"})}}),
                            4 + 38 + 6),
                        "Damaged FLAC File: FILE (the stream ends inside its metadata)", "", false},
            TDamageCase{"NoStreamInfo",
                        {'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0},
                        "Damaged FLAC File: FILE (no stream info)",
                        "",
                        false},
            TDamageCase{"CutInFrames", Cut(DamageSource, DamageSource.size() / 2), "", "", true},
            TDamageCase{
                "FrameDamaged",
                Flipped(DamageSource, FlacAudioStart(DamageSource) +
                                          (DamageSource.size() - FlacAudioStart(DamageSource)) / 2),
                "", "", false}),
        testing::Values(TSource::Memory, TSource::Stream)),
    [](const auto& Info) {
        // Produces, for example, "FrameDamaged_" followed by SourceName of the source.
        return std::string(std::get<0>(Info.param).Name) + "_" +
               SourceName(std::get<1>(Info.param));
    });

// A damaged frame is named with where it stood.
TEST(Flac, DamagedFrameSaysWhere) {
    const size_t Audio = FlacAudioStart(DamageSource);
    TWavFileIn Reader;
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TMemoryByteSource>(
        Flipped(DamageSource, Audio + (DamageSource.size() - Audio) / 2))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    const TReadAll All = ReadAll(Reader);
    // The message must place the damage by the number of samples read before it.
    EXPECT_NE(Reader.ReadError().find(" after "), std::string::npos) << Reader.ReadError();
    EXPECT_NE(Reader.ReadError().find(" samples"), std::string::npos) << Reader.ReadError();
    // What came before the damage is the audio as it was.
    const TBytes Whole = PcmBytes(TestSamples(20000, 2, 16), 16);
    ASSERT_LE(All.Data.size(), Whole.size());
    // Everything handed out before the error is a prefix of the undamaged audio, so no damaged
    // frame leaks into the data.
    EXPECT_TRUE(std::equal(All.Data.begin(), All.Data.end(), Whole.begin()));
}

// The format check treats FLAC as it treats WAV: the same messages, with
// FLAC's own bit depths.
struct TFlacRefusalCase {
    // The layout the FLAC is encoded with. Its bit depth, channel count or rate is the one the
    // format check must refuse.
    TFlacLayout Layout;
    // The expected message, with FILE standing for the path.
    std::string Refusal;
};

void PrintTo(const TFlacRefusalCase& C, std::ostream* Os) {
    *Os << C.Layout.Bits << " bit, " << C.Layout.Channels << " ch, " << C.Layout.Rate << " Hz";
}

class FlacRefusalTest : public testing::TestWithParam<TFlacRefusalCase> {};

TEST_P(FlacRefusalTest, RefusedBeforeAnyRun) {
    const auto& C = GetParam();
    // 2000 frames are enough: the refusal comes from the stream's stated format, before any audio
    // is read.
    const std::vector<int32_t> Samples = TestSamples(2000, C.Layout.Channels, C.Layout.Bits);
    const TBytes Flac = FlacStream(C.Layout, Samples);
    ASSERT_FALSE(Flac.empty());
    TTempDir Dir;
    // Written to disk because this OpenCheckedInput overload takes a path.
    const std::string Path = Dir.Write("in.flac", Flac);
    TWavFileIn Reader;
    std::string Expected = C.Refusal;
    // The temporary path replaces FILE, so the expected text names the file actually opened.
    Expected.replace(Expected.find("FILE"), 4, Path);
    EXPECT_EQ(OpenCheckedInput(Reader, Path), Expected);
}

// The suggested sox command follows the depth: 8 and 12 bits get "-b 16", 20 bits gets "-b 24",
// and 32 bits is sent to a WAV output instead.
INSTANTIATE_TEST_SUITE_P(
    Formats, FlacRefusalTest,
    testing::Values(
        TFlacRefusalCase{{44100, 2, 8},
                         "Not supported audio format: FILE (8-bit FLAC; FLAC of 16 or 24 bits is "
                         "accepted; convert it first, for example: sox in.flac -b 16 out.flac)"},
        TFlacRefusalCase{{48000, 1, 12},
                         "Not supported audio format: FILE (12-bit FLAC; FLAC of 16 or 24 bits "
                         "is accepted; convert it first, for example: sox in.flac -b 16 "
                         "out.flac)"},
        TFlacRefusalCase{{96000, 2, 20},
                         "Not supported audio format: FILE (20-bit FLAC; FLAC of 16 or 24 bits "
                         "is accepted; convert it first, for example: sox in.flac -b 24 "
                         "out.flac)"},
        TFlacRefusalCase{{44100, 1, 32},
                         "Not supported audio format: FILE (32-bit FLAC; FLAC of 16 or 24 bits "
                         "is accepted; convert it first, for example: sox in.flac out.wav)"},
        TFlacRefusalCase{{44100, 3, 16},
                         "Not supported number of audio channels: FILE (3 channels; 1 or 2 are "
                         "accepted)"},
        TFlacRefusalCase{{22050, 2, 24},
                         "Not supported sampling rate: FILE (22050 Hz: too low for the expander's "
                         "14.5 kHz control filter; 32000, 44100, 48000, 88200, 96000, 176400 and "
                         "192000 Hz are accepted)"}),
    [](const auto& Info) {
        // {22050, 2, 24} gives the name "Bits24_Ch2_22050".
        const TFlacLayout& S = Info.param.Layout;
        return "Bits" + std::to_string(S.Bits) + "_Ch" + std::to_string(S.Channels) + "_" +
               std::to_string(S.Rate);
    });

} // namespace
