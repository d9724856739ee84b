/*
 * Drives the sound-output component through a fake wave-out device that records each call in a
 * shared log and lets the test deliver the device's open, done and close reports by hand. The
 * tests then check the component's settings, buffer sizes, report handling and close sequence.
 * TRig wires a TPlayer, which only exposes SetPlaying and the base constructors, to the fake, and
 * its Open stands in for a player opening the device. Reports reach the component queued on the
 * test's thread, so most steps call processEvents before checking. The last tests open the ALSA
 * device directly with formats or configuration it refuses, and check its error text.
 */
#include "SoundOut.h"
#include "AlsaWaveOut.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A device format from the tables' numbers: Tag 1 integer, 3 float; Bits the
// container.
TAudioFormat DeviceFormat(int Rate, int Channels, int Bits, int Tag = 1) {
    TAudioFormat F;
    // The tag is cast straight to the encoding enum, and the refusal messages below show 1 read as
    // integer and 3 as float; ValidBits equals the container size, so no format built here has
    // padding bits.
    F.Encoding = static_cast<TSampleEncoding>(Tag);
    F.BitsPerSample = F.ValidBits = static_cast<uint32_t>(Bits);
    F.Channels = static_cast<uint32_t>(Channels);
    F.SampleRate = static_cast<uint32_t>(Rate);
    return F;
}

// What the fake device saw, kept apart so it outlives the device.
struct TDeviceLog {
    // Names of device calls in the order made; the fake's destructor appends "destroyed", which is
    // why both the fake and the rig hold the log by shared_ptr and it can still be read after the
    // component deletes the device.
    std::vector<std::string> Calls;
    // Headers written and not yet handed back, oldest first; Reset reports and empties them, and
    // tests pop from the front to play them in order.
    std::vector<TWaveHeader*> Pending;
    // The component's report target as given to Open; tests call it directly, from any thread, to
    // fake a device report.
    TWaveNotify Notify;
};

// Plays nothing on its own: a report reaches the component only when Open, Reset or Close sends
// one or the test calls the stored Notify.
class TFakeWaveOut final : public TWaveOutDevice {
public:
    TFakeWaveOut(std::shared_ptr<TDeviceLog> Log, int Devices, bool ReportsClose = true)
        : FLog(std::move(Log)), FDevices(Devices), FReportsClose(ReportsClose) {}
    ~TFakeWaveOut() override { FLog->Calls.push_back("destroyed"); }

    // The component asks this when constructed, which is why each log here starts with "count";
    // DevicePresent is true with 1 and false with 0.
    int DeviceCount() override {
        FLog->Calls.push_back("count");
        return FDevices;
    }
    // When set, Open fails before logging or storing the target, so the component gets no Open
    // report.
    bool Refuse = false;
    bool Open(int, const TAudioFormat&, TWaveNotify Notify) override {
        if (Refuse)
            return false;
        FLog->Calls.push_back("open");
        FLog->Notify = std::move(Notify);
        // Reports Open synchronously from inside Open, yet the component shows IsOpen false until
        // events are processed, as notificationSequence checks.
        FLog->Notify(TWaveMessage::Open, nullptr);
        return true;
    }
    bool Write(TWaveHeader* Header) override {
        FLog->Calls.push_back("write");
        FLog->Pending.push_back(Header);
        return true;
    }
    bool Reset() override {
        FLog->Calls.push_back("reset");
        // Hands back every pending header as played, in write order, before clearing, so the
        // component sees its buffers returned by a reset.
        for (TWaveHeader* Header : FLog->Pending)
            FLog->Notify(TWaveMessage::Done, Header);
        FLog->Pending.clear();
        return true;
    }
    bool Unprepare(TWaveHeader*) override {
        FLog->Calls.push_back("unprepare");
        return true;
    }
    bool Close() override {
        FLog->Calls.push_back("close");
        // With ReportsClose false the close report never arrives, which closeWaitIsBounded uses to
        // exercise the component's bounded wait.
        if (FReportsClose)
            FLog->Notify(TWaveMessage::Close, nullptr);
        return true;
    }

private:
    std::shared_ptr<TDeviceLog> FLog;
    int FDevices;
    bool FReportsClose;
};

// Playback is started by a player built on the component, not by the component.
class TPlayer : public TSoundOut {
public:
    using TSoundOut::SetPlaying;
    using TSoundOut::TSoundOut;
};

struct TRig {
    // Declared before Sound, so it is built before the fake that takes it and destroyed after the
    // component deletes the fake, whose destructor writes to it.
    std::shared_ptr<TDeviceLog> Log = std::make_shared<TDeviceLog>();
    std::unique_ptr<TPlayer> Sound;
    // Non-owning; points at the fake that Sound owns and dangles once Sound is reset.
    TFakeWaveOut* Device = nullptr;

    explicit TRig(int Devices = 1, bool ReportsClose = true) {
        auto Fake = std::make_unique<TFakeWaveOut>(Log, Devices, ReportsClose);
        Device = Fake.get();
        Sound = std::make_unique<TPlayer>(std::move(Fake));
    }
    // Opens the device as a player would and lets the open report arrive.
    void Open() {
        // -1 selects the default device; the Open report the fake sends through NotifyTarget is
        // queued, hence processEvents.
        Device->Open(-1, DefaultPlayFormat, Sound->NotifyTarget());
        QCoreApplication::processEvents();
    }
};

using TCalls = std::vector<std::string>;

} // namespace

class TSoundOutTest : public QObject {
    Q_OBJECT

private slots:
    // A fresh component has its default settings, is neither open nor playing and has no played
    // handler.
    void defaults() {
        TRig Rig;
        QCOMPARE(Rig.Sound->SampleRate(), 8000);
        QCOMPARE(Rig.Sound->BufferTime(), 500);
        QCOMPARE(Rig.Sound->Channels(), 2);
        QCOMPARE(Rig.Sound->BitsPerSample(), 16);
        QCOMPARE(Rig.Sound->DeviceId(), -1);
        QVERIFY(Rig.Sound->DevicePresent());
        QVERIFY(!Rig.Sound->IsOpen());
        QVERIFY(!Rig.Sound->IsPlaying());
        QVERIFY(!Rig.Sound->OnBufferPlayed());
        // Zero devices from the fake make DevicePresent false.
        TRig NoDevice(0);
        QVERIFY(!NoDevice.Sound->DevicePresent());
    }

    void setters_data() {
        QTest::addColumn<QString>("Property");
        QTest::addColumn<int>("Value");
        QTest::addColumn<int>("Stored");
        // Channels are clamped to 1 or 2 and every bit depth is stored as 16; rate and buffer time
        // are kept as given.
        QTest::newRow("Channels 0") << "Channels" << 0 << 1;
        QTest::newRow("Channels -3") << "Channels" << -3 << 1;
        QTest::newRow("Channels 1") << "Channels" << 1 << 1;
        QTest::newRow("Channels 5") << "Channels" << 5 << 2;
        QTest::newRow("BitsPerSample 8") << "BitsPerSample" << 8 << 16;
        QTest::newRow("BitsPerSample 24") << "BitsPerSample" << 24 << 16;
        QTest::newRow("SampleRate 44100") << "SampleRate" << 44100 << 44100;
        QTest::newRow("BufferTime 20") << "BufferTime" << 20 << 20;
    }

    void setters() {
        QFETCH(QString, Property);
        QFETCH(int, Value);
        QFETCH(int, Stored);
        TRig Rig;
        TSoundOut& S = *Rig.Sound;
        if (Property == "Channels") {
            S.SetChannels(Value);
            QCOMPARE(S.Channels(), Stored);
        } else if (Property == "BitsPerSample") {
            S.SetBitsPerSample(Value);
            QCOMPARE(S.BitsPerSample(), Stored);
        } else if (Property == "SampleRate") {
            S.SetSampleRate(Value);
            QCOMPARE(S.SampleRate(), Stored);
        } else {
            S.SetBufferTime(Value);
            QCOMPARE(S.BufferTime(), Stored);
        }
        // Closed: nothing is allocated by a setter.
        QCOMPARE(S.Header(1), nullptr);
    }

    void bufferSizes_data() {
        QTest::addColumn<int>("Rate");
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("Time");
        QTest::addColumn<bool>("Allocated");
        QTest::addColumn<int>("Bytes");
        // Bytes per buffer are rate × channels × 2 bytes × milliseconds / 1000: 8000 × 2 × 2 × 500
        // / 1000 = 16000, and 44100 × 1 × 2 × 1 / 1000 = 88.2 drops to 88.
        QTest::newRow("defaults") << 8000 << 2 << 500 << true << 16000;
        QTest::newRow("44100 stereo 500 ms") << 44100 << 2 << 500 << true << 88200;
        QTest::newRow("truncated") << 44100 << 1 << 1 << true << 88;
        QTest::newRow("no time") << 8000 << 2 << 0 << true << 0;
        // A negative rate allocates nothing and leaves the size at 0.
        QTest::newRow("negative rate") << -8000 << 2 << 500 << false << 0;
        // 2000000000 × 2 × 2 × 1000 / 1000 is 4,000,000,000 bytes, more than the int returned by
        // BufferBytes holds, and the expected result is no allocation and a size of 0.
        QTest::newRow("beyond 32 bits") << 2000000000 << 2 << 1000 << false << 0;
    }

    void bufferSizes() {
        QFETCH(int, Rate);
        QFETCH(int, Channels);
        QFETCH(int, Time);
        QFETCH(bool, Allocated);
        QFETCH(int, Bytes);
        TRig Rig;
        TSoundOut& S = *Rig.Sound;
        S.SetSampleRate(Rate);
        S.SetChannels(Channels);
        S.SetBufferTime(Time);
        QCOMPARE(S.AllocBuffers(), Allocated);
        QCOMPARE(S.BufferBytes(), Bytes);
        if (!Allocated) {
            QCOMPARE(S.Header(1), nullptr);
            QCOMPARE(S.Header(2), nullptr);
            return;
        }
        // Both headers start empty: full length, nothing recorded, no flags, one loop, no link and
        // zeroed data.
        for (int I : {1, 2}) {
            const TWaveHeader* H = S.Header(I);
            QVERIFY(H);
            QCOMPARE(H->BufferLength, uint32_t(Bytes));
            QCOMPARE(H->BytesRecorded, 0u);
            QCOMPARE(H->Flags, 0u);
            QCOMPARE(H->Loops, 1u);
            QCOMPARE(H->Next, nullptr);
            for (int B = 0; B < Bytes; ++B)
                QCOMPARE(H->Data[B], char(0));
        }
        // The two buffers must not share storage; with a size of 0 their data pointers are not
        // compared.
        QVERIFY(Bytes == 0 || S.Header(1)->Data != S.Header(2)->Data);
        S.FreeBuffers();
        QCOMPARE(S.Header(1), nullptr);
    }

    // Open, two buffers alternating while playing, one more after playback
    // ended, then the close with its stop and the device's close report.
    void notificationSequence() {
        TRig Rig;
        TPlayer& S = *Rig.Sound;
        std::vector<std::pair<char*, uint32_t>> Played;
        S.SetOnBufferPlayed([&](char* Data, uint32_t Bytes) { Played.emplace_back(Data, Bytes); });

        // Called on the fake directly, as a player would, so the component only learns it is open
        // from the queued report.
        Rig.Device->Open(-1, DefaultPlayFormat, S.NotifyTarget());
        QVERIFY(!S.IsOpen()); // the report is queued, not handled inside the device call
        QCoreApplication::processEvents();
        QVERIFY(S.IsOpen());

        // Buffers can be allocated once open; SetPlaying(true) is what makes each played buffer go
        // back to the device.
        QVERIFY(S.AllocBuffers());
        TWaveHeader* H1 = S.Header(1);
        TWaveHeader* H2 = S.Header(2);
        S.SetPlaying(true);
        S.QueueBuffer(H1);
        S.QueueBuffer(H2);
        QCOMPARE(S.QueuedCount(), 2);

        // A report from the device's own thread runs on ours.
        std::thread([&] { Rig.Log->Notify(TWaveMessage::Done, H1); }).join();
        // The Done report sent from the other thread is queued, so nothing counts as played until
        // this thread processes events.
        QCOMPARE(S.PlayedCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(S.PlayedCount(), 1);
        QCOMPARE(Played.size(), size_t(1));
        // The played handler gets the header's data pointer and its full 16000 bytes (8000 × 2 × 2
        // × 500 / 1000).
        QCOMPARE(Played[0].first, H1->Data);
        QCOMPARE(Played[0].second, uint32_t(16000));
        QCOMPARE(S.QueuedCount(), 3); // handed straight back
        // Requeued at the back of the device's pending list, behind H2.
        QCOMPARE(Rig.Log->Pending.back(), H1);

        // Only the first stop returns true; it resets the device and unprepares both headers, and
        // the log shows every call since construction.
        QVERIFY(S.StopPlayback());
        QVERIFY(!S.StopPlayback());
        QCOMPARE(Rig.Log->Calls, (TCalls{"count", "open", "write", "write", "write", "reset",
                                         "unprepare", "unprepare"}));
        QCoreApplication::processEvents(); // the reset hands back the three queued buffers
        // Pending held H1, H2 and H1 again, since the first Done was sent by hand without removing
        // H1, so the reset reports three more and PlayedCount goes from 1 to 4.
        QCOMPARE(S.PlayedCount(), 4);
        QCOMPARE(Played.size(), size_t(4));
        QCOMPARE(S.QueuedCount(), 3); // not playing: nothing goes back

        Rig.Log->Calls.clear();
        // Closing after a stop calls only Close, and the fake's close report is taken within one
        // round of waiting.
        QVERIFY(S.CloseDevice());
        QCOMPARE(Rig.Log->Calls, (TCalls{"close"}));
        QCOMPARE(S.CloseRounds(), 1);
        QVERIFY(S.IsClosed());
        QVERIFY(!S.IsOpen());
        // Closing frees the buffers, and a second close returns false.
        QCOMPARE(S.Header(1), nullptr);
        QVERIFY(!S.CloseDevice());

        // A late report for a freed buffer is dropped.
        Rig.Log->Notify(TWaveMessage::Done, H2);
        // H2's storage is freed, and the report for it must leave the count unchanged.
        QCoreApplication::processEvents();
        QCOMPARE(S.PlayedCount(), 4);
    }

    // Closing while playing stops first: reset and both unprepares come before close, and playing
    // ends.
    void closeWhilePlayingStopsFirst() {
        TRig Rig;
        Rig.Open();
        QVERIFY(Rig.Sound->AllocBuffers());
        Rig.Sound->SetPlaying(true);
        Rig.Sound->QueueBuffer(Rig.Sound->Header(1));
        int Played = 0;
        Rig.Sound->SetOnBufferPlayed([&](char*, uint32_t) { ++Played; });
        // Cleared so the log shows only what CloseDevice does.
        Rig.Log->Calls.clear();
        QVERIFY(Rig.Sound->CloseDevice());
        QCOMPARE(Rig.Log->Calls, (TCalls{"reset", "unprepare", "unprepare", "close"}));
        QCOMPARE(Played, 1); // handed back while waiting for the close, buffers still there
        QVERIFY(!Rig.Sound->IsPlaying());
    }

    void settersReallocateWhileOpen() {
        TRig Rig;
        Rig.Open();
        QVERIFY(Rig.Sound->AllocBuffers());
        // Changing a setting while buffers exist resizes them at once: 44100 × 2 × 2 × 500 / 1000
        // = 88200, and then mono gives 44100.
        Rig.Sound->SetSampleRate(44100);
        QCOMPARE(Rig.Sound->BufferBytes(), 88200);
        QCOMPARE(Rig.Sound->Header(2)->BufferLength, 88200u);
        Rig.Sound->SetChannels(1);
        QCOMPARE(Rig.Sound->BufferBytes(), 44100);
    }

    void closeWaitIsBounded() {
        TRig Rig(1, /*ReportsClose=*/false);
        Rig.Open();
        QVERIFY(Rig.Sound->CloseDevice());
        // Without a close report CloseDevice still returns true; its wait stops at 101 rounds
        // instead of 1 and leaves the component closed.
        QCOMPARE(Rig.Sound->CloseRounds(), 101);
        QVERIFY(!Rig.Sound->IsOpen());
    }

    void destroyNeverOpened() {
        TRig Rig;
        auto Log = Rig.Log;
        QVERIFY(!Rig.Sound->CloseDevice());
        QVERIFY(!Rig.Sound->StopPlayback());
        Rig.Sound.reset();
        // A never-opened component neither resets nor closes the device; destroying it only
        // destroys the fake it owns.
        QCOMPARE(Log->Calls, (TCalls{"count", "destroyed"}));
    }

    // Reports that arrive after the component is gone are dropped.
    void reportAfterDestruction() {
        TRig Rig;
        // A copy of the report target that outlives the component.
        const TWaveNotify Notify = Rig.Sound->NotifyTarget();
        Rig.Sound.reset();
        // Sent after destruction; handling it must do nothing, so the log still ends with
        // "destroyed".
        Notify(TWaveMessage::Open, nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(Rig.Log->Calls.back(), std::string("destroyed"));
    }

    void alsaDeviceRefusesWhileClosed() {
        TAlsaWaveOut Device;
        TWaveHeader Header;
        // A fresh ALSA device has nothing open, so each call that needs an open device returns
        // false.
        QVERIFY(!Device.Write(&Header));
        QVERIFY(!Device.Reset());
        QVERIFY(!Device.Unprepare(&Header));
        QVERIFY(!Device.Close());
        // 8-bit samples and 3 channels are refused even with an empty report target.
        QVERIFY(!Device.Open(-1, DeviceFormat(8000, 2, 8), {}));
        QVERIFY(!Device.Open(-1, DeviceFormat(8000, 3, 16), {}));
    }

    // What the ALSA device refuses before it asks ALSA, and what it says.
    void alsaDeviceRefusals_data() {
        QTest::addColumn<int>("Rate");
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("Bits");
        QTest::addColumn<int>("Tag");
        QTest::addColumn<QString>("Reason");
        // LastError names the bit count, integer or float from the tag, the channel count with
        // "channel" for 1 and "channels" otherwise, and the rate.
        QTest::newRow("8-bit")
            << 44100 << 2 << 8 << 1
            << "the program cannot give it 8-bit integer samples in 2 channels at "
               "44100 Hz";
        QTest::newRow("64-bit float") << 48000 << 1 << 64 << 3
                                      << "the program cannot give it 64-bit float samples in 1 "
                                         "channel at 48000 Hz";
        // Float is refused at 16 bits as well as at 64.
        QTest::newRow("16-bit float") << 48000 << 1 << 16 << 3
                                      << "the program cannot give it 16-bit float samples in 1 "
                                         "channel at 48000 Hz";
        QTest::newRow("3 channels") << 96000 << 3 << 24 << 1
                                    << "the program cannot give it 24-bit integer samples in 3 "
                                       "channels at 96000 Hz";
        // A rate of 0 is refused and reported as 0 Hz.
        QTest::newRow("no rate") << 0 << 2 << 16 << 1
                                 << "the program cannot give it 16-bit integer samples in 2 "
                                    "channels at 0 Hz";
    }
    void alsaDeviceRefusals() {
        QFETCH(int, Rate);
        QFETCH(int, Channels);
        QFETCH(int, Bits);
        QFETCH(int, Tag);
        QFETCH(QString, Reason);
        TAlsaWaveOut Device;
        // Opened with an empty report target; the reason is read back from LastError afterwards.
        QVERIFY(!Device.Open(-1, DeviceFormat(Rate, Channels, Bits, Tag), {}));
        QCOMPARE(QString::fromStdString(Device.LastError()), Reason);
    }

    // Without a default device ALSA's "no such file" becomes what the user
    // can act on; another device is named as ALSA's plug layer over it.
    void alsaWithoutADefaultDevice() {
        // The temporary directory and the empty file in it are removed when the test ends.
        QTemporaryDir Dir;
        const QString Config = Dir.filePath("asound.conf");
        QFile F(Config);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.close(); // an ALSA configuration without any device
        // qgetenv returns a null array when the variable is unset, which the restore below tells
        // apart from a variable set to an empty value.
        const QByteArray Saved = qgetenv("ALSA_CONFIG_PATH");
        qputenv("ALSA_CONFIG_PATH", Config.toLocal8Bit());
        TAlsaWaveOut Device;
        const bool Opened = Device.Open(-1, DeviceFormat(44100, 2, 16, 1), {});
        // Restored before any check, because a failing QVERIFY returns from the slot and would
        // leave later tests reading the empty configuration.
        if (Saved.isNull())
            qunsetenv("ALSA_CONFIG_PATH");
        else
            qputenv("ALSA_CONFIG_PATH", Saved);
        QVERIFY(!Opened);
        QCOMPARE(QString::fromStdString(Device.LastError()),
                 QString("no sound card or sound server was found"));
        QCOMPARE(QString::fromStdString(Device.Name(-1)), QString("default"));
        // Any index other than -1 becomes plughw with that number, so 3 gives plughw:3.
        QCOMPARE(QString::fromStdString(Device.Name(3)), QString("plughw:3"));
    }

    // Playback buffers hold whole frames of the file's own samples.
    void playbackBuffers_data() {
        QTest::addColumn<int>("Rate");
        QTest::addColumn<int>("Channels");
        QTest::addColumn<int>("Bits");
        QTest::addColumn<int>("Tag");
        QTest::addColumn<int>("Count");
        QTest::addColumn<int>("Bytes");
        // Sizes are whole frames times frame size: 44100 × 25 / 1000 = 1102.5 frames drops to
        // 1102, times 4 bytes gives 4408, not the 4410 a byte-based formula would give.
        QTest::newRow("44.1 kHz 16-bit stereo") << 44100 << 2 << 16 << 1 << 4 << 1102 * 4;
        QTest::newRow("48 kHz 24-bit mono") << 48000 << 1 << 24 << 1 << 3 << 1200 * 3;
        // 32-bit float stereo: 2400 frames of 2 × 4 bytes.
        QTest::newRow("96 kHz float stereo") << 96000 << 2 << 32 << 3 << 4 << 2400 * 8;
        QTest::newRow("44.1 kHz 24-bit stereo") << 44100 << 2 << 24 << 1 << 2 << 1102 * 6;
        QTest::newRow("count below 2") << 44100 << 2 << 16 << 1 << 0 << 1102 * 4;
        QTest::newRow("count above 16") << 44100 << 2 << 16 << 1 << 40 << 1102 * 4;
    }
    void playbackBuffers() {
        QFETCH(int, Rate);
        QFETCH(int, Channels);
        QFETCH(int, Bits);
        QFETCH(int, Tag);
        QFETCH(int, Count);
        QFETCH(int, Bytes);
        TRig Rig;
        TSoundOut& S = *Rig.Sound;
        S.SetBufferTime(25);
        S.SetBufferCount(Count);
        // Counts are clamped to the range 2 through MaxBufferCount, so 0 gives 2 buffers and 40
        // gives the maximum.
        const int Buffers = std::clamp(Count, 2, TSoundOut::MaxBufferCount);
        QCOMPARE(S.BufferCount(), Buffers);
        // OpenPlayback returns an empty string on success and takes rate and channels from the
        // file's format.
        QCOMPARE(S.OpenPlayback(DeviceFormat(Rate, Channels, Bits, Tag)), std::string());
        QVERIFY(S.IsOpen());
        QCOMPARE(S.SampleRate(), Rate);
        QCOMPARE(S.Channels(), Channels);
        QCOMPARE(S.BitsPerSample(), 16); // the setting keeps its old meaning
        QCOMPARE(int(S.PlayFormat().BitsPerSample), Bits);
        QCOMPARE(S.BufferBytes(), Bytes);
        for (int I = 1; I <= Buffers; ++I)
            QCOMPARE(S.Header(I)->BufferLength, uint32_t(Bytes));
        // Exactly BufferCount headers exist; the next index gives null.
        QCOMPARE(S.Header(Buffers + 1), nullptr);
        // A second open while open is refused with a message naming the default device.
        QCOMPARE(S.OpenPlayback(DeviceFormat(Rate, Channels, Bits, Tag)),
                 std::string("Cannot play on sound device \"default\": it is playing already"));
        QVERIFY(S.CloseDevice());
        QCOMPARE(S.Header(1), nullptr);
    }

    // StartPlayback fills every buffer; each one played is refilled and goes
    // back, until the filler has nothing more; a handler may close the device.
    void playbackRefillsEachPlayedBuffer() {
        TRig Rig;
        TSoundOut& S = *Rig.Sound;
        // 1 ms at 8000 Hz mono 16-bit is 8 frames of 2 bytes, 16 bytes per buffer, of which the
        // filler fills half.
        S.SetBufferTime(1);
        S.SetBufferCount(3);
        QCOMPARE(S.OpenPlayback(DeviceFormat(8000, 1, 16, 1)), std::string());
        int Left = 5; // buffers the filler has
        std::vector<uint32_t> Played;
        // Returns the bytes filled; a buffer that gets 0 is not written back.
        S.SetOnFillBuffer([&](char* Data, uint32_t Capacity) -> uint32_t {
            if (Left == 0)
                return 0;
            Data[0] = char(Left--);
            return Capacity / 2; // half full
        });
        S.SetOnBufferPlayed([&](char*, uint32_t Bytes) {
            Played.push_back(Bytes);
            // The component must allow its device to be closed from inside this handler.
            if (Played.size() == 5)
                S.CloseDevice(); // the last one: the player ends
        });
        Rig.Log->Calls.clear();
        // Fills and writes all three buffers at once, using three of the filler's five.
        S.StartPlayback();
        QVERIFY(S.IsPlaying());
        QCOMPARE(Rig.Log->Pending.size(), size_t(3));
        QCOMPARE(Rig.Log->Pending[0]->BufferLength, 8u); // 8 frames of 2 bytes, half
        // Plays pending headers oldest first: rounds 1 and 2 refill and requeue, emptying the
        // filler; rounds 3 to 5 drain the last three without requeueing, and the fifth handler
        // closes.
        for (int Round = 0; Round < 5 && !Rig.Log->Pending.empty(); ++Round) {
            TWaveHeader* H = Rig.Log->Pending.front();
            Rig.Log->Pending.erase(Rig.Log->Pending.begin());
            Rig.Log->Notify(TWaveMessage::Done, H);
            QCoreApplication::processEvents();
        }
        // Each handler call sees 8 bytes, the filled length, not the 16-byte capacity.
        QCOMPARE(Played, (std::vector<uint32_t>{8, 8, 8, 8, 8}));
        QCOMPARE(S.QueuedCount(), 5); // three, then two refills; then nothing left
        QVERIFY(!S.IsOpen());
        // Five writes: three at the start and two refills.
        QCOMPARE(std::count(Rig.Log->Calls.begin(), Rig.Log->Calls.end(), std::string("write")), 5);
    }

    // The device's refusal becomes a message naming it.
    void playbackRefused() {
        TRig Rig;
        // The fake refuses to open, so OpenPlayback returns a message naming the default device,
        // stays closed and keeps no buffers.
        Rig.Device->Refuse = true;
        QCOMPARE(Rig.Sound->OpenPlayback(DeviceFormat(44100, 2, 16, 1)),
                 std::string("Cannot play on sound device \"default\": it refused to open"));
        QVERIFY(!Rig.Sound->IsOpen());
        QCOMPARE(Rig.Sound->Header(1), nullptr);
    }
};

QTEST_MAIN(TSoundOutTest)
#include "SoundOutTest.moc"
