#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "Calibration.h"
#include "SignalWav.h"
#include "TestNames.h"
#include "ToneFile.h"
#include "ToneSignals.h"
#include "WavBytes.h"
#include "highcomencoder.h"

namespace {

const char* ModeName(TDecodeMode M) {
    return DecodeModeInfo(M).Name.data();
}

TStereoSignal StereoTone(uint32_t Rate, double FrequencyHz, double LeftDbfs, double RightDbfs,
                         double Seconds) {
    TStereoSignal s;
    s.Rate = Rate;
    s.Append(SineTone(Rate, FrequencyHz, LeftDbfs, Seconds),
             SineTone(Rate, FrequencyHz, RightDbfs, Seconds));
    return s;
}

// --- the proposed level settles on the target ---

struct TSettleCase {
    TDecodeMode Mode;
    uint32_t Rate;
    double FrequencyHz;
    double LeftDbfs, RightDbfs;
    double TargetDb;
};

void PrintTo(const TSettleCase& C, std::ostream* Os) {
    *Os << ModeName(C.Mode) << " " << C.Rate << " Hz, " << C.FrequencyHz << " Hz at " << C.LeftDbfs
        << "/" << C.RightDbfs << " dBFS, target " << C.TargetDb;
}

class SettleTest : public testing::TestWithParam<TSettleCase> {};

// The decoder, run as the decode run runs it at the exact level proposed for
// a channel, settles on the target reading: the mean of every sample's
// reading after the settling time, through the engine's right-hand meter
// for the right channel.
TEST_P(SettleTest, ExactLevelSettlesOnTheTarget) {
    const TSettleCase& c = GetParam();
    const TStereoSignal s = StereoTone(c.Rate, c.FrequencyHz, c.LeftDbfs, c.RightDbfs, 2.5);
    const TCalibration cal = Calibrate(s.View(), c.Mode, c.TargetDb);
    ASSERT_EQ(cal.Error, "");
    EXPECT_TRUE(cal.Warnings.empty()) << cal.Warnings[0].Text;
    for (int ch = 0; ch < 2; ++ch) {
        const TChannelLevel& l = cal.Channel[ch];
        ASSERT_TRUE(l.Found) << ch;
        EXPECT_EQ(l.Range, TLevelRange::Inside);
        const TReadings r = ReferenceReadings(s.Left, s.Right, c.Rate, c.Mode, l.ExactDb);
        EXPECT_NEAR(ch == 0 ? r.Left : r.Right, c.TargetDb, 0.05) << ch << " at " << l.ExactDb;
        EXPECT_NEAR(l.ReadingDb, c.TargetDb, ReadingToleranceDb) << ch;
        EXPECT_DOUBLE_EQ(l.GridDb, std::round(l.ExactDb * 10.0) / 10.0) << ch;
        EXPECT_LE(l.EngineRuns, 8) << ch;
    }
    // The shared level is the channels' mean on the grid.
    EXPECT_TRUE(cal.SharedFound);
    EXPECT_DOUBLE_EQ(cal.SharedDb,
                     std::round((cal.Channel[0].ExactDb + cal.Channel[1].ExactDb) * 5.0) / 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, SettleTest,
    testing::Values(TSettleCase{TDecodeMode::Early, 44100, 1000, -12, -12, 0.0},
                    TSettleCase{TDecodeMode::Later, 44100, 400, -15, -15.2, 0.0},
                    TSettleCase{TDecodeMode::Two, 44100, 315, -10, -10.1, 0.0},
                    TSettleCase{TDecodeMode::Early, 48000, 333, -18, -17.9, 0.0},
                    TSettleCase{TDecodeMode::Later, 48000, 1000, -8, -8, 2.0},
                    TSettleCase{TDecodeMode::Two, 48000, 1000, -14, -14.1, -1.5},
                    TSettleCase{TDecodeMode::Later, 96000, 315, -12, -12.2, 0.0},
                    TSettleCase{TDecodeMode::Two, 96000, 400, -9, -9, 0.0}));

// --- a louder tone, a higher level ---

struct TLouderCase {
    TDecodeMode Mode;
    double LouderDb;
};

class LouderToneTest : public testing::TestWithParam<TLouderCase> {};

// The engine sees the samples divided by the level, so a tone k dB louder
// wants a level k dB higher.
TEST_P(LouderToneTest, LevelFollowsTheTone) {
    const auto [mode, k] = GetParam();
    const uint32_t rate = 48000;
    const double base = -16.0;
    TStereoSignal a, b;
    a.Rate = b.Rate = rate;
    a.Channels = b.Channels = 1;
    a.Left = SineTone(rate, 1000, base, 2.0);
    b.Left = SineTone(rate, 1000, base + k, 2.0);
    const TCalibration ca = Calibrate(a.View(), mode), cb = Calibrate(b.View(), mode);
    ASSERT_TRUE(ca.Channel[0].Found && cb.Channel[0].Found);
    ASSERT_EQ(ca.Channel[0].Range, TLevelRange::Inside);
    ASSERT_EQ(cb.Channel[0].Range, TLevelRange::Inside);
    EXPECT_NEAR(cb.Channel[0].ExactDb - ca.Channel[0].ExactDb, k, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LouderToneTest,
    testing::Values(TLouderCase{TDecodeMode::Early, 3.0}, TLouderCase{TDecodeMode::Later, -2.5},
                    TLouderCase{TDecodeMode::Two, 6.0}, TLouderCase{TDecodeMode::Two, 0.7},
                    TLouderCase{TDecodeMode::Early, -0.3}),
    [](const auto& I) {
        return std::string(ModeName(I.param.Mode)) + "_" + NameText(I.param.LouderDb);
    });

// --- through the encoder and a file: the level a tone was encoded at ---

enum class TStorage { Int16, Int24, Float };

TWavFormat FormatFor(uint32_t Rate, TStorage S) {
    switch (S) {
    case TStorage::Int16:
        return {Rate, 2, 16, false};
    case TStorage::Int24:
        return {Rate, 2, 24, false};
    case TStorage::Float:
        return {Rate, 2, 32, true};
    }
    return {};
}

const char* StorageName(TStorage S) {
    switch (S) {
    case TStorage::Int16:
        return "Int16";
    case TStorage::Int24:
        return "Int24";
    case TStorage::Float:
        return "Float";
    }
    return "?";
}

constexpr double EncodedSeconds = 1.6;

std::vector<double> Encode(const std::vector<double>& X, uint32_t Rate, TDecodeMode Mode,
                           double LevelDb) {
    THighComEncoder enc;
    enc.Configure(static_cast<int32_t>(Rate), 1, ModeValue(Mode));
    enc.SetLevel(LevelDb);
    std::vector<double> e(X.size());
    enc.Process(X.data(), nullptr, e.data(), nullptr, static_cast<uint32_t>(X.size()));
    return e;
}

// The encoded tone whose decode at LevelDb reads TargetDb: the clean tone's
// peak level found by the secant method on the reference reading.
std::vector<double> EncodedAtTarget(uint32_t Rate, TDecodeMode Mode, double LevelDb,
                                    double TargetDb) {
    auto reading = [&](double Dbfs, std::vector<double>& E) {
        E = Encode(SineTone(Rate, 1000, Dbfs, EncodedSeconds), Rate, Mode, LevelDb);
        return ReferenceReadings(E, E, Rate, Mode, LevelDb).Left - TargetDb;
    };
    std::vector<double> e;
    double a0 = LevelDb - 6.0, a1 = LevelDb - 3.0;
    double f0 = reading(a0, e), f1 = reading(a1, e);
    for (int i = 0; i < 12 && std::fabs(f1) > 0.002; ++i) {
        const double a2 = a1 - f1 * (a1 - a0) / (f1 - f0);
        a0 = a1;
        f0 = f1;
        a1 = a2;
        f1 = reading(a1, e);
    }
    EXPECT_LT(std::fabs(f1), 0.002) << "no tone reads the target";
    return e;
}

using TEncodedCase = std::tuple<TDecodeMode, uint32_t, TStorage>;

class EncodedToneTest : public testing::TestWithParam<TEncodedCase> {
protected:
    // One search per mode and rate, shared by the three storage formats.
    static const std::vector<double>& Encoded(TDecodeMode Mode, uint32_t Rate, double LevelDb) {
        static std::map<std::tuple<TDecodeMode, uint32_t>, std::vector<double>> cache;
        auto& e = cache[{Mode, Rate}];
        if (e.empty())
            e = EncodedAtTarget(Rate, Mode, LevelDb, 0.0);
        return e;
    }
};

// A clean tone encoded at level L, at the amplitude whose encoded form the
// decoder at L reads as the target, and stored as a file, calibrates back to L.
TEST_P(EncodedToneTest, GivesBackTheEncodingLevel) {
    const auto [mode, rate, storage] = GetParam();
    // A level per mode, away from the grid's tenths.
    const double level = mode == TDecodeMode::Early   ? -6.27
                         : mode == TDecodeMode::Later ? -12.04
                                                      : -15.55;
    const std::vector<double>& e = Encoded(mode, rate, level);
    TTempDir dir;
    const std::string path = dir.Write("enc.wav", SignalWavBytes(FormatFor(rate, storage), e, e));

    TToneRequest whole;
    whole.Search = false;
    whole.LengthSeconds = EncodedSeconds;
    const TToneFile file = MeasureToneFile(path, whole);
    ASSERT_EQ(file.Error, "");
    const TCalibration cal = Calibrate(file.Stretch.View(), mode);
    ASSERT_EQ(cal.Error, "");
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_TRUE(cal.Channel[ch].Found);
        EXPECT_NEAR(cal.Channel[ch].ExactDb, level, 0.1) << ch;
    }
    EXPECT_NEAR(cal.SharedDb, level, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    ModesRatesFormats, EncodedToneTest,
    testing::Combine(testing::Values(TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two),
                     testing::Values(44100u, 48000u, 96000u),
                     testing::Values(TStorage::Int16, TStorage::Int24, TStorage::Float)),
    [](const auto& I) {
        return std::string(ModeName(std::get<0>(I.param))) + "_" +
               std::to_string(std::get<1>(I.param)) + "_" + StorageName(std::get<2>(I.param));
    });

// --- levels off the slider, channels apart, and what cannot be calibrated ---

struct TRangeCase {
    const char* Name;
    double LeftDbfs, RightDbfs;
    double TargetDb;
    TLevelRange Left, Right;
    bool LeftFound, RightFound;
    std::multiset<TWarningKind> Warnings;
    bool PerChannel;
};

void PrintTo(const TRangeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class RangeTest : public testing::TestWithParam<TRangeCase> {};

// A level off the slider is found and flagged with its side, never clamped;
// a reading no level reaches is said so; channels apart by more than 0.3 dB
// are worth setting one by one.
TEST_P(RangeTest, FlagsWhatTheSliderCannotTake) {
    const TRangeCase& c = GetParam();
    const TStereoSignal s = StereoTone(48000, 1000, c.LeftDbfs, c.RightDbfs, 2.0);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Early, c.TargetDb);
    ASSERT_EQ(cal.Error, "");
    EXPECT_EQ(cal.Channel[0].Found, c.LeftFound);
    EXPECT_EQ(cal.Channel[1].Found, c.RightFound);
    EXPECT_EQ(cal.Channel[0].Range, c.Left);
    EXPECT_EQ(cal.Channel[1].Range, c.Right);
    std::string texts;
    for (const auto& w : cal.Warnings)
        texts += w.Text + "\n";
    EXPECT_EQ(Kinds(cal.Warnings), c.Warnings) << texts;
    EXPECT_EQ(cal.PerChannel, c.PerChannel);
    for (int ch = 0; ch < 2; ++ch) {
        const TChannelLevel& l = cal.Channel[ch];
        if (!l.Found)
            continue;
        if (l.Range == TLevelRange::Above) {
            EXPECT_GT(l.GridDb, SliderMaxDb);
        } else if (l.Range == TLevelRange::Below) {
            EXPECT_LT(l.GridDb, SliderMinDb);
        }
        // On the slider or off it, the level is the one that reads the target.
        const TReadings r =
            ReferenceReadings(s.Left, s.Right, 48000, TDecodeMode::Early, l.ExactDb);
        EXPECT_NEAR(ch == 0 ? r.Left : r.Right, c.TargetDb, 0.05) << ch;
    }
}

// At 1000 Hz in the early mode the level for 0 dB is about 2.4 dB above the
// tone's peak level.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    testing::Values(TRangeCase{"Inside",
                               -12,
                               -12.2,
                               0,
                               TLevelRange::Inside,
                               TLevelRange::Inside,
                               true,
                               true,
                               {},
                               false},
                    TRangeCase{"ApartBy0p5",
                               -12,
                               -12.5,
                               0,
                               TLevelRange::Inside,
                               TLevelRange::Inside,
                               true,
                               true,
                               {},
                               true},
                    TRangeCase{"LoudRightAbove",
                               -12,
                               -0.5,
                               0,
                               TLevelRange::Inside,
                               TLevelRange::Above,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange},
                               true},
                    TRangeCase{"QuietBothBelow",
                               -30,
                               -30,
                               0,
                               TLevelRange::Below,
                               TLevelRange::Below,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange, TWarningKind::LevelOutOfRange},
                               false},
                    TRangeCase{"LowTargetAbove",
                               -6,
                               -6,
                               -6,
                               TLevelRange::Above,
                               TLevelRange::Above,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange, TWarningKind::LevelOutOfRange},
                               false},
                    TRangeCase{"TargetBeyondTheMeter",
                               -12,
                               -12,
                               20,
                               TLevelRange::Below,
                               TLevelRange::Below,
                               false,
                               false,
                               {TWarningKind::TargetUnreachable, TWarningKind::TargetUnreachable},
                               false},
                    TRangeCase{"SilentRight",
                               -12,
                               -300,
                               0,
                               TLevelRange::Inside,
                               TLevelRange::Below,
                               true,
                               false,
                               {TWarningKind::TargetUnreachable},
                               false}),
    [](const auto& I) { return std::string(I.param.Name); });

// The one-slider level with a channel that cannot be calibrated is the other's.
TEST(CalibrateTest, SharedLevelWithOneChannel) {
    const TStereoSignal s = StereoTone(48000, 1000, -12, -300, 2.0);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Early);
    ASSERT_TRUE(cal.Channel[0].Found);
    EXPECT_TRUE(cal.SharedFound);
    EXPECT_EQ(cal.SharedDb, cal.Channel[0].GridDb);
    EXPECT_FALSE(cal.PerChannel);
}

// A mono stretch gives one channel.
TEST(CalibrateTest, Mono) {
    TStereoSignal s;
    s.Channels = 1;
    s.Left = SineTone(s.Rate, 400, -14, 2.0);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Later);
    EXPECT_EQ(cal.Channels, 1u);
    ASSERT_TRUE(cal.Channel[0].Found);
    EXPECT_FALSE(cal.Channel[1].Found);
    EXPECT_EQ(cal.SharedDb, cal.Channel[0].GridDb);
    EXPECT_NEAR(
        ReferenceReadings(s.Left, s.Left, s.Rate, TDecodeMode::Later, cal.Channel[0].ExactDb).Left,
        0.0, 0.05);
}

// A stretch shorter than the detector needs is still read, over its second
// half, and says so.
TEST(CalibrateTest, ShortStretchWarns) {
    const TStereoSignal s = StereoTone(44100, 1000, -12, -12, 0.8);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Two);
    EXPECT_EQ(Kinds(cal.Warnings), std::multiset{TWarningKind::StretchTooShort});
    ASSERT_EQ(cal.Warnings.size(), 1u);
    EXPECT_EQ(cal.Warnings[0].Text,
              "The stretch is 0.8 s long; the detector needs 0.5 s to settle and 0.5 s more to be "
              "read");
    EXPECT_TRUE(cal.Channel[0].Found);
}

struct TRefusedCase {
    const char* Name;
    TSignalView View;
    std::string Error;
};

class RefusedTest : public testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedTest, SaysWhy) {
    const TCalibration cal = Calibrate(GetParam().View, TDecodeMode::Later);
    EXPECT_EQ(cal.Error, GetParam().Error);
    EXPECT_FALSE(cal.SharedFound);
    EXPECT_FALSE(cal.Channel[0].Found);
}

const std::vector<double> OneSecond(48000, 0.1), HalfSecond(24000, 0.1), Rate22k(22050, 0.1);

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedTest,
    testing::Values(
        TRefusedCase{
            "Rate",
            {22050, 1, {Rate22k}},
            "Not supported sampling rate: 22050 Hz (44100, 48000 and 96000 Hz are accepted)"},
        TRefusedCase{"ThreeChannels",
                     {48000, 3, {OneSecond, OneSecond}},
                     "Only 1 or 2 channels can be calibrated"},
        TRefusedCase{"Empty", {48000, 1, {}}, "The stretch holds no samples"},
        TRefusedCase{"Uneven",
                     {48000, 2, {OneSecond, HalfSecond}},
                     "The channels of the stretch differ in length"}),
    [](const auto& I) { return std::string(I.param.Name); });

// --- the reading itself ---

// The right channel is read through a mono engine's left chain: the same
// filters and rectifier as the right chain of a stereo engine, so every
// sample's band-1 gain is the same bits.
TEST(ReadingTest, RightChainIsTheLeftChain) {
    for (const TDecodeMode mode : {TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two}) {
        const uint32_t rate = 48000;
        const std::vector<double> l = SineTone(rate, 1000, -12, 0.5);
        const std::vector<double> r =
            Mix(SineTone(rate, 315, -9, 0.5), PinkNoise(rate, -30, 0.5, 3));
        THighComCalc stereo, mono;
        stereo.Configure(rate, 2, ModeValue(mode));
        mono.Configure(rate, 1, ModeValue(mode));
        stereo.SetLevel(-7.3);
        mono.SetLevel(-7.3);
        const uint32_t block = THighComCalc::BlockLength(rate);
        std::vector<double> o1(block), o2(block), o3(block);
        const int right = mode == TDecodeMode::Two ? 6 : 5;
        for (size_t pos = 0; pos < l.size(); pos += block) {
            stereo.Process(&l[pos], &r[pos], o1.data(), o2.data(), block);
            mono.Process(&r[pos], nullptr, o3.data(), nullptr, block);
            for (uint32_t i = 0; i < block; ++i)
                ASSERT_EQ(stereo.WorkBuf(right)[i], mono.WorkBuf(4)[i])
                    << ModeName(mode) << " sample " << pos + i;
        }
        EXPECT_EQ(stereo.Rectifier(right - 4).GainDb(), mono.Rectifier(0).GainDb());
    }
}

struct TSettlingCase {
    TDecodeMode Mode;
    uint32_t Rate;
    double FrequencyHz;
    double OffTargetDb; // the level's distance from the one that reads 0 dB
};

void PrintTo(const TSettlingCase& C, std::ostream* Os) {
    *Os << ModeName(C.Mode) << " " << C.Rate << " Hz, " << C.FrequencyHz << " Hz, " << C.OffTargetDb
        << " dB off";
}

class SettlingTest : public testing::TestWithParam<TSettlingCase> {};

// Half a second is enough: a tone that starts abruptly at its peak, at the
// level that reads the target and 6 dB to either side, reads the same
// between 0.5 s and 1 s as between 2 s and 3 s.
TEST_P(SettlingTest, SettledAfterHalfASecond) {
    const TSettlingCase& c = GetParam();
    // A cosine: the first sample is the peak, the hardest start.
    const size_t quarter = static_cast<size_t>(std::llround(c.Rate / c.FrequencyHz / 4.0));
    std::vector<double> x = SineTone(c.Rate, c.FrequencyHz, -12, 3.0 + 1.0 / c.FrequencyHz);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(quarter));
    const TSignalView v{c.Rate, 1, {x}};
    const TCalibration cal = Calibrate(v, c.Mode);
    ASSERT_TRUE(cal.Channel[0].Found);
    const TReadingTrace t =
        ReadingTrace(x, x, c.Rate, c.Mode, cal.Channel[0].ExactDb + c.OffTargetDb);
    const double early = MeanReading(t.Left, c.Rate, SettleSeconds, 1.0);
    const double late = MeanReading(t.Left, c.Rate, 2.0, 3.0);
    EXPECT_NEAR(early, late, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Starts, SettlingTest,
                         testing::Values(TSettlingCase{TDecodeMode::Early, 44100, 1000, 0},
                                         TSettlingCase{TDecodeMode::Early, 48000, 315, -6},
                                         TSettlingCase{TDecodeMode::Later, 48000, 400, 0},
                                         TSettlingCase{TDecodeMode::Later, 96000, 1000, 6},
                                         TSettlingCase{TDecodeMode::Later, 44100, 315, -6},
                                         TSettlingCase{TDecodeMode::Two, 48000, 1000, 0},
                                         TSettlingCase{TDecodeMode::Two, 44100, 315, 6},
                                         TSettlingCase{TDecodeMode::Two, 96000, 400, -6}));

// The settled reading falls as the level rises, about 1 dB per dB.
TEST(ReadingTest, FallsAsTheLevelRises) {
    const uint32_t rate = 44100;
    const std::vector<double> x = SineTone(rate, 400, -12, 1.5);
    for (const TDecodeMode mode : {TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two}) {
        double last = INFINITY;
        for (double level = -17.5; level <= -2.5; level += 2.5) {
            const double r = SettledReading(x, rate, mode, level);
            EXPECT_LT(r, last) << ModeName(mode) << " " << level;
            if (std::isfinite(last)) {
                EXPECT_NEAR(last - r, 2.5, 0.1) << ModeName(mode) << " " << level;
            }
            last = r;
        }
    }
}

struct TGridCase {
    double Db;
    double Grid;
    TLevelRange Range;
};

class GridTest : public testing::TestWithParam<TGridCase> {};

TEST_P(GridTest, NearestTenthAndItsSide) {
    EXPECT_DOUBLE_EQ(SliderGrid(GetParam().Db), GetParam().Grid);
    EXPECT_EQ(SliderRange(SliderGrid(GetParam().Db)), GetParam().Range);
}

INSTANTIATE_TEST_SUITE_P(Levels, GridTest,
                         testing::Values(TGridCase{-9.63568, -9.6, TLevelRange::Inside},
                                         TGridCase{-12.06195, -12.1, TLevelRange::Inside},
                                         TGridCase{-20.04, -20.0, TLevelRange::Inside},
                                         TGridCase{-20.06, -20.1, TLevelRange::Below},
                                         TGridCase{0.04, 0.0, TLevelRange::Inside},
                                         TGridCase{-0.04, 0.0, TLevelRange::Inside},
                                         TGridCase{0.06, 0.1, TLevelRange::Above},
                                         TGridCase{3.44, 3.4, TLevelRange::Above}),
                         [](const auto& I) { return NameText(I.param.Db); });

} // namespace
