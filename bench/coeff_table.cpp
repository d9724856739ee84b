// Prints, as a Markdown table, the coefficient table against the bilinear
// transforms of its analog prototypes, each value rounded to its row's
// stated decimals: the evidence that the prototypes are the table's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "coefftable.h"
#include "prototypes.h"

int main() {
    constexpr int Rates[RateColumns] = {44100, 48000, 96000};
    constexpr const char* Names[] = {"b0", "gain", "b1", "a1", "b2", "a2"};
    std::printf("| row | rate (Hz) | decimals | values that differ (generated - table, in units of "
                "the last decimal) |\n");
    std::printf("|---|---|---|---|\n");
    int differing = 0;
    for (int row = 0; row < CoeffRows; ++row) {
        const TAnalogPrototype& p = PrototypeOfRow(row);
        for (int col = 0; col < RateColumns; ++col) {
            const TCoeffSet made = BilinearCoeffs(p, Rates[col]);
            const TCoeffSet& table = HighComCoeffs[row][col];
            const double unit = std::pow(10.0, p.Decimals);
            std::printf("| %d | %d | %d | ", row, Rates[col], p.Decimals);
            bool any = false;
            for (int k = 0; k < 6; ++k) {
                const long long d =
                    k == 1 ? (made[k] != table[k] ? 1 : 0)
                           : std::llround(made[k] * unit) - std::llround(table[k] * unit);
                if (d != 0) {
                    std::printf("%s%s %+lld (%.*f against %.*f)", any ? ", " : "", Names[k], d,
                                p.Decimals, RoundedTo(made[k], p.Decimals), p.Decimals, table[k]);
                    any = true;
                    ++differing;
                }
            }
            std::printf("%s |\n", any ? "" : "none");
        }
    }
    std::printf("\n%d of %d values differ.\n", differing, CoeffRows * RateColumns * 6);

    // Each row's digital response at every decode rate against its analog
    // prototype, 20 Hz to 20 kHz (to 0.9 of the Nyquist frequency where that
    // is lower), 400 points a decade: the largest difference in dB.
    std::printf("\n| row |");
    for (int rate : DecodeRates)
        std::printf(" %d Hz |", rate);
    std::printf("\n|---|");
    for (size_t i = 0; i < std::size(DecodeRates); ++i)
        std::printf("---|");
    std::printf("\n");
    for (int row = 0; row < CoeffRows; ++row) {
        std::printf("| %d |", row);
        for (int rate : DecodeRates) {
            double at = 0.0;
            const double worst = WorstResponseDb(row, rate, &at);
            std::printf(" %+.4f dB at %.0f Hz |", worst, at);
        }
        std::printf("\n");
    }
    return 0;
}
