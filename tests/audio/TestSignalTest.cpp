/*
 * Checks the test-signal generators by measuring what they return. Small helpers in the anonymous
 * namespace give RMS over a frame range, a ratio in decibels, frequency from upward zero
 * crossings, and power density at one frequency by Goertzel. Each test builds a signal, checks
 * that its length is rate times duration, then compares the measured level, frequency or spectrum
 * slope with the arguments within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "TestSignal.h"

namespace {

// Root mean square over the half-open frame range [Begin, End).
double Rms(const std::vector<double>& X, size_t Begin, size_t End) {
    double s = 0.0;
    for (size_t i = Begin; i < End; ++i)
        s += X[i] * X[i];
    return std::sqrt(s / static_cast<double>(End - Begin));
}

// Amplitude ratio to decibels: 0.5 gives about -6.02 dB.
double Db(double Ratio) {
    return 20.0 * std::log10(Ratio);
}

// Upward zero crossings per second between two frames.
double Frequency(const std::vector<double>& X, uint32_t Rate, size_t Begin, size_t End) {
    // Only whole periods between the first and last upward crossing are counted, so partial
    // periods at the edges do not skew the result. For 1000 Hz at 48000 Hz, crossings fall 48
    // frames apart, and 500 crossings give 499 × 48000 / (499 × 48) = 1000. Fewer than two
    // crossings give 0.
    size_t first = 0, last = 0, count = 0;
    for (size_t i = Begin + 1; i < End; ++i) {
        if (X[i - 1] < 0 && X[i] >= 0) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * static_cast<double>(Rate) / static_cast<double>(last - first)
                     : 0.0;
}

// A sine's RMS is its peak over the square root of two.
constexpr double SineRmsDb = -3.0103;

// 48000 Hz × 0.5 s = 24000 frames, and a -6 dB peak gives an RMS of -6 - 3.0103 dB.
TEST(TestSignal, ToneHasItsFrequencyPeakAndLength) {
    const std::vector<double> t = SineTone(48000, 1000.0, -6.0, 0.5);
    ASSERT_EQ(t.size(), 24000u);
    EXPECT_NEAR(Frequency(t, 48000, 0, t.size()), 1000.0, 0.5);
    EXPECT_NEAR(Db(Rms(t, 0, t.size())), -6.0 + SineRmsDb, 0.01);
    double peak = 0;
    for (const double v : t)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(Db(peak), -6.0, 0.01);
}

TEST(TestSignal, BurstsAndStaircaseStepThroughTheirLevels) {
    const std::vector<double> levels = {-40.0, -20.0, -10.0, 0.0};
    const std::vector<double> b = ToneBursts(44100, 2000.0, levels, 0.2, 0.1);
    // At 44100 Hz, a 0.2 s tone is 8820 frames and a 0.1 s gap is 4410 frames, so each level
    // starts 13230 frames after the last.
    ASSERT_EQ(b.size(), levels.size() * (8820u + 4410u));
    for (size_t k = 0; k < levels.size(); ++k) {
        const size_t start = k * 13230;
        // The level is measured from 441 frames (10 ms) inside each edge of the tone, away from
        // the soft edges that start at zero.
        EXPECT_NEAR(Db(Rms(b, start + 441, start + 8379)), levels[k] + SineRmsDb, 0.02) << k;
        EXPECT_EQ(Rms(b, start + 8820, start + 13230), 0.0) << "gap " << k;
        EXPECT_LT(std::fabs(b[start]), 1e-12) << "soft edge " << k;
    }

    // Going from 0 to -30 dB in 10 dB steps gives four levels of 0.1 s, each 9600 frames at 96000
    // Hz.
    const std::vector<double> s = LevelStaircase(96000, 1000.0, 0.0, -30.0, 10.0, 0.1);
    ASSERT_EQ(s.size(), 4u * 9600u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(Db(Rms(s, k * 9600, (k + 1) * 9600)), -10.0 * k + SineRmsDb, 0.02) << k;
}

TEST(TestSignal, SweepRisesFromStartToEndFrequency) {
    const uint32_t rate = 48000;
    const std::vector<double> s = LogSweep(rate, 100.0, 10000.0, -3.0, 2.0);
    ASSERT_EQ(s.size(), 96000u);
    // Near the start, the middle and the end: 100 Hz, 1 kHz, 10 kHz.
    EXPECT_NEAR(Frequency(s, rate, 0, 2400), 100.0 * std::pow(100.0, 0.025 / 2.0), 3.0);
    // These 480 frames centre on frame 48000, which is 1 s into the sweep, where a log sweep
    // reaches the geometric mean of 1 kHz.
    EXPECT_NEAR(Frequency(s, rate, 47760, 48240), 1000.0, 15.0);
    EXPECT_NEAR(Frequency(s, rate, 95760, 96000), 10000.0, 300.0);
}

// Power density at a frequency, by Goertzel over blocks of the signal.
double Density(const std::vector<double>& X, uint32_t Rate, double Hz) {
    // Blocks are 0.1 s long, and w is the target frequency in radians per frame. Each block is
    // Hann-windowed through the Goertzel recurrence, and s1² + s2² - 2cos(w)s1s2 is its squared
    // magnitude at Hz. A trailing partial block is dropped.
    const size_t block = Rate / 10;
    const double w = 2.0 * std::numbers::pi * Hz / Rate;
    double sum = 0.0;
    size_t blocks = 0;
    for (size_t start = 0; start + block <= X.size(); start += block, ++blocks) {
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < block; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / block);
            const double s0 = X[start + i] * hann + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        sum += s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    }
    return sum / static_cast<double>(blocks);
}

// The noise is 20 s long and scaled so that its RMS is exactly -20 dB. 3200 / 200 = 16 is four
// octaves, and a 1/f density gives 10·log10(16) ≈ 12.04 dB.
TEST(TestSignal, PinkNoiseFallsThreeDecibelsPerOctave) {
    const std::vector<double> n = PinkNoise(44100, -20.0, 20.0, 3);
    EXPECT_NEAR(Db(Rms(n, 0, n.size())), -20.0, 1e-9);
    // Four octaves from 200 Hz to 3.2 kHz: 12 dB less density.
    EXPECT_NEAR(10.0 * std::log10(Density(n, 44100, 200.0) / Density(n, 44100, 3200.0)), 12.04,
                1.0);
    // The same seed reproduces the samples exactly, and another seed changes them.
    EXPECT_EQ(n, PinkNoise(44100, -20.0, 20.0, 3)) << "the same for the same seed";
    EXPECT_NE(n, PinkNoise(44100, -20.0, 20.0, 4));
    // 0.5 s at 44100 Hz is 22050 zero samples.
    const std::vector<double> quiet = Silence(44100, 0.5);
    EXPECT_EQ(quiet, std::vector<double>(22050, 0.0));
}

} // namespace
