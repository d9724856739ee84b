#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CalibrationWarning.h"
#include "ToneMeasure.h"
#include "decodemode.h"

// The reference level from a line-up tone: the level at which the decoder
// itself, in the chosen mode and fed the tone, settles to a target reading
// of its "Expander Action" meter for band 1 (the one meter of the
// single-band modes, the lower band in the two-band mode).
//
// The reading is the rectifier's gain in dB minus the meter's offset for
// the mode (0.3 dB in the single-band modes, 4.4 dB for band 1 in the
// two-band mode), exactly as the meter shows it after a block. The settled
// reading is its mean after SettleSeconds: a fresh engine's detector starts
// at its floor and charges up to a tone within about 0.1 s, and the 5 Hz
// high-pass of the control path settles with a 32 ms time constant; 0.5 s
// leaves a wide margin for both. The mean is taken over readings after
// pieces of 53 to 83 samples (primes, in turn), so that it samples the
// detector's ripple at every phase of the tone instead of the one phase a
// block boundary would keep hitting.
//
// The left and right chains of the engine are the same filters and
// rectifiers, so each channel is run through a mono engine (rectifier 0);
// its reading is the one the right channel's meter (rectifier 1, or 2 in
// the two-band mode) shows for the same samples, bit for bit.

inline constexpr double SettleSeconds = 0.5;
// The least settled part worth a mean.
inline constexpr double MinReadSeconds = 0.5;
inline constexpr double MinStretchSeconds = SettleSeconds + MinReadSeconds;

// The level slider: -20 .. 0 dB in steps of 0.1 dB.
inline constexpr double SliderMinDb = -20.0;
inline constexpr double SliderMaxDb = 0.0;
inline constexpr double SliderStepDb = 0.1;
// Channel levels further apart than this are worth setting one by one.
inline constexpr double PerChannelDb = 0.3;
// The search for a level stops when the reading is this close to the target.
inline constexpr double ReadingToleranceDb = 0.001;
// Levels outside the slider are still searched, as far as these.
inline constexpr double SearchMinDb = -60.0;
inline constexpr double SearchMaxDb = 40.0;

enum class TLevelRange { Inside, Below, Above };

struct TChannelLevel {
    // The settled reading meets the target at ExactDb.
    bool Found = false;
    double ExactDb = 0.0; // may lie outside the slider: see Range
    double GridDb = 0.0;  // ExactDb on the slider's 0.1 dB grid (nearest tenth, not clamped)
    // Where GridDb lies against the slider; without Found, the side on which
    // the level would have to lie.
    TLevelRange Range = TLevelRange::Inside;
    double ReadingDb = 0.0; // the settled reading at ExactDb
    int EngineRuns = 0;     // engine runs the search took (a first look at 1.5 s included)
};

struct TCalibration {
    // Empty unless the input was refused (rate, channels, no samples).
    std::string Error;
    TDecodeMode Mode = DefaultDecodeMode;
    double TargetDb = 0.0;
    uint32_t Channels = 0;
    TChannelLevel Channel[2];
    // The mean of the channels' exact levels on the grid (the one channel's
    // in mono or when the other has none), for the one slider.
    bool SharedFound = false;
    double SharedDb = 0.0;
    TLevelRange SharedRange = TLevelRange::Inside;
    // Both channels found, and their levels differ by more than PerChannelDb.
    bool PerChannel = false;
    // StretchTooShort, LevelOutOfRange, TargetUnreachable.
    std::vector<TCalibrationWarning> Warnings;
};

// The meter's offset for band 1 in a mode.
double BandOneOffsetDb(TDecodeMode Mode);

// Nearest tenth of a dB, as the slider takes it.
double SliderGrid(double Db);
TLevelRange SliderRange(double GridDb);

// The settled band-1 reading of the decoder at LevelDb, fed one channel
// from a fresh configuration. Rate must be 44100, 48000 or 96000 Hz.
// Allocates per call only.
double SettledReading(std::span<const double> Channel, uint32_t Rate, TDecodeMode Mode,
                      double LevelDb);

// The level per channel, searched over -20 .. 0 dB and beyond (SearchMinDb
// .. SearchMaxDb) so that a level off the slider is reported, not clamped.
// The reading falls as the level rises; the search brackets the target and
// closes in by false position (Illinois), falling back to halving, so it
// has bisection's guarantee; as the reading falls by close to 1 dB per dB,
// a channel takes one or two runs over the stretch, not bisection's 17.
TCalibration Calibrate(const TSignalView& Stretch, TDecodeMode Mode, double TargetDb = 0.0);
