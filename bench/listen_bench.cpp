// The work of listening on the window's thread, without waiting for a
// device: a playback run over 10 s of stereo programme material (reading,
// conversion, engine, A/B mix, packing, the device's reports through the
// event loop) against a device that plays every buffer at once. The counter
// x_realtime is seconds of sound per second of CPU; its inverse is the share
// of one core that real-time listening takes on that thread.
//   kalvo_listen_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "PlaybackRun.h"
#include "SignalReader.h"
#include "SignalWav.h"
#include "SoundOut.h"
#include "WavFileIn.h"
#include "highcomcalc.h"
#include "programme.h"

namespace {

constexpr double AudioSeconds = 10.0;

// Plays each buffer as soon as it is queued.
class TInstantDevice final : public TWaveOutDevice {
public:
    int DeviceCount() override { return 1; }
    bool Open(int, const TAudioFormat&, TWaveNotify Notify) override {
        FNotify = std::move(Notify);
        return true;
    }
    bool Write(TWaveHeader* Header) override {
        FNotify(TWaveMessage::Done, Header);
        return true;
    }
    bool Reset() override { return true; }
    bool Unprepare(TWaveHeader*) override { return true; }
    bool Close() override {
        FNotify(TWaveMessage::Close, nullptr);
        return true;
    }

private:
    TWaveNotify FNotify;
};

class TQuietHost : public TRunHost {
public:
    TRunFlags& Flags;
    explicit TQuietHost(TRunFlags& F) : Flags(F) {}
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view) override {}
    void RunEnded() override { Flags.Abort(); }
};

const QString& InputFile(int Rate) {
    static QTemporaryDir dir;
    static std::map<int, QString> files;
    QString& f = files[Rate];
    if (f.isEmpty()) {
        f = dir.filePath(QString("in%1.wav").arg(Rate));
        const TProgramme p = MakeProgramme(uint32_t(Rate), AudioSeconds, 8);
        WriteSignalWav(f.toStdString(), PcmFormat(uint32_t(Rate), 2, 24), p.Left, p.Right);
    }
    return f;
}

void BM_Listening(benchmark::State& State) {
    const int rate = int(State.range(0));
    const auto mode = int32_t(State.range(1));
    const bool switching = State.range(2) != 0;
    const QString& input = InputFile(rate);
    TWavFileIn in;
    THighComCalc engine;
    TSoundOut sound(std::make_unique<TInstantDevice>());
    TRunFlags flags;
    TQuietHost host(flags);
    for (auto _ : State) {
        if (!OpenCheckedInput(in, input.toStdString()).empty()) {
            State.SkipWithError("cannot open the input");
            return;
        }
        flags = {};
        flags.Running = true;
        TPlaybackRun run(in, engine, sound, flags, host, nullptr);
        run.Start(mode, 0);
        int buffers = 0;
        while (!run.Finished()) {
            QCoreApplication::processEvents();
            // A/B every 25 buffers: the crossfades cost their part too.
            if (switching && ++buffers % 25 == 0)
                run.SetSource(run.Source() == TListenSource::Decoded ? TListenSource::Input
                                                                     : TListenSource::Decoded);
        }
    }
    State.counters["x_realtime"] =
        benchmark::Counter(AudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The silent run up to a start position: here the end of the file, so the
// whole 10 s are run through the engine before the (empty) playback.
void BM_SeekToTheEnd(benchmark::State& State) {
    const int rate = int(State.range(0));
    const auto mode = int32_t(State.range(1));
    const QString& input = InputFile(rate);
    TWavFileIn in;
    THighComCalc engine;
    TSoundOut sound(std::make_unique<TInstantDevice>());
    TRunFlags flags;
    TQuietHost host(flags);
    for (auto _ : State) {
        if (!OpenCheckedInput(in, input.toStdString()).empty()) {
            State.SkipWithError("cannot open the input");
            return;
        }
        flags = {};
        flags.Running = true;
        TPlaybackRun run(in, engine, sound, flags, host, nullptr);
        run.Start(mode, uint64_t(AudioSeconds * rate));
        if (!run.Finished())
            State.SkipWithError("the run did not end at once");
    }
    State.counters["x_realtime"] =
        benchmark::Counter(AudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SeekToTheEnd)
    ->ArgNames({"rate", "mode"})
    ->Args({96000, 2})
    ->Args({44100, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Listening)
    ->ArgNames({"rate", "mode", "ab"})
    ->Args({96000, 2, 0})
    ->Args({96000, 2, 1})
    ->Args({96000, 1, 0})
    ->Args({48000, 2, 0})
    ->Args({44100, 2, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
