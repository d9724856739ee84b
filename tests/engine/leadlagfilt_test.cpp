/*
 * Tests the lead-lag filter section against hand-worked outputs and against itself. StepOnce sends
 * one sample through whichever of the three step methods a Step names, so every test can run each
 * mode the same way. The tests check that Init makes every step pass its input through and that
 * fixed coefficient sets give exact outputs and y1 values. They also check that SetCoeffs keeps
 * history, that first-order steps leave the second-order history alone, and that the templated
 * section on a three-lane type matches three plain double sections bit for bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "leadlagfilt.h"

namespace {

// Picks one of the section's three step methods; the lane tests also add its value to their seed.
enum class Step { First, FirstGain, SecondGain };

// Any value other than First or FirstGain falls through to SecondOrderGain.
template <class TLane> TLane StepOnce(TLeadLagFiltT<TLane>& f, Step s, const TLane& x) {
    switch (s) {
    case Step::First:
        return f.FirstOrder(x);
    case Step::FirstGain:
        return f.FirstOrderGain(x);
    default:
        return f.SecondOrderGain(x);
    }
}

TEST(LeadLagFilt, InitIsIdentityForEveryStep) {
    // Zero and a tiny value are included, and EXPECT_EQ needs each output to equal its input
    // exactly, not merely nearly.
    const std::vector<double> inputs = {1.0, -3.5, 0.0, 1e-300, 12345.678, -0.25};
    for (Step s : {Step::First, Step::FirstGain, Step::SecondGain}) {
        TLeadLagFilt f;
        f.b0 = 3.0;
        f.a1 = 0.7;
        f.y1 = 5.0; // Init must clear coefficients and state alike
        f.Init();
        for (double x : inputs)
            EXPECT_EQ(StepOnce(f, s, x), x);
    }
}

// One coefficient set run through one step method from a cleared section: Out is the exact result
// for each In sample, and Y1 is the stored state after it.
struct TWorkedExample {
    const char* Name;
    TCoeffSet Coeffs;
    Step StepKind;
    std::vector<double> In;
    std::vector<double> Out;
    std::vector<double> Y1; // empty: not checked
};

void PrintTo(const TWorkedExample& E, std::ostream* Os) {
    *Os << E.Name << " (" << E.In.size() << " samples)";
}

class LeadLagFiltExample : public testing::TestWithParam<TWorkedExample> {};

TEST_P(LeadLagFiltExample, GivesTheWorkedOutputs) {
    const TWorkedExample& e = GetParam();
    TLeadLagFilt f;
    f.Init();
    f.SetCoeffs(e.Coeffs);
    for (size_t i = 0; i < e.In.size(); ++i) {
        EXPECT_EQ(StepOnce(f, e.StepKind, e.In[i]), e.Out[i]) << "sample " << i;
        if (!e.Y1.empty()) {
            EXPECT_EQ(f.y1, e.Y1[i]) << "y1 after sample " << i;
        }
        // After any step, in every mode, the section must leave x0 equal to x1.
        EXPECT_EQ(f.x0, f.x1);
    }
}

// With b0 = 1 and a1 = -0.5 the first-order outputs are 1, then 0.5 * 1 = 0.5, then 0.5 * 0.5 =
// 0.25. With gain 2 the outputs double while Y1 stays 1, 0.5, 0.25, so y1 holds the output before
// the gain. With a2 = -0.25 each second-order output is x plus 0.25 times the output two samples
// back: 1, 0, 0.25, 0, 0.0625.
INSTANTIATE_TEST_SUITE_P(Steps, LeadLagFiltExample,
                         testing::Values(TWorkedExample{"FirstOrder",
                                                        {1, 2, 0, -0.5, 0, 0},
                                                        Step::First,
                                                        {1, 0, 0},
                                                        {1, 0.5, 0.25},
                                                        {1, 0.5, 0.25}},
                                         TWorkedExample{"FirstOrderGain",
                                                        {1, 2, 0, -0.5, 0, 0},
                                                        Step::FirstGain,
                                                        {1, 0, 0},
                                                        {2, 1, 0.5},
                                                        {1, 0.5, 0.25}},
                                         TWorkedExample{"SecondOrderGain",
                                                        {1, 1, 0, 0, 0, -0.25},
                                                        Step::SecondGain,
                                                        {1, 0, 0, 0, 0},
                                                        {1, 0, 0.25, 0, 0.0625},
                                                        {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Both first-order steps must leave x2 and y2 as they were, even with nonzero second-order
// coefficients loaded.
TEST(LeadLagFilt, FirstOrderLeavesSecondOrderHistory) {
    TLeadLagFilt f;
    f.Init();
    f.SetCoeffs({0.5, 1, 0.25, -0.1, 0.3, 0.2});
    f.x2 = 7.0;
    f.y2 = -9.0;
    f.FirstOrder(1.0);
    f.FirstOrderGain(2.0);
    EXPECT_EQ(f.x2, 7.0);
    EXPECT_EQ(f.y2, -9.0);
}

TEST(LeadLagFilt, SetCoeffsKeepsHistoryAndSectionsAreIndependent) {
    const TCoeffSet a = {0.5, 3.0, 0.25, -0.5, 0, 0};
    const TCoeffSet b = {2.0, 1.0, -1.0, 0.25, 0, 0};
    TLeadLagFilt f, g;
    f.Init();
    g.Init();
    f.SetCoeffs(a);
    g.SetCoeffs(a);
    f.FirstOrder(4.0); // x1 = 4, y1 = 2
    EXPECT_EQ(g.FirstOrder(1.0), 0.5) << "g has its own, cleared history";
    f.SetCoeffs(b);
    // SetCoeffs takes the new set's gain, while x1 = 4 and y1 = 2 from the earlier step carry
    // over.
    EXPECT_EQ(f.gain, 1.0);
    // y = 2*1 + (-1)*4 - 0.25*2
    EXPECT_EQ(f.FirstOrder(1.0), 2.0 - 4.0 - 0.5);
}

// A lane type of three doubles, each element on its own: the section's one
// definition must give every lane the bits of a plain double section.
struct TTripleLane {
    static constexpr int N = 3;
    double v[N];

    // Not explicit, so a double converts to a lane value holding it in all three elements; the
    // default is all zeros.
    TTripleLane(double x = 0.0) : v{x, x, x} {}
    // Applies f to each element pair on its own, so every lane gets exactly the double operation a
    // plain section would do.
    template <class F> static TTripleLane Each(const TTripleLane& a, const TTripleLane& b, F f) {
        TTripleLane r;
        for (int k = 0; k < N; ++k)
            r.v[k] = f(a.v[k], b.v[k]);
        return r;
    }
    friend TTripleLane operator+(const TTripleLane& a, const TTripleLane& b) {
        return Each(a, b, [](double x, double y) { return x + y; });
    }
    friend TTripleLane operator-(const TTripleLane& a, const TTripleLane& b) {
        return Each(a, b, [](double x, double y) { return x - y; });
    }
    friend TTripleLane operator*(const TTripleLane& a, const TTripleLane& b) {
        return Each(a, b, [](double x, double y) { return x * y; });
    }
};

class LeadLagFiltLanes : public testing::TestWithParam<Step> {};

TEST_P(LeadLagFiltLanes, EveryLaneIsAPlainSection) {
    // Each step mode gets its own fixed seed, so every run draws the same samples.
    std::mt19937_64 rng(17 + static_cast<int>(GetParam()));
    std::uniform_real_distribution<double> coeff(-1.0, 1.0), sample(-2.0, 2.0);
    TLeadLagFiltT<TTripleLane> lanes;
    TLeadLagFilt plain[TTripleLane::N];
    for (int k = 0; k < TTripleLane::N; ++k) {
        // Stable sets (|a1| + |a2| < 1), different in every lane.
        const TCoeffSet c = {coeff(rng),       1.0 + coeff(rng), coeff(rng),
                             0.6 * coeff(rng), coeff(rng),       0.35 * coeff(rng)};
        plain[k].SetCoeffs(c);
        // Lane k of each coefficient field gets the same value as plain section k; the array
        // follows the TCoeffSet order b0, gain, b1, a1, b2, a2, and gain is drawn from 0 to 2.
        double* fields[] = {lanes.b0.v, lanes.gain.v, lanes.b1.v,
                            lanes.a1.v, lanes.b2.v,   lanes.a2.v};
        for (int f = 0; f < 6; ++f)
            fields[f][k] = c[f];
    }
    for (int n = 0; n < 500; ++n) {
        TTripleLane x;
        for (int k = 0; k < TTripleLane::N; ++k)
            x.v[k] = sample(rng);
        const TTripleLane y = StepOnce(lanes, GetParam(), x);
        for (int k = 0; k < TTripleLane::N; ++k) {
            const double expected = StepOnce(plain[k], GetParam(), x.v[k]);
            // Comparing bit patterns also tells 0.0 from -0.0, so any change in the order of the
            // arithmetic that alters rounding fails here.
            ASSERT_EQ(std::bit_cast<uint64_t>(y.v[k]), std::bit_cast<uint64_t>(expected))
                << "lane " << k << " sample " << n;
            // The stored history before the gain must match as well, not only the output.
            ASSERT_EQ(lanes.y1.v[k], plain[k].y1);
            ASSERT_EQ(lanes.y2.v[k], plain[k].y2);
        }
    }
}

// Gives each lane test a readable suffix; any value besides the first two is named
// SecondOrderGain.
std::string StepName(const testing::TestParamInfo<Step>& Info) {
    switch (Info.param) {
    case Step::First:
        return "FirstOrder";
    case Step::FirstGain:
        return "FirstOrderGain";
    default:
        return "SecondOrderGain";
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LeadLagFiltLanes,
                         testing::Values(Step::First, Step::FirstGain, Step::SecondGain), StepName);

} // namespace
