#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include "coefftable.h"
#include "programme.h"
#include "prototypes.h"

namespace {

double DcGain(const TCoeffSet& c) {
    return (c[0] + c[2] + c[4]) / (1.0 + c[3] + c[5]);
}
double NyquistGain(const TCoeffSet& c) {
    return (c[0] - c[2] + c[4]) / (1.0 - c[3] + c[5]);
}

// Gains at DC and Nyquist including the output gain (rows 0, 1, 3, 4 have gain 1).
struct TRowGains {
    int Row;
    double Dc, Nyquist;
};

void PrintTo(const TRowGains& G, std::ostream* Os) {
    *Os << "row " << G.Row << ": gain " << G.Dc << " at DC, " << G.Nyquist << " at Nyquist";
}

class CoeffRow : public testing::TestWithParam<TRowGains> {};

TEST_P(CoeffRow, GainsAtDcAndNyquistAtEveryRate) {
    const TRowGains& g = GetParam();
    for (int col = 0; col < RateColumns; ++col) {
        const TCoeffSet& c = HighComCoeffs[g.Row][col];
        EXPECT_NEAR(DcGain(c) * c[1], g.Dc, 5e-4) << "row " << g.Row << " column " << col;
        EXPECT_NEAR(NyquistGain(c) * c[1], g.Nyquist, 5e-4) << "row " << g.Row << " column " << col;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CoeffRow,
                         testing::Values(TRowGains{0, 0, 1}, TRowGains{1, 1, 0.26},
                                         TRowGains{2, 0.99, 9.9}, TRowGains{3, 1, 0},
                                         TRowGains{4, 0, 1}, TRowGains{5, 1.0275, 0},
                                         TRowGains{6, 0, 1.1625}, TRowGains{7, 1.2735, 0.5070},
                                         TRowGains{8, 0.9463, 2}, TRowGains{9, 1, 3.7584}),
                         [](const auto& Info) { return "Row" + std::to_string(Info.param.Row); });

TEST(CoeffTable, ExactDesignProperties) {
    for (int col = 0; col < RateColumns; ++col) {
        EXPECT_EQ(DcGain(HighComCoeffs[0][col]), 0.0) << col;
        EXPECT_EQ(DcGain(HighComCoeffs[4][col]), 0.0) << col;
        EXPECT_NEAR(DcGain(HighComCoeffs[1][col]), 1.0, 1e-9) << col;
        const TCoeffSet& r9 = HighComCoeffs[9][col];
        EXPECT_NEAR(DcGain(r9), 0.2661, 1e-4) << col;
        EXPECT_NEAR(DcGain(r9) * r9[1], 1.0, 1e-4) << col;
        const TCoeffSet& r7 = HighComCoeffs[7][col];
        EXPECT_NEAR(r7[3], r7[0] + r7[2] - 1.0, 1e-10) << col;
        // The band split shares its pole.
        EXPECT_EQ(HighComCoeffs[3][col][3], HighComCoeffs[4][col][3]);
        EXPECT_EQ(HighComCoeffs[4][col][0], -HighComCoeffs[4][col][2]);
    }
}

TEST(CoeffTable, BandSplitAddsBackToItsInput) {
    const TProgramme p = MakeProgramme(48000, 2.0, 3);
    for (int col = 0; col < RateColumns; ++col) {
        TLeadLagFilt low, high;
        low.Init();
        high.Init();
        low.SetCoeffs(HighComCoeffs[3][col]);
        high.SetCoeffs(HighComCoeffs[4][col]);
        double worst = 0.0, peak = 0.0;
        for (double x : p.Left) {
            worst = std::max(worst, std::fabs(low.FirstOrder(x) + high.FirstOrder(x) - x));
            peak = std::max(peak, std::fabs(x));
        }
        // Exact in the coefficients at 44.1 kHz; the five-decimal rounding elsewhere.
        EXPECT_LT(worst, (col == 0 ? 1e-12 : 1e-4) * peak) << col;
    }
}

TEST(CoeffTable, LookupIsByExactRate) {
    EXPECT_EQ(RateColumn(44100), 0);
    EXPECT_EQ(RateColumn(48000), 1);
    EXPECT_EQ(RateColumn(96000), 2);
    for (int rate : {0, 22050, 44099, 88200, 192000, -44100})
        EXPECT_EQ(RateColumn(rate), -1) << rate;
}

// The prototypes, taken to each of the table's rates by the bilinear
// transform and rounded to the row's decimals, give back the table. Three
// values of row 6 differ by one unit in the last decimal: the table's own
// rounding at a tie, where b1 is not exactly -2 b0.
TEST(CoeffTable, PrototypesGiveBackTheTable) {
    struct TOff {
        int Row, Column, Index, Units; // generated minus table
    };
    const TOff known[] = {{6, 0, 2, -1}, {6, 1, 0, 1}, {6, 1, 4, 1}};
    constexpr int Rates[RateColumns] = {44100, 48000, 96000};
    for (int row = 0; row < CoeffRows; ++row) {
        const TAnalogPrototype& p = PrototypeOfRow(row);
        for (int col = 0; col < RateColumns; ++col) {
            const TCoeffSet made = BilinearCoeffs(p, Rates[col]);
            const TCoeffSet& table = HighComCoeffs[row][col];
            EXPECT_EQ(made[1], table[1]) << "row " << row << ", gain";
            const double unit = std::pow(10.0, p.Decimals);
            for (int k : {0, 2, 3, 4, 5}) {
                int units = 0;
                for (const TOff& o : known)
                    if (o.Row == row && o.Column == col && o.Index == k)
                        units = o.Units;
                EXPECT_EQ(std::llround(made[k] * unit) - std::llround(table[k] * unit), units)
                    << "row " << row << ", rate " << Rates[col] << ", value " << k;
            }
        }
    }
}

// The analog responses the rows are made from: the gains at DC and at high
// frequencies the designs state, and the control filters' peaks at 1.
TEST(CoeffTable, PrototypesHaveTheirStatedGains) {
    const struct {
        int Row;
        double LowHz, Low, HighHz, High;
    } cases[] = {
        {1, 0.001, 1.0, 1e7, 0.26},         {2, 0.001, 0.99, 1e7, 9.9},
        {7, 0.001, 1.2735, 1e7, 0.5070},    {8, 0.001, 0.9463, 1e7, 2.0},
        {9, 0.001, 1.0, 1e7, 3.7583740429}, {5, 0.001, 1.0275, 1e7, 0.0},
        {6, 0.001, 0.0, 1e7, 1.1625},
    };
    for (const auto& c : cases) {
        const TAnalogPrototype& p = PrototypeOfRow(c.Row);
        EXPECT_NEAR(p.Magnitude(c.LowHz), c.Low, 1e-4) << c.Row;
        EXPECT_NEAR(p.Magnitude(c.HighHz), c.High, 1e-4) << c.Row;
    }
    // Peaks of 1 (before the output gain) near 4534 Hz and 4884 Hz.
    for (const auto& [row, peakHz] : {std::pair{5, 4534.0}, std::pair{6, 4884.0}}) {
        const TAnalogPrototype& p = PrototypeOfRow(row);
        double best = 0.0, at = 0.0;
        for (double hz = 3000.0; hz < 7000.0; hz += 0.5) {
            if (p.Magnitude(hz) > best) {
                best = p.Magnitude(hz);
                at = hz;
            }
        }
        EXPECT_NEAR(best / p.OutputGain, 1.0, 1e-6) << row;
        EXPECT_NEAR(at, peakHz, 1.0) << row;
    }
}

// At the rates the prototypes add, each row's response keeps as close to
// its analog design, up to 20 kHz, as at the table's rates below them:
// 88.2 kHz as 48 kHz, 176.4 and 192 kHz as 96 kHz. The sets are the
// transforms themselves, and the higher the rate the less the warping.
TEST(CoeffTable, NewRatesFollowTheAnalogDesigns) {
    const auto worstDb = [](int Row, int Rate) { return std::fabs(WorstResponseDb(Row, Rate)); };
    for (int row = 0; row < CoeffRows; ++row) {
        EXPECT_LE(worstDb(row, 88200), worstDb(row, 48000)) << row;
        EXPECT_LE(worstDb(row, 176400), worstDb(row, 96000)) << row;
        EXPECT_LE(worstDb(row, 192000), worstDb(row, 96000)) << row;
        // At the table's own rates the digital response is the rounded set's.
        TCoeffSet c;
        ASSERT_TRUE(RateCoeffs(row, 48000, c));
        EXPECT_EQ(c, HighComCoeffs[row][1]);
    }
    TCoeffSet c;
    for (int rate : {22050, 0, 50000})
        EXPECT_FALSE(RateCoeffs(0, rate, c)) << rate;
}

} // namespace
