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
#include "programme.h"

namespace {

constexpr int ExitFailed = ExitNotAllDone;
constexpr const char* Name = "kalvo-testsignal";

// Longest signal made whole in memory; programme material is made a minute
// at a time and may be longer.
constexpr double MaxSeconds = 600.0;
constexpr double MaxProgrammeSeconds = 4 * 3600.0;
constexpr double ProgrammePiece = 60.0;

struct TFileOptions {
    std::string Output;
    uint32_t Rate = 48000;
    uint16_t Channels = 2;
    std::string Bits = "24";
    bool Force = false;
};

// One signal: its parameters and how it is made, a piece at a time.
struct TSignal {
    double Seconds = 30.0;
    // Appends the channels of the piece starting at second From; Left only
    // for a signal that is the same in both channels.
    std::function<void(double From, double Length, std::vector<double>& Left,
                       std::vector<double>& Right)>
        Make;
    // Seconds made at once: all of it, unless the signal comes in pieces.
    double Piece = std::numeric_limits<double>::infinity();
};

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

std::vector<double> ParseLevels(const std::string& Text, bool& Ok) {
    std::vector<double> levels;
    std::stringstream ss(Text);
    Ok = true;
    for (std::string item; std::getline(ss, item, ',');) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(v) || v > 0.0 || v < -200.0)
            Ok = false;
        levels.push_back(v);
    }
    Ok = Ok && !levels.empty();
    return levels;
}

// Writes the signal into the file of the options, by the same rules as every
// output of this program: never over an existing file without -f.
int WriteSignal(const TFileOptions& O, const TSignal& S) {
    TAudioFormat format = DefaultSignalFormat;
    format.SampleRate = O.Rate;
    format.Channels = O.Channels;
    if (!ParseBits(O.Bits, format)) {
        std::fprintf(stderr, "%s: -b takes 16, 24, 32 or 32f, not %s\n", Name, O.Bits.c_str());
        return ExitUsage;
    }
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
    if (!target.Prepare(O.Output, O.Force, error)) {
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error).c_str());
        return ExitFailed;
    }
    const bool inPlace = target.Kind() == TSafeOutput::TKind::InPlace;
    const auto fate = [&] {
        return inPlace ? "stopped writing to " + output : UnwrittenText(target, output);
    };
    // The first piece is made before the file is opened: a signal of one
    // piece has a size that a pipe's header can state.
    std::vector<double> left, right;
    double from = 0;
    const auto makeNext = [&] {
        left.clear();
        right.clear();
        S.Make(from, std::min(S.Piece, S.Seconds - from), left, right);
    };
    if (S.Seconds > 0)
        makeNext();
    TSignalWavWriter writer;
    bool ok = writer.Open(target.WritePath(), format,
                          S.Seconds <= S.Piece ? left.size() : TSignalWavWriter::UnknownFrames);
    while (ok && from < S.Seconds && !StopRequested().load()) {
        ok = writer.Append(left, O.Channels == 2 && right.empty() ? left : right);
        from += S.Piece;
        if (ok && from < S.Seconds)
            makeNext();
    }
    const TSignalWavResult result = writer.Close();
    if (StopRequested().load()) {
        target.Discard();
        std::fprintf(stderr, "%s: stopped; %s\n", Name, ShownLine(fate()).c_str());
        return StopExitStatus();
    }
    if (result.Error != 0 || !target.Commit(error)) {
        target.Discard();
        if (error.empty())
            error = "Cannot write " + output + " (" + std::strerror(result.Error) + ")";
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error + "; " + fate()).c_str());
        return ExitFailed;
    }
    std::fprintf(results, "%s: %.3f s, %u Hz, %u channel%s, %s%s\n", ShownName(output).c_str(),
                 S.Seconds, O.Rate, O.Channels, O.Channels == 1 ? "" : "s", O.Bits.c_str(),
                 format.IsFloat() ? "" : "-bit");
    if (result.Clipped > 0) {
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

double Dbfs(double X) {
    return X > 0 ? 20.0 * std::log10(X) : -INFINITY;
}

// The difference of B from A, sample by sample, as RMS and peak in dBFS.
int Compare(const std::string& A, const std::string& B) {
    TSignalReader a, b;
    std::string error = a.Open(A);
    if (error.empty())
        error = b.Open(B);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", Name, ShownLine(error).c_str());
        return ExitFailed;
    }
    if (a.Channels() != b.Channels() || a.Rate() != b.Rate()) {
        std::fprintf(stderr, "%s: %s and %s differ in channels or sample rate\n", Name,
                     ShownName(A).c_str(), ShownName(B).c_str());
        return ExitFailed;
    }
    const uint32_t channels = a.Channels();
    double sum = 0, peak = 0;
    uint64_t frames = 0, framesA = 0, framesB = 0;
    uint32_t ia = 0, ib = 0, na = 0, nb = 0;
    for (;;) {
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
        if (na == 0 || nb == 0)
            break;
        for (; ia < na && ib < nb; ++ia, ++ib, ++frames) {
            for (uint32_t c = 0; c < channels; ++c) {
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
    const double samples = static_cast<double>(frames) * a.Channels();
    std::printf("difference over %llu frames: RMS %.1f dBFS, peak %.1f dBFS%s\n",
                static_cast<unsigned long long>(frames),
                Dbfs(samples > 0 ? std::sqrt(sum / samples) : 0), Dbfs(peak),
                peak == 0 ? " (identical)" : "");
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

} // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    InstallStopSignals();
    CLI::App app{"Writes WAV files of test signals for tape decks and companders, and measures\n"
                 "how far one WAV file is from another.",
                 Name};
    app.set_version_flag("--version", KALVO_VERSION);
    app.require_subcommand(1);
    app.footer("Levels are peak dBFS for tones (0 dBFS touches full scale), RMS dBFS for noise.\n"
               "An existing file is never replaced without -f. -o - writes to standard output\n"
               "(not to a terminal or a file it appends to; the result line then goes to\n"
               "standard error). Exit status: 0 done, 1 failed (compare too when its result\n"
               "cannot be printed), 2 wrong command line (nan and inf are no numbers),\n"
               "129/130/143 stopped by SIGHUP, Ctrl-C or SIGTERM.");

    TFileOptions file;
    auto addFileOptions = [&](CLI::App* sub) {
        sub->add_option("-o,--output", file.Output, "the WAV file to write; - for standard output")
            ->required();
        sub->add_option("-r,--rate", file.Rate, "sample rate in Hz")
            ->check(CLI::IsMember({44100, 48000, 96000}))
            ->capture_default_str();
        sub->add_option("-c,--channels", file.Channels, "1 or 2")
            ->check(CLI::IsMember({1, 2}))
            ->capture_default_str();
        sub->add_option("-b,--bits", file.Bits, "16, 24, 32 (integer) or 32f (float)")
            ->capture_default_str();
        sub->add_flag("-f,--force", file.Force, "replace an existing file");
    };
    auto addSeconds = [](CLI::App* sub, double& Seconds, double Max) {
        sub->add_option("-s,--seconds", Seconds, "length in seconds")
            ->check(FiniteNumber())
            ->check(CLI::Range(0.0, Max))
            ->capture_default_str();
    };

    double freq = 1000.0, level = -10.0, seconds = 30.0;
    auto* tone = app.add_subcommand("tone", "a sine tone");
    addFileOptions(tone);
    tone->add_option("--freq", freq, "frequency in Hz")
        ->check(FiniteNumber())
        ->capture_default_str();
    tone->add_option("--level", level, "peak level in dBFS")
        ->check(FiniteNumber())
        ->capture_default_str();
    addSeconds(tone, seconds, MaxSeconds);

    double burstFreq = 2000.0, burst = 0.5, gap = 0.5;
    std::string levels = "-40,-30,-20,-10,-3";
    auto* bursts = app.add_subcommand("bursts", "tone bursts at a list of levels");
    addFileOptions(bursts);
    bursts->add_option("--freq", burstFreq, "frequency in Hz")
        ->check(FiniteNumber())
        ->capture_default_str();
    bursts->add_option("--levels", levels, "peak levels in dBFS, comma-separated")
        ->capture_default_str();
    bursts->add_option("--burst", burst, "seconds of each burst")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.001, 60.0))
        ->capture_default_str();
    bursts->add_option("--gap", gap, "seconds of silence after each burst")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.0, 60.0))
        ->capture_default_str();

    double stepFreq = 1000.0, from = -60.0, to = 0.0, step = 5.0, stepSeconds = 2.0;
    auto* stairs = app.add_subcommand("staircase", "a tone stepping through levels");
    addFileOptions(stairs);
    stairs->add_option("--freq", stepFreq, "frequency in Hz")
        ->check(FiniteNumber())
        ->capture_default_str();
    stairs->add_option("--from", from, "first level in dBFS")
        ->check(FiniteNumber())
        ->capture_default_str();
    stairs->add_option("--to", to, "last level in dBFS")
        ->check(FiniteNumber())
        ->capture_default_str();
    stairs->add_option("--step", step, "step in dB")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.1, 100.0))
        ->capture_default_str();
    stairs->add_option("--step-seconds", stepSeconds, "seconds per step")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.01, 60.0))
        ->capture_default_str();

    double sweepFrom = 20.0, sweepTo = 20000.0, sweepLevel = -20.0, sweepSeconds = 20.0;
    auto* sweep = app.add_subcommand("sweep", "a logarithmic sine sweep");
    addFileOptions(sweep);
    sweep->add_option("--from", sweepFrom, "start frequency in Hz")
        ->check(FiniteNumber())
        ->capture_default_str();
    sweep->add_option("--to", sweepTo, "end frequency in Hz")
        ->check(FiniteNumber())
        ->capture_default_str();
    sweep->add_option("--level", sweepLevel, "peak level in dBFS")
        ->check(FiniteNumber())
        ->capture_default_str();
    addSeconds(sweep, sweepSeconds, MaxSeconds);

    double pinkLevel = -20.0, pinkSeconds = 30.0;
    uint32_t pinkSeed = 1;
    auto* pink = app.add_subcommand("pink", "pink noise (independent in the two channels)");
    addFileOptions(pink);
    pink->add_option("--level", pinkLevel, "RMS level in dBFS")
        ->check(FiniteNumber())
        ->capture_default_str();
    pink->add_option("--seed", pinkSeed, "the same seed gives the same noise")
        ->capture_default_str();
    addSeconds(pink, pinkSeconds, MaxSeconds);

    double silenceSeconds = 10.0;
    auto* silence = app.add_subcommand("silence", "digital silence");
    addFileOptions(silence);
    addSeconds(silence, silenceSeconds, MaxSeconds);

    double programmeSeconds = 60.0;
    uint32_t programmeSeed = 7;
    auto* programme = app.add_subcommand(
        "programme", "synthetic programme material: tones, chords, noise bursts, near-silence");
    addFileOptions(programme);
    programme->add_option("--seed", programmeSeed, "the same seed gives the same material")
        ->capture_default_str();
    addSeconds(programme, programmeSeconds, MaxProgrammeSeconds);

    std::string compareA, compareB;
    auto* compare =
        app.add_subcommand("compare", "RMS and peak of the difference of two WAV files, in dBFS");
    compare->add_option("A", compareA, "first WAV file")->required();
    compare->add_option("B", compareB, "second WAV file")->required();

    if (const int status = ParseCommandLine(app, argc, argv); status >= 0)
        return status;

    if (compare->parsed())
        return Compare(compareA, compareB);

    const uint32_t rate = file.Rate;
    auto mono = [](std::vector<double> v) {
        // Made whole: one piece, taken once.
        return [v = std::move(v)](double, double, std::vector<double>& L,
                                  std::vector<double>&) mutable { L = std::move(v); };
    };
    TSignal s;
    if (tone->parsed()) {
        if (!(freq > 0 && freq < rate / 2.0)) {
            std::fprintf(stderr, "%s: --freq must lie between 0 and %g Hz\n", Name, rate / 2.0);
            return ExitUsage;
        }
        s.Seconds = seconds;
        s.Make = mono(SineTone(rate, freq, level, seconds));
    } else if (bursts->parsed()) {
        bool ok = false;
        const std::vector<double> list = ParseLevels(levels, ok);
        if (!ok || !(burstFreq > 0 && burstFreq < rate / 2.0)) {
            std::fprintf(stderr,
                         "%s: --levels takes levels of at most 0 dBFS separated by commas, "
                         "--freq a frequency below %g Hz\n",
                         Name, rate / 2.0);
            return ExitUsage;
        }
        s.Seconds = static_cast<double>(list.size()) * (burst + gap);
        s.Make = mono(ToneBursts(rate, burstFreq, list, burst, gap));
    } else if (stairs->parsed()) {
        const double count = std::floor(std::fabs(to - from) / step + 1e-9) + 1;
        s.Seconds = count * stepSeconds;
        if (s.Seconds > MaxSeconds || !(stepFreq > 0 && stepFreq < rate / 2.0)) {
            std::fprintf(stderr, "%s: the staircase would be longer than %g s or --freq too high\n",
                         Name, MaxSeconds);
            return ExitUsage;
        }
        s.Make = mono(LevelStaircase(rate, stepFreq, from, to, step, stepSeconds));
    } else if (sweep->parsed()) {
        if (!(sweepFrom > 0 && sweepTo > 0 && sweepFrom < rate / 2.0 && sweepTo <= rate / 2.0)) {
            std::fprintf(stderr, "%s: sweep frequencies must lie between 0 and %g Hz\n", Name,
                         rate / 2.0);
            return ExitUsage;
        }
        s.Seconds = sweepSeconds;
        s.Make = mono(LogSweep(rate, sweepFrom, sweepTo, sweepLevel, sweepSeconds));
    } else if (pink->parsed()) {
        s.Seconds = pinkSeconds;
        s.Make = [&](double, double, std::vector<double>& L, std::vector<double>& R) {
            L = PinkNoise(rate, pinkLevel, pinkSeconds, 2 * pinkSeed);
            R = PinkNoise(rate, pinkLevel, pinkSeconds, 2 * pinkSeed + 1);
        };
    } else if (silence->parsed()) {
        s.Seconds = silenceSeconds;
        s.Make = mono(Silence(rate, silenceSeconds));
    } else {
        // A minute at a time, each with the next seed: a file of at most a minute
        // is exactly the tests' and benchmarks' material for that seed.
        s.Seconds = programmeSeconds;
        s.Piece = ProgrammePiece;
        s.Make = [&](double From, double Length, std::vector<double>& L, std::vector<double>& R) {
            const auto piece = static_cast<uint32_t>(From / ProgrammePiece);
            TProgramme p = MakeProgramme(rate, Length, programmeSeed + piece);
            L = std::move(p.Left);
            R = std::move(p.Right);
        };
    }
    return WriteSignal(file, s);
}
