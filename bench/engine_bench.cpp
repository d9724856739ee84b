// Engine throughput against the plain per-sample loop, on one minute of
// synthetic stereo programme material at 44.1 kHz.
//
// With repetitions the table closes each benchmark with a "min" row: the
// fastest repetition itself, every column (time, CPU, iterations, counters)
// from that one run, and the closing ratios use it. The library's own
// statistics take each column's extreme separately, which mixes repetitions,
// so the row is made here from the repetitions. The reporter must see them
// all for that: each benchmark shows them to it, and it leaves them off the
// screen itself when --benchmark_display_aggregates_only or
// --benchmark_report_aggregates_only asks for that (the output file still
// follows the flags; it has no "min" row).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "highcomcalc.h"
#include "plaindecode.h"
#include "programme.h"

namespace {

constexpr uint32_t Rate = 44100;
constexpr double Seconds = 60.0;
constexpr uint32_t Block = 4410;

const TProgramme& Material() {
    static const TProgramme p = MakeProgramme(Rate, Seconds, 7);
    return p;
}

template <class Decoder>
void DecodeAll(Decoder& d, std::vector<double>& OutL, std::vector<double>& OutR) {
    const TProgramme& p = Material();
    const size_t n = p.Left.size();
    for (size_t pos = 0; pos < n; pos += Block) {
        const auto count = static_cast<uint32_t>(n - pos < Block ? n - pos : Block);
        d.Process(p.Left.data() + pos, p.Right.data() + pos, OutL.data() + pos, OutR.data() + pos,
                  count);
    }
}

void SetCounters(benchmark::State& State) {
    const double samples = 2.0 * static_cast<double>(Material().Left.size());
    State.counters["ns_per_ch_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
    State.counters["x_realtime"] =
        benchmark::Counter(Seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The engine and the plain loop must agree bit for bit, or the timing means nothing.
bool SameAsPlain(int Mode) {
    const size_t n = Material().Left.size();
    std::vector<double> el(n), er(n), pl(n), pr(n);
    THighComCalc engine;
    engine.Configure(Rate, 2, Mode);
    TPlainDecoder plain(Rate, 2, Mode);
    DecodeAll(engine, el, er);
    DecodeAll(plain, pl, pr);
    return std::memcmp(el.data(), pl.data(), n * sizeof(double)) == 0 &&
           std::memcmp(er.data(), pr.data(), n * sizeof(double)) == 0;
}

void BM_Engine(benchmark::State& State) {
    const int mode = static_cast<int>(State.range(0));
    if (!SameAsPlain(mode)) {
        State.SkipWithError("engine output differs from the plain loop");
        return;
    }
    const size_t n = Material().Left.size();
    std::vector<double> outL(n), outR(n);
    THighComCalc engine;
    for (auto _ : State) {
        engine.Configure(Rate, 2, mode);
        DecodeAll(engine, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    SetCounters(State);
}

void BM_Plain(benchmark::State& State) {
    const int mode = static_cast<int>(State.range(0));
    const size_t n = Material().Left.size();
    std::vector<double> outL(n), outR(n);
    for (auto _ : State) {
        TPlainDecoder plain(Rate, 2, mode);
        DecodeAll(plain, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    SetCounters(State);
}

// A flag value as the library reads it: bare is true; 0, f, n, false, no
// and off (any case) are false; anything else is true.
bool Truthy(std::string_view Value) {
    std::string v(Value);
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v.size() == 1)
        return std::isalnum(static_cast<unsigned char>(v[0])) && v != "0" && v != "f" && v != "n";
    return v != "false" && v != "no" && v != "off";
}

// The library's two aggregates-only flags as it will see them: the
// environment first, then the command line (read before Initialize takes it).
struct TAggregatesOnly {
    bool Report = false;  // screen and output file
    bool Display = false; // screen only
};

TAggregatesOnly ReadAggregatesOnly(int argc, char** argv) {
    TAggregatesOnly a;
    const auto fromEnv = [](const char* Name, bool& Flag) {
        if (const char* v = std::getenv(Name))
            Flag = Truthy(v);
    };
    fromEnv("BENCHMARK_REPORT_AGGREGATES_ONLY", a.Report);
    fromEnv("BENCHMARK_DISPLAY_AGGREGATES_ONLY", a.Display);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto fromArg = [&](std::string_view Flag, bool& Value) {
            if (!arg.starts_with(Flag))
                return;
            const std::string_view rest = arg.substr(Flag.size());
            if (rest.empty())
                Value = true;
            else if (rest.front() == '=')
                Value = Truthy(rest.substr(1));
        };
        fromArg("--benchmark_report_aggregates_only", a.Report);
        fromArg("--benchmark_display_aggregates_only", a.Display);
    }
    return a;
}

// The output file gets what the flags ask for; the screen's reporter gets
// every repetition and filters them itself.
void RegisterAll(const TAggregatesOnly& Flags) {
    for (const auto& [name, fn] : {std::pair{"BM_Plain", &BM_Plain}, {"BM_Engine", &BM_Engine}}) {
        benchmark::RegisterBenchmark(name, fn)
            ->DenseRange(0, 2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ReportAggregatesOnly(Flags.Report)
            ->DisplayAggregatesOnly(false);
    }
}

// The table, with each benchmark's fastest repetition as its "min" row, then
// how many times faster the engine is than the plain loop in each mode, from
// the fastest repetitions (or the one run) of this run. On a shared machine
// the fastest repetition is the one least disturbed by others.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit TRatioReporter(bool ShowRepetitions) : FShowRepetitions(ShowRepetitions) {}

    void ReportRuns(const std::vector<Run>& Runs) override {
        std::vector<Run> shown;
        for (const Run& r : Runs) {
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                const auto f = FFastest.find(r.run_name.str());
                if (f == FFastest.end() ||
                    r.GetAdjustedRealTime() < f->second.GetAdjustedRealTime())
                    FFastest.insert_or_assign(r.run_name.str(), r);
            }
            if (FShowRepetitions || r.run_type != Run::RT_Iteration || r.repetitions <= 1 ||
                r.error_occurred)
                shown.push_back(r);
        }
        // The aggregates of a benchmark come after all its repetitions.
        if (!Runs.empty() && Runs.front().run_type == Run::RT_Aggregate) {
            const auto f = FFastest.find(Runs.front().run_name.str());
            if (f != FFastest.end()) {
                Run fastest = f->second;
                fastest.run_type = Run::RT_Aggregate;
                fastest.aggregate_name = "min";
                fastest.aggregate_unit = benchmark::kTime;
                shown.push_back(fastest);
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (int mode = 0; mode <= 2; ++mode) {
            char engineName[64], plainName[64];
            std::snprintf(engineName, sizeof engineName, "BM_Engine/%d/real_time", mode);
            std::snprintf(plainName, sizeof plainName, "BM_Plain/%d/real_time", mode);
            const auto e = FFastest.find(engineName);
            const auto p = FFastest.find(plainName);
            if (e != FFastest.end() && p != FFastest.end() && e->second.GetAdjustedRealTime() > 0)
                std::printf("mode %d: engine %.2fx the plain loop's throughput\n", mode,
                            p->second.GetAdjustedRealTime() / e->second.GetAdjustedRealTime());
        }
    }

private:
    bool FShowRepetitions;
    std::map<std::string, Run> FFastest; // by benchmark name
};

} // namespace

int main(int argc, char** argv) {
    const TAggregatesOnly flags = ReadAggregatesOnly(argc, argv);
    RegisterAll(flags);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter(!flags.Report && !flags.Display);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
