#pragma once

#include <cstdint>

#include "leadlagfilt.h"

// Ten filter designs, each as one coefficient set per supported sample rate
// (columns 44100, 48000, 96000 Hz).
inline constexpr int CoeffRows = 10;
inline constexpr int RateColumns = 3;

extern const TCoeffSet HighComCoeffs[CoeffRows][RateColumns];

// Column for an exact sample rate, or -1 when the rate has none.
int RateColumn(int SampleRate);

// Every rate the decoder works at: the table's three, and the common capture
// rates whose sets the analog prototypes give (engine/prototypes.h).
inline constexpr int DecodeRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
bool IsDecodeRate(int64_t SampleRate);
