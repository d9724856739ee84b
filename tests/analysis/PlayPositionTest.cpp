/*
 * Tests the conversions between WAV byte counts, frame positions, tenths of a second and a clock
 * reading in minutes, seconds and tenths. Each conversion has a table of named cases run through
 * gtest's value-parameterised tests, and the name generator turns each case's Name into the test
 * name. The frame-from-tenths cases also convert back through TenthsOfFrame where the rate divides
 * into whole frames per tenth, so the two conversions are checked against each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "PlayPosition.h"

namespace {

// The ceiling that TenthsOfFrame is expected to return for places whose count of tenths does not
// fit in an int.
constexpr int MaxInt = std::numeric_limits<int>::max();
// The largest frame count; ten times this wraps around in 64 bits, which is the case the overflow
// row tests.
constexpr uint64_t MaxFrames = std::numeric_limits<uint64_t>::max();

struct TFramesCase {
    const char* Name;
    uint64_t Bytes;
    uint16_t BlockAlign;
    uint64_t Frames;
};
// gtest looks up PrintTo for a parameter type, so a failing case is printed by its name rather
// than as raw bytes.
void PrintTo(const TFramesCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class FramesOfBytesTest : public testing::TestWithParam<TFramesCase> {};

TEST_P(FramesOfBytesTest, WholeFramesOnly) {
    const TFramesCase& c = GetParam();
    EXPECT_EQ(FramesOfBytes(c.Bytes, c.BlockAlign), c.Frames);
}

// Worked rows: 43 bytes at a block of 4 give 10 whole frames, and the 3 bytes left over are
// dropped; a block size of 0 is treated as 1, so 123 bytes give 123 frames.
INSTANTIATE_TEST_SUITE_P(Cases, FramesOfBytesTest,
                         testing::Values(TFramesCase{"stereo16", 44100 * 4, 4, 44100},
                                         TFramesCase{"partFrameDropped", 4 * 10 + 3, 4, 10},
                                         TFramesCase{"stereo24", 6 * 7, 6, 7},
                                         TFramesCase{"noBlockSizeCountsAsOne", 123, 0, 123},
                                         TFramesCase{"nothing", 0, 4, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TTenthsCase {
    const char* Name;
    uint64_t Frame;
    uint32_t Rate;
    int Tenths;
};
void PrintTo(const TTenthsCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class TenthsOfFrameTest : public testing::TestWithParam<TTenthsCase> {};

TEST_P(TenthsOfFrameTest, TheTenthTheFrameLiesIn) {
    const TTenthsCase& c = GetParam();
    EXPECT_EQ(TenthsOfFrame(c.Frame, c.Rate), c.Tenths);
}

// Worked rows: 4409 frames at 44100 is 44090 tenths-of-frames over 44100, so 0; 4410 gives 1.
// Frame 1 at rate 7 gives 10/7, floored to 1. A rate of 0 counts as 1, so frame 3 gives 30.
// 250,000,000 s is 2.5e9 tenths, which is above MaxInt, so the result is clamped to MaxInt.
INSTANTIATE_TEST_SUITE_P(
    Cases, TenthsOfFrameTest,
    testing::Values(TTenthsCase{"start", 0, 44100, 0},
                    TTenthsCase{"lastFrameOfFirstTenth", 4409, 44100, 0},
                    TTenthsCase{"firstFrameOfSecondTenth", 4410, 44100, 1},
                    TTenthsCase{"nineMinutesFifty", 590ULL * 48000, 48000, 5900},
                    TTenthsCase{"rateNotAMultipleOfTen", 1, 7, 1},
                    TTenthsCase{"noRateCountsAsOne", 3, 0, 30},
                    // Frame * 10 would wrap around: the place is still far out.
                    TTenthsCase{"framesBeyondTimesTen", MaxFrames, 96000, MaxInt},
                    TTenthsCase{"longerThanIntTenths", 250'000'000ULL * 44100, 44100, MaxInt}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TFrameCase {
    const char* Name;
    int Tenths;
    uint32_t Rate;
    uint64_t Frame;
};
void PrintTo(const TFrameCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class FrameOfTenthsTest : public testing::TestWithParam<TFrameCase> {};

TEST_P(FrameOfTenthsTest, FirstFrameOfTheTenth) {
    const TFrameCase& c = GetParam();
    EXPECT_EQ(FrameOfTenths(c.Tenths, c.Rate), c.Frame);
    // Back again: at the accepted rates (whole frames per tenth) the frame
    // lies in the tenth it was made from.
    if (c.Rate % 10 == 0 && c.Tenths >= 0) {
        EXPECT_EQ(TenthsOfFrame(c.Frame, c.Rate), c.Tenths);
    }
}

// 51 tenths at 96000 Hz is 51 × 9600 = 489600 frames. MaxInt × 9600 is about 2.06e13, so the frame
// must be computed in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameOfTenthsTest,
    testing::Values(TFrameCase{"start", 0, 44100, 0}, TFrameCase{"oneTenth", 1, 44100, 4410},
                    TFrameCase{"fiftyOneTenths", 51, 96000, 489600},
                    TFrameCase{"oddRate", 3, 22051, 6615},
                    // The largest slider place times a rate is beyond 32 bits.
                    TFrameCase{"largestSliderPlace", MaxInt, 96000, uint64_t{MaxInt} * 9600},
                    TFrameCase{"beforeTheStart", -5, 44100, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TClockCase {
    const char* Name;
    int Tenths;
    TClockReading Reading;
};
void PrintTo(const TClockCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class ClockOfTenthsTest : public testing::TestWithParam<TClockCase> {};

TEST_P(ClockOfTenthsTest, MinutesSecondsTenths) {
    const TClockCase& c = GetParam();
    EXPECT_EQ(ClockOfTenths(c.Tenths), c.Reading);
}

// 36615 tenths is 3661 s and 5 tenths, which reads as 61 min 1 s 5 tenths; minutes are not folded
// into hours.
INSTANTIATE_TEST_SUITE_P(Cases, ClockOfTenthsTest,
                         testing::Values(TClockCase{"zero", 0, {0, 0, 0}},
                                         TClockCase{"tenths", 7, {0, 0, 7}},
                                         TClockCase{"lastTenthOfAMinute", 599, {0, 59, 9}},
                                         TClockCase{"aMinute", 600, {1, 0, 0}},
                                         TClockCase{"nineFifty", 5900, {9, 50, 0}},
                                         TClockCase{"overAnHour", 36'615, {61, 1, 5}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
