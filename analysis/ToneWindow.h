#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Short windows of one channel (0.1 s, the decode run's block) and what a
// tone looks like in them; the search for a line-up tone runs on these.

// Samples whose magnitude reaches this are taken as clipped: within 0.001 dB
// of full scale, so the highest 16- and 24-bit codes count.
inline constexpr double ClipLevel = 0.9999;
// Below this RMS a window holds no tone worth measuring.
inline constexpr double ToneFloorDbfs = -60.0;
// A tone's periods vary by less than this (standard deviation over mean);
// noise and programme vary by tens of percent.
inline constexpr double MaxPeriodJitter = 0.05;
// A tone holds at least this share of a window's energy over its whole
// periods; a held note of programme has its harmonics beside it.
inline constexpr double MinToneShare = 0.9;

// Frames of one window at Rate: 0.1 s.
uint32_t WindowFrames(uint32_t Rate);

// Seconds to the nearest whole frame; 0 for negative values and NaN, and
// no more than 10^15 (beyond any file) for huge ones.
size_t SecondsToFrames(double Seconds, uint32_t Rate);

// Frequencies of one tone: within TToneScan::FrequencyTolerance of B.
bool SameFrequency(double A, double B);

// RMS or peak magnitude in dBFS; -200 for 0.
double Dbfs(double Magnitude);

// One window of one channel.
struct TWindowTone {
    size_t Frames = 0;
    double SumSquares = 0.0;
    double Peak = 0.0;
    uint64_t Clipped = 0;
    // Upward zero crossings after the signal was below -Peak/2 (the
    // hysteresis keeps noise near zero from adding crossings), at fractional
    // frames from the window's start, found by linear interpolation.
    uint32_t Crossings = 0;
    double FirstCrossing = 0.0;
    double LastCrossing = 0.0;
    double SumPeriods = 0.0;
    double SumPeriodSquares = 0.0;
    // Samples from the first crossing to the last: whole periods, so that
    // a window's level does not depend on where the window cuts the tone.
    double CycleSumSquares = 0.0;
    size_t CycleFrames = 0;
    // The share of CycleSumSquares in the sine at the crossings' frequency
    // (its least-squares fit over the whole periods); 0 without a tone to fit.
    double ToneShare = 0.0;

    double RmsDbfs() const;
    // RMS over the whole periods, or over the window without two crossings.
    double ToneRmsDbfs() const;
    // Whole periods over their span; 0 with fewer than two crossings.
    double FrequencyHz(uint32_t Rate) const;
    // Standard deviation of the periods over their mean.
    double PeriodJitter() const;
    // Loud enough, at least four periods, periods that keep their length,
    // and little beside the one sine.
    bool Tonal() const;
};

TWindowTone MeasureWindow(const double* X, size_t Frames);

// The level of a tone fed in pieces, over its whole periods: from the first
// upward zero crossing to the last, so that where a stretch cuts the tone
// does not move the level. Crossings have no hysteresis: one that noise adds
// lies where the tone is near zero and its square adds next to nothing.
class TPeriodPower {
public:
    void Add(const double* X, size_t Frames);
    // The peak of the sine with this mean square (RMS + 3.01 dB), in dBFS;
    // over all samples without two crossings, -200 for silence.
    double SinePeakDbfs() const;

private:
    double FPrev = 0.0;
    bool FCrossed = false;
    double FSum = 0.0; // since the first crossing
    size_t FCount = 0;
    double FWholeSum = 0.0; // up to the last crossing
    size_t FWholeCount = 0;
    double FAllSum = 0.0;
    size_t FAllCount = 0;
};

// The search: windows go in one after another, and the longest run of tonal
// windows that keep their frequency (within 2 %) and level (within 1 dB of
// the run's first window, per channel) is kept. A channel that is silent in
// the run's first window must stay without a tone; a channel with a tone
// must keep it; two channels with a tone must have one frequency.
class TToneScan {
public:
    static constexpr double FrequencyTolerance = 0.02;
    static constexpr double LevelToleranceDb = 1.0;

    TToneScan(uint32_t Rate, uint32_t Channels);

    // Frames of each channel (Right ignored in mono); whole windows are
    // measured as they fill, the rest waits for the next call.
    void Add(const double* Left, const double* Right, size_t Frames);

    size_t Windows() const { return FWindows; }
    // The longest run so far: its first window and its length in windows.
    size_t BestFirst() const { return FBestFirst; }
    size_t BestWindows() const { return FBestCount; }

private:
    void EndWindow();
    bool Continues(const TWindowTone (&W)[2]) const;

    uint32_t FRate;
    uint32_t FChannels;
    uint32_t FWindowFrames;
    std::vector<double> FBuffer[2];
    size_t FFill = 0;
    size_t FWindows = 0;
    bool FInRun = false;
    TWindowTone FRunStart[2];
    size_t FRunFirst = 0;
    size_t FRunCount = 0;
    size_t FBestFirst = 0;
    size_t FBestCount = 0;
};
