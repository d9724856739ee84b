// Listening from the main window, on the fake sound device that the test
// plays: choosing the speaker, the running look, the level and A/B while the
// sound runs, Abort, the start position, a device that cannot play, closing.
#include <QAction>
#include <QComboBox>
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
#include "ListenControls.h"
#include "ListenSupport.h"
#include "SampleConversion.h"
#include "SignalReader.h"
#include "SoundOut.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WindowFixture.h"
#include "highcomcalc.h"

namespace {

const QString DeviceText = QStringLiteral("sound device \"default\"");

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
        FInput = Write("listen.wav", ProgrammeWav(PcmFormat(44100, 2, 16), 1.03, 12));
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
        QVERIFY(f->SampleFormatBox->isEnabled());
        if (ByMenu)
            f->Speaker1->trigger();
        else
            f->OutPutSoundButton->click();
        QVERIFY(f->SoundChosen());
        // The device on the speaker's row; no file on the file's; the
        // sample format is a file's.
        QCOMPARE(f->SoundDeviceLabel->text(), DeviceText);
        QCOMPARE(f->SoundDeviceLabel->y(), f->Label13->y());
        QVERIFY(f->SoundDeviceLabel->x() > f->Label13->geometry().right());
        QVERIFY(f->SoundDeviceLabel->geometry().right() < f->SampleFormatLabel->x());
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(!f->SampleFormatBox->isEnabled());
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
        QVERIFY(f->SoundDeviceLabel->text().isEmpty());
        QVERIFY(f->SampleFormatBox->isEnabled());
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
        QVERIFY(!f->SampleFormatBox->isEnabled());
        QVERIFY(f->Flags().Running);
        // Decoded ahead, not yet heard: the meters wait for the sound.
        QCOMPARE(Speaker().Pending.size(), size_t(TPlaybackRun::BuffersAhead));
        QCOMPARE(f->ALProgressBar4->Position(), barBefore);
        PlayBuffers(1);
        QVERIFY(f->ALProgressBar4->Position() != barBefore);

        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == FDecoded);
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        QVERIFY(f->TimeLabel->text().startsWith("elapsed "));
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!IsRed(f->StartButton));
        QVERIFY(f->StartButton->isEnabled());
        QVERIFY(f->ModeGroup->isEnabled() && f->PositionSlider->isEnabled());
        QVERIFY(f->InputFileButton->isEnabled() && f->OutPutFileButton->isEnabled() &&
                f->OutPutSoundButton->isEnabled());
        QVERIFY(f->InputFileLabel->isEnabled() && f->OutputFileLabel->isEnabled());
        QVERIFY(!f->SampleFormatBox->isEnabled()); // the speaker is still the output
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
        PlayBuffers(250 / TPlaybackRun::BufferTime); // a quarter of a second
        f->StartButton->click();
        QVERIFY(f->Playback()->Finished());
        QVERIFY(Speaker().Pending.empty());
        QCOMPARE(Speaker().Resets, 1);
        QCOMPARE(Speaker().WritesAfterReset, 0);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        QVERIFY(f->StartButton->isEnabled());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QCOMPARE(f->PositionSlider->value(), 2); // 0.25 s heard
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
        QCOMPARE(f->SoundDeviceLabel->text(), DeviceText);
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

    // An input that cannot be read to its end: listening ends as the
    // window's decode of it ends, in the same words, read whole: an error
    // for a damaged stream, "input ends early" for one cut short.
    void readErrorAsTheDecodeSaysIt_data() {
        QTest::addColumn<QByteArray>("Flac");
        QTest::addColumn<int>("From"); // tenths
        QTest::addColumn<QString>("Says");
        QTest::addColumn<int>("Status");
        auto bytes = [](const TBytes& B) {
            return QByteArray(reinterpret_cast<const char*>(B.data()), qsizetype(B.size()));
        };
        const size_t half = ProgrammeFlac(0.8, 4).size() / 2;
        const QString early = QStringLiteral("input ends early: ");
        const int endedEarly = static_cast<int>(TRunStatus::EndedEarly);
        QTest::newRow("damaged") << bytes(DamagedProgrammeFlac(0.8, 4)) << 0
                                 << QStringLiteral("Error: Cannot read the whole input: ")
                                 << static_cast<int>(TRunStatus::Failed);
        QTest::newRow("cut in half")
            << bytes(ProgrammeFlac(0.8, 4, half)) << 0 << early << endedEarly;
        QTest::newRow("cut after 5000 bytes")
            << bytes(ProgrammeFlac(0.8, 4, 5000)) << 0 << early << endedEarly;
        QTest::newRow("cut in half, from past the cut")
            << bytes(ProgrammeFlac(0.8, 4, half)) << 6 << early << endedEarly;
    }
    void readErrorAsTheDecodeSaysIt() {
        QFETCH(QByteArray, Flac);
        QFETCH(int, From);
        QFETCH(QString, Says);
        QFETCH(int, Status);
        const QString in = Write("cut.flac", TBytes(Flac.begin(), Flac.end()));
        auto f = NewForm();
        ChooseInput(*f, in);
        ChooseOutput(*f, FDir.filePath("cut_dec.wav"));
        f->StartButton->click();
        const QString decode = f->DoneLabel->text();
        QVERIFY2(decode.startsWith(Says), qPrintable(decode));

        ChooseInput(*f, in);
        f->OutPutSoundButton->click();
        f->PositionSlider->setValue(From);
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QVERIFY(f->Playback()->Finished());
        QCOMPARE(f->DoneLabel->text(), decode);
        QVERIFY(f->DoneLabel->toolTip().isEmpty()); // nothing left out
        QCOMPARE(static_cast<int>(f->LastRun().Status), Status);
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QFile::remove(FDir.filePath("cut_dec.wav"));
    }

    // While the engine runs silently to the start position, the status says
    // so and the position stays where it was set; A/B there changes nothing
    // heard. An Abort then keeps the chosen place, and the next Start plays
    // from it.
    void abortWhileFindingTheStart() {
        auto f = ListeningForm();
        f->PositionSlider->setValue(8);
        QStringList statuses;
        QList<int> places;
        FPlatform->Pumps = 0;
        FPlatform->OnPump = [&](int N) {
            statuses << f->DoneLabel->text();
            places << f->PositionSlider->value();
            if (N == 2)
                f->ABButton->click();
            if (N == 4)
                f->StartButton->click();
        };
        f->StartButton->click();
        FPlatform->OnPump = nullptr;
        const QString finding = QString("Finding 0:00") + QLocale().decimalPoint() + "8 \u2026";
        QCOMPARE(statuses, QStringList(4, finding));
        QCOMPARE(places, QList<int>(4, 8));
        QVERIFY(f->Playback()->Finished());
        QCOMPARE(Speaker().Writes, 0);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        QCOMPARE(f->PositionSlider->value(), 8);
        QCOMPARE(f->StartFrame(), uint64_t(8 * 4410));

        f->ABButton->click(); // back to A
        f->StartButton->click();
        QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded)"));
        PlayToTheEnd(Speaker());
        QVERIFY(Speaker().Heard == TBytes(FDecoded.begin() + 8 * 4410 * 4, FDecoded.end()));
        QCOMPARE(f->PositionSlider->value(), 8);
    }

    // A mono file moves only the left meters, whether heard or decoded to a
    // file; a new input empties every bar and its number.
    void monoMovesOnlyTheLeftMeters_data() {
        QTest::addColumn<bool>("Listen");
        QTest::newRow("listening") << true;
        QTest::newRow("decode to a file") << false;
    }
    void monoMovesOnlyTheLeftMeters() {
        QFETCH(bool, Listen);
        const QString mono = Write("mono.wav", ProgrammeWav(PcmFormat(44100, 1, 16), 0.5, 3));
        auto f = NewForm();
        ChooseInput(*f, mono);
        f->ModeItems[2]->click(); // four bars
        const int right1 = f->ALProgressBar3->Position(), right2 = f->ALProgressBar4->Position();
        if (Listen) {
            f->OutPutSoundButton->click();
            f->StartButton->click();
            PlayToTheEnd(Speaker());
        } else {
            ChooseOutput(*f, FDir.filePath("mono_dec.wav"));
            f->StartButton->click();
        }
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        QVERIFY(f->Label7->text() != "dB" && f->Label11->text() != "dB");
        QCOMPARE(f->ALProgressBar3->Position(), right1);
        QCOMPARE(f->ALProgressBar4->Position(), right2);
        QCOMPARE(f->Label8->text(), QString("dB"));
        QCOMPARE(f->Label12->text(), QString("dB"));

        ChooseInput(*f, FInput);
        for (const TALProgressBar* bar :
             {f->ALProgressBar1, f->ALProgressBar2, f->ALProgressBar3, f->ALProgressBar4})
            QCOMPARE(bar->Position(), bar->Min());
        for (const QLabel* label : {f->Label7, f->Label11, f->Label8, f->Label12})
            QCOMPARE(label->text(), QString("dB"));
        QFile::remove(FDir.filePath("mono_dec.wav"));
    }

    // A device that stops playing: its whole reason, on two lines if need be.
    void deviceStopsWithTheWholeReason() {
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(3);
        Speaker().Failure = "it stopped playing (Input/output error)";
        PlayBuffers(1);
        QVERIFY(f->Playback()->Finished());
        QCOMPARE(f->DoneLabel->text(),
                 QString("Error: sound device \"default\": it stopped playing (Input/output "
                         "error)"));
        QVERIFY(f->DoneLabel->toolTip().isEmpty());
        QVERIFY(f->DoneLabel->geometry().right() < f->LevelBar->x());
        QVERIFY(f->DoneLabel->geometry().bottom() < f->PositionSlider->y());
    }

    // Dropouts the device counts are told while listening and at its end.
    void dropoutsAreShown() {
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(3);
        QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded)"));
        Speaker().Underruns = 1;
        PlayBuffers(1);
        QCOMPARE(f->DoneLabel->text(), QString("Playing A (decoded), 1 dropout"));
        f->ABButton->click();
        QCOMPARE(f->DoneLabel->text(), QString("Playing B (input), 1 dropout"));
        Speaker().Underruns = 3;
        PlayToTheEnd(Speaker());
        QCOMPARE(f->DoneLabel->text(), QString("Done, 3 dropouts"));
        QCOMPARE(f->Playback()->Dropouts(), uint64_t(3));

        // A new listen counts its own.
        f->ABButton->click();
        Speaker().Underruns = 0;
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
    }

    // Listening leaves the decode's progress bar empty: choosing a file
    // again shows no bar of the listen.
    void progressBarEmptyAfterListening_data() {
        QTest::addColumn<bool>("Abort");
        QTest::newRow("to the end") << false;
        QTest::newRow("aborted") << true;
    }
    void progressBarEmptyAfterListening() {
        QFETCH(bool, Abort);
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(20);
        if (Abort)
            f->StartButton->click();
        else
            PlayToTheEnd(Speaker());
        QVERIFY(!f->Flags().Running);
        const QString out = FDir.filePath("after_listening_dec.wav");
        ChooseOutput(*f, out);
        QVERIFY(!f->RunProgress->isHidden());
        QCOMPARE(f->RunProgress->value(), 0);
        QFile::remove(out);
    }

    // The time a listen took reads whole after the longest status, in
    // minutes, seconds and tenths.
    void elapsedTimeReadsWhole_data() {
        QTest::addColumn<int>("Dropouts");
        QTest::addColumn<bool>("Abort");
        QTest::addColumn<QString>("Status");
        QTest::newRow("done") << 3 << false << "Done, 3 dropouts";
        QTest::newRow("aborted") << 12 << true << "aborted, 12 dropouts";
    }
    void elapsedTimeReadsWhole() {
        QFETCH(int, Dropouts);
        QFETCH(bool, Abort);
        QFETCH(QString, Status);
        auto f = ListeningForm();
        f->StartButton->click();
        PlayBuffers(2);
        Speaker().Underruns = static_cast<uint64_t>(Dropouts);
        if (Abort)
            f->StartButton->click();
        else
            PlayToTheEnd(Speaker());
        Speaker().Underruns = 0;
        QCOMPARE(f->DoneLabel->text(), Status);
        const uint32_t ms = f->Playback()->Result().ElapsedTime;
        QCOMPARE(f->TimeLabel->text(),
                 "elapsed " + TListenControls::PositionText(static_cast<int>((ms + 50) / 100)));
        QVERIFY2(f->TimeLabel->toolTip().isEmpty(), qPrintable(f->TimeLabel->toolTip()));
        QVERIFY(!f->TimeLabel->geometry().intersects(f->DoneLabel->geometry()));
        QVERIFY(f->TimeLabel->geometry().right() < f->LevelBar->x());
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
        const QString other = Write("other.wav", ProgrammeWav(PcmFormat(48000, 1, 24), 0.3));
        ChooseInput(*f, other);
        QVERIFY(f->SoundChosen());
        QCOMPARE(f->SoundDeviceLabel->text(), DeviceText);
        QVERIFY(f->StartButton->isEnabled());
        QCOMPARE(f->PositionSlider->maximum(), 3);
        f->StartButton->click();
        PlayToTheEnd(Speaker());
        QCOMPARE(Speaker().Format.SampleRate, 48000u);
        QCOMPARE(Speaker().Format.BitsPerSample, 24u);
        QCOMPARE(Speaker().Heard.size(), size_t(14400 * 3));
        QFile::remove(other);
    }
};

QTEST_MAIN(TListenWindowTest)
#include "ListenWindowTest.moc"
