#pragma once

#include <array>

// Six coefficients in the order b0, gain, b1, a1, b2, a2.
using TCoeffSet = std::array<double, 6>;

// One recursive section of first or second order with an output gain:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// y1 and y2 hold the output before the gain; the gain never enters the
// recursion. Sums are accumulated left to right, in double.
struct TLeadLagFilt {
    double b0 = 1.0;
    double gain = 1.0;
    double b1 = 0.0;
    double a1 = 0.0;
    double b2 = 0.0;
    double a2 = 0.0;
    double x0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;

    void Init() { *this = TLeadLagFilt{}; }

    void SetCoeffs(const TCoeffSet& c) {
        b0 = c[0];
        gain = c[1];
        b1 = c[2];
        a1 = c[3];
        b2 = c[4];
        a2 = c[5];
    }

    double FirstOrder(double x) {
        x0 = x;
        const double y = b0 * x0 + b1 * x1 - a1 * y1;
        x1 = x0;
        y1 = y;
        return y;
    }

    double FirstOrderGain(double x) { return gain * FirstOrder(x); }

    double SecondOrderGain(double x) {
        x0 = x;
        const double y = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y;
        return gain * y;
    }
};
