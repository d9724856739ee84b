#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "Calibration.h"
#include "LevelProposal.h"
#include "ToneFile.h"
#include "decodemode.h"

// The reference level of a file from its own line-up tone, for the command
// line: the measurement, the level on the slider's grid (one for both
// channels, or one each when they differ), and a report to print.
struct TToneLevel {
    // The variant the level is for: it holds for no other.
    TDecodeMode Mode = DefaultDecodeMode;
    // The file could not be read, or it has no usable tone: why, naming it.
    std::string Refusal;
    TToneFile Tone;
    TCalibration Calibration;
    // The levels to decode at, on the 0.1 dB grid, inside -20 .. 0 dB.
    TLevelProposal Proposal;
};

// Measures the tone of Path (the stretch of Request, or a search) and finds
// its reference level for a decode in Mode by Rule. Stop, when set, ends the
// measurement early, without a level.
TToneLevel MeasureToneLevel(const std::string& Path, const TToneRequest& Request, TDecodeMode Mode,
                            const TToneRule& Rule, const std::atomic<bool>* Stop = nullptr);

// The report of --calibrate. Its first line is "FILE: HighCom II, reference
// level -6.4 dB", or "FILE: HighCom II, no reference level (WHY)"; the
// details follow, indented, each level with its variant again.
std::string ToneLevelReport(const std::string& Path, const TToneLevel& Level);

// "START[+LENGTH]", times as seconds ("12.5") or minutes and seconds
// ("1:02.5"); without LENGTH the stretch runs 20 s. Empty on success, else
// what is wrong.
std::string ParseToneStretch(const std::string& Text, TToneRequest& Request);

// "L,R" as two levels in 0.1 dB steps within -20 .. 0 dB, each signed or
// written with a point (so that -10,0, a decimal comma, is refused). Empty
// on success.
std::string ParseChannelLevels(const std::string& Text, int32_t& LeftTenths, int32_t& RightTenths);

// One level in 0.1 dB steps within -20 .. 0 dB.
std::optional<int32_t> LevelTenths(double Db);
