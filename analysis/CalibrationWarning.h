#pragma once

#include <string>
#include <string_view>

// What an archivist should know before trusting a level set from a line-up
// tone. Each warning carries its kind and a sentence with the figures.
enum class TWarningKind {
    NoSteadyTone,     // no tone found, or a channel without one
    ToneClips,        // samples at full scale
    ChannelsDiffer,   // the channels' RMS levels differ by more than 1 dB
    FrequencyFar,     // more than 5 % from 315, 333, 400 and 1000 Hz
    FrequencyOutside, // outside 200 Hz .. 5 kHz, where tapes are less flat
    Unsteady,         // level spread above 1 dB or frequency spread above 2 %
    StretchTooShort,  // too short for the decoder to settle and be read
    StretchCut,       // a stretch asked for lies (partly) past the end, or is too long
    LevelOutOfRange,  // the level lies outside the slider's -20 .. 0 dB
    LevelUnreachable, // no level (a silent channel, or a decode that never gets there)
    EncodedToneClips, // an encoded tone with samples at full scale
};

struct TCalibrationWarning {
    TWarningKind Kind;
    int Channel; // 0 left, 1 right, -1 the whole signal
    std::string Text;
};

// A short fixed name for scripts ("no-steady-tone", "tone-clips", ...).
std::string_view WarningName(TWarningKind Kind);

// "left" or "right" (or "" for -1).
std::string_view ChannelName(int Channel);

// Thresholds of the warnings.
inline constexpr double ChannelsDifferDb = 1.0;
inline constexpr double FrequencyFarFraction = 0.05;
inline constexpr double UnsteadyLevelDb = 1.0;
inline constexpr double UnsteadyFrequencyPercent = 2.0;
inline constexpr double LineUpTonesHz[] = {315.0, 333.0, 400.0, 1000.0};
// The band in which a tape's response keeps close to its response at the
// usual line-up tones (commonly within 1 dB); outside it, where head bump,
// losses and azimuth act, commonly within 3 dB. A level follows the tape's
// response at the tone dB for dB.
inline constexpr double SureBandLowHz = 200.0;
inline constexpr double SureBandHighHz = 5000.0;
inline constexpr double SureBandSpreadDb = 1.0;
inline constexpr double OutsideSpreadDb = 3.0;

// The usual line-up tone nearest to FrequencyHz, and whether it is more
// than FrequencyFarFraction away from it.
double NearestLineUpTone(double FrequencyHz);
bool FrequencyIsFar(double FrequencyHz);

// One decimal, with a sign for nonzero values: "+3.4", "-12.0", "0.0".
std::string SignedDb(double Db);
// One decimal without a forced sign: "523.0".
std::string Decimal1(double V);
