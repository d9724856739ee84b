// Encoder throughput against the engine's decode, on one minute of synthetic
// stereo programme material at 44.1 kHz, in 0.1 s blocks as a run goes.
// After the table: per mode, each one's multiple of real time and how many
// times the decode's time the encoder takes, from the fastest repetition of
// each (on a shared machine the one least disturbed by others), or from the
// medians when only the aggregates are reported.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "highcomcalc.h"
#include "highcomencoder.h"
#include "programme.h"

namespace {

constexpr uint32_t Rate = 44100;
constexpr double Seconds = 60.0;
constexpr uint32_t Block = 4410;

const TProgramme& Material() {
    static const TProgramme p = MakeProgramme(Rate, Seconds, 7);
    return p;
}

template <class TCoder>
void RunAll(TCoder& Coder, const std::vector<double>& InL, const std::vector<double>& InR,
            std::vector<double>& OutL, std::vector<double>& OutR) {
    const size_t n = InL.size();
    for (size_t pos = 0; pos < n; pos += Block) {
        const auto count = static_cast<uint32_t>(n - pos < Block ? n - pos : Block);
        Coder.Process(&InL[pos], &InR[pos], &OutL[pos], &OutR[pos], count);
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

// The decode of the encoded minute must give the material back (but for the
// counted jump samples), or the timing means nothing.
bool RoundTrips(int Mode, uint64_t& Jumps) {
    const TProgramme& p = Material();
    const size_t n = p.Left.size();
    std::vector<double> el(n), er(n), dl(n), dr(n);
    THighComEncoder encoder;
    encoder.Configure(Rate, 2, Mode);
    RunAll(encoder, p.Left, p.Right, el, er);
    THighComCalc decoder;
    decoder.Configure(Rate, 2, Mode);
    RunAll(decoder, el, er, dl, dr);
    uint64_t missed = 0;
    for (size_t i = 0; i < n; ++i)
        missed += (std::fabs(dl[i] - p.Left[i]) > THighComEncoder::ExactTolerance) +
                  (std::fabs(dr[i] - p.Right[i]) > THighComEncoder::ExactTolerance);
    Jumps = encoder.JumpSamples();
    return missed == Jumps;
}

void BM_Encoder(benchmark::State& State) {
    const int mode = static_cast<int>(State.range(0));
    uint64_t jumps = 0;
    if (!RoundTrips(mode, jumps)) {
        State.SkipWithError("the decode of the encoded material misses uncounted samples");
        return;
    }
    const TProgramme& p = Material();
    std::vector<double> outL(p.Left.size()), outR(p.Left.size());
    THighComEncoder encoder;
    for (auto _ : State) {
        encoder.Configure(Rate, 2, mode);
        RunAll(encoder, p.Left, p.Right, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    SetCounters(State);
    State.counters["jumps_per_s_ch"] = static_cast<double>(jumps) / Seconds / 2;
}

void BM_Decoder(benchmark::State& State) {
    const int mode = static_cast<int>(State.range(0));
    const TProgramme& p = Material();
    std::vector<double> outL(p.Left.size()), outR(p.Left.size());
    THighComCalc decoder;
    for (auto _ : State) {
        decoder.Configure(Rate, 2, mode);
        RunAll(decoder, p.Left, p.Right, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    SetCounters(State);
}

BENCHMARK(BM_Decoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The table as usual, then the ratios of this run.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& r : Runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration) {
                const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
                const auto f = FFastest.find(name);
                if (f == FFastest.end() || t < f->second)
                    FFastest.insert_or_assign(name, t);
            } else if (r.aggregate_name == "median") {
                // Shown alone when only the aggregates are reported.
                FMedian.insert_or_assign(name, r.GetAdjustedRealTime() /
                                                   benchmark::GetTimeUnitMultiplier(r.time_unit));
            }
        }
        ConsoleReporter::ReportRuns(Runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const bool fastest = !FFastest.empty();
        const auto& times = fastest ? FFastest : FMedian;
        for (int mode = 0; mode <= 2; ++mode) {
            const auto e = times.find("BM_Encoder/" + std::to_string(mode) + "/real_time");
            const auto d = times.find("BM_Decoder/" + std::to_string(mode) + "/real_time");
            if (e == times.end() || d == times.end() || e->second <= 0 || d->second <= 0)
                continue;
            std::printf("mode %d (%s): encoder %.1fx real time, decoder %.1fx; the encoder takes "
                        "%.2fx the decoder's time\n",
                        mode, fastest ? "fastest run" : "median", Seconds / e->second,
                        Seconds / d->second, e->second / d->second);
        }
    }

private:
    std::map<std::string, double> FFastest; // seconds, by benchmark name
    std::map<std::string, double> FMedian;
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
