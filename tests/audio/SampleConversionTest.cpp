/*
 * Tests the conversion between packed sample bytes and doubles: ClipTrunc's truncation and
 * saturation, PackBlock's integer and float output with its count of clipped samples,
 * UnpackBlock's reading with its count of non-finite floats, and CheckSampleLayout's acceptance of
 * layouts. Each parameterized suite builds its expected bytes or values with local helpers
 * (PutInt, GetInt, ReferenceSample) and never with the code under test, then compares. A
 * TSampleFormat is written here as {BlockAlign, Channels, FormatTag}, with tag 1 for integer cases
 * and tag 3 for float cases.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "SampleConversion.h"
#include "TestNames.h"
#include "WavBytes.h"

namespace {

// Non-finite inputs for both ClipTrunc and PackBlock cases.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Prints the three fields in the order the brace-initialized formats below use: block align,
// channels, tag.
std::string FormatText(const TSampleFormat& F) {
    return "align " + std::to_string(F.BlockAlign) + ", " + std::to_string(F.Channels) +
           " channel(s), tag " + std::to_string(F.FormatTag);
}

// One ClipTrunc call: X is truncated toward zero and saturated to the range -Limit to Limit - 1.
struct TClipCase {
    double X;
    int64_t Limit;
    int32_t Result;
};

// gtest calls this overload to show a failing parameter as a readable call rather than raw bytes.
void PrintTo(const TClipCase& C, std::ostream* Os) {
    *Os << "ClipTrunc(" << NumberText(C.X) << ", " << C.Limit << ") = " << C.Result;
}

class ClipTruncTest : public testing::TestWithParam<TClipCase> {};

TEST_P(ClipTruncTest, Result) {
    EXPECT_EQ(ClipTrunc(GetParam().X, GetParam().Limit), GetParam().Result);
}

// Truncation goes toward zero (-7.9 gives -7, 0.999 gives 0); the top is Limit - 1 (32768.0 gives
// 32767) and the bottom is -Limit; the 2^31 cases reach the ends of int32_t; huge and infinite
// values saturate and NaN gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ClipTruncTest,
    testing::Values(TClipCase{-0.5, 32768, 0}, TClipCase{0.999, 32768, 0},
                    TClipCase{-7.9, 32768, -7}, TClipCase{32767.9, 32768, 32767},
                    TClipCase{32768.0, 32768, 32767}, TClipCase{-32768.0, 32768, -32768},
                    TClipCase{-40000.0, 32768, -32768},
                    TClipCase{2147483648.0, 2147483648, 2147483647},
                    TClipCase{-2147483648.0, 2147483648, std::numeric_limits<int32_t>::min()},
                    TClipCase{1e300, 8388608, 8388607}, TClipCase{-1e300, 8388608, -8388608},
                    TClipCase{Inf, 32768, 32767}, TClipCase{-Inf, 32768, -32768},
                    TClipCase{NaN, 32768, 0}),
    [](const auto& Info) {
        // gtest names allow only letters, digits and underscores, so X goes through NameText
        // instead of std::to_string.
        return "X" + NameText(Info.param.X) + "_Limit" + std::to_string(Info.param.Limit);
    });

// Writes v as a Bytes-wide little-endian integer.
void PutInt(TBytes& B, int64_t V, int Bytes) {
    // Byte i holds bits 8i to 8i+7 of the two's-complement value, so a negative value writes its
    // sign bits: -1 at 3 bytes gives FF FF FF.
    for (int i = 0; i < Bytes; ++i)
        B.push_back(static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * i)));
}

// Reads Bytes little-endian bytes and sign-extends them to 64 bits.
int64_t GetInt(const uint8_t* P, int Bytes) {
    uint64_t U = 0;
    for (int i = 0; i < Bytes; ++i)
        U |= static_cast<uint64_t>(P[i]) << (8 * i);
    // Shifting left puts the top byte's sign bit in bit 63, and the signed shift back spreads it:
    // for Bytes 3 and FF FF FF, U is 0xFFFFFF, Shift is 40, and the result is -1.
    const int Shift = 64 - 8 * Bytes;
    return static_cast<int64_t>(U << Shift) >> Shift;
}

// One packed value: Y at a width of Bytes, the integer expected back and whether the pack counts
// it as clipped.
struct TPackCase {
    const char* Name;
    int Bytes; // 2, 3 or 4 (integer)
    double Y;
    int64_t Expected;
    bool Clipped; // the pack saturated the value
};

void PrintTo(const TPackCase& C, std::ostream* Os) {
    *Os << C.Name << ": " << 8 * C.Bytes << "-bit " << NumberText(C.Y) << " -> " << C.Expected
        << (C.Clipped ? " (clipped)" : "");
}

class PackIntTest : public testing::TestWithParam<TPackCase> {};

TEST_P(PackIntTest, ValueAndClipCount) {
    const auto& C = GetParam();
    // Four bytes hold the widest integer sample.
    uint8_t Buf[4] = {};
    // A mono frame of one sample: block align equal to the width, one channel, integer tag.
    const TSampleFormat F{static_cast<uint32_t>(C.Bytes), 1, 1};
    const TPackResult One = PackBlock(F, &C.Y, nullptr, Buf, static_cast<uint32_t>(C.Bytes), 1);
    ASSERT_EQ(One.Frames, 1u);
    EXPECT_EQ(GetInt(Buf, C.Bytes), C.Expected);
    EXPECT_EQ(One.Clipped, C.Clipped ? 1u : 0u);

    // Whole blocks, mono and stereo, take the vector paths where there are any
    // and the single-sample tails after them.
    for (const uint32_t Frames : {9u, 300u}) {
        // Every sample holds the same value, so each must give C.Expected and the clip count grows
        // with the number of samples.
        const std::vector<double> Y(Frames, C.Y);
        for (uint32_t Channels : {1u, 2u}) {
            const uint32_t Align = static_cast<uint32_t>(C.Bytes) * Channels;
            std::vector<uint8_t> Block(Frames * Align);
            // Block align is the width times the channel count, e.g. 6 for 24-bit stereo.
            const TSampleFormat B{Align, Channels, 1};
            const TPackResult R =
                PackBlock(B, Y.data(), Y.data(), Block.data(), Frames * Align, Frames);
            ASSERT_EQ(R.Frames, Frames);
            // Clips are counted per sample, not per frame: 300 stereo frames of 1.0 count 600.
            EXPECT_EQ(R.Clipped, C.Clipped ? Frames * Channels : 0u)
                << Channels << " channels, " << Frames << " frames";
            for (uint32_t k = 0; k < Frames * Channels; ++k)
                EXPECT_EQ(GetInt(Block.data() + k * C.Bytes, C.Bytes), C.Expected)
                    << Channels << " channels, sample " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PackIntTest,
    testing::Values(
        TPackCase{"Int16_One", 2, 1.0, 32767, true},
        TPackCase{"Int16_MinusOne", 2, -1.0, -32768, false},
        TPackCase{"Int16_OneAndAHalf", 2, 1.5, 32767, true},
        TPackCase{"Int16_MinusOneAndAHalf", 2, -1.5, -32768, true},
        TPackCase{"Int16_ThreeQuarters", 2, 0.75, 24576, false},
        TPackCase{"Int16_MinusHalfStep", 2, -0.5 / 32768, 0, false},
        // The single-precision step rounds to exactly 100/32768 first.
        TPackCase{"Int16_RoundsToSingleFirst", 2, (100 - 1e-9) / 32768, 100, false},
        TPackCase{"Int24_RoundsToSingleFirst", 3, 8388606.8 / 8388608, 8388607, false},
        TPackCase{"Int32_One", 4, 1.0, 2147483647, true},
        TPackCase{"Int32_MinusOne", 4, -1.0, -2147483648LL, false},
        // Nothing non-finite or huge is ever converted to an integer.
        TPackCase{"Int16_NaN", 2, NaN, 0, false}, TPackCase{"Int16_Inf", 2, Inf, 32767, true},
        TPackCase{"Int24_MinusInf", 3, -Inf, -8388608, true},
        TPackCase{"Int32_Huge", 4, 1e300, 2147483647, true},
        TPackCase{"Int32_MinusHuge", 4, -1e300, -2147483648LL, true},
        TPackCase{"Int16_MinusInf", 2, -Inf, -32768, true},
        TPackCase{"Int16_Huge", 2, 1e300, 32767, true},
        TPackCase{"Int16_HalfStepBelowOne", 2, 32767.5 / 32768, 32767, false},
        // Truncation toward zero: half a step beyond -1.0 still gives -32768.
        TPackCase{"Int16_HalfStepBelowMinusOne", 2, -32768.5 / 32768, -32768, false},
        TPackCase{"Int16_MinusZero", 2, -0.0, 0, false}, TPackCase{"Int24_NaN", 3, NaN, 0, false},
        TPackCase{"Int24_TwoAndAHalf", 3, 2.5, 8388607, true},
        // Just inside, at and just beyond full scale, both ways.
        TPackCase{"Int16_LargestValue", 2, 32767.0 / 32768, 32767, false},
        TPackCase{"Int16_OneStepBelowMinusOne", 2, -32769.0 / 32768, -32768, true},
        // Rounds to 1.0 in single precision before the scaling.
        TPackCase{"Int16_JustBelowOneInDouble", 2, std::nextafter(1.0, 0.0), 32767, true},
        TPackCase{"Int24_LargestValue", 3, 8388607.0 / 8388608, 8388607, false},
        TPackCase{"Int24_One", 3, 1.0, 8388607, true},
        TPackCase{"Int24_MinusOne", 3, -1.0, -8388608, false},
        TPackCase{"Int24_OneStepBelowMinusOne", 3, -8388609.0 / 8388608, -8388608, true},
        // 32-bit samples keep 24 significant bits: the value below 1.0 is 2^31 - 128.
        TPackCase{"Int32_LargestSingleBelowOne", 4, 1.0 - 0x1p-24, 2147483520, false},
        TPackCase{"Int32_NextSingleBelowMinusOne", 4, -1.0 - 0x1p-23, -2147483648LL, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The packing against a reference written the direct way: round to single,
// scale, truncate toward zero, and clip, one sample at a time. Every integer
// layout, blocks of every length around the vector widths and the chunk size.
int64_t ReferenceSample(double Y, int Bytes, uint32_t& Clipped) {
    // NaN must be caught first: it passes through the clamp and fails both limit tests, and
    // converting it to int64_t would be undefined.
    if (std::isnan(Y))
        return 0;
    // 32768 for 2 bytes, 8388608 for 3, 2^31 for 4.
    const double Scale = std::ldexp(1.0, 8 * Bytes - 1);
    // Clamping to ±8 makes infinities and 1e300 finite and within float range, and anything past
    // ±8 clips the same way; then the value rounds to single, is scaled and truncated, so (100 -
    // 1e-9)/32768 rounds to exactly 100/32768 and gives 100.
    const double T =
        std::trunc(static_cast<double>(static_cast<float>(std::clamp(Y, -8.0, 8.0))) * Scale);
    // At 16 bits, 1.0 gives T = 32768, which saturates to 32767 and is counted.
    if (T >= Scale) {
        ++Clipped;
        return static_cast<int64_t>(Scale) - 1;
    }
    // Only values strictly below -Scale clip, so -1.0 gives -32768 uncounted.
    if (T < -Scale) {
        ++Clipped;
        return -static_cast<int64_t>(Scale);
    }
    return static_cast<int64_t>(T);
}

// An integer layout with Width, the bytes per sample, given apart from the format so the expected
// bytes need nothing from it.
struct TLayoutOnly {
    const char* Name;
    TSampleFormat Format;
    int Width;
};

void PrintTo(const TLayoutOnly& C, std::ostream* Os) {
    *Os << C.Name << " (" << FormatText(C.Format) << ")";
}

class PackReferenceTest : public testing::TestWithParam<TLayoutOnly> {};

TEST_P(PackReferenceTest, SameBytesAndClipCountAsThePlainLoop) {
    const auto& C = GetParam();
    const uint32_t Channels = C.Format.Channels;
    // Values around both limits, ordinary ones and a few that are not numbers.
    std::vector<double> Pool;
    // One integer step in units of full scale: 2^-15 for 16 bits, 2^-31 for 32 bits.
    const double Step = std::ldexp(1.0, 1 - 8 * C.Width);
    // Half steps from 1.5 steps inside to 1.5 steps beyond each limit, where truncation and
    // clipping change their outcome.
    for (const double Edge : {1.0, -1.0})
        for (int i = -3; i <= 3; ++i)
            Pool.push_back(Edge + i * Step / 2);
    for (const double V : {0.0, 0.3, -0.7, 1.0000001, -1.0000001, 3.0, -3.0, Inf, -Inf, NaN})
        Pool.push_back(V);
    // A fixed linear congruential sequence: the top 24 bits over 2^24 lie in [0, 1), so each value
    // lies in [-1.2, 1.2), and the run is the same every time.
    uint32_t Seed = 12345;
    for (int i = 0; i < 200; ++i) {
        Seed = Seed * 1664525u + 1013904223u;
        Pool.push_back((static_cast<double>(Seed >> 8) / 16777216.0) * 2.4 - 1.2);
    }

    // Frames 1 to 20 one by one, then 45, 70 and so on to 270.
    for (uint32_t Frames = 1; Frames <= 270; Frames += (Frames < 20 ? 1 : 25)) {
        std::vector<double> L(Frames), R(Frames);
        for (uint32_t k = 0; k < Frames; ++k) {
            // Different strides and offsets give the two channels different values and each length
            // a different mix.
            L[k] = Pool[(k * 7 + Frames) % Pool.size()];
            R[k] = Pool[(k * 13 + 3 * Frames) % Pool.size()];
        }
        uint32_t ExpectedClipped = 0;
        TBytes Expected;
        // Expected bytes are interleaved: each frame holds the left sample, then the right one in
        // stereo.
        for (uint32_t k = 0; k < Frames; ++k)
            for (uint32_t c = 0; c < Channels; ++c)
                PutInt(Expected, ReferenceSample(c == 0 ? L[k] : R[k], C.Width, ExpectedClipped),
                       C.Width);
        // Got holds exactly Frames × block align bytes, the length passed to PackBlock.
        TBytes Got(Expected.size());
        const TPackResult Result = PackBlock(C.Format, L.data(), R.data(), Got.data(),
                                             static_cast<uint32_t>(Got.size()), Frames);
        ASSERT_EQ(Result.Frames, Frames);
        EXPECT_EQ(Got, Expected) << Frames << " frames";
        EXPECT_EQ(Result.Clipped, ExpectedClipped) << Frames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackReferenceTest,
                         testing::Values(TLayoutOnly{"Int16Mono", {2, 1, 1}, 2},
                                         TLayoutOnly{"Int24Mono", {3, 1, 1}, 3},
                                         TLayoutOnly{"Int32Mono", {4, 1, 1}, 4},
                                         TLayoutOnly{"Int16Stereo", {4, 2, 1}, 2},
                                         TLayoutOnly{"Int24Stereo", {6, 2, 1}, 3},
                                         TLayoutOnly{"Int32Stereo", {8, 2, 1}, 4}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// 16777217 is 2^24 + 1; as a 32-bit sample it reads as 2^-7 = 0.0078125, losing its lowest bit,
// and 2147483647 reads as exactly 1.0, which packs back to 2147483647.
TEST(UnpackTest, ThirtyTwoBitKeepsTwentyFourSignificantBits) {
    TBytes B;
    PutInt(B, 16777217, 4);
    PutInt(B, 2147483647, 4);
    double L[2] = {};
    // Eight bytes make two mono 32-bit frames; there is no right array.
    ASSERT_EQ(UnpackBlock({4, 1, 1}, B.data(), 8, L, nullptr, 2).Frames, 2u);
    EXPECT_EQ(L[0], 0.0078125);
    EXPECT_EQ(L[1], 1.0);
    uint8_t Out[4];
    PackBlock({4, 1, 1}, &L[1], nullptr, Out, 4, 1);
    EXPECT_EQ(GetInt(Out, 4), 2147483647);
}

// Float picks float bytes over integers; Stereo decides how each expected value maps to the left
// or right array.
struct TLayoutCase {
    const char* Name;
    TSampleFormat Format;
    int Width;
    bool Float;
    bool Stereo;
};

void PrintTo(const TLayoutCase& C, std::ostream* Os) {
    *Os << C.Name << " (" << FormatText(C.Format) << ")";
}

class LayoutTest : public testing::TestWithParam<TLayoutCase> {};

// Samples built independently of the code under test: integers scaled by
// 2^(N-1), floats as they are; a full round trip gives the same bytes.
TEST_P(LayoutTest, UnpacksReferenceValuesAndPacksBackIdentically) {
    const auto& C = GetParam();
    const int64_t Scale = int64_t{1} << (8 * C.Width - 1);
    // Both extremes of the range, zero, ±1 and values that are not simple fractions.
    const std::vector<int64_t> Ints = {0, 1, -1, Scale - 1, -Scale, Scale / 3, -Scale / 5, 12345};
    // Floats past ±1 (1.5, -3e5) must read back and pack unchanged, as float output does not clip.
    const std::vector<float> Floats = {0.0f, 0.5f, -0.25f, 1.5f, -3.0e5f, 1e-8f, 0.1f, -1.0f};
    TBytes Buf;
    std::vector<double> Expected;
    // Eight samples per case: eight mono frames or four stereo frames.
    for (size_t i = 0; i < Ints.size(); ++i) {
        if (C.Float) {
            // The float's bit pattern goes out as a 4-byte little-endian integer.
            uint32_t U;
            std::memcpy(&U, &Floats[i], 4);
            PutInt(Buf, U, 4);
            Expected.push_back(Floats[i]);
        } else {
            // 32-bit values with more than 24 significant bits do not round trip.
            const int64_t V = C.Width == 4 ? Ints[i] & ~int64_t{0xFF} : Ints[i];
            PutInt(Buf, V, C.Width);
            Expected.push_back(static_cast<double>(V) / static_cast<double>(Scale));
        }
    }
    // E.g. 24-bit stereo: 8 samples of 3 bytes make 24 bytes, over a block align of 6 gives 4
    // frames.
    const uint32_t Frames = static_cast<uint32_t>(Buf.size() / C.Format.BlockAlign);
    std::vector<double> L(Frames), R(Frames);
    const TUnpackResult U = UnpackBlock(C.Format, Buf.data(), static_cast<uint32_t>(Buf.size()),
                                        L.data(), R.data(), Frames);
    ASSERT_EQ(U.Frames, Frames);
    EXPECT_EQ(U.NonFinite, 0u);
    for (size_t i = 0; i < Expected.size(); ++i) {
        // Even positions are left samples and odd positions right ones in stereo.
        const double Got = C.Stereo ? (i % 2 == 0 ? L[i / 2] : R[i / 2]) : L[i];
        EXPECT_EQ(Got, Expected[i]) << i;
    }
    // No integer value reaches +full scale (the largest is Scale - 1), so nothing clips and the
    // bytes match exactly.
    TBytes Out(Buf.size());
    const TPackResult P = PackBlock(C.Format, L.data(), R.data(), Out.data(),
                                    static_cast<uint32_t>(Out.size()), Frames);
    EXPECT_EQ(P.Frames, Frames);
    EXPECT_EQ(P.Clipped, 0u);
    EXPECT_EQ(Out, Buf);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         testing::Values(TLayoutCase{"Int16Mono", {2, 1, 1}, 2, false, false},
                                         TLayoutCase{"Int24Mono", {3, 1, 1}, 3, false, false},
                                         TLayoutCase{"Int32Mono", {4, 1, 1}, 4, false, false},
                                         TLayoutCase{"FloatMono", {4, 1, 3}, 4, true, false},
                                         TLayoutCase{"Int16Stereo", {4, 2, 1}, 2, false, true},
                                         TLayoutCase{"Int24Stereo", {6, 2, 1}, 3, false, true},
                                         TLayoutCase{"Int32Stereo", {8, 2, 1}, 4, false, true},
                                         TLayoutCase{"FloatStereo", {8, 2, 3}, 4, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Six 16-bit samples fill 12 bytes, but only 10 are passed.
TEST(UnpackTest, CutFrameIsConvertedFromTheBufferBytes) {
    TBytes B;
    for (int v : {100, -100, 200, -200, 300, -300})
        PutInt(B, v, 2);
    double L[4] = {}, R[4] = {};
    // A length of 10 at a block align of 4 ends inside the third frame; the call still counts and
    // fills that frame and leaves the fourth slot as it was.
    ASSERT_EQ(UnpackBlock({4, 2, 1}, B.data(), 10, L, R, 4).Frames, 3u);
    EXPECT_EQ(L[2], 300.0 / 32768);
    EXPECT_EQ(R[2], -300.0 / 32768);
    EXPECT_EQ(L[3], 0.0); // untouched
}

// Three of the four float samples are NaN or infinite.
TEST(UnpackTest, NonFiniteFloatsBecomeZeroAndAreCounted) {
    const float Values[] = {std::numeric_limits<float>::quiet_NaN(), 0.25f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    uint8_t B[16];
    std::memcpy(B, Values, sizeof B);
    double L[2] = {}, R[2] = {};
    // Two stereo float frames: NaN and both infinities become 0 and count 3, while 0.25 passes
    // unchanged.
    const TUnpackResult U = UnpackBlock({8, 2, 3}, B, 16, L, R, 2);
    EXPECT_EQ(U.Frames, 2u);
    EXPECT_EQ(U.NonFinite, 3u);
    EXPECT_EQ(L[0], 0.0);
    EXPECT_EQ(R[0], 0.25);
    EXPECT_EQ(L[1], 0.0);
    EXPECT_EQ(R[1], 0.0);
}

// Float output saturates only at the float range: NaN becomes 0, infinities and -1e300 become
// ±FLT_MAX, and 1.5 and -7.25 pass unchanged.
TEST(PackTest, FloatOutputIsNeverClippedInRangeAndNeverNonFinite) {
    const double Y[] = {1.5, -7.25, NaN, Inf, -1e300};
    const float Expected[] = {1.5f, -7.25f, 0.0f, FLT_MAX, -FLT_MAX};
    uint8_t B[20];
    const TPackResult R = PackBlock({4, 1, 3}, Y, nullptr, B, 20, 5);
    ASSERT_EQ(R.Frames, 5u);
    EXPECT_EQ(R.Clipped, 0u) << "float output has no full scale to clip at";
    float Got[5];
    std::memcpy(Got, B, sizeof Got);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Got[i], Expected[i]) << i;
}

TEST(PackTest, ArraysBoundTheFramesAndMissingArraysConvertNothing) {
    const double Y[2] = {0.5, 0.5};
    uint8_t B[16] = {};
    // The buffer holds four frames, but the count of 2 bounds the frames converted.
    EXPECT_EQ(PackBlock({4, 2, 1}, Y, Y, B, 16, 2).Frames, 2u);
    // Stereo needs both arrays; with the right array missing, nothing is converted.
    EXPECT_EQ(PackBlock({4, 2, 1}, Y, nullptr, B, 16, 2).Frames, 0u);
    // An align of 5 is not a whole number of samples for two channels.
    EXPECT_EQ(PackBlock({5, 2, 1}, Y, Y, B, 15, 2).Frames, 0u);
    double L[2], R[2];
    EXPECT_EQ(UnpackBlock({4, 2, 1}, B, 16, L, nullptr, 2).Frames, 0u);
    // An align of 1 means 8-bit samples, which convert to nothing.
    EXPECT_EQ(UnpackBlock({1, 1, 1}, B, 16, L, R, 2).Frames, 0u);
}

// A layout check: Error is a piece of the expected message, or null when the check accepts the
// layout.
struct TCheckLayoutCase {
    const char* Name;
    TSampleFormat Format;
    uint32_t Bits;
    const char* Error; // substring of the text, or null when accepted
};

void PrintTo(const TCheckLayoutCase& C, std::ostream* Os) {
    *Os << C.Name << " (" << FormatText(C.Format) << ", " << C.Bits
        << " bits): " << (C.Error ? C.Error : "accepted");
}

class CheckSampleLayoutTest : public testing::TestWithParam<TCheckLayoutCase> {};

TEST_P(CheckSampleLayoutTest, Result) {
    const auto& C = GetParam();
    const std::string Text = CheckSampleLayout(C.Format, C.Bits);
    if (!C.Error) {
        EXPECT_EQ(Text, "");
        // Whatever the check accepts, the conversion reads as one whole frame.
        std::vector<uint8_t> B(C.Format.BlockAlign);
        double L[1], R[1];
        EXPECT_EQ(UnpackBlock(C.Format, B.data(), C.Format.BlockAlign, L, R, 1).Frames, 1u);
    } else {
        EXPECT_NE(Text.find(C.Error), std::string::npos) << Text;
    }
}

// 20 valid bits in 3-byte samples are accepted; 16 bits in 4 bytes, 64-bit integers, 16-bit
// floats, 8-bit samples, channel counts other than 1 or 2, and tag 0xFFFE are rejected.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CheckSampleLayoutTest,
    testing::Values(TCheckLayoutCase{"Int16Mono", {2, 1, 1}, 16, nullptr},
                    TCheckLayoutCase{"Int16Stereo", {4, 2, 1}, 16, nullptr},
                    TCheckLayoutCase{"Int20In24", {6, 2, 1}, 20, nullptr},
                    TCheckLayoutCase{"Int32Mono", {4, 1, 1}, 32, nullptr},
                    TCheckLayoutCase{"FloatStereo", {8, 2, 3}, 32, nullptr},
                    TCheckLayoutCase{"NoChannels", {2, 0, 1}, 16, "Only 1 or 2 channels"},
                    TCheckLayoutCase{"ThreeChannels", {6, 3, 1}, 16, "Only 1 or 2 channels"},
                    TCheckLayoutCase{"EightBitMono", {1, 1, 1}, 8, "8 bit"},
                    TCheckLayoutCase{"EightBitStereo", {2, 2, 1}, 8, "8 bit"},
                    TCheckLayoutCase{"AlignNotWholeSamples", {5, 2, 1}, 16, "sample layout"},
                    TCheckLayoutCase{"SixteenBitsInFourBytes", {4, 1, 1}, 16, "sample layout"},
                    TCheckLayoutCase{"SixtyFourBitInt", {8, 1, 1}, 64, "sample layout"},
                    TCheckLayoutCase{"FloatSixteen", {2, 1, 3}, 16, "float"},
                    TCheckLayoutCase{"Extensible", {4, 2, 0xFFFE}, 16, "audio format"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
