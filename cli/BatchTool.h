#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatchPlan.h"
#include "BatchReport.h"
#include "DecodeJob.h"
#include "ExitStatus.h"
#include "OutputChoices.h"
#include "Report.h"
#include "SafeOutput.h"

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

// The steps of RunBatchTool, in their order.

// What the command line asks for.
struct TBatchOptions {
    std::vector<std::string> Inputs;
    int32_t Mode = 1;
    int32_t LevelTenths = -100, LevelRightTenths = -100;
    bool LevelFromTone = false, Calibrate = false;
    TToneRequest Tone;
    TToneRule ToneRule;
    std::string Output, OutputDir, MetersCsv, Report;
    bool Force = false, Continue = false, Quiet = false, Sidecars = false, StripMetadata = false;
    bool Loudness = false; // EBU R 128 of each input and output into the records
    std::string PlotDir;   // --plot: a picture of each decode
    std::string ReportDir; // --batch-report: DIR/index.html and its pictures
    std::optional<TContainer> Container;
    TSampleFormatChoice SampleFormat = SampleFormatChoices[0];
    unsigned Jobs = 1;
    bool Info = false;        // --info: print what the inputs record, decode nothing
    bool JoinReports = false; // --join-reports: the inputs are pages, joined into ReportDir's
};

struct TParsedCommandLine {
    // -1: go on with Options; else the exit status (--help and --version
    // printed, or a wrong command line).
    int Status = -1;
    // A wrong command line: the lines for standard error.
    std::string Refusal;
    TBatchOptions Options;
};

// Reads the arguments that follow the program's name. --help and --version
// are printed to standard output here; a refusal is left to the caller.
TParsedCommandLine ParseBatchCommandLine(const std::vector<std::string>& Arguments,
                                         const TBatchTool& Tool);

// A planned run: the files, and what became of each.
struct TBatchRun {
    std::vector<TPlannedFile> Files;
    std::vector<TJobReport> Reports;
    // Why each file that was not done is not: the line printed when it ended.
    std::vector<std::string> Why;
    TRecordContext Record;
    TReportLog* Log = nullptr;
    std::vector<char> Recorded;            // the file's record is in the report
    std::vector<std::string> Records;      // each file's record, for the batch report
    std::vector<std::string> PictureNames; // each file's pictures' name, without ".png"
};

// The side files of a batch, taken before anything is written.
struct TBatchSideFiles {
    TSafeOutput Meters;
    TReportLog Log;
    // The rows of the batch report's earlier page that --continue keeps.
    std::vector<TReportRow> EarlierRows;
    std::shared_ptr<void> Pictures; // drawing, while pictures are to be drawn
};

// Collects the inputs, decides every file's output and takes the side files
// (--calibrate measures here and writes nothing). -1 to go on (Run filled),
// or the exit status, its reason printed to standard error.
int PlanBatch(const TBatchTool& Tool, const TBatchOptions& Opt, TBatchRun& Run,
              TBatchSideFiles& Side);

// Works through the planned files, Jobs at a time, with Tool.Run, printing a
// line per file: results to ResultStream, the rest to standard error.
void RunBatch(const TBatchTool& Tool, const TBatchOptions& Opt, TBatchRun& Run,
              std::FILE* ResultStream);

// Writes the meter file and closes the report. False when either failed.
bool FinishBatchSideFiles(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                          TBatchSideFiles& Side);

struct TBatchSummary {
    // The counts (left out under -q when every file was done), the files
    // that were not done and why, and the inputs whose stored MD5 is not
    // that of their audio.
    std::string Text;
    int Status = ExitOk;
};
TBatchSummary SummarizeBatch(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                             bool SideFilesOk);

// Prints the summary to standard error and gives the exit status.
int ReportBatch(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                bool SideFilesOk);
