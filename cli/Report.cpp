/*
 * Builds one-line JSON records of each decoding job and writes them to a report log or to a
 * sidecar beside an output. Side and Level turn a job's audio facts, loudness and tone measurement
 * into JSON, and ProvenanceRecord joins them with the run's settings and outcome. TReportLog
 * appends to a file that is new, empty, a device, a FIFO or already holds records; it writes
 * records in job-index order whatever order jobs end in, and Close reports write errors or missing
 * records. IsRecordText and IsRecordFile tell a record by a first line that is a JSON object with
 * a "program" key.
 */
#include "Report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeOutput.h"
#include "decodemode.h"

namespace {

using TJson = nlohmann::ordered_json;

// Seconds to the millisecond: more would only be noise in a record.
double Millis(double Seconds) {
    // 1.23456 becomes 1.235.
    return std::round(Seconds * 1000.0) / 1000.0;
}

double Tenth(double Value) {
    // One decimal: -23.04 becomes -23.0.
    return std::round(Value * 10.0) / 10.0;
}

// The most of a first line read to tell a record: far more than one holds.
constexpr size_t RecordLineLimit = size_t{1} << 20;

// The first line of a file, without its newline.
std::string FirstLine(std::FILE* F) {
    // Reading stops at a newline, at end of file or at RecordLineLimit bytes, so a large file with
    // no newline is not read whole.
    std::string first;
    for (int c; first.size() < RecordLineLimit && (c = std::fgetc(F)) != EOF && c != '\n';)
        first += static_cast<char>(c);
    return first;
}

double Db(int32_t Tenths) {
    // Levels are held as integer tenths of a dB: 35 is 3.5 dB.
    return Tenths / 10.0;
}

TJson Side(const std::string& Path, const TAudioSide& S) {
    TJson j;
    j["path"] = Path;
    const TAudioFormat& f = S.Format;
    // An unknown format sets every field to null, so the record keeps the same keys.
    if (!f.Known()) {
        for (const char* key : {"container", "sample_format", "sample_rate", "channels", "frames",
                                "duration_s", "audio_md5", "loudness"})
            j[key] = nullptr;
        return j;
    }
    j["container"] = ContainerName(f.Container);
    j["sample_format"] = SampleFormatName(f);
    j["sample_rate"] = f.SampleRate;
    j["channels"] = f.Channels;
    // Frames and sum only of the whole data read, or of what a file holds.
    if (S.Complete) {
        // Frames are bytes over block align: 192000 bytes of 16-bit stereo, 4 bytes a frame, are
        // 48000 frames, 1.000 s at 48000 Hz; a zero block align or rate gives 0 instead of a
        // division by zero.
        const uint64_t frames = f.BlockAlign() ? S.Bytes / f.BlockAlign() : 0;
        j["frames"] = frames;
        j["duration_s"] = f.SampleRate ? Millis(static_cast<double>(frames) / f.SampleRate) : 0.0;
    } else {
        j["frames"] = nullptr;
        j["duration_s"] = nullptr;
    }
    j["audio_md5"] = S.Md5.empty() ? TJson(nullptr) : TJson(S.Md5);
    // EBU R 128 of the whole data read, or of what a file holds; a level
    // every block of which was gated out (silence) is null.
    if (S.Complete && S.Loudness.Measured) {
        const auto tenth = [](double V) {
            // A non-finite measure is written as null.
            return std::isfinite(V) ? TJson(Tenth(V)) : TJson(nullptr);
        };
        const TLoudness& l = S.Loudness;
        j["loudness"] = {{"integrated_lufs", tenth(l.IntegratedLufs)},
                         {"range_lu", tenth(l.RangeLu)},
                         {"true_peak_dbtp", tenth(l.TruePeakDbtp)},
                         {"max_momentary_lufs", tenth(l.MaxMomentaryLufs)},
                         {"max_short_term_lufs", tenth(l.MaxShortTermLufs)}};
    } else {
        j["loudness"] = nullptr;
    }
    return j;
}

TJson Level(const TJobReport& R) {
    TJson j;
    // A level from the tone is known only once a tone was measured or LevelKnown is set; a set
    // level always is.
    const bool known = !R.LevelFromTone || R.Tone.Measured || R.LevelKnown;
    j["left_db"] = known ? TJson(Db(R.LevelTenths)) : TJson(nullptr);
    j["right_db"] = known ? TJson(Db(R.LevelRightTenths)) : TJson(nullptr);
    j["source"] = R.LevelFromTone ? "tone" : "set";
    if (R.Tone.Measured) {
        TJson t;
        t["found_by"] = R.Tone.Searched ? "search" : "given stretch";
        t["start_s"] = Millis(R.Tone.StartSeconds);
        t["length_s"] = Millis(R.Tone.LengthSeconds);
        t["frequency_hz"] = Tenth(R.Tone.FrequencyHz);
        t["recorded"] = ToneRecordingInfo(R.Tone.Rule.Recording).Name;
        t["tone_level_db"] = R.Tone.Rule.ToneLevelDb;
        TJson exact = TJson::array();
        // At most two channels' exact levels, each rounded to a hundredth of a dB.
        for (uint32_t c = 0; c < R.Tone.Channels && c < 2; ++c)
            exact.push_back(std::round(R.Tone.ExactDb[c] * 100.0) / 100.0);
        t["exact_db"] = exact;
        j["tone"] = t;
    }
    return j;
}

} // namespace

std::string_view OutcomeName(const TJobReport& Report, bool Stopped) {
    switch (Report.Outcome) {
    case TJobOutcome::Done:
        return "done";
    case TJobOutcome::Refused:
        return "refused";
    case TJobOutcome::Aborted:
        return "aborted";
    case TJobOutcome::EndedEarly:
        return "input_ends_early";
    case TJobOutcome::PassedOver:
        return "already_done";
    case TJobOutcome::Failed:
        // A job that never started because of a stop signal has no message.
        return Report.Message.empty() && Stopped ? "not_started" : "failed";
    }
    return "failed";
}

bool IsRecordText(const std::string& Text) {
    // Parsing with exceptions off turns bad JSON into a discarded value, which is no object, so
    // the answer is false.
    const TJson record = TJson::parse(Text, nullptr, false);
    return record.is_object() && record.contains("program");
}

bool IsRecordFile(const std::string& Path) {
    // A missing or unreadable file is no record.
    std::FILE* f = std::fopen(Path.c_str(), "rb");
    if (!f)
        return false;
    const std::string first = FirstLine(f);
    std::fclose(f);
    return IsRecordText(first);
}

std::string IsoUtc(std::chrono::system_clock::time_point Time) {
    using namespace std::chrono;
    // Whole seconds go through gmtime_r and strftime, then the milliseconds are appended, so the
    // text ends in ".mmmZ".
    const auto ms = duration_cast<milliseconds>(Time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string ProvenanceRecord(const TRecordContext& Context, const std::string& Input,
                             const std::string& Output, const TJobReport& Report,
                             std::string_view Outcome) {
    // Context.Mode is held as an integer and cast to the decode mode to find its name and label.
    const TDecodeModeInfo& mode = DecodeModeInfo(static_cast<TDecodeMode>(Context.Mode));
    TJson j;
    j["program"] = Context.Program;
    j["version"] = Context.Version;
    j["mode"] = std::string(mode.Name);
    j["mode_label"] = std::string(mode.Label);
    j["level"] = Level(Report);
    j["metadata"] = Context.KeepMetadata ? "kept" : "stripped";
    j["input"] = Side(Input, Report.In);
    j["input"]["read_to_end"] = Report.In.Complete;
    // An input read in part: what was read, and what its header states.
    const TAudioFormat& in = Report.In.Format;
    // Frames read and stated appear only for a known input read in part, and never for a job
    // refused or passed over.
    if (!Report.In.Complete && in.Known() && Report.Outcome != TJobOutcome::Refused &&
        Report.Outcome != TJobOutcome::PassedOver) {
        const uint64_t read = in.BlockAlign() ? Report.In.Bytes / in.BlockAlign() : 0;
        j["input"]["frames_read"] = read;
        j["input"]["duration_read_s"] =
            in.SampleRate ? Millis(static_cast<double>(read) / in.SampleRate) : 0.0;
        if (Report.InStatedFrames) {
            j["input"]["frames_stated"] = *Report.InStatedFrames;
            j["input"]["duration_stated_s"] =
                in.SampleRate ? Millis(static_cast<double>(*Report.InStatedFrames) / in.SampleRate)
                              : 0.0;
        }
    }
    j["input"]["stored_md5_mismatch"] = Report.StoredMd5Mismatch;
    j["output"] = Side(Output, Report.Out);
    j["output"]["written"] = Report.Out.Complete;
    j["non_finite_samples"] = Report.NonFinite;
    j["clipped_samples"] = Report.Clipped;
    // 200*log10 then /10 is 20*log10 to a tenth: a clip peak of 2.0 gives 6.0 dBFS.
    j["clip_peak_dbfs"] = Report.Clipped > 0
                              ? TJson(std::round(200.0 * std::log10(Report.ClipPeak)) / 10.0)
                              : TJson(nullptr);
    if (Report.JumpSamples > 0) {
        j["nearly_reached_samples"] = Report.JumpSamples;
        j["largest_nearly_error_dbfs"] =
            std::round(200.0 * std::log10(Report.LargestJumpError)) / 10.0;
    }
    j["outcome"] = std::string(Outcome);
    j["message"] = Report.Message;
    // A start time at the clock's epoch marks a job that never started and is written as null.
    j["started"] = Report.Started == std::chrono::system_clock::time_point{}
                       ? TJson(nullptr)
                       : TJson(IsoUtc(Report.Started));
    j["elapsed_s"] = Millis(Report.ElapsedSeconds);
    // An indent of -1 keeps the record on one line; replace puts replacement characters for
    // invalid UTF-8 in paths or messages instead of throwing.
    return j.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TReportLog::~TReportLog() {
    if (FFd >= 0)
        ::close(FFd);
}

bool TReportLog::Open(const std::string& Path, std::string& Error) {
    FPath = Path;
    struct stat st {};
    // A path that does not exist passes straight to open, which creates it.
    if (::stat(Path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            Error = "Report file is a folder: " + Path;
            return false;
        }
        // A non-empty regular file must already begin with a record; an empty one is treated as
        // new.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            // Only a report is appended to: a file of anything else would be spoilt.
            std::FILE* f = std::fopen(Path.c_str(), "rb");
            if (!f) {
                Error = "Cannot read report file: " + Path + " (" + std::strerror(errno) + ")";
                return false;
            }
            const std::string first = FirstLine(f);
            int last = '\n';
            // The last byte tells whether the file ends mid-line, in which case the first line
            // written starts with a newline so that records stay one per line; if the seek fails,
            // a newline is assumed.
            if (std::fseek(f, -1, SEEK_END) == 0)
                last = std::fgetc(f);
            std::fclose(f);
            if (!IsRecordText(first)) {
                Error = "Report file exists and holds no records, not appended to: " + Path;
                return false;
            }
            FNewlineFirst = last != '\n';
        } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            Error = "Report file is not a regular file, a device or a FIFO: " + Path;
            return false;
        }
    }
    // With O_APPEND each write lands at the current end of the file.
    FFd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0) {
        Error = "Cannot open report file: " + Path + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

void TReportLog::WriteLine(const std::string& Line) {
    // FNewlineFirst applies only to the first line written.
    std::string text = FNewlineFirst ? "\n" + Line + "\n" : Line + "\n";
    FNewlineFirst = false;
    size_t done = 0;
    // Partial writes go on from where they stopped and EINTR is retried; a zero return counts as
    // EIO, and the first error stops all later writes and is kept in FError for Close.
    while (done < text.size() && FError == 0) {
        const ssize_t n = ::write(FFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            FError = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
}

void TReportLog::Add(size_t Index, std::string Record) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FFd < 0)
        return;
    // Records go out strictly by Index, starting at FNext: a record for index 3 waits in FPending
    // until 0, 1 and 2 have come, and then every waiting record now in sequence is written.
    FPending.emplace(Index, std::move(Record));
    for (auto it = FPending.find(FNext); it != FPending.end(); it = FPending.find(FNext)) {
        WriteLine(it->second);
        FPending.erase(it);
        ++FNext;
    }
}

bool TReportLog::Close(std::string& Error) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FFd < 0)
        return true;
    // Records held back behind one that never came still go out, in order.
    const bool gap = !FPending.empty();
    // Records held back still go out in index order, FPending being a map.
    for (const auto& [index, record] : FPending)
        WriteLine(record);
    FPending.clear();
    struct stat st {};
    // Data is synced only for a regular file; devices and FIFOs are closed without it.
    if (FError == 0 && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode) && ::fdatasync(FFd) != 0)
        FError = errno;
    if (::close(FFd) != 0 && FError == 0)
        FError = errno;
    FFd = -1;
    // A write error is reported ahead of any gap.
    if (FError != 0) {
        Error = "Cannot write report file: " + FPath + " (" + std::strerror(FError) + ")";
        return false;
    }
    if (gap) {
        Error = "Report file lacks records of some inputs: " + FPath;
        return false;
    }
    return true;
}

bool WriteSidecar(TSafeOutput& Out, const std::string& Path, const std::string& Record,
                  std::string& Error) {
    // The record goes to the path Out gives for writing and is put in place by Commit only if
    // every write and the close succeed; otherwise Out discards it.
    std::FILE* f = std::fopen(Out.WritePath().c_str(), "wb");
    bool ok = f != nullptr;
    // errno is taken right after each failing step, so the message names that step's error.
    int err = errno;
    if (f) {
        ok =
            std::fputs(Record.c_str(), f) >= 0 && std::fputc('\n', f) != EOF && std::fflush(f) == 0;
        err = errno;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        Error = "Cannot write sidecar: " + Path + " (" + std::strerror(err) + ")";
        Out.Discard();
        return false;
    }
    return Out.Commit(Error);
}
