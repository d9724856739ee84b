#pragma once

#include "leadlagfilt.h"

// Ten filter designs, each as one coefficient set per supported sample rate
// (columns 44100, 48000, 96000 Hz).
inline constexpr int CoeffRows = 10;
inline constexpr int RateColumns = 3;

extern const TCoeffSet HighComCoeffs[CoeffRows][RateColumns];

// Column for an exact sample rate, or -1 when the rate has none.
int RateColumn(int SampleRate);
