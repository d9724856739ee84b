#include "Main.h"
#include "ALProgressBar.h"
#include "About.h"
#include "Platform.h"
#include "WavFileIn.h"
#include "highcomcalc.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <deque>
#include <functional>

#include "WavBytes.h"
#include "programme.h"

namespace {

// Answers the window's dialogs as a test tells it to and records what it was asked.
class TFakePlatform : public TPlatform {
public:
    std::deque<std::optional<QString>> OpenAnswers, SaveAnswers;
    std::deque<bool> ConfirmAnswers;
    std::vector<TFileDialogSetup> OpenDialogs, SaveDialogs;
    QStringList Questions;
    std::vector<QUrl> Opened;
    std::function<void(int)> OnPump; // called with the pump's number, from 1
    int Pumps = 0;

    std::optional<QString> RunOpenDialog(QWidget*, const TFileDialogSetup& Setup) override {
        OpenDialogs.push_back(Setup);
        return Next(OpenAnswers);
    }
    std::optional<QString> RunSaveDialog(QWidget*, const TFileDialogSetup& Setup) override {
        SaveDialogs.push_back(Setup);
        return Next(SaveAnswers);
    }
    bool Confirm(QWidget*, const QString& Text) override {
        Questions << Text;
        if (ConfirmAnswers.empty())
            return false;
        const bool a = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return a;
    }
    void OpenDocument(QWidget*, const QUrl& Target) override { Opened.push_back(Target); }
    void ProcessMessages() override {
        ++Pumps;
        if (OnPump)
            OnPump(Pumps);
        QCoreApplication::processEvents();
    }

private:
    static std::optional<QString> Next(std::deque<std::optional<QString>>& Answers) {
        if (Answers.empty())
            return std::nullopt;
        auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

// 16-bit or float WAV bytes of programme material.
TBytes ToneWav(uint32_t Rate, uint16_t Channels, double Seconds) {
    const TProgramme p = MakeProgramme(Rate, Seconds, 3);
    TBytes data;
    for (size_t i = 0; i < p.Left.size(); ++i)
        for (uint16_t c = 0; c < Channels; ++c)
            Add16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(
                            std::clamp(4.0 * (c ? p.Right[i] : p.Left[i]), -1.0, 1.0) * 32767.0))));
    return Riff({Chunk("fmt ", FmtBody(1, Channels, Rate, static_cast<uint16_t>(2 * Channels), 16)),
                 Chunk("data", data)});
}

QColor TextColor(const QLabel* L) {
    return L->palette().color(QPalette::WindowText);
}

} // namespace

class TMainTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    TFakePlatform* FPlatform = nullptr;

    std::unique_ptr<TForm1> NewForm() {
        auto platform = std::make_unique<TFakePlatform>();
        FPlatform = platform.get();
        return std::make_unique<TForm1>(std::move(platform));
    }
    QString Write(const QString& Name, const TBytes& Bytes) {
        const QString path = FDir.filePath(Name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<qint64>(Bytes.size()));
        return path;
    }
    static TBytes Read(const QString& Path) {
        QFile f(Path);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        return TBytes(b.begin(), b.end());
    }
    void ChooseInput(TForm1& F, const QString& Path) {
        FPlatform->OpenAnswers.push_back(Path);
        F.InputFileButton->click();
    }
    void ChooseOutput(TForm1& F, const QString& Path, bool Confirm = true) {
        FPlatform->SaveAnswers.push_back(Path);
        FPlatform->ConfirmAnswers.push_back(Confirm);
        F.OutPutFileButton->click();
    }

private slots:
    void lookAfterStart() {
        auto f = NewForm();
        QCOMPARE(f->windowTitle(), QString("Kalvo Audio Decoder"));
        QCOMPARE(f->Panel1->size(), QSize(896, 497));
        QCOMPARE(f->InputFileLabel->text(), QString("no file selected"));
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(f->WavParamsLabel->text().isEmpty());
        QVERIFY(f->TimeLabel->text().isEmpty());
        QVERIFY(f->DoneLabel->isHidden());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!f->StartButton->isEnabled());
        QVERIFY(!f->OutPutFileButton->isEnabled());
        QVERIFY(!f->Save1->isEnabled());
        QVERIFY(f->OutPutSoundButton->isHidden() && f->Label13->isHidden());
        QVERIFY(f->ModeItems[1]->isChecked());
        QCOMPARE(f->DecodeMode(), 1);
        QVERIFY(f->ALProgressBar2->isHidden() && f->ALProgressBar4->isHidden());
        QVERIFY(f->Label11->isHidden() && f->Label12->isHidden());
        QCOMPARE(f->ALProgressBar1->Position(), -14);
        QCOMPARE(f->ALProgressBar3->Position(), -14);
        QCOMPARE(f->LevelBar->value(), -100);
        QCOMPARE(f->Label10->text(), QString("-10 dB"));
        QCOMPARE(f->VersionText(), QString("0.9.2"));
        QCOMPARE(f->InputFileName(), QString("input.wav"));
        QCOMPARE(f->ALProgressBar1->geometry(), QRect(448, 224, 337, 17));
        QCOMPARE(f->StartButton->geometry(), QRect(64, 408, 65, 33));
        QCOMPARE(f->RunProgress->value(), 0);
    }

    void inputMessages_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Message");
        QTest::addColumn<QString>("Params");
        auto wav = [](uint16_t Tag, uint16_t Ch, uint32_t Rate, uint16_t Align, uint16_t Bits) {
            const TBytes b = Riff(
                {Chunk("fmt ", FmtBody(Tag, Ch, Rate, Align, Bits)), Chunk("data", Pattern(64))});
            return QByteArray(reinterpret_cast<const char*>(b.data()),
                              static_cast<qsizetype>(b.size()));
        };
        auto bytes = [](const TBytes& b) {
            return QByteArray(reinterpret_cast<const char*>(b.data()),
                              static_cast<qsizetype>(b.size()));
        };
        TBytes notWave = Riff({});
        std::copy_n("WAVX", 4, notWave.begin() + 8);
        QTest::newRow("cannot open") << QByteArray() << "Cannot open: "
                                     << "";
        QTest::newRow("no RIFF") << QByteArray(64, 'x') << "No RIFF File: "
                                 << "";
        QTest::newRow("no WAVE") << bytes(notWave) << "No WAV File: "
                                 << "";
        QTest::newRow("no fmt") << bytes(Riff({Chunk("data", Pattern(8))}))
                                << "No fmt chunk in WAV File: "
                                << "";
        QTest::newRow("no data") << bytes(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16))}))
                                 << "No data chunk in WAV File: "
                                 << "";
        QTest::newRow("64-bit float") << wav(3, 1, 44100, 8, 64) << "Not supported audio format: "
                                      << "";
        QTest::newRow("6 channels at 22050 Hz")
            << wav(1, 6, 22050, 12, 16) << "Not supported number of audio channels: "
            << "";
        QTest::newRow("22050 Hz") << wav(1, 1, 22050, 2, 16) << "Not supported sampling rate: "
                                  << "";
        QTest::newRow("16-bit stereo")
            << wav(1, 2, 44100, 4, 16) << ""
            << "fs = 44100  ch = 2   16 bit/sample  total 4 byte/sample  integer";
        QTest::newRow("float mono")
            << wav(3, 1, 96000, 4, 32) << ""
            << "fs = 96000  ch = 1   32 bit/sample  total 4 byte/sample  float";
    }

    void inputMessages() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Message);
        QFETCH(QString, Params);
        auto f = NewForm();
        const QString path = FDir.filePath(QTest::currentDataTag() + QString(".wav"));
        if (!Bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Bytes);
        }
        ChooseInput(*f, path);
        if (Message.isEmpty()) {
            QCOMPARE(f->InputFileLabel->text(), path);
            QCOMPARE(f->WavParamsLabel->text(), Params);
            QVERIFY(f->OutPutFileButton->isEnabled() && f->Save1->isEnabled());
            QVERIFY(f->WavfileIn1().IsOpen());
            QVERIFY(TextColor(f->InputFileLabel) != QColor(Qt::red));
        } else {
            QCOMPARE(f->InputFileLabel->text(), Message + path);
            QCOMPARE(TextColor(f->InputFileLabel), QColor(Qt::red));
            QVERIFY(f->WavParamsLabel->text().isEmpty());
            QVERIFY(!f->OutPutFileButton->isEnabled());
            QVERIFY(!f->WavfileIn1().IsOpen());
            QVERIFY(!f->StartButton->isEnabled());
        }
        QCOMPARE(FPlatform->OpenDialogs.back().Title, QString("Read from file"));
    }

    void sameAndDifferentName() {
        auto f = NewForm();
        const QString lower = Write("tape.wav", ToneWav(44100, 1, 0.2));
        const QString upper = Write("TAPE.wav", ToneWav(44100, 1, 0.2));
        ChooseInput(*f, lower);
        ChooseOutput(*f, FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        ChooseInput(*f, lower);
        QCOMPARE(f->OutputFileLabel->text(), FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        ChooseInput(*f, upper);
        QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
        QVERIFY(!f->StartButton->isEnabled());
    }

    void cancellingDialogs() {
        auto f = NewForm();
        FPlatform->OpenAnswers.push_back(FDir.filePath("missing.wav"));
        f->Open1->trigger();
        QCOMPARE(TextColor(f->InputFileLabel), QColor(Qt::red));
        f->Open1->trigger(); // cancelled
        QVERIFY(TextColor(f->InputFileLabel) != QColor(Qt::red));
        QCOMPARE(f->InputFileName(), FDir.filePath("missing.wav"));
        QVERIFY(f->WavParamsLabel->text().isEmpty() && f->DoneLabel->text().isEmpty());

        ChooseInput(*f, Write("in.wav", ToneWav(48000, 2, 0.2)));
        ChooseOutput(*f, FDir.filePath("out.wav"));
        QVERIFY(f->StartButton->isEnabled());
        f->Save1->trigger(); // cancelled
        QVERIFY(!f->StartButton->isEnabled());
    }

    void overwriteQuestion_data() {
        QTest::addColumn<bool>("Ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void overwriteQuestion() {
        QFETCH(bool, Ok);
        auto f = NewForm();
        ChooseInput(*f, Write("in.wav", ToneWav(44100, 2, 0.2)));
        const QString out = Write("existing.wav", Pattern(500));
        ChooseOutput(*f, out, Ok);
        QCOMPARE(FPlatform->Questions, QStringList{"OK to overwrite existing.wav ?"});
        if (Ok) {
            QCOMPARE(f->OutputFileLabel->text(), out);
            QVERIFY(f->StartButton->isEnabled());
            QCOMPARE(QFileInfo(out).size(), qint64(0)); // created at once
        } else {
            QCOMPARE(f->OutputFileLabel->text(), QString("no file selected"));
            QVERIFY(f->OutputFileName().isEmpty());
            QVERIFY(!f->StartButton->isEnabled());
            QCOMPARE(Read(out), Pattern(500));
        }
    }

    void outputThatIsTheInput() {
        auto f = NewForm();
        const TBytes wav = ToneWav(44100, 1, 0.2);
        const QString in = Write("self.wav", wav);
        QFile::link(in, FDir.filePath("alias.wav"));
        ChooseInput(*f, in);
        for (const QString& out : {in, FDir.filePath("alias.wav")}) {
            ChooseOutput(*f, out);
            QVERIFY(f->OutputFileLabel->text().endsWith(out));
            QCOMPARE(TextColor(f->OutputFileLabel), QColor(Qt::red));
            QVERIFY(!f->StartButton->isEnabled());
            QVERIFY(FPlatform->Questions.isEmpty());
            QCOMPARE(Read(in), wav);
        }
    }

    void defaultOutputName_data() {
        QTest::addColumn<int>("Length");
        QTest::addColumn<bool>("Long");
        QTest::newRow("239") << 239 << false;
        QTest::newRow("240") << 240 << true;
    }

    void defaultOutputName() {
        QFETCH(int, Length);
        QFETCH(bool, Long);
        auto f = NewForm();
        QString name = FDir.path() + "/";
        name += QString(Length - name.size() - 4, 'n') + ".wav";
        QCOMPARE(name.size(), Length);
        ChooseInput(*f, name); // need not exist; the name is taken all the same
        FPlatform->SaveAnswers.push_back(std::nullopt);
        f->FileOpenOutExecute();
        QVERIFY(!FPlatform->SaveDialogs.empty());
        const QString expected = Long ? QString("output.wav") : name.chopped(4) + "_dec.wav";
        QCOMPARE(FPlatform->SaveDialogs.back().FileName, expected);
        QCOMPARE(FPlatform->SaveDialogs.back().Title, QString("save to file"));
    }

    void runToTheEndWritesWhatTheCommandLineWrites() {
        auto f = NewForm();
        const QString in = Write("run.wav", ToneWav(44100, 2, 1.05));
        const QString out = FDir.filePath("run_dec.wav");
        ChooseInput(*f, in);
        f->ModeItems[2]->click();
        f->LevelBar->setValue(-65);
        ChooseOutput(*f, out);
        FPlatform->Pumps = 0;
        f->StartButton->click();
        QCOMPARE(f->DoneLabel->text(), QString("Done"));
        QVERIFY(!f->DoneLabel->isHidden());
        QVERIFY(
            QRegularExpression("^elapsed time: \\d+ msec$").match(f->TimeLabel->text()).hasMatch());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!f->StartButton->isEnabled());
        QVERIFY(f->ModeGroup->isEnabled());
        QVERIFY(!f->OutPutFileButton->isEnabled() && !f->Save1->isEnabled());
        QVERIFY(f->InputFileButton->isEnabled() && f->Open1->isEnabled());
        QVERIFY(!f->InputFileLabel->isEnabled() && !f->OutputFileLabel->isEnabled());
        // Greyed: the disabled look differs from the active one.
        for (const QWidget* w :
             {static_cast<QWidget*>(f->InputFileLabel), static_cast<QWidget*>(f->StartButton)}) {
            const QPalette& pal = w->palette();
            QVERIFY(pal.color(QPalette::Disabled, w->foregroundRole()) !=
                    pal.color(QPalette::Active, w->foregroundRole()));
        }
        QVERIFY(!f->Flags().Running && f->Flags().AbortRequested && f->Flags().EndOfInput);
        QCOMPARE(FPlatform->Pumps, 11);
        // The meters show the engine's last readings.
        char buf[32];
        const double reading = f->HighComCalc1().Rectifier(3).GainDb() - 0.8;
        QCOMPARE(f->Label12->text(),
                 QString::fromStdString(std::string(MeterCaption(reading, buf))));
        QCOMPARE(f->ALProgressBar4->Position(), std::max(-24, static_cast<int>(reading)));

        const QString cli = FDir.filePath("cli_dec.wav");
        QProcess p;
        p.start(KALVO_DECODE_EXE, {"-q", "-m", "ii", "-l", "-6.5", "-o", cli, in});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(Read(out), Read(cli));
    }

    void abortDuringTheThirdBlock() {
        auto f = NewForm();
        ChooseInput(*f, Write("abort.wav", ToneWav(48000, 2, 1.0)));
        const QString out = FDir.filePath("abort_dec.wav");
        ChooseOutput(*f, out);
        bool choosersLocked = true;
        FPlatform->Pumps = 0;
        FPlatform->OnPump = [&](int n) {
            choosersLocked =
                choosersLocked && f->StartButton->text() == "Abort" &&
                f->StartButton->palette().color(QPalette::ButtonText) == QColor(Qt::red) &&
                !f->InputFileButton->isEnabled() && !f->Open1->isEnabled() &&
                !f->OutPutFileButton->isEnabled() && !f->Save1->isEnabled() &&
                !f->ModeGroup->isEnabled();
            if (n == 3)
                f->StartButton->click();
        };
        f->StartButton->click();
        QVERIFY(choosersLocked);
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        const TBytes result = Read(out);
        const uint32_t threeBlocks = 3 * 4800 * 4;
        QCOMPARE(result.size(), size_t{44 + threeBlocks});
        QCOMPARE(Read32(result, 40), threeBlocks);
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(f->InputFileButton->isEnabled());
    }

    void closingDuringARunAbortsThenCloses() {
        auto f = NewForm();
        f->show();
        ChooseInput(*f, Write("close.wav", ToneWav(44100, 1, 1.0)));
        const QString out = FDir.filePath("close_dec.wav");
        ChooseOutput(*f, out);
        FPlatform->Pumps = 0;
        FPlatform->OnPump = [&](int n) {
            if (n == 2)
                f->close();
        };
        f->StartButton->click();
        QVERIFY2(f->isVisible(), "not closed under the running block");
        QCOMPARE(f->DoneLabel->text(), QString("aborted"));
        QTRY_VERIFY(!f->isVisible());
        const TBytes result = Read(out);
        QCOMPARE(Read32(result, 40), uint32_t{2 * 4410 * 2});
    }

    void runErrorLeavesAValidFileAndTheEndedLook() {
        auto f = NewForm();
        const TBytes eightBit =
            Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 1, 8)), Chunk("data", Pattern(5000))});
        ChooseInput(*f, Write("eight.wav", eightBit));
        const QString out = FDir.filePath("eight_dec.wav");
        ChooseOutput(*f, out);
        f->StartButton->click();
        QVERIFY(f->DoneLabel->text().startsWith("Error: "));
        QVERIFY(f->TimeLabel->text().isEmpty());
        QCOMPARE(f->StartButton->text(), QString("Start"));
        QVERIFY(!f->WavfileIn1().IsOpen());
        QCOMPARE(Read(out).size(), size_t{44});
    }

    void levelLabel_data() {
        QTest::addColumn<int>("Position");
        QTest::addColumn<QString>("Text");
        QTest::newRow("-200") << -200 << "-20.0 dB";
        QTest::newRow("-5") << -5 << "-0.5 dB";
        QTest::newRow("0") << 0 << "0.0 dB";
        QTest::newRow("-137") << -137 << "-13.7 dB";
    }

    void levelLabel() {
        QFETCH(int, Position);
        QFETCH(QString, Text);
        auto f = NewForm();
        f->LevelBar->setValue(Position);
        QCOMPARE(f->Label10->text(), Text);
        QCOMPARE(f->HighComCalc1().Level(), std::pow(10.0, Position / 10.0 / 20.0));
    }

    void modeTwoShowsFourMeters() {
        auto f = NewForm();
        f->ModeItems[2]->click();
        QCOMPARE(f->DecodeMode(), 2);
        QVERIFY(!f->ALProgressBar2->isHidden() && !f->ALProgressBar4->isHidden());
        QVERIFY(!f->Label11->isHidden() && !f->Label12->isHidden());
        QCOMPARE(f->ALProgressBar2->Position(), -24);
        f->ModeItems[0]->click();
        QCOMPARE(f->DecodeMode(), 0);
        QVERIFY(f->ALProgressBar2->isHidden() && f->ALProgressBar4->isHidden());
        QVERIFY(f->Label11->isHidden() && f->Label12->isHidden());
        QCOMPARE(f->ALProgressBar1->Position(), -14);
        QCOMPARE(f->ALProgressBar3->Position(), -14);
    }

    void helpFromF1AndTheMenu() {
        auto f = NewForm();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QTest::keyClick(f.get(), Qt::Key_F1);
        QTest::keyClick(f->LevelBar, Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier);
        f->Help2->trigger();
        QCOMPARE(FPlatform->Opened.size(), size_t{3});
        for (const QUrl& u : FPlatform->Opened)
            QCOMPARE(u, f->HelpTarget());
        QVERIFY(f->HelpTarget().isLocalFile());
        QVERIFY(f->HelpTarget().toLocalFile().endsWith("/help/helpostrelkalvodecoder.htm"));
        f->ShowHighComHomepage1->trigger();
        QCOMPARE(FPlatform->Opened.back().path(), QString("/Compandors.htm"));
    }

    void aboutShowsTheVersion() {
        auto f = NewForm();
        TAboutBox box(f.get());
        f->SetAboutBox(&box);
        f->About1->trigger();
        QVERIFY(box.isVisible());
        QVERIFY(!box.isModal());
        QCOMPARE(box.Version->text(), QString("Version 0.9.2"));
    }

    void droppingAFileChoosesIt() {
        auto f = NewForm();
        const QString in = Write("dropped.wav", ToneWav(44100, 2, 0.2));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(in)});
        // As a real drag does: the enter is accepted, then the drop comes.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(f->Panel1, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f->Panel1, &drop);
        QCOMPARE(f->InputFileName(), in);
        QCOMPARE(f->InputFileLabel->text(), in);
        QVERIFY(f->OutPutFileButton->isEnabled());
    }
};

QTEST_MAIN(TMainTest)
#include "MainTest.moc"
