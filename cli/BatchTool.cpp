#include "BatchTool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "BatchPlan.h"
#include "CommandLine.h"
#include "ProgressLine.h"
#include "SafeOutput.h"
#include "StopSignals.h"
#include "ToneLevel.h"
#include "decodemode.h"

namespace {

// The rules of every batch command, told in its own words.
std::string HelpFooter(const TBatchTool& Tool) {
    const std::string& s = Tool.Suffix;
    return "Outputs:\n"
           "  Each result is named after its input with \"" +
           s +
           "\" before the extension\n"
           "  (tape.wav -> tape" +
           s +
           ".wav) and written beside the input, into the folder\n"
           "  of -d (created if missing), or to the file of -o. Files ending in\n"
           "  \"" +
           s + ".wav\" are skipped when a folder is " + Tool.Past +
           ". An output is written\n"
           "  under a temporary name (.kalvo-*.part) and moved into place when the file\n"
           "  is done; it never replaces an input, another output or an existing file.\n"
           "  With -f an existing file is replaced, only by a finished file, keeping\n"
           "  its permissions; a device or FIFO (such as /dev/null) is written in place\n"
           "  and a symbolic link is written through to its target.\n"
           "  Ctrl-C ends the run as the window's Abort does: a new output keeps what\n"
           "  was " +
           Tool.Past +
           ", with a valid header; an existing file that -f would have\n"
           "  replaced stays as it was.\n"
           "\n"
           "Accepted inputs:\n"
           "  WAV files with 1 or 2 channels at 44100, 48000 or 96000 Hz, of 16-, 24- or\n"
           "  32-bit integer PCM or 32-bit float. Longer format chunks and the extensible\n"
           "  format are read by their first 16 bytes of fields; chunks with odd sizes\n"
           "  are read with their pad bytes. Float samples that are not numbers (NaN,\n"
           "  infinity) are read as 0 and counted. An output may hold up to 4 GiB of\n"
           "  audio; a longer file stops with an error there. Samples taken beyond\n"
           "  full scale are clipped in integer outputs and counted.\n"
           "\n"
           "Exit status:\n"
           "  0 every file was " +
           Tool.Past +
           "; 1 some file was refused, failed or aborted, or\n"
           "  there was nothing to " +
           Tool.Verb +
           "; 2 the command line is wrong; 129, 130, 143\n"
           "  the run was stopped by SIGHUP, Ctrl-C (SIGINT) or SIGTERM.";
}

struct TOptions {
    std::vector<std::string> Inputs;
    int32_t Mode = 1;
    int32_t LevelTenths = -100, LevelRightTenths = -100;
    bool LevelFromTone = false, Calibrate = false;
    TToneRequest Tone;
    double TargetDb = 0.0;
    std::string Output, OutputDir, MetersCsv;
    bool Force = false, Quiet = false;
    unsigned Jobs = 1;
};

// Reads the command line. Returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, const TBatchTool& Tool, TOptions& Opt) {
    CLI::App app{Tool.Description, Tool.Name};
    app.footer(HelpFooter(Tool));
    std::string modeName(DecodeModeInfo(DefaultDecodeMode).Name);
    std::string modeHelp, modeNames, modeList;
    for (const TDecodeModeInfo& m : DecodeModes) {
        const std::string name(m.Name);
        modeHelp += (modeHelp.empty() ? "" : ", ") + name + " = " + std::string(m.Label);
        modeNames += (modeNames.empty() ? "" : "|") + name;
        modeList += name + ", ";
    }
    std::string levelText = "-10", toneText;
    Opt.Jobs = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("INPUT", Opt.Inputs, "WAV files or folders of WAV files to " + Tool.Verb)
        ->required();
    app.add_option("-m,--mode", modeName, modeHelp + "; also 0, 1, 2")
        ->type_name(modeNames)
        ->default_str(modeName);
    app.add_option("-l,--level", levelText,
                   "reference level in dB, -20 to 0 in steps of 0.1; L,R for a level per "
                   "channel" +
                       std::string(Tool.ToneLevel ? "; tone: from each file's line-up tone" : ""))
        ->type_name(Tool.ToneLevel ? "DB|L,R|tone" : "DB|L,R")
        ->default_str(levelText);
    auto* outOpt = app.add_option("-o,--output", Opt.Output, "output file (one input only)");
    auto* dirOpt = app.add_option("-d,--output-dir", Opt.OutputDir,
                                  "folder for the outputs (created if missing)")
                       ->excludes(outOpt);
    CLI::Option* toneOpt = nullptr;
    CLI::Option* targetOpt = nullptr;
    if (Tool.ToneLevel) {
        app.add_flag("--calibrate", Opt.Calibrate,
                     "measure each file's line-up tone and print the reference level; "
                     "writes no output")
            ->excludes(outOpt)
            ->excludes(dirOpt);
        toneOpt = app.add_option("--tone", toneText,
                                 "where the line-up tone is: START[+LENGTH] in seconds or m:ss "
                                 "(default: the longest steady tone in the first 5 minutes)")
                      ->type_name("START[+LENGTH]");
        targetOpt = app.add_option("--target", Opt.TargetDb,
                                   "the band-1 meter reading the tone should give (default 0.0)")
                        ->type_name("DB");
    }
    app.add_flag("-f,--force", Opt.Force, "replace existing outputs");
    app.add_option("-j,--jobs", Opt.Jobs,
                   "files " + Tool.Past + " at once (default: number of cores)")
        ->check(CLI::Range(1u, 256u));
    if (Tool.MeterFile)
        app.add_option("--meters", Opt.MetersCsv,
                       "write each block's meter readings to this CSV file");
    app.add_flag("-q,--quiet", Opt.Quiet, "print only errors");
    app.set_version_flag("--version", KALVO_VERSION);
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0)
        return status;

    const std::optional<TDecodeMode> mode = DecodeModeByName(modeName);
    if (!mode) {
        std::fprintf(stderr, "%s: mode %s is not one of %s0, 1, 2\n", Tool.Name.c_str(),
                     modeName.c_str(), modeList.c_str());
        return ExitUsage;
    }
    Opt.Mode = ModeValue(*mode);

    // The window's slider moves in 0.1 dB steps; the same steps give the same bytes.
    if (Tool.ToneLevel && levelText == "tone") {
        Opt.LevelFromTone = true;
    } else if (levelText.find(',') != std::string::npos) {
        if (const std::string error =
                ParseChannelLevels(levelText, Opt.LevelTenths, Opt.LevelRightTenths);
            !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", Tool.Name.c_str(), error.c_str());
            return ExitUsage;
        }
    } else {
        char* end = nullptr;
        const double db = std::strtod(levelText.c_str(), &end);
        const std::optional<int32_t> tenths =
            levelText.empty() || *end != '\0' ? std::nullopt : LevelTenths(db);
        if (!tenths) {
            std::fprintf(stderr, "%s: level %s dB is not between -20 and 0 in steps of 0.1\n",
                         Tool.Name.c_str(), levelText.c_str());
            return ExitUsage;
        }
        Opt.LevelTenths = Opt.LevelRightTenths = *tenths;
    }
    if (toneOpt && toneOpt->count() > 0) {
        if (const std::string error = ParseToneStretch(toneText, Opt.Tone); !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", Tool.Name.c_str(), error.c_str());
            return ExitUsage;
        }
    }
    const bool toneGiven =
        (toneOpt && toneOpt->count() > 0) || (targetOpt && targetOpt->count() > 0);
    if (toneGiven && !Opt.Calibrate && !Opt.LevelFromTone) {
        std::fprintf(stderr, "%s: --tone and --target go with --calibrate or --level tone\n",
                     Tool.Name.c_str());
        return ExitUsage;
    }
    if (!(Opt.TargetDb >= -30.0 && Opt.TargetDb <= 30.0)) {
        std::fprintf(stderr, "%s: --target %g dB is not between -30 and 30\n", Tool.Name.c_str(),
                     Opt.TargetDb);
        return ExitUsage;
    }
    if (Opt.Calibrate && !Opt.MetersCsv.empty()) {
        std::fprintf(stderr, "%s: --calibrate writes no meter file\n", Tool.Name.c_str());
        return ExitUsage;
    }

    if (!Opt.OutputDir.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(Opt.OutputDir, ec) &&
            !std::filesystem::is_directory(Opt.OutputDir, ec)) {
            std::fprintf(stderr, "%s: --output-dir %s is not a folder\n", Tool.Name.c_str(),
                         Opt.OutputDir.c_str());
            return ExitUsage;
        }
    }
    return -1;
}

// The meter readings of every decoded block, one row per block. Band 1 is
// the whole band in the single-band modes; a mono file has no right channel.
bool WriteMetersCsv(const std::string& Path, const std::vector<TPlannedFile>& Files,
                    const std::vector<TJobReport>& Reports) {
    std::FILE* csv = std::fopen(Path.c_str(), "w");
    if (!csv)
        return false;
    std::fputs("file,time_s,left_band1_db,left_band2_db,right_band1_db,right_band2_db,"
               "level_left_db,level_right_db\n",
               csv);
    for (size_t j = 0; j < Files.size(); ++j) {
        std::string file = Files[j].Input;
        if (file.find_first_of(",\"\n\r") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : file)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            file = quoted + "\"";
        }
        for (const TMeterRow& row : Reports[j].Meters) {
            std::fprintf(csv, "%s,%.3f", file.c_str(), row.Time);
            for (int bar = 0; bar < 4; ++bar)
                std::fprintf(csv, ",%s", Reports[j].Mono && bar >= 2 ? "" : row.Bars[bar].c_str());
            // The levels the file was decoded at, as a tone may have set them.
            std::fprintf(csv, ",%.1f,%.1f\n", Reports[j].LevelTenths / 10.0,
                         Reports[j].LevelRightTenths / 10.0);
        }
    }
    const bool ok = std::fflush(csv) == 0 && !std::ferror(csv);
    return std::fclose(csv) == 0 && ok;
}

// "level -6.4 dB", or "levels -7.0,-5.8 dB" when the channels have their own.
std::string LevelText(const TJobReport& R) {
    char buf[64];
    if (R.LevelTenths == R.LevelRightTenths)
        std::snprintf(buf, sizeof buf, "level %.1f dB", R.LevelTenths / 10.0);
    else
        std::snprintf(buf, sizeof buf, "levels %.1f,%.1f dB", R.LevelTenths / 10.0,
                      R.LevelRightTenths / 10.0);
    return buf;
}

// What became of the output of a file that did not finish.
std::string OutputFate(const TJobReport& R, const std::string& Output) {
    if (R.InPlace)
        return "stopped writing to " + Output;
    if (R.KeptOldOutput)
        return Output + " left as it was";
    if (R.OutputKept)
        return Output + " holds the first " + std::to_string(std::lround(R.AudioSeconds)) + " s";
    return "nothing written to " + Output;
}

// Work(i) for every file, Jobs at a time; files not started when a stop
// signal arrives are left alone.
void ForEachFile(size_t Count, unsigned Jobs, const std::function<void(size_t)>& Work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < Count && !StopRequested().load();)
            Work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min<size_t>(Jobs, Count); ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}

struct TRun {
    std::vector<TPlannedFile> Files;
    std::vector<TJobReport> Reports;
};

// Works through the planned files, Jobs at a time, printing a line per file.
void RunAll(const TBatchTool& Tool, const TOptions& Opt, TRun& Run, std::FILE* ResultStream) {
    TProgressLine progress(!Opt.Quiet && ::isatty(STDERR_FILENO));
    for (size_t i = 0; i < Run.Files.size(); ++i) {
        if (!Run.Files[i].Refusal.empty()) {
            Run.Reports[i].Outcome = TJobOutcome::Refused;
            Run.Reports[i].Message = Run.Files[i].Refusal;
            progress.Print(stderr, Run.Files[i].Refusal);
        }
    }
    ForEachFile(Run.Files.size(), Opt.Jobs, [&](size_t i) {
        const TPlannedFile& f = Run.Files[i];
        if (!f.Refusal.empty())
            return;
        TDecodeJob job;
        job.Input = f.Input;
        job.Output = f.Output;
        job.Mode = Opt.Mode;
        job.LevelTenths = Opt.LevelTenths;
        job.LevelRightTenths = Opt.LevelRightTenths;
        job.LevelFromTone = Opt.LevelFromTone;
        job.Tone = Opt.Tone;
        job.TargetDb = Opt.TargetDb;
        job.Force = Opt.Force;
        job.RecordMeters = !Opt.MetersCsv.empty();
        const auto start = std::chrono::steady_clock::now();
        const std::string name = BaseName(f.Input);
        TJobReport& r = Run.Reports[i];
        r = Tool.Run(job, StopRequested(), [&](double fraction, double audio) {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            progress.Update(i, name, fraction, audio, wall);
        });
        progress.Done(i);
        if (r.NonFinite > 0)
            progress.Print(stderr, f.Input + ": " + std::to_string(r.NonFinite) +
                                       " float samples were not numbers (NaN or infinity) "
                                       "and were read as 0");
        const std::string clipped =
            r.Clipped > 0 ? ", " + std::to_string(r.Clipped) + " samples clipped" : "";
        char line[128], jumps[128] = "";
        if (r.JumpSamples > 0)
            std::snprintf(jumps, sizeof jumps,
                          ", %llu samples the decoder returns only nearly (within %.1f dBFS)",
                          static_cast<unsigned long long>(r.JumpSamples),
                          20.0 * std::log10(r.LargestJumpError));
        switch (r.Outcome) {
        case TJobOutcome::Decoded:
            if (!Opt.Quiet || r.Clipped > 0) {
                const double speed = r.WallSeconds > 0 ? r.AudioSeconds / r.WallSeconds : 0;
                std::snprintf(line, sizeof line, ": Done, %.1f s of audio, %.0fx realtime",
                              r.AudioSeconds, speed);
                progress.Print(
                    r.Clipped > 0 && Opt.Quiet ? stderr : ResultStream,
                    f.Input + " -> " + f.Output + line +
                        (Opt.LevelFromTone ? ", " + LevelText(r) + " from the tone" : "") +
                        clipped + jumps);
            }
            break;
        case TJobOutcome::Aborted:
            progress.Print(stderr, f.Input + ": aborted; " + OutputFate(r, f.Output) +
                                       (r.OutputKept ? clipped : ""));
            break;
        case TJobOutcome::Failed:
            progress.Print(stderr, f.Input + ": " + r.Message + "; " + OutputFate(r, f.Output));
            break;
        case TJobOutcome::Refused:
            progress.Print(stderr, r.Message);
            break;
        }
    });
}

// Prints the counts and gives the exit status.
int Report(const TBatchTool& Tool, const TOptions& Opt, const TRun& Run, bool MetersOk) {
    size_t decoded = 0, refused = 0, failed = 0, aborted = 0, notStarted = 0;
    for (size_t i = 0; i < Run.Reports.size(); ++i) {
        const TJobReport& r = Run.Reports[i];
        switch (r.Outcome) {
        case TJobOutcome::Decoded:
            ++decoded;
            break;
        case TJobOutcome::Refused:
            ++refused;
            break;
        case TJobOutcome::Aborted:
            ++aborted;
            break;
        case TJobOutcome::Failed:
            // A job that never started because of a stop signal has no message.
            if (r.Message.empty() && StopRequested().load())
                ++notStarted;
            else
                ++failed;
            break;
        }
    }
    const bool allDone = decoded == Run.Files.size() && MetersOk;
    if (!Opt.Quiet || !allDone) {
        std::fprintf(stderr, "%zu %s, %zu refused, %zu failed", decoded, Tool.Past.c_str(), refused,
                     failed);
        if (aborted)
            std::fprintf(stderr, ", %zu aborted", aborted);
        if (notStarted)
            std::fprintf(stderr, ", %zu not started", notStarted);
        std::fputc('\n', stderr);
    }
    if (StopRequested().load())
        return StopExitStatus();
    return allDone ? ExitOk : ExitNotAllDone;
}

// --calibrate: a report per file, nothing written. Every file gets a level, or
// the exit status says one did not.
int Calibrate(const TOptions& Opt, const std::vector<std::string>& Files) {
    std::vector<TToneLevel> levels(Files.size());
    ForEachFile(Files.size(), Opt.Jobs, [&](size_t i) {
        levels[i] =
            MeasureToneLevel(Files[i], Opt.Tone, static_cast<TDecodeMode>(Opt.Mode), Opt.TargetDb);
    });
    size_t found = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        std::fputs(ToneLevelReport(Files[i], levels[i]).c_str(), stdout);
        found += levels[i].Refusal.empty();
    }
    std::fflush(stdout);
    if (StopRequested().load())
        return StopExitStatus();
    return found == Files.size() ? ExitOk : ExitNotAllDone;
}

bool IsStandardOutput(const std::string& Path) {
    struct stat a {};
    struct stat b {};
    return ::fstat(STDOUT_FILENO, &a) == 0 && ::stat(Path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int RunBatchTool(int argc, char** argv, const TBatchTool& Tool) {
    std::setlocale(LC_CTYPE, ""); // terminal widths of file names
    InstallStopSignals();
    const char* name = Tool.Name.c_str();

    TOptions opt;
    if (const int status = Parse(argc, argv, Tool, opt); status >= 0)
        return status;

    if (!opt.OutputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opt.OutputDir, ec);
        if (ec) {
            std::fprintf(stderr, "%s: cannot create folder %s (%s)\n", name, opt.OutputDir.c_str(),
                         ec.message().c_str());
            return ExitNotAllDone;
        }
    }

    const TInputList inputs = CollectInputs(opt.Inputs, Tool.Suffix);
    for (const std::string& m : inputs.Messages)
        std::fprintf(stderr, "%s: %s\n", name, m.c_str());
    if (inputs.Files.empty()) {
        std::fprintf(stderr, "%s: nothing to %s\n", name, Tool.Verb.c_str());
        return ExitNotAllDone;
    }
    if (!opt.Output.empty() && inputs.Files.size() != 1) {
        std::fprintf(stderr,
                     "%s: --output takes exactly one input file (given %zu); "
                     "use --output-dir for several\n",
                     name, inputs.Files.size());
        return ExitUsage;
    }

    if (opt.Calibrate)
        return Calibrate(opt, inputs.Files);

    TBatchPlan plan(inputs.Files, opt.Output, opt.OutputDir, Tool.Suffix);
    TSafeOutput meters;
    if (!opt.MetersCsv.empty()) {
        std::string error = plan.ClaimExtraOutput(opt.MetersCsv, "Meter file");
        if (error.empty())
            meters.Prepare(opt.MetersCsv, opt.Force, error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s; nothing %s\n", name, error.c_str(), Tool.Past.c_str());
            return ExitNotAllDone;
        }
    }

    TRun run;
    run.Files = plan.Files();
    run.Reports.resize(run.Files.size());
    // Result lines never go into a file written to standard output.
    std::FILE* results = !opt.Output.empty() && IsStandardOutput(opt.Output) ? stderr : stdout;
    RunAll(Tool, opt, run, results);

    bool metersOk = true;
    if (!opt.MetersCsv.empty()) {
        std::string error;
        metersOk =
            WriteMetersCsv(meters.WritePath(), run.Files, run.Reports) && meters.Commit(error);
        if (!metersOk) {
            std::fprintf(stderr, "%s: cannot write meter readings to %s%s%s\n", name,
                         opt.MetersCsv.c_str(), error.empty() ? "" : ": ", error.c_str());
            meters.Discard();
        }
    }
    return Report(Tool, opt, run, metersOk);
}
