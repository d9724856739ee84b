#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FormatNames.h"
#include "OwnRecord.h"

// What a file in an output's place is, read from the file itself: every
// decision about an existing output (--continue passing it over or finishing
// it, the hint of a refusal, --info) starts here, never from its name or its
// length alone.

struct TOutputFacts {
    bool Exists = false;  // something is at the path (a link to nothing too)
    bool Regular = false; // a regular file, links followed
    bool Audio = false;   // a WAV or FLAC header was read
    TAudioFormat Format;  // as its header states it (Frames: stated)
    uint64_t FramesPresent = 0;
    // Why it is not whole ("cut short: 3.5 s of 10.0 s"); empty when it is.
    std::string Damage;
    std::vector<std::string> History; // its coding history lines, oldest first
    bool OwnHistory = false;          // the last of them is ours
    std::optional<TOwnRecord> Record; // what the run that wrote it recorded
};

TOutputFacts ReadOutputFacts(const std::string& Path);

// What this run would write, which an output must match to be passed over.
struct TRunAsk {
    std::string Step = "decode"; // "decode" or "encode"
    int32_t Mode = 1;
    int32_t LeftTenths = 0, RightTenths = 0;
    // The levels come from the input's tone: ToneLevels measures them (true
    // with the levels), asked only when everything else matches.
    bool FromTone = false;
    std::function<bool(int32_t& Left, int32_t& Right)> ToneLevels;
    TAudioFormat OutputFormat; // the sample format chosen; unknown keeps the input's
    TContainer Container = TContainer::Wav;
};

// The rule:
// - Complete: its record is of this input (format, frames, fingerprint) and
//   of this run's step, mode, levels and sample format, says the whole input
//   was written, and the file holds all of it (a WAV's sizes agree with the
//   file, a FLAC's last frame decodes). Passed over.
// - Unfinished: the same, but its record says it holds only a part: decoded
//   again, and replaced by the finished decode.
// - Unknown: audio that records nothing (--strip-metadata, or a program
//   that wrote no record) in the format this run writes: replaced only by a
//   decode whose audio it is the start of.
// - Foreign: anything else (another input, other settings, cut short, not
//   ours): refused as without --continue, Reason saying why.
enum class TExistingOutput { None, Complete, Unfinished, Unknown, Foreign };

struct TExistingJudgement {
    TExistingOutput Verdict = TExistingOutput::None;
    // Why it is refused, for the refusal's parentheses ("made from another input").
    std::string Reason;
    TOutputFacts Facts;
    TAudioFormat In;                         // the input's format, where read
    int32_t LeftTenths = 0, RightTenths = 0; // the levels the run asks for, tone measured
};

// Judges the file at Output for the input Input ("-" and other inputs that
// are not regular files cannot be read twice: only an output that records
// nothing is then Unknown, the rest Foreign).
TExistingJudgement JudgeExistingOutput(const std::string& Input, const std::string& Output,
                                       const TRunAsk& Ask);

// Whether the audio of Part is the start of the audio of Whole (the same
// format, the same bytes for as long as Part lasts, and Part not empty).
// False when either cannot be read.
bool AudioStartsWith(const std::string& Whole, const std::string& Part);

// The seconds of Frames at Rate as a reason says them: "3.5 s".
std::string SecondsText(uint64_t Frames, uint32_t Rate);
