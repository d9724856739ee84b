// Engine throughput against the plain per-sample loop, on one minute of
// synthetic stereo programme material at 44.1 kHz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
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
    TPlainDecoder plain(engine);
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
    THighComCalc engine;
    for (auto _ : State) {
        engine.Configure(Rate, 2, mode);
        TPlainDecoder plain(engine);
        DecodeAll(plain, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    SetCounters(State);
}

// On a shared machine the fastest repetition is the one least disturbed by
// others, so the ratios below use it when there are repetitions.
double Fastest(const std::vector<double>& Times) {
    return Times.empty() ? 0.0 : *std::min_element(Times.begin(), Times.end());
}

BENCHMARK(BM_Plain)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Engine)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);

// Prints, after the table, how many times faster the engine is than the plain
// loop in each mode, from the times measured in this run.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        // With repetitions the fastest one stands for the benchmark; otherwise its one run.
        for (const Run& r : Runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration && !FFastest.count(r.run_name.str()))
                FTimes[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
                FTimes[r.run_name.str()] = r.GetAdjustedRealTime();
                FFastest.insert(r.run_name.str());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (int mode = 0; mode <= 2; ++mode) {
            char engineName[64], plainName[64];
            std::snprintf(engineName, sizeof engineName, "BM_Engine/%d/real_time", mode);
            std::snprintf(plainName, sizeof plainName, "BM_Plain/%d/real_time", mode);
            const auto e = FTimes.find(engineName);
            const auto p = FTimes.find(plainName);
            if (e != FTimes.end() && p != FTimes.end() && e->second > 0)
                std::printf("mode %d: engine %.2fx the plain loop's throughput\n", mode,
                            p->second / e->second);
        }
    }

private:
    std::map<std::string, double> FTimes;
    std::set<std::string> FFastest;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
