// The window's gain history and spectra: filled by a real decode while it
// runs and kept after it, a new run starting them anew; hovering tells the
// time and the readings; a click on a time listens from there.
#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <cmath>

#include "ElidedLabel.h"
#include "ListenControls.h"
#include "ListenSupport.h"
#include "Pictures.h"
#include "PicturesWindow.h"
#include "PlayPosition.h"
#include "WindowFixture.h"

namespace {

constexpr uint32_t Rate = 44100;
constexpr uint32_t BlockFrames = Rate / 10;

// Pixels of a trace's colour in Chart's plot, below the row of its legend.
int TracePixels(TGainChartView& Chart, const TGainHistory& History, int Index) {
    constexpr int LegendRow = 20;
    const QImage image = Chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF plot = GainChartOf(QRectF(Chart.rect()), History).Plot;
    const QRgb colour = TraceColour(Index).rgb();
    int n = 0;
    for (int y = static_cast<int>(plot.top()) + LegendRow; y < plot.bottom(); ++y)
        for (int x = static_cast<int>(plot.left()) + 1; x < plot.right(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

// The x of a share of the chart's plot, in whole pixels.
int PlotX(TGainChartView& Chart, const TGainHistory& History, double Share) {
    const QRectF plot = GainChartOf(QRectF(Chart.rect()), History).Plot;
    return static_cast<int>(std::lround(plot.left() + Share * plot.width()));
}

} // namespace

class TPicturesWindowTest : public TWindowFixture {
    Q_OBJECT

    QString FInput;        // 2.05 s of 16-bit stereo programme at 44.1 kHz
    uint64_t FFrames = 0;  // its frames
    size_t FRunBlocks = 0; // the blocks of a run over it (the last one short)
    TBytes FDecodedAt[3];  // the window's decode in each mode, when made

    std::unique_ptr<TForm1> DecodedForm(int Mode = 1) {
        auto f = NewForm();
        f->Pictures1->trigger();
        ChooseInput(*f, FInput);
        ChooseOutput(*f, FDir.filePath("pictures_dec.wav"));
        f->ModeItems[Mode]->click();
        Run(*f);
        FDecodedAt[Mode] = DataChunk(Read(FDir.filePath("pictures_dec.wav")));
        return f;
    }

private slots:
    void initTestCase() {
        const TBytes wav = ProgrammeWav(PcmFormat(Rate, 2, 16), 2.05, 21);
        FInput = Write("pictures.wav", wav);
        FFrames = DataChunk(wav).size() / 4;
        FRunBlocks = static_cast<size_t>((FFrames + BlockFrames - 1) / BlockFrames);
        QCOMPARE(FRunBlocks, size_t(21));
    }

    // Before any run the window opens from View and draws an empty chart,
    // which a click does nothing on.
    void beforeAnyRun() {
        auto f = NewForm();
        QVERIFY(f->PicturesWindow->isHidden());
        f->Pictures1->trigger();
        QVERIFY(f->PicturesWindow->isVisible());
        TGainChartView& chart = *f->PicturesWindow->Chart;
        QCOMPARE(f->GainHistory().Blocks(), size_t(0));
        for (int i = 0; i < TGainHistory::Bars; ++i)
            QCOMPARE(TracePixels(chart, f->GainHistory(), i), 0);
        QVERIFY(!f->PicturesWindow->SpectraView->grab().isNull());
        QVERIFY(!f->PicturesWindow->SpectraView->Shown());
        QVERIFY(chart.HoverText(chart.width() / 2).isEmpty());
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(chart.width() / 2, 50));
        QVERIFY(f->Playback() == nullptr);
    }

    // A file name of 230 characters neither widens the window nor keeps it
    // from being narrowed: the title and a note lose their middles, with
    // the whole text in their tooltips.
    void longNameKeepsTheWindowNarrow_data() {
        QTest::addColumn<QString>("Case");
        QTest::newRow("decoding") << "decoding";
        QTest::newRow("decoded") << "decoded";
        QTest::newRow("a note") << "note";
    }
    void longNameKeepsTheWindowNarrow() {
        QFETCH(QString, Case);
        TGainHistory history;
        TPicturesWindow window(history, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int startWidth = window.width();
        const QString name = QString(226, 'n') + ".wav";
        const QString input = "/tapes/" + name;
        QLabel* label = window.TitleLabel;
        QString whole = name;
        window.RunStarted(input);
        if (Case == "decoding") {
            whole = "Decoding " + name + " \u2026";
        } else if (Case == "decoded") {
            window.RunEnded(TSpectra(), Rate);
        } else {
            whole = "Choose " + input + " as the input to listen to it.";
            window.TellNote(whole);
            label = window.NoteLabel;
        }
        QCoreApplication::processEvents();
        QCOMPARE(window.width(), startWidth);
        window.resize(800, window.height());
        QCoreApplication::processEvents();
        QCOMPARE(window.width(), 800);
        QVERIFY2(label->text().contains(QChar(0x2026)) && label->text().size() < whole.size(),
                 qPrintable(label->text()));
        QVERIFY(label->geometry().right() < window.width());
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        QVERIFY2(label->toolTip().contains(whole), qPrintable(label->toolTip()));
    }

    // At its smallest, with a decode's pictures, the readings under the
    // pointer and a note, every part of the window keeps its least size and
    // its place, and no two texts run together.
    void smallestSizeKeepsPartsApart() {
        auto f = DecodedForm(2);
        TPicturesWindow& window = *f->PicturesWindow;
        window.TellNote("Choose " + FDir.filePath("another tape.wav") +
                        " as the input to listen to it.");
        TGainChartView& chart = *window.Chart;
        window.resize(100, 100);
        QCoreApplication::processEvents();
        QTest::mouseMove(&chart, QPoint(PlotX(chart, f->GainHistory(), 0.5), chart.height() / 2));
        QCoreApplication::processEvents();
        QVERIFY(window.HoverLabel->text().contains(" dB"));
        for (QWidget* part : window.findChildren<QWidget*>()) {
            if (part->isHidden())
                continue;
            QVERIFY2(window.rect().contains(part->geometry()), qPrintable(part->objectName()));
            QVERIFY2(part->height() >= part->minimumHeight(), qPrintable(part->objectName()));
        }
        // Where each label's text lies: a wrapped one fills its label.
        QList<QPair<QLabel*, QRect>> texts;
        for (QLabel* label : window.findChildren<QLabel*>())
            if (!label->isHidden() && !label->text().isEmpty())
                texts.append(
                    {label, label->wordWrap()
                                ? label->geometry()
                                : QRect(label->pos(),
                                        QSize(std::min(label->width(),
                                                       label->fontMetrics().horizontalAdvance(
                                                           label->text())),
                                              label->height()))});
        QCOMPARE(texts.size(), 5);
        // Pixels between two texts on one line, twice the three spaces that
        // part a label's own items.
        constexpr int Apart = 24;
        for (qsizetype i = 0; i < texts.size(); ++i)
            for (qsizetype j = i + 1; j < texts.size(); ++j)
                QVERIFY2(!texts[i].second.adjusted(-Apart, 0, Apart, 0).intersects(texts[j].second),
                         qPrintable(texts[i].first->text() + " | " + texts[j].first->text()));
    }

    // A steady reading is a line across the whole plot, wherever its level
    // falls between two rows of pixels.
    void steadyReadingIsAWholeLine() {
        constexpr int Blocks = 300, Levels = 40;
        TGainHistory history;
        TGainChartView chart(history, nullptr);
        chart.resize(800, 300);
        for (int n = 0; n < Levels; ++n) {
            const float db = -29.9f + 0.73f * static_cast<float>(n);
            history.Begin(0.1, 1, false);
            for (int b = 0; b < Blocks; ++b)
                history.Add({db, 0, 0, 0});
            const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect plot = GainChartOf(QRectF(chart.rect()), history).Plot.toRect();
            int missing = 0;
            for (int x = plot.left() + 1; x < plot.right() - 1; ++x) {
                bool found = false;
                for (int y = plot.top(); y <= plot.bottom() && !found; ++y)
                    found = image.pixel(x, y) == TraceColour(0).rgb();
                missing += !found;
            }
            QVERIFY2(
                missing == 0,
                qPrintable(QString("%1 dB: %2 columns without the line").arg(db).arg(missing)));
        }
    }

    // The two channels' "output minus input" panels share one scale, however
    // differently the decode changed them: the dB labels beside them match.
    void changePanelsShareAScale() {
        TSpectra spectra;
        spectra.Channels = 2;
        spectra.Frames = Rate;
        spectra.QuietFrames = Rate / 10;
        spectra.QuietBelowDb = -15;
        for (double hz = 25; hz < 20000; hz *= 1.5)
            spectra.CentreHz.push_back(hz);
        const size_t bands = spectra.CentreHz.size();
        for (int c = 0; c < 2; ++c) {
            spectra.In[c].All.assign(bands, -40.0);
            spectra.In[c].Quiet.assign(bands, -50.0);
        }
        // Left 20 dB down, right 10 dB up.
        spectra.Out[0].All.assign(bands, -60.0);
        spectra.Out[0].Quiet.assign(bands, -70.0);
        spectra.Out[1].All.assign(bands, -30.0);
        spectra.Out[1].Quiet.assign(bands, -40.0);
        // Drawn 400 px high, the lower panel spans about y 255 to 378 and its
        // labels lie left of x 44.
        const auto labels = [&spectra](int Channel) {
            QImage image(400, 400, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            PaintSpectra(p, QRectF(0, 0, 400, 400), spectra, Channel, Rate);
            p.end();
            return image.copy(0, 248, 44, 140);
        };
        const QImage left = labels(0);
        int inked = 0;
        for (int y = 0; y < left.height(); ++y)
            for (int x = 0; x < left.width(); ++x)
                inked += left.pixel(x, y) != qRgb(255, 255, 255);
        QVERIFY2(inked > 50, "the labels are drawn where they are looked for");
        QCOMPARE(left, labels(1));
    }

    // A decode fills the chart while it runs, a block of readings at a time,
    // with each trace of the mode; its spectra come at its end. The next run
    // starts both anew.
    void decodeFillsThePictures_data() {
        QTest::addColumn<int>("Mode");
        QTest::addColumn<QList<int>>("Traces");
        QTest::newRow("later version: a trace per channel") << 1 << QList<int>{0, 2};
        QTest::newRow("II: a trace per channel and band") << 2 << QList<int>{0, 1, 2, 3};
    }
    void decodeFillsThePictures() {
        QFETCH(int, Mode);
        QFETCH(QList<int>, Traces);
        auto f = NewForm();
        f->Pictures1->trigger();
        TPicturesWindow& pictures = *f->PicturesWindow;
        const TGainHistory& history = f->GainHistory();
        for (int run = 0; run < 2; ++run) {
            ChooseInput(*f, FInput);
            ChooseOutput(*f, FDir.filePath("pictures_dec.wav"));
            f->ModeItems[Mode]->click();
            size_t blocksMidway = 0;
            int pixelsMidway = 0;
            bool spectraMidway = true;
            FPlatform->OnPump = [&](int N) {
                if (N != 10)
                    return;
                blocksMidway = history.Blocks();
                pixelsMidway = TracePixels(*pictures.Chart, history, 0);
                spectraMidway = pictures.SpectraView->Shown();
            };
            FPlatform->Pumps = 0;
            f->StartButton->click();
            FPlatform->OnPump = nullptr;
            QCOMPARE(f->LastRun().Status, TRunStatus::Done);
            QVERIFY2(blocksMidway > 0 && blocksMidway < FRunBlocks,
                     qPrintable(QString::number(blocksMidway)));
            QVERIFY(pixelsMidway > 0);
            QVERIFY(!spectraMidway);

            QCOMPARE(history.Blocks(), FRunBlocks);
            for (int i = 0; i < TGainHistory::Bars; ++i)
                QCOMPARE(TracePixels(*pictures.Chart, history, i) > 0, Traces.contains(i));
            QVERIFY(pictures.SpectraView->Shown());
            const TSpectra& spectra = pictures.SpectraView->Spectra();
            QCOMPARE(spectra.Channels, 2);
            QVERIFY(spectra.Frames > 0);
            QVERIFY(!spectra.Out[1].All.empty());
        }
    }

    // Hovering at a place of the plot tells its tenth of a second and each
    // trace's reading in the block there, to 0.1 dB, and that the meters
    // round further.
    void hoverTellsTimeAndReadings_data() {
        QTest::addColumn<int>("Mode");
        QTest::addColumn<double>("Share");
        QTest::addColumn<QStringList>("Traces"); // by the names the legend gives them
        const QStringList bands{"Left, low band", "Left, high band", "Right, low band",
                                "Right, high band"};
        QTest::newRow("II, start") << 2 << 0.0 << bands;
        QTest::newRow("II, a third") << 2 << 1.0 / 3 << bands;
        QTest::newRow("II, end") << 2 << 1.0 << bands;
        QTest::newRow("later version, a third") << 1 << 1.0 / 3 << QStringList{"Left", "Right"};
    }
    void hoverTellsTimeAndReadings() {
        QFETCH(int, Mode);
        QFETCH(double, Share);
        QFETCH(QStringList, Traces);
        auto f = DecodedForm(Mode);
        TGainChartView& chart = *f->PicturesWindow->Chart;
        const TGainHistory& history = f->GainHistory();
        const int x = PlotX(chart, history, Share);
        QTest::mouseMove(&chart, QPoint(x, chart.height() / 2));
        const QString text = f->PicturesWindow->HoverLabel->text();
        // The plot spans the run's blocks, 0.1 s each.
        const QRectF plot = GainChartOf(QRectF(chart.rect()), history).Plot;
        const double seconds = (x - plot.left()) / plot.width() * FRunBlocks * 0.1;
        const int tenths = static_cast<int>(std::floor(seconds * 10 + 1e-6));
        QVERIFY2(text.startsWith(TListenControls::PositionText(tenths) + "   "), qPrintable(text));
        const size_t block = std::min(FRunBlocks - 1, static_cast<size_t>(tenths));
        const QStringList words = text.split("   ");
        QCOMPARE(words.size(), Traces.size() + 2);
        // The meters' captions keep two digits: the hover says how it differs.
        QCOMPARE(words.last(), QString("(to 0.1 dB; the meters round to two digits)"));
        const QList<int> used = Mode == 2 ? QList<int>{0, 1, 2, 3} : QList<int>{0, 2};
        for (qsizetype i = 0; i < used.size(); ++i)
            QCOMPARE(words[i + 1],
                     QString("%1 %2 dB")
                         .arg(Traces[i], QLocale().toString(history.At(block, used[i]), 'f', 1)));
        // The legend names the traces as the hover does.
        for (qsizetype i = 0; i < used.size(); ++i)
            QCOMPARE(TraceName(used[i], history.TwoBand()), Traces[i]);
    }

    // The time axis grows while a run goes: the hover follows, telling what
    // lies under the pointer now, at the run's end as well; a new run
    // without readings yet takes the readings of the last one away.
    void hoverFollowsTheAxis() {
        TGainHistory history;
        TPicturesWindow window(history, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TGainChartView& chart = *window.Chart;
        const auto add = [&history](int From, int To) {
            for (int b = From; b < To; ++b)
                history.Add({-0.1f * static_cast<float>(b), 0, -0.2f * static_cast<float>(b), 0});
        };
        history.Begin(0.1, 2, false);
        window.RunStarted("/tapes/growing.wav");
        add(0, 50);
        const int x = PlotX(chart, history, 0.8);
        QTest::mouseMove(&chart, QPoint(x, chart.height() / 2));
        const QString first = window.HoverLabel->text();
        QVERIFY2(first.startsWith(TListenControls::PositionText(chart.TenthsAt(x))),
                 qPrintable(first));
        add(50, 200);
        QTRY_COMPARE_WITH_TIMEOUT(window.HoverLabel->text(), chart.HoverText(x), 5000);
        QVERIFY(window.HoverLabel->text() != first);
        add(200, 300);
        window.RunEnded(TSpectra(), Rate);
        QCOMPARE(window.HoverLabel->text(), chart.HoverText(x));
        history.Begin(0.1, 2, false);
        window.RunStarted("/tapes/next.wav");
        QVERIFY2(window.HoverLabel->text().startsWith("Point at the chart"),
                 qPrintable(window.HoverLabel->text()));
    }

    // A click on a time of the last decode listens from there, taking the
    // input again and choosing the speaker as a user would; what is heard is
    // the window's decode from that frame.
    void clickListensFromThere() {
        auto f = DecodedForm(1);
        QVERIFY(!f->SoundChosen());
        TGainChartView& chart = *f->PicturesWindow->Chart;
        const int x = PlotX(chart, f->GainHistory(), 0.5);
        const int tenths = chart.TenthsAt(x);
        QCOMPARE(tenths, 10);
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(x, chart.height() / 2));
        QVERIFY(f->SoundChosen());
        QVERIFY(f->Playback() != nullptr);
        QCOMPARE(f->Playback()->StartFrame(), FrameOfTenths(tenths, Rate));
        QCOMPARE(f->PositionSlider->value(), tenths);
        PlayToTheEnd(*FPlatform->Speaker);
        const TBytes& decoded = FDecodedAt[1];
        QVERIFY(FPlatform->Speaker->Heard ==
                TBytes(decoded.begin() + std::ptrdiff_t(FrameOfTenths(tenths, Rate) * 4),
                       decoded.end()));
    }

    // Where listening cannot start, the click says why as the window does
    // already, and nothing breaks.
    void clickThatCannotListen_data() {
        QTest::addColumn<QString>("Case");
        QTest::newRow("the device refuses") << "device";
        QTest::newRow("another input chosen") << "input";
        QTest::newRow("during the decode") << "decoding";
    }
    void clickThatCannotListen() {
        QFETCH(QString, Case);
        auto f = Case == "decoding" ? NewForm() : DecodedForm(1);
        TGainChartView& chart = *f->PicturesWindow->Chart;
        const QPoint middle(chart.width() / 2, chart.height() / 2);
        if (Case == "device") {
            FPlatform->Speaker->Refuse = true;
            FPlatform->Speaker->Refusal = "no sound card or sound server was found";
            QTest::mouseClick(&chart, Qt::LeftButton, {}, middle);
            QCOMPARE(f->DoneLabel->text(),
                     QString("Cannot play on sound device \"default\": no sound card or sound "
                             "server was found"));
            QVERIFY(!f->Flags().Running);
            QVERIFY(f->StartButton->isEnabled());
        } else if (Case == "input") {
            const QString other = Write("other.wav", ProgrammeWav(PcmFormat(Rate, 2, 16), 0.5, 3));
            ChooseInput(*f, other);
            QTest::mouseClick(&chart, Qt::LeftButton, {}, middle);
            QVERIFY(f->Playback() == nullptr);
            QVERIFY2(f->PicturesWindow->NoteLabel->text().contains("pictures.wav"),
                     qPrintable(f->PicturesWindow->NoteLabel->text()));
        } else {
            f->Pictures1->trigger();
            ChooseInput(*f, FInput);
            ChooseOutput(*f, FDir.filePath("pictures_dec.wav"));
            FPlatform->Pumps = 0;
            FPlatform->OnPump = [&](int N) {
                if (N == 10)
                    QTest::mouseClick(&chart, Qt::LeftButton, {}, middle);
            };
            f->StartButton->click();
            FPlatform->OnPump = nullptr;
            QVERIFY(f->Playback() == nullptr);
            QCOMPARE(f->LastRun().Status, TRunStatus::Done);
            QCOMPARE(f->GainHistory().Blocks(), FRunBlocks);
        }
    }
};

QTEST_MAIN(TPicturesWindowTest)
#include "PicturesWindowTest.moc"
