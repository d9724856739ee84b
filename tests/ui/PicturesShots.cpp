// Screenshots of the "Gain History and Spectra" window during and after a real
// decode from the main window, for docs/ (run under a display: see
// pictures_shots.sh, which makes the tape):
//   kalvo_pictures_shots DIR INPUT.wav
// writes DIR/window-pictures-running.png and DIR/window-pictures.png (the
// pointer over the chart at 40 % of the run).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

#include <cstdio>

#include "Pictures.h"
#include "PicturesWindow.h"
#include "WindowFixture.h"
#include "decodemode.h"

namespace {

constexpr int SettleRounds = 20;
constexpr int SettleMs = 10;
constexpr int RunningShotPump = 150; // about half of a 30 s tape's blocks
constexpr double HoverShare = 0.4;
constexpr int LevelTenths = -100;

void Settle() {
    for (int i = 0; i < SettleRounds; ++i) {
        QApplication::processEvents();
        QThread::msleep(SettleMs);
    }
}

bool Shot(QWidget& Window, const QString& Path) {
    QApplication::processEvents();
    const QPixmap p = Window.screen()->grabWindow(Window.winId());
    const bool ok = p.save(Path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(Path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR INPUT.wav\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString input = QString::fromLocal8Bit(argv[2]);
    const QString output = dir.filePath(QStringLiteral("pictures_shots_dec.wav"));
    auto platform = std::make_unique<TFakePlatform>();
    TFakePlatform& script = *platform;
    TForm1 form(std::move(platform));
    form.move(0, 0);
    form.show();
    script.OpenAnswers.push_back(input);
    script.SaveAnswers.push_back(output);
    script.ConfirmAnswers.push_back(true);
    form.InputFileButtonClick();
    form.OutPutFileButtonClick();
    form.ModeItems[ModeValue(TDecodeMode::Two)]->click();
    form.LevelBar->setValue(LevelTenths);
    form.Pictures1->trigger();
    TPicturesWindow& pictures = *form.PicturesWindow;
    pictures.move(0, 0);
    Settle();

    bool ok = true;
    script.OnPump = [&](int N) {
        if (N != RunningShotPump)
            return;
        pictures.Chart->repaint();
        ok = Shot(pictures, dir.filePath(QStringLiteral("window-pictures-running.png"))) && ok;
    };
    form.StartButtonClick();
    script.OnPump = nullptr;
    if (form.LastRun().Status != TRunStatus::Done) {
        std::fprintf(stderr, "the decode did not end well: %s\n", form.LastRun().Message.c_str());
        return 1;
    }
    Settle();

    // The pointer over the chart, as a move of the mouse tells it.
    TGainChartView& chart = *pictures.Chart;
    const QRectF plot = GainChartOf(QRectF(chart.rect()), form.GainHistory()).Plot;
    const QPointF at(plot.left() + HoverShare * plot.width(), plot.center().y());
    QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
    Settle();
    ok = Shot(pictures, dir.filePath(QStringLiteral("window-pictures.png"))) && ok;
    QFile::remove(output);
    return ok ? 0 : 1;
}
