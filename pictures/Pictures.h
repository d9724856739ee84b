#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "BandLevels.h"
#include "GainHistory.h"

// The pictures of a decode, one drawing for the window and the command line.

// The colour of a gain history trace (index as TGainHistory::IndexOfBar).
QColor TraceColour(int Index);
// "Left" and "Right"; in the two-band variant each channel's bands by name:
// "Left, low band", "Left, high band", "Right, low band", "Right, high band".
QString TraceName(int Index, bool TwoBand);

// Where a gain history chart drawn into Rect puts its plot, and its times.
struct TGainChart {
    QRectF Plot;
    double Seconds = 0; // the run's length so far
    // The time under x (clamped to the run), and the x of a time.
    double TimeAt(double X) const;
    double XAt(double Time) const;
};
TGainChart GainChartOf(const QRectF& Rect, const TGainHistory& History, bool Axes = true);

// The strip chart: time in m:ss along the bottom, gain in dB up the side, one
// trace per used bar, drawn as the least and greatest reading per pixel
// column. Without Axes (a thumbnail) only the traces. A run without blocks
// draws an empty chart.
void PaintGainHistory(QPainter& P, const QRectF& Rect, const TGainHistory& History,
                      bool Axes = true);

// One channel's spectra on a logarithmic frequency axis from 20 Hz to the
// Nyquist frequency: input and output, and below them output minus input,
// for the whole run and for its quiet passages.
void PaintSpectra(QPainter& P, const QRectF& Rect, const TSpectra& Spectra, int Channel,
                  uint32_t SampleRate);

// The whole picture of a decode, for --plot: a title, the gain history and
// each channel's spectra.
QImage DecodePicture(const TGainHistory& History, const TSpectra& Spectra, uint32_t SampleRate,
                     const QString& Title);
// A small gain history without text, for the batch report.
QImage GainThumbnail(const TGainHistory& History);

// "1:05" of 65.2 s; "1:02:05" past an hour.
QString MinutesSeconds(double Seconds);
