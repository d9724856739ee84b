#pragma once

#include <string>

#include "DecodeJob.h"

// What sets one batch command apart from another; everything else (options,
// planning, safe outputs, signals, progress, messages, exit statuses) is
// shared, so every command treats the user's files by the same rules.
struct TBatchTool {
    std::string Name;        // "kalvo-decode"
    std::string Description; // first lines of --help
    std::string Suffix;      // "_dec": tape.wav -> tape_dec.wav
    std::string Verb;        // "decode"
    std::string Past;        // "decoded"
    bool MeterFile = false;  // offers --meters
    TJobRunner Run;
    bool ToneLevel =
        false; // offers --calibrate, --tone, --tone-recorded, --tone-level and --level tone
};

// The whole command: parse, plan, run, report. Returns the exit status.
int RunBatchTool(int argc, char** argv, const TBatchTool& Tool);
