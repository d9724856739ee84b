// What a decode's pictures cost beside the decode itself, on one minute of
// synthetic stereo programme material at 44.1 kHz in the two-band mode: the
// engine alone; the gain history and the spectra taken from the same blocks
// (input and output); and drawing the whole picture and its PNG, once per
// file. Compare the first two rows' times: the analysis is to stay under a
// tenth of the engine's.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <vector>

#include "BandLevels.h"
#include "GainHistory.h"
#include "Pictures.h"
#include "highcomcalc.h"
#include "programme.h"

namespace {

constexpr uint32_t Rate = 44100, Block = Rate / 10;
constexpr double Seconds = 60.0;
constexpr int TwoBand = 2;

const TProgramme& Material() {
    static const TProgramme p = MakeProgramme(Rate, Seconds, 7);
    return p;
}

// The decode of the material and its gain history, made once.
struct TDecoded {
    std::vector<double> Left, Right;
    TGainHistory History;
    TDecoded() {
        const TProgramme& p = Material();
        Left.resize(p.Left.size());
        Right.resize(p.Right.size());
        THighComCalc engine;
        engine.Configure(Rate, 2, TwoBand);
        THistorySink sink(History, nullptr);
        engine.SetMeterSink(&sink);
        History.Begin(0.1, 2, true);
        for (size_t pos = 0; pos + Block <= p.Left.size(); pos += Block)
            engine.Process(p.Left.data() + pos, p.Right.data() + pos, Left.data() + pos,
                           Right.data() + pos, Block);
        engine.SetMeterSink(nullptr);
    }
};

const TDecoded& Decoded() {
    static const TDecoded d;
    return d;
}

void Realtime(benchmark::State& State) {
    State.counters["x_realtime"] =
        benchmark::Counter(Seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Engine(benchmark::State& State) {
    const TProgramme& p = Material();
    std::vector<double> l(p.Left.size()), r(p.Right.size());
    THighComCalc engine;
    for (auto _ : State) {
        engine.Configure(Rate, 2, TwoBand);
        for (size_t pos = 0; pos + Block <= p.Left.size(); pos += Block)
            engine.Process(p.Left.data() + pos, p.Right.data() + pos, l.data() + pos,
                           r.data() + pos, Block);
        benchmark::DoNotOptimize(l.data());
    }
    Realtime(State);
}

void BM_HistoryAndSpectra(benchmark::State& State) {
    const TProgramme& p = Material();
    const TDecoded& d = Decoded();
    for (auto _ : State) {
        TGainHistory history;
        history.Begin(0.1, 2, true);
        TSpectrumAnalyser a;
        a.Begin(Rate, 2, Block, &d.History);
        uint64_t b = 0;
        for (size_t pos = 0; pos + Block <= p.Left.size(); pos += Block, ++b) {
            history.Add({-1.0f, -2.0f, -3.0f, -4.0f});
            a.Add(b, p.Left.data() + pos, p.Right.data() + pos, d.Left.data() + pos,
                  d.Right.data() + pos, Block);
        }
        benchmark::DoNotOptimize(a.Result());
    }
    Realtime(State);
}

void BM_PictureAndPng(benchmark::State& State) {
    const TDecoded& d = Decoded();
    TSpectrumAnalyser a;
    a.Begin(Rate, 2, Block, &d.History);
    const TProgramme& p = Material();
    uint64_t b = 0;
    for (size_t pos = 0; pos + Block <= p.Left.size(); pos += Block, ++b)
        a.Add(b, p.Left.data() + pos, p.Right.data() + pos, d.Left.data() + pos,
              d.Right.data() + pos, Block);
    const TSpectra s = a.Result();
    for (auto _ : State) {
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        DecodePicture(d.History, s, Rate, "bench").save(&png, "PNG");
        benchmark::DoNotOptimize(png.size());
    }
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryAndSpectra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureAndPng)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
