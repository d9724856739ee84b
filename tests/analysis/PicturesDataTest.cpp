#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "BandLevels.h"
#include "GainHistory.h"

namespace {

// A history of the readings given, the same on both channels.
void Fill(TGainHistory& H, const std::vector<float>& Readings, int Channels = 1) {
    H.Begin(0.1, Channels, false);
    for (const float V : Readings)
        H.Add({V, 0.0f, V, 0.0f});
}

// A gain step shows in the column of its time; a column takes the least and
// greatest of the blocks under it; columns beyond the blocks, and a run of
// no block, are empty; one block fills every column.
TEST(GainHistory, ColumnsShowTheLeastAndGreatestOfTheirBlocks) {
    std::vector<float> Step(200, -20.0f);
    std::fill(Step.begin() + 100, Step.end(), 0.0f);
    Step[37] = -30.0f; // one block lower than the rest
    TGainHistory H;
    Fill(H, Step);
    const auto C = H.Columns(0, 0, H.Blocks(), 20);
    ASSERT_EQ(C.size(), 20u);
    for (size_t c = 0; c < 20; ++c) {
        EXPECT_FALSE(C[c].Empty) << c;
        EXPECT_EQ(C[c].Max, c < 10 ? -20.0f : 0.0f) << c;
        EXPECT_EQ(C[c].Min, c == 3 ? -30.0f : c < 10 ? -20.0f : 0.0f) << c;
    }
    // A window on the step's second half, and more columns than blocks.
    const auto Wide = H.Columns(0, 150, 160, 40);
    EXPECT_TRUE(std::all_of(Wide.begin(), Wide.end(),
                            [](const auto& Col) { return !Col.Empty && Col.Max == 0.0f; }));
    EXPECT_EQ(H.Range(), std::make_pair(-30.0f, 0.0f)) << "mono: the right bars are not used";

    TGainHistory None;
    Fill(None, {});
    const auto Empty = None.Columns(0, 0, None.Blocks(), 10);
    EXPECT_TRUE(std::all_of(Empty.begin(), Empty.end(), [](const auto& Col) { return Col.Empty; }));
    EXPECT_EQ(None.Range(), std::make_pair(0.0f, 0.0f));
    TGainHistory One;
    Fill(One, {-7.5f});
    for (const auto& Col : One.Columns(0, 0, 1, 8))
        EXPECT_TRUE(!Col.Empty && Col.Min == -7.5f && Col.Max == -7.5f);
}

// The engine's hand-off goes into the history, by bar, and on to the next
// sink untouched.
TEST(GainHistory, SinkKeepsEveryReadingAndPassesItOn) {
    struct TCount : TMeterSink {
        int Readings = 0, Repaints = 0;
        void SetReading(int, int, std::string_view) override { ++Readings; }
        void RepaintLabels(bool) override { ++Repaints; }
    } Next;
    TGainHistory H;
    H.Begin(0.1, 2, true);
    THistorySink Sink(H, &Next);
    for (int Block = 0; Block < 3; ++Block) {
        for (int Bar = 1; Bar <= 4; ++Bar) {
            Sink.SetExactReading(Bar, Block * 10.0 + Bar);
            Sink.SetReading(Bar, Block, "x");
        }
        Sink.RepaintLabels(true);
    }
    ASSERT_EQ(H.Blocks(), 3u);
    EXPECT_EQ(H.At(2, TGainHistory::IndexOfBar(3)), 23.0f);
    EXPECT_EQ(H.At(1, TGainHistory::IndexOfBar(2)), 12.0f);
    EXPECT_EQ(H.Mean(0), 2.5f);
    EXPECT_EQ(Next.Readings, 12);
    EXPECT_EQ(Next.Repaints, 3);
}

struct TToneCase {
    uint32_t Rate;
    double Hz, Db;
};

// A tone gives its peak in the band of its frequency, at its level, in the
// input and in the output (here the same); silence elsewhere stays far down.
TEST(Spectrum, ToneShowsAtItsFrequencyAndLevel) {
    for (const TToneCase& C : {TToneCase{44100, 1000.0, -20.0}, TToneCase{48000, 125.0, -6.0},
                               TToneCase{96000, 10000.0, -40.0}, TToneCase{192000, 3150.0, 0.0}}) {
        const uint32_t Block = C.Rate / 10;
        TSpectrumAnalyser A;
        A.Begin(C.Rate, 1, Block, nullptr);
        std::vector<double> X(Block);
        const double Amplitude = std::pow(10.0, C.Db / 20.0);
        for (uint64_t b = 0; b < 20; ++b) {
            for (uint32_t n = 0; n < Block; ++n)
                X[n] = Amplitude * std::sin(2.0 * std::numbers::pi * C.Hz *
                                            static_cast<double>(b * Block + n) / C.Rate);
            A.Add(b, X.data(), nullptr, X.data(), nullptr, Block);
        }
        const TSpectra S = A.Result();
        ASSERT_EQ(S.Frames, 5u) << "every fourth block";
        ASSERT_EQ(S.In[0].All.size(), S.CentreHz.size());
        const auto& L = S.In[0].All;
        const size_t Peak = static_cast<size_t>(std::max_element(L.begin(), L.end()) - L.begin());
        // In the tone's band or, where that holds no bin, the next one.
        EXPECT_LT(std::abs(std::log2(S.CentreHz[Peak] / C.Hz)), 1.0 / 6 + 1e-9)
            << C.Rate << " " << C.Hz << ": peak at " << S.CentreHz[Peak];
        // The tone's power, split at most between its band and a neighbour.
        double Power = 0;
        for (size_t b = Peak > 0 ? Peak - 1 : 0; b <= std::min(Peak + 1, L.size() - 1); ++b)
            Power += std::pow(10.0, L[b] / 10.0);
        EXPECT_NEAR(10.0 * std::log10(Power), C.Db, 0.2) << C.Rate << " " << C.Hz;
        EXPECT_EQ(S.Out[0].All, L);
        const size_t Far = Peak >= 18 ? Peak - 18 : Peak + 18; // three octaves away
        ASSERT_LT(Far, L.size());
        EXPECT_LT(L[Far], C.Db - 60.0) << C.Rate << " " << C.Hz << ": far from the tone";
        EXPECT_TRUE(S.In[0].Quiet.empty()) << "no readings, no quiet passages";
        // The bands reach the Nyquist frequency.
        EXPECT_LE(S.CentreHz.back(), C.Rate / 2.0);
        EXPECT_GT(S.CentreHz.back() * std::exp2(1.0 / 6), C.Rate / 2.0);
    }
}

// The quiet spectra are those of the blocks the expander pulled down most:
// a low tone plays where the readings are low, a high one elsewhere.
TEST(Spectrum, QuietPassagesAreWhereTheGainIsLowest) {
    const uint32_t Rate = 48000, Block = Rate / 10;
    std::vector<float> Readings;
    for (int b = 0; b < 40; ++b)
        Readings.push_back(b % 8 < 2 ? -30.0f : 0.0f);
    TGainHistory H;
    Fill(H, Readings, 2);
    TSpectrumAnalyser A;
    A.Begin(Rate, 2, Block, &H);
    std::vector<double> L(Block), R(Block);
    for (uint64_t b = 0; b < 40; ++b) {
        const double Hz = Readings[b] < -10.0f ? 250.0 : 4000.0;
        for (uint32_t n = 0; n < Block; ++n) {
            L[n] = 0.5 * std::sin(2.0 * std::numbers::pi * Hz * static_cast<double>(n) / Rate);
            R[n] = 0.5 * L[n];
        }
        A.Add(b, L.data(), R.data(), L.data(), R.data(), Block);
    }
    const TSpectra S = A.Result();
    EXPECT_EQ(S.Frames, 10u);
    EXPECT_EQ(S.QuietFrames, 5u) << "blocks 0, 8, 16, 24, 32 of 0, 4, ..., 36";
    const auto PeakHz = [&](const std::vector<double>& Db) {
        return S.CentreHz[static_cast<size_t>(std::max_element(Db.begin(), Db.end()) - Db.begin())];
    };
    EXPECT_NEAR(std::log2(PeakHz(S.In[0].Quiet) / 250.0), 0.0, 1.0 / 12);
    EXPECT_NEAR(std::log2(PeakHz(S.In[0].All) / 4000.0), 0.0, 1.0 / 12);
    ASSERT_EQ(S.In[1].Quiet.size(), S.CentreHz.size());
    const double Gap = *std::max_element(S.In[0].Quiet.begin(), S.In[0].Quiet.end()) -
                       *std::max_element(S.In[1].Quiet.begin(), S.In[1].Quiet.end());
    EXPECT_NEAR(Gap, 20.0 * std::log10(2.0), 0.05) << "the right channel at half the level";
}

// Too short for one frame, or silent: nothing fails, and silence reads far down.
TEST(Spectrum, ShortAndSilentRunsGiveEmptyOrLowSpectra) {
    TSpectrumAnalyser A;
    A.Begin(44100, 2, 4410, nullptr);
    std::vector<double> Zero(4410, 0.0);
    A.Add(0, Zero.data(), Zero.data(), Zero.data(), Zero.data(), 1000);
    TSpectra Short = A.Result();
    EXPECT_EQ(Short.Frames, 0u);
    EXPECT_TRUE(Short.In[0].All.empty());
    A.Add(4, Zero.data(), Zero.data(), Zero.data(), Zero.data(), 4410);
    const TSpectra Silent = A.Result();
    ASSERT_EQ(Silent.Frames, 1u);
    EXPECT_TRUE(std::all_of(Silent.Out[1].All.begin(), Silent.Out[1].All.end(),
                            [](double Db) { return Db < -250.0; }));
}

} // namespace
