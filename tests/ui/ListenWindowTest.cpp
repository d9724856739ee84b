// Listening from the main window, on the fake sound device that the test
// plays: choosing the speaker, the running look, the level and A/B while the
// sound runs, Abort, the start position, a device that cannot play, closing.
#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include "ALProgressBar.h"
#include "ListenSupport.h"
#include "SampleConversion.h"
#include "SignalReader.h"
#include "SoundOut.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WindowFixture.h"
#include "highcomcalc.h"

namespace {

const QString DeviceText = QStringLiteral("Speaker/Phones: sound device \"default\"");

bool IsRed(const QWidget* W) {
    return W->palette().color(QPalette::Active, W->foregroundRole()) == QColor(Qt::red);
}

// 16-bit stereo decode of Path in Mode at Before dB, at After dB from frame
// Switch on, driven directly: the reader's blocks cut at Switch.
TBytes DecodeWithLevelChange(const QString& Path, int32_t Mode, double Before, double After,
                             uint64_t Switch) {
    TSignalReader reader;
    if (!reader.Open(Path.toStdString()).empty())
        return {};
    THighComCalc engine;
    engine.Configure(int32_t(reader.Rate()), int32_t(reader.Channels()), Mode);
    engine.SetLevel(Before);
    TBytes out;
    std::vector<double> l(9600), r(9600);
    uint64_t at = 0;
    for (uint32_t n = reader.Next(); n > 0; n = reader.Next()) {
        for (uint32_t done = 0; done < n;) {
            uint32_t take = n - done;
            if (at < Switch && at + take > Switch)
                take = uint32_t(Switch - at);
            if (at == Switch)
                engine.SetLevel(After);
            engine.Process(reader.Channel(0) + done, reader.Channel(1) + done, l.data() + done,
                           r.data() + done, take);
            done += take;
            at += take;
        }
        TBytes block(size_t(n) * 4);
        PackBlock({4, 2, 1}, l.data(), r.data(), block.data(), n * 4, n);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

} // namespace

class TListenWindowTest : public TWindowFixture {
    Q_OBJECT

    QString FInput;  // 1.03 s of 16-bit stereo programme at 44.1 kHz
    TBytes FDecoded; // its whole decode, mode ii at -6.5 dB

    std::unique_ptr<TForm1> ListeningForm() {
        auto f = NewForm();
        ChooseInput(*f, FInput);
        f->ModeItems[2]->click();
        f->LevelBar->setValue(-65);
        f->OutPutSoundButton->click();
        return f;
    }
    TSpeakerLog& Speaker() { return *FPlatform->Speaker; }
    // Plays N buffers, one report handled at a time.
    void PlayBuffers(int N) {
        for (int i = 0; i < N; ++i) {
            Play(Speaker());
            QCoreApplication::processEvents();
        }
    }
    QStringList Files() const { return QDir(FDir.path()).entryList(QDir::Files); }

private slots:
    void initTestCase() {
        FInput = Write("listen.wav", ProgrammeWav({44100, 2, 16, false}, 1.03, 12));
        const QString decoded = FDir.filePath("listen_dec.wav");
        QCOMPARE(DecodeWithCli(KALVO_DECODE_EXE, FInput, decoded, "ii", "-6.5"), 0);
        FDecoded = DataChunk(Read(decoded));
        QCOMPARE(FDecoded.size(), size_t(45423 * 4));
    }

    // The speaker is chosen by its button or its menu item, and a file again
    // by the file's: the output label names what was chosen, and the listening
    // controls are there only for the speaker.
    void choosingTheSpeakerAndAFileAgain_data() {
        QTest::addColumn<bool>("ByMenu");
        QTest::addColumn<bool>("FileChosenBefore");
        QTest::newRow("button") << false << false;
        QTest::newRow("menu item") << true << false;
        QTest::newRow("after a file was chosen") << false << true;
    }
    void choosingTheSpeakerAndAFileAgain() {
        QFETCH(bool, ByMenu);
        QFETCH(bool, FileChosenBefore);
        auto f = NewForm();
        QVERIFY(!f->OutPutSoundButton->isEnabled() && !f->Speaker1->isEnabled());
        ChooseInput(*f, FInput);
        QVERIFY(f->OutPutSoundButton->isEnabled() && f->Speaker1->isEnabled());
        if (FileChosenBefore) {
            ChooseOutput(*f, FDir.filePath("chosen_dec.wav"));
            QVERIFY(f->WavfileOut1().IsOpen());
        }
        if (ByMenu)
            f->Speaker1->trigger();
        else
            f->OutPutSoundButton->click();
        QVERIFY(f->SoundChosen());
        QCOMPARE(f->OutputFileLabel->text(), DeviceText);
        QVERIFY(f->StartButton->isEnabled());
        QVERIFY(!f->WavfileOut1().IsOpen()); // the file chosen before is let go
        QVERIFY(f->OutputFileName().isEmpty());
        QVERIFY(!f->ABButton->isHidden() && !f->PositionSlider->isHidden());
        QVERIFY(f->RunProgress->isHidden());
        QCOMPARE(f->PositionSlider->maximum(), 10); // 1.03 s in tenths

        // A file again; cancelling its dialog leaves no output chosen.
        FPlatform->SaveAnswers.push_back(std::nullopt);
        f->OutPutFileButton->click();
        QVERIFY(!f->SoundChosen());
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(!f->StartButton->isEnabled());
        QVERIFY(f->ABButton->isHidden() && f->PositionSlider->isHidden());
        QVERIFY(!f->RunProgress->isHidden());
        const QString out = FDir.filePath("again_dec.wav");
        ChooseOutput(*f, out);
        QCOMPARE(f->OutputFileLabel->text(), out);
        QVERIFY(f->StartButton->isEnabled());
        QFile::remove(out);
        QFile::remove(FDir.filePath("chosen_dec.wav"));
    }

    // Start plays the decode through the speaker: the running look while it
    // plays, the meters as it is heard, "Done" at its end, nothing on disk,
    // and the window ready to listen again.
    void listeningToTheEnd() {
        auto f = ListeningForm();
        const QStringList files = Files();
        const int barBefore = f->ALProgressBar4->Position();
        f->StartButton->click();
        QVERIFY(f->Playback() && f->Playback()->Active());
        QCOMPARE(f->StartButton->text(), QString("Abort"));
        QVERIFY(IsRed(f->StartButton));
        QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded)"));
        QVERIFY(!f->ModeGroup->isEnabled() && !f->PositionSlider->isEnabled());
        QVERIFY(!f->InputFileButton->isEnabled() && !f->OutPutFileButton->isEnabled() &&
                !f->OutPutSoundButton->isEnabled() && !f->Speaker1->isEnabled());
        QVERIFY(f->Flags().Running);
        // Decoded ahead, not yet heard: the meters wait for the sound.
        QCOMPARE(Speaker().Pending.size(), size_t(TPlaybackRun::BuffersAhead));
        QCOMPARE(f->ALProgressBar4->Position(), barBefore);
        PlayBuffers(1);
        QVERIFY(f->ALProgressBar4->Position() != barBefore);

        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == FDecoded);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        QVERIFY(f->TimeLabel->text().startsWith("elapsed time: "));
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!IsRed(f->StartButton));
        QVERIFY(f->StartButton->isEnabled());
        QVERIFY(f->ModeGroup->isEnabled() && f->PositionSlider->isEnabled());
        QVERIFY(f->InputFileButton->isEnabled() && f->OutPutFileButton->isEnabled() &&
                f->OutPutSoundButton->isEnabled());
        QVERIFY(f->InputFileLabel->isEnabled() && f->OutputFileLabel->isEnabled());
        QVERIFY(f->WavfileIn1().IsOpen());
        QCOMPARE(f->PositionSlider->value(), 0);
        QCOMPARE(Files(), files);

        // Again, at once: the same sound.
        Speaker().Heard.clear();
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == FDecoded);
    }

    // The level slider while listening applies from the next buffer on.
    void levelWhileListening() {
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(3);
        const uint64_t from = f->Playback()->FramesQueued();
        f->LevelBar->setValue(-120);
        QCOMPARE(f->Label10->text(), QString("-12.0 dB"));
        PlayToTheEnd(Speaker());
        const TBytes expected = DecodeWithLevelChange(FInput, 2, -6.5, -12.0, from);
        QCOMPARE(expected.size(), FDecoded.size());
        QVERIFY(std::equal(FDecoded.begin(), FDecoded.begin() + std::ptrdiff_t(from * 4),
                           Speaker().Heard.begin()));
        QVERIFY(Speaker().Heard == expected);
        QVERIFY(Speaker().Heard != FDecoded);
    }

    // A/B by the button or the key B, before or while listening; the key does
    // nothing while a file is the output.
    void abButtonAndKey_data() {
        QTest::addColumn<bool>("Speaker");
        QTest::addColumn<bool>("Listening");
        QTest::addColumn<bool>("ByKey");
        QTest::addColumn<bool>("Switches");
        QTest::newRow("key while listening") << true << true << true << true;
        QTest::newRow("button while listening") << true << true << false << true;
        QTest::newRow("key before listening") << true << false << true << true;
        QTest::newRow("key with a file output") << false << false << true << false;
    }
    void abButtonAndKey() {
        QFETCH(bool, Speaker);
        QFETCH(bool, Listening);
        QFETCH(bool, ByKey);
        QFETCH(bool, Switches);
        auto f = NewForm();
        ChooseInput(*f, FInput);
        if (Speaker)
            f->OutPutSoundButton->click();
        else
            ChooseOutput(*f, FDir.filePath("ab_dec.wav"));
        if (Listening) {
            f->StartButton->click();
            PlayBuffers(2);
        }
        auto toggle = [&] {
            if (ByKey)
                QTest::keyClick(f->LevelBar, Qt::Key_B); // wherever the focus is
            else
                f->ABButton->click();
        };
        toggle();
        const TListenSource now = Switches ? TListenSource::Input : TListenSource::Decoded;
        QCOMPARE(f->ListenSource(), now);
        QCOMPARE(f->ABButton->text(), QString(Switches ? "B" : "A"));
        QCOMPARE(f->ABButton->isChecked(), Switches);
        if (Listening) {
            QCOMPARE(f->Playback()->Source(), now);
            QCOMPARE(f->DoneLabel->text(), QString("Playing B (input)"));
        }
        toggle();
        QCOMPARE(f->ListenSource(), TListenSource::Decoded);
        if (Listening) {
            QCOMPARE(f->Playback()->Source(), TListenSource::Decoded);
            QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded)"));
            f->StartButton->click();
        }
        if (!Speaker)
            QFile::remove(FDir.filePath("ab_dec.wav"));
    }

    // Abort stops the sound at once; the position stays where the sound
    // stopped, and Start goes on from there.
    void abortThenGoOn() {
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(9); // 9 x 25 ms
        f->StartButton->click();
        QVERIFY(f->Playback()->Finished());
        QVERIFY(Speaker().Pending.empty());
        QCOMPARE(Speaker().Resets, 1);
        QCOMPARE(Speaker().WritesAfterReset, 0);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        QVERIFY(f->StartButton->isEnabled());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QCOMPARE(f->PositionSlider->value(), 2); // 0.225 s heard
        QCOMPARE(f->PositionLabel->text(), QString("0:00") + QLocale().decimalPoint() + "2");
        QCOMPARE(f->StartFrame(), uint64_t(8820));

        Speaker().Heard.clear();
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == TBytes(FDecoded.begin() + 8820 * 4, FDecoded.end()));
    }

    // The position slider chooses where listening starts.
    void startFromThePosition_data() {
        QTest::addColumn<int>("Tenths");
        QTest::newRow("0.5 s") << 5;
        QTest::newRow("1.0 s, the last block") << 10;
    }
    void startFromThePosition() {
        QFETCH(int, Tenths);
        auto f = ListeningForm();
        f->PositionSlider->setValue(Tenths);
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        const size_t from = size_t(Tenths) * 4410 * 4;
        QVERIFY(Speaker().Heard == TBytes(FDecoded.begin() + std::ptrdiff_t(from), FDecoded.end()));
        QCOMPARE(f->PositionSlider->value(), Tenths); // back where it started
    }

    // A device that cannot play: the reason where the device is named, and
    // the window stays ready; a later Start plays.
    void deviceCannotPlay_data() {
        QTest::addColumn<QString>("Reason");
        QTest::newRow("no device") << "no sound card or sound server was found";
        QTest::newRow("busy") << "it is busy (another program is using it)";
        QTest::newRow("rate") << "it cannot play 44100 Hz";
    }
    void deviceCannotPlay() {
        QFETCH(QString, Reason);
        auto f = ListeningForm();
        Speaker().Refuse = true;
        Speaker().Refusal = Reason.toStdString();
        f->StartButton->click();
        QCOMPARE(f->DoneLabel->text(),
                 QString("Cannot play on sound device \"default\": ") + Reason);
        QVERIFY(!f->DoneLabel->isHidden());
        QCOMPARE(f->OutputFileLabel->text(), DeviceText);
        QVERIFY(!f->Flags().Running);
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(f->StartButton->isEnabled() && !IsRed(f->StartButton));
        QVERIFY(f->ModeGroup->isEnabled() && f->PositionSlider->isEnabled());
        QVERIFY(f->InputFileButton->isEnabled() && f->OutPutSoundButton->isEnabled());
        QVERIFY(f->WavfileIn1().IsOpen());

        Speaker().Refuse = false;
        f->StartButton->click();
        QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded)"));
        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == FDecoded);
    }

    // Closing the window while listening stops the sound, then closes.
    void closingWhileListening() {
        auto f = ListeningForm();
        f->show();
        f->StartButton->click();
        PlayBuffers(2);
        f->close();
        QVERIFY(Speaker().Pending.empty());
        QCOMPARE(Speaker().Resets, 1);
        QVERIFY(!Speaker().Open);
        QTRY_VERIFY(!f->isVisible());
    }

    // A new input keeps the speaker as the output.
    void newInputKeepsTheSpeaker() {
        auto f = ListeningForm();
        const QString other = Write("other.wav", ProgrammeWav({48000, 1, 24, false}, 0.3));
        ChooseInput(*f, other);
        QVERIFY(f->SoundChosen());
        QCOMPARE(f->OutputFileLabel->text(), DeviceText);
        QVERIFY(f->StartButton->isEnabled());
        QCOMPARE(f->PositionSlider->maximum(), 3);
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QCOMPARE(Speaker().Format.SampleRate, 48000);
        QCOMPARE(Speaker().Format.BitsPerSample, 24);
        QCOMPARE(Speaker().Heard.size(), size_t(14400 * 3));
        QFile::remove(other);
    }
};

QTEST_MAIN(TListenWindowTest)
#include "ListenWindowTest.moc"
