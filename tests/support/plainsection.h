#pragma once

// Reference filter sections, written straight from their difference
// equations and sharing no code with the engine's sections. Tests hold the
// engine to them bit for bit, and hold them to the analytic impulse response
// of each equation. A coefficient set comes in the table's order b0, gain,
// b1, a1, b2, a2; the gain scales the output and never enters the recursion.

#include "coefftable.h"

// y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1], summed in that order in double.
struct TPlainFirstOrder {
    double b0 = 1.0, b1 = 0.0, a1 = 0.0, gain = 1.0;
    double x1 = 0.0; // x[n-1]
    double y1 = 0.0; // y[n-1], before the gain

    void Load(const TCoeffSet& c) {
        b0 = c[0];
        gain = c[1];
        b1 = c[2];
        a1 = c[3];
    }

    double Step(double x) {
        double y = b0 * x;
        y += b1 * x1;
        y -= a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    double StepGain(double x) { return gain * Step(x); }
};

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], summed in
// that order in double; only ever used with its gain.
struct TPlainSecondOrder {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, gain = 1.0;
    double x1 = 0.0, x2 = 0.0; // x[n-1], x[n-2]
    double y1 = 0.0, y2 = 0.0; // y[n-1], y[n-2], before the gain

    void Load(const TCoeffSet& c) {
        b0 = c[0];
        gain = c[1];
        b1 = c[2];
        a1 = c[3];
        b2 = c[4];
        a2 = c[5];
    }

    double StepGain(double x) {
        double y = b0 * x;
        y += b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return gain * y;
    }
};
