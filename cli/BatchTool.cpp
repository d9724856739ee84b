#include "BatchTool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "BatchPlan.h"
#include "CommandLine.h"
#include "ProgressLine.h"
#include "Report.h"
#include "SafeOutput.h"
#include "SignalReader.h"
#include "StandardStreams.h"
#include "StopSignals.h"
#include "ToneLevel.h"
#include "decodemode.h"

namespace {

// The rules of every batch command, told in its own words.
std::string HelpFooter(const TBatchTool& Tool) {
    const std::string& s = Tool.Suffix;
    const std::string& past = Tool.Past;
    return "Outputs:\n"
           "  Each result is named after its input with \"" +
           s + "\" before the extension\n  (tape.wav -> tape" + s + ".wav, tape.flac -> tape" + s +
           ".flac)\n  and written beside the input, into the folder of -d (created if\n"
           "  missing), or to the file of -o. It has the input's container unless\n"
           "  --format (or -o's .wav or .flac) says otherwise; with --format the name\n"
           "  takes the format's extension. Files ending in \"" +
           s + ".wav\" or \"" + s +
           ".flac\"\n  are left out of folders.\n"
           "  An output is written under a temporary name (.kalvo-*.part) and moved into\n"
           "  place when the file is done; it never replaces an input, another output\n"
           "  or an existing file. With -f an existing file is replaced, only by a\n"
           "  finished file, keeping its permissions (a read-only file too, as mv -f\n"
           "  does: the folder decides); a device or FIFO (such as\n"
           "  /dev/null) is written in place and a symbolic link is written through to\n"
           "  its target. Ctrl-C ends the run as the window's Abort does: a new output\n"
           "  keeps what was " +
           past +
           ", with a valid header; an existing file that -f would\n"
           "  have replaced stays as it was. A batch goes on after a file fails and\n"
           "  ends with the list of the files not " +
           past +
           " and why,\n"
           "  then the inputs whose stored MD5 is not that of their audio. A later run\n"
           "  names the .kalvo-*.part files that stopped runs left, and how to remove\n"
           "  them. A full disk or a file-size limit keeps what was written, a FLAC\n"
           "  output up to its last whole frame.\n"
           "\n"
           "Inputs that end early:\n"
           "  An input whose data stops before the size its header states (cut short,\n"
           "  truncated while read, a stream that stops) is " +
           past +
           " as far as it goes,\n"
           "  in whole frames, and ends with \"input ends early: 7.4 s of 12.0 s\". An\n"
           "  output that is not whole says which part it holds in its coding history,\n"
           "  and keeps no cue point past its end.\n"
           "\n"
           "Standard input and output:\n"
           "  - as the only input reads a WAV stream from standard input and needs -o;\n"
           "  -o - writes the output to standard output (not to a terminal, and not\n"
           "  appended to a file). Result lines then go to standard error.\n"
           "\n"
           "Records:\n"
           "  --report FILE appends one JSON line per input: program and version, mode,\n"
           "  levels and where they came from, input and output formats, frames,\n"
           "  duration, MD5 of the audio data only (the sample bytes as a WAV data\n"
           "  chunk holds them), non-finite and clipped samples, outcome, message,\n"
           "  start time (UTC) and elapsed time. An existing report is appended to\n"
           "  (without -f); a file that holds no records is refused. --sidecar writes\n"
           "  the same record beside each output as OUTPUT.json, by the rules of the\n"
           "  outputs.\n"
           "\n"
           "Accepted inputs:\n"
           "  WAV (RIFF, RF64, BW64, and the sizes streaming writers leave: data to the\n"
           "  end) and FLAC files with 1 or 2 channels at 44100, 48000 or 96000 Hz, of\n"
           "  16-, 24- or 32-bit integer PCM or 32-bit float (FLAC: 16 or 24 bits).\n"
           "  Longer format chunks and the extensible format are read by their first 16\n"
           "  bytes of fields; chunks with odd sizes are read with their pad bytes.\n"
           "  Float samples that are not numbers (NaN, infinity) are read as 0 and\n"
           "  counted. Samples taken beyond full scale are clipped in integer outputs\n"
           "  and counted (--sample-format f32 keeps them). A WAV output past 4 GiB\n"
           "  becomes RF64.\n"
           "\n"
           "Metadata:\n"
           "  Every chunk but fmt, data, fact, ds64, JUNK, PEAK, levl and md5 is kept in\n"
           "  its place, and a FLAC input's comments, pictures, cue sheet and\n"
           "  application blocks; a bext chunk's coding history (or a FLAC output's\n"
           "  CODING_HISTORY comment) records the " +
           Tool.Verb +
           ".\n  --strip-metadata keeps none of it.\n"
           "\n"
           "Exit status:\n"
           "  0 every file was " +
           past +
           "; 1 some file was refused, failed, aborted or ended\n"
           "  early, there was nothing to " +
           Tool.Verb +
           ", or a result could not be printed; 2 the\n"
           "  command line is wrong (nan and inf are no numbers); 129, 130, 143\n"
           "  the run was stopped by SIGHUP, Ctrl-C (SIGINT) or SIGTERM.";
}

struct TOptions {
    std::vector<std::string> Inputs;
    int32_t Mode = 1;
    int32_t LevelTenths = -100, LevelRightTenths = -100;
    bool LevelFromTone = false, Calibrate = false;
    TToneRequest Tone;
    double TargetDb = 0.0;
    std::string Output, OutputDir, MetersCsv, Report;
    bool Force = false, Quiet = false, Sidecars = false, StripMetadata = false;
    std::optional<TContainer> Container;
    TSampleFormatChoice SampleFormat = SampleFormatChoices[0];
    unsigned Jobs = 1;
};

// A level as -l takes it: "DB", "L,R", or "tone" where Tone allows it.
// Empty on success (the levels set), else what is wrong.
std::string ParseLevel(const std::string& Text, bool Tone, TOptions& Opt) {
    // The window's slider moves in 0.1 dB steps; the same steps give the same bytes.
    if (Tone && Text == "tone") {
        Opt.LevelFromTone = true;
        return {};
    }
    Opt.LevelFromTone = false;
    if (Text.find(',') != std::string::npos)
        return ParseChannelLevels(Text, Opt.LevelTenths, Opt.LevelRightTenths);
    char* end = nullptr;
    const double db = std::strtod(Text.c_str(), &end);
    if (!Text.empty() && *end == '\0' && !std::isfinite(db))
        return "level " + Text + " is not a finite number";
    const std::optional<int32_t> tenths =
        Text.empty() || *end != '\0' ? std::nullopt : LevelTenths(db);
    if (!tenths)
        return "level " + Text + " dB is not between -20 and 0 in steps of 0.1";
    Opt.LevelTenths = Opt.LevelRightTenths = *tenths;
    return {};
}

// A CLI11 check from a function that returns what is wrong, or nothing.
CLI::Validator Check(std::function<std::string(const std::string&)> Fn) {
    return CLI::Validator([Fn = std::move(Fn)](std::string& Value) { return Fn(Value); }, "");
}

// The rules of "-" (standard input and output) that no single option can
// check. Empty when they hold.
std::string StandardStreamRule(const TOptions& Opt) {
    const auto dashes = std::count(Opt.Inputs.begin(), Opt.Inputs.end(), StandardStream);
    if (dashes > 1)
        return "- (standard input) may be given only once";
    if (dashes == 1) {
        if (Opt.Inputs.size() > 1)
            return "- (standard input) must be the only input";
        if (Opt.Output.empty() && !Opt.Calibrate)
            return "reading standard input (-) needs -o FILE, or -o - for standard output";
        if (Opt.LevelFromTone)
            return "--level tone reads its input twice; standard input (-) can be read once";
        if (Opt.Calibrate && Opt.Tone.Search)
            return "--calibrate searches its input before it measures; with standard input (-) "
                   "give the tone's place with --tone";
        if (::isatty(STDIN_FILENO) == 1)
            return "standard input is a terminal; pipe a WAV stream into it";
    }
    if (Opt.Output == StandardStream) {
        if (Opt.Sidecars)
            return "--sidecar writes beside the output file; standard output (-o -) has none";
        if (std::string refusal = StandardOutputAudioRefusal(); !refusal.empty())
            return refusal;
    }
    return {};
}

// Reads the command line. Returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, const TBatchTool& Tool, TOptions& Opt) {
    CLI::App app{Tool.Description, Tool.Name};
    app.footer(HelpFooter(Tool));
    std::string modeName(DecodeModeInfo(DefaultDecodeMode).Name);
    std::string modeHelp, modeNames;
    std::vector<std::string> modeValues;
    for (const TDecodeModeInfo& m : DecodeModes) {
        const std::string name(m.Name);
        modeHelp += (modeHelp.empty() ? "" : ", ") + name + " = " + std::string(m.Label);
        modeNames += (modeNames.empty() ? "" : "|") + name;
        modeValues.push_back(name);
    }
    for (const TDecodeModeInfo& m : DecodeModes)
        modeValues.push_back(std::to_string(ModeValue(m.Mode)));
    std::string levelText = "-10", toneText, formatName, sampleFormatName = "same";
    Opt.Jobs = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("INPUT", Opt.Inputs,
                   "WAV or FLAC files, or folders of them, to " + Tool.Verb +
                       "; - reads a WAV stream from standard input")
        ->required();
    app.add_option("-m,--mode", modeName, modeHelp + "; also 0, 1, 2")
        ->check(CLI::IsMember(modeValues, CLI::ignore_case).description(""))
        ->type_name(modeNames)
        ->default_str(modeName);
    app.add_option("-l,--level", levelText,
                   "reference level in dB, -20 to 0 in steps of 0.1; L,R for a level per "
                   "channel" +
                       std::string(Tool.ToneLevel ? "; tone: from each file's line-up tone" : ""))
        ->check(Check([&Tool, &Opt](const std::string& Text) {
            return ParseLevel(Text, Tool.ToneLevel, Opt);
        }))
        ->type_name(Tool.ToneLevel ? "DB|L,R|tone" : "DB|L,R")
        ->default_str(levelText);
    auto* outOpt =
        app.add_option("-o,--output", Opt.Output,
                       "output file (one input only); - writes a WAV stream to standard output");
    auto* dirOpt =
        app.add_option("-d,--output-dir", Opt.OutputDir,
                       "folder for the outputs (created if missing)")
            ->check(Check([](const std::string& Dir) -> std::string {
                std::error_code ec;
                if (std::filesystem::exists(Dir, ec) && !std::filesystem::is_directory(Dir, ec))
                    return Dir + " is not a folder";
                return {};
            }))
            ->excludes(outOpt);
    CLI::Option* calibrateOpt = nullptr;
    CLI::Option* toneOpt = nullptr;
    CLI::Option* targetOpt = nullptr;
    if (Tool.ToneLevel) {
        calibrateOpt = app.add_flag("--calibrate", Opt.Calibrate,
                                    "measure each file's line-up tone and print the reference "
                                    "level; writes no output")
                           ->excludes(outOpt)
                           ->excludes(dirOpt);
        toneOpt = app.add_option("--tone", toneText,
                                 "where the line-up tone is: START[+LENGTH] in seconds or m:ss "
                                 "(default: the longest steady tone in the first 5 minutes)")
                      ->check(Check([&Opt](const std::string& Text) {
                          return ParseToneStretch(Text, Opt.Tone);
                      }))
                      ->type_name("START[+LENGTH]");
        targetOpt = app.add_option("--target", Opt.TargetDb,
                                   "the band-1 meter reading the tone should give (default 0.0)")
                        ->check(Check([](const std::string& Text) -> std::string {
                            char* end = nullptr;
                            const double db = std::strtod(Text.c_str(), &end);
                            if (Text.empty() || *end != '\0' || !(db >= -30.0 && db <= 30.0))
                                return Text + " dB is not between -30 and 30";
                            return {};
                        }))
                        ->type_name("DB");
    }
    app.add_flag("-f,--force", Opt.Force, "replace existing outputs");
    app.add_option("-j,--jobs", Opt.Jobs,
                   "files " + Tool.Past + " at once (default: number of cores)")
        ->check(CLI::Range(1u, 256u));
    // "-" is no file name for the side files: standard output is /dev/stdout.
    const auto sideFile = Check([](const std::string& Path) -> std::string {
        if (Path == StandardStream)
            return "- is no file name here; for standard output give /dev/stdout";
        return {};
    });
    CLI::Option* metersOpt = nullptr;
    if (Tool.MeterFile)
        metersOpt = app.add_option("--meters", Opt.MetersCsv,
                                   "write each block's meter readings to this CSV file")
                        ->check(sideFile);
    auto* reportOpt = app.add_option("--report", Opt.Report,
                                     "append a JSON record of each input to this file (JSON Lines)")
                          ->check(sideFile)
                          ->type_name("FILE");
    auto* sidecarOpt = app.add_flag("--sidecar", Opt.Sidecars,
                                    "write each output's JSON record beside it as OUTPUT.json");
    std::vector<std::string> formats, sampleFormats;
    for (const TOutputContainer& c : OutputContainers)
        formats.emplace_back(c.Name);
    for (const TSampleFormatChoice& c : SampleFormatChoices)
        sampleFormats.emplace_back(c.Name);
    auto* formatOpt = app.add_option("--format", formatName,
                                     "output container (default: the input's, or -o's extension)")
                          ->check(CLI::IsMember(formats).description(""))
                          ->type_name("wav|flac");
    auto* sampleOpt = app.add_option("--sample-format", sampleFormatName,
                                     "output samples: same as the input, 16-, 24- or 32-bit "
                                     "integer, or 32-bit float (keeps every value)")
                          ->check(CLI::IsMember(sampleFormats).description(""))
                          ->type_name("same|s16|s24|s32|f32")
                          ->default_str("same");
    auto* stripOpt = app.add_flag("--strip-metadata", Opt.StripMetadata,
                                  "leave the input's metadata (chunks, Vorbis comments, "
                                  "pictures) out of the output");
    if (calibrateOpt) {
        for (CLI::Option* writing : {reportOpt, sidecarOpt, formatOpt, sampleOpt, stripOpt})
            calibrateOpt->excludes(writing);
        if (metersOpt)
            calibrateOpt->excludes(metersOpt);
    }
    app.add_flag("-q,--quiet", Opt.Quiet, "print only errors");
    app.set_version_flag("--version", KALVO_VERSION);
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0)
        return status;

    // The checks have let only values through that these find.
    Opt.Mode = ModeValue(*DecodeModeByName(modeName));
    if (formatOpt->count() > 0)
        for (const TOutputContainer& c : OutputContainers)
            if (c.Name == formatName)
                Opt.Container = c.Container;
    Opt.SampleFormat = *SampleFormatByName(sampleFormatName);

    const bool toneGiven =
        (toneOpt && toneOpt->count() > 0) || (targetOpt && targetOpt->count() > 0);
    std::string rule;
    if (toneGiven && !Opt.Calibrate && !Opt.LevelFromTone)
        rule = "--tone and --target go with --calibrate or --level tone";
    else
        rule = StandardStreamRule(Opt);
    if (!rule.empty()) {
        std::fprintf(stderr, "%s: %s\n", Tool.Name.c_str(), rule.c_str());
        return ExitUsage;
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
    return R.Unwritten.empty() ? "nothing written to " + Output : R.Unwritten;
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
    // Why each file that was not done is not: the line printed when it ended.
    std::vector<std::string> Why;
    TRecordContext Record;
    TReportLog* Log = nullptr;
    std::vector<char> Recorded; // the file's record is in the report
};

// The file's record into the report, and into its sidecar when it has an
// output (or is written in place) and the sidecar was prepared.
void Record(TRun& Run, size_t I, TSafeOutput* Sidecar) {
    const TPlannedFile& f = Run.Files[I];
    TJobReport& r = Run.Reports[I];
    const std::string_view outcome = OutcomeName(r, StopRequested().load());
    std::string record = ProvenanceRecord(Run.Record, f.Input, f.Output, r, outcome);
    if (Sidecar && Sidecar->Kind() != TSafeOutput::TKind::None) {
        std::string error;
        if (!r.Out.Complete) {
            Sidecar->Discard();
        } else if (!WriteSidecar(*Sidecar, f.Sidecar, record, error)) {
            // The output stands, but without the record it was asked to have.
            r.Outcome = TJobOutcome::Failed;
            r.Message = error;
            record = ProvenanceRecord(Run.Record, f.Input, f.Output, r, "failed");
        }
    }
    if (Run.Log)
        Run.Log->Add(I, std::move(record));
    Run.Recorded[I] = 1;
}

// Works through the planned files, Jobs at a time, printing a line per file.
void RunAll(const TBatchTool& Tool, const TOptions& Opt, TRun& Run, std::FILE* ResultStream) {
    TProgressLine progress(!Opt.Quiet && ::isatty(STDERR_FILENO));
    for (size_t i = 0; i < Run.Files.size(); ++i) {
        if (!Run.Files[i].Refusal.empty()) {
            Run.Reports[i].Outcome = TJobOutcome::Refused;
            Run.Reports[i].Message = Run.Files[i].Refusal;
            Run.Why[i] = Run.Files[i].Refusal;
            progress.Print(stderr, Run.Files[i].Refusal);
            Record(Run, i, nullptr);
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
        job.Container = f.Container;
        job.KeepMetadata = !Opt.StripMetadata;
        job.OutputFormatTag = Opt.SampleFormat.FormatTag;
        job.OutputBits = Opt.SampleFormat.Bits;
        const auto start = std::chrono::steady_clock::now();
        const std::string name = BaseName(f.Input);
        TJobReport& r = Run.Reports[i];
        // The sidecar is an output like the file itself: refused before
        // anything is written, and put in place only with it.
        TSafeOutput sidecar;
        std::string sidecarError;
        if (!f.Sidecar.empty() && !sidecar.Prepare(f.Sidecar, Opt.Force, sidecarError)) {
            r.Outcome = TJobOutcome::Refused;
            r.Message = sidecarError;
        } else {
            r = Tool.Run(job, StopRequested(), [&](double fraction, double audio) {
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                progress.Update(i, name, fraction, audio, wall);
            });
        }
        progress.Done(i);
        Record(Run, i, f.Sidecar.empty() ? nullptr : &sidecar);
        const std::string input = InputName(f.Input), output = OutputName(f.Output);
        if (r.NonFinite > 0)
            progress.Print(stderr, input + ": " + std::to_string(r.NonFinite) +
                                       " float samples were not numbers (NaN or infinity) "
                                       "and were read as 0");
        if (r.StoredMd5Mismatch)
            progress.Print(stderr, input + ": warning: the MD5 signature stored in the file is not "
                                           "that of its audio; the file may be damaged");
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
                    input + " -> " + output + line +
                        (Opt.LevelFromTone ? ", " + LevelText(r) + " from the tone" : "") +
                        clipped + jumps);
            }
            break;
        case TJobOutcome::Aborted:
            Run.Why[i] = "aborted; " + OutputFate(r, output) + (r.OutputKept ? clipped : "");
            progress.Print(stderr, input + ": " + Run.Why[i]);
            break;
        case TJobOutcome::EndedEarly:
            // Decoded, but not all the input promised: a warning on its result line.
            Run.Why[i] = r.Message + "; " + OutputFate(r, output) + (r.OutputKept ? clipped : "");
            progress.Print(stderr, input + " -> " + output + ": warning: " + Run.Why[i]);
            break;
        case TJobOutcome::Failed:
            Run.Why[i] = r.Message + "; " + OutputFate(r, output);
            progress.Print(stderr, input + ": " + Run.Why[i]);
            break;
        case TJobOutcome::Refused:
            Run.Why[i] = r.Message;
            progress.Print(stderr, r.Message);
            break;
        }
    });
    // Files a stop signal kept from starting still get their records.
    for (size_t i = 0; i < Run.Files.size(); ++i)
        if (!Run.Recorded[i])
            Record(Run, i, nullptr);
}

// Prints the counts and the files that were not done, and gives the exit status.
int Report(const TBatchTool& Tool, const TOptions& Opt, const TRun& Run, bool SideFilesOk) {
    size_t decoded = 0, refused = 0, failed = 0, aborted = 0, endedEarly = 0, notStarted = 0;
    std::string list, damaged;
    for (size_t i = 0; i < Run.Reports.size(); ++i) {
        const TJobReport& r = Run.Reports[i];
        const std::string_view outcome = OutcomeName(r, StopRequested().load());
        if (r.Outcome == TJobOutcome::Decoded)
            ++decoded;
        else if (outcome == "refused")
            ++refused;
        else if (outcome == "aborted")
            ++aborted;
        else if (r.Outcome == TJobOutcome::EndedEarly)
            ++endedEarly;
        else if (outcome == "not_started")
            ++notStarted;
        else
            ++failed;
        if (r.Outcome != TJobOutcome::Decoded)
            list += "  " + InputName(Run.Files[i].Input) + ": " +
                    (outcome == "not_started" ? std::string("not started") : Run.Why[i]) + "\n";
        if (r.StoredMd5Mismatch)
            damaged += "  " + InputName(Run.Files[i].Input) + "\n";
    }
    const bool allDone = decoded == Run.Files.size() && SideFilesOk;
    if (!Opt.Quiet || !allDone) {
        std::fprintf(stderr, "%zu %s, %zu refused, %zu failed", decoded, Tool.Past.c_str(), refused,
                     failed);
        if (aborted)
            std::fprintf(stderr, ", %zu aborted", aborted);
        if (endedEarly)
            std::fprintf(stderr, ", %zu ended early", endedEarly);
        if (notStarted)
            std::fprintf(stderr, ", %zu not started", notStarted);
        std::fputc('\n', stderr);
    }
    // The whole story of a long batch at its end, where it is read.
    if (!list.empty())
        std::fprintf(stderr, "Not %s:\n%s", Tool.Past.c_str(), list.c_str());
    if (!damaged.empty())
        std::fprintf(stderr,
                     "The MD5 signature stored in these inputs is not that of their audio "
                     "(they may be damaged):\n%s",
                     damaged.c_str());
    if (StopRequested().load())
        return StopExitStatus();
    return allDone ? ExitOk : ExitNotAllDone;
}

// --calibrate: a report per file, nothing written. Every file gets a level, or
// the exit status says one did not; a file a stop signal kept from being read
// gets no report, only its name among those not measured. The reports are the
// result: when they cannot be printed, the run has failed.
int Calibrate(const char* Name, const TOptions& Opt, const std::vector<std::string>& Files) {
    std::vector<TToneLevel> levels(Files.size());
    std::vector<char> measured(Files.size(), 0);
    ForEachFile(Files.size(), Opt.Jobs, [&](size_t i) {
        levels[i] =
            MeasureToneLevel(Files[i], Opt.Tone, static_cast<TDecodeMode>(Opt.Mode), Opt.TargetDb);
        measured[i] = 1;
    });
    size_t found = 0;
    std::string notMeasured;
    for (size_t i = 0; i < Files.size(); ++i) {
        if (!measured[i]) {
            notMeasured += "  " + InputName(Files[i]) + "\n";
            continue;
        }
        std::fputs(ToneLevelReport(InputName(Files[i]), levels[i]).c_str(), stdout);
        found += levels[i].Refusal.empty();
    }
    std::string why;
    const bool printed = PrintedResultReached(why);
    if (!notMeasured.empty())
        std::fprintf(stderr, "Not measured (stopped first):\n%s", notMeasured.c_str());
    if (!printed)
        std::fprintf(stderr, "%s: %s\n", Name, why.c_str());
    if (StopRequested().load())
        return StopExitStatus();
    return found == Files.size() && printed ? ExitOk : ExitNotAllDone;
}

// The side files of a batch, taken before anything is written.
struct TSideFiles {
    TSafeOutput Meters;
    TReportLog Log;
};

// Names the temporary files that stopped runs left in the folders of the
// inputs and outputs: a later run is where they are noticed.
void NameLeftovers(const char* Name, const std::vector<TPlannedFile>& Files) {
    std::set<std::string> folders, seen;
    for (const TPlannedFile& f : Files)
        for (const std::string* path : {&f.Input, &f.Output})
            if (!path->empty() && *path != StandardStream)
                folders.insert(DirectoryOf(*path));
    for (const std::string& folder : folders) {
        char* resolved = ::realpath(folder.c_str(), nullptr);
        const std::string key = resolved ? resolved : folder;
        std::free(resolved);
        if (!seen.insert(key).second)
            continue;
        for (const std::string& left : LeftoverTemporaryFiles(folder))
            std::fprintf(stderr, "%s: %s\n", Name, LeftoverText(left).c_str());
    }
}

// Decides every file's output and takes the side files. -1 to go on (Run
// filled), or the exit status.
int Plan(const TBatchTool& Tool, const TOptions& Opt, TRun& Run, TSideFiles& Side) {
    const char* name = Tool.Name.c_str();
    if (!Opt.OutputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(Opt.OutputDir, ec);
        if (ec) {
            std::fprintf(stderr, "%s: cannot create folder %s (%s)\n", name, Opt.OutputDir.c_str(),
                         ec.message().c_str());
            return ExitNotAllDone;
        }
    }

    const TInputList inputs = CollectInputs(Opt.Inputs, Tool.Suffix);
    for (const std::string& m : inputs.Messages)
        std::fprintf(stderr, "%s: %s\n", name, m.c_str());
    if (inputs.Files.empty()) {
        std::fprintf(stderr, "%s: nothing to %s\n", name, Tool.Verb.c_str());
        return ExitNotAllDone;
    }
    if (!Opt.Output.empty() && inputs.Files.size() != 1) {
        std::fprintf(stderr,
                     "%s: --output takes exactly one input file (given %zu); "
                     "use --output-dir for several\n",
                     name, inputs.Files.size());
        return ExitUsage;
    }
    if (Opt.Calibrate)
        return Calibrate(name, Opt, inputs.Files);

    TPlanOptions planOptions;
    planOptions.Container = Opt.Container;
    planOptions.Sidecars = Opt.Sidecars;
    TBatchPlan plan(inputs.Files, Opt.Output, Opt.OutputDir, Tool.Suffix, planOptions);
    std::string error;
    if (!Opt.MetersCsv.empty()) {
        error = plan.ClaimExtraOutput(Opt.MetersCsv, "Meter file");
        if (error.empty())
            Side.Meters.Prepare(Opt.MetersCsv, Opt.Force, error);
    }
    if (error.empty() && !Opt.Report.empty()) {
        error = plan.ClaimExtraOutput(Opt.Report, "Report file");
        if (error.empty())
            Side.Log.Open(Opt.Report, error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s; nothing %s\n", name, error.c_str(), Tool.Past.c_str());
        return ExitNotAllDone;
    }

    Run.Files = plan.Files();
    NameLeftovers(name, Run.Files);
    Run.Reports.resize(Run.Files.size());
    Run.Why.resize(Run.Files.size());
    Run.Recorded.resize(Run.Files.size());
    Run.Record = {Tool.Name, KALVO_VERSION, Opt.Mode, !Opt.StripMetadata};
    Run.Log = Opt.Report.empty() ? nullptr : &Side.Log;
    return -1;
}

// Writes the meter file and closes the report. False when either failed.
bool FinishSideFiles(const TBatchTool& Tool, const TOptions& Opt, const TRun& Run,
                     TSideFiles& Side) {
    const char* name = Tool.Name.c_str();
    bool ok = true;
    std::string error;
    if (!Opt.MetersCsv.empty()) {
        if (!WriteMetersCsv(Side.Meters.WritePath(), Run.Files, Run.Reports) ||
            !Side.Meters.Commit(error)) {
            std::fprintf(stderr, "%s: cannot write meter readings to %s%s%s\n", name,
                         Opt.MetersCsv.c_str(), error.empty() ? "" : ": ", error.c_str());
            Side.Meters.Discard();
            ok = false;
        }
    }
    if (!Opt.Report.empty() && !Side.Log.Close(error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        ok = false;
    }
    return ok;
}

} // namespace

int RunBatchTool(int argc, char** argv, const TBatchTool& Tool) {
    OpenStandardDescriptors();
    std::setlocale(LC_CTYPE, ""); // terminal widths of file names
    InstallStopSignals();

    TOptions opt;
    if (const int status = Parse(argc, argv, Tool, opt); status >= 0)
        return status;

    TRun run;
    TSideFiles side;
    if (const int status = Plan(Tool, opt, run, side); status >= 0)
        return status;

    // Result lines never go into a file written to standard output.
    const bool stdoutTaken = (!opt.Output.empty() && IsStandardOutput(opt.Output)) ||
                             (!opt.MetersCsv.empty() && IsStandardOutput(opt.MetersCsv)) ||
                             (!opt.Report.empty() && IsStandardOutput(opt.Report));
    RunAll(Tool, opt, run, stdoutTaken ? stderr : stdout);

    const bool sideFilesOk = FinishSideFiles(Tool, opt, run, side);
    return Report(Tool, opt, run, sideFilesOk);
}
