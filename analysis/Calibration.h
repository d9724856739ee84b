#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CalibrationWarning.h"
#include "ToneMeasure.h"
#include "decodemode.h"

// The reference level L from a line-up tone. L says where the tape's
// reference flux sits in the file: a tone recorded at the reference level
// has its peak at L dBFS before the compander (the engine's convention: the
// compander leaves a low tone of peak L dBFS as it is at level L; the band-1
// meters read 0 dB on it only near 315 Hz, their detector being weighted).
//
// A tone recorded through the compander (the deck's noise reduction on, as
// it stays for the programme) is decoded: L is the level at which the
// decode returns the tone with its peak at L plus the tone's offset from the
// reference. The decode inverts the encode, so this holds at every tone
// frequency. A tone recorded flat gives L directly: its peak less the offset.
//
// A peak here is a sine's: its RMS over whole periods plus 3.01 dB, which,
// unlike the largest sample, does not depend on where the samples fall on
// the wave. The decoded peak is read after SettleSeconds: a fresh engine's
// detector starts at its floor and charges up to a tone within about 0.1 s,
// and the 5 Hz high-pass of the control path settles with a 32 ms time
// constant; 0.5 s leaves a wide margin for both.
//
// Each channel is decoded by a mono engine: the left and right chains of
// the engine are the same filters and rectifiers.

// How the line-up tone reached the tape.
enum class TToneRecording { Encoded, Flat };

struct TToneRecordingInfo {
    TToneRecording Recording;
    std::string_view Name;  // the command line's value, the record's word
    std::string_view Label; // the dialog's choice
    std::string_view Words; // the report's words
};

inline constexpr TToneRecordingInfo ToneRecordings[] = {
    {TToneRecording::Encoded, "encoded", "Through the compander (noise reduction on)",
     "recorded through the compander"},
    {TToneRecording::Flat, "flat", "Flat (noise reduction off)", "recorded flat"},
};

const TToneRecordingInfo& ToneRecordingInfo(TToneRecording Recording);
std::optional<TToneRecording> ToneRecordingByName(std::string_view Name);

// The tone offsets the front ends take, either way from the reference.
inline constexpr double MaxToneLevelDb = 30.0;

struct TToneRule {
    TToneRecording Recording = TToneRecording::Encoded;
    // The tone's level relative to the reference level: -6 for a tone
    // recorded 6 dB below it.
    double ToneLevelDb = 0.0;
};

inline constexpr double SettleSeconds = 0.5;
// The least settled part worth reading.
inline constexpr double MinReadSeconds = 0.5;
inline constexpr double MinStretchSeconds = SettleSeconds + MinReadSeconds;

// The level slider: -20 .. 0 dB in steps of 0.1 dB.
inline constexpr double SliderMinDb = -20.0;
inline constexpr double SliderMaxDb = 0.0;
inline constexpr double SliderStepDb = 0.1;
// Channel levels further apart than this are worth setting one by one.
inline constexpr double PerChannelDb = 0.3;
// The search for a level stops when the decoded peak is this close to its aim.
inline constexpr double PeakToleranceDb = 0.001;
// Levels outside the slider are still searched, as far as these.
inline constexpr double SearchMinDb = -60.0;
inline constexpr double SearchMaxDb = 40.0;

enum class TLevelRange { Inside, Below, Above };

struct TChannelLevel {
    // The rule gives a level for this channel.
    bool Found = false;
    double ExactDb = 0.0; // may lie outside the slider: see Range
    double GridDb = 0.0;  // ExactDb on the slider's 0.1 dB grid (nearest tenth, not clamped)
    // Where GridDb lies against the slider; without Found, the side on which
    // the level would have to lie.
    TLevelRange Range = TLevelRange::Inside;
    // The tone's peak as the rule read it: decoded at ExactDb, or as
    // recorded for a flat tone.
    double PeakDb = 0.0;
    int EngineRuns = 0; // decodes the search took (a first look at 1.5 s included)
};

struct TCalibration {
    // Empty unless the input was refused (rate, channels, no samples) or the
    // calibration was stopped.
    std::string Error;
    bool Stopped = false;
    TDecodeMode Mode = DefaultDecodeMode;
    TToneRule Rule;
    uint32_t Channels = 0;
    TChannelLevel Channel[2];
    // The mean of the channels' exact levels on the grid (the one channel's
    // in mono or when the other has none), for the one slider.
    bool SharedFound = false;
    double SharedDb = 0.0;
    TLevelRange SharedRange = TLevelRange::Inside;
    // Both channels found, and their levels differ by more than PerChannelDb.
    bool PerChannel = false;
    // StretchTooShort, LevelOutOfRange, LevelUnreachable, EncodedToneClips.
    std::vector<TCalibrationWarning> Warnings;
};

// Nearest tenth of a dB, as the slider takes it.
double SliderGrid(double Db);
TLevelRange SliderRange(double GridDb);

// The settled peak of one channel decoded at LevelDb by a fresh engine, in
// dBFS. Rate must be one the engine takes. Allocates per call only.
double DecodedPeakDb(std::span<const double> Channel, uint32_t Rate, TDecodeMode Mode,
                     double LevelDb);

// The level per channel by Rule, searched over -20 .. 0 dB and beyond
// (SearchMinDb .. SearchMaxDb) so that a level off the slider is reported,
// not clamped. For an encoded tone the decoded peak less the level falls as
// the level rises (by 1 dB per dB where the expander is linear, 2 where it
// expands); the search brackets the aim and closes in by false position
// (Illinois), falling back to halving, so it has bisection's guarantee and
// takes a few decodes where bisection takes 17. Stop, when set, is looked
// at after every block of every decode; a stopped calibration gives no level.
TCalibration Calibrate(const TSignalView& Stretch, TDecodeMode Mode, const TToneRule& Rule = {},
                       const std::atomic<bool>* Stop = nullptr);
