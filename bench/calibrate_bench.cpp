// Calibration from a line-up tone, timed whole.
//
// MeasureAndCalibrate: a 20 s stereo tone stretch in memory (the right
// channel 0.4 dB lower), measured and the level found per channel, at each
// rate and in each mode.
//
// SearchFile: five minutes of 24-bit stereo at 96 kHz in a file, programme
// with a 30 s tone from 3:00; the file is searched through the program's
// reader (the whole five minutes, then again up to the tone's end for its
// samples) and, in the second benchmark, the level is found as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Calibration.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "ToneFile.h"
#include "ToneMeasure.h"
#include "programme.h"

namespace {

void MeasureAndCalibrate(benchmark::State& State) {
    const auto rate = static_cast<uint32_t>(State.range(0));
    const auto mode = static_cast<TDecodeMode>(State.range(1));
    const std::vector<double> left = SineTone(rate, 1000, -12, 20.0);
    const std::vector<double> right = SineTone(rate, 1000, -12.4, 20.0);
    const TSignalView signal{rate, 2, {left, right}};
    int runs = 0;
    for (auto _ : State) {
        const TToneMeasurement m = MeasureStretch(signal, 0.0, 20.0);
        const TCalibration c = Calibrate(StretchView(signal, m), mode);
        if (!c.Channel[0].Found || !c.Channel[1].Found)
            State.SkipWithError("no level found");
        runs = c.Channel[0].EngineRuns + c.Channel[1].EngineRuns;
        benchmark::DoNotOptimize(c.SharedDb);
    }
    State.counters["engine_runs"] = runs;
}

BENCHMARK(MeasureAndCalibrate)
    ->ArgNames({"rate", "mode"})
    ->ArgsProduct({{44100, 48000, 96000},
                   {ModeValue(TDecodeMode::Early), ModeValue(TDecodeMode::Later),
                    ModeValue(TDecodeMode::Two)}})
    ->Unit(benchmark::kMillisecond);

// The five-minute file, written once per process in pieces of 10 s.
class TLongFile {
public:
    static const TLongFile& Get() {
        static const TLongFile f;
        return f;
    }
    const std::string& Path() const { return FPath; }
    ~TLongFile() { std::filesystem::remove_all(FDir); }

private:
    TLongFile() {
        std::string dir = (std::filesystem::temp_directory_path() / "kalvocalXXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            std::abort();
        FDir = dir;
        FPath = (FDir / "five-minutes.wav").string();
        constexpr uint32_t rate = 96000;
        TSignalWavWriter w;
        if (!w.Open(FPath, PcmFormat(rate, 2, 24)))
            std::abort();
        for (int piece = 0; piece < 30; ++piece) {
            if (piece >= 18 && piece < 21) {
                w.Append(SineTone(rate, 1000, -10, 10.0), SineTone(rate, 1000, -10.3, 10.0));
            } else {
                const TProgramme p = MakeProgramme(rate, 10.0, 100 + piece);
                w.Append(p.Left, p.Right);
            }
        }
        if (w.Close().Error != 0)
            std::abort();
    }

    std::filesystem::path FDir;
    std::string FPath;
};

void SearchFile(benchmark::State& State) {
    const std::string& path = TLongFile::Get().Path();
    for (auto _ : State) {
        const TToneFile f = MeasureToneFile(path, {});
        if (!f.Error.empty() || !f.Measurement.Found)
            State.SkipWithError("no tone found");
        State.counters["tone_start_s"] = f.Measurement.StartSeconds();
        State.counters["tone_length_s"] = f.Measurement.LengthSeconds();
    }
}

void SearchFileAndCalibrate(benchmark::State& State) {
    const std::string& path = TLongFile::Get().Path();
    for (auto _ : State) {
        const TToneFile f = MeasureToneFile(path, {});
        const TCalibration c = Calibrate(f.Stretch.View(), DefaultDecodeMode);
        if (!c.SharedFound)
            State.SkipWithError("no level found");
        benchmark::DoNotOptimize(c.SharedDb);
    }
}

BENCHMARK(SearchFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SearchFileAndCalibrate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
