/*
 * Checks three things: how the reader describes a file's format, how an output format follows from
 * an input and a sample-format choice, and that a written file reads back with the format the
 * writer was given. The reader cases build RIFF or FLAC bytes in memory and open them through
 * TMemoryByteSource, so no file is touched. The writer test writes a file in a temporary directory
 * and then opens it by path with a fresh reader, so the comparison goes through the bytes actually
 * on disk. Every test builds its own reader or writer, so no state passes from one case to the
 * next.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioFormat.h"
#include "ByteSource.h"
#include "FlacBuilder.h"
#include "FormatCheck.h"
#include "OutputChoices.h"
#include "SampleConversion.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"

namespace {

// What the reader's one description says of a file's format chunk.
struct TReadCase {
    // Printed by PrintTo and used as the instantiated test's name, so it must hold only letters,
    // digits and underscores.
    const char* Name;
    TBytes Fmt;
    // Size of the data chunk, filled by Pattern; the expected Frames is this divided by the frame
    // size the case states, e.g. 40 bytes over a 4-byte frame gives 10.
    size_t DataBytes;
    uint16_t Tag;
    // Bits is the container width the reader derives from the stated frame, ValidBits the format
    // chunk's bits per sample.
    uint32_t Bits, ValidBits, Channels, Rate;
    uint64_t Frames;
};

// Lets gtest show a failing case by its name rather than as a dump of its bytes.
void PrintTo(const TReadCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ReaderFormatTest : public testing::TestWithParam<TReadCase> {};

// The container width comes from the frame the file states, the valid bits
// from its bits per sample; a frame that is not whole bytes per channel keeps
// its size, so that the layout check sees what the file says.
TEST_P(ReaderFormatTest, DescribesTheHeader) {
    const auto& C = GetParam();
    TWavFileIn Reader;
    ASSERT_TRUE(Reader.OpenSource(std::make_unique<TMemoryByteSource>(
        Riff({Chunk("fmt ", C.Fmt), Chunk("data", Pattern(C.DataBytes))}))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
    const TAudioFormat F = Reader.Format();
    EXPECT_EQ(F.Container, TContainer::Wav);
    EXPECT_EQ(F.Tag(), C.Tag);
    EXPECT_EQ(F.BitsPerSample, C.Bits);
    EXPECT_EQ(F.ValidBits, C.ValidBits);
    EXPECT_EQ(F.Channels, C.Channels);
    EXPECT_EQ(F.SampleRate, C.Rate);
    EXPECT_EQ(F.Frames, C.Frames);
    // The format's own BlockAlign must agree with the reader's, so both derive the same frame size
    // even when the frame is not whole bytes per channel.
    EXPECT_EQ(F.BlockAlign(), Reader.BlockAlign());
}

// Worked widths: Int20In24 states a 6-byte frame for 2 channels, so 6*8/2 = 24-bit containers
// holding 20 valid bits; AlignNotWholeSamples states 5 bytes for 2 channels, so 5*8/2 = 20 bits
// wide with 16 valid, and 40 data bytes make 40/5 = 8 frames.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReaderFormatTest,
    testing::Values(
        TReadCase{"Int16Stereo", FmtBody(1, 2, 44100, 4, 16), 40, 1, 16, 16, 2, 44100, 10},
        TReadCase{"Int20In24", FmtBody(1, 2, 48000, 6, 20), 60, 1, 24, 20, 2, 48000, 10},
        TReadCase{"FloatMono", FmtBody(3, 1, 96000, 4, 32), 40, 3, 32, 32, 1, 96000, 10},
        TReadCase{"Extensible24", ExtensibleBody(1, 48000, 3, 24, 1), 30, 1, 24, 24, 1, 48000, 10},
        TReadCase{"ALaw", FmtBody(6, 1, 8000, 1, 8), 10, 6, 8, 8, 1, 8000, 10},
        TReadCase{"AlignNotWholeSamples", FmtBody(1, 2, 44100, 5, 16), 40, 1, 20, 16, 2, 44100, 8}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ReaderFormatTest, FlacStatesItsFramesAndWidth) {
    // Interleaved stereo, so 2000 zero samples are 1000 frames.
    const std::vector<int32_t> Samples(2 * 1000, 0);
    TWavFileIn Reader;
    ASSERT_TRUE(Reader.OpenSource(
        std::make_unique<TMemoryByteSource>(FlacStream({48000, 2, 24}, Samples))));
    ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok) << Reader.HeaderDetail();
    const TAudioFormat F = Reader.Format();
    EXPECT_EQ(F.Container, TContainer::Flac);
    EXPECT_EQ(F.Encoding, TSampleEncoding::Integer);
    EXPECT_EQ(F.BitsPerSample, 24u);
    EXPECT_EQ(F.ValidBits, 24u);
    EXPECT_EQ(F.Frames, 1000u);
    // An empty string from CheckSampleLayout is what this test takes as an accepted layout.
    EXPECT_EQ(CheckSampleLayout(F), "");
}

// What an output of a 20-bit input in 24-bit containers holds for each choice.
struct TOutputCase {
    // Looked up with SampleFormatByName, whose Format is passed to OutputFormatOf.
    const char* Choice; // a SampleFormatChoices name
    TSampleEncoding Encoding;
    uint32_t Bits, ValidBits;
};

void PrintTo(const TOutputCase& C, std::ostream* Os) {
    *Os << C.Choice;
}

class OutputFormatOfTest : public testing::TestWithParam<TOutputCase> {};

TEST_P(OutputFormatOfTest, ChoiceOverInput) {
    const auto& C = GetParam();
    // The input is 20 valid bits in 24-bit containers; "same" keeps both numbers, while every
    // other choice sets width and valid bits together.
    TAudioFormat In = PcmFormat(48000, 2, 20);
    // An arbitrary frame count, only to show that OutputFormatOf carries it to the output
    // unchanged, as it does the rate and channel count.
    In.Frames = 77;
    const TAudioFormat Out =
        OutputFormatOf(In, SampleFormatByName(C.Choice)->Format, TContainer::Flac);
    EXPECT_EQ(Out.Container, TContainer::Flac);
    EXPECT_EQ(Out.Encoding, C.Encoding);
    EXPECT_EQ(Out.BitsPerSample, C.Bits);
    EXPECT_EQ(Out.ValidBits, C.ValidBits);
    EXPECT_EQ(Out.SampleRate, In.SampleRate);
    EXPECT_EQ(Out.Channels, In.Channels);
    EXPECT_EQ(Out.Frames, In.Frames);
}

// One case per choice; the lambda names each instantiated test after its choice.
INSTANTIATE_TEST_SUITE_P(Choices, OutputFormatOfTest,
                         testing::Values(TOutputCase{"same", TSampleEncoding::Integer, 24, 20},
                                         TOutputCase{"s16", TSampleEncoding::Integer, 16, 16},
                                         TOutputCase{"s24", TSampleEncoding::Integer, 24, 24},
                                         TOutputCase{"f32", TSampleEncoding::Float, 32, 32}),
                         [](const auto& Info) { return std::string(Info.param.Choice); });

// What the writer is given is what a reader finds in the file, whatever the
// container: its header is made from the format, not copied from an input's.
TEST(WriterFormatTest, ReadsBackAsSet) {
    TTempDir Dir;
    // Covers integer WAV with padded samples, float WAV and integer FLAC.
    for (const TAudioFormat& Set :
         {PcmFormat(48000, 2, 20), PcmFormat(96000, 1, 32, TSampleEncoding::Float),
          PcmFormat(44100, 2, 24, TSampleEncoding::Integer, TContainer::Flac)}) {
        // The same path is reused each round, so every round writes a new file over the last one.
        const std::string Path = Dir.File("out");
        TWavFileOut Writer;
        ASSERT_TRUE(Writer.OpenFile(Path));
        Writer.SetContainer(Set.Container);
        Writer.SetFormat(Set);
        // 100 frames are planned, written and then expected back as Frames.
        Writer.SetPlannedDataBytes(Set.BlockAlign() * 100);
        ASSERT_TRUE(Writer.BeginData()) << Writer.ErrorText();
        // Zeroed so the written samples are fixed; only the header is checked.
        std::fill(Writer.Buffer(), Writer.Buffer() + Set.BlockAlign() * 100, uint8_t{0});
        // WriteBlock returns the number of bytes it took, which must be all of them.
        ASSERT_EQ(Writer.WriteBlock(static_cast<int32_t>(Set.BlockAlign() * 100)),
                  static_cast<int32_t>(Set.BlockAlign() * 100));
        ASSERT_TRUE(Writer.EndData());
        Writer.Close();

        TWavFileIn Reader;
        Reader.SetFilename(Path);
        ASSERT_TRUE(Reader.Open());
        ASSERT_EQ(Reader.ReadHeader(), HeaderResult::Ok);
        const TAudioFormat Got = Reader.Format();
        EXPECT_EQ(Got.Container, Set.Container);
        EXPECT_EQ(Got.Encoding, Set.Encoding);
        EXPECT_EQ(Got.BitsPerSample, Set.BitsPerSample);
        EXPECT_EQ(Got.ValidBits, Set.ValidBits);
        EXPECT_EQ(Got.Channels, Set.Channels);
        EXPECT_EQ(Got.SampleRate, Set.SampleRate);
        EXPECT_EQ(Got.Frames, 100u);
        // The writer's own format also keeps the valid bits it was given, e.g. 20 for the first
        // round.
        EXPECT_EQ(Writer.Format().ValidBits, Set.ValidBits);
    }
}

} // namespace
