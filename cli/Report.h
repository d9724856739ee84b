#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "DecodeJob.h"

class TSafeOutput;

// Provenance of a batch: one JSON object per input, told the same way in the
// --report file (JSON Lines) and in each output's sidecar (OUTPUT.json).
// The MD5 sums cover the audio data only, the sample bytes in WAV layout, so
// that edits of the metadata do not change them.

struct TRecordContext {
    std::string Program; // "kalvo-decode"
    std::string Version;
    int32_t Mode = 1;
    bool KeepMetadata = true;
};

// What became of a file, as records name it: "done", "refused", "failed",
// "aborted", "input_ends_early", "already_done" (--continue passed it over),
// or "not_started" (a stop signal came first).
std::string_view OutcomeName(const TJobReport& Report, bool Stopped);

// The record of one input, as one line of JSON without its newline. File
// names that are not UTF-8 have their stray bytes replaced by U+FFFD.
std::string ProvenanceRecord(const TRecordContext& Context, const std::string& Input,
                             const std::string& Output, const TJobReport& Report,
                             std::string_view Outcome);

// Whether Text (a file's first line) is a record of ours.
bool IsRecordText(const std::string& Text);

// Whether the file at Path holds a record of ours as its first line (a
// sidecar a run wrote, or a report).
bool IsRecordFile(const std::string& Path);

// "2024-05-01T12:34:56.789Z".
std::string IsoUtc(std::chrono::system_clock::time_point Time);

// The --report file. An existing report is appended to, so that one file can
// keep the records of many runs; a file that is not a report (its first line
// no record of ours) is refused rather than appended to. Records are written
// in input order, each as soon as every earlier input's record is, with one
// write each, so a killed run leaves whole lines.
class TReportLog {
public:
    TReportLog() = default;
    ~TReportLog();
    TReportLog(const TReportLog&) = delete;
    TReportLog& operator=(const TReportLog&) = delete;

    // False with a message naming Path when it may not or cannot be appended to.
    bool Open(const std::string& Path, std::string& Error);
    // The record of input Index (from 0). Any thread.
    void Add(size_t Index, std::string Record);
    // Puts the file on stable storage; false with a message when a record
    // could not be written or some input gave none.
    bool Close(std::string& Error);

private:
    void WriteLine(const std::string& Line);

    std::string FPath;
    int FFd = -1;
    bool FNewlineFirst = false; // the file ends inside a line (a killed run)
    std::mutex FMutex;
    std::map<size_t, std::string> FPending;
    size_t FNext = 0;
    int FError = 0;
};

// Writes Record and a newline into a prepared output and commits it. False
// with a message naming the output when that fails.
bool WriteSidecar(TSafeOutput& Out, const std::string& Path, const std::string& Record,
                  std::string& Error);
