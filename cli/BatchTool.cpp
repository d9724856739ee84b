/*
 * Runs one batch command from its arguments to its exit status. RunBatchTool parses the options,
 * then either prints file information, joins report pages, or goes through PlanBatch (collect
 * inputs, build the plan, claim and open side files), RunBatch (decode the files on a pool of
 * threads and record each outcome), FinishBatchSideFiles (meter CSV, report log, batch page) and
 * ReportBatch (summary and status). TBatchRun carries per-file vectors (Files, Reports, Records,
 * Why, Recorded, PictureNames) that share one index and are sized in PlanBatch before any worker
 * starts. Each worker writes to those vectors only at its own index. A stop signal is checked
 * between files, and files it keeps from starting are still given records.
 */
#include "BatchTool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "BatchPlan.h"
#include "BatchReport.h"
#include "CommandLine.h"
#include "DecodePictures.h"
#include "ExistingOutput.h"
#include "InstalledFiles.h"
#include "OutputInfo.h"
#include "ProgressLine.h"
#include "Report.h"
#include "SafeOutput.h"
#include "ShownName.h"
#include "SignalReader.h"
#include "StandardStreams.h"
#include "StopSignals.h"
#include "ToneLevel.h"
#include "decodemode.h"

// The cores this process may run on: those of its CPU affinity (taskset, a
// cpuset, a cluster's allocation), not all the machine has.
unsigned UsableCores() {
    // Pid 0 asks about the calling process. CPU_COUNT counts the cores set in its mask.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0, and max keeps the result at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// --help: what the command does, examples, the options in the words of the
// user (FILE, DIR, DB, N), the exit statuses; the long rules are in the
// help page and the README. At most 80 columns.
std::string UsageLine(const TBatchTool& Tool) {
    return Tool.Name + " [OPTIONS] INPUT...";
}

// Built from the tool's Name, Suffix, Verb and Past, so every command that shares this code gets
// help in its own words. Options appear only when the tool has ToneLevel or MeterFile.
std::string HelpText(const TBatchTool& Tool) {
    const std::string& n = Tool.Name;
    const std::string& s = Tool.Suffix;
    std::string h = Tool.Description + "\n\nUsage: " + UsageLine(Tool) + "\n\nExamples:\n";
    // Uses the tool's own Suffix, so the example shows the exact output name.
    h += "  " + n + " tape.wav\n      writes tape" + s + ".wav beside it: later version, -10 dB\n";
    h += "  " + n +
         " -m ii -l -6.5 -d out/ tapes/\n      every WAV and FLAC file of tapes/ into out/\n";
    if (Tool.ToneLevel) {
        // A level holds for one variant: both examples name the same one.
        h += "  " + n +
             " -m ii --calibrate tape.wav\n      prints the HighCom II reference level from the "
             "tape's line-up tone\n";
        h += "  " + n + " -m ii --level tone tape.wav\n      " + Tool.Verb + "s at that level\n";
    }
    h += "  " + n +
         " -o - tape.flac | sox -t wav - -n stat\n      a WAV stream into another program\n";
    h += "\nOptions:\n";
    h += OptionLine("INPUT", "WAV or FLAC files, or folders of them; - reads a WAV stream from "
                             "standard input (with -o)");
    h += OptionLine("-m, --mode MODE", "early, later (default) or ii; also 0, 1, 2");
    h += OptionLine("-l, --level DB",
                    "reference level, -20 to 0 in steps of 0.1 (default -10); L,R sets one per "
                    "channel (-7.0,-5.8)" +
                        std::string(Tool.ToneLevel ? "; tone takes each file's line-up tone" : ""));
    h += OptionLine("-o, --output FILE", "the output, for one input; a name ending in .wav or "
                                         ".flac; - writes a WAV stream to standard output");
    h += OptionLine("-d, --output-dir DIR", "folder for the outputs (made if missing)");
    h += OptionLine("-f, --force", "replace existing outputs, only with finished ones");
    h += OptionLine("--continue", "go on with a stopped run: an output that is a whole " +
                                      Tool.Verb +
                                      " of the same input with the same settings is passed "
                                      "over, an unfinished one done again, anything else "
                                      "refused (see the README)");
    h += OptionLine("-j, --jobs N", "files " + Tool.Past +
                                        " at once, 1 to 256 (default: the "
                                        "number of cores it may use)");
    h += OptionLine("--format FORMAT", "wav or flac (default: the input's, or -o's extension)");
    h += OptionLine("--sample-format FMT",
                    "same (default), s16, s24, s32 or f32 (32-bit float keeps every value)");
    h += OptionLine("--strip-metadata", "leave the input's metadata out of the output (it "
                                        "keeps only the record of its own run)");
    if (Tool.MeterFile)
        h += OptionLine("--meters FILE", "write each block's meter readings to a CSV file");
    h += OptionLine("--report FILE", "append a JSON record of each input (JSON Lines)");
    h += OptionLine("--sidecar", "write each output's record beside it as OUTPUT.json");
    h += OptionLine("--loudness", "measure each input's and output's EBU R 128 loudness for "
                                  "the records (a decode takes several times as long)");
    if (Tool.MeterFile) {
        h += OptionLine("--plot DIR", "draw each decode's gain history and spectra into DIR as "
                                      "OUTPUT-NAME.png (made if missing)");
        h += OptionLine("--batch-report DIR",
                        "write a page for the whole batch into DIR/index.html, "
                        "with its pictures (made if missing)");
    }
    h += OptionLine("--info FILE...", "print the coding history and the record of its run that "
                                      "each file carries (WAV or FLAC); writes nothing");
    if (Tool.MeterFile)
        h += OptionLine("--join-reports PAGE...",
                        "with --batch-report DIR: one page of the rows of the pages given (a "
                        "later page's row of an output replaces an earlier one's)");
    if (Tool.ToneLevel) {
        h += OptionLine("--calibrate", "print each file's reference level from its line-up tone, "
                                       "for the variant of -m; writes nothing");
        h += OptionLine("--tone START[+LENGTH]",
                        "where the tone is, in seconds or m:ss (default: the longest steady tone "
                        "in the first 5 minutes)");
        h += OptionLine("--tone-recorded HOW", "encoded (default: the deck's noise reduction on) "
                                               "or flat (off)");
        h += OptionLine("--tone-level DB",
                        "the tone against the reference level (default 0; -6 for a tone 6 dB "
                        "under it)");
    }
    h += OptionLine("-q, --quiet", "print only errors");
    h += OptionLine("-h, --help", "print this help");
    h += OptionLine("--version", "print the program's name and version");
    // A command that leaves some of the decoder's options out says which.
    std::vector<std::string> without;
    // Each command that lacks a group of options gets one entry per missing group, and the note
    // names them all.
    if (!Tool.MeterFile)
        without.push_back("--meters, --plot, --batch-report and --join-reports (a decode's meters "
                          "and pictures)");
    if (!Tool.ToneLevel)
        without.push_back("--calibrate, --tone, --tone-recorded, --tone-level and --level tone "
                          "(a tape's line-up tone)");
    if (!without.empty()) {
        // The first group follows "does not take" and each further one ", nor"; a tool lacking
        // both groups gets both in one sentence.
        std::string note = "These are the options of kalvo-decode, which " + n +
                           " takes alike; it does not take " + without[0];
        for (size_t i = 1; i < without.size(); ++i)
            note += ", nor " + without[i];
        h += "\n" + Paragraph(note + ".");
    }
    h += "\nOutputs are named after their inputs with \"" + s +
         "\" before the extension, never\n"
         "replace an input or (without -f) an existing file, and keep what was " +
         Tool.Past +
         "\nwhen Ctrl-C stops the run. Inputs: WAV (RIFF, RF64, BW64) and FLAC, 1 or 2\n"
         "channels, 32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz. The rules\n"
         "in full are in the help page and the README (see Files).\n"
         "\nExit status: 0 every file was " +
         Tool.Past +
         "; 1 some file was not (the run ends with\n"
         "the list of them); 2 the command line is wrong; 129, 130, 143 stopped by\n"
         "SIGHUP, Ctrl-C (SIGINT) or SIGTERM.\n";
    // FilesHelp comes last, after the exit statuses.
    return h + FilesHelp();
}

// A level as -l takes it: "DB", "L,R", or "tone" where Tone allows it.
// Empty on success (the levels set), else what is wrong.
std::string ParseLevel(const std::string& Text, bool Tone, TBatchOptions& Opt) {
    // The window's slider moves in 0.1 dB steps; the same steps give the same bytes.
    if (Tone && Text == "tone") {
        // "tone" is taken only where Tone allows it; elsewhere it falls through and is refused as
        // not being a number.
        Opt.LevelFromTone = true;
        return {};
    }
    // Cleared so that a numeric level is never read as a tone level.
    Opt.LevelFromTone = false;
    // Any comma means one level per channel; ParseChannelLevels fills both fields or says what is
    // wrong.
    if (Text.find(',') != std::string::npos)
        return ParseChannelLevels(Text, Opt.LevelTenths, Opt.LevelRightTenths);
    // NotDecimal's refusal comes first, so only text that it accepts reaches strtod.
    if (const std::string why = NotDecimal(Text); !why.empty())
        return "level " + why;
    char* end = nullptr;
    const double db = std::strtod(Text.c_str(), &end);
    // The whole text must be used: "-6.5dB" leaves end at 'd' and is refused. LevelTenths gives
    // the level in tenths of a dB, so -6.5 becomes -65, or nothing outside the range or off the
    // 0.1 steps.
    const std::optional<int32_t> tenths =
        Text.empty() || *end != '\0' ? std::nullopt : LevelTenths(db);
    if (!tenths)
        return "level " + Text + " is not a level in dB between -20 and 0 in steps of 0.1";
    // A single level sets both channels alike.
    Opt.LevelTenths = Opt.LevelRightTenths = *tenths;
    return {};
}

// A CLI11 check from a function that returns what is wrong, or nothing.
CLI::Validator Check(std::function<std::string(const std::string&)> Fn) {
    // CLI11 treats a non-empty returned string as the error message and an empty one as success.
    // The empty description keeps the check out of the help.
    return CLI::Validator([Fn = std::move(Fn)](std::string& Value) { return Fn(Value); }, "");
}

// The rules of "-" (standard input and output) that no single option can
// check. Empty when they hold.
std::string StandardStreamRule(const TBatchOptions& Opt) {
    // Counts exact "-" arguments only; "./-" is an ordinary file name.
    const auto dashes = std::count(Opt.Inputs.begin(), Opt.Inputs.end(), StandardStream);
    if (dashes > 1)
        return "- (standard input) may be given only once";
    if (dashes == 1) {
        if (Opt.Inputs.size() > 1)
            return "- (standard input) must be the only input";
        // --calibrate writes nothing, so it may read standard input without -o.
        if (Opt.Output.empty() && !Opt.Calibrate)
            return "reading standard input (-) needs -o FILE, or -o - for standard output";
        if (Opt.LevelFromTone)
            return "--level tone reads its input twice; standard input (-) can be read once";
        if (Opt.Calibrate && Opt.Tone.Search)
            return "--calibrate searches its input before it measures; with standard input (-) "
                   "give the tone's place with --tone";
        // isatty returns 1 only for a terminal; a pipe or a file passes this test.
        if (::isatty(STDIN_FILENO) == 1)
            return "standard input is a terminal; pipe a WAV stream into it";
    }
    if (Opt.Output == StandardStream) {
        // Standard output as the output also rules out --continue and --sidecar, as neither has a
        // file in place to look at or write beside.
        if (Opt.Continue)
            return "--continue looks at the outputs in place; standard output (-o -) has none";
        if (Opt.Sidecars)
            return "--sidecar writes beside the output file; standard output (-o -) has none";
        // Any refusal StandardOutputAudioRefusal gives ends the check.
        if (std::string refusal = StandardOutputAudioRefusal(); !refusal.empty())
            return refusal;
    }
    return {};
}

// "-force" or "-dec" as other audio tools write options: the parser reads
// them as bundles of short options (-f -o rce, -d ec) and would write where
// nobody asked. A word of letters after one dash is an option only as a
// bundle of flags (-fq); otherwise it is refused, with the long option it
// stands for where there is one. Empty when there is none.
std::string SingleDashWord(const CLI::App& App, int argc, const char* const* argv) {
    // Stops at "--", after which everything is a file name. Only one dash followed by at least two
    // letters is looked at, so "-f" and "-6.5" pass by.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a.size() < 3 || a[0] != '-' || a[1] == '-' ||
            !std::all_of(a.begin() + 1, a.end(), [](char c) { return std::isalpha(c) != 0; }))
            continue;
        const std::string word = a.substr(1);
        // How the parser would read it: flags, then one option with the rest as its value.
        bool flags = true;
        std::string reading;
        // Follows the parser's reading letter by letter: each letter must be a short option, and
        // the first one that takes a value swallows the rest. "-force" reads as -f, then -o with
        // value "rce".
        for (size_t k = 0; k < word.size(); ++k) {
            const CLI::Option* o = App.get_option_no_throw("-" + word.substr(k, 1));
            // A letter that is no short option means the word is no bundle. reading is cleared so
            // that the message claims no reading.
            if (!o) {
                flags = false;
                reading.clear();
                break;
            }
            reading += " -" + word.substr(k, 1);
            // A nonzero expected count means the option takes a value; with no letters left, the
            // value would be the next argument.
            if (o->get_expected_max() != 0) {
                flags = false;
                reading += k + 1 < word.size() ? " " + word.substr(k + 1) : " NEXT-ARGUMENT";
                break;
            }
        }
        // A pure bundle of flags such as "-fq" is left to the parser.
        if (flags)
            continue;
        // The first long option, in the order the options were added, whose name starts with the
        // word is offered: "-force" suggests --force.
        for (const CLI::Option* o : App.get_options())
            for (const std::string& name : o->get_lnames())
                if (name.rfind(word, 0) == 0)
                    return a + " is no option: did you mean --" + name + "?";
        // No long option matches, so the message explains how the parser would read the word,
        // where a reading was found.
        return a + " is no option" +
               (reading.empty() ? "" : " (it would be read as" + reading + ")") +
               ": give a short option's value apart (-d DIR), and long options with two dashes";
    }
    return {};
}

bool Exists(const std::string& Path, struct stat& St) {
    return !Path.empty() && ::stat(Path.c_str(), &St) == 0;
}

// The names of the outputs, as far as the command line shows them. Empty
// when they hold.
std::string OutputNameRule(const TBatchOptions& Opt) {
    // Shared by both rules; only the last stat matters to each test.
    struct stat st {};
    // -o's name says the container; any other name (an existing device or
    // FIFO aside) is most likely a slip, unless --format says what to write.
    if (!Opt.Output.empty() && Opt.Output != StandardStream && !Opt.Container &&
        !IsAudioName(Opt.Output) && !(Exists(Opt.Output, st) && !S_ISREG(st.st_mode)))
        return "-o " + Opt.Output +
               ": the name ends in neither .wav nor .flac; give such a name, or --format wav or "
               "--format flac to write this one";
    // "kalvo-decode in.wav out.wav": the second name meant as the output.
    if (Opt.Output.empty() && Opt.Inputs.size() == 2 && Exists(Opt.Inputs[0], st) &&
        !Exists(Opt.Inputs[1], st) && IsAudioName(Opt.Inputs[1]))
        return Opt.Inputs[1] + " does not exist, and every name given is an input; to write the " +
               "output there, give -o " + Opt.Inputs[1];
    return {};
}

// The arguments that finish a stopped run: the same ones with --continue in
// front and without -f, which --continue excludes (what the run finished is
// then passed over). Values, and whatever follows "--", stay as they are.
std::vector<std::string> FinishArguments(const CLI::App& App,
                                         const std::vector<std::string>& Arguments) {
    // The caller puts the program's name before this list.
    std::vector<std::string> out{"--continue"};
    bool options = true, value = false;
    for (const std::string& a : Arguments) {
        // isValue marks an argument that the option before it takes as its value, so it is copied
        // even when it starts with a dash: in "-l -6.5", -6.5 stays the level.
        const bool isValue = value;
        value = false;
        // Everything after "--", every value, every plain word and a lone "-" is copied unchanged.
        if (!options || isValue || a.size() < 2 || a[0] != '-') {
            out.push_back(a);
        } else if (a == "--") {
            options = false;
            out.push_back(a);
        } else if (a.starts_with("--")) {
            // The name is cut at '=', so "--force" in any form is dropped, and an existing
            // --continue is dropped because one already leads the list.
            const std::string name = a.substr(0, a.find('='));
            if (name == "--continue" || name == "--force")
                continue;
            const CLI::Option* o = App.get_option_no_throw(name);
            // The next argument is this option's value only when the option takes one and none was
            // attached with '='.
            value = o && o->get_expected_max() != 0 && name.size() == a.size();
            out.push_back(a);
        } else {
            // A bundle of short options (-fq) without its f; the rest of it
            // after an option that takes a value is that value.
            std::string kept = "-";
            // "-fd out": f is --force and dropped, d takes a value, so "-d" is kept and "out" is
            // copied next as its value. "-fdout" keeps "-dout" and expects no further value.
            for (size_t k = 1; k < a.size(); ++k) {
                const CLI::Option* o = App.get_option_no_throw(std::string("-") + a[k]);
                if (o && o->get_expected_max() != 0) {
                    kept += a.substr(k);
                    value = k + 1 == a.size();
                    break;
                }
                // check_name("--force") catches -f however the option is spelled here; every other
                // letter is kept.
                if (!o || !o->check_name("--force"))
                    kept += a[k];
            }
            // "-f" alone leaves only "-", which is dropped.
            if (kept != "-")
                out.push_back(kept);
        }
    }
    return out;
}

} // namespace

TParsedCommandLine ParseBatchCommandLine(const std::vector<std::string>& Arguments,
                                         const TBatchTool& Tool, const std::string& Program) {
    TParsedCommandLine parsed;
    TBatchOptions& Opt = parsed.Options;
    // argv[0] is the tool's name, as the parser expects. The pointers point into Arguments and are
    // used only while it lives.
    std::vector<const char*> args{Tool.Name.c_str()};
    for (const std::string& a : Arguments)
        args.push_back(a.c_str());
    const int argc = static_cast<int>(args.size());
    const char* const* argv = args.data();
    // Marks a usage error and returns a copy of parsed, so each check can end the function with
    // return refuse(...).
    const auto refuse = [&](const std::string& Why) {
        parsed.Status = ExitUsage;
        parsed.Refusal = Tool.Name + ": " + ShownLine(Why) + "\n";
        return parsed;
    };
    // No arguments at all get the short bare-command text, not the whole help.
    if (Arguments.empty()) {
        parsed.Status = ExitUsage;
        parsed.Refusal = BareCommandText(Tool.Name, UsageLine(Tool));
        return parsed;
    }
    CLI::App app{Tool.Description, Tool.Name};
    // The help is written by hand (HelpText); -h and --help are answered
    // before the parser, which would first insist on an input.
    app.set_help_flag();
    // Stops at "--", so a file named -h given after it is an input, not a request for help.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
            std::fputs(HelpText(Tool).c_str(), stdout);
            // Help counts as given only when it reached standard output; a closed pipe makes the
            // status ExitNotAllDone.
            parsed.Status =
                std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitNotAllDone;
            return parsed;
        }
    std::string modeName(DecodeModeInfo(DefaultDecodeMode).Name);
    std::string modeHelp, modeNames;
    std::vector<std::string> modeValues;
    // modeValues takes the names first and then the numbers, so both "-m ii" and "-m 2" pass
    // IsMember, with case ignored.
    for (const TDecodeModeInfo& m : DecodeModes) {
        const std::string name(m.Name);
        modeHelp += (modeHelp.empty() ? "" : ", ") + name + " = " + std::string(m.Label);
        modeNames += (modeNames.empty() ? "" : "|") + name;
        modeValues.push_back(name);
    }
    for (const TDecodeModeInfo& m : DecodeModes)
        modeValues.push_back(std::to_string(ModeValue(m.Mode)));
    // levelText starts at "-10" only for the help's default; ParseLevel runs only on a value that
    // is given.
    std::string levelText = "-10", toneText, formatName, sampleFormatName = "same", retiredTarget;
    // Set before the option is added, so a run without -j keeps the count of usable cores.
    Opt.Jobs = UsableCores();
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
    CLI::Option* recordedOpt = nullptr;
    CLI::Option* toneLevelOpt = nullptr;
    std::string recordedName(ToneRecordingInfo(Opt.ToneRule.Recording).Name), recordedNames;
    for (const TToneRecordingInfo& r : ToneRecordings)
        recordedNames += (recordedNames.empty() ? "" : "|") + std::string(r.Name);
    if (Tool.ToneLevel) {
        // --calibrate writes no audio, so neither -o nor -d may come with it; the writing options
        // are excluded further down.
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
        recordedOpt =
            app.add_option("--tone-recorded", recordedName,
                           "how the line-up tone was recorded: encoded (through the compander, "
                           "the deck's noise reduction on) or flat (off)")
                ->check(Check([](const std::string& Text) -> std::string {
                    if (!ToneRecordingByName(Text))
                        return Text + " is neither encoded nor flat";
                    return {};
                }))
                ->type_name(recordedNames)
                ->default_str(recordedName);
        toneLevelOpt =
            app.add_option("--tone-level", Opt.ToneRule.ToneLevelDb,
                           "the tone's level relative to the reference level (default 0; -6 for "
                           "a tone recorded 6 dB below it)")
                ->check(DecimalNumber())
                ->check(Check([](const std::string& Text) -> std::string {
                    char* end = nullptr;
                    const double db = std::strtod(Text.c_str(), &end);
                    if (Text.empty() || *end != '\0' ||
                        !(db >= -MaxToneLevelDb && db <= MaxToneLevelDb))
                        return Text + " is not a level in dB between -30 and 30";
                    return {};
                }))
                ->type_name("DB");
        // The meter-reading target of earlier versions measured the wrong
        // quantity; a script that still gives it is told what took its place.
        app.add_option("--target", retiredTarget)
            ->check(Check([](const std::string&) -> std::string {
                return "no longer taken (the level is now the one at which the decode returns "
                       "the tone at the reference level; --tone-level gives a tone's offset from "
                       "the reference)";
            }))
            ->group(RetiredOptions);
    }
    auto* forceOpt = app.add_flag("-f,--force", Opt.Force, "replace existing outputs");
    // -f replaces every output; --continue keeps the complete ones.
    auto* continueOpt =
        app.add_flag("--continue", Opt.Continue,
                     "pass over inputs whose output is complete; replace unfinished outputs")
            ->excludes(forceOpt);
    // DecimalInteger first, then the range of 1 to 256.
    app.add_option("-j,--jobs", Opt.Jobs,
                   "files " + Tool.Past + " at once (default: number of cores it may use)")
        ->check(DecimalInteger())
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
    app.add_flag("--loudness", Opt.Loudness,
                 "measure EBU R 128 loudness of each input and output for the records");
    CLI::Option* plotOpt = nullptr;
    CLI::Option* pageOpt = nullptr;
    if (Tool.MeterFile) {
        plotOpt = app.add_option("--plot", Opt.PlotDir,
                                 "draw each decode's gain history and spectra into this folder "
                                 "(OUTPUT-NAME.png)")
                      ->check(sideFile)
                      ->type_name("DIR");
        pageOpt = app.add_option("--batch-report", Opt.ReportDir,
                                 "write a page for the whole batch with its pictures into this "
                                 "folder (index.html)")
                      ->check(sideFile)
                      ->type_name("DIR");
    }
    // The choices come from the same tables as the names they turn into, so a member check and a
    // lookup cannot disagree.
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
    // --calibrate writes nothing, so every option that writes is excluded. The meter, plot and
    // page options exist only in tools that have them, and a null one is skipped.
    if (calibrateOpt) {
        for (CLI::Option* writing :
             {reportOpt, sidecarOpt, formatOpt, sampleOpt, stripOpt, continueOpt})
            calibrateOpt->excludes(writing);
        for (CLI::Option* writing : {metersOpt, plotOpt, pageOpt})
            if (writing)
                calibrateOpt->excludes(writing);
    }
    app.add_flag("-q,--quiet", Opt.Quiet, "print only errors");
    auto* infoOpt = app.add_flag("--info", Opt.Info,
                                 "print the coding history and the record each file carries");
    CLI::Option* joinOpt = nullptr;
    // --join-reports exists only where --batch-report does, since it needs the page's folder.
    if (pageOpt)
        joinOpt = app.add_flag("--join-reports", Opt.JoinReports,
                               "make the --batch-report page from the rows of pages of ours");
    app.set_version_flag("--version", Tool.Name + " " + KALVO_VERSION);
    // Checked before parsing, because the parser would accept such a word as a bundle and act on
    // it.
    if (const std::string word = SingleDashWord(app, argc, argv); !word.empty())
        return refuse(word);
    std::ostringstream parserErrors;
    // A status of 0 or more ends the run with the parser's messages as the refusal; --version ends
    // here too.
    if (const int status = ParseCommandLine(app, argc, argv, parserErrors); status >= 0) {
        parsed.Status = status;
        parsed.Refusal = parserErrors.str();
        return parsed;
    }

    // Built only from a command line that parsed. The program's name as it was invoked goes first,
    // or the tool's name when argv[0] is empty.
    Opt.FinishCommand = FinishArguments(app, Arguments);
    Opt.FinishCommand.insert(Opt.FinishCommand.begin(), Program.empty() ? Tool.Name : Program);

    // --info and --join-reports read files and decode nothing: nothing else goes with them.
    for (const CLI::Option* alone : {infoOpt, joinOpt}) {
        if (!alone || alone->count() == 0)
            continue;
        for (const CLI::Option* o : app.get_options()) {
            const bool allowed = o == alone || o->check_name("INPUT") || o->check_name("--quiet") ||
                                 (alone == joinOpt && (o == pageOpt || o == forceOpt));
            if (!allowed && o->count() > 0)
                return refuse(alone->get_name() + (alone == infoOpt
                                                       ? " reads files and writes nothing: give "
                                                         "it only the files"
                                                       : " goes only with --batch-report, -f "
                                                         "and the pages to join"));
        }
        if (alone == joinOpt && Opt.ReportDir.empty())
            return refuse("--join-reports needs --batch-report DIR, the page to make");
        // Returns before the mode, formats and rules below are worked out, since neither --info
        // nor --join-reports decodes anything.
        return parsed;
    }

    // The checks have let only values through that these find.
    Opt.Mode = ModeValue(*DecodeModeByName(modeName));
    // Left unset without --format, so that the plan picks each file's container.
    if (formatOpt->count() > 0)
        for (const TOutputContainer& c : OutputContainers)
            if (c.Name == formatName)
                Opt.Container = c.Container;
    Opt.SampleFormat = *SampleFormatByName(sampleFormatName);
    if (recordedOpt)
        Opt.ToneRule.Recording = *ToneRecordingByName(recordedName);

    // True when any of the three tone options was given; each may be null in a tool without tones.
    bool toneGiven = false;
    for (const CLI::Option* o : {toneOpt, recordedOpt, toneLevelOpt})
        toneGiven = toneGiven || (o && o->count() > 0);
    std::string rule;
    // The rules run in order and the first refusal wins; OutputNameRule is reached only when the
    // others pass.
    if (toneGiven && !Opt.Calibrate && !Opt.LevelFromTone)
        rule = "--tone, --tone-recorded and --tone-level go with --calibrate or --level tone";
    else if (Opt.Loudness && Opt.Report.empty() && !Opt.Sidecars && Opt.ReportDir.empty())
        rule = "--loudness goes into the records: give it with --report, --sidecar or "
               "--batch-report";
    else
        rule = StandardStreamRule(Opt);
    if (rule.empty())
        rule = OutputNameRule(Opt);
    if (!rule.empty())
        return refuse(rule);
    return parsed;
}

namespace {

// The meter readings of every decoded block, one row per block. Band 1 is
// the whole band in the single-band modes; a mono file has no right channel.
// Empty on success, else why not.
std::string WriteMetersCsv(const std::string& Path, const std::vector<TPlannedFile>& Files,
                           const std::vector<TJobReport>& Reports) {
    // Called at the end of the run with the path the meter file is prepared at, and only once all
    // files are done.
    std::FILE* csv = std::fopen(Path.c_str(), "w");
    if (!csv)
        return std::strerror(errno);
    std::fputs("file,time_s,left_band1_db,left_band2_db,right_band1_db,right_band2_db,"
               "level_left_db,level_right_db\n",
               csv);
    for (size_t j = 0; j < Files.size(); ++j) {
        std::string file = Files[j].Input;
        // CSV quoting: a name with a comma, a quote or a line break is wrapped in quotes with each
        // quote doubled, so a"b,c becomes "a""b,c".
        if (file.find_first_of(",\"\n\r") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : file)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            file = quoted + "\"";
        }
        // Rows come file by file in plan order, and within a file in block order.
        for (const TMeterRow& row : Reports[j].Meters) {
            std::fprintf(csv, "%s,%.3f", file.c_str(), row.Time);
            // A mono file leaves the third and fourth columns (its missing right channel) empty,
            // while the commas keep the columns aligned.
            for (int bar = 0; bar < 4; ++bar)
                std::fprintf(csv, ",%s", Reports[j].Mono && bar >= 2 ? "" : row.Bars[bar].c_str());
            // The levels the file was decoded at, as a tone may have set them.
            std::fprintf(csv, ",%.1f,%.1f\n", Reports[j].LevelTenths / 10.0,
                         Reports[j].LevelRightTenths / 10.0);
        }
    }
    std::string error;
    // errno is read right after the failing call. A close error is reported only when the flush
    // found none.
    if (std::fflush(csv) != 0 || std::ferror(csv))
        error = std::strerror(errno);
    if (std::fclose(csv) != 0 && error.empty())
        error = std::strerror(errno);
    return error;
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

// "N samples" with the noun agreeing.
std::string Samples(uint64_t N) {
    return std::to_string(N) + (N == 1 ? " sample" : " samples");
}

// What clipping there was: how much of the output, how far beyond full
// scale, and what keeps it; empty without.
std::string ClippedText(const TJobReport& R) {
    if (R.Clipped == 0)
        return {};
    // The output's sample count is its frames times its channels; a zero block alignment gives 0
    // samples rather than a division by zero.
    const uint32_t frameBytes = R.Out.Format.BlockAlign();
    const double samples =
        frameBytes ? static_cast<double>(R.Out.Bytes / frameBytes) * R.Out.Format.Channels : 0.0;
    char buf[160];
    // For example, 1000 clipped of 48000000 samples shows "0.00208 %", and a ClipPeak of 1.12
    // shows "+1.0 dBFS". With no samples known, the share shows as 100.
    std::snprintf(buf, sizeof buf,
                  ", %s clipped (%.3g %% of the output, peak %+.1f dBFS; --sample-format f32 "
                  "keeps them)",
                  Samples(R.Clipped).c_str(),
                  samples > 0 ? 100.0 * static_cast<double>(R.Clipped) / samples : 100.0,
                  20.0 * std::log10(R.ClipPeak));
    return buf;
}

// What became of the output of a file that did not finish.
std::string OutputFate(const TJobReport& R, const std::string& Output) {
    // The cases are tried in order: written in place, old output kept, partial output kept, then
    // the reason nothing was written or plain "nothing written".
    if (R.InPlace)
        return "stopped writing to " + Output;
    if (R.KeptOldOutput)
        return Output + " left as it was";
    if (R.OutputKept) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", R.AudioSeconds);
        return Output + " holds the first " + seconds + " s";
    }
    return R.Unwritten.empty() ? "nothing written to " + Output : R.Unwritten;
}

// Work(i) for every file, Jobs at a time; files not started when a stop
// signal arrives are left alone.
void ForEachFile(size_t Count, unsigned Jobs, const std::function<void(size_t)>& Work) {
    // The shared counter hands out indices in order, each exactly once. A stop request is seen
    // only before a file starts, so files already running go on to their end.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < Count && !StopRequested().load();)
            Work(i);
    };
    std::vector<std::thread> pool;
    // The calling thread is one worker, so only min(Jobs, Count) - 1 threads are started: -j 4
    // with 2 files starts one thread. With no files none start, and the calling worker returns at
    // once.
    for (size_t t = 1; t < std::min<size_t>(Jobs, Count); ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}

// The report of an input whose complete output --continue passes over: what
// the output's own record says of its decode; what it does not say (the
// checksums, the input's loudness) stays unknown.
TJobReport PassedOverReport(const TExistingJudgement& Existing) {
    TJobReport r;
    // Dereferences Facts.Record unchecked; it is called only for a Complete verdict.
    const TOwnRecord& own = *Existing.Facts.Record;
    r.Outcome = TJobOutcome::PassedOver;
    r.Message = "already done, passed over";
    r.In.Format = Existing.In;
    r.Out.Format = Existing.Facts.Format;
    // The size is worked out from the frames present, since the file is not read again.
    r.Out.Bytes = Existing.Facts.FramesPresent * Existing.Facts.Format.BlockAlign();
    r.Out.Complete = true;
    r.KeptOldOutput = true;
    r.Mono = Existing.In.Channels == 1;
    r.LevelTenths = own.LeftTenths;
    r.LevelRightTenths = own.RightTenths;
    r.LevelFromTone = own.LevelSource == "tone";
    r.LevelKnown = true;
    r.Clipped = own.Clipped;
    // The record holds the peak in dB, which becomes linear again for ClippedText: +1.0 dB gives
    // about 1.122.
    r.ClipPeak = own.ClipPeakDb ? std::pow(10.0, *own.ClipPeakDb / 20.0) : 0.0;
    if (own.Loudness) {
        const TBextLoudness& l = *own.Loudness;
        // Loudness is stored in hundredths, so -2310 becomes -23.10. Unset becomes minus infinity.
        const auto value = [](int16_t V) {
            return V == TBextLoudness::Unset ? -std::numeric_limits<double>::infinity() : V / 100.0;
        };
        r.Out.Loudness = {true,
                          value(l.Integrated),
                          value(l.Range),
                          value(l.TruePeak),
                          value(l.MaxMomentary),
                          value(l.MaxShortTerm)};
    }
    return r;
}

// What this run would write for a file, for the judgement of what is in its output's place.
TRunAsk AskOf(const TBatchTool& Tool, const TBatchOptions& Opt, const TPlannedFile& F) {
    // What the run would write for this file, for JudgeExistingOutput to compare with the record
    // the existing output carries.
    TRunAsk ask;
    ask.Step = Tool.Verb;
    ask.Mode = Opt.Mode;
    ask.LeftTenths = Opt.LevelTenths;
    ask.RightTenths = Opt.LevelRightTenths;
    ask.FromTone = Opt.LevelFromTone;
    ask.OutputFormat = Opt.SampleFormat.Format;
    ask.Container = F.Container;
    if (Opt.LevelFromTone)
        ask.ToneLevels = [&Opt, &F](int32_t& Left, int32_t& Right) {
            const TToneLevel tone =
                MeasureToneLevel(F.Input, Opt.Tone, static_cast<TDecodeMode>(Opt.Mode),
                                 Opt.ToneRule, &StopRequested());
            Left = tone.Proposal.LeftTenths;
            Right = tone.Proposal.RightTenths;
            return tone.Refusal.empty();
        };
    return ask;
}

// The file's record into the report, and into its sidecar when it has an
// output (or is written in place) and the sidecar was prepared.
constexpr const char* PageName = "index.html";
constexpr const char* PagePictures = "pictures";

std::string JoinPath(const std::string& Dir, const std::string& Name) {
    // An empty Dir gives the name alone, and a trailing slash is not doubled.
    return Dir.empty() || Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
}

std::string PagePicture(const std::string& Name) {
    // A name "tape_x" gives "pictures/tape_x.png"; PageThumbnail gives
    // "pictures/tape_x_thumb.png".
    return std::string(PagePictures) + "/" + Name + ".png";
}

std::string PageThumbnail(const std::string& Name) {
    return std::string(PagePictures) + "/" + Name + "_thumb.png";
}

// The name of a page picture without its folder and ".png", or empty.
std::string PictureNameOf(const std::string& Picture) {
    // The inverse of PagePicture: "pictures/tape.png" gives "tape". The 4 is the length of ".png".
    // A path outside the pictures folder gives empty.
    const std::string head = std::string(PagePictures) + "/";
    if (!Picture.starts_with(head) || !Picture.ends_with(".png"))
        return {};
    return Picture.substr(head.size(), Picture.size() - head.size() - 4);
}

// Each file's pictures are named after its output (standard output:
// "stdout"), without its extension; a name two outputs share gets "-2",
// "-3" in the second and third. An output that a kept page row already has
// pictures of keeps their name, and no other output takes it.
std::vector<std::string> PictureNames(const std::vector<TPlannedFile>& Files,
                                      const std::vector<TReportRow>& EarlierRows) {
    // Names of earlier rows' pictures are marked taken first, so a new output never takes a name a
    // kept row still uses.
    std::vector<std::string> names;
    std::set<std::string> taken;
    std::map<std::string, std::string> earlier; // row key -> its pictures' name
    for (const TReportRow& row : EarlierRows)
        if (const std::string name = PictureNameOf(row.Picture); !name.empty()) {
            earlier.emplace(row.Key, name);
            taken.insert(name);
        }
    for (const TPlannedFile& f : Files) {
        const bool toStdout = IsStandardOutput(f.Output) || f.Output == StandardStream;
        // Standard output never reuses an earlier name: the lookup uses an empty key, and the test
        // on toStdout rejects any match.
        if (const auto it = earlier.find(toStdout ? std::string() : RowKey(f.Output));
            it != earlier.end() && !toStdout) {
            names.push_back(it->second);
            earlier.erase(it); // a second file of the same output takes a name of its own
            continue;
        }
        // The extension is cut at the last dot, but not at a leading one, so ".x" stays ".x".
        std::string base = toStdout ? std::string("stdout") : BaseName(f.Output);
        if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0)
            base.erase(dot);
        std::string name = base;
        // insert fails for a taken name, so the loop tries base, base-2, base-3 and so on until
        // one is free.
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "-" + std::to_string(n);
        names.push_back(std::move(name));
    }
    return names;
}

// A folder for pictures: made when missing (its parent must exist), else it
// must be a folder. Empty, or why not.
std::string MakeFolder(const std::string& Dir, const char* What) {
    std::error_code ec;
    // The error is kept only to explain a failure; whether it worked is judged by the stat that
    // follows.
    std::filesystem::create_directories(Dir, ec); // with its parents, as -d makes its folder
    struct stat st {};
    if (::stat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    // When creation reported nothing, or only that the path exists, while the path is still no
    // folder, something else is in the way, and ENOTDIR says so.
    const int error = !ec || ec.value() == EEXIST ? ENOTDIR : ec.value();
    return std::string("Cannot make the ") + What + " folder " + Dir + " (" + std::strerror(error) +
           ")";
}

// The folders of --plot and --batch-report, and the page's place, taken
// before anything is decoded. An existing index.html that is not a page of
// ours is replaced only with -f.
std::string PreparePictureFolders(const TBatchOptions& Opt, TBatchPlan& Plan,
                                  TBatchSideFiles& Side) {
    // The order is: plot folder, report folder, its pictures folder, the claim on the page, then
    // the check on an existing page. The first failure ends it.
    if (!Opt.PlotDir.empty())
        if (std::string error = MakeFolder(Opt.PlotDir, "picture"); !error.empty())
            return error;
    if (Opt.ReportDir.empty())
        return {};
    if (std::string error = MakeFolder(Opt.ReportDir, "batch report"); !error.empty())
        return error;
    if (std::string error = MakeFolder(JoinPath(Opt.ReportDir, PagePictures), "batch report");
        !error.empty())
        return error;
    const std::string page = JoinPath(Opt.ReportDir, PageName);
    if (std::string error = Plan.ClaimExtraOutput(page, "Batch report"); !error.empty())
        return error;
    if (std::string error = CheckGeneratedFile(page, Opt.Force, IsBatchReportFile, "Batch report");
        !error.empty())
        return error;
    // Going on with a batch keeps the rows of the files this run leaves alone.
    if (Opt.Continue)
        Side.EarlierRows = ReadBatchReportRows(page);
    return {};
}

// Every picture the run will draw, taken like any other output before
// anything is decoded: never onto an input or another output of the run,
// never through a link, never over a file that is not a picture of ours
// without -f.
std::string ClaimPictures(const TBatchOptions& Opt, TBatchPlan& Plan,
                          const std::vector<std::string>& Names) {
    // Names shares the plan's index. A refused file draws nothing and claims no picture path.
    for (size_t i = 0; i < Names.size(); ++i) {
        if (!Plan.Files()[i].Refusal.empty())
            continue;
        std::vector<std::string> paths;
        if (!Opt.PlotDir.empty())
            paths.push_back(JoinPath(Opt.PlotDir, Names[i] + ".png"));
        if (!Opt.ReportDir.empty()) {
            paths.push_back(JoinPath(Opt.ReportDir, PagePicture(Names[i])));
            paths.push_back(JoinPath(Opt.ReportDir, PageThumbnail(Names[i])));
        }
        // A file has up to three picture paths: one for --plot, and the picture and thumbnail for
        // the page. The first refusal ends the whole claim.
        for (const std::string& path : paths) {
            if (std::string error = Plan.ClaimExtraOutput(path, "Picture"); !error.empty())
                return error;
            if (std::string error = CheckGeneratedFile(path, Opt.Force, IsOwnPicture, "Picture");
                !error.empty())
                return error;
        }
    }
    return {};
}

// Turns the file's report into its record, writes the sidecar where there is one, and stores the
// record. Recorded marks the file so that RunBatch's final loop does not record it again.
void Record(TBatchRun& Run, size_t I, TSafeOutput* Sidecar) {
    const TPlannedFile& f = Run.Files[I];
    TJobReport& r = Run.Reports[I];
    // The outcome's name depends on whether a stop was requested.
    const std::string_view outcome = OutcomeName(r, StopRequested().load());
    std::string record = ProvenanceRecord(Run.Record, f.Input, f.Output, r, outcome);
    // A sidecar that was never prepared has kind None and is left alone.
    if (Sidecar && Sidecar->Kind() != TSafeOutput::TKind::None) {
        std::string error;
        // An incomplete output takes no sidecar, and the prepared one is thrown away.
        if (!r.Out.Complete) {
            Sidecar->Discard();
        } else if (!WriteSidecar(*Sidecar, f.Sidecar, record, error)) {
            // The output stands, but without the record it was asked to have.
            r.Outcome = TJobOutcome::Failed;
            r.Message = error;
            // Rebuilt so that the record in the report says "failed", matching the changed
            // outcome.
            record = ProvenanceRecord(Run.Record, f.Input, f.Output, r, "failed");
        }
    }
    Run.Records[I] = record;
    if (Run.Log)
        Run.Log->Add(I, std::move(record));
    Run.Recorded[I] = 1;
}

} // namespace

void RunBatch(const TBatchTool& Tool, const TBatchOptions& Opt, TBatchRun& Run,
              std::FILE* ResultStream) {
    // The progress line is drawn only when stderr is a terminal and -q is not given.
    TProgressLine progress(!Opt.Quiet && ::isatty(STDERR_FILENO));
    if (Run.Files.size() > 1) {
        std::vector<uint64_t> sizes;
        for (const TPlannedFile& f : Run.Files) {
            struct stat st {};
            // Standard input and non-regular inputs count as size 0 in the batch progress.
            const bool known = f.Input != StandardStream && ::stat(f.Input.c_str(), &st) == 0 &&
                               S_ISREG(st.st_mode);
            sizes.push_back(known ? static_cast<uint64_t>(st.st_size) : 0);
        }
        progress.SetBatch(std::move(sizes));
    }
    Run.Records.resize(Run.Files.size());
    // Files the plan refused are reported and recorded before any decode starts, so their messages
    // come first.
    for (size_t i = 0; i < Run.Files.size(); ++i) {
        if (!Run.Files[i].Refusal.empty()) {
            Run.Reports[i].Outcome = TJobOutcome::Refused;
            Run.Reports[i].Message = Run.Files[i].Refusal;
            Run.Why[i] = ShownLine(Run.Files[i].Refusal, {Run.Files[i].Input, Run.Files[i].Output});
            progress.Done(i);
            progress.Print(stderr, Run.Why[i]);
            Record(Run, i, nullptr);
        }
    }
    const unsigned cores = UsableCores();
    ForEachFile(Run.Files.size(), Opt.Jobs, [&](size_t i) {
        const TPlannedFile& f = Run.Files[i];
        if (!f.Refusal.empty())
            return;
        TFileJob job;
        job.Input = f.Input;
        job.Output = f.Output;
        job.Mode = Opt.Mode;
        job.LevelTenths = Opt.LevelTenths;
        job.LevelRightTenths = Opt.LevelRightTenths;
        job.LevelFromTone = Opt.LevelFromTone;
        job.Tone = Opt.Tone;
        job.ToneRule = Opt.ToneRule;
        job.Force = Opt.Force;
        job.RecordMeters = !Opt.MetersCsv.empty();
        // Checksums are computed only when a record will hold them.
        job.Checksums = !Opt.Report.empty() || Opt.Sidecars || !Opt.ReportDir.empty();
        // PictureNames is empty when no pictures were asked for.
        if (!Run.PictureNames.empty()) {
            const std::string& pic = Run.PictureNames[i];
            if (!Opt.PlotDir.empty())
                job.Pictures.push_back(JoinPath(Opt.PlotDir, pic + ".png"));
            if (!Opt.ReportDir.empty()) {
                job.Pictures.push_back(JoinPath(Opt.ReportDir, PagePicture(pic)));
                job.Thumbnail = JoinPath(Opt.ReportDir, PageThumbnail(pic));
            }
        }
        job.Loudness = Opt.Loudness;
        job.Container = f.Container;
        job.KeepMetadata = !Opt.StripMetadata;
        job.OutputFormat = Opt.SampleFormat.Format;
        // True when fewer files run at once than there are usable cores: -j 2 on 8 cores is true,
        // and so is a single file with -j 8 on 8 cores, since min(8, 1) is 1.
        job.Overlap = std::min<size_t>(Opt.Jobs, Run.Files.size()) < cores;
        const auto start = std::chrono::steady_clock::now();
        const std::string name = BaseName(f.Input);
        TJobReport& r = Run.Reports[i];
        // --continue judges what is in the output's place before decoding. A Complete output is
        // passed over. A Foreign one is refused and never decoded. Any other verdict reaches the
        // decode through job.Existing.
        if (Opt.Continue) {
            const TExistingJudgement existing =
                JudgeExistingOutput(f.Input, f.Output, AskOf(Tool, Opt, f));
            if (existing.Verdict == TExistingOutput::Complete) {
                r = PassedOverReport(existing);
                progress.Done(i);
                Record(Run, i, nullptr);
                if (!Opt.Quiet)
                    progress.Print(ResultStream, ShownName(InputName(f.Input)) + ": already " +
                                                     Tool.Past + ", passed over");
                return;
            }
            job.Existing = existing.Verdict;
            if (existing.Verdict == TExistingOutput::Foreign) {
                r.Outcome = TJobOutcome::Refused;
                r.Message = NotReplacedText(f.Output) + " (" + existing.Reason + ")";
                r.In.Format = existing.In;
            }
        }
        // The sidecar is an output like the file itself: refused before
        // anything is written, and put in place only with it. An output that
        // --continue replaces takes its sidecar's place too, when that is a
        // record of ours.
        const bool replacesOwn =
            job.Existing == TExistingOutput::Unfinished || job.Existing == TExistingOutput::Unknown;
        TSafeOutput sidecar;
        std::string sidecarError;
        if (job.Existing == TExistingOutput::Foreign) {
            // Refused above, before anything was written.
        } else if (!f.Sidecar.empty() &&
                   !sidecar.Prepare(f.Sidecar,
                                    Opt.Force || (replacesOwn && IsRecordFile(f.Sidecar)),
                                    sidecarError, "Sidecar")) {
            r.Outcome = TJobOutcome::Refused;
            r.Message = sidecarError;
        } else {
            // The callback reports the share done and the audio seconds, and adds the wall time
            // since this file started.
            r = Tool.Run(job, StopRequested(), [&](double fraction, double audio) {
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                progress.Update(i, name, fraction, audio, wall);
            });
            // An output left by a stopped run of this input: say how to finish it.
            if (!Opt.Continue && r.Outcome == TJobOutcome::Refused &&
                r.Message == NotReplacedText(f.Output)) {
                const TExistingJudgement existing =
                    JudgeExistingOutput(f.Input, f.Output, AskOf(Tool, Opt, f));
                if (existing.Verdict == TExistingOutput::Unfinished)
                    r.Message = "Output exists, not replaced (use --continue to finish it, or "
                                "--force): " +
                                f.Output + " (" + existing.Reason + ")";
            }
        }
        progress.Done(i);
        // The record is made before the message is rewritten for display, so the record keeps the
        // message as it was.
        Record(Run, i, f.Sidecar.empty() ? nullptr : &sidecar);
        const std::string input = ShownName(InputName(f.Input));
        const std::string output = ShownName(OutputName(f.Output));
        // Messages name the files as the file system has them.
        r.Message = ShownLine(r.Message, {f.Input, f.Output, f.Sidecar});
        // -q leaves the warnings to the records: it prints errors only.
        if (r.NonFinite > 0 && !Opt.Quiet)
            progress.Print(stderr, input + ": " +
                                       (r.NonFinite == 1
                                            ? std::string("1 float sample was")
                                            : std::to_string(r.NonFinite) + " float samples were") +
                                       " not a number (NaN or infinity) and read as 0");
        // A picture error is printed even with -q, as it fails the run.
        if (!r.PictureError.empty())
            progress.Print(stderr,
                           input + ": " + ShownLine(r.PictureError, {Opt.PlotDir, Opt.ReportDir}));
        if (r.StoredMd5Mismatch && !Opt.Quiet)
            progress.Print(stderr, input + ": warning: the MD5 signature stored in the file is not "
                                           "that of its audio; the file may be damaged");
        for (const std::string& change : r.MetadataChanges)
            if (!Opt.Quiet)
                progress.Print(stderr, input + ": warning: " + change);
        const std::string clipped = ClippedText(r);
        // jumps stays an empty string when there are no jump samples, so it adds nothing to the
        // line.
        char line[128], jumps[160] = "";
        if (r.JumpSamples > 0)
            std::snprintf(jumps, sizeof jumps,
                          ", %s the decoder returns only nearly (within %.1f dBFS before the "
                          "file rounds them)",
                          Samples(r.JumpSamples).c_str(), 20.0 * std::log10(r.LargestJumpError));
        switch (r.Outcome) {
        case TJobOutcome::Done:
            if (!Opt.Quiet) {
                // For example, 600 s of audio in 20 s shows "30x realtime". A wall time of 0 shows
                // 0.
                const double speed = r.WallSeconds > 0 ? r.AudioSeconds / r.WallSeconds : 0;
                std::snprintf(line, sizeof line, ": Done, %.1f s of audio, %.0fx realtime",
                              r.AudioSeconds, speed);
                progress.Print(ResultStream, input + " -> " + output + line + ", " + LevelText(r) +
                                                 (Opt.LevelFromTone ? " from the tone" : "") +
                                                 clipped + jumps);
            }
            break;
        case TJobOutcome::Aborted:
            // The clipping note is added only when part of the output was kept.
            Run.Why[i] = "aborted; " + OutputFate(r, output) + (r.OutputKept ? clipped : "");
            progress.Print(stderr, input + ": " + Run.Why[i]);
            break;
        case TJobOutcome::EndedEarly:
            // Done, but not all the input promised: a warning on its result line.
            Run.Why[i] = r.Message + "; " + OutputFate(r, output) + (r.OutputKept ? clipped : "");
            progress.Print(stderr, input + " -> " + output + ": warning: " + Run.Why[i]);
            break;
        case TJobOutcome::Failed:
            Run.Why[i] = r.Message + "; " + OutputFate(r, output);
            progress.Print(stderr, input + ": " + Run.Why[i]);
            break;
        // The refusal's message already names the file, so it is printed alone.
        case TJobOutcome::Refused:
            Run.Why[i] = r.Message;
            progress.Print(stderr, r.Message);
            break;
        case TJobOutcome::PassedOver:
            // The passed-over line was printed when the file was judged.
            break;
        }
    });
    // Files a stop signal kept from starting still get their records.
    for (size_t i = 0; i < Run.Files.size(); ++i)
        if (!Run.Recorded[i])
            Record(Run, i, nullptr);
}

namespace {

// Whether --continue can finish what a stop left: outputs in place of their
// own, and inputs that can be read again.
bool Finishable(const TBatchOptions& Opt, const TBatchRun& Run) {
    // A stopped run can be finished only by running again: not when standard output was the
    // output, or standard input an input, or any output was written in place.
    if (Opt.FinishCommand.empty() || IsStandardOutput(Opt.Output) ||
        std::count(Opt.Inputs.begin(), Opt.Inputs.end(), StandardStream) > 0)
        return false;
    return std::none_of(Run.Reports.begin(), Run.Reports.end(),
                        [](const TJobReport& R) { return R.InPlace; });
}

} // namespace

TBatchSummary SummarizeBatch(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                             bool SideFilesOk) {
    // Each file lands in exactly one count, tested in this order: Done, PassedOver, then the
    // stop-aware names "refused" and "aborted", then EndedEarly, then "not_started", and failed
    // for the rest.
    size_t done = 0, passedOver = 0, refused = 0, failed = 0, aborted = 0, endedEarly = 0,
           notStarted = 0, doneClipped = 0, passedOverClipped = 0;
    std::string list, damaged;
    for (size_t i = 0; i < Run.Reports.size(); ++i) {
        const TJobReport& r = Run.Reports[i];
        const std::string_view outcome = OutcomeName(r, StopRequested().load());
        if (r.Outcome == TJobOutcome::Done) {
            ++done;
            doneClipped += r.Clipped > 0;
        } else if (r.Outcome == TJobOutcome::PassedOver) {
            ++passedOver;
            passedOverClipped += r.Clipped > 0;
        } else if (outcome == "refused")
            ++refused;
        else if (outcome == "aborted")
            ++aborted;
        else if (r.Outcome == TJobOutcome::EndedEarly)
            ++endedEarly;
        else if (outcome == "not_started")
            ++notStarted;
        else
            ++failed;
        // Every file that was neither done nor passed over is listed, with why; a file the stop
        // kept from starting reads "not started".
        if (r.Outcome != TJobOutcome::Done && r.Outcome != TJobOutcome::PassedOver)
            list += "  " + ShownName(InputName(Run.Files[i].Input)) + ": " +
                    (outcome == "not_started" ? std::string("not started") : Run.Why[i]) + "\n";
        if (r.StoredMd5Mismatch)
            damaged += "  " + InputName(Run.Files[i].Input) + "\n";
    }
    TBatchSummary summary;
    std::string& text = summary.Text;
    // A side file that could not be written makes the run incomplete even when every file was
    // done.
    const bool allDone = done + passedOver == Run.Files.size() && SideFilesOk;
    const auto count = [&text](size_t N, const std::string& What) {
        text += ", " + std::to_string(N) + " " + What;
    };
    // The files whose integer samples clipped, among those done: a whole
    // batch at too low a level shows here.
    const auto clipped = [](size_t N) {
        return N ? " (" + std::to_string(N) + " clipped)" : std::string();
    };
    // With -q, the counts line is left out only when everything was done.
    if (!Opt.Quiet || !allDone) {
        text += std::to_string(done) + " " + Tool.Past + clipped(doneClipped);
        if (passedOver)
            count(passedOver, "already " + Tool.Past + clipped(passedOverClipped));
        count(refused, "refused");
        count(failed, "failed");
        if (aborted)
            count(aborted, "aborted");
        if (endedEarly)
            count(endedEarly, "ended early");
        if (notStarted)
            count(notStarted, "not started");
        text += "\n";
    }
    // The whole story of a long batch at its end, where it is read.
    if (!list.empty())
        text += "Not " + Tool.Past + ":\n" + list;
    if (!damaged.empty())
        text += "The MD5 signature stored in these inputs is not that of their audio "
                "(they may be damaged):\n" +
                damaged;
    // The last line is the command that finishes the run, to paste as it is.
    if (StopRequested().load() && aborted + notStarted > 0 && Finishable(Opt, Run)) {
        std::string command;
        for (const std::string& word : Opt.FinishCommand)
            command += (command.empty() ? "" : " ") + ShellWord(word);
        text += "To finish the run, give the same command with --continue:\n" + command + "\n";
    }
    // A stop takes precedence over every other status.
    summary.Status = StopRequested().load() ? StopExitStatus() : allDone ? ExitOk : ExitNotAllDone;
    return summary;
}

int ReportBatch(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                bool SideFilesOk) {
    const TBatchSummary summary = SummarizeBatch(Tool, Opt, Run, SideFilesOk);
    std::fputs(summary.Text.c_str(), stderr);
    return summary.Status;
}

namespace {

// --calibrate: a report per file, nothing written. Every file gets a level, or
// the exit status says one did not; a file a stop signal kept from being read
// gets no report, only its name among those not measured. The reports are the
// result: when they cannot be printed, the run has failed.
int Calibrate(const char* Name, const TBatchOptions& Opt, const std::vector<std::string>& Files) {
    // measured is a vector of char, not of bool, because vector<bool> packs the flags into shared
    // bytes that two threads would write at once.
    std::vector<TToneLevel> levels(Files.size());
    std::vector<char> measured(Files.size(), 0);
    ForEachFile(Files.size(), Opt.Jobs, [&](size_t i) {
        levels[i] = MeasureToneLevel(Files[i], Opt.Tone, static_cast<TDecodeMode>(Opt.Mode),
                                     Opt.ToneRule, &StopRequested());
        // A measurement the stop cut short gives no level either.
        measured[i] = !levels[i].Tone.Stopped && !levels[i].Calibration.Stopped;
    });
    size_t found = 0;
    std::string notMeasured;
    for (size_t i = 0; i < Files.size(); ++i) {
        if (!measured[i]) {
            notMeasured += "  " + ShownName(InputName(Files[i])) + "\n";
            continue;
        }
        // Reports are printed in input order once all are measured, not as threads finish.
        std::fputs(ShownText(ToneLevelReport(InputName(Files[i]), levels[i]), {Files[i]}).c_str(),
                   stdout);
        // A measured file whose report carries a refusal gave no level and does not count as
        // found.
        found += levels[i].Refusal.empty();
    }
    std::string why;
    const bool printed = PrintedResultReached(why);
    if (!notMeasured.empty())
        std::fprintf(stderr, "Not measured (stopped first):\n%s", notMeasured.c_str());
    if (!printed)
        std::fprintf(stderr, "%s: %s\n", Name, why.c_str());
    // A stop takes precedence over whether the levels were found.
    if (StopRequested().load())
        return StopExitStatus();
    return found == Files.size() && printed ? ExitOk : ExitNotAllDone;
}

// Names the temporary files that stopped runs left in the folders of the
// inputs and outputs: a later run is where they are noticed.
void NameLeftovers(const char* Name, const std::vector<TPlannedFile>& Files) {
    // folders collects the text of each folder; seen holds the resolved paths, so "a" and "./a"
    // are scanned once.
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

} // namespace

int PlanBatch(const TBatchTool& Tool, const TBatchOptions& Opt, TBatchRun& Run,
              TBatchSideFiles& Side) {
    // Returns -1 when the run may go on, else the exit status to end with.
    const char* name = Tool.Name.c_str();
    if (!Opt.OutputDir.empty()) {
        std::error_code ec;
        // Made with its parents before anything else is checked, so the plan can look up outputs
        // inside it.
        std::filesystem::create_directories(Opt.OutputDir, ec);
        if (ec) {
            std::fprintf(stderr, "%s: cannot create folder %s (%s)\n", name,
                         ShownName(Opt.OutputDir).c_str(), ec.message().c_str());
            return ExitNotAllDone;
        }
    }

    const TInputList inputs = CollectInputs(Opt.Inputs, Tool.Suffix);
    for (const std::string& m : inputs.Messages)
        std::fprintf(stderr, "%s: %s\n", name, ShownLine(m, {}).c_str());
    if (inputs.Files.empty()) {
        std::fprintf(stderr, "%s: nothing to %s\n", name, Tool.Verb.c_str());
        return ExitNotAllDone;
    }
    // Counted after folders are expanded, so -o with a folder that holds a single file is
    // accepted.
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
    // The meter file is prepared only when its claim succeeded.
    if (!Opt.MetersCsv.empty()) {
        error = plan.ClaimExtraOutput(Opt.MetersCsv, "Meter file");
        if (error.empty())
            Side.Meters.Prepare(Opt.MetersCsv, Opt.Force, error);
    }
    if (error.empty() && !Opt.Report.empty())
        error = plan.ClaimExtraOutput(Opt.Report, "Report file");
    // Every picture is taken before the report file is opened (and so made).
    const bool pictures = !Opt.PlotDir.empty() || !Opt.ReportDir.empty();
    if (error.empty() && pictures)
        error = PreparePictureFolders(Opt, plan, Side);
    if (error.empty() && pictures) {
        Run.PictureNames = PictureNames(plan.Files(), Side.EarlierRows);
        error = ClaimPictures(Opt, plan, Run.PictureNames);
    }
    if (error.empty() && !Opt.Report.empty())
        Side.Log.Open(Opt.Report, error);
    if (!error.empty()) {
        std::fprintf(
            stderr, "%s: %s; nothing %s\n", name,
            ShownLine(error, {Opt.MetersCsv, Opt.Report, Opt.PlotDir, Opt.ReportDir}).c_str(),
            Tool.Past.c_str());
        return ExitNotAllDone;
    }

    // The run takes a copy of the planned files; later claims have already marked their refusals
    // in the plan.
    Run.Files = plan.Files();
    Run.Records.resize(Run.Files.size());
    if (pictures)
        Side.Pictures = EnablePictures();
    // Leftovers are named after planning, once the folders of every input and output are known.
    NameLeftovers(name, Run.Files);
    Run.Reports.resize(Run.Files.size());
    Run.Why.resize(Run.Files.size());
    Run.Recorded.resize(Run.Files.size());
    Run.Record = {Tool.Name, KALVO_VERSION, Opt.Mode, !Opt.StripMetadata};
    // The run keeps a pointer into Side, so Side must outlive the run.
    Run.Log = Opt.Report.empty() ? nullptr : &Side.Log;
    return -1;
}

namespace {

std::string BatchTitle(const TBatchTool& Tool) {
    // The title includes the time of writing, in UTC.
    return Tool.Name + " " + KALVO_VERSION + ": batch of " +
           IsoUtc(std::chrono::system_clock::now());
}

// The page's rows: this run's files, each with the pictures it drew (a file
// passed over keeps those of its earlier row); with --continue, the earlier
// page's rows of outputs this run did not touch too, in their places.
std::vector<TReportRow> PageRows(const TBatchOptions& Opt, const TBatchRun& Run,
                                 const TBatchSideFiles& Side) {
    // A row's pictures count only when both the thumbnail and the picture exist and are pictures
    // of this program.
    const auto drawn = [&Opt](const TReportRow& Row) {
        return !Row.Thumbnail.empty() && IsOwnPicture(JoinPath(Opt.ReportDir, Row.Thumbnail)) &&
               IsOwnPicture(JoinPath(Opt.ReportDir, Row.Picture));
    };
    std::map<std::string, const TReportRow*> earlier;
    for (const TReportRow& row : Side.EarlierRows)
        earlier.emplace(row.Key, &row);
    std::map<std::string, TReportRow> now;
    std::vector<std::string> newKeys;
    for (size_t i = 0; i < Run.Files.size(); ++i) {
        const TPlannedFile& f = Run.Files[i];
        const TJobReport& r = Run.Reports[i];
        // Two files with one output key leave the later one's row.
        TReportRow row{Run.Records[i], {}, {}, RowKey(f.Output)};
        // Pictures this run drew come first. A passed-over file keeps its earlier row's pictures
        // when they are still there.
        if (r.PicturesWritten) {
            row.Picture = PagePicture(Run.PictureNames[i]);
            row.Thumbnail = PageThumbnail(Run.PictureNames[i]);
        } else if (const auto it = earlier.find(row.Key); r.Outcome == TJobOutcome::PassedOver &&
                                                          it != earlier.end() &&
                                                          drawn(*it->second)) {
            row.Picture = it->second->Picture;
            row.Thumbnail = it->second->Thumbnail;
        }
        if (!now.count(row.Key))
            newKeys.push_back(row.Key);
        now[row.Key] = std::move(row);
    }
    std::vector<TReportRow> rows;
    // Earlier rows keep their places: one this run touched is replaced where it stood, and one
    // left alone stays, losing pictures that are gone.
    for (const TReportRow& old : Side.EarlierRows) {
        if (const auto it = now.find(old.Key); it != now.end()) {
            rows.push_back(std::move(it->second));
            now.erase(it);
        } else {
            TReportRow kept = old;
            if (!drawn(kept))
                kept.Picture = kept.Thumbnail = {};
            rows.push_back(std::move(kept));
        }
    }
    // Rows of outputs new to the page follow, in plan order.
    for (const std::string& key : newKeys)
        if (const auto it = now.find(key); it != now.end()) {
            rows.push_back(std::move(it->second));
            now.erase(it);
        }
    return rows;
}

// --join-reports: one page of the rows of the pages given (a later page's
// row of an output replaces an earlier one's), each picture linked from the
// new page's folder where it is one of ours. Written like any other page.
int JoinBatchReports(const TBatchTool& Tool, const TBatchOptions& Opt) {
    namespace fs = std::filesystem;
    const char* name = Tool.Name.c_str();
    std::error_code ec;
    // weakly_canonical also works when the end of the path does not exist. Errors go into ec and
    // are not acted on.
    const auto absolute = [&ec](const std::string& Path) {
        return fs::weakly_canonical(fs::absolute(Path, ec), ec);
    };
    // The folder is made first, so the new page's place is known before any page is read.
    if (std::string error = MakeFolder(Opt.ReportDir, "batch report"); !error.empty()) {
        std::fprintf(stderr, "%s: %s; nothing written\n", name, ShownLine(error).c_str());
        return ExitNotAllDone;
    }
    const fs::path into = absolute(Opt.ReportDir);
    std::vector<TReportRow> rows;
    std::map<std::string, size_t> at; // row key -> its place in rows
    for (std::string page : Opt.Inputs) {
        // A folder given stands for the page inside it.
        if (fs::is_directory(page, ec))
            page = JoinPath(page, PageName);
        // Any input that is not such a page ends the join before anything is written.
        if (!IsBatchReportFile(page)) {
            std::fprintf(stderr,
                         "%s: %s: not a batch report page of this program; nothing written\n", name,
                         ShownName(page).c_str());
            return ExitNotAllDone;
        }
        const fs::path folder = absolute(DirectoryOf(page));
        for (TReportRow row : ReadBatchReportRows(page)) {
            // A picture is taken relative to its own page's folder, kept only if it is one of this
            // program's pictures, and rewritten relative to the new page: a/pictures/x.png joined
            // into b/ becomes ../a/pictures/x.png.
            const auto linked = [&](const std::string& Picture) {
                return Picture.empty() || !IsOwnPicture((folder / Picture).string())
                           ? std::string()
                           : (folder / Picture).lexically_relative(into).generic_string();
            };
            row.Picture = linked(row.Picture);
            // The thumbnail is taken only with its picture, and the picture only with its
            // thumbnail, so a row shows both or neither.
            row.Thumbnail = row.Picture.empty() ? std::string() : linked(row.Thumbnail);
            if (row.Thumbnail.empty())
                row.Picture.clear();
            // A later page's row of the same output replaces the earlier one in its first
            // position.
            if (const auto it = at.find(row.Key); it != at.end())
                rows[it->second] = std::move(row);
            else {
                at.emplace(row.Key, rows.size());
                rows.push_back(std::move(row));
            }
        }
    }
    const std::string page = JoinPath(Opt.ReportDir, PageName);
    // An existing page is replaced when it is one of this program's pages, or with -f.
    if (const std::string error = WriteGeneratedFile(page, BatchReportHtml(BatchTitle(Tool), rows),
                                                     Opt.Force, IsBatchReportFile, "Batch report");
        !error.empty()) {
        std::fprintf(stderr, "%s: cannot write the batch report %s: %s\n", name,
                     ShownName(page).c_str(), ShownLine(error, {Opt.ReportDir}).c_str());
        return ExitNotAllDone;
    }
    if (!Opt.Quiet)
        std::printf("%s: %zu rows\n", ShownName(page).c_str(), rows.size());
    return ExitOk;
}

} // namespace

bool FinishBatchSideFiles(const TBatchTool& Tool, const TBatchOptions& Opt, const TBatchRun& Run,
                          TBatchSideFiles& Side) {
    const char* name = Tool.Name.c_str();
    bool ok = true;
    std::string error;
    if (!Opt.MetersCsv.empty()) {
        error = WriteMetersCsv(Side.Meters.WritePath(), Run.Files, Run.Reports);
        // The readings go to the prepared path and are committed only if writing worked. A failure
        // throws the prepared file away.
        if (!error.empty() || !Side.Meters.Commit(error)) {
            std::fprintf(stderr, "%s: cannot write meter readings to %s: %s\n", name,
                         ShownName(Opt.MetersCsv).c_str(),
                         ShownLine(error, {Opt.MetersCsv}).c_str());
            Side.Meters.Discard();
            ok = false;
        }
    }
    if (!Opt.Report.empty() && !Side.Log.Close(error)) {
        std::fprintf(stderr, "%s: %s\n", name, ShownLine(error, {Opt.Report}).c_str());
        ok = false;
    }
    // A picture asked for and not written fails the run as a side file does.
    for (const TJobReport& r : Run.Reports)
        ok = ok && r.PictureError.empty();
    // The page is written even after another side file failed; ok only gathers the failures.
    if (!Opt.ReportDir.empty()) {
        const std::string page = JoinPath(Opt.ReportDir, PageName);
        error =
            WriteGeneratedFile(page, BatchReportHtml(BatchTitle(Tool), PageRows(Opt, Run, Side)),
                               Opt.Force, IsBatchReportFile, "Batch report");
        if (!error.empty()) {
            std::fprintf(stderr, "%s: cannot write the batch report %s: %s\n", name,
                         ShownName(page).c_str(), ShownLine(error, {Opt.ReportDir}).c_str());
            ok = false;
        }
    }
    return ok;
}

int RunBatchTool(int argc, char** argv, const TBatchTool& Tool) {
    OpenStandardDescriptors();
    std::setlocale(LC_CTYPE, ""); // terminal widths of file names
    // Installed before parsing, so a stop at any point takes effect.
    InstallStopSignals();

    const TParsedCommandLine parsed =
        ParseBatchCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), Tool,
                              argc > 0 ? argv[0] : "");
    // The refusal is empty when parsing succeeded.
    std::fputs(parsed.Refusal.c_str(), stderr);
    if (parsed.Status >= 0)
        return parsed.Status;
    const TBatchOptions& opt = parsed.Options;
    // --info and --join-reports end here, before any planning.
    if (opt.Info)
        return PrintOutputInfo(Tool.Name, opt.Inputs);
    if (opt.JoinReports)
        return JoinBatchReports(Tool, opt);

    TBatchRun run;
    TBatchSideFiles side;
    if (const int status = PlanBatch(Tool, opt, run, side); status >= 0)
        return status;

    // Result lines never go into a file written to standard output.
    const bool stdoutTaken = (!opt.Output.empty() && IsStandardOutput(opt.Output)) ||
                             (!opt.MetersCsv.empty() && IsStandardOutput(opt.MetersCsv)) ||
                             (!opt.Report.empty() && IsStandardOutput(opt.Report));
    RunBatch(Tool, opt, run, stdoutTaken ? stderr : stdout);

    // Side files are finished after every file; their success counts toward the exit status.
    const bool sideFilesOk = FinishBatchSideFiles(Tool, opt, run, side);
    return ReportBatch(Tool, opt, run, sideFilesOk);
}
