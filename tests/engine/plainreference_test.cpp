// The reference decoder's parts against closed forms of their models, so
// that the engine, held to the reference bit for bit, is held to the model
// too and not only to a second copy of its own arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include "coefftable.h"
#include "plainrectifier.h"
#include "plainsection.h"

namespace {

// Impulse response of a section, from its difference equation with the
// denominator 1 + a1 z^-1 + a2 z^-2 and its output gain.
struct TImpulseCase {
    std::string Name;
    TCoeffSet Coeffs; // b0, gain, b1, a1, b2, a2
    bool SecondOrder;
};

void PrintTo(const TImpulseCase& C, std::ostream* Os) {
    *Os << C.Name;
}

std::vector<TImpulseCase> ImpulseCases() {
    static constexpr int Rates[RateColumns] = {44100, 48000, 96000};
    std::vector<TImpulseCase> cases;
    for (int row = 0; row < CoeffRows; ++row)
        for (int col = 0; col < RateColumns; ++col)
            cases.push_back({"Row" + std::to_string(row) + "_" + std::to_string(Rates[col]),
                             HighComCoeffs[row][col], row == 5 || row == 6});
    // The table's second-order sections all have complex poles: real ones too.
    cases.push_back({"RealPoles", {0.5, 1.5, -0.25, -0.9, 0.125, 0.2}, true});
    cases.push_back({"DoublePole", {1.0, 2.0, 0.5, -1.0, -0.25, 0.25}, true});
    return cases;
}

// Without the gain. First order: b0, then (b1 - a1 b0) (-a1)^(n-1). Second
// order: sum over k of b_k g[n-k], where g, the response of the poles p and
// q alone, is (p^(n+1) - q^(n+1)) / (p - q), or (n+1) p^n for a double pole.
double Impulse(const TImpulseCase& C, int n) {
    const double b0 = C.Coeffs[0], b1 = C.Coeffs[2], a1 = C.Coeffs[3];
    if (!C.SecondOrder)
        return n == 0 ? b0 : (b1 - a1 * b0) * std::pow(-a1, n - 1);
    const double b2 = C.Coeffs[4], a2 = C.Coeffs[5];
    const std::complex<double> root = std::sqrt(std::complex<double>(a1 * a1 - 4 * a2));
    const std::complex<double> p = (-a1 + root) / 2.0, q = (-a1 - root) / 2.0;
    const auto g = [&](int m) {
        if (m < 0)
            return 0.0;
        if (p == q)
            return ((m + 1.0) * std::pow(p, m)).real();
        return ((std::pow(p, m + 1) - std::pow(q, m + 1)) / (p - q)).real();
    };
    return b0 * g(n) + b1 * g(n - 1) + b2 * g(n - 2);
}

class PlainSectionImpulse : public testing::TestWithParam<TImpulseCase> {};

TEST_P(PlainSectionImpulse, MatchesTheClosedForm) {
    const TImpulseCase& c = GetParam();
    const double gain = c.Coeffs[1];
    TPlainFirstOrder first, firstGain;
    TPlainSecondOrder second;
    first.Load(c.Coeffs);
    firstGain.Load(c.Coeffs);
    second.Load(c.Coeffs);
    constexpr int N = 4000;
    double peak = 0.0;
    for (int n = 0; n < N; ++n)
        peak = std::max(peak, std::fabs(Impulse(c, n)));
    ASSERT_GT(peak, 0.0);
    const double tolerance = 1e-12 * peak;
    for (int n = 0; n < N; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double h = Impulse(c, n);
        if (c.SecondOrder) {
            ASSERT_NEAR(second.StepGain(x), gain * h, gain * tolerance) << "sample " << n;
        } else {
            ASSERT_NEAR(first.Step(x), h, tolerance) << "sample " << n;
            ASSERT_NEAR(firstGain.StepGain(x), gain * h, gain * tolerance) << "sample " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TableRowsAndPoles, PlainSectionImpulse, testing::ValuesIn(ImpulseCases()),
                         [](const auto& info) { return info.param.Name; });

// The rectifier charged by a full overdrive for a few samples, then released
// by silence: its level and gain against the capacitor's closed form.
struct TReleaseCase {
    const char* Name;
    uint32_t Rate;
    bool Hold;
    double C, HoldR, ReleaseR, FloorDb;
    bool Linear;
    int Charges;
};

void PrintTo(const TReleaseCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The level n samples into the release from L0: the hold stage multiplies
// by exp(-1 / (fs C Rhold)) for H - 1 samples (H = 26 ms), then the second
// stage by exp(-1 / (fs C Rrelease)), or subtracts the ramp start plus k
// increments for k = 1 to H/2 - 1 and the ramp end from then on.
double ReleasedLevel(const TReleaseCase& C, double L0, int n) {
    const double fsC = C.Rate * C.C;
    const int H = static_cast<int>(C.Rate * 0.026);
    const double hold = std::exp(-1.0 / (fsC * C.HoldR));
    if (!C.Hold || n <= H - 1)
        return std::max(L0 * std::pow(hold, n), 4.75);
    const double start = L0 * std::pow(hold, H - 1);
    const int m = n - (H - 1);
    if (!C.Linear)
        return std::max(start * std::pow(std::exp(-1.0 / (fsC * C.ReleaseR)), m), 4.75);
    const double rampStart = 7.32e-7 / fsC, rampEnd = 1.4e-5 / fsC;
    const int K = H / 2;
    const double increment = (rampEnd - rampStart) / K;
    const int ramped = std::min(m, K - 1);
    const double drop = ramped * rampStart + increment * ramped * (ramped + 1) / 2.0 +
                        std::max(0, m - ramped) * rampEnd;
    return std::max(start - drop, 4.75);
}

// Linear in dB on each side of 6.23 V: -13.5 dB at 7.3 V, the floor gain at 4.75 V.
double GainLawDb(double L, double FloorDb) {
    return L > 6.23 ? (L - 6.23) / (7.3 - 6.23) * -13.5 : (L - 6.23) / (4.75 - 6.23) * FloorDb;
}

class PlainRectifierRelease : public testing::TestWithParam<TReleaseCase> {};

TEST_P(PlainRectifierRelease, FollowsTheCapacitor) {
    const TReleaseCase& c = GetParam();
    TPlainRectifier r;
    r.Setup(c.Rate, c.Hold, c.C, c.HoldR, c.ReleaseR, c.FloorDb, c.Linear);
    // An overdrive above 4.5 charges by 3.5 units of 5.7e-4 A for a sample.
    const double charge = 3.5 * 5.7e-4 / (c.Rate * c.C);
    double level = 4.75;
    for (int k = 1; k <= c.Charges; ++k) {
        r.Step(1e6);
        level = std::min(4.75 + k * charge, 7.3);
        ASSERT_NEAR(r.DetectorLevel, level, 1e-12) << "charge " << k;
    }
    const double L0 = r.DetectorLevel;
    bool reachedFloor = false;
    for (int n = 1; n <= 12000; ++n) {
        const double g = r.Step(0.0);
        const double expected = ReleasedLevel(c, L0, n);
        ASSERT_NEAR(r.DetectorLevel, expected, 1e-10) << "release sample " << n;
        const double db = GainLawDb(r.DetectorLevel, c.FloorDb);
        ASSERT_NEAR(r.LastGainDb, db, 1e-12) << "release sample " << n;
        ASSERT_NEAR(g, std::pow(10.0, db / 20.0), 1e-12 * g) << "release sample " << n;
        reachedFloor = reachedFloor || expected == 4.75;
    }
    EXPECT_TRUE(reachedFloor) << "the release should run down to the floor";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, PlainRectifierRelease,
    testing::Values(
        TReleaseCase{"EarlyOneCharge", 44100, true, 2.2e-7, 8200000, 745450, 14.0, false, 1},
        TReleaseCase{"EarlyToCeiling", 48000, true, 2.2e-7, 8200000, 745450, 14.0, false, 20},
        TReleaseCase{"LaterLinear", 44100, true, 5.17e-7, 8200000, 745450, 14.0, true, 5},
        TReleaseCase{"LaterToCeiling", 96000, true, 5.17e-7, 8200000, 745450, 14.0, true, 80},
        TReleaseCase{"BandOne", 96000, true, 2.2e-7, 8200000, 2000000, 12.0, false, 10},
        TReleaseCase{"BandTwoNoHold", 44100, false, 1e-7, 1200000, 1200000, 24.0, false, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
