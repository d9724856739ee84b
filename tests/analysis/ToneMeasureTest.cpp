/*
 * Tests tone measurement at several levels: MeasureWindow on single windows, MeasureStretch on
 * given stretches, FindTone's search, the warnings these raise, Calibrate on a stretch that was
 * found, and the WarningName and FrequencyIsFar helpers. Signals are synthetic tones, noise and
 * programme, mostly at 48 kHz. Expected values are either analytic (a sine's RMS is 3.01 dB below
 * its peak) or starts and lengths in seconds converted to frames. The scenario table pairs each
 * signal with its expected warnings as multisets of kinds, so their order does not matter but
 * their counts do.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "Calibration.h"
#include "TestNames.h"
#include "ToneMeasure.h"
#include "ToneSignals.h"
#include "ToneWindow.h"
#include "programme.h"

namespace {

// A sine's RMS is its peak over sqrt 2.
constexpr double SineRmsBelowPeakDb = 3.0102999566398120;

// --- one window ---

struct TWindowCase {
    const char* Name;
    // Builds 0.1 s of signal at the rate given, so that each case runs at all three rates.
    std::function<std::vector<double>(uint32_t)> Make;
    bool Tonal;
    double FrequencyHz; // 0: not checked
};

void PrintTo(const TWindowCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class WindowTest : public testing::TestWithParam<TWindowCase> {};

// A window of tone gives its frequency from the crossings; noise, programme
// and silence are not taken for a tone.
TEST_P(WindowTest, TellsToneFromTheRest) {
    const TWindowCase& c = GetParam();
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        const std::vector<double> x = c.Make(rate);
        // Each signal is 0.1 s long, which matches the window length WindowFrames gives for the
        // rate.
        const TWindowTone w = MeasureWindow(x.data(), WindowFrames(rate));
        // Jitter is printed on failure because it is what decides Tonal.
        EXPECT_EQ(w.Tonal(), c.Tonal) << rate << " Hz, jitter " << w.PeriodJitter();
        if (c.FrequencyHz > 0) {
            // A relative tolerance of 1e-6 allows 1 mHz at 1000 Hz.
            EXPECT_NEAR(w.FrequencyHz(rate), c.FrequencyHz, c.FrequencyHz * 1e-6) << rate;
        }
    }
}

// The tone at -55 dB still counts as tonal and the one at -70 dB does not, so the level floor lies
// between the two.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    testing::Values(
        TWindowCase{"Tone315", [](uint32_t r) { return SineTone(r, 315, -20, 0.1); }, true, 315},
        TWindowCase{"Tone1000", [](uint32_t r) { return SineTone(r, 1000, -3, 0.1); }, true, 1000},
        TWindowCase{"QuietTone", [](uint32_t r) { return SineTone(r, 400, -55, 0.1); }, true, 400},
        TWindowCase{"ToneUnderTheFloor", [](uint32_t r) { return SineTone(r, 400, -70, 0.1); },
                    false, 0},
        TWindowCase{"PinkNoise", [](uint32_t r) { return PinkNoise(r, -20, 0.1, 5); }, false, 0},
        TWindowCase{"Programme", [](uint32_t r) { return MakeProgramme(r, 0.1, 3).Left; }, false,
                    0},
        TWindowCase{"Silence", [](uint32_t r) { return Silence(r, 0.1); }, false, 0}),
    [](const auto& I) { return std::string(I.param.Name); });

// --- a given stretch of clean tone, against the analytic values ---

struct TCleanCase {
    uint32_t Rate;
    uint32_t Channels;
    double FrequencyHz;
    double PeakDbfs;
};

void PrintTo(const TCleanCase& C, std::ostream* Os) {
    *Os << C.Rate << " Hz, " << C.Channels << " ch, " << C.FrequencyHz << " Hz at " << C.PeakDbfs;
}

class CleanToneTest : public testing::TestWithParam<TCleanCase> {};

TEST_P(CleanToneTest, MeasuresFrequencyLevelsAndSteadiness) {
    const TCleanCase& c = GetParam();
    TStereoSignal s;
    s.Rate = c.Rate;
    s.Channels = c.Channels;
    // Silence around the tone, outside the stretch.
    s.Append(Silence(c.Rate, 0.3), Silence(c.Rate, 0.3));
    // 0.3 s of silence, 3 s of tone, then 0.3 s of silence: the tone runs from 0.3 s to 3.3 s, and
    // the stretch from 0.5 s to 3.0 s lies wholly inside it.
    const std::vector<double> tone = SineTone(c.Rate, c.FrequencyHz, c.PeakDbfs, 3.0);
    s.Append(tone, tone);
    s.Append(Silence(c.Rate, 0.3), Silence(c.Rate, 0.3));

    // At 48000 Hz the stretch is StartFrame 24000 and Frames 120000.
    const TToneMeasurement m = MeasureStretch(s.View(), 0.5, 2.5);
    EXPECT_TRUE(m.Found);
    EXPECT_FALSE(m.Searched);
    EXPECT_EQ(m.StartFrame, c.Rate / 2);
    EXPECT_EQ(m.Frames, c.Rate * 5 / 2);
    // gtest streams the message only on failure, and then the list is non-empty, so reading
    // Warnings[0] is within range.
    EXPECT_TRUE(m.Warnings.empty()) << m.Warnings[0].Text;
    EXPECT_NEAR(m.FrequencyHz, c.FrequencyHz, c.FrequencyHz * 1e-5);
    for (uint32_t ch = 0; ch < c.Channels; ++ch) {
        const TChannelTone& t = m.Channel[ch];
        EXPECT_TRUE(t.Tone);
        EXPECT_NEAR(t.FrequencyHz, c.FrequencyHz, c.FrequencyHz * 1e-5);
        // A -12 dB peak gives an RMS of -15.01 dBFS.
        EXPECT_NEAR(t.RmsDbfs, c.PeakDbfs - SineRmsBelowPeakDb, 0.01);
        EXPECT_NEAR(t.PeakDbfs, c.PeakDbfs, 0.01);
        EXPECT_LT(t.LevelSpreadDb, 0.02);
        EXPECT_LT(t.FrequencySpread, 0.01);
        EXPECT_EQ(t.ClippedSamples, 0u);
    }
}

// Levels run from -0.5 dB, near full scale, down to -40 dB.
INSTANTIATE_TEST_SUITE_P(
    Tones, CleanToneTest,
    testing::Values(TCleanCase{44100, 2, 1000, -12}, TCleanCase{44100, 1, 315, -20},
                    TCleanCase{48000, 2, 333, -6}, TCleanCase{48000, 2, 400, -0.5},
                    TCleanCase{96000, 2, 1000, -18}, TCleanCase{96000, 1, 400, -40}));

// --- the search, and the warnings, on signals an archivist meets ---

struct TScenario {
    const char* Name;
    std::function<TStereoSignal()> Make;
    bool Search;          // else the stretch below
    double StartSeconds;  // of the stretch found or given
    double LengthSeconds; // 0: no stretch expected
    // A kind listed twice must be raised twice; stereo cases list a kind once per channel it
    // concerns.
    std::multiset<TWarningKind> Warnings;
    bool Found;
    // Of the calibration on the stretch found, in the default mode.
    std::multiset<TWarningKind> CalibrationWarnings = {};
};

void PrintTo(const TScenario& C, std::ostream* Os) {
    *Os << C.Name;
}

// The rate used by every helper and scenario below.
constexpr uint32_t Rate = 48000;

// Channels is left as it is; the Mono scenario sets it afterwards.
TStereoSignal Stereo(const std::vector<double>& L, const std::vector<double>& R) {
    TStereoSignal s;
    s.Rate = Rate;
    s.Append(L, R);
    return s;
}

std::vector<double> Concat(std::initializer_list<std::vector<double>> Parts) {
    std::vector<double> out;
    for (const auto& p : Parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 2 s of programme, 6 s of tone, 2 s of programme; the search is expected to find 2.1 s to 7.9 s.
TStereoSignal ProgrammeToneProgramme() {
    const TProgramme a = MakeProgramme(Rate, 2.0, 1), b = MakeProgramme(Rate, 2.0, 2);
    const std::vector<double> tone = SineTone(Rate, 1000, -12, 6.0);
    return Stereo(Concat({a.Left, tone, b.Left}), Concat({a.Right, tone, b.Right}));
}

// 1 s of silence, then 5 s of 400 Hz tone at -10 dB with pink noise 30 dB below it; the last
// argument differs between the channels, so the two noises differ.
TStereoSignal ToneWithNoise() {
    const std::vector<double> tone = SineTone(Rate, 400, -10, 5.0);
    return Stereo(Concat({Silence(Rate, 1.0), Mix(tone, PinkNoise(Rate, -40, 5.0, 7))}),
                  Concat({Silence(Rate, 1.0), Mix(tone, PinkNoise(Rate, -40, 5.0, 8))}));
}

// A tone of 8 s with a 12 dB dropout of 0.2 s at 5 s.
TStereoSignal ToneWithDropout() {
    // Both channels carry the same dipped tone.
    const std::vector<double> tone = Dip(SineTone(Rate, 1000, -10, 8.0), Rate, 5.0, 0.2, -12);
    return Stereo(tone, tone);
}

// A held note of programme: periodic, steady, and tonal by its zero
// crossings, but with its harmonics beside the fundamental.
std::vector<double> HeldNote(double FrequencyHz, double Seconds) {
    // A fundamental at -14 dB, a second harmonic at -20 dB and a third at -24 dB.
    std::vector<double> x = SineTone(Rate, FrequencyHz, -14, Seconds);
    x = Mix(x, SineTone(Rate, 2 * FrequencyHz, -20, Seconds));
    return Mix(x, SineTone(Rate, 3 * FrequencyHz, -24, Seconds));
}

// Programme, then a steady tone of a different frequency on each channel.
TStereoSignal TwoTones() {
    // 1 s of programme, then 4 s of tone at 3744.9 Hz on the left and 2377.6 Hz on the right.
    const TProgramme p = MakeProgramme(Rate, 1.0, 5);
    return Stereo(Concat({p.Left, SineTone(Rate, 3744.9, -18, 4)}),
                  Concat({p.Right, SineTone(Rate, 2377.6, -18, 4)}));
}

// Expected stretches show the search trimming 0.1 s from each end of a tone: a 4 s tone from 0 s
// is found at 0.1 s for 3.8 s. A zero length means that no stretch is expected.
const std::vector<TScenario> Scenarios = {
    {"HeldNote",
     [] { return Stereo(HeldNote(440, 4), HeldNote(440, 4)); },
     true,
     0,
     0,
     {TWarningKind::NoSteadyTone},
     false},
    {"HeldNoteInStretch",
     [] { return Stereo(HeldNote(440, 4), HeldNote(440, 4)); },
     false,
     0.5,
     3.0,
     {TWarningKind::NoSteadyTone},
     false},
    {"TwoTonesSearched", TwoTones, true, 0, 0, {TWarningKind::NoSteadyTone}, false},
    {"TwoTonesInStretch",
     TwoTones,
     false,
     1.5,
     3.0,
     {TWarningKind::NoSteadyTone, TWarningKind::NoSteadyTone},
     false},
    {"LowEdgeTone",
     [] { return Stereo(SineTone(Rate, 100, -10, 4), SineTone(Rate, 100, -10, 4)); },
     true,
     0.1,
     3.8,
     {TWarningKind::FrequencyOutside, TWarningKind::FrequencyFar},
     true},
    {"HighEdgeTone",
     [] { return Stereo(SineTone(Rate, 8000, -10, 4), SineTone(Rate, 8000, -10, 4)); },
     true,
     0.1,
     3.8,
     {TWarningKind::FrequencyOutside, TWarningKind::FrequencyFar},
     true},
    {"ToneBetweenProgramme", ProgrammeToneProgramme, true, 2.1, 5.8, {}, true},
    {"ToneWithNoise", ToneWithNoise, true, 1.1, 4.8, {}, true},
    // The search keeps to the longer side of the dropout...
    {"DropoutSearched", ToneWithDropout, true, 0.1, 4.8, {}, true},
    // ...while a stretch across it says that the tone is unsteady.
    {"DropoutInStretch",
     ToneWithDropout,
     false,
     1.0,
     6.0,
     {TWarningKind::Unsteady, TWarningKind::Unsteady},
     true},
    {"UnequalChannels",
     [] { return Stereo(SineTone(Rate, 315, -12, 4), SineTone(Rate, 315, -13.6, 4)); },
     true,
     0.1,
     3.8,
     {TWarningKind::ChannelsDiffer},
     true},
    {"ChannelsWithinOneDb",
     [] { return Stereo(SineTone(Rate, 315, -12, 4), SineTone(Rate, 315, -12.8, 4)); },
     true,
     0.1,
     3.8,
     {},
     true},
    {"NoTone",
     [] { return Stereo(PinkNoise(Rate, -20, 6, 1), PinkNoise(Rate, -20, 6, 2)); },
     true,
     0,
     0,
     {TWarningKind::NoSteadyTone},
     false},
    {"OnlyProgramme",
     [] {
         // 6 s of programme only, with no tone anywhere.
         const TProgramme p = MakeProgramme(Rate, 6.0, 4);
         return Stereo(p.Left, p.Right);
     },
     true,
     0,
     0,
     {TWarningKind::NoSteadyTone},
     false},
    {"NoToneInStretch",
     [] { return Stereo(PinkNoise(Rate, -20, 6, 1), PinkNoise(Rate, -20, 6, 2)); },
     false,
     1.0,
     3.0,
     {TWarningKind::NoSteadyTone},
     false},
    {"ToneTooShort",
     [] {
         // A 1.5 s tone, which is shorter than the 2.0 s minimum named in the search's warning
         // text.
         const auto t =
             Concat({Silence(Rate, 1), SineTone(Rate, 1000, -10, 1.5), Silence(Rate, 1)});
         return Stereo(t, t);
     },
     true,
     0,
     0,
     {TWarningKind::NoSteadyTone},
     false},
    {"ClippedTone",
     [] {
         // A +3 dB peak clipped at 1.0, so it clips at full scale; calibration then warns of both
         // level and clipping on each channel.
         const auto t = HardClip(SineTone(Rate, 1000, 3, 4), 1.0);
         return Stereo(t, t);
     },
     true,
     0.1,
     3.8,
     {TWarningKind::ToneClips, TWarningKind::ToneClips},
     true,
     {TWarningKind::LevelOutOfRange, TWarningKind::LevelOutOfRange, TWarningKind::EncodedToneClips,
      TWarningKind::EncodedToneClips}},
    {"FarFromLineUpTones",
     [] { return Stereo(SineTone(Rate, 523, -10, 4), SineTone(Rate, 523, -10, 4)); },
     true,
     0.1,
     3.8,
     {TWarningKind::FrequencyFar},
     true},
    {"NearALineUpTone",
     [] { return Stereo(SineTone(Rate, 1040, -10, 4), SineTone(Rate, 1040, -10, 4)); },
     true,
     0.1,
     3.8,
     {},
     true},
    {"RightChannelSilent",
     [] { return Stereo(SineTone(Rate, 1000, -10, 4), Silence(Rate, 4)); },
     true,
     0.1,
     3.8,
     {TWarningKind::NoSteadyTone},
     true,
     {TWarningKind::LevelUnreachable}},
    {"Mono",
     [] {
         // An empty right channel, then Channels set to 1: the tone runs from 0.5 s to 4.5 s and
         // is expected at 0.6 s for 3.8 s.
         TStereoSignal s = Stereo(Concat({Silence(Rate, 0.5), SineTone(Rate, 333, -16, 4)}), {});
         s.Channels = 1;
         return s;
     },
     true,
     0.6,
     3.8,
     {},
     true},
};

class ScenarioTest : public testing::TestWithParam<TScenario> {};

TEST_P(ScenarioTest, FindsTheToneAndWarns) {
    const TScenario& c = GetParam();
    const TStereoSignal s = c.Make();
    // The same measurement on the same signal as the reference in the file test: a search, or the
    // given stretch.
    const TToneMeasurement m =
        c.Search ? FindTone(s.View()) : MeasureStretch(s.View(), c.StartSeconds, c.LengthSeconds);
    EXPECT_EQ(m.Found, c.Found);
    EXPECT_EQ(m.Searched, c.Search);
    // Collects every warning's name and text for the failure message.
    std::string texts;
    for (const auto& w : m.Warnings)
        texts += std::string(WarningName(w.Kind)) + ": " + w.Text + "\n";
    EXPECT_EQ(Kinds(m.Warnings), c.Warnings) << texts;
    if (c.LengthSeconds > 0) {
        // Whole windows of 0.1 s, so to the frame.
        EXPECT_EQ(m.StartFrame, static_cast<size_t>(std::llround(c.StartSeconds * Rate)));
        EXPECT_EQ(m.Frames, static_cast<size_t>(std::llround(c.LengthSeconds * Rate)));
    } else {
        // With no stretch expected, no frames may be claimed either.
        EXPECT_EQ(m.Frames, 0u);
    }
    for (const auto& w : m.Warnings)
        EXPECT_FALSE(w.Text.empty());
    if (!m.Found)
        return;

    // The stretch calibrates; a channel with a tone gets its level.
    const TCalibration cal = Calibrate(StretchView(s.View(), m), DefaultDecodeMode);
    EXPECT_EQ(cal.Error, "");
    texts.clear();
    for (const auto& w : cal.Warnings)
        texts += std::string(WarningName(w.Kind)) + ": " + w.Text + "\n";
    EXPECT_EQ(Kinds(cal.Warnings), c.CalibrationWarnings) << texts;
    // A channel calibrates exactly when it was measured as a tone; in RightChannelSilent only the
    // left does, and LevelUnreachable is raised.
    for (uint32_t ch = 0; ch < m.Channels; ++ch)
        EXPECT_EQ(cal.Channel[ch].Found, m.Channel[ch].Tone) << ch;
}

INSTANTIATE_TEST_SUITE_P(Signals, ScenarioTest, testing::ValuesIn(Scenarios),
                         [](const auto& I) { return std::string(I.param.Name); });

// The search looks no further than it is told.
TEST(FindToneTest, LooksOnlyAsFarAsAsked) {
    // 4 s of silence, then 4 s of tone. Within 6 s only 4.0 s to 6.0 s holds tone, and after the
    // 0.1 s trim that is 1.9 s, below the 2.0 s minimum; 8 s is enough.
    const auto t = Concat({Silence(Rate, 4.0), SineTone(Rate, 1000, -10, 4.0)});
    const TStereoSignal s = Stereo(t, t);
    const TToneMeasurement near = FindTone(s.View(), 6.0);
    EXPECT_FALSE(near.Found);
    ASSERT_EQ(near.Warnings.size(), 1u);
    EXPECT_EQ(near.Warnings[0].Text, "No steady tone of at least 2.0 s in the first 6.0 s");
    const TToneMeasurement far = FindTone(s.View(), 8.0);
    EXPECT_TRUE(far.Found);
    EXPECT_EQ(far.StartFrame, Rate * 41 / 10);
}

// A tone longer than MaxStretchSeconds is measured over its first 30 s.
TEST(FindToneTest, KeepsTheFirstThirtySecondsOfALongTone) {
    const uint32_t rate = 44100;
    // 1 s of silence, then 40 s of tone; it is found from 1.1 s (48510 frames) for 30 s (1,323,000
    // frames).
    const auto t = Concat({Silence(rate, 1.0), SineTone(rate, 1000, -10, 40.0)});
    TStereoSignal s;
    s.Rate = rate;
    s.Channels = 1;
    s.Left = t;
    const TToneMeasurement m = FindTone(s.View());
    EXPECT_TRUE(m.Found);
    EXPECT_EQ(m.StartFrame, rate * 11 / 10);
    EXPECT_EQ(m.Frames, rate * 30);
}

struct TBoundsCase {
    const char* Name;
    double StartSeconds, LengthSeconds;
    size_t StartFrame, Frames; // at 1000 Hz, of 5000 frames
};

class StretchBoundsTest : public testing::TestWithParam<TBoundsCase> {};

// A stretch is cut to the signal; negative and NaN values count as 0.
TEST_P(StretchBoundsTest, CutsTheStretchToTheSignal) {
    const TBoundsCase& c = GetParam();
    // 5000 frames of constant 0.25, which is 5 s at the view's rate of 1000 Hz.
    const std::vector<double> x(5000, 0.25);
    const TSignalView v{1000, 1, {x}};
    const TToneMeasurement m = MeasureStretch(v, c.StartSeconds, c.LengthSeconds);
    EXPECT_EQ(m.StartFrame, c.StartFrame);
    EXPECT_EQ(m.Frames, c.Frames);
}

// Worked rows: 1.0004 s is 1000.4 frames, rounded to 1000. A 4 s start plus 3 s is cut at 5 s,
// leaving 1000 frames. A 9 s start clamps to frame 5000, leaving 0. A length of 1e300 is cut to
// all 5000 frames.
INSTANTIATE_TEST_SUITE_P(Bounds, StretchBoundsTest,
                         testing::Values(TBoundsCase{"Inside", 1.0, 2.0, 1000, 2000},
                                         TBoundsCase{"RoundedToFrames", 1.0004, 1.9996, 1000, 2000},
                                         TBoundsCase{"PastTheEnd", 4.0, 3.0, 4000, 1000},
                                         TBoundsCase{"StartPastTheEnd", 9.0, 1.0, 5000, 0},
                                         TBoundsCase{"NegativeStart", -1.0, 1.0, 0, 1000},
                                         TBoundsCase{"NegativeLength", 1.0, -1.0, 1000, 0},
                                         TBoundsCase{"NaN", NAN, NAN, 0, 0},
                                         TBoundsCase{"Huge", 0.0, 1e300, 0, 5000}),
                         [](const auto& I) { return std::string(I.param.Name); });

// Every warning kind has its own name for scripts.
TEST(WarningTest, NamesAreDistinct) {
    // Only the kinds listed here are checked.
    const TWarningKind all[] = {TWarningKind::NoSteadyTone,     TWarningKind::ToneClips,
                                TWarningKind::ChannelsDiffer,   TWarningKind::FrequencyFar,
                                TWarningKind::Unsteady,         TWarningKind::StretchTooShort,
                                TWarningKind::LevelOutOfRange,  TWarningKind::LevelUnreachable,
                                TWarningKind::EncodedToneClips, TWarningKind::FrequencyOutside,
                                TWarningKind::StretchCut};
    std::set<std::string_view> names;
    for (const TWarningKind k : all)
        names.insert(WarningName(k));
    EXPECT_EQ(names.size(), std::size(all));
    // No listed kind may be named "?".
    EXPECT_EQ(names.count("?"), 0u);
}

struct TFarCase {
    double FrequencyHz;
    bool Far;
};

class FrequencyFarTest : public testing::TestWithParam<TFarCase> {};

// More than 5 % from the nearest of 315, 333, 400 and 1000 Hz is far.
TEST_P(FrequencyFarTest, FarMeansMoreThanFivePercent) {
    // Worked bounds: 315 × 0.95 = 299.25, so 299.5 is near and 299 is far; 333 × 1.05 = 349.65, so
    // 349 is near and 351 is far; 400 × 1.05 = 420; 1000 ± 5 % gives 950 and 1050.
    EXPECT_EQ(FrequencyIsFar(GetParam().FrequencyHz), GetParam().Far);
}

// Each case is named from its frequency through NameText.
INSTANTIATE_TEST_SUITE_P(Frequencies, FrequencyFarTest,
                         testing::Values(TFarCase{315, false}, TFarCase{299.5, false},
                                         TFarCase{299, true}, TFarCase{349, false},
                                         TFarCase{351, true}, TFarCase{419, false},
                                         TFarCase{421, true}, TFarCase{949, true},
                                         TFarCase{951, false}, TFarCase{1049, false},
                                         TFarCase{1051, true}, TFarCase{3150, true},
                                         TFarCase{60, true}),
                         [](const auto& I) { return NameText(I.param.FrequencyHz); });

} // namespace
