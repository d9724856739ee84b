#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "CalibrationWarning.h"

// Measurement of a line-up tone: on a stretch the user gives, or on the
// longest steady tone that a search of the start of the signal finds.
// Samples are per-channel doubles, full scale +-1.0, as the decode run's
// conversion gives them.

inline constexpr double DefaultSearchSeconds = 300.0;
// The shortest tone the search accepts.
inline constexpr double MinToneSeconds = 2.0;
// A longer tone found by the search is measured over its first 30 s: enough
// for a steady reading, and the engine runs of the calibration stay short.
inline constexpr double MaxStretchSeconds = 30.0;

// Borrowed samples: Channels (1 or 2) arrays of equal length.
struct TSignalView {
    uint32_t Rate = 0;
    uint32_t Channels = 0;
    std::span<const double> Samples[2];

    size_t Frames() const { return Samples[0].size(); }
};

// Owned samples, as read from a file.
struct TSignal {
    uint32_t Rate = 0;
    uint32_t Channels = 0;
    std::vector<double> Samples[2];

    TSignalView View() const;
};

struct TChannelTone {
    bool Tone = false;            // most of the stretch's 0.1 s windows hold a tone
    double FrequencyHz = 0.0;     // over the windows that hold one
    double RmsDbfs = -200.0;      // over the stretch; a sine at full scale reads -3.01
    double PeakDbfs = -200.0;     // largest magnitude
    double LevelSpreadDb = 0.0;   // highest minus lowest RMS of the 0.1 s windows
    double FrequencySpread = 0.0; // highest minus lowest window frequency, % of FrequencyHz
    uint64_t ClippedSamples = 0;  // magnitude at least ClipLevel

    bool Clips() const { return ClippedSamples > 0; }
};

struct TToneMeasurement {
    // The search found a steady tone of at least MinToneSeconds, or the
    // given stretch holds a tone on some channel (one frequency on both).
    bool Found = false;
    bool Searched = false;
    uint32_t Rate = 0;
    uint32_t Channels = 0;
    size_t StartFrame = 0;
    size_t Frames = 0;
    TChannelTone Channel[2];
    // Mean frequency of the channels with a tone, 0 without one.
    double FrequencyHz = 0.0;
    // NoSteadyTone, ToneClips, ChannelsDiffer, FrequencyFar, FrequencyOutside, Unsteady.
    std::vector<TCalibrationWarning> Warnings;

    double StartSeconds() const { return Rate ? static_cast<double>(StartFrame) / Rate : 0.0; }
    double LengthSeconds() const { return Rate ? static_cast<double>(Frames) / Rate : 0.0; }
};

// The stretch of StartSeconds and LengthSeconds (to the nearest frame;
// cut to the signal's end, negative values taken as 0).
TToneMeasurement MeasureStretch(const TSignalView& Signal, double StartSeconds,
                                double LengthSeconds);

// Searches the first SearchSeconds for the longest steady tone (see
// TToneScan) and measures it, without its first and last 0.1 s window
// (the tone may start or end inside them) and cut to MaxStretchSeconds.
// Without a tone of MinToneSeconds, Found is false and the stretch empty.
TToneMeasurement FindTone(const TSignalView& Signal, double SearchSeconds = DefaultSearchSeconds);

// The measured stretch of Signal, as the calibration takes it.
TSignalView StretchView(const TSignalView& Signal, const TToneMeasurement& Measurement);

// The measurement of Frames frames from StartFrame (both within Signal), as
// a given stretch; MeasureStretch and FindTone end here.
TToneMeasurement MeasureFrames(const TSignalView& Signal, size_t StartFrame, size_t Frames);

// The search's stretch of a TToneScan that has seen the signal: start and
// length in frames, or false without a tone of MinToneSeconds.
class TToneScan;
bool SearchStretch(const TToneScan& Scan, uint32_t Rate, size_t& StartFrame, size_t& Frames);

// Both channels hold a tone, at frequencies apart: programme, not a line-up tone.
bool TwoTones(const TToneMeasurement& M);

// The warnings of a measurement whose other fields are set (a search
// that found nothing says how far it looked: SearchedSeconds).
std::vector<TCalibrationWarning> MeasurementWarnings(const TToneMeasurement& M,
                                                     double SearchedSeconds);
