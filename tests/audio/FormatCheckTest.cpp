/*
 * Checks the input format test from three sides: CheckFormat on raw fmt numbers for WAV and FLAC,
 * CheckFormat with FormatCheckDetail on a reader that parsed a generated file, and
 * CheckSampleLayout on such a reader. It also checks the message prefix that FormatCheckText gives
 * for each code. The reader-based tests write a RIFF file with the given fmt body and an 8-byte
 * data chunk into a TTempDir. Open and ReadHeader must succeed before any check runs.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "FormatCheck.h"
#include "WavBytes.h"
#include "WavFileIn.h"

namespace {

// The numbers stay what callers have always compared with.
static_assert(HeaderResult::NoRiff == -1 && HeaderResult::NoWave == -2 &&
              HeaderResult::NoFmt == -3 && HeaderResult::NoData == -4);
static_assert(FormatResult::BadFormat == -1 && FormatResult::BadChannels == -2 &&
              FormatResult::BadRate == -3);

// One row for CheckFormat: the tag, channels, rate and bits as a fmt chunk states them, the
// expected code, and the container, which is WAV unless a row names FLAC.
struct TCheckCase {
    uint32_t Tag, Channels, Rate, Bits;
    int32_t Result;
    TContainer Container = TContainer::Wav;
};

// gtest finds this through argument lookup to print a failing row, e.g. "tag 1, 2 channels, 44100
// Hz, 16 bits -> 0", with "FLAC, " in front for FLAC rows.
void PrintTo(const TCheckCase& C, std::ostream* Os) {
    *Os << (C.Container == TContainer::Flac ? "FLAC, " : "") << "tag " << C.Tag << ", "
        << C.Channels << " channels, " << C.Rate << " Hz, " << C.Bits << " bits -> " << C.Result;
}

class CheckFormatTest : public testing::TestWithParam<TCheckCase> {};

TEST_P(CheckFormatTest, Result) {
    const auto& C = GetParam();
    EXPECT_EQ(CheckFormat(C.Tag, C.Channels, C.Rate, C.Bits, C.Container), C.Result);
    // WAV rows also call the overload that takes no container, so that overload must keep treating
    // its input as WAV.
    if (C.Container == TContainer::Wav) {
        EXPECT_EQ(CheckFormat(C.Tag, C.Channels, C.Rate, C.Bits), C.Result) << "WAV by default";
    }
}

// Rows with two faults show the order of refusal: 6 channels at 22050 Hz gives -2, not -3, and
// FLAC at 20 bits gives -1 at 48000 Hz but -3 at 22050 Hz. Zero channels and 8-bit integer pass
// here; the layout check below refuses them. Tag 0xFFFE given as a raw number is refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, CheckFormatTest,
    testing::Values(TCheckCase{1, 2, 44100, 16, 0}, TCheckCase{1, 1, 48000, 24, 0},
                    TCheckCase{3, 2, 96000, 32, 0}, TCheckCase{1, 0, 44100, 16, 0},
                    TCheckCase{1, 2, 44100, 8, 0},   // integer of any width passes
                    TCheckCase{3, 2, 44100, 64, -1}, // only 32-bit float
                    TCheckCase{0xFFFE, 2, 44100, 16, -1}, TCheckCase{1, 3, 44100, 16, -2},
                    TCheckCase{1, 6, 22050, 16, -2}, // channels before rate
                    TCheckCase{1, 2, 22050, 16, -3}, TCheckCase{7, 2, 8000, 16, -3},
                    // FLAC, which the reader hands out as integer PCM: 16 and 24 bits
                    // only, the channels and rates as for WAV.
                    TCheckCase{1, 2, 44100, 16, FormatResult::Ok, TContainer::Flac},
                    TCheckCase{1, 1, 96000, 24, FormatResult::Ok, TContainer::Flac},
                    TCheckCase{1, 2, 48000, 8, FormatResult::BadFormat, TContainer::Flac},
                    TCheckCase{1, 2, 48000, 20, FormatResult::BadFormat, TContainer::Flac},
                    TCheckCase{1, 2, 48000, 32, FormatResult::BadFormat, TContainer::Flac},
                    TCheckCase{1, 3, 48000, 16, FormatResult::BadChannels, TContainer::Flac},
                    TCheckCase{1, 2, 22050, 20, FormatResult::BadRate, TContainer::Flac}),
    [](const auto& Info) {
        // Builds a distinct test name from each row, e.g. Flac_Tag1_Channels2_Rate44100_Bits16,
        // using only letters, digits and underscores as gtest names require.
        const TCheckCase& C = Info.param;
        return std::string(C.Container == TContainer::Flac ? "Flac_" : "") + "Tag" +
               std::to_string(C.Tag) + "_Channels" + std::to_string(C.Channels) + "_Rate" +
               std::to_string(C.Rate) + "_Bits" + std::to_string(C.Bits);
    });

// The detail that follows a refusal, for a file parsed by the reader: what it
// has, then what is accepted.
struct TDetailCase {
    const char* Name;
    // The fmt chunk's body; FmtBody's fourth argument is the block align, e.g. 4 for 16-bit stereo
    // and 6 for 24-bit stereo.
    TBytes Fmt;
    int32_t Result;
    // The exact text expected, empty when the file is accepted.
    const char* Detail;
};

void PrintTo(const TDetailCase& C, std::ostream* Os) {
    *Os << C.Name << ": " << C.Result << " \"" << C.Detail << '"';
}

class FormatCheckDetailTest : public testing::TestWithParam<TDetailCase> {};

TEST_P(FormatCheckDetailTest, SaysWhatTheFileHasAndWhatIsAccepted) {
    const auto& C = GetParam();
    TTempDir Dir;
    TWavFileIn Reader;
    Reader.SetFilename(
        Dir.Write("in.wav", Riff({Chunk("fmt ", C.Fmt), Chunk("data", Pattern(8))})));
    // The ASSERTs end the case if the generated file does not open or its header does not parse to
    // 0, so the checks below only see a parsed header.
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    const int32_t Result = CheckFormat(Reader);
    EXPECT_EQ(Result, C.Result);
    // The detail is built from the code and the header the reader holds: tag 0x1234 is shown as
    // 4660, and an extensible fmt that is refused gets its own wording.
    EXPECT_EQ(FormatCheckDetail(Result, Reader), C.Detail);
}

// The note about the expander's control filter appears for 22050 and 28999 Hz but not for 50000 or
// 0 Hz, so the rows pin both kinds of text.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FormatCheckDetailTest,
    testing::Values(
        TDetailCase{"Accepted", FmtBody(1, 2, 44100, 4, 16), 0, ""},
        TDetailCase{"Rate192000", FmtBody(1, 2, 192000, 6, 24), 0, ""},
        TDetailCase{"Rate32000", FmtBody(1, 1, 32000, 2, 16), 0, ""},
        TDetailCase{"Rate22050", FmtBody(1, 2, 22050, 4, 16), -3,
                    "(22050 Hz: too low for the expander's 14.5 kHz control filter; 32000, 44100, "
                    "48000, 88200, 96000, 176400 and 192000 Hz are accepted)"},
        TDetailCase{"Rate28999", FmtBody(1, 2, 28999, 4, 16), -3,
                    "(28999 Hz: too low for the expander's 14.5 kHz control filter; 32000, 44100, "
                    "48000, 88200, 96000, 176400 and 192000 Hz are accepted)"},
        TDetailCase{"Rate50000", FmtBody(1, 2, 50000, 4, 16), -3,
                    "(50000 Hz; 32000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz are "
                    "accepted)"},
        TDetailCase{"Rate0", FmtBody(3, 1, 0, 4, 32), -3,
                    "(0 Hz; 32000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz are accepted)"},
        TDetailCase{"ThreeChannels", FmtBody(1, 3, 48000, 6, 16), -2,
                    "(3 channels; 1 or 2 are accepted)"},
        TDetailCase{"SixChannelsAndRate", FmtBody(1, 6, 22050, 12, 16), -2,
                    "(6 channels; 1 or 2 are accepted)"},
        TDetailCase{"Float64", FmtBody(3, 2, 96000, 16, 64), -1,
                    "(64-bit float; integer PCM of 9 to 32 bits and 32-bit float are accepted)"},
        TDetailCase{"ALaw", FmtBody(6, 1, 44100, 1, 8), -1,
                    "(format tag 6 (A-law); integer PCM of 9 to 32 bits and 32-bit float are "
                    "accepted)"},
        TDetailCase{"UnknownTag", FmtBody(0x1234, 1, 44100, 2, 16), -1,
                    "(format tag 4660; integer PCM of 9 to 32 bits and 32-bit float are "
                    "accepted)"},
        TDetailCase{"ExtensibleOther", ExtensibleBody(2, 48000, 4, 16, 2), -1,
                    "(extensible format of another kind; integer PCM of 9 to 32 bits and 32-bit "
                    "float are accepted)"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Codes with no refusal behind them have no detail.
TEST(FormatCheckDetail, NothingForOtherCodes) {
    // A reader that never opened a file is enough, because for these codes FormatCheckDetail must
    // not need any header.
    const TWavFileIn Reader;
    for (const int32_t Result : {0, -4, 1})
        EXPECT_EQ(FormatCheckDetail(Result, Reader), "") << Result;
}

// The run's layout check, asked of a reader before any output exists.
struct TLayoutCase {
    const char* Name;
    TBytes Fmt;
    const char* Error; // start of the text, or empty when the run can convert it
};

void PrintTo(const TLayoutCase& C, std::ostream* Os) {
    *Os << C.Name << ": \"" << C.Error << '"';
}

class ReaderLayoutTest : public testing::TestWithParam<TLayoutCase> {};

// Every row first passes CheckFormat, so any refusal text here comes from the layout check alone.
TEST_P(ReaderLayoutTest, SameCheckAsTheRun) {
    const auto& C = GetParam();
    TTempDir Dir;
    TWavFileIn Reader;
    Reader.SetFilename(
        Dir.Write("in.wav", Riff({Chunk("fmt ", C.Fmt), Chunk("data", Pattern(8))})));
    ASSERT_TRUE(Reader.Open());
    ASSERT_EQ(Reader.ReadHeader(), 0);
    EXPECT_EQ(CheckFormat(Reader), 0) << "passes the format check";
    const std::string Text = CheckSampleLayout(Reader);
    // Only the start of the text is compared; with an empty Error this prefix test always passes,
    // and the next line then requires the text to be empty.
    EXPECT_EQ(Text.substr(0, std::string(C.Error).size()), C.Error) << Text;
    EXPECT_EQ(Text.empty(), std::string(C.Error).empty()) << Text;
}

// 8-bit mono and zero channels pass the format check yet are refused here; a block align of 5 is
// not whole samples for two 16-bit channels, which need 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderLayoutTest,
    testing::Values(TLayoutCase{"Int16Stereo", FmtBody(1, 2, 44100, 4, 16), ""},
                    TLayoutCase{"Int24InExtensible", ExtensibleBody(1, 48000, 3, 24, 1), ""},
                    TLayoutCase{"Int8Mono", FmtBody(1, 1, 44100, 1, 8),
                                "Error: Samples of 8 bit or less not supported (1 channel(s), 8 "
                                "bit/sample, 1 byte/frame)"},
                    TLayoutCase{"NoChannels", FmtBody(1, 0, 44100, 2, 16),
                                "Error: Only 1 or 2 channels supported"},
                    TLayoutCase{"AlignNotWholeSamples", FmtBody(1, 2, 44100, 5, 16),
                                "Error: Not supported sample layout"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// -4 yields no text here; the header message for it comes from HeaderResultText.
TEST(FormatCheckTextTest, MessagesByResult) {
    EXPECT_EQ(FormatCheckText(-1), "Not supported audio format: ");
    EXPECT_EQ(FormatCheckText(-2), "Not supported number of audio channels: ");
    EXPECT_EQ(FormatCheckText(-3), "Not supported sampling rate: ");
    EXPECT_EQ(FormatCheckText(-4), "");
}

} // namespace
