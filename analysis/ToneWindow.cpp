/*
 * Measures 0.1 s windows of one channel (level, peak, clipped samples, zero crossings with
 * hysteresis, and the share of energy in one sine) and runs the search for a steady tone over
 * those windows. TToneScan buffers incoming frames per channel until a window fills, measures each
 * channel with MeasureWindow, and then extends, restarts or ends the current run by comparing the
 * window with the run's first window. The longest run seen so far is kept. TPeriodPower separately
 * accumulates a level over the whole periods of a stretch fed in pieces.
 */
#include "ToneWindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

uint32_t WindowFrames(uint32_t Rate) {
    // The max keeps a window at least one frame long for rates below 10; at 48000 Hz a window is
    // 4800 frames.
    return std::max<uint32_t>(Rate / 10, 1);
}

size_t SecondsToFrames(double Seconds, uint32_t Rate) {
    // The negated comparison sends NaN, zero and negative values to 0.
    if (!(Seconds > 0.0))
        return 0;
    const double n = std::round(Seconds * Rate);
    // Clamping before the cast keeps a huge product from overflowing size_t; for example, 2.5 s at
    // 44100 Hz rounds to 110250.
    return n >= 1e15 ? static_cast<size_t>(1e15) : static_cast<size_t>(n);
}

bool SameFrequency(double A, double B) {
    // The tolerance scales with B, so argument order matters: (98, 100) passes because 2 <= 2, but
    // (100, 98) fails because 2 > 1.96.
    return std::fabs(A - B) <= TToneScan::FrequencyTolerance * B;
}

double Dbfs(double Magnitude) {
    // The -200 floor also catches tiny magnitudes whose logarithm would go lower.
    return Magnitude > 0.0 ? std::max(20.0 * std::log10(Magnitude), -200.0) : -200.0;
}

double TWindowTone::RmsDbfs() const {
    return Frames == 0 ? -200.0 : Dbfs(std::sqrt(SumSquares / static_cast<double>(Frames)));
}

double TWindowTone::ToneRmsDbfs() const {
    // CycleFrames stays 0 until a second crossing completes a period, so until then the whole
    // window's RMS stands in.
    if (CycleFrames == 0)
        return RmsDbfs();
    return Dbfs(std::sqrt(CycleSumSquares / static_cast<double>(CycleFrames)));
}

double TWindowTone::FrequencyHz(uint32_t Rate) const {
    // The span between the first and last crossing holds Crossings-1 periods; for example, 11
    // crossings spanning 4800 frames at 48000 Hz give 10/4800*48000 = 100 Hz.
    if (Crossings < 2 || LastCrossing <= FirstCrossing)
        return 0.0;
    return (Crossings - 1) / (LastCrossing - FirstCrossing) * Rate;
}

double TWindowTone::PeriodJitter() const {
    // Fewer than two periods give no spread, and infinity makes Tonal reject the window.
    if (Crossings < 3)
        return INFINITY;
    const double n = Crossings - 1;
    const double mean = SumPeriods / n;
    // The clamp at 0 absorbs rounding that could make the variance slightly negative when all
    // periods are equal.
    const double var = std::max(SumPeriodSquares / n - mean * mean, 0.0);
    return std::sqrt(var) / mean;
}

bool TWindowTone::Tonal() const {
    // Crossings >= 5 means at least four whole periods.
    return RmsDbfs() >= ToneFloorDbfs && Crossings >= 5 && PeriodJitter() <= MaxPeriodJitter &&
           ToneShare >= MinToneShare;
}

namespace {

// The energy of the least-squares sine of Omega radians per sample in X:
// over whole periods the cosine and sine terms are orthogonal, so it is
// N (a^2 + b^2) / 2 with a and b the projections 2/N sum x cos, 2/N sum x sin.
// The oscillator turns by a rotation, renormalised now and then.
double SineEnergy(const double* X, size_t N, double Omega) {
    if (N == 0)
        return 0.0;
    const double cs = std::cos(Omega), sn = std::sin(Omega);
    double c = 1.0, s = 0.0, sumC = 0.0, sumS = 0.0;
    for (size_t i = 0; i < N; ++i) {
        sumC += X[i] * c;
        sumS += X[i] * s;
        const double c2 = c * cs - s * sn;
        s = s * cs + c * sn;
        c = c2;
        // Every 1024 samples the (c, s) pair is scaled back to unit length, so rounding in the
        // repeated rotation cannot let its amplitude drift.
        if ((i & 1023) == 1023) {
            const double r = 1.0 / std::sqrt(c * c + s * s);
            c *= r;
            s *= r;
        }
    }
    const double n = static_cast<double>(N);
    const double a = 2.0 * sumC / n, b = 2.0 * sumS / n;
    return n * (a * a + b * b) / 2.0;
}

} // namespace

TWindowTone MeasureWindow(const double* X, size_t Frames) {
    TWindowTone w;
    w.Frames = Frames;
    // The first pass covers the whole window: energy, peak, and the count of samples at ClipLevel
    // or above.
    for (size_t i = 0; i < Frames; ++i) {
        const double a = std::fabs(X[i]);
        w.SumSquares += X[i] * X[i];
        w.Peak = std::max(w.Peak, a);
        if (a >= ClipLevel)
            ++w.Clipped;
    }
    // A silent window has nothing to cross, so every crossing field stays 0 and ToneShare stays 0.
    if (w.Peak == 0.0)
        return w;
    // A crossing counts only after the signal has dropped below half the negative peak, and each
    // crossing disarms the detector until it drops there again.
    const double arm = -0.5 * w.Peak;
    bool armed = false;
    size_t firstAfter = 0; // the first sample after the first crossing
    double cycleSum = 0.0;
    for (size_t i = 1; i < Frames; ++i) {
        const double prev = X[i - 1], x = X[i];
        if (prev < arm)
            armed = true;
        if (armed && prev < 0.0 && x >= 0.0) {
            // Linear interpolation between the two samples: prev = -0.2 and x = 0.6 at i = 10
            // place the crossing at 9 + 0.2/0.8 = 9.25.
            const double t = static_cast<double>(i - 1) + (-prev) / (x - prev);
            if (w.Crossings == 0) {
                w.FirstCrossing = t;
                firstAfter = i;
            } else {
                const double period = t - w.LastCrossing;
                w.SumPeriods += period;
                w.SumPeriodSquares += period * period;
                // At each later crossing the running sums are saved, so CycleSumSquares and
                // CycleFrames cover samples firstAfter through i-1, which are whole periods ending
                // at the latest crossing.
                w.CycleSumSquares = cycleSum;
                w.CycleFrames = i - firstAfter;
            }
            w.LastCrossing = t;
            ++w.Crossings;
            armed = false;
        }
        // Summing starts with the sample at the first crossing, which is X[firstAfter].
        if (w.Crossings > 0)
            cycleSum += x * x;
    }
    // The sine fit runs only on windows that already pass the crossing count and jitter tests;
    // omega is 2 pi over the mean period in frames, and the share is capped at 1.
    if (w.Crossings >= 5 && w.CycleSumSquares > 0.0 && w.PeriodJitter() <= MaxPeriodJitter) {
        const double omega =
            2.0 * std::numbers::pi * (w.Crossings - 1) / (w.LastCrossing - w.FirstCrossing);
        w.ToneShare =
            std::min(SineEnergy(X + firstAfter, w.CycleFrames, omega) / w.CycleSumSquares, 1.0);
    }
    return w;
}

void TPeriodPower::Add(const double* X, size_t Frames) {
    for (size_t i = 0; i < Frames; ++i) {
        const double x = X[i];
        // FAllCount > 0 stops the initial FPrev of 0 from producing a crossing. FPrev carries
        // across calls, so a crossing that falls between two pieces is still found.
        if (FAllCount > 0 && FPrev < 0.0 && x >= 0.0) {
            if (FCrossed) {
                // Each crossing after the first saves the running sum, so the Whole values end at
                // the last crossing and samples after it do not count.
                FWholeSum = FSum;
                FWholeCount = FCount;
            } else {
                FCrossed = true;
            }
        }
        if (FCrossed) {
            FSum += x * x;
            ++FCount;
        }
        FAllSum += x * x;
        ++FAllCount;
        FPrev = x;
    }
}

double TPeriodPower::SinePeakDbfs() const {
    const double sum = FWholeCount > 0 ? FWholeSum : FAllSum;
    const size_t n = FWholeCount > 0 ? FWholeCount : FAllCount;
    if (n == 0 || !(sum > 0.0))
        return -200.0;
    // Doubling the mean square turns a sine's RMS into its peak, which is +3.01 dB.
    return Dbfs(std::sqrt(2.0 * sum / static_cast<double>(n)));
}

TToneScan::TToneScan(uint32_t Rate, uint32_t Channels)
    : FRate(Rate), FChannels(Channels == 2 ? 2 : 1), FWindowFrames(WindowFrames(Rate)) {
    for (uint32_t c = 0; c < FChannels; ++c)
        FBuffer[c].resize(FWindowFrames);
}

void TToneScan::Add(const double* Left, const double* Right, size_t Frames) {
    const double* in[2] = {Left, Right};
    size_t pos = 0;
    while (pos < Frames) {
        // Only what fits in the current window is copied, so one call may complete several windows
        // and leave a partial one in FBuffer for the next call.
        const size_t n = std::min<size_t>(FWindowFrames - FFill, Frames - pos);
        for (uint32_t c = 0; c < FChannels; ++c)
            std::copy_n(in[c] + pos, n, FBuffer[c].data() + FFill);
        FFill += n;
        pos += n;
        if (FFill == FWindowFrames) {
            EndWindow();
            FFill = 0;
        }
    }
}

namespace {

// A window a run can hold: a tone on some channel, no channel with anything
// else than a tone or silence, and one frequency where both have a tone.
bool RunCapable(const TWindowTone (&W)[2], uint32_t Channels, uint32_t Rate) {
    bool tone = false;
    for (uint32_t c = 0; c < Channels; ++c) {
        if (W[c].Tonal())
            tone = true;
        else if (W[c].RmsDbfs() >= ToneFloorDbfs)
            return false;
    }
    if (Channels == 2 && W[0].Tonal() && W[1].Tonal() &&
        !SameFrequency(W[0].FrequencyHz(Rate), W[1].FrequencyHz(Rate)))
        return false;
    return tone;
}

} // namespace

bool TToneScan::Continues(const TWindowTone (&W)[2]) const {
    if (!FInRun || !RunCapable(W, FChannels, FRate))
        return false;
    for (uint32_t c = 0; c < FChannels; ++c) {
        const TWindowTone& s = FRunStart[c];
        // Level and frequency are compared with the run's first window, not the previous one, so
        // slow drift cannot add up across the run.
        if (W[c].Tonal() != s.Tonal())
            return false;
        if (!s.Tonal())
            continue;
        if (!SameFrequency(W[c].FrequencyHz(FRate), s.FrequencyHz(FRate)))
            return false;
        if (std::fabs(W[c].ToneRmsDbfs() - s.ToneRmsDbfs()) > LevelToleranceDb)
            return false;
    }
    return true;
}

void TToneScan::EndWindow() {
    TWindowTone w[2];
    for (uint32_t c = 0; c < FChannels; ++c)
        w[c] = MeasureWindow(FBuffer[c].data(), FWindowFrames);
    if (Continues(w)) {
        ++FRunCount;
    } else if (RunCapable(w, FChannels, FRate)) {
        FInRun = true;
        FRunStart[0] = w[0];
        FRunStart[1] = w[1];
        FRunFirst = FWindows;
        FRunCount = 1;
    } else {
        FInRun = false;
        FRunCount = 0;
    }
    // The strict comparison keeps the earliest of equally long runs.
    if (FInRun && FRunCount > FBestCount) {
        FBestFirst = FRunFirst;
        FBestCount = FRunCount;
    }
    // FWindows counts every measured window, so BestFirst is a window index counted from the start
    // of the scan.
    ++FWindows;
}
