// Listening through a real sound path: the window plays through ALSA's
// default device into a headless PulseAudio server with a null sink, and the
// sink's monitor is recorded (run by listen_pulse.sh, which starts the server).
//
// What was heard is compared with the decode after aligning the recording by
// cross-correlation. The null sink runs at 44100 Hz, 16-bit stereo; a stream
// of that format at unity volume goes through the server unconverted, so the
// recording should equal the decode sample for sample. The tolerance, 2 LSB,
// allows only for a volume factor not quite exactly unity on the way; a gap, a
// repeated or lost buffer, a wrong level or the other A/B signal each give
// errors of hundreds to thousands of LSB. One allowance: the server mixes a
// new stream in at once by rewinding what the sink has rendered but not yet
// played, and the monitor, which has passed that on already, misses the
// stream's first milliseconds (pacat, the server's own player, loses about
// one). So the recording may start up to 20 ms late, with silence in place of
// those frames; from its first sound on it must match.
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "AlsaWaveOut.h"
#include "ListenSupport.h"
#include "SoundOut.h"
#include "WindowFixture.h"

namespace {

constexpr int SinkRate = 44100;
constexpr int Tolerance = 2;                      // LSB, see above
constexpr int64_t StartAllowance = SinkRate / 50; // frames, see above

// Records the null sink's monitor, 16-bit stereo at the sink's rate.
class TRecorder {
public:
    bool Start() {
        const QString sink = qEnvironmentVariable("KALVO_TEST_SINK", "kalvo_listen");
        FProc.start("parec",
                    {"-d", sink + ".monitor", "--raw", "--format=s16le",
                     "--rate=" + QString::number(SinkRate), "--channels=2", "--latency-msec=10"});
        if (!FProc.waitForStarted(5000))
            return false;
        // Recording once the first samples arrive.
        QElapsedTimer t;
        t.start();
        while (FData.size() < SinkRate / 10 * 4 && t.elapsed() < 5000) {
            QTest::qWait(10);
            FData += FProc.readAllStandardOutput();
        }
        return FData.size() >= SinkRate / 10 * 4;
    }
    std::vector<int16_t> Stop() {
        FData += FProc.readAllStandardOutput();
        FProc.terminate();
        FProc.waitForFinished(5000);
        FData += FProc.readAllStandardOutput();
        return Samples16(TBytes(FData.begin(), FData.end()));
    }

private:
    QProcess FProc;
    QByteArray FData;
};

// The offset of Ref in Rec (stereo frames) at which they match best, found
// from the first sample of the left channel above half of Ref's peak and
// refined by cross-correlation over a quarter of a second.
int64_t Align(const std::vector<int16_t>& Rec, const std::vector<int16_t>& Ref) {
    int peak = 0;
    for (size_t i = 0; i < Ref.size(); i += 2)
        peak = std::max(peak, std::abs(int(Ref[i])));
    auto firstLoud = [peak](const std::vector<int16_t>& S) -> int64_t {
        for (size_t i = 0; i < S.size(); i += 2)
            if (2 * std::abs(int(S[i])) > peak)
                return static_cast<int64_t>(i / 2);
        return -1;
    };
    const int64_t inRef = firstLoud(Ref), inRec = firstLoud(Rec);
    if (inRef < 0 || inRec < 0)
        return -1;
    const int64_t coarse = inRec - inRef;
    const int64_t window = SinkRate / 4;
    int64_t best = -1;
    double bestScore = -1e300;
    for (int64_t lag = coarse - SinkRate / 10; lag <= coarse + SinkRate / 10; ++lag) {
        if (lag < 0)
            continue;
        double score = 0;
        for (int64_t k = inRef; k < inRef + window; ++k) {
            const auto r = static_cast<size_t>(2 * (lag + k));
            const auto d = static_cast<size_t>(2 * k);
            if (r >= Rec.size() || d >= Ref.size())
                break;
            score += double(Rec[r]) * Ref[d];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The largest difference between Rec from Lag on and Expected, per frame
// range [From, To) of Expected; -1 when the recording does not reach To.
int Largest(const std::vector<int16_t>& Rec, int64_t Lag, const std::vector<double>& Expected,
            int64_t From, int64_t To, int64_t* Where = nullptr) {
    int largest = 0;
    for (int64_t k = 2 * From; k < 2 * To; ++k) {
        const auto r = static_cast<size_t>(2 * Lag + k);
        if (r >= Rec.size())
            return -1;
        const int e = static_cast<int>(std::lround(std::abs(Rec[r] - Expected[size_t(k)])));
        if (e > largest) {
            largest = e;
            if (Where)
                *Where = k / 2;
        }
    }
    return largest;
}

// Frames from Lag on that the monitor missed: silent in both channels.
int64_t MissedAtStart(const std::vector<int16_t>& Rec, int64_t Lag) {
    int64_t k = 0;
    while (static_cast<size_t>(2 * (Lag + k) + 1) < Rec.size() && Rec[size_t(2 * (Lag + k))] == 0 &&
           Rec[size_t(2 * (Lag + k) + 1)] == 0)
        ++k;
    return k;
}

std::vector<double> AsDoubles(const std::vector<int16_t>& S) {
    return std::vector<double>(S.begin(), S.end());
}

} // namespace

class TListenPulseTest : public TWindowFixture {
    Q_OBJECT

    // A 5 s stereo file, its whole-file decode, mode ii at -6.5 dB.
    QString FInput;
    std::vector<int16_t> FInputSamples, FDecoded;

    void Listen(TForm1& F) {
        ChooseInput(F, FInput);
        F.ModeItems[2]->click();
        F.LevelBar->setValue(-65);
        F.OutPutSoundButton->click();
    }
    static bool Started(TForm1& F) { return F.Playback() && F.Playback()->Active(); }

private slots:
    void initTestCase() {
        FRealSpeaker = true;
        FInput = Write("five.wav", ProgrammeWav(PcmFormat(SinkRate, 2, 16), 5.0));
        const QString decoded = FDir.filePath("five_dec.wav");
        QCOMPARE(DecodeWithCli(KALVO_DECODE_EXE, FInput, decoded, "ii", "-6.5"), 0);
        FDecoded = Samples16(DataChunk(Read(decoded)));
        FInputSamples = Samples16(DataChunk(Read(FInput)));
        QCOMPARE(FDecoded.size(), size_t(2 * 5 * SinkRate));
    }

    // The whole file, in real time, heard as the decode writes it.
    void playsTheDecodeInRealTime() {
        auto f = NewForm();
        Listen(*f);
        TRecorder rec;
        QVERIFY(rec.Start());
        f->StartButton->click();
        QVERIFY2(Started(*f), qPrintable(f->OutputFileLabel->text()));
        QTRY_VERIFY_WITH_TIMEOUT(f->Playback()->Finished(), 15000);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        // The ring running dry at the end is no dropout.
        QCOMPARE(f->Playback()->Dropouts(), uint64_t{0});
        // Paced by the device, not swallowed: 5 s of sound take 5 s, and at
        // most half a second more.
        const uint32_t elapsed = f->Playback()->Result().ElapsedTime;
        QVERIFY2(elapsed >= 4900 && elapsed <= 5500, qPrintable(QString::number(elapsed)));
        qInfo("5 s of sound played in %u ms", elapsed);
        QTest::qWait(300); // the last sound reaches the monitor
        const std::vector<int16_t> heard = rec.Stop();

        const int64_t lag = Align(heard, FDecoded);
        QVERIFY(lag >= 0);
        const int64_t missed = MissedAtStart(heard, lag);
        QVERIFY2(missed <= StartAllowance, qPrintable(QString::number(missed)));
        qInfo("the monitor missed the first %lld frames", static_cast<long long>(missed));
        int64_t where = 0;
        const int largest = Largest(heard, lag, AsDoubles(FDecoded), missed, 5 * SinkRate, &where);
        QVERIFY2(largest >= 0 && largest <= Tolerance,
                 qPrintable(QString("up to %1 LSB off, at frame %2").arg(largest).arg(where)));
        // Nothing was written beside the input and the reference.
        QCOMPARE(QDir(FDir.path()).entryList(QDir::Files).size(), qsizetype{2});
    }

    // Switched to B mid-way (with the key), the input is heard after a
    // crossfade; Abort then stops the sound within a tenth of a second.
    void abSwitchAndAbort() {
        auto f = NewForm();
        Listen(*f);
        TRecorder rec;
        QVERIFY(rec.Start());
        f->StartButton->click();
        QVERIFY2(Started(*f), qPrintable(f->OutputFileLabel->text()));
        auto* alsa = dynamic_cast<TAlsaWaveOut*>(&f->SoundOut1().Device());
        QVERIFY(alsa);
        const TPlaybackRun& run = *f->Playback();
        QTRY_VERIFY_WITH_TIMEOUT(run.FramesHeard() >= uint64_t(1.5 * SinkRate), 5000);
        const auto switchAt = static_cast<int64_t>(run.FramesQueued());
        QTest::keyClick(f.get(), Qt::Key_B);
        QCOMPARE(f->ListenSource(), TListenSource::Input);
        QTRY_VERIFY_WITH_TIMEOUT(run.FramesHeard() >= uint64_t(3.0 * SinkRate), 5000);
        const double playedAtAbort = alsa->FramesPlayedNow();
        f->StartButton->click();
        QVERIFY(run.Finished());
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        QTest::qWait(400);
        const std::vector<int16_t> heard = rec.Stop();

        const int64_t lag = Align(heard, FDecoded);
        QVERIFY(lag >= 0);
        // What should have been heard: the decode, a linear crossfade of
        // CrossfadeFrames() frames, then the input.
        const int64_t fade = run.CrossfadeFrames();
        std::vector<double> expected(FDecoded.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i / 2) - switchAt;
            const double g = j < 0 ? 1.0 : std::max(0.0, double(fade - 1 - j) / double(fade));
            expected[i] = g * FDecoded[i] + (1 - g) * FInputSamples[i];
        }
        int64_t where = 0;
        const int64_t missed = MissedAtStart(heard, lag);
        QVERIFY2(missed <= StartAllowance, qPrintable(QString::number(missed)));
        const int before = Largest(heard, lag, expected, missed, switchAt, &where);
        QVERIFY2(before >= 0 && before <= Tolerance,
                 qPrintable(QString("A: %1 LSB at frame %2").arg(before).arg(where)));
        const auto stopped = static_cast<int64_t>(playedAtAbort);
        const int after = Largest(heard, lag, expected, switchAt, stopped - SinkRate / 10, &where);
        QVERIFY2(after >= 0 && after <= Tolerance + 1,
                 qPrintable(QString("B: %1 LSB at frame %2").arg(after).arg(where)));
        // The input and the decode differ by far more than the tolerance here.
        QVERIFY(Largest(heard, lag, AsDoubles(FDecoded), switchAt + fade, stopped - SinkRate / 10) >
                100);

        // The last sound recorded lies within 0.1 s of where the device was
        // when Abort was pressed.
        int64_t last = -1;
        for (size_t i = heard.size(); i-- > 0;)
            if (heard[i] != 0) {
                last = static_cast<int64_t>(i / 2) - lag;
                break;
            }
        QVERIFY2(last <= stopped + SinkRate / 10,
                 qPrintable(QString("sound until frame %1, Abort at %2").arg(last).arg(stopped)));
        QVERIFY2(last >= stopped - SinkRate / 10,
                 qPrintable(QString("sound until frame %1, Abort at %2").arg(last).arg(stopped)));
    }

    // The window's thread stalled for longer than is queued ahead: the
    // device runs dry, the gap is heard, and the status counts it.
    void aStallIsADropout() {
        auto f = NewForm();
        Listen(*f);
        f->StartButton->click();
        QVERIFY2(Started(*f), qPrintable(f->DoneLabel->text()));
        const TPlaybackRun& run = *f->Playback();
        QTRY_VERIFY_WITH_TIMEOUT(run.FramesHeard() >= uint64_t(SinkRate), 5000);
        QCOMPARE(run.Dropouts(), uint64_t{0});
        QThread::msleep(400);
        QTRY_VERIFY_WITH_TIMEOUT(run.Dropouts() >= 1, 2000);
        QVERIFY2(f->DoneLabel->text().startsWith("Playing A (decoded), ") &&
                     f->DoneLabel->text().contains("dropout"),
                 qPrintable(f->DoneLabel->text()));
        f->StartButton->click();
        QVERIFY(run.Finished());
        QVERIFY2(f->DoneLabel->text().startsWith("aborted, "), qPrintable(f->DoneLabel->text()));
    }

    // A rate or format the sink does not have is converted on the way and
    // keeps its speed: a 1 kHz tone heard as B stays at 1 kHz, in real time.
    void convertedFormatsKeepTheirPitch_data() {
        QTest::addColumn<int>("Rate");
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("Bits");
        QTest::addColumn<bool>("Float");
        QTest::newRow("48 kHz float mono") << 48000 << 1 << 32 << true;
        QTest::newRow("96 kHz 24-bit stereo") << 96000 << 2 << 24 << false;
    }
    void convertedFormatsKeepTheirPitch() {
        QFETCH(int, Rate);
        QFETCH(int, Channels);
        QFETCH(int, Bits);
        QFETCH(bool, Float);
        std::vector<double> tone(size_t(2 * Rate));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / Rate);
        const QString in = Write(
            "tone.wav",
            SignalWavBytes(PcmFormat(uint32_t(Rate), uint16_t(Channels), uint16_t(Bits),
                                     Float ? TSampleEncoding::Float : TSampleEncoding::Integer),
                           tone, tone));
        auto f = NewForm();
        ChooseInput(*f, in);
        f->OutPutSoundButton->click();
        f->ABButton->click();
        QCOMPARE(f->ListenSource(), TListenSource::Input);
        TRecorder rec;
        QVERIFY(rec.Start());
        f->StartButton->click();
        QVERIFY2(Started(*f), qPrintable(f->OutputFileLabel->text()));
        QTRY_VERIFY_WITH_TIMEOUT(f->Playback()->Finished(), 10000);
        const uint32_t elapsed = f->Playback()->Result().ElapsedTime;
        QVERIFY2(elapsed >= 1900 && elapsed <= 2500, qPrintable(QString::number(elapsed)));
        QTest::qWait(300);
        const std::vector<int16_t> heard = rec.Stop();

        // Rising zero crossings of the left channel over the middle second.
        size_t first = 0;
        while (first < heard.size() && std::abs(heard[first]) < 8000)
            first += 2;
        QVERIFY(first + 2 * 1.5 * SinkRate < heard.size());
        const size_t from = first + size_t(2 * 0.25 * SinkRate);
        const size_t to = from + size_t(2 * SinkRate);
        int crossings = 0;
        for (size_t i = from + 2; i < to; i += 2)
            crossings += heard[i - 2] < 0 && heard[i] >= 0;
        QVERIFY2(std::abs(crossings - 1000) <= 2, qPrintable(QString::number(crossings)));
    }
};

QTEST_MAIN(TListenPulseTest)
#include "ListenPulseTest.moc"
