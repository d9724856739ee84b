// Drives the real main window with given files, for screenshots and for timing
// a run from the window (run it under a display, e.g. xvfb-run):
//   kalvo-window-driver shots DIR INPUT.wav
//   kalvo-window-driver run INPUT.wav OUTPUT.wav MODE LEVEL_TENTHS
//   kalvo-window-driver tone DIR   (the Measure Tone dialog on a tape with a line-up tone)
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>

#include "About.h"
#include "Main.h"
#include "MeasureTone.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "decodemode.h"
#include "highcomencoder.h"
#include "programme.h"

namespace {

// The desktop's services, but with the file dialogs answered from a list.
class TScriptedPlatform : public TQtPlatform {
public:
    // Answers are taken from the front by open and save dialogs alike, so they must be listed in
    // the order the window asks: the input first, then the output. An empty queue answers with
    // nothing, as if the user had cancelled.
    std::deque<QString> Answers;
    // Called after each message pump with the pump's count, so the driver can act while a run
    // started by StartButtonClick is in progress. It is set just before that call and cleared just
    // after it.
    std::function<void(int)> OnPump;
    // Reset to 0 before each run, so the first pump of that run is numbered 1.
    int Pumps = 0;
    // Plays the user in a modal dialog instead of waiting for one.
    std::function<void(QDialog&)> OnModal;

    std::optional<QString> RunOpenDialog(QWidget*, const TFileDialogSetup&) override {
        return Next();
    }
    std::optional<QString> RunSaveDialog(QWidget*, const TFileDialogSetup&) override {
        return Next();
    }
    // Says yes to every question, so no confirmation ever blocks the script.
    bool Confirm(QWidget*, const QString&) override { return true; }
    // With no OnModal set, a real modal dialog runs. Otherwise OnModal must close the dialog
    // itself, because its result is read straight away; the call returns true only when the dialog
    // was accepted.
    bool RunModal(QDialog& Dialog) override {
        if (!OnModal)
            return TQtPlatform::RunModal(Dialog);
        OnModal(Dialog);
        return Dialog.result() == QDialog::Accepted;
    }
    // Reports success without opening anything.
    bool OpenDocument(QWidget*, const QUrl&) override { return true; }
    // The window's messages are handled before the hook runs, so a shot taken from the hook shows
    // the current state.
    void ProcessMessages() override {
        TQtPlatform::ProcessMessages();
        if (OnPump)
            OnPump(++Pumps);
    }

private:
    std::optional<QString> Next() {
        if (Answers.empty())
            return std::nullopt;
        QString a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

// Pending events are processed before the grab so that recent changes are painted. A failed save
// returns false, which main turns into exit code 1.
bool Shot(QWidget& Window, const QString& Path) {
    QApplication::processEvents();
    const QPixmap p = Window.screen()->grabWindow(Window.winId());
    const bool ok = p.save(Path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(Path));
    return ok;
}

// Shows the widget and pumps events 20 times, 10 ms apart (about 200 ms), so layout and painting
// finish before a shot.
void Settle(QWidget& Form) {
    Form.show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Kalvo Audio Decoder"));
    const QStringList args = QApplication::arguments();
    auto platform = std::make_unique<TScriptedPlatform>();
    // The reference is taken before ownership moves to the form; it stays valid as long as the
    // form lives, and the driver uses it to keep scripting the dialogs.
    TScriptedPlatform& script = *platform;
    TForm1 form(std::move(platform));
    TAboutBox about(&form);
    form.SetAboutBox(&about);

    if (args.size() == 4 && args[1] == "shots") {
        const QDir dir(args[2]);
        const QString input = args[3];
        Settle(form);
        // Each later shot is written as Shot(...) && ok, so every shot is still attempted after
        // one fails, and any failure ends with exit code 1.
        bool ok = Shot(form, dir.filePath("window-idle.png"));
        // The level slider reached with Tab shows that it has the focus.
        form.activateWindow();
        form.LevelBar->setFocus(Qt::TabFocusReason);
        Settle(form);
        ok = Shot(form, dir.filePath("window-keyboard.png")) && ok;
        form.InputFileButton->setFocus(Qt::TabFocusReason);
        // The first answer goes to InputFileButtonClick and the second to OutPutFileButtonClick.
        script.Answers = {input, dir.filePath("shots_dec.wav")};
        form.InputFileButtonClick();
        form.OutPutFileButtonClick();
        form.ModeItems[2]->click();
        form.LevelBar->setValue(-85);
        Settle(form);
        ok = Shot(form, dir.filePath("window-chosen.png")) && ok;
        script.Pumps = 0;
        script.OnPump = [&](int n) {
            // The 40th pump falls while the run is going, so this shot shows the window mid-run.
            if (n == 40)
                ok = Shot(form, dir.filePath("window-running.png")) && ok;
        };
        form.StartButtonClick();
        script.OnPump = nullptr;
        Settle(form);
        ok = Shot(form, dir.filePath("window-ended.png")) && ok;

        // Aborted: the status and the time as two items.
        script.Answers = {input, dir.filePath("shots_dec.wav")};
        form.InputFileButtonClick();
        form.OutPutFileButtonClick();
        script.Pumps = 0;
        // Start is clicked a second time from inside the fifth pump, while the first run is still
        // going; the shot taken afterwards shows the aborted state.
        script.OnPump = [&](int n) {
            if (n == 5)
                form.StartButtonClick();
        };
        form.StartButtonClick();
        script.OnPump = nullptr;
        Settle(form);
        ok = Shot(form, dir.filePath("window-aborted.png")) && ok;

        // A run error, whole on two lines above the progress bar.
        script.Answers = {input, QStringLiteral("/dev/full")};
        form.InputFileButtonClick();
        form.OutPutFileButtonClick();
        form.StartButtonClick();
        Settle(form);
        ok = Shot(form, dir.filePath("window-error.png")) && ok;

        // After the run: a red message about a long path, its middle left out.
        QString missing = dir.path();
        for (int i = 1; i <= 6; ++i)
            missing += QStringLiteral("/recordings of tape %1").arg(i);
        // Only the input is answered. Its six parent directories are never created, and its name
        // holds angle brackets, so the message has a long, awkward path to show.
        script.Answers = {missing + QStringLiteral("/<u>side B.wav")};
        form.InputFileButtonClick();
        Settle(form);
        ok = Shot(form, dir.filePath("window-message.png")) && ok;
        QFile::remove(dir.filePath("shots_dec.wav"));
        return ok ? 0 : 1;
    }
    if (args.size() == 3 && args[1] == "tone") {
        // A HighCom II tape whose right channel was recorded 1.5 dB lower:
        // programme, a 10 s line-up tone at the reference level, programme,
        // all through the compander.
        const QDir dir(args[2]);
        const QString input = dir.filePath(QStringLiteral("lineup.wav"));
        constexpr uint32_t Rate = 48000;
        const TProgramme before = MakeProgramme(Rate, 2.0, 5), after = MakeProgramme(Rate, 3.0, 6);
        std::vector<double> left = before.Left, right = before.Right;
        // The right channel's tone is 1.5 dB below the left's: -12 against -13.5 dB.
        for (auto [channel, level] : {std::pair{&left, -12.0}, std::pair{&right, -13.5}}) {
            const std::vector<double> tone = SineTone(Rate, 1000.0, level, 10.0);
            channel->insert(channel->end(), tone.begin(), tone.end());
        }
        left.insert(left.end(), after.Left.begin(), after.Left.end());
        right.insert(right.end(), after.Right.begin(), after.Right.end());
        THighComEncoder encoder;
        encoder.Configure(Rate, 2, ModeValue(TDecodeMode::Two));
        encoder.SetChannelLevels(-12.0, -13.5);
        std::vector<double> encodedLeft(left.size()), encodedRight(right.size());
        // Both channels were built from the same three pieces, so left.size() also covers the
        // right channel.
        encoder.Process(left.data(), right.data(), encodedLeft.data(), encodedRight.data(),
                        static_cast<uint32_t>(left.size()));
        left.swap(encodedLeft);
        right.swap(encodedRight);
        if (WriteSignalWav(input.toStdString(), PcmFormat(Rate, 2, 24), left, right).Error != 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
            return 1;
        }
        Settle(form);
        script.Answers = {input};
        form.InputFileButtonClick();
        form.ModeItems[2]->click();
        bool ok = true;
        // Acts as the user: the dialog is allowed to settle and is captured, then accepted, so
        // RunModal reports acceptance.
        script.OnModal = [&](QDialog& Dialog) {
            Settle(Dialog);
            ok = Shot(Dialog, dir.filePath("window-measure-tone.png")) && ok;
            Dialog.accept();
        };
        form.MeasureToneClick();
        script.OnModal = nullptr;
        Settle(form);
        ok = Shot(form, dir.filePath("window-balance.png")) && ok;
        QFile::remove(input);
        return ok ? 0 : 1;
    }
    // Here args[4] indexes ModeItems directly, and args[5] is the slider value in tenths.
    if (args.size() == 6 && args[1] == "run") {
        script.Answers = {args[2], args[3]};
        form.show();
        QApplication::processEvents();
        form.InputFileButtonClick();
        form.OutPutFileButtonClick();
        form.ModeItems[args[4].toInt()]->click();
        form.LevelBar->setValue(args[5].toInt());
        // A disabled Start button means the window did not take the answered files.
        if (!form.StartButton->isEnabled()) {
            std::fprintf(stderr, "the window did not accept the files\n");
            return 1;
        }
        // The printed time is how long StartButtonClick takes to return. The exit code is 0 only
        // when LastRun reports Done.
        const auto start = std::chrono::steady_clock::now();
        form.StartButtonClick();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("%.1f\n", ms);
        return form.LastRun().Status == TRunStatus::Done ? 0 : 1;
    }
    // Any other argument count or command prints the usage and exits with 2.
    std::fprintf(stderr,
                 "usage: %s shots DIR INPUT.wav | run INPUT.wav OUTPUT.wav MODE LEVEL_TENTHS | "
                 "tone DIR\n",
                 argv[0]);
    return 2;
}
