#include <string>

#include <gtest/gtest.h>

#include "FormatCheck.h"

namespace {

struct TCheckCase {
    uint32_t Tag, Channels, Rate, Bits;
    int32_t Result;
};

class CheckFormatTest : public testing::TestWithParam<TCheckCase> {};

TEST_P(CheckFormatTest, Result) {
    const auto& C = GetParam();
    EXPECT_EQ(CheckFormat(C.Tag, C.Channels, C.Rate, C.Bits), C.Result);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CheckFormatTest,
    testing::Values(TCheckCase{1, 2, 44100, 16, 0}, TCheckCase{1, 1, 48000, 24, 0},
                    TCheckCase{3, 2, 96000, 32, 0}, TCheckCase{1, 0, 44100, 16, 0},
                    TCheckCase{1, 2, 44100, 8, 0},   // integer of any width passes
                    TCheckCase{3, 2, 44100, 64, -1}, // only 32-bit float
                    TCheckCase{0xFFFE, 2, 44100, 16, -1}, TCheckCase{1, 3, 44100, 16, -2},
                    TCheckCase{1, 6, 22050, 16, -2}, // channels before rate
                    TCheckCase{1, 2, 22050, 16, -3}, TCheckCase{7, 2, 8000, 16, -3}));

TEST(FormatCheckTextTest, MessagesByResult) {
    EXPECT_EQ(HeaderResultText(-1), "No RIFF File: ");
    EXPECT_EQ(HeaderResultText(-2), "No WAV File: ");
    EXPECT_EQ(HeaderResultText(-3), "No fmt chunk in WAV File: ");
    EXPECT_EQ(HeaderResultText(-4), "No data chunk in WAV File: ");
    EXPECT_EQ(HeaderResultText(0), "");
    EXPECT_EQ(FormatCheckText(-1), "Not supported audio format: ");
    EXPECT_EQ(FormatCheckText(-2), "Not supported number of audio channels: ");
    EXPECT_EQ(FormatCheckText(-3), "Not supported sampling rate: ");
    EXPECT_EQ(FormatCheckText(-4), "");
}

struct TNameCase {
    std::string In;
    std::string Out;
};

class DefaultOutputNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(DefaultOutputNameTest, Name) {
    EXPECT_EQ(DefaultOutputName(GetParam().In), GetParam().Out);
}

std::string Repeat(const std::string& S, int N) {
    std::string R;
    for (int i = 0; i < N; ++i)
        R += S;
    return R;
}

INSTANTIATE_TEST_SUITE_P(Names, DefaultOutputNameTest,
                         testing::Values(TNameCase{"input.wav", "input_dec.wav"},
                                         TNameCase{"/tapes/side A.WAV", "/tapes/side A_dec.WAV"},
                                         TNameCase{"take.1.wav", "take.1_dec.wav"},
                                         TNameCase{"/tapes.d/take", "/tapes.d/take_dec"},
                                         TNameCase{Repeat("a", 235) + ".wav",
                                                   Repeat("a", 235) + "_dec.wav"},
                                         TNameCase{Repeat("a", 236) + ".wav", "output.wav"},
                                         // 239 characters, 474 bytes: still counted as 239.
                                         TNameCase{Repeat("\xC3\xA9", 235) + ".wav",
                                                   Repeat("\xC3\xA9", 235) + "_dec.wav"}));

} // namespace
