/*
 * Tests TControlGlr, a level detector whose ProcessSample multiplies each input by the last gain
 * factor and works from that product. A product above 1 charges the level in proportion to the
 * overdrive, capped at 4.5. Any other sample releases it: first a hold stage that decays by
 * HoldDecay for HoldSamples samples, then a second stage that decays by ReleaseDecay or ramps down
 * linearly. The level is clamped to 4.75..7.3 and turned into a gain through GainLaw, which also
 * sets LastGainDb. Each detector needs Init and then Setup, which derives every per-sample
 * constant from the sample rate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "coefftable.h"
#include "controlglr.h"

namespace {

// The single-band early-version detector at 44.1 kHz.
TControlGlr MakeEarly(uint32_t Rate = 44100, bool Hold = true, bool Linear = false) {
    // Setup must follow Init. Its arguments are the rate, the hold switch, and then three values
    // whose products are the hold and release time constants in seconds (2.2e-7 × 8200000 = 1.804
    // and 2.2e-7 × 745450 ≈ 0.164, as the decay checks below show), followed by 14.0 and the
    // linear-release switch.
    TControlGlr r;
    r.Init();
    r.Setup(Rate, Hold, 2.2e-7, 8200000, 745450, 14.0, Linear);
    return r;
}

TEST(ControlGlr, QuietInputAfterSetupSitsAtTheFloorGain) {
    TControlGlr r = MakeEarly();
    // A zero input never charges, so the level stays at the 4.75 floor. The returned factor is
    // 10^(14/20) ≈ 5.01187, while GainDb reports −14, the negated LastGainDb.
    const double g = r.ProcessSample(0.0);
    EXPECT_EQ(r.DetectorLevel, 4.75);
    EXPECT_NEAR(g, 5.01187, 1e-5);
    EXPECT_NEAR(r.GainDb(), -14.0, 1e-12);
}

TEST(ControlGlr, GainLawAnchors) {
    struct {
        double Level, Db, Factor;
    } cases[] = {{6.23, 0.0, 1.0}, {7.3, -13.5, 0.211349}, {4.75, 14.0, 5.011872}};
    TControlGlr r = MakeEarly();
    for (const auto& c : cases) {
        const double g = r.GainLaw(c.Level);
        EXPECT_NEAR(r.LastGainDb, c.Db, 1e-12) << c.Level;
        EXPECT_NEAR(g, c.Factor, 1e-6) << c.Level;
        // Exact equality: the returned factor must come from LastGainDb through pow(10, dB/20) and
        // no other rounding path.
        EXPECT_EQ(g, std::pow(10.0, r.LastGainDb / 20.0));
    }
}

TEST(ControlGlr, SetupDerivesTheComponentValues) {
    const TControlGlr r = MakeEarly();
    // Each of these is a per-second figure divided by rate × 2.2e-7 = 0.009702. For example 5.7e-4
    // / 0.009702 ≈ 0.0587508, and the ramp ends come from 7.32e-7 and 1.4e-5 in the same way.
    EXPECT_NEAR(r.ChargeFactor, 0.0587508, 1e-7);
    EXPECT_NEAR(r.RampStart, 7.54484e-5, 1e-10);
    EXPECT_NEAR(r.RampEnd, 1.44300e-3, 1e-8);
    // 573 is half of the 1146 hold samples at this rate, so the step grows from RampStart to
    // RampEnd over one RampCounter's worth of samples.
    EXPECT_EQ(r.RampIncrement, (r.RampEnd - r.RampStart) / 573);
    // Both decays are exp(−1 / (rate × time constant)), compared bit for bit, so Setup must
    // evaluate this same expression.
    EXPECT_EQ(r.HoldDecay, std::exp(-1.0 / (44100.0 * 2.2e-7 * 8200000)));
    EXPECT_EQ(r.ReleaseDecay, std::exp(-1.0 / (44100.0 * 2.2e-7 * 745450)));
    struct {
        uint32_t Rate;
        int32_t Hold;
    } rates[] = {{44100, 1146}, {48000, 1248}, {96000, 2496}};
    for (const auto& c : rates) {
        const TControlGlr s = MakeEarly(c.Rate);
        EXPECT_EQ(s.HoldSamples, c.Hold) << c.Rate;
        // Setup leaves both counters full: HoldCounter at HoldSamples and RampCounter at half of
        // it.
        EXPECT_EQ(s.HoldCounter, c.Hold);
        EXPECT_EQ(s.RampCounter, c.Hold / 2);
    }
}

TEST(ControlGlr, InitDefaults) {
    TControlGlr r;
    r.Init();
    // Init on its own gives values that differ from any Setup: 1103 hold samples and a 12 dB gain.
    EXPECT_EQ(r.HoldSamples, 1103);
    EXPECT_EQ(r.RampCounter, 551);
    EXPECT_EQ(r.DetectorLevel, 4.75);
    EXPECT_NEAR(r.LastGain, 3.98107, 1e-5);
    EXPECT_NEAR(r.LastGainDb, 12.0, 1e-12);
}

TEST(ControlGlr, OverdriveOfExactlyOneReleases) {
    TControlGlr r = MakeEarly();
    r.DetectorLevel = 6.0;
    r.LastGain = 0.5;
    // The threshold is strict. An overdrive of exactly 1.0 is a release sample, so the hold
    // counter drops by one and the level decays by HoldDecay instead of charging.
    r.ProcessSample(2.0); // 2.0 * 0.5 == 1.0
    EXPECT_EQ(r.HoldCounter, r.HoldSamples - 1);
    EXPECT_EQ(r.DetectorLevel, 6.0 * r.HoldDecay);
}

TEST(ControlGlr, OverdriveIsCappedAtFourAndAHalf) {
    TControlGlr a = MakeEarly(), b = MakeEarly();
    a.LastGain = b.LastGain = 1.0;
    // The overdrive 10 × 1.0 is capped at 4.5, so both detectors add (4.5 − 1) × ChargeFactor to
    // the floor level.
    a.ProcessSample(10.0);
    b.ProcessSample(4.5);
    EXPECT_EQ(a.DetectorLevel, b.DetectorLevel);
    EXPECT_EQ(a.DetectorLevel, 4.75 + 3.5 * a.ChargeFactor);
}

TEST(ControlGlr, LevelIsClampedExactlyAtCeilingAndFloor) {
    TControlGlr r = MakeEarly();
    r.DetectorLevel = 7.29;
    r.LastGain = 1.0;
    // 7.29 + (4 − 1) × 0.0587508 ≈ 7.466 is past the ceiling, so the level is clamped to exactly
    // 7.3 and the gain follows the clamped level.
    r.ProcessSample(4.0);
    EXPECT_EQ(r.DetectorLevel, 7.3);
    EXPECT_NEAR(r.GainDb(), 13.5, 1e-12);

    r.DetectorLevel = 4.7500001;
    r.HoldCounter = 1; // next release sample is in the second stage
    r.LastGain = 1.0;
    // 4.7500001 × ReleaseDecay (about 0.99986) ≈ 4.7493, which falls below the floor and is
    // clamped back to 4.75.
    r.ProcessSample(0.0);
    EXPECT_EQ(r.DetectorLevel, 4.75);
}

// After a charge, release samples 1..H-1 are the hold stage and sample H is
// the first of the second stage.
TEST(ControlGlr, HoldThenExponentialRelease) {
    TControlGlr r = MakeEarly();
    r.LastGain = 1.0;
    r.DetectorLevel = 7.0;
    // An overdrive of 2 adds one ChargeFactor and refills HoldCounter to HoldSamples, which the
    // loop below counts down.
    r.ProcessSample(2.0);
    double expected = r.DetectorLevel;
    for (int k = 1; k < r.HoldSamples; ++k) {
        r.ProcessSample(0.0);
        expected *= r.HoldDecay;
        ASSERT_EQ(r.DetectorLevel, expected) << "hold sample " << k;
        ASSERT_EQ(r.HoldCounter, r.HoldSamples - k);
    }
    // The sample that brings the counter to 0 already uses ReleaseDecay.
    r.ProcessSample(0.0);
    EXPECT_EQ(r.DetectorLevel, expected * r.ReleaseDecay);
    EXPECT_EQ(r.HoldCounter, 0);
    r.ProcessSample(0.0);
    EXPECT_EQ(r.DetectorLevel, expected * r.ReleaseDecay * r.ReleaseDecay);
}

TEST(ControlGlr, LinearReleaseRampsThenRunsStraightAndRestartsOnCharge) {
    TControlGlr r = MakeEarly(44100, true, true);
    // Charges from the ceiling, where an input of 2 is clamped straight back to 7.3, then runs the
    // H − 1 hold samples, so the next sample is the first of the second stage.
    auto chargeFromCeiling = [&r] {
        r.LastGain = 1.0;
        r.DetectorLevel = 7.3;
        r.ProcessSample(2.0);
        for (int k = 1; k < r.HoldSamples; ++k)
            r.ProcessSample(0.0);
    };
    chargeFromCeiling();
    const int half = r.HoldSamples / 2;
    double step = r.RampStart;
    for (int k = 1; k < half; ++k) {
        const double before = r.DetectorLevel;
        // The step grows by RampIncrement before each subtraction, so the k-th ramp sample
        // subtracts RampStart + k × RampIncrement.
        step += r.RampIncrement;
        r.ProcessSample(0.0);
        ASSERT_EQ(r.DetectorLevel, before - step) << "ramp sample " << k;
    }
    // Once RampCounter runs out, each sample subtracts RampEnd, a straight-line fall.
    for (int k = half; k < half + 10; ++k) {
        const double before = r.DetectorLevel;
        r.ProcessSample(0.0);
        ASSERT_EQ(r.DetectorLevel, before - r.RampEnd) << "straight sample " << k;
    }
    chargeFromCeiling();
    const double before = r.DetectorLevel;
    r.ProcessSample(0.0);
    // A new charge resets the step, so the first ramp sample again subtracts RampStart +
    // RampIncrement rather than continuing the old ramp.
    EXPECT_EQ(r.DetectorLevel, before - (r.RampStart + r.RampIncrement));
}

TEST(ControlGlr, WithoutHoldOnlyTheHoldDecayActs) {
    // With the hold switch off, the counter never moves, the second stage is never reached even
    // after three hold lengths, and the linear flag has no effect.
    TControlGlr r = MakeEarly(44100, false, true);
    r.DetectorLevel = 7.3;
    double expected = 7.3;
    for (int k = 0; k < 3 * r.HoldSamples; ++k) {
        r.ProcessSample(0.0);
        expected *= r.HoldDecay;
        ASSERT_EQ(r.DetectorLevel, expected) << k;
    }
    EXPECT_EQ(r.HoldCounter, r.HoldSamples);
}

TEST(ControlGlr, SetupRestartsTheLevelButKeepsTheLastGain) {
    TControlGlr r = MakeEarly();
    r.LastGain = 1.0;
    // Starting from unity gain, 2000 samples of 3.0 charge the level and so lower the gain below
    // 1.
    for (int k = 0; k < 2000; ++k)
        r.ProcessSample(3.0);
    const double gain = r.LastGain;
    const double db = r.LastGainDb;
    ASSERT_LT(gain, 1.0);
    // Setup resets the level to the floor but keeps LastGain, so the next threshold test still
    // multiplies by the earlier run's gain.
    r.Setup(44100, true, 2.2e-7, 8200000, 745450, 14.0, false);
    EXPECT_EQ(r.DetectorLevel, 4.75);
    EXPECT_EQ(r.LastGain, gain);
    EXPECT_EQ(r.LastGainDb, db);
}

// The rate-dependent constants describe the same circuit at every decode
// rate: a 26 ms hold (to the sample below), and per second the same charge,
// the same decays and the same ramp.
TEST(ControlGlr, ConstantsFollowTheRate) {
    const double c = 2.2e-7, hold = 8200000, release = 745450;
    for (const int rate : DecodeRates) {
        TControlGlr r;
        r.Init();
        // The rates come from DecodeRates, and each detector is set up with linear release on.
        r.Setup(static_cast<uint32_t>(rate), true, c, hold, release, 14.0, true);
        const double fs = rate;
        // Both checks together pin HoldSamples to the largest whole number of samples that fits in
        // 26 ms.
        EXPECT_LE(r.HoldSamples / fs, 0.026) << rate;
        EXPECT_GT((r.HoldSamples + 1) / fs, 0.026) << rate;
        EXPECT_EQ(r.RampCounter, r.HoldSamples / 2) << rate;
        // Multiplying a per-sample constant by rate × c must give the same per-second figure at
        // every rate.
        EXPECT_NEAR(r.ChargeFactor * fs * c, 5.7e-4, 1e-15) << rate;
        EXPECT_NEAR(std::pow(r.HoldDecay, fs), std::exp(-1.0 / (c * hold)), 1e-10) << rate;
        EXPECT_NEAR(std::pow(r.ReleaseDecay, fs), std::exp(-1.0 / (c * release)), 1e-10) << rate;
        EXPECT_NEAR(r.RampStart * fs * c, 7.32e-7, 1e-18) << rate;
        EXPECT_NEAR(r.RampEnd * fs * c, 1.4e-5, 1e-18) << rate;
    }
}

} // namespace
