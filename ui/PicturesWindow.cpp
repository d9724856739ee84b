/*
 * Provides the gain chart, the spectra view and the window that stacks them. The chart reads the
 * shared TGainHistory afresh on every paint and hover, turning pointer columns into times through
 * GainChartOf. It reports what lies under the pointer through OnHover, and clicks through OnClick;
 * the window wires these to its hover label and to OnListenFrom. RunStarted clears the spectra and
 * starts a timer that repaints the chart and refreshes the hover text while the history grows.
 * RunEnded stops that timer, draws the chart once more and hands the run's spectra to
 * TSpectraView.
 */
#include "PicturesWindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ElidedLabel.h"
#include "LabelText.h"
#include "ListenControls.h"
#include "Pictures.h"

namespace {

// Shown in the hover label whenever the chart tells an empty text, that is, before any hovering
// and after the pointer leaves.
const QString HoverHint =
    QStringLiteral("Point at the chart for the time and the readings there; click to listen from "
                   "that time.");
// The readings are told to 0.1 dB, where the meters' captions keep two digits
// (-12.8 reads -13.0 dB there): the two may differ by up to 0.5 dB.
const QString HoverPrecision = QStringLiteral("(to 0.1 dB; the meters round to two digits)");
constexpr int TextPixels = 13;
// Spare height is shared four parts to the chart and five to the spectra.
constexpr int ChartStretch = 4, SpectraStretch = 5;
// Room for the spectra's two-line captions above their traces.
constexpr int ChartLeast = 220, SpectraLeast = 340;
// The window opens at this size, shrunk to the screen's free area but never below its least size.
constexpr QSize StartSize(1100, 800);

} // namespace

TGainChartView::TGainChartView(const TGainHistory& History, QWidget* Parent)
    : QWidget(Parent), FHistory(History) {
    setObjectName("GainChart");
    setMouseTracking(true);
    setMinimumHeight(ChartLeast);
    setCursor(Qt::CrossCursor);
}

int TGainChartView::TenthsAt(int X) const {
    // The time under a column comes from the same chart geometry the painter uses, so it matches
    // the drawn axis.
    const double seconds = GainChartOf(QRectF(rect()), FHistory).TimeAt(X);
    // A whisker over, so that a time drawn at a tenth's pixel is that tenth.
    return static_cast<int>(std::floor(seconds * 10.0 + 1e-6));
}

QString TGainChartView::HoverText(int X) const {
    // With no blocks there is no reading to tell, and the empty text brings the hint back.
    const size_t blocks = FHistory.Blocks();
    if (blocks == 0)
        return {};
    const TGainChart chart = GainChartOf(QRectF(rect()), FHistory);
    const double perBlock = FHistory.SecondsPerBlock();
    // The block is the time divided by the block length, truncated and clamped to the last block.
    // For example, 5.37 s at 0.1 s a block gives block 53, and a column past the run's end gives
    // the last block.
    const auto block =
        std::min(blocks - 1, static_cast<size_t>(perBlock > 0 ? chart.TimeAt(X) / perBlock : 0.0));
    QString text = TListenControls::PositionText(TenthsAt(X));
    const QLocale locale;
    // Only the traces the history marks as used get a reading; their names depend on whether the
    // run is two-band.
    for (int i = 0; i < TGainHistory::Bars; ++i)
        if (FHistory.Used(i))
            text += QStringLiteral("   %1 %2 dB")
                        .arg(TraceName(i, FHistory.TwoBand()),
                             locale.toString(FHistory.At(block, i), 'f', 1));
    return text + QStringLiteral("   ") + HoverPrecision;
}

void TGainChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintGainHistory(p, QRectF(rect()), FHistory);
    // Where the pointer is, over the plot.
    const TGainChart chart = GainChartOf(QRectF(rect()), FHistory);
    // The dashed line is drawn only inside the plot and only once there is a block to point at.
    if (FHoverX >= chart.Plot.left() && FHoverX <= chart.Plot.right() && FHistory.Blocks() > 0) {
        p.setPen(QPen(QColor(0, 0, 0, 110), 1, Qt::DashLine));
        // The half pixel puts the one-pixel line on the column's centre rather than across two
        // columns.
        p.drawLine(QPointF(FHoverX + 0.5, chart.Plot.top()),
                   QPointF(FHoverX + 0.5, chart.Plot.bottom()));
    }
}

void TGainChartView::mouseMoveEvent(QMouseEvent* Event) {
    FHoverX = static_cast<int>(Event->position().x());
    // The repaint moves the dashed line, and RefreshHover tells the readings under the new column.
    update();
    RefreshHover();
}

void TGainChartView::RefreshHover() {
    // A column of -1 means the pointer has left, so nothing is told then.
    if (FHoverX >= 0 && OnHover)
        OnHover(HoverText(FHoverX));
}

void TGainChartView::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The chart's time scale follows its width, so the same pointer column now stands for another
    // time.
    RefreshHover();
}

void TGainChartView::mousePressEvent(QMouseEvent* Event) {
    // Only a left click counts, and only once the history has a block and someone listens.
    if (Event->button() != Qt::LeftButton || FHistory.Blocks() == 0 || !OnClick)
        return;
    OnClick(TenthsAt(static_cast<int>(Event->position().x())));
}

void TGainChartView::leaveEvent(QEvent*) {
    FHoverX = -1;
    update();
    if (OnHover)
        OnHover(QString());
}

TSpectraView::TSpectraView(QWidget* Parent) : QWidget(Parent) {
    setObjectName("SpectraView");
    setMinimumHeight(SpectraLeast);
}

void TSpectraView::Clear() {
    FSpectra = TSpectra();
    FShown = false;
    update();
}

void TSpectraView::Show(const TSpectra& Spectra, uint32_t SampleRate) {
    FSpectra = Spectra;
    FRate = SampleRate;
    FShown = true;
    update();
}

void TSpectraView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Before a run ends, or when its spectra have no channel or no rate, a note is drawn instead.
    // The note tells apart "not yet" from "the run had nothing".
    if (!FShown || FSpectra.Channels < 1 || FRate == 0) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter,
                   FShown ? QStringLiteral("No spectra: the run had no audio to analyse.")
                          : QStringLiteral("The spectra of input and output appear when a decode "
                                           "run ends."));
        return;
    }
    // The channels share the width equally: 1000 pixels and two channels give two 500-pixel
    // columns.
    const double columnWidth = static_cast<double>(width()) / FSpectra.Channels;
    for (int c = 0; c < FSpectra.Channels; ++c)
        PaintSpectra(p, QRectF(c * columnWidth, 0, columnWidth, height()), FSpectra, c, FRate);
}

TPicturesWindow::TPicturesWindow(const TGainHistory& History, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FHistory(History) {
    setObjectName("PicturesWindow");
    setWindowTitle(QStringLiteral("Gain History and Spectra"));
    auto* layout = new QVBoxLayout(this);
    // A long file name loses its middle instead of widening the window.
    TitleLabel = new TElidedLabel(this);
    TitleLabel->SetWholeText(
        QStringLiteral("No decode yet: the pictures fill in while Start decodes to a file."));
    TitleLabel->setObjectName("PicturesTitle");
    TitleLabel->setFont(TextStyle(TextPixels, true));
    layout->addWidget(TitleLabel);
    auto* chartTitle = new QLabel(
        QStringLiteral("Expander gain in dB over time (min:sec), per channel and band"), this);
    layout->addWidget(chartTitle);
    Chart = new TGainChartView(History, this);
    layout->addWidget(Chart, ChartStretch);
    HoverLabel = new QLabel(HoverHint, this);
    HoverLabel->setObjectName("HoverLabel");
    // Two lines kept for the readings, so that the chart keeps its height
    // while the pointer moves.
    HoverLabel->setWordWrap(true);
    // The least height is that of two lines in the label's own font.
    HoverLabel->setMinimumHeight(
        HoverLabel->fontMetrics()
            .boundingRect(QRect(0, 0, 1000, 1000), 0, QStringLiteral("X\nX"))
            .height());
    layout->addWidget(HoverLabel);
    // On a line of its own, shown only with a note, so that it never runs
    // into the readings.
    NoteLabel = new TElidedLabel(this);
    NoteLabel->setObjectName("PicturesNote");
    QPalette red = NoteLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    NoteLabel->setPalette(red);
    layout->addWidget(NoteLabel);
    auto* spectraTitle = new QLabel(
        QStringLiteral("Long-term average spectra in dB over frequency in Hz (sixth-octave bands)"),
        this);
    layout->addWidget(spectraTitle);
    SpectraView = new TSpectraView(this);
    layout->addWidget(SpectraView, SpectraStretch);
    // With room for a note, which shows only when there is one.
    const QSize least = QSize(LeastWidth, 0).expandedTo(layout->totalMinimumSize());
    setMinimumSize(least);
    // Hidden only after measuring, so the least size still counts the note's line.
    NoteLabel->hide();
    QSize start = StartSize;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        start = start.boundedTo(screen->availableGeometry().size()).expandedTo(least);
    resize(start);
    // File names are shown as they stand, never read as markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    Chart->OnHover = [this](const QString& Text) {
        HoverLabel->setText(Text.isEmpty() ? HoverHint : Text);
    };
    Chart->OnClick = [this](int Tenths) {
        // A click clears an earlier note before asking to listen, so a refusal's note stays only
        // until the next click.
        TellNote(QString());
        if (OnListenFrom)
            OnListenFrom(Tenths);
    };
    FRepaint = new QTimer(this);
    FRepaint->setInterval(RepaintMs);
    // Redraws during a run come from this timer only, at most one per RepaintMs, however many
    // blocks arrive in between.
    connect(FRepaint, &QTimer::timeout, Chart, [this] {
        Chart->update();
        Chart->RefreshHover();
    });
}

void TPicturesWindow::RunStarted(const QString& Input) {
    FInput = Input;
    // Only the file's name is shown, not its folder.
    TitleLabel->SetWholeText(QStringLiteral("Decoding %1 \u2026").arg(QFileInfo(Input).fileName()));
    TellNote(QString());
    SpectraView->Clear();
    Chart->update();
    Chart->RefreshHover();
    FRepaint->start();
}

void TPicturesWindow::RunEnded(const TSpectra& Spectra, uint32_t SampleRate) {
    // The timer stops first; the update and refresh that follow show the finished history once
    // more.
    FRepaint->stop();
    TitleLabel->SetWholeText(QFileInfo(FInput).fileName());
    Chart->update();
    Chart->RefreshHover();
    SpectraView->Show(Spectra, SampleRate);
}

void TPicturesWindow::TellNote(const QString& Text) {
    NoteLabel->SetWholeText(Text);
    // An empty note hides its line, so no blank red row stays between the readings and the
    // spectra.
    NoteLabel->setVisible(!Text.isEmpty());
}
