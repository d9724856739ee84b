#pragma once

#include "coefftable.h"

// The analog filter behind each row of the coefficient table, and the
// bilinear transform that takes it to a sample rate. The table's three
// columns are these transforms rounded as designed; at other rates the
// transform is used at full precision.
struct TAnalogPrototype {
    enum class TKind { HighPass1, LowPass1, Shelf1, LowPass2, HighPass2 };
    TKind Kind;
    // First order: the pole; second order: f0.
    double PoleHz;
    // Shelves: the zero (H(s) = Scale (s + wz) / (s + wp)).
    double ZeroHz = 0.0;
    // Shelves: the gain at high frequencies; second order: the passband gain.
    double Scale = 1.0;
    double Q = 0.0;        // second order
    double OutputGain = 1; // the set's gain, applied by the section's step
    // Stated decimals of the table's values for this row.
    int Decimals = 10;

    // The frequency the transform maps without warping: the pole, or for a
    // second-order row the one frequency at which the magnitude equals the
    // passband gain.
    double UnwarpedHz() const;
    // Magnitude of the analog response at Hz, output gain included.
    double Magnitude(double Hz) const;
};

// Row r of the table's prototype.
const TAnalogPrototype& PrototypeOfRow(int Row);

// The row's prototype at SampleRate by the bilinear transform, unrounded.
TCoeffSet BilinearCoeffs(const TAnalogPrototype& P, double SampleRate);

// Row's set at a decode rate: the table's at its three rates, the
// prototype's transform at full precision at the others. False, and Out
// untouched, at any other rate.
bool RateCoeffs(int Row, int SampleRate, TCoeffSet& Out);

// Magnitude of a set's digital response at Hz (output gain included).
double DigitalMagnitude(const TCoeffSet& C, double Hz, double SampleRate);

// The largest difference in dB, signed, between Row's set at a decode rate
// and its analog prototype, from 20 Hz to 20 kHz (to 0.45 of the rate where
// that is lower), 400 points a decade; AtHz, when given, gets where.
double WorstResponseDb(int Row, int SampleRate, double* AtHz = nullptr);

// Rounded to Decimals places, as the table states its values.
double RoundedTo(double Value, int Decimals);
