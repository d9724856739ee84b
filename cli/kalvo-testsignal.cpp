// kalvo-testsignal: writes WAV files of test signals for decks and companders
// (tones, tone bursts, level staircases, sweeps, pink noise, silence and
// programme material), and measures how far one WAV file is from another.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "CommandLine.h"
#include "FormatCheck.h"
#include "InstalledFiles.h"
#include "SafeOutput.h"
#include "SampleConversion.h"
#include "ShownName.h"
#include "SignalReader.h"
#include "SignalWav.h"
#include "StandardStreams.h"
#include "StopSignals.h"
#include "TestSignal.h"
#include "WavFileIn.h"
#include "WavHeader.h"
#include "coefftable.h"
#include "programme.h"

namespace {

// The status for any failure that is not a wrong command line, which the help lists as "failed".
constexpr int ExitFailed = ExitNotAllDone;
constexpr const char* Name = "kalvo-testsignal";
constexpr const char* Usage = "kalvo-testsignal SIGNAL -o FILE [OPTIONS]\n"
                              "  or:  kalvo-testsignal compare A B";

// Longest signal made whole in memory; programme material is made a minute
// at a time and may be longer.
constexpr double MaxSeconds = 600.0;
// Programme material is made in pieces of ProgrammePiece seconds, so its limit can lie far above
// MaxSeconds.
constexpr double MaxProgrammeSeconds = 4 * 3600.0;
constexpr double ProgrammePiece = 60.0;

// The defaults give a stereo 24-bit file at 48000 Hz. Bits stays text so that ParseBits can tell
// "32f" from integer 32.
struct TFileOptions {
    std::string Output;
    uint32_t Rate = 48000;
    uint16_t Channels = 2;
    std::string Bits = "24";
    bool Force = false;
};

// One signal: its parameters and how it is made, a piece at a time.
struct TSignal {
    // Length in seconds; each subcommand sets it from its own option.
    double Seconds = 30.0;
    // Appends the channels of the piece starting at second From; Left only
    // for a signal that is the same in both channels.
    std::function<void(double From, double Length, std::vector<double>& Left,
                       std::vector<double>& Right)>
        Make;
    // Seconds made at once: all of it, unless the signal comes in pieces.
    double Piece = std::numeric_limits<double>::infinity();
};

// Only the bit depth and encoding are replaced, while rate and channels are kept from F. "16",
// "24" and "32" are integer PCM, "32f" and "float" are 32-bit float, and anything else is a usage
// error.
bool ParseBits(const std::string& Text, TAudioFormat& F) {
    if (Text == "16" || Text == "24" || Text == "32") {
        F = PcmFormat(F.SampleRate, F.Channels, static_cast<uint32_t>(std::stoi(Text)));
        return true;
    }
    if (Text == "32f" || Text == "float") {
        F = PcmFormat(F.SampleRate, F.Channels, 32, TSampleEncoding::Float);
        return true;
    }
    return false;
}

// Splits on commas and keeps parsing after a bad item. Ok ends false if any item is empty, not
// plain decimal, above 0 or below -200, or if there is no item at all. The caller uses the list
// only when Ok is true.
std::vector<double> ParseLevels(const std::string& Text, bool& Ok) {
    std::vector<double> levels;
    std::stringstream ss(Text);
    Ok = true;
    for (std::string item; std::getline(ss, item, ',');) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !NotDecimal(item).empty() || v > 0.0 || v < -200.0)
            Ok = false;
        levels.push_back(v);
    }
    Ok = Ok && !levels.empty();
    return levels;
}

// Writes the signal into the file of the options, by the same rules as every
// output of this program: never over an existing file without -f.
int WriteSignal(const TFileOptions& O, const TSignal& S) {
    // The format starts from the program's default and takes rate and channels from the options;
    // ParseBits then sets the sample format.
    TAudioFormat format = DefaultSignalFormat;
    format.SampleRate = O.Rate;
    format.Channels = O.Channels;
    if (!ParseBits(O.Bits, format)) {
        std::fprintf(stderr, "%s: -b takes 16, 24, 32 or 32f, not %s\n", Name, O.Bits.c_str());
        return ExitUsage;
    }
    // Standard output is checked before anything is prepared, so a refused destination is a usage
    // error and nothing is created.
    if (O.Output == TSafeOutput::StandardOutput) {
        if (const std::string refusal = StandardOutputAudioRefusal(); !refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", Name, refusal.c_str());
            return ExitUsage;
        }
    }
    // Result lines never go into the file written to standard output.
    std::FILE* results = IsStandardOutput(O.Output) ? stderr : stdout;
    const std::string output = OutputName(O.Output);
    TSafeOutput target;
    std::string error;
    // Prepare is where an existing file is refused without -f; ShownLine makes its message a
    // single line.
    if (!target.Prepare(O.Output, O.Force, error)) {
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error).c_str());
        return ExitFailed;
    }
    const bool inPlace = target.Kind() == TSafeOutput::TKind::InPlace;
    // The words for what became of the output after a failure or a stop: writing in place says
    // where writing stopped, otherwise UnwrittenText describes it.
    const auto fate = [&] {
        return inPlace ? "stopped writing to " + output : UnwrittenText(target, output);
    };
    // The first piece is made before the file is opened: a signal of one
    // piece has a size that a pipe's header can state.
    std::vector<double> left, right;
    double from = 0;
    // Each piece starts at from and runs at most Piece seconds, never past Seconds: with Seconds
    // 150 and Piece 60 the pieces are 60, 60 and 30 s.
    const auto makeNext = [&] {
        left.clear();
        right.clear();
        S.Make(from, std::min(S.Piece, S.Seconds - from), left, right);
    };
    // A zero-length signal makes nothing, so the file is opened for zero frames and the loop never
    // appends.
    if (S.Seconds > 0)
        makeNext();
    TSignalWavWriter writer;
    // A whole signal states its frame count in the header; a signal made in pieces is opened with
    // an unknown count.
    bool ok = writer.Open(target.WritePath(), format,
                          S.Seconds <= S.Piece ? left.size() : TSignalWavWriter::UnknownFrames);
    // The stop flag is read before each piece, so a stop takes effect after the piece that is
    // being written.
    while (ok && from < S.Seconds && !StopRequested().load()) {
        // A signal made only in Left is written to both channels of a stereo file.
        ok = writer.Append(left, O.Channels == 2 && right.empty() ? left : right);
        // With an infinite Piece, from becomes infinite after the first append and the loop ends.
        from += S.Piece;
        if (ok && from < S.Seconds)
            makeNext();
    }
    // The writer is closed on every path, a stop included, before the result is judged.
    const TSignalWavResult result = writer.Close();
    // A stop requested at any point before this check, even after the last piece, discards the
    // output and gives 128 plus the signal's number, ahead of any write error.
    if (StopRequested().load()) {
        target.Discard();
        std::fprintf(stderr, "%s: stopped; %s\n", Name, ShownLine(fate()).c_str());
        return StopExitStatus();
    }
    // Commit runs only when the writer reported no error. A failing Commit fills error itself;
    // otherwise the message is made from the writer's errno.
    if (result.Error != 0 || !target.Commit(error)) {
        target.Discard();
        if (error.empty())
            error = "Cannot write " + output + " (" + std::strerror(result.Error) + ")";
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error + "; " + fate()).c_str());
        return ExitFailed;
    }
    // Float output is named "32f" without "-bit"; integer depths read like "24-bit".
    std::fprintf(results, "%s: %.3f s, %u Hz, %u channel%s, %s%s\n", ShownName(output).c_str(),
                 S.Seconds, O.Rate, O.Channels, O.Channels == 1 ? "" : "s", O.Bits.c_str(),
                 format.IsFloat() ? "" : "-bit");
    // Clipping is only a warning: the file stays written and the status stays ExitOk.
    if (result.Clipped > 0) {
        // The max with 1 keeps the share finite for an empty file. Example: 48 clipped samples in
        // 30 s of stereo at 48000 Hz, which is 2880000 samples, show as 0.00167 %.
        const double samples = std::max(1.0, S.Seconds * O.Rate * O.Channels);
        std::fprintf(stderr,
                     "%s: %llu sample%s beyond full scale clipped (%.3g %% of the file; -b 32f "
                     "keeps them)\n",
                     ShownName(output).c_str(), static_cast<unsigned long long>(result.Clipped),
                     result.Clipped == 1 ? "" : "s",
                     100.0 * static_cast<double>(result.Clipped) / samples);
    }
    return ExitOk;
}

// Zero, such as the peak of two identical files, gives minus infinity, which printf shows as -inf.
double Dbfs(double X) {
    return X > 0 ? 20.0 * std::log10(X) : -INFINITY;
}

// The difference of B from A, sample by sample, as RMS and peak in dBFS.
int Compare(const std::string& A, const std::string& B) {
    // Both files are opened before any comparison, and only the first error is reported.
    TSignalReader a, b;
    std::string error = a.Open(A);
    if (error.empty())
        error = b.Open(B);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error).c_str());
        return ExitFailed;
    }
    // Files of different channel counts or rates cannot be compared sample by sample, so the
    // comparison fails.
    if (a.Channels() != b.Channels() || a.Rate() != b.Rate()) {
        std::fprintf(stderr, "%s: %s and %s differ in channels or sample rate\n", Name,
                     ShownName(A).c_str(), ShownName(B).c_str());
        return ExitFailed;
    }
    const uint32_t channels = a.Channels();
    double sum = 0, peak = 0;
    uint64_t frames = 0, framesA = 0, framesB = 0;
    // ia and ib are positions inside the current blocks of A and B, and na and nb are the frames
    // in those blocks, so blocks of different sizes still line up frame by frame.
    uint32_t ia = 0, ib = 0, na = 0, nb = 0;
    for (;;) {
        // A new block is read only when the current one is used up, and its frames count towards
        // that file's length.
        if (ia == na) {
            na = a.Next();
            ia = 0;
            framesA += na;
        }
        if (ib == nb) {
            nb = b.Next();
            ib = 0;
            framesB += nb;
        }
        // The comparison stops when either file ends, so only the frames that both files have are
        // compared.
        if (na == 0 || nb == 0)
            break;
        for (; ia < na && ib < nb; ++ia, ++ib, ++frames) {
            for (uint32_t c = 0; c < channels; ++c) {
                // Each channel's difference adds to the sum of squares and may raise the peak.
                const double d = a.Channel(c)[ia] - b.Channel(c)[ib];
                sum += d * d;
                peak = std::max(peak, std::fabs(d));
            }
        }
    }
    // Count what is left of the longer file.
    while (na > 0)
        framesA += (na = a.Next());
    while (nb > 0)
        framesB += (nb = b.Next());
    // RMS is taken over every compared sample of every channel; when no frame was compared it
    // prints -inf.
    const double samples = static_cast<double>(frames) * a.Channels();
    std::printf("difference over %llu frames: RMS %.1f dBFS, peak %.1f dBFS%s\n",
                static_cast<unsigned long long>(frames),
                Dbfs(samples > 0 ? std::sqrt(sum / samples) : 0), Dbfs(peak),
                peak == 0 ? " (identical)" : "");
    // A difference in length is reported after the result line but does not make the comparison
    // fail.
    if (framesA != framesB)
        std::printf("lengths differ: %llu and %llu frames\n",
                    static_cast<unsigned long long>(framesA),
                    static_cast<unsigned long long>(framesB));
    // The comparison is the result: one that could not be printed failed.
    if (std::string why; !PrintedResultReached(why)) {
        std::fprintf(stderr, "%s: %s\n", Name, why.c_str());
        return ExitFailed;
    }
    return ExitOk;
}

// "%g" of X, as the refusals show limits.
std::string Shortest(double X) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", X);
    return buf;
}

// Every subcommand's parameters, at their defaults until the command line
// sets them.
struct TParameters {
    TFileOptions File;
    // These are what each signal gives when its options are not set, such as a 1 kHz tone at -10
    // dBFS for 30 s.
    double ToneFreq = 1000.0, ToneLevel = -10.0, ToneSeconds = 30.0;
    double BurstFreq = 2000.0, Burst = 0.5, Gap = 0.5;
    std::string BurstLevels = "-40,-30,-20,-10,-3";
    double StepFreq = 1000.0, StepFrom = -60.0, StepTo = 0.0, Step = 5.0, StepSeconds = 2.0;
    double SweepFrom = 20.0, SweepTo = 20000.0, SweepLevel = -20.0, SweepSeconds = 20.0;
    double PinkLevel = -20.0, PinkSeconds = 30.0;
    // Pink noise uses twice this seed for the left channel and twice plus one for the right.
    uint32_t PinkSeed = 1;
    double SilenceSeconds = 10.0;
    double ProgrammeSeconds = 60.0;
    uint32_t ProgrammeSeed = 7;
    std::string CompareA, CompareB;
};

// A signal to write, or why the options cannot make it (a wrong command line).
struct TMadeSignal {
    TSignal Signal;
    std::string Refusal;
};

// A refusal is printed as a usage error, and nothing is written.
int WriteMadeSignal(const TFileOptions& O, const TMadeSignal& M) {
    if (!M.Refusal.empty()) {
        std::fprintf(stderr, "%s: %s\n", Name, M.Refusal.c_str());
        return ExitUsage;
    }
    return WriteSignal(O, M.Signal);
}

// A signal made whole: one piece, taken once.
TSignal Whole(double Seconds, std::vector<double> Mono) {
    // Seconds at or below the infinite Piece means the header states the frame count and Make is
    // called only once, which matters because the lambda moves its vector out on that call.
    TSignal s;
    s.Seconds = Seconds;
    s.Make = [v = std::move(Mono)](double, double, std::vector<double>& L,
                                   std::vector<double>&) mutable { L = std::move(v); };
    return s;
}

// The options every signal takes: where and in which format to write it.
constexpr const char* FileOptions = "File";

void AddFileOptions(CLI::App& Sub, TFileOptions& File) {
    // The rate list in the help is built from DecodeRates, the same list that -r is checked
    // against; the validators' own descriptions are emptied because the help is written by hand.
    std::string rates;
    for (const uint32_t r : DecodeRates)
        rates += (rates.empty() ? "" : ", ") + std::to_string(r);
    Sub.add_option("-o,--output", File.Output, "the WAV file to write; - for standard output")
        ->required()
        ->type_name("FILE")
        ->group(FileOptions);
    Sub.add_option("-r,--rate", File.Rate, "sample rate in Hz: " + rates)
        ->check(DecimalInteger())
        ->check(CLI::IsMember(std::vector<int>(std::begin(DecodeRates), std::end(DecodeRates)))
                    .description(""))
        ->capture_default_str()
        ->type_name("HZ")
        ->group(FileOptions);
    Sub.add_option("-c,--channels", File.Channels, "1 or 2")
        ->check(DecimalInteger())
        ->check(CLI::IsMember({1, 2}).description(""))
        ->capture_default_str()
        ->type_name("N")
        ->group(FileOptions);
    Sub.add_option("-b,--bits", File.Bits, "16, 24 or 32 (integer), or 32f (float)")
        ->capture_default_str()
        ->type_name("BITS")
        ->group(FileOptions);
    Sub.add_flag("-f,--force", File.Force, "replace an existing file")->group(FileOptions);
}

// A number option that refuses nan and inf; Placeholder names its value in the help.
CLI::Option* AddNumber(CLI::App& Sub, const std::string& Option, double& Value,
                       const std::string& Placeholder, const std::string& Help) {
    // capture_default_str lets OptionLines show each number's default in the help.
    return Sub.add_option(Option, Value, Help)
        ->check(DecimalNumber())
        ->type_name(Placeholder)
        ->capture_default_str();
}

void AddSeconds(CLI::App& Sub, double& Seconds, double Max) {
    // Zero seconds is allowed and gives a file without samples.
    AddNumber(Sub, "-s,--seconds", Seconds, "SECONDS", "length, at most " + Shortest(Max) + " s")
        ->check(CLI::Range(0.0, Max).description(""));
}

// One subcommand: its name and help, its options (bound to the parameters),
// and what it does once they are read.
struct TSubcommand {
    const char* Name;
    const char* Help;
    std::function<void(CLI::App&, TParameters&)> AddOptions;
    std::function<int(const TParameters&)> Run;
};

// main builds the parsers in this table's order and finds the subcommand to run by its index here,
// so the two orders must stay the same.
const TSubcommand Subcommands[] = {
    {"tone", "a sine tone",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddNumber(Sub, "--freq", P.ToneFreq, "HZ", "frequency");
         AddNumber(Sub, "--level", P.ToneLevel, "DB", "peak level in dBFS");
         AddSeconds(Sub, P.ToneSeconds, MaxSeconds);
     },
     [](const TParameters& P) {
         const uint32_t rate = P.File.Rate;
         TMadeSignal m;
         // The frequency must lie strictly between 0 and half the rate: at 48000 Hz, below 24000
         // Hz.
         if (!(P.ToneFreq > 0 && P.ToneFreq < rate / 2.0))
             m.Refusal = "--freq must lie between 0 and " + Shortest(rate / 2.0) + " Hz";
         else
             m.Signal =
                 Whole(P.ToneSeconds, SineTone(rate, P.ToneFreq, P.ToneLevel, P.ToneSeconds));
         return WriteMadeSignal(P.File, m);
     }},
    {"bursts", "tone bursts at a list of levels",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddNumber(Sub, "--freq", P.BurstFreq, "HZ", "frequency");
         Sub.add_option("--levels", P.BurstLevels, "peak levels in dBFS, comma-separated")
             ->capture_default_str()
             ->type_name("DB,DB,...");
         AddNumber(Sub, "--burst", P.Burst, "SECONDS", "length of each burst, 0.001 to 60")
             ->check(CLI::Range(0.001, 60.0).description(""));
         AddNumber(Sub, "--gap", P.Gap, "SECONDS", "silence after each burst, at most 60")
             ->check(CLI::Range(0.0, 60.0).description(""));
     },
     [](const TParameters& P) {
         const uint32_t rate = P.File.Rate;
         bool ok = false;
         // The level list is checked only here, after parsing, so a bad list is refused in the
         // same message as a bad frequency.
         const std::vector<double> list = ParseLevels(P.BurstLevels, ok);
         TMadeSignal m;
         // When the levels and frequency pass, the length is the number of levels times burst plus
         // gap: the defaults give 5 × (0.5 + 0.5) = 5 s.
         if (!ok || !(P.BurstFreq > 0 && P.BurstFreq < rate / 2.0))
             m.Refusal = "--levels takes levels of at most 0 dBFS separated by commas, --freq a "
                         "frequency below " +
                         Shortest(rate / 2.0) + " Hz";
         else
             m.Signal = Whole(static_cast<double>(list.size()) * (P.Burst + P.Gap),
                              ToneBursts(rate, P.BurstFreq, list, P.Burst, P.Gap));
         return WriteMadeSignal(P.File, m);
     }},
    {"staircase", "a tone stepping through levels",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddNumber(Sub, "--freq", P.StepFreq, "HZ", "frequency");
         AddNumber(Sub, "--from", P.StepFrom, "DB", "first peak level in dBFS");
         AddNumber(Sub, "--to", P.StepTo, "DB", "last peak level in dBFS");
         AddNumber(Sub, "--step", P.Step, "DB", "step, 0.1 to 100")
             ->check(CLI::Range(0.1, 100.0).description(""));
         AddNumber(Sub, "--step-seconds", P.StepSeconds, "SECONDS",
                   "length of each step, 0.01 to 60")
             ->check(CLI::Range(0.01, 60.0).description(""));
     },
     [](const TParameters& P) {
         const uint32_t rate = P.File.Rate;
         // The count of steps includes both ends. The 1e-9 keeps a quotient such as 0.3 / 0.1,
         // which is 2.9999999999999996 in doubles, from losing a step. With the defaults, 60 / 5 =
         // 12, so there are 13 steps of 2 s, 26 s in all.
         const double count = std::floor(std::fabs(P.StepTo - P.StepFrom) / P.Step + 1e-9) + 1;
         const double seconds = count * P.StepSeconds;
         TMadeSignal m;
         // The staircase's length is checked here because it comes from several options rather
         // than from -s.
         if (seconds > MaxSeconds || !(P.StepFreq > 0 && P.StepFreq < rate / 2.0))
             m.Refusal = "the staircase would be longer than " + Shortest(MaxSeconds) +
                         " s or --freq too high";
         else
             m.Signal = Whole(seconds, LevelStaircase(rate, P.StepFreq, P.StepFrom, P.StepTo,
                                                      P.Step, P.StepSeconds));
         return WriteMadeSignal(P.File, m);
     }},
    {"sweep", "a logarithmic sine sweep",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddNumber(Sub, "--from", P.SweepFrom, "HZ", "start frequency");
         AddNumber(Sub, "--to", P.SweepTo, "HZ", "end frequency, at most half the rate");
         AddNumber(Sub, "--level", P.SweepLevel, "DB", "peak level in dBFS");
         AddSeconds(Sub, P.SweepSeconds, MaxSeconds);
     },
     [](const TParameters& P) {
         const uint32_t rate = P.File.Rate;
         TMadeSignal m;
         // The start must lie below half the rate, while the end may reach it.
         if (!(P.SweepFrom > 0 && P.SweepTo > 0 && P.SweepFrom < rate / 2.0 &&
               P.SweepTo <= rate / 2.0))
             m.Refusal = "sweep frequencies must lie between 0 and " + Shortest(rate / 2.0) + " Hz";
         else
             m.Signal = Whole(P.SweepSeconds,
                              LogSweep(rate, P.SweepFrom, P.SweepTo, P.SweepLevel, P.SweepSeconds));
         return WriteMadeSignal(P.File, m);
     }},
    {"pink", "pink noise (independent in the two channels)",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddNumber(Sub, "--level", P.PinkLevel, "DB", "RMS level in dBFS");
         Sub.add_option("--seed", P.PinkSeed, "the same seed gives the same noise")
             ->check(DecimalInteger())
             ->capture_default_str()
             ->type_name("N");
         AddSeconds(Sub, P.PinkSeconds, MaxSeconds);
     },
     [](const TParameters& P) {
         TMadeSignal m;
         m.Signal.Seconds = P.PinkSeconds;
         // Make ignores From and Length and makes the whole length at once; Piece stays infinite,
         // so it is called once. It refers to P, which is used only during the write below.
         m.Signal.Make = [&P](double, double, std::vector<double>& L, std::vector<double>& R) {
             // Seeds 2N and 2N+1 give the two channels different noise, and no seed is shared
             // between the channels of two different values of N.
             L = PinkNoise(P.File.Rate, P.PinkLevel, P.PinkSeconds, 2 * P.PinkSeed);
             R = PinkNoise(P.File.Rate, P.PinkLevel, P.PinkSeconds, 2 * P.PinkSeed + 1);
         };
         return WriteMadeSignal(P.File, m);
     }},
    {"silence", "digital silence",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         AddSeconds(Sub, P.SilenceSeconds, MaxSeconds);
     },
     [](const TParameters& P) {
         // Silence is never refused.
         return WriteMadeSignal(
             P.File, {Whole(P.SilenceSeconds, Silence(P.File.Rate, P.SilenceSeconds)), {}});
     }},
    {"programme", "synthetic programme material: tones, chords, noise bursts, near-silence",
     [](CLI::App& Sub, TParameters& P) {
         AddFileOptions(Sub, P.File);
         Sub.add_option("--seed", P.ProgrammeSeed, "the same seed gives the same material")
             ->check(DecimalInteger())
             ->capture_default_str()
             ->type_name("N");
         AddSeconds(Sub, P.ProgrammeSeconds, MaxProgrammeSeconds);
     },
     [](const TParameters& P) {
         // A minute at a time, each with the next seed: a file of at most a
         // minute is exactly the tests' and benchmarks' material for that seed.
         TMadeSignal m;
         m.Signal.Seconds = P.ProgrammeSeconds;
         m.Signal.Piece = ProgrammePiece;
         m.Signal.Make = [&P](double From, double Length, std::vector<double>& L,
                              std::vector<double>& R) {
             // The piece's index picks the seed, so the pieces starting at 0, 60 and 120 s use the
             // seed, the seed + 1 and the seed + 2.
             const auto piece = static_cast<uint32_t>(From / ProgrammePiece);
             // Length is below a minute only for a last, shorter piece.
             TProgramme p = MakeProgramme(P.File.Rate, Length, P.ProgrammeSeed + piece);
             L = std::move(p.Left);
             R = std::move(p.Right);
         };
         return WriteMadeSignal(P.File, m);
     }},
    {"compare", "RMS and peak of the difference of two WAV files, in dBFS",
     [](CLI::App& Sub, TParameters& P) {
         // The two files are positional and both required, and compare takes none of the file
         // options.
         Sub.add_option("A", P.CompareA, "the first WAV file")->required();
         Sub.add_option("B", P.CompareB, "the second WAV file, compared with A")->required();
     },
     [](const TParameters& P) { return Compare(P.CompareA, P.CompareB); }},
};

// What the help says after the options: the rules, the exit statuses and the files.
constexpr const char* Notes =
    "\nLevels are peak dBFS for tones (0 dBFS touches full scale), RMS dBFS for noise.\n"
    "Numbers are decimal (not 0x10, inf or nan). An existing file is never\n"
    "replaced without -f. -o - writes to standard output (not to a terminal or a\n"
    "file it appends to; the result line then goes to standard error).\n"
    "\nExit status: 0 done; 1 failed (compare too when its result cannot be\n"
    "printed); 2 the command line is wrong; 129, 130, 143 stopped by SIGHUP,\n"
    "Ctrl-C (SIGINT) or SIGTERM.\n";

// An option as the help names it: "-o, --output FILE", "--freq HZ", "A".
std::string HelpName(const CLI::Option& O) {
    // A positional argument shows as its bare name, such as "A".
    if (O.get_positional())
        return O.get_name();
    std::string names;
    for (const std::string& n : O.get_snames())
        names += (names.empty() ? "-" : ", -") + n;
    for (const std::string& n : O.get_lnames())
        names += (names.empty() ? "--" : ", --") + n;
    // An option that takes no value, such as -f, shows no placeholder ("-f, --force"); the others
    // add theirs, as in "-o, --output FILE".
    return O.get_expected_max() == 0 ? names : names + " " + O.get_type_name();
}

// The option lines of a signal: the options every signal takes, or its own.
std::string OptionLines(const CLI::App& Signal, bool File) {
    std::string lines;
    for (const CLI::Option* o : Signal.get_options())
        if ((o->get_group() == FileOptions) == File && o->get_group() != RetiredOptions) {
            // The default text exists only for options made with capture_default_str, so the other
            // options print no default.
            const std::string& fallback = o->get_default_str();
            lines += OptionLine(HelpName(*o),
                                o->get_description() +
                                    (fallback.empty() ? "" : " (default " + fallback + ")"));
        }
    return lines;
}

std::string SignalUsage(const CLI::App& Signal) {
    // A signal that has file options shows "-o FILE [OPTIONS]"; one without them, such as compare,
    // lists its positional arguments instead: "kalvo-testsignal compare A B".
    const bool file = !OptionLines(Signal, true).empty();
    std::string usage = std::string(Name) + " " + Signal.get_name();
    if (!file) {
        for (const CLI::Option* o : Signal.get_options())
            if (o->get_positional())
                usage += " " + o->get_name();
        return usage;
    }
    return usage + " -o FILE [OPTIONS]";
}

// --help: what the command does, examples, the options in the words of the
// user (FILE, HZ, DB, SECONDS), each signal's own, the rules and exit
// statuses, the files. At most 80 columns.
std::string HelpText(const CLI::App& App, const std::vector<const CLI::App*>& Signals) {
    std::string h = App.get_description() + "\n\nUsage: " + Usage + "\n\nExamples:\n";
    const std::string n = Name;
    h += "  " + n +
         " tone -o tone.wav\n      1 kHz at -10 dBFS for 30 s: 48000 Hz, stereo, 24-bit\n";
    h += "  " + n +
         " sweep -r 44100 -b 16 --level -20 -o sweep.wav\n"
         "      20 Hz to 20 kHz in 20 s, at 44100 Hz in 16 bits\n";
    h += "  " + n +
         " programme -s 300 -o clean.wav\n"
         "      five minutes of programme material, to encode and decode again\n";
    h += "  " + n +
         " compare clean.wav clean_enc_dec.wav\n"
         "      how far the round trip is from the original, in dBFS\n";
    // The shared options are listed once, taken from the first signal, because every signal but
    // compare adds the same set through AddFileOptions.
    h += "\nOptions:\n" + OptionLines(*Signals.front(), true);
    h += OptionLine("-h, --help", "print this help; after a signal, that signal's");
    h += OptionLine("--version", "print the program's name and version");
    h += "\nSignals (all but compare take the options above) and their own options:\n";
    for (const CLI::App* s : Signals)
        h += "\n" + SignalUsage(*s) + "\n    " + s->get_description() + "\n" +
             OptionLines(*s, false);
    return h + Notes + FilesHelp();
}

// SIGNAL --help: that signal's usage and options.
std::string SignalHelp(const CLI::App& Signal) {
    const std::string file = OptionLines(Signal, true);
    std::string h = "Usage: " + SignalUsage(Signal) + "\n\n" + Paragraph(Signal.get_description()) +
                    "\nOptions:\n" + OptionLines(Signal, false) + file;
    h += OptionLine("-h, --help", "print this help");
    return h + Notes;
}

// -h or --help anywhere before "--": the help of the signal named before
// it, else the whole help. Empty when there is none.
std::string AskedHelp(const CLI::App& App, const std::vector<const CLI::App*>& Signals, int argc,
                      const char* const* argv) {
    const CLI::App* signal = nullptr;
    // Scanning stops at "--", after which -h is an operand such as a file name.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return signal ? SignalHelp(*signal) : HelpText(App, Signals);
        // Only the first signal name counts, so "tone sweep -h" shows tone's help.
        for (const CLI::App* s : Signals)
            if (!signal && s->get_name() == a)
                signal = s;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    // Stop signals are installed before any file is opened, so a stop during a write reaches the
    // checks in WriteSignal.
    InstallStopSignals();
    // With no argument at all, a short usage goes to standard error and the run ends as a usage
    // error.
    if (argc <= 1) {
        std::fputs(BareCommandText(Name, Usage).c_str(), stderr);
        return ExitUsage;
    }
    CLI::App app{"Writes WAV files of test signals for tape decks and companders, and measures\n"
                 "how far one WAV file is from another.",
                 Name};
    app.set_version_flag("--version", std::string("kalvo-testsignal ") + KALVO_VERSION);
    // Exactly one signal or compare must be named.
    app.require_subcommand(1);
    // The help is written by hand (HelpText); the signals, made after this,
    // have no parser's help either.
    app.set_help_flag();
    // One TParameters is bound to every subcommand's options, and parsing sets only the fields of
    // the subcommand that was named.
    TParameters parameters;
    std::vector<const CLI::App*> parsers;
    for (const TSubcommand& s : Subcommands) {
        CLI::App* sub = app.add_subcommand(s.Name, s.Help);
        s.AddOptions(*sub, parameters);
        parsers.push_back(sub);
    }
    // Help is looked for before parsing, so it is shown even when required options such as -o are
    // missing.
    if (const std::string help = AskedHelp(app, parsers, argc, argv); !help.empty()) {
        std::fputs(help.c_str(), stdout);
        // Help counts as printed only if it reached standard output; a failed flush or stream
        // error gives ExitFailed.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitFailed;
    }
    // A non-negative status from ParseCommandLine ends the run with that status; a negative one
    // lets the run go on.
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0)
        return status;
    // The parser has let exactly one subcommand through.
    for (size_t i = 0; i < parsers.size(); ++i)
        if (parsers[i]->parsed())
            return Subcommands[i].Run(parameters);
    // Reached only when no subcommand is marked as parsed.
    return ExitUsage;
}
