// Listening in real time through the main window and the system's default
// sound device, measured (run it on a desktop, or inside
// tests/ui/listen_pulse.sh, which provides a headless sound server):
//   kalvo-listen-realtime [--rate R] [--bits B] [--mode M] [--seconds S]
//                         [--changes N] [--record] [--shot FILE.png]
// Plays S seconds of stereo programme material in mode M and prints
// - the CPU share of the program (all its threads: window, device worker,
//   sound-server client) and of the window's thread alone, over the playback;
// - for N changes, alternately A/B and a level step, made while it plays: the
//   latency to the sound as the device reports it (what was queued ahead of
//   the change, plus the device's own delay, which a sound server makes
//   include its latency);
// - with --record (16-bit 44.1 kHz only, the test server's null sink), the
//   same latency end to end: the time from the change until the monitor of
//   the sink delivers the change's first frame to a recorder. It includes the
//   recorder's own delay, so it is an upper bound.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "AlsaWaveOut.h"
#include "Main.h"
#include "SampleConversion.h"
#include "SignalReader.h"
#include "SignalWav.h"
#include "SoundOut.h"
#include "highcomcalc.h"
#include "programme.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point From, TClock::time_point To) {
    return std::chrono::duration<double>(To - From).count();
}

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// CPU seconds of another process (the test's sound server), or -1.
double OtherCpu(const QString& Pid) {
    QFile f("/proc/" + Pid + "/stat");
    if (Pid.isEmpty() || !f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name in parentheses; utime and stime are 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The window's desktop, with the input answered.
class TScriptedPlatform : public TQtPlatform {
public:
    QString Input;
    std::optional<QString> RunOpenDialog(QWidget*, const TFileDialogSetup&) override {
        return Input;
    }
};

// Records the test server's null sink, noting when each piece arrives.
class TRecorder {
public:
    std::vector<char> Data;
    std::vector<std::pair<size_t, TClock::time_point>> Arrivals; // bytes so far, when

    bool Start() {
        QObject::connect(&FProc, &QProcess::readyReadStandardOutput, [this] { Take(); });
        const QString sink = qEnvironmentVariable("KALVO_TEST_SINK", "kalvo_listen");
        FProc.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=44100",
                              "--channels=2", "--latency-msec=5"});
        return FProc.waitForStarted(5000);
    }
    void Stop() {
        Take();
        FProc.terminate();
        FProc.waitForFinished(5000);
    }
    // When frame Frame (stereo, 16-bit) had arrived.
    std::optional<TClock::time_point> ArrivalOf(int64_t Frame) const {
        for (const auto& [bytes, when] : Arrivals)
            if (int64_t(bytes) >= 4 * (Frame + 1))
                return when;
        return std::nullopt;
    }

private:
    void Take() {
        const QByteArray b = FProc.readAllStandardOutput();
        if (b.isEmpty())
            return;
        Data.insert(Data.end(), b.begin(), b.end());
        Arrivals.emplace_back(Data.size(), TClock::now());
    }
    QProcess FProc;
};

// The first Seconds of the decode of Path, 16-bit stereo, at the window's level.
std::vector<int16_t> DecodeStart(const QString& Path, int32_t Mode, double Level, double Secs) {
    TSignalReader reader;
    if (!reader.Open(Path.toStdString()).empty())
        return {};
    THighComCalc engine;
    engine.Configure(int32_t(reader.Rate()), 2, Mode);
    engine.SetLevel(Level);
    std::vector<int16_t> out;
    std::vector<double> l(9600), r(9600);
    std::vector<uint8_t> bytes(9600 * 4);
    while (out.size() < size_t(2 * Secs * reader.Rate())) {
        const uint32_t n = reader.Next();
        if (n == 0)
            break;
        engine.Process(reader.Channel(0), reader.Channel(1), l.data(), r.data(), n);
        PackBlock({4, 2, 1}, l.data(), r.data(), bytes.data(), n * 4, n);
        for (uint32_t i = 0; i < 2 * n; ++i)
            out.push_back(int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    return out;
}

// Where Ref starts in Rec (frames), by cross-correlating the left channel
// near Ref's first loud sample.
int64_t Align(const std::vector<int16_t>& Rec, const std::vector<int16_t>& Ref) {
    int peak = 0;
    for (size_t i = 0; i < Ref.size(); i += 2)
        peak = std::max(peak, std::abs(int(Ref[i])));
    auto firstLoud = [peak](const std::vector<int16_t>& S) -> int64_t {
        for (size_t i = 0; i < S.size(); i += 2)
            if (2 * std::abs(int(S[i])) > peak)
                return int64_t(i / 2);
        return -1;
    };
    const int64_t inRef = firstLoud(Ref), inRec = firstLoud(Rec);
    if (inRef < 0 || inRec < 0)
        return -1;
    int64_t best = -1;
    double bestScore = -1e300;
    for (int64_t lag = std::max<int64_t>(0, inRec - inRef - 4410); lag <= inRec - inRef + 4410;
         ++lag) {
        double score = 0;
        for (int64_t k = inRef;
             k < inRef + 11025 && size_t(2 * (lag + k)) < Rec.size() && size_t(2 * k) < Ref.size();
             ++k)
            score += double(Rec[size_t(2 * (lag + k))]) * Ref[size_t(2 * k)];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

struct TChange {
    bool AB;
    TClock::time_point When;
    uint64_t Frame;  // the first frame the change applies to
    double Reported; // s, by the device
    double EndToEnd = -1;
};

void Summary(const char* What, const std::vector<double>& V) {
    if (V.empty())
        return;
    std::vector<double> s = V;
    std::sort(s.begin(), s.end());
    double sum = 0;
    for (double v : s)
        sum += v;
    std::printf("%s: mean %.0f ms, median %.0f ms, max %.0f ms (%zu changes)\n", What,
                1000 * sum / double(s.size()), 1000 * s[s.size() / 2], 1000 * s.back(), s.size());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rate = 96000, bits = 24, mode = 2, changes = 20;
    double seconds = 20;
    bool record = false;
    QString shot;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--rate")
            rate = next.toInt(), ++i;
        else if (a == "--bits")
            bits = next.toInt(), ++i;
        else if (a == "--mode")
            mode = next.toInt(), ++i;
        else if (a == "--seconds")
            seconds = next.toDouble(), ++i;
        else if (a == "--changes")
            changes = next.toInt(), ++i;
        else if (a == "--record")
            record = true;
        else if (a == "--shot")
            shot = next, ++i;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 2;
        }
    }
    if (record && (rate != 44100 || bits != 16)) {
        std::fprintf(stderr, "--record needs --rate 44100 --bits 16 (the sink's format)\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString input = dir.filePath("side_a.wav");
    const TProgramme p = MakeProgramme(uint32_t(rate), seconds, 21);
    if (WriteSignalWav(input.toStdString(), PcmFormat(uint32_t(rate), 2, uint16_t(bits)), p.Left,
                       p.Right)
            .Error != 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
        return 1;
    }

    auto platform = std::make_unique<TScriptedPlatform>();
    platform->Input = input;
    TForm1 form(std::move(platform));
    if (!shot.isEmpty())
        form.show();
    form.InputFileButtonClick();
    form.ModeItems[mode]->click();
    form.LevelBar->setValue(-100);
    form.OutPutSoundButtonClick();

    TRecorder recorder;
    if (record && !recorder.Start()) {
        std::fprintf(stderr, "cannot record the sink's monitor (parec)\n");
        return 1;
    }
    if (record)
        QThread::msleep(300);

    const auto start = TClock::now();
    const QString server = qEnvironmentVariable("KALVO_TEST_SERVER_PID");
    const double cpu0 = ProcessCpu(), thread0 = ThreadCpu(), server0 = OtherCpu(server);
    form.StartButtonClick();
    const TPlaybackRun* run = form.Playback();
    if (!run || !run->Active()) {
        std::fprintf(stderr, "no sound: %s\n", qPrintable(form.DoneLabel->text()));
        return 1;
    }
    auto* alsa = dynamic_cast<TAlsaWaveOut*>(&form.SoundOut1().Device());

    // Changes at about 1 s intervals from 2 s on, at uneven moments.
    std::vector<TChange> made;
    const double spacing = std::max(0.3, (seconds - 3.0) / std::max(1, changes));
    double nextAt = 2.0 + 0.37 * spacing;
    bool shotTaken = shot.isEmpty();
    bool level = false;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double heard = double(run->FramesHeard()) / rate;
        if (!shotTaken && heard >= 1.5) {
            const QPixmap pic = form.screen()->grabWindow(form.winId());
            shotTaken = true;
            std::printf("%s %s\n", pic.save(shot) ? "wrote" : "could not write", qPrintable(shot));
        }
        if (int(made.size()) >= changes || heard < nextAt || run->Finished())
            return;
        TChange c;
        c.AB = !level;
        c.When = TClock::now();
        c.Frame = run->FramesQueued();
        c.Reported = alsa ? (double(c.Frame) - alsa->FramesPlayedNow()) / rate : -1;
        if (c.AB)
            form.ABButton->click();
        else
            form.LevelBar->setValue(form.LevelBar->value() == -100 ? -95 : -100);
        made.push_back(c);
        level = !level;
        // Uneven spacing, so that changes fall anywhere within a buffer.
        nextAt += spacing * (0.8 + 0.4 * double((made.size() * 7) % 11) / 10.0);
    });
    // The program's own event loop, as the window runs it; the tick ends it.
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (run->Finished())
            loop.quit();
    });
    tick.start();
    loop.exec();
    const auto end = TClock::now();
    const double cpu = ProcessCpu() - cpu0, thread = ThreadCpu() - thread0;
    const double serverCpu = server0 < 0 ? -1 : OtherCpu(server) - server0;
    tick.stop();

    const double wall = Seconds(start, end);
    if (run->Result().Status != TRunStatus::Done) {
        std::fprintf(stderr, "the run ended with: %s\n", run->Result().Message.c_str());
        return 1;
    }
    std::printf("played %.1f s of %d Hz %d-bit stereo, mode %d, in %.2f s\n", seconds, rate, bits,
                mode, wall);
    std::printf("CPU share: program %.2f %% of one core, window thread %.2f %%\n", 100 * cpu / wall,
                100 * thread / wall);
    if (serverCpu >= 0)
        std::printf("           the sound server meanwhile: %.2f %% (its conversion to the sink)\n",
                    100 * serverCpu / wall);

    std::vector<double> reported, endToEnd;
    for (const TChange& c : made)
        reported.push_back(c.Reported);
    if (record) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 400)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        recorder.Stop();
        std::vector<int16_t> rec(recorder.Data.size() / 2);
        for (size_t i = 0; i < rec.size(); ++i)
            rec[i] =
                int16_t(uint8_t(recorder.Data[2 * i]) | uint8_t(recorder.Data[2 * i + 1]) << 8);
        const std::vector<int16_t> ref = DecodeStart(input, mode, -10.0, 1.5);
        const int64_t lag = Align(rec, ref);
        if (lag < 0) {
            std::fprintf(stderr, "could not find the sound in the recording\n");
            return 1;
        }
        for (TChange& c : made)
            if (auto when = recorder.ArrivalOf(lag + int64_t(c.Frame)))
                endToEnd.push_back(Seconds(c.When, *when));
        // The same path for the first sound: from Start (which opens the
        // device and queues the first buffers) to its first frame recorded.
        if (auto when = recorder.ArrivalOf(lag))
            std::printf("from Start to the first frame recorded: %.0f ms\n",
                        1000 * Seconds(start, *when));
    }
    Summary("latency from a change to the sound, as the device reports it", reported);
    Summary("latency from a change to the sink's monitor, recorded (upper bound)", endToEnd);
    return 0;
}
