#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "Loudness.h"

namespace {

// Segments of a 1 kHz sine, (peak dBFS, seconds), in both channels, fed in
// 0.1 s blocks as a run feeds them.
TLoudness Measure(const std::vector<std::pair<double, double>>& Segments, uint32_t Channels = 2,
                  uint32_t Rate = 48000, double Hz = 1000.0) {
    TLoudnessMeter meter;
    EXPECT_TRUE(meter.Begin(Rate, Channels));
    std::vector<double> x;
    uint64_t n = 0;
    for (const auto& [db, seconds] : Segments) {
        const double a = std::pow(10.0, db / 20.0);
        const auto frames = static_cast<uint64_t>(std::llround(seconds * Rate));
        for (uint64_t i = 0; i < frames; ++i, ++n)
            x.push_back(a * std::sin(2.0 * std::numbers::pi * Hz * static_cast<double>(n) / Rate));
    }
    const uint32_t block = Rate / 10;
    for (size_t at = 0; at < x.size(); at += block) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(block, x.size() - at));
        meter.Add(x.data() + at, x.data() + at, count, false);
    }
    return meter.Result();
}

// EBU Tech 3341's minimum requirements for the integrated, momentary and
// short-term loudness, and Tech 3342's for the loudness range, within the
// tolerances they state (0.1 LU; 1 LU for the range).
TEST(Loudness, EbuTestSignals) {
    const struct {
        const char* Name;
        std::vector<std::pair<double, double>> Segments;
        double Integrated;
    } integrated[] = {
        {"3341 case 1", {{-23.0, 20.0}}, -23.0},
        {"3341 case 2", {{-33.0, 20.0}}, -33.0},
        {"3341 case 3", {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, -23.0},
        {"3341 case 4",
         {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}},
         -23.0},
        {"3341 case 5", {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, -23.0},
    };
    for (const auto& c : integrated) {
        const TLoudness l = Measure(c.Segments);
        ASSERT_TRUE(l.Measured) << c.Name;
        EXPECT_NEAR(l.IntegratedLufs, c.Integrated, 0.1) << c.Name;
    }
    const TLoudness steady = Measure({{-23.0, 20.0}});
    EXPECT_NEAR(steady.MaxMomentaryLufs, -23.0, 0.1);
    EXPECT_NEAR(steady.MaxShortTermLufs, -23.0, 0.1);

    const struct {
        const char* Name;
        double First, Second, Range;
    } ranges[] = {
        {"3342 case 1", -20.0, -30.0, 10.0},
        {"3342 case 2", -20.0, -15.0, 5.0},
        {"3342 case 3", -40.0, -20.0, 20.0},
    };
    for (const auto& c : ranges) {
        const TLoudness l = Measure({{c.First, 20.0}, {c.Second, 20.0}});
        EXPECT_NEAR(l.RangeLu, c.Range, 1.0) << c.Name;
    }
}

// True peak and the rest at other rates, mono counted as one channel, and
// an integer output's clipping taken into account.
TEST(Loudness, TruePeakMonoAndClipping) {
    for (const uint32_t rate : {44100u, 96000u, 192000u}) {
        const TLoudness l = Measure({{-6.0, 5.0}}, 2, rate, 997.0);
        EXPECT_NEAR(l.TruePeakDbtp, -6.0, 0.2) << rate;
        EXPECT_NEAR(l.IntegratedLufs, -6.0, 0.2) << rate;
    }
    // One channel carries half the power of two.
    EXPECT_NEAR(Measure({{-23.0, 20.0}}, 1).IntegratedLufs, -26.0, 0.1);

    TLoudnessMeter free, clipped;
    ASSERT_TRUE(free.Begin(48000, 1));
    ASSERT_TRUE(clipped.Begin(48000, 1));
    std::vector<double> x(48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 4.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000);
    for (size_t at = 0; at < x.size(); at += 4800) {
        free.Add(x.data() + at, nullptr, 4800, false);
        clipped.Add(x.data() + at, nullptr, 4800, true);
    }
    EXPECT_GT(free.Result().TruePeakDbtp, 11.9);
    EXPECT_LT(clipped.Result().TruePeakDbtp, 3.5);
    EXPECT_LT(clipped.Result().IntegratedLufs, free.Result().IntegratedLufs - 6.0);
}

} // namespace
