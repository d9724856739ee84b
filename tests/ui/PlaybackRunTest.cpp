// The playback run against the fake sound device: the test plays the queued
// buffers itself and so sets the pace. What is heard is compared with the
// bytes a whole-file decode by kalvo-decode writes (the device gets the
// file's own sample format, packed as a file is), so "equal" means equal.
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <string>

#include "DecodeRun.h"
#include "FakeSpeaker.h"
#include "ListenSupport.h"
#include "PlaybackRun.h"
#include "SignalReader.h"
#include "SoundOut.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "decodemode.h"
#include "highcomcalc.h"

namespace {

constexpr double Level = -6.5;

// The host as the window is to a run: flags it sets on Abort, texts it shows.
class THost : public TRunHost {
public:
    TRunFlags& Flags;
    std::string Status, Time;
    int Ended = 0;
    int Pumps = 0;
    std::vector<uint64_t> Done; // BlockDone's bytes, in order
    std::function<void(int)> OnPump;

    explicit THost(TRunFlags& F) : Flags(F) {}
    void ProcessMessages() override {
        ++Pumps;
        if (OnPump)
            OnPump(Pumps);
        QCoreApplication::processEvents();
    }
    void ShowTime(std::string_view Text) override { Time = Text; }
    void ShowStatus(std::string_view Text) override { Status = Text; }
    void RunEnded() override {
        ++Ended;
        Flags.Abort();
    }
    void BlockDone(uint64_t BytesDone, uint64_t) override { Done.push_back(BytesDone); }
};

// The window's meters: what reached them, and when.
class TMeters : public TMeterSink {
public:
    int Readings = 0;
    int Repaints = 0;
    std::string Caption[4];
    void SetReading(int Bar, int, std::string_view Text) override {
        ++Readings;
        Caption[Bar - 1] = Text;
    }
    void RepaintLabels(bool) override { ++Repaints; }
};

// A run of one input on the fake device, with the window's parts.
struct TRig {
    std::shared_ptr<TSpeakerLog> Log = std::make_shared<TSpeakerLog>();
    TWavFileIn In;
    THighComCalc Engine;
    TSoundOut Sound{std::make_unique<TFakeSpeaker>(Log)};
    TRunFlags Flags;
    THost Host{Flags};
    TMeters Meters;
    std::unique_ptr<TPlaybackRun> Run;
    std::string OpenError;

    explicit TRig(const QString& Path) {
        OpenError = OpenCheckedInput(In, Path.toStdString());
        Engine.SetMeterSink(&Meters);
        Engine.SetLevel(Level);
        Run = std::make_unique<TPlaybackRun>(In, Engine, Sound, Flags, Host, &Meters);
    }
    TPlaybackRun::TStart Start(int32_t Mode, uint64_t From = 0,
                               TListenSource Source = TListenSource::Decoded) {
        Flags = {};
        Flags.Running = true;
        return Run->Start(Mode, From, Source);
    }
};

QString ModeName(int32_t Mode) {
    return QString::fromUtf8(DecodeModes[size_t(Mode)].Name.data(),
                             qsizetype(DecodeModes[size_t(Mode)].Name.size()));
}

// What the window's decode to a file gives for Path, Mode at Level: the
// run's result and the data it wrote.
struct TFileDecode {
    TRunResult Result;
    TBytes Data;
};
TFileDecode DecodeToFile(const QString& Path, const QString& Out, int32_t Mode) {
    TWavFileIn in;
    if (!OpenCheckedInput(in, Path.toStdString()).empty())
        return {};
    TWavFileOut out;
    if (!out.OpenFile(Out.toStdString()))
        return {};
    THighComCalc engine;
    engine.SetLevel(Level);
    TRunFlags flags;
    flags.Running = true;
    THost host(flags);
    TDecodeRun run(in, out, engine, flags, host);
    TFileDecode d;
    d.Result = run.StartProcess(Mode);
    QFile f(Out);
    f.open(QIODevice::ReadOnly);
    const QByteArray b = f.readAll();
    d.Data = DataChunk(TBytes(b.begin(), b.end()));
    return d;
}

} // namespace

Q_DECLARE_METATYPE(TAudioFormat)

class TPlaybackRunTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    QString Write(const QString& Name, const TBytes& Bytes) {
        const QString path = FDir.filePath(Name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(reinterpret_cast<const char*>(Bytes.data()), qint64(Bytes.size()));
        return path;
    }
    static TBytes ReadFile(const QString& Path) {
        QFile f(Path);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        return TBytes(b.begin(), b.end());
    }
    // The data bytes a whole-file decode of Path writes.
    TBytes Decoded(const QString& Path, int32_t Mode) {
        const QString out = Path + ".dec.wav";
        if (DecodeWithCli(KALVO_DECODE_EXE, Path, out, ModeName(Mode), QString::number(Level)) != 0)
            return {};
        return DataChunk(ReadFile(out));
    }
    static TBytes Tail(const TBytes& B, size_t From) {
        return From >= B.size() ? TBytes{} : TBytes(B.begin() + std::ptrdiff_t(From), B.end());
    }

private slots:
    // Each played buffer is refilled once: never more than BuffersAhead are
    // queued, none is lost or repeated, also when the window handles the
    // device's reports late, several at a time.
    void pacing_data() {
        QTest::addColumn<TAudioFormat>("Format");
        QTest::addColumn<int>("Mode");
        QTest::addColumn<double>("Seconds");
        QTest::addColumn<int>("PlayedPerRound");
        QTest::newRow("44.1 kHz 16-bit stereo, II") << PcmFormat(44100, 2, 16) << 2 << 1.03 << 1;
        QTest::newRow("48 kHz 24-bit mono, early") << PcmFormat(48000, 1, 24) << 0 << 0.77 << 1;
        QTest::newRow("96 kHz float stereo, later")
            << PcmFormat(96000, 2, 32, TSampleEncoding::Float) << 1 << 0.61 << 1;
        QTest::newRow("44.1 kHz 32-bit stereo, II") << PcmFormat(44100, 2, 32) << 2 << 0.5 << 1;
        QTest::newRow("192 kHz 24-bit stereo, II") << PcmFormat(192000, 2, 24) << 2 << 0.37 << 1;
        QTest::newRow("88.2 kHz 16-bit mono, later") << PcmFormat(88200, 1, 16) << 1 << 0.43 << 1;
        QTest::newRow("32 kHz 16-bit stereo, early") << PcmFormat(32000, 2, 16) << 0 << 0.66 << 1;
        QTest::newRow("busy window: 3 reports at once")
            << PcmFormat(44100, 2, 16) << 2 << 1.03 << 3;
        QTest::newRow("busy window: all 4 at once") << PcmFormat(48000, 2, 16) << 1 << 0.9 << 4;
    }
    void pacing() {
        QFETCH(TAudioFormat, Format);
        QFETCH(int, Mode);
        QFETCH(double, Seconds);
        QFETCH(int, PlayedPerRound);
        const QString in = Write("pacing.wav", ProgrammeWav(Format, Seconds));
        const TBytes expected = Decoded(in, Mode);
        QVERIFY(!expected.empty());
        TRig rig(in);
        QVERIFY(rig.OpenError.empty());
        QCOMPARE(rig.Start(Mode), TPlaybackRun::TStart::Playing);
        // Four buffers of 25 ms in the file's own format, none played yet.
        QCOMPARE(rig.Log->Format.SampleRate, Format.SampleRate);
        QCOMPARE(rig.Log->Format.Channels, Format.Channels);
        QCOMPARE(rig.Log->Format.BitsPerSample, Format.BitsPerSample);
        QVERIFY(rig.Log->Format.Encoding == Format.Encoding);
        QCOMPARE(rig.Log->Pending.size(), size_t(TPlaybackRun::BuffersAhead));
        const uint32_t bufferBytes =
            Format.SampleRate * TPlaybackRun::BufferTime / 1000 * Format.BlockAlign();
        QCOMPARE(rig.Log->Pending.front()->BufferLength, bufferBytes);
        QVERIFY(rig.Log->Heard.empty());

        PlayToTheEnd(*rig.Log, PlayedPerRound);
        QVERIFY(rig.Run->Finished());
        QCOMPARE(rig.Log->MostPending, size_t(TPlaybackRun::BuffersAhead));
        QCOMPARE(rig.Log->Heard.size(), expected.size());
        QVERIFY(rig.Log->Heard == expected);
        const size_t buffers = (expected.size() + bufferBytes - 1) / bufferBytes;
        QCOMPARE(rig.Log->Writes, int(buffers));
        QCOMPARE(rig.Log->Lengths.back(), uint32_t(expected.size() - (buffers - 1) * bufferBytes));
        QCOMPARE(rig.Host.Status, std::string("Done"));
        QCOMPARE(rig.Host.Ended, 1);
        QVERIFY(!rig.In.IsOpen());
        QVERIFY(!rig.Log->Open);
        QCOMPARE(rig.Run->FramesHeard(), uint64_t(expected.size() / Format.BlockAlign()));
    }

    // Heard from a start position: that part of a whole-file decode, exactly;
    // the engine runs silently up to there, a block at a time, and the
    // meters stay still until the first buffer is heard.
    void startPosition_data() {
        QTest::addColumn<qulonglong>("StartFrame");
        QTest::addColumn<int>("Mode");
        QTest::newRow("the beginning") << qulonglong(0) << 2;
        QTest::newRow("inside the first block") << qulonglong(1234) << 2;
        QTest::newRow("a block boundary") << qulonglong(3 * 4410) << 2;
        QTest::newRow("between blocks, early") << qulonglong(5 * 4410 + 2999) << 0;
        QTest::newRow("inside the last block") << qulonglong(11 * 4410 + 100) << 1;
        QTest::newRow("the last frame") << qulonglong(52919) << 2;
        QTest::newRow("the end") << qulonglong(52920) << 2;
        QTest::newRow("past the end") << qulonglong(99999) << 2;
    }
    void startPosition() {
        QFETCH(qulonglong, StartFrame);
        QFETCH(int, Mode);
        const QString in = Write("start.wav", ProgrammeWav(PcmFormat(44100, 2, 16), 1.2, 9));
        const TBytes whole = Decoded(in, Mode);
        QCOMPARE(whole.size(), size_t(52920 * 4));
        TRig rig(in);
        const TPlaybackRun::TStart s = rig.Start(Mode, StartFrame);
        QCOMPARE(rig.Meters.Readings, 0);
        if (StartFrame >= 52920) {
            // Nothing to play: the run ends at once.
            QCOMPARE(s, TPlaybackRun::TStart::Ended);
            QCOMPARE(rig.Host.Status, std::string("Done"));
            QCOMPARE(rig.Log->Writes, 0);
            QCOMPARE(rig.Host.Ended, 1);
            return;
        }
        QCOMPARE(s, TPlaybackRun::TStart::Playing);
        // The seek ran the engine over whole blocks, pumping events after each.
        QCOMPARE(rig.Host.Pumps, int(StartFrame / 4410));
        PlayToTheEnd(*rig.Log);
        QVERIFY(rig.Log->Heard == Tail(whole, size_t(StartFrame) * 4));
        QVERIFY(rig.Meters.Repaints > 0);
        QCOMPARE(rig.Host.Done.back(), uint64_t(whole.size()));
    }

    // A/B: exactly the decode before the switch, a linear crossfade of
    // CrossfadeFrames(), then exactly the input; the engine keeps decoding
    // meanwhile, so switching back lands on the whole-file decode exactly.
    void abCrossfade_data() {
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("FirstSwitch"); // buffers heard before it
        QTest::addColumn<int>("SecondSwitch");
        QTest::addColumn<bool>("StartInB");
        QTest::newRow("A to B to A, stereo") << 2 << 3 << 9 << false;
        QTest::newRow("B to A to B, stereo") << 2 << 2 << 6 << true;
        QTest::newRow("A to B to A, mono") << 1 << 5 << 7 << false;
        QTest::newRow("switch at the first buffer") << 2 << 0 << 4 << false;
    }
    void abCrossfade() {
        QFETCH(int, Channels);
        QFETCH(int, FirstSwitch);
        QFETCH(int, SecondSwitch);
        QFETCH(bool, StartInB);
        const TAudioFormat format = PcmFormat(44100, uint32_t(Channels), 16);
        // Quiet enough that the decode never clips: the mix of two 16-bit
        // samples then stands for the mix of the unrounded signals.
        const QString in = Write("ab.wav", ProgrammeWav(format, 0.6, 7, 0.5));
        const TBytes decoded = Decoded(in, 2);
        const TBytes input = DataChunk(ReadFile(in));
        QCOMPARE(input.size(), decoded.size());
        for (size_t i = 0; i + 1 < decoded.size(); i += 2) {
            const int v = static_cast<int16_t>(decoded[i] | decoded[i + 1] << 8);
            QVERIFY(v > -32768 && v < 32767);
        }
        TRig rig(in);
        const TListenSource first = StartInB ? TListenSource::Input : TListenSource::Decoded;
        const TListenSource second = StartInB ? TListenSource::Decoded : TListenSource::Input;
        QCOMPARE(rig.Start(2, 0, first), TPlaybackRun::TStart::Playing);
        std::vector<uint64_t> switches;
        for (int heard = 0;; ++heard) {
            if (heard == FirstSwitch || heard == SecondSwitch) {
                switches.push_back(rig.Run->FramesQueued());
                rig.Run->SetSource(heard == FirstSwitch ? second : first);
            }
            if (Play(*rig.Log) == 0)
                break;
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        QVERIFY(rig.Run->Finished());
        QCOMPARE(rig.Log->Heard.size(), decoded.size());

        // Frame by frame what should be heard: g = 1 the decode, 0 the input.
        const int64_t fade = rig.Run->CrossfadeFrames();
        QCOMPARE(fade, int64_t(44100 * TPlaybackRun::CrossfadeTime / 1000));
        const size_t align = size_t(2 * Channels);
        int worstFade = 0;
        for (size_t k = 0; k < decoded.size() / align; ++k) {
            double g = StartInB ? 0.0 : 1.0;
            for (size_t s = 0; s < switches.size(); ++s) {
                const int64_t j = int64_t(k) - int64_t(switches[s]);
                if (j < 0)
                    break;
                const double target = (s == 0) == StartInB ? 1.0 : 0.0;
                const double step = std::min<double>(double(j + 1), double(fade)) / double(fade);
                g = target == 1.0 ? step : 1.0 - step;
            }
            for (size_t c = 0; c < size_t(Channels); ++c) {
                const size_t at = k * align + 2 * c;
                auto value = [&](const std::vector<uint8_t>& B) {
                    return static_cast<int16_t>(B[at] | B[at + 1] << 8);
                };
                const int heard = value(rig.Log->Heard);
                if (g == 1.0 || g == 0.0) {
                    // Away from a crossfade: the very bytes of one signal.
                    const int want = value(g == 1.0 ? decoded : input);
                    if (heard != want)
                        QFAIL(qPrintable(
                            QString("frame %1: %2, not %3").arg(k).arg(heard).arg(want)));
                    continue;
                }
                // In it: the mix, within the 16-bit rounding of its parts.
                const double mix = g * value(decoded) + (1 - g) * value(input);
                worstFade = std::max(worstFade, int(std::ceil(std::abs(heard - mix))));
            }
        }
        QVERIFY2(worstFade <= 2, qPrintable(QString::number(worstFade)));
    }

    // Abort: the device drops what it holds at once and gets nothing more;
    // what was heard is the start of the decode; the run says "aborted".
    // While seeking, Abort ends the run after the block in hand, before any
    // sound.
    void abort_data() {
        QTest::addColumn<int>("HeardBeforeAbort"); // -1: during the seek
        QTest::newRow("before any buffer is heard") << 0;
        QTest::newRow("after one buffer") << 1;
        QTest::newRow("after seven buffers") << 7;
        QTest::newRow("while seeking") << -1;
    }
    void abort() {
        QFETCH(int, HeardBeforeAbort);
        const QString in = Write("abort.wav", ProgrammeWav(PcmFormat(44100, 2, 16), 1.0, 11));
        const TBytes whole = Decoded(in, 1);
        TRig rig(in);
        if (HeardBeforeAbort < 0) {
            rig.Host.OnPump = [&](int Pump) {
                if (Pump == 2) {
                    rig.Flags.Abort();
                    rig.Run->Abort();
                }
            };
            QCOMPARE(rig.Start(1, 6 * 4410), TPlaybackRun::TStart::Ended);
            QCOMPARE(rig.Host.Pumps, 2);
            QCOMPARE(rig.Host.Status, std::string("aborted"));
            QCOMPARE(rig.Log->Writes, 0);
            QVERIFY(!rig.Log->Open && !rig.In.IsOpen());
            return;
        }
        QCOMPARE(rig.Start(1), TPlaybackRun::TStart::Playing);
        for (int i = 0; i < HeardBeforeAbort; ++i) {
            Play(*rig.Log);
            QCoreApplication::processEvents();
        }
        const size_t heard = rig.Log->Heard.size();
        rig.Flags.Abort(); // the window's Abort button
        rig.Run->Abort();
        QVERIFY(rig.Run->Finished());
        QCOMPARE(rig.Log->Resets, 1);
        QVERIFY(rig.Log->Pending.empty());
        QCOMPARE(rig.Log->WritesAfterReset, 0);
        QVERIFY(!rig.Log->Open);
        QCOMPARE(rig.Host.Status, std::string("aborted"));
        QCOMPARE(rig.Host.Ended, 0);
        QVERIFY(!rig.In.IsOpen());
        // Late reports change nothing.
        QCoreApplication::processEvents();
        QCOMPARE(rig.Log->Heard.size(), heard);
        QVERIFY(rig.Log->Heard == TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(heard)));
        QCOMPARE(rig.Run->Result().Status, TRunStatus::Aborted);
    }

    // The end of the data ends the run once its last buffer is heard, however
    // the data ends.
    void endOfFile_data() {
        QTest::addColumn<int>("Frames");
        QTest::addColumn<int>("ExtraBytes"); // a last frame cut short
        QTest::newRow("less than a buffer") << 100 << 0;
        QTest::newRow("exactly four buffers") << 4 * 1102 << 0;
        QTest::newRow("one frame more than a block") << 4411 << 0;
        QTest::newRow("no whole frame") << 0 << 2;
        QTest::newRow("a cut frame at the end") << 3000 << 2;
    }
    void endOfFile() {
        QFETCH(int, Frames);
        QFETCH(int, ExtraBytes);
        TProgramme p = MakeProgramme(44100, 1.0, 3);
        p.Left.resize(size_t(Frames));
        p.Right.resize(size_t(Frames));
        TBytes data = DataChunk(SignalWavBytes(PcmFormat(44100, 2, 16), p.Left, p.Right));
        data.insert(data.end(), size_t(ExtraBytes), uint8_t{0x55});
        const QString in = Write(
            "end.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", data)}));
        TRig rig(in);
        QVERIFY2(rig.OpenError.empty(), rig.OpenError.c_str());
        const TPlaybackRun::TStart s = rig.Start(2);
        PlayToTheEnd(*rig.Log);
        QVERIFY(rig.Run->Finished());
        QCOMPARE(s, Frames == 0 ? TPlaybackRun::TStart::Ended : TPlaybackRun::TStart::Playing);
        QCOMPARE(rig.Log->Heard.size(), size_t(Frames) * 4); // whole frames only
        QCOMPARE(rig.Host.Status, std::string("Done"));
        QCOMPARE(rig.Host.Ended, 1);
        QVERIFY(!rig.Log->Open && !rig.In.IsOpen());
        QVERIFY(rig.Flags.EndOfInput);
    }

    // An input that cannot be read to its end ends listening as it ends a
    // decode to a file, with the same outcome and words (a damaged FLAC
    // stream: an error; one cut short: "input ends early"; never "Done"),
    // after the same frames were heard.
    void inputNotReadWhole_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Suffix");
        QTest::addColumn<qulonglong>("StartFrame");
        QTest::addColumn<QString>("Says"); // how the decode's status starts
        auto bytes = [](const TBytes& B) {
            return QByteArray(reinterpret_cast<const char*>(B.data()), qsizetype(B.size()));
        };
        const size_t whole = ProgrammeFlac(1.2, 8).size();
        const QString early = QStringLiteral("input ends early: ");
        const QString error = QString::fromUtf8(ReadErrorText.data(), ReadErrorText.size());
        QTest::newRow("FLAC whole")
            << bytes(ProgrammeFlac(1.2, 8)) << ".flac" << qulonglong(0) << QStringLiteral("Done");
        QTest::newRow("FLAC damaged")
            << bytes(DamagedProgrammeFlac(1.2, 8)) << ".flac" << qulonglong(0) << error;
        QTest::newRow("FLAC damaged, start before the damage")
            << bytes(DamagedProgrammeFlac(1.2, 8)) << ".flac" << qulonglong(4410) << error;
        QTest::newRow("FLAC cut in half")
            << bytes(ProgrammeFlac(1.2, 8, whole / 2)) << ".flac" << qulonglong(0) << early;
        QTest::newRow("FLAC cut after 5000 bytes")
            << bytes(ProgrammeFlac(1.2, 8, 5000)) << ".flac" << qulonglong(0) << early;
        QTest::newRow("FLAC cut in half, start past the cut")
            << bytes(ProgrammeFlac(1.2, 8, whole / 2)) << ".flac" << qulonglong(44100) << early;
        QTest::newRow("FLAC cut in half, start before the cut")
            << bytes(ProgrammeFlac(1.2, 8, whole / 2)) << ".flac" << qulonglong(4410) << early;
        // A copy cut short: its data chunk states more than the file holds.
        TBytes wav = ProgrammeWav(PcmFormat(44100, 2, 16), 1.2, 8);
        wav.resize(wav.size() / 2);
        QTest::newRow("WAV cut short") << bytes(wav) << ".wav" << qulonglong(0) << early;
    }
    void inputNotReadWhole() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Suffix);
        QFETCH(qulonglong, StartFrame);
        QFETCH(QString, Says);
        const QString in = Write("short" + Suffix, TBytes(Bytes.begin(), Bytes.end()));
        const TFileDecode file = DecodeToFile(in, in + ".dec.wav", 2);
        QVERIFY2(file.Result.Message.starts_with(Says.toStdString()), file.Result.Message.c_str());

        TRig rig(in);
        QVERIFY2(rig.OpenError.empty(), rig.OpenError.c_str());
        rig.Start(2, StartFrame);
        PlayToTheEnd(*rig.Log);
        QVERIFY(rig.Run->Finished());
        QCOMPARE(rig.Run->Result().Status, file.Result.Status);
        QCOMPARE(rig.Run->Result().Message, file.Result.Message);
        QCOMPARE(rig.Host.Status, file.Result.Message);
        QCOMPARE(rig.Host.Ended, 1);
        QVERIFY(!rig.Log->Open && !rig.In.IsOpen());
        // The device takes whole frames only.
        const TBytes frames(file.Data.begin(),
                            file.Data.end() - std::ptrdiff_t(file.Data.size() % 4));
        QVERIFY(rig.Log->Heard == Tail(frames, size_t(StartFrame) * 4));
    }

    // A device that cannot play: the message names it and says why; nothing
    // was read, so a second try with a working device plays from the start.
    void deviceRefuses_data() {
        QTest::addColumn<QString>("Reason");
        QTest::newRow("no device") << "no sound card or sound server was found";
        QTest::newRow("busy") << "it is busy (another program is using it)";
        QTest::newRow("rate refused") << "it cannot play 44100 Hz";
        QTest::newRow("no reason given") << "";
    }
    void deviceRefuses() {
        QFETCH(QString, Reason);
        const QString in = Write("refused.wav", ProgrammeWav(PcmFormat(44100, 2, 16), 0.4, 2));
        const TBytes whole = Decoded(in, 2);
        TRig rig(in);
        rig.Log->Refuse = true;
        rig.Log->Refusal = Reason.toStdString();
        QCOMPARE(rig.Start(2), TPlaybackRun::TStart::Refused);
        const std::string want = "Cannot play on sound device \"default\": " +
                                 (Reason.isEmpty() ? "it refused to open" : Reason.toStdString());
        QCOMPARE(rig.Run->Message(), want);
        QVERIFY(rig.Host.Status.empty() && rig.Host.Time.empty());
        QCOMPARE(rig.Host.Ended, 0);
        QVERIFY(rig.In.IsOpen());
        QVERIFY(rig.Flags.Running && !rig.Flags.EndOfInput);

        rig.Log->Refuse = false;
        rig.Run = std::make_unique<TPlaybackRun>(rig.In, rig.Engine, rig.Sound, rig.Flags, rig.Host,
                                                 &rig.Meters);
        QCOMPARE(rig.Start(2), TPlaybackRun::TStart::Playing);
        PlayToTheEnd(*rig.Log);
        QVERIFY(rig.Log->Heard == whole);
    }

    // A device that stops playing mid-way (unplugged, its server gone) ends
    // the run with a message naming it, instead of racing on unheard.
    void deviceStopsPlaying() {
        const QString in = Write("stops.wav", ProgrammeWav(PcmFormat(44100, 2, 16), 1.0, 6));
        TRig rig(in);
        QCOMPARE(rig.Start(1), TPlaybackRun::TStart::Playing);
        Play(*rig.Log, 3);
        QCoreApplication::processEvents();
        QVERIFY(rig.Run->Active());
        rig.Log->Failure = "it stopped playing (No such device)";
        Play(*rig.Log);
        QCoreApplication::processEvents();
        QVERIFY(rig.Run->Finished());
        QCOMPARE(rig.Run->Result().Status, TRunStatus::Failed);
        QCOMPARE(
            rig.Host.Status,
            std::string("Error: sound device \"default\": it stopped playing (No such device)"));
        QCOMPARE(rig.Host.Ended, 1);
        QVERIFY(!rig.Log->Open && !rig.In.IsOpen());
        QCOMPARE(rig.Log->WritesAfterReset, 0);
    }

    // The meters follow what is heard: one hand-off per heard buffer, the
    // last one the engine's state after the last frame.
    void metersFollowTheSound() {
        const QString in = Write("meters.wav", ProgrammeWav(PcmFormat(48000, 2, 16), 0.5, 4));
        TRig rig(in);
        QCOMPARE(rig.Start(2, 4800), TPlaybackRun::TStart::Playing);
        QCOMPARE(rig.Meters.Repaints, 0); // four buffers decoded, none heard
        for (int i = 1; i <= 3; ++i) {
            Play(*rig.Log);
            QCoreApplication::processEvents();
            QCOMPARE(rig.Meters.Repaints, i);
        }
        PlayToTheEnd(*rig.Log);
        QCOMPARE(rig.Meters.Repaints, int(rig.Log->Lengths.size()));
        char buf[32];
        const double reading =
            rig.Engine.Rectifier(3).GainDb() - THighComCalc::BandTwoMeterOffsetDb;
        QCOMPARE(rig.Meters.Caption[3], std::string(MeterCaption(reading, buf)));
    }
};

QTEST_MAIN(TPlaybackRunTest)
#include "PlaybackRunTest.moc"
