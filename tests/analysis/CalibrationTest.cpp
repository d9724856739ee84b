#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "Calibration.h"
#include "ChannelLevels.h"
#include "LevelProposal.h"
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

// --- the level a tape was made at, from its line-up tone ---

constexpr double ToneSeconds = 2.0;

std::vector<double> Encode(const std::vector<double>& X, uint32_t Rate, TDecodeMode Mode,
                           double LevelDb) {
    THighComEncoder enc;
    enc.Configure(static_cast<int32_t>(Rate), 1, ModeValue(Mode));
    enc.SetLevel(LevelDb);
    std::vector<double> e(X.size());
    enc.Process(X.data(), nullptr, e.data(), nullptr, static_cast<uint32_t>(X.size()));
    return e;
}

// A tape made at reference level LevelDb: a line-up tone ToneLevelDb from the
// reference (its peak at LevelDb + ToneLevelDb dBFS), through the compander
// or flat.
std::vector<double> LineUpTape(uint32_t Rate, double FrequencyHz, TDecodeMode Mode,
                               const TToneRule& Rule, double LevelDb,
                               double Seconds = ToneSeconds) {
    const std::vector<double> tone =
        SineTone(Rate, FrequencyHz, LevelDb + Rule.ToneLevelDb, Seconds);
    return Rule.Recording == TToneRecording::Encoded ? Encode(tone, Rate, Mode, LevelDb) : tone;
}

using TRuleCase = std::tuple<TDecodeMode, uint32_t, double, TToneRecording, double>;

class RuleTest : public testing::TestWithParam<TRuleCase> {};

// Every mode, rate, common line-up frequency (and one at each edge), either
// way of recording and with an offset: the level the tape was made at comes
// back within 0.05 dB, on a level off the grid's tenths.
TEST_P(RuleTest, GivesBackTheLevelTheTapeWasMadeAt) {
    const auto [mode, rate, hz, recording, offset] = GetParam();
    // Off the grid's tenths, and low enough that no encoded tone clips.
    const double level = -16.37;
    const TToneRule rule{recording, offset};
    const std::vector<double> tape = LineUpTape(rate, hz, mode, rule, level);
    const TSignalView v{rate, 1, {tape}};
    const TCalibration cal = Calibrate(v, mode, rule);
    ASSERT_EQ(cal.Error, "");
    EXPECT_TRUE(cal.Warnings.empty()) << cal.Warnings[0].Text;
    const TChannelLevel& l = cal.Channel[0];
    ASSERT_TRUE(l.Found);
    EXPECT_NEAR(l.ExactDb, level, 0.05);
    EXPECT_DOUBLE_EQ(l.GridDb, -16.4);
    EXPECT_LE(l.EngineRuns, recording == TToneRecording::Encoded ? 8 : 0);
    // The peak the rule read: the tone's own, decoded or as recorded.
    EXPECT_NEAR(l.PeakDb, level + offset, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, RuleTest,
    testing::Combine(testing::Values(TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two),
                     testing::Values(44100u, 48000u, 96000u),
                     testing::Values(100.0, 315.0, 400.0, 1000.0, 3150.0, 8000.0),
                     testing::Values(TToneRecording::Encoded, TToneRecording::Flat),
                     testing::Values(0.0, -6.0)),
    [](const auto& I) {
        return std::string(ModeName(std::get<0>(I.param))) + "_" +
               std::to_string(std::get<1>(I.param)) + "_" + NameText(std::get<2>(I.param)) + "Hz_" +
               std::string(ToneRecordingInfo(std::get<3>(I.param)).Name) + "_" +
               NameText(std::get<4>(I.param));
    });

// The engine's convention, which the rule rests on: the compander leaves a
// low tone with its peak at L dBFS as it is when its level is L (encoded and
// flat are the same there), and at 315 Hz the band-1 meters read 0 dB on it.
// (Lower tones read less on the meters, higher ones more: the detector is
// weighted, which is why a meter reading is no rule for a level.)
TEST(RuleTest, ToneAtTheLevelPassesTheCompanderUnchanged) {
    const uint32_t rate = 48000;
    const double level = -8.0;
    for (const TDecodeMode mode : {TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two}) {
        for (const double hz : {50.0, 100.0, 200.0, 315.0, 400.0}) {
            const std::vector<double> x = SineTone(rate, hz, level, 2.0);
            const std::vector<double> e = Encode(x, rate, mode, level);
            EXPECT_NEAR(MaxAbsDb(e, rate, 1.0, 2.0), level, 0.25) << ModeName(mode) << " " << hz;
        }
        const std::vector<double> x = SineTone(rate, 315.0, level, 1.5);
        EXPECT_NEAR(ReferenceReadings(x, x, rate, mode, level).Left, 0.0, 0.15) << ModeName(mode);
    }
}

// The decoder scales: a tape k dB louder in the file was made at a level k
// dB higher, whichever way its tone was recorded.
TEST(RuleTest, LevelFollowsTheToneDbForDb) {
    const uint32_t rate = 48000;
    for (const TDecodeMode mode : {TDecodeMode::Early, TDecodeMode::Two})
        for (const auto& info : ToneRecordings)
            for (const double k : {3.0, -2.5, 0.7}) {
                const TToneRule rule{info.Recording, 0.0};
                std::vector<double> a = LineUpTape(rate, 1000, mode, rule, -14.0);
                std::vector<double> b = a;
                for (double& x : b)
                    x *= std::pow(10.0, k / 20.0);
                const TCalibration ca = Calibrate({rate, 1, {a}}, mode, rule);
                const TCalibration cb = Calibrate({rate, 1, {b}}, mode, rule);
                ASSERT_TRUE(ca.Channel[0].Found && cb.Channel[0].Found);
                EXPECT_NEAR(cb.Channel[0].ExactDb - ca.Channel[0].ExactDb, k, 0.005)
                    << ModeName(mode) << " " << info.Name << " " << k;
            }
}

// --- through a file: the level a tone was encoded at ---

enum class TStorage { Int16, Int24, Float };

TAudioFormat FormatFor(uint32_t Rate, TStorage S) {
    switch (S) {
    case TStorage::Int16:
        return PcmFormat(Rate, 2, 16);
    case TStorage::Int24:
        return PcmFormat(Rate, 2, 24);
    case TStorage::Float:
        return PcmFormat(Rate, 2, 32, TSampleEncoding::Float);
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

using TEncodedCase = std::tuple<TDecodeMode, uint32_t, TStorage>;

class EncodedToneTest : public testing::TestWithParam<TEncodedCase> {};

// A 1 kHz tone encoded at level L, stored as a file and read back through
// the program's reader, calibrates back to L: the quantisation of a 16-bit
// file moves it by far less than the grid's step.
TEST_P(EncodedToneTest, GivesBackTheEncodingLevel) {
    const auto [mode, rate, storage] = GetParam();
    // A level per mode, away from the grid's tenths.
    const double level = mode == TDecodeMode::Early   ? -6.27
                         : mode == TDecodeMode::Later ? -12.04
                                                      : -15.55;
    const std::vector<double> e = LineUpTape(rate, 1000, mode, {}, level, 1.6);
    TTempDir dir;
    const std::string path = dir.Write("enc.wav", SignalWavBytes(FormatFor(rate, storage), e, e));

    TToneRequest whole;
    whole.Search = false;
    whole.LengthSeconds = 1.6;
    const TToneFile file = MeasureToneFile(path, whole);
    ASSERT_EQ(file.Error, "");
    const TCalibration cal = Calibrate(file.Stretch.View(), mode);
    ASSERT_EQ(cal.Error, "");
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_TRUE(cal.Channel[ch].Found);
        EXPECT_NEAR(cal.Channel[ch].ExactDb, level, 0.02) << ch;
    }
    EXPECT_NEAR(cal.SharedDb, level, 0.051);
}

INSTANTIATE_TEST_SUITE_P(
    ModesRatesFormats, EncodedToneTest,
    testing::Combine(testing::Values(TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two),
                     testing::Values(32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u),
                     testing::Values(TStorage::Int16, TStorage::Int24, TStorage::Float)),
    [](const auto& I) {
        return std::string(ModeName(std::get<0>(I.param))) + "_" +
               std::to_string(std::get<1>(I.param)) + "_" + StorageName(std::get<2>(I.param));
    });

// --- levels off the slider, channels apart, and what gives no level ---

struct TRangeCase {
    const char* Name;
    TToneRule Rule;
    double LeftLevelDb, RightLevelDb; // the tape's levels; NaN: the channel is silent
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
// a channel that gives no level says why; channels apart by more than 0.3 dB
// are worth setting one by one. A found level decodes the tone to its peak.
TEST_P(RangeTest, FlagsWhatTheSliderCannotTake) {
    const TRangeCase& c = GetParam();
    const uint32_t rate = 48000;
    const TDecodeMode mode = TDecodeMode::Early;
    auto channel = [&](double Level) {
        return std::isnan(Level) ? Silence(rate, ToneSeconds)
                                 : LineUpTape(rate, 1000, mode, c.Rule, Level);
    };
    TStereoSignal s;
    s.Rate = rate;
    s.Append(channel(c.LeftLevelDb), channel(c.RightLevelDb));
    const TCalibration cal = Calibrate(s.View(), mode, c.Rule);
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
        EXPECT_NEAR(l.ExactDb, ch == 0 ? c.LeftLevelDb : c.RightLevelDb, 0.05) << ch;
        if (l.Range == TLevelRange::Above) {
            EXPECT_GT(l.GridDb, SliderMaxDb);
        } else if (l.Range == TLevelRange::Below) {
            EXPECT_LT(l.GridDb, SliderMinDb);
        }
        if (c.Rule.Recording == TToneRecording::Encoded) {
            // Decoded at the level found, the tone's settled peak is where the rule puts it.
            const std::vector<double> y =
                DecodeChannel(ch == 0 ? s.Left : s.Right, rate, mode, l.ExactDb);
            EXPECT_NEAR(MaxAbsDb(y, rate, 1.0, ToneSeconds), l.ExactDb + c.Rule.ToneLevelDb, 0.05)
                << ch;
        }
    }
}

constexpr TToneRule Encoded{TToneRecording::Encoded, 0.0};
constexpr TToneRule Flat{TToneRecording::Flat, 0.0};

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    testing::Values(TRangeCase{"Inside",
                               Encoded,
                               -12,
                               -12.2,
                               TLevelRange::Inside,
                               TLevelRange::Inside,
                               true,
                               true,
                               {},
                               false},
                    TRangeCase{"ApartBy0p5",
                               Encoded,
                               -12,
                               -12.5,
                               TLevelRange::Inside,
                               TLevelRange::Inside,
                               true,
                               true,
                               {},
                               true},
                    TRangeCase{"FlatApartBy0p5",
                               Flat,
                               -12,
                               -12.5,
                               TLevelRange::Inside,
                               TLevelRange::Inside,
                               true,
                               true,
                               {},
                               true},
                    // Encoded above full scale, so it clips as well.
                    TRangeCase{"RightAbove",
                               Encoded,
                               -12,
                               1.5,
                               TLevelRange::Inside,
                               TLevelRange::Above,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange, TWarningKind::EncodedToneClips},
                               true},
                    TRangeCase{"BothBelow",
                               Encoded,
                               -30,
                               -30,
                               TLevelRange::Below,
                               TLevelRange::Below,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange, TWarningKind::LevelOutOfRange},
                               false},
                    TRangeCase{"FlatOffsetAbove",
                               {TToneRecording::Flat, -6.0},
                               2.0,
                               2.0,
                               TLevelRange::Above,
                               TLevelRange::Above,
                               true,
                               true,
                               {TWarningKind::LevelOutOfRange, TWarningKind::LevelOutOfRange},
                               false},
                    // A tone 30 dB above a reference beyond the search's reach.
                    TRangeCase{"BeyondTheSearch",
                               {TToneRecording::Encoded, 30.0},
                               -70,
                               -70,
                               TLevelRange::Below,
                               TLevelRange::Below,
                               false,
                               false,
                               {TWarningKind::LevelUnreachable, TWarningKind::LevelUnreachable},
                               false},
                    TRangeCase{"SilentRight",
                               Encoded,
                               -12,
                               NAN,
                               TLevelRange::Inside,
                               TLevelRange::Below,
                               true,
                               false,
                               {TWarningKind::LevelUnreachable},
                               false}),
    [](const auto& I) { return std::string(I.param.Name); });

// The one-slider level with a channel that gives none is the other's.
TEST(CalibrateTest, SharedLevelWithOneChannel) {
    const TStereoSignal s = StereoTone(48000, 1000, -12, -300, 2.0);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Early);
    ASSERT_TRUE(cal.Channel[0].Found);
    EXPECT_EQ(cal.Channel[1].EngineRuns, 0) << "silence is not searched";
    EXPECT_TRUE(cal.SharedFound);
    EXPECT_EQ(cal.SharedDb, cal.Channel[0].GridDb);
    EXPECT_FALSE(cal.PerChannel);
    ASSERT_EQ(cal.Warnings.size(), 1u);
    EXPECT_EQ(cal.Warnings[0].Text,
              "The right channel holds no tone (below -60.0 dBFS): it gives no level");
}

// A mono stretch gives one channel.
TEST(CalibrateTest, Mono) {
    TStereoSignal s;
    s.Channels = 1;
    s.Left = LineUpTape(s.Rate, 400, TDecodeMode::Later, {}, -14.0);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Later);
    EXPECT_EQ(cal.Channels, 1u);
    ASSERT_TRUE(cal.Channel[0].Found);
    EXPECT_FALSE(cal.Channel[1].Found);
    EXPECT_EQ(cal.SharedDb, -14.0);
    EXPECT_NEAR(cal.Channel[0].ExactDb, -14.0, 0.01);
}

// A stretch shorter than the decoder needs is still read, over its second
// half, and says so; a flat tone needs no decode and no settling.
TEST(CalibrateTest, ShortStretchWarns) {
    const TStereoSignal s = StereoTone(44100, 1000, -12, -12, 0.8);
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Two);
    EXPECT_EQ(Kinds(cal.Warnings), std::multiset{TWarningKind::StretchTooShort});
    ASSERT_EQ(cal.Warnings.size(), 1u);
    EXPECT_EQ(cal.Warnings[0].Text,
              "The stretch is 0.8 s long; the decoder needs 0.5 s to settle and 0.5 s more to be "
              "read");
    EXPECT_TRUE(cal.Channel[0].Found);
    const TCalibration flat = Calibrate(s.View(), TDecodeMode::Two, Flat);
    EXPECT_TRUE(flat.Warnings.empty());
    EXPECT_NEAR(flat.Channel[0].ExactDb, -12.0, 0.001);
}

// An encoded tone that clips in the file does not decode back to its level:
// the level comes with a warning that says so.
TEST(CalibrateTest, ClippedEncodedToneWarns) {
    const uint32_t rate = 48000;
    std::vector<double> e = LineUpTape(rate, 1000, TDecodeMode::Later, {}, 2.0);
    ASSERT_GT(*std::max_element(e.begin(), e.end()), 1.0);
    e = HardClip(e, 1.0);
    const TCalibration cal = Calibrate({rate, 1, {e}}, TDecodeMode::Later);
    EXPECT_EQ(Kinds(cal.Warnings),
              (std::multiset{TWarningKind::EncodedToneClips, TWarningKind::LevelOutOfRange}));
    // Flat, the same samples are only a loud tone.
    EXPECT_EQ(Kinds(Calibrate({rate, 1, {e}}, TDecodeMode::Later, Flat).Warnings),
              std::multiset{TWarningKind::LevelOutOfRange});
}

// A stop request ends the search at the next block and gives no level.
TEST(CalibrateTest, StopsWhenAsked) {
    const TStereoSignal s = StereoTone(48000, 1000, -12, -12, 2.0);
    const std::atomic<bool> stop{true};
    const TCalibration cal = Calibrate(s.View(), TDecodeMode::Two, {}, &stop);
    EXPECT_TRUE(cal.Stopped);
    EXPECT_FALSE(cal.Error.empty());
    EXPECT_FALSE(cal.SharedFound);
    EXPECT_FALSE(cal.Channel[0].Found);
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
            "Not supported sampling rate: 22050 Hz (32000, 44100, 48000, 88200, 96000, 176400 and "
            "192000 Hz are accepted)"},
        TRefusedCase{"ThreeChannels",
                     {48000, 3, {OneSecond, OneSecond}},
                     "Only 1 or 2 channels can be calibrated"},
        TRefusedCase{"Empty", {48000, 1, {}}, "The stretch holds no samples"},
        TRefusedCase{"Uneven",
                     {48000, 2, {OneSecond, HalfSecond}},
                     "The channels of the stretch differ in length"}),
    [](const auto& I) { return std::string(I.param.Name); });

// --- the decode the search runs ---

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
    double OffLevelDb; // the decode's distance from the level found
};

void PrintTo(const TSettlingCase& C, std::ostream* Os) {
    *Os << ModeName(C.Mode) << " " << C.Rate << " Hz, " << C.FrequencyHz << " Hz, " << C.OffLevelDb
        << " dB off";
}

class SettlingTest : public testing::TestWithParam<TSettlingCase> {};

// Half a second is enough: an encoded tone that starts abruptly at its
// peak, decoded at the level found and 6 dB to either side, has the same
// peak between 0.5 s and 1 s as between 2 s and 3 s.
TEST_P(SettlingTest, SettledAfterHalfASecond) {
    const TSettlingCase& c = GetParam();
    // A cosine: the first sample is the peak, the hardest start.
    const size_t quarter = static_cast<size_t>(std::llround(c.Rate / c.FrequencyHz / 4.0));
    std::vector<double> x = SineTone(c.Rate, c.FrequencyHz, -12, 3.0 + 1.0 / c.FrequencyHz);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(quarter));
    x = Encode(x, c.Rate, c.Mode, -12.0);
    const TCalibration cal = Calibrate({c.Rate, 1, {x}}, c.Mode);
    ASSERT_TRUE(cal.Channel[0].Found);
    const std::vector<double> y =
        DecodeChannel(x, c.Rate, c.Mode, cal.Channel[0].ExactDb + c.OffLevelDb);
    EXPECT_NEAR(MaxAbsDb(y, c.Rate, SettleSeconds, 1.0), MaxAbsDb(y, c.Rate, 2.0, 3.0), 0.01);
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

// The decoded peak less the level falls as the level rises, by 1 dB per dB
// where the expander is linear and 2 where it expands: one level meets any aim.
TEST(ReadingTest, DecodedPeakLessLevelFalls) {
    const uint32_t rate = 44100;
    const std::vector<double> x = SineTone(rate, 400, -12, 1.5);
    for (const TDecodeMode mode : {TDecodeMode::Early, TDecodeMode::Later, TDecodeMode::Two}) {
        double last = INFINITY;
        for (double level = -40.0; level <= 10.0; level += 2.5) {
            const double d = DecodedPeakDb(x, rate, mode, level) - level;
            if (std::isfinite(last)) {
                EXPECT_GT(last - d, 2.5 * 0.9) << ModeName(mode) << " " << level;
                EXPECT_LT(last - d, 2.5 * 2.1) << ModeName(mode) << " " << level;
            }
            last = d;
        }
    }
}

// The level named for two channels is where the window's slider goes for
// them, on the command line as in the dialog: -7.06 and -6.56 dB exactly are
// -7.1 and -6.6 on the grid, and the slider between them -6.9 (their exact
// mean, -6.81, would say -6.8).
TEST(ProposalTest, HeadlineIsTheSlidersPlace) {
    TToneFile tone;
    tone.Measurement.Found = true;
    TCalibration c;
    c.Channels = 2;
    c.SharedFound = true;
    c.PerChannel = true;
    const double exact[2] = {-7.06, -6.56};
    for (int ch = 0; ch < 2; ++ch) {
        c.Channel[ch].Found = true;
        c.Channel[ch].ExactDb = exact[ch];
        c.Channel[ch].GridDb = SliderGrid(exact[ch]);
    }
    c.SharedDb = SliderGrid((exact[0] + exact[1]) / 2);
    const TLevelProposal p = ProposeToneLevels(tone, c);
    ASSERT_TRUE(p.Usable());
    EXPECT_EQ(p.LeftTenths, -71);
    EXPECT_EQ(p.RightTenths, -66);
    EXPECT_EQ(p.HeadlineTenths, -69);
    EXPECT_EQ(p.HeadlineTenths, SliderBalanceFor({-71, -66}).SliderTenths);
    c.PerChannel = false;
    EXPECT_EQ(ProposeToneLevels(tone, c).HeadlineTenths, -68);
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
