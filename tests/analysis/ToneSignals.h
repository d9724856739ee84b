#pragma once

// Signals for the tone and calibration tests, and the reference reading of
// the meter that the calibration is held to.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "CalibrationWarning.h"
#include "TestSignal.h"
#include "ToneMeasure.h"
#include "decodemode.h"
#include "highcomcalc.h"

struct TStereoSignal {
    uint32_t Rate = 48000;
    uint32_t Channels = 2;
    std::vector<double> Left, Right;

    TSignalView View() const {
        TSignalView v{Rate, Channels, {}};
        v.Samples[0] = Left;
        if (Channels == 2)
            v.Samples[1] = Right;
        return v;
    }
    void Append(const std::vector<double>& L, const std::vector<double>& R) {
        Left.insert(Left.end(), L.begin(), L.end());
        Right.insert(Right.end(), R.begin(), R.end());
    }
};

// X + Y sample by sample (Y may be longer or shorter; X's length holds).
inline std::vector<double> Mix(std::vector<double> X, const std::vector<double>& Y) {
    for (size_t i = 0; i < X.size() && i < Y.size(); ++i)
        X[i] += Y[i];
    return X;
}

// X scaled by Db from FromSeconds for Seconds (a dropout when Db < 0).
inline std::vector<double> Dip(std::vector<double> X, uint32_t Rate, double FromSeconds,
                               double Seconds, double Db) {
    const auto from = static_cast<size_t>(FromSeconds * Rate);
    const auto to = std::min(X.size(), from + static_cast<size_t>(Seconds * Rate));
    for (size_t i = from; i < to; ++i)
        X[i] *= std::pow(10.0, Db / 20.0);
    return X;
}

// X limited to +-Limit, as an overdriven converter stores it.
inline std::vector<double> HardClip(std::vector<double> X, double Limit) {
    for (double& x : X)
        x = std::clamp(x, -Limit, Limit);
    return X;
}

inline std::multiset<TWarningKind> Kinds(const std::vector<TCalibrationWarning>& W) {
    std::multiset<TWarningKind> k;
    for (const auto& w : W)
        k.insert(w.Kind);
    return k;
}

// The band-1 meter readings as the engine's meter table gives them: the
// rectifier's gain in dB minus 0.3 dB (single-band) or 4.4 dB (two-band).
inline double MeterOffset(TDecodeMode Mode) {
    return Mode == TDecodeMode::Two ? 4.4 : 0.3;
}

// The meter's reading after every sample, as the decode run runs the
// decoder (stereo, 0.1 s blocks, one level). A rectifier leaves its gain
// factor for every sample in its control work array (4 + rectifier), so the
// reading after sample i is -20 log10 of that factor minus the meter's
// offset; band 1 is rectifier 0 on the left and 1 (or 2 in the two-band
// mode) on the right.
struct TReadingTrace {
    std::vector<double> Left, Right;
};

inline TReadingTrace ReadingTrace(const std::vector<double>& Left, const std::vector<double>& Right,
                                  uint32_t Rate, TDecodeMode Mode, double LevelDb) {
    THighComCalc engine;
    engine.Configure(static_cast<int32_t>(Rate), 2, ModeValue(Mode));
    engine.SetLevel(LevelDb);
    const uint32_t block = THighComCalc::BlockLength(static_cast<int32_t>(Rate));
    std::vector<double> outL(block), outR(block);
    const int rightArray = Mode == TDecodeMode::Two ? 6 : 5;
    TReadingTrace t;
    t.Left.reserve(Left.size());
    t.Right.reserve(Left.size());
    for (size_t pos = 0; pos < Left.size(); pos += block) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(block, Left.size() - pos));
        engine.Process(&Left[pos], &Right[pos], outL.data(), outR.data(), count);
        for (uint32_t i = 0; i < count; ++i) {
            t.Left.push_back(-20.0 * std::log10(engine.WorkBuf(4)[i]) - MeterOffset(Mode));
            t.Right.push_back(-20.0 * std::log10(engine.WorkBuf(rightArray)[i]) -
                              MeterOffset(Mode));
        }
    }
    return t;
}

// The mean of a trace from FromSeconds to ToSeconds (or its end).
inline double MeanReading(const std::vector<double>& Trace, uint32_t Rate, double FromSeconds,
                          double ToSeconds = INFINITY) {
    const auto from = static_cast<size_t>(std::llround(FromSeconds * Rate));
    const size_t to = std::isfinite(ToSeconds) ? static_cast<size_t>(std::llround(ToSeconds * Rate))
                                               : Trace.size();
    double sum = 0.0;
    for (size_t i = from; i < to && i < Trace.size(); ++i)
        sum += Trace[i];
    return sum / static_cast<double>(std::min(to, Trace.size()) - from);
}

// The reference for a settled reading: the mean of every sample's reading
// after the first SettleSeconds, left and right.
struct TReadings {
    double Left = 0.0, Right = 0.0;
};

inline TReadings ReferenceReadings(const std::vector<double>& Left,
                                   const std::vector<double>& Right, uint32_t Rate,
                                   TDecodeMode Mode, double LevelDb, double SettleSeconds = 0.5) {
    const TReadingTrace t = ReadingTrace(Left, Right, Rate, Mode, LevelDb);
    return {MeanReading(t.Left, Rate, SettleSeconds), MeanReading(t.Right, Rate, SettleSeconds)};
}

// One channel decoded as the decode run decodes it: a fresh engine, one
// level, 0.1 s blocks.
inline std::vector<double> DecodeChannel(const std::vector<double>& X, uint32_t Rate,
                                         TDecodeMode Mode, double LevelDb) {
    THighComCalc engine;
    engine.Configure(static_cast<int32_t>(Rate), 1, ModeValue(Mode));
    engine.SetLevel(LevelDb);
    const uint32_t block = THighComCalc::BlockLength(static_cast<int32_t>(Rate));
    std::vector<double> y(X.size());
    for (size_t pos = 0; pos < X.size(); pos += block) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(block, X.size() - pos));
        engine.Process(&X[pos], nullptr, &y[pos], nullptr, count);
    }
    return y;
}

// The largest magnitude from FromSeconds to ToSeconds, in dBFS: over many
// periods of a tone that the rate does not divide, the samples come close
// to its peak.
inline double MaxAbsDb(const std::vector<double>& X, uint32_t Rate, double FromSeconds,
                       double ToSeconds) {
    const auto from = static_cast<size_t>(std::llround(FromSeconds * Rate));
    const auto to = std::min(X.size(), static_cast<size_t>(std::llround(ToSeconds * Rate)));
    double peak = 0.0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(X[i]));
    return 20.0 * std::log10(peak);
}
