#pragma once

#include <cstdint>
#include <string>

#include "FormatNames.h"

// What an output found in place is, for --continue, which passes over the
// inputs already done and decodes the rest again without losing a file the
// program did not write.
//
// The rule: an output whose coding history line is ours and says it holds
// only a part ("; first 4.6 s") is unfinished. Any other output whose audio
// has the input's frames (as its header states them, at its rate and
// channels) is complete. An output with our history line but other frames is
// unfinished too (its input has changed since). Anything else in place that
// is audio at the input's rate and channels may be an unfinished output that
// carries no history (--strip-metadata, or a WAV input without a bext chunk):
// it is replaced only when its audio turns out to be the start of the new
// output. Everything else is not ours and is never replaced.
enum class TExistingOutput {
    None,       // nothing there
    Complete,   // pass the input over
    Unfinished, // ours: replace it with a finished decode
    Unknown,    // replace it only when its audio is the start of the new output
    Foreign,    // not ours: refuse, as without --continue
};

struct TExistingJudgement {
    TExistingOutput Verdict = TExistingOutput::None;
    // The output's layout and frames, and the input's layout, where read.
    TAudioFormat Out, In;
    uint64_t Frames = 0;
};

// Judges the file at Output for the input Input ("-" and other files that
// are not regular are not read: their frames count as unknown).
TExistingJudgement JudgeExistingOutput(const std::string& Input, const std::string& Output);

// Whether the audio of Part is the start of the audio of Whole (the same
// format, the same bytes for as long as Part lasts). False when either cannot
// be read.
bool AudioStartsWith(const std::string& Whole, const std::string& Part);
