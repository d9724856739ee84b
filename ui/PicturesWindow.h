#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "BandLevels.h"
#include "GainHistory.h"

class QLabel;
class QTimer;
class TElidedLabel;

// The gain history of a decode run as a strip chart, drawn by the pictures'
// shared painter. Hovering tells a time and each trace's reading there; a
// click chooses the time.
class TGainChartView : public QWidget {
public:
    TGainChartView(const TGainHistory& History, QWidget* Parent);

    // The tenth of a second under x (the unit in which listening starts),
    // within the run so far.
    int TenthsAt(int X) const;
    // "0:12.3   Left -4.2 dB   Right -3.9 dB   (to 0.1 dB; ...)": the tenth
    // under x and the readings of the block there, and that the meters round
    // them further; empty before the first block.
    QString HoverText(int X) const;

    std::function<void(const QString&)> OnHover; // empty: the pointer has left
    std::function<void(int Tenths)> OnClick;     // only over a run's blocks

    // Tells OnHover again what lies under the pointer, if it is over the
    // chart: the time axis grows with the run, and a place shows another time.
    void RefreshHover();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    const TGainHistory& FHistory;
    int FHoverX = -1; // the pointer's column, -1 when it is elsewhere
};

// Each channel's spectra of the last run, side by side; a note until the
// run has ended.
class TSpectraView : public QWidget {
public:
    explicit TSpectraView(QWidget* Parent);
    void Clear();
    void Show(const TSpectra& Spectra, uint32_t SampleRate);
    bool Shown() const { return FShown; }
    const TSpectra& Spectra() const { return FSpectra; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TSpectra FSpectra;
    uint32_t FRate = 0;
    bool FShown = false;
};

// "Gain History and Spectra": a window of its own beside the main window, so
// that the main window's controls keep their places. It follows a decode run
// while it goes (repainted at most ten times a second, however fast the
// blocks come) and keeps its pictures until the next run begins.
class TPicturesWindow : public QWidget {
public:
    static constexpr int RepaintMs = 100;

    TPicturesWindow(const TGainHistory& History, QWidget* Parent);

    // A decode run of Input begins; History has been begun for it.
    void RunStarted(const QString& Input);
    // The run has ended; its spectra.
    void RunEnded(const TSpectra& Spectra, uint32_t SampleRate);
    // Why a click on the chart did not start listening.
    void TellNote(const QString& Text);

    const TGainHistory& History() const { return FHistory; }
    // Asked with the time chosen on the chart, in tenths of a second.
    std::function<void(int Tenths)> OnListenFrom;

    // The least width at which the pictures keep their labels apart (the
    // spectra's frequencies up to 96 kHz among them); the least height is
    // what the parts need.
    static constexpr int LeastWidth = 800;

    TElidedLabel* TitleLabel = nullptr;
    TGainChartView* Chart = nullptr;
    QLabel* HoverLabel = nullptr; // what hovering over the chart tells
    TElidedLabel* NoteLabel = nullptr;
    TSpectraView* SpectraView = nullptr;

private:
    const TGainHistory& FHistory;
    QString FInput;
    QTimer* FRepaint = nullptr;
};
