/*
 * Draws two Qt pictures of a run: the expander's gain over time, with one trace per used bar, and
 * long-term spectra of input and output per channel. `DecodePicture` puts both on one 1600×1000
 * image, and `GainThumbnail` draws the gain traces alone at 240×60 with no axes. `GainChartOf`
 * builds the same plot rectangle and time span that `PaintGainHistory` draws with, so `TimeAt` and
 * `XAt` convert between pixels and seconds on the drawn chart. `NiceStep` and `DbRange` pick tidy
 * dB scales, and `DbGrid` labels them. Each paint function saves and restores the painter, so
 * several can share one `QPainter`.
 */
#include "Pictures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

const QColor Grid(220, 220, 220), AxisText(60, 60, 60), Frame(150, 150, 150);
constexpr double LeftMargin = 46, BottomMargin = 22, TopMargin = 8, RightMargin = 10;
constexpr double TimeLabelWidth = 60;
// Between a spectrum's levels and its difference, room for both axes' labels.
constexpr double SpectraGap = 18;

// A tidy step for about Count divisions of Span.
double NiceStep(double Span, int Count) {
    // Span must be positive: with Span 0, `Raw` and `Power` are both 0 and the step returned is 0.
    // Example: Span 37 with Count 5 gives Raw 7.4 and Power 1; 1, 2 and 5 are too small, so the
    // step is 10.
    const double Raw = Span / std::max(Count, 1);
    const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
    for (const double M : {1.0, 2.0, 5.0, 10.0})
        if (Raw <= M * Power)
            return M * Power;
    return 10.0 * Power;
}

// The dB range a chart shows: the readings' range widened to whole steps.
std::pair<double, double> DbRange(double Lo, double Hi, double Least) {
    // Example with Least 10 and readings -20 to -15: the range widens about -17.5 to -22.5..-12.5.
    // The step is NiceStep(10, 5) = 2, which rounds the range out to -24..-12.
    if (Hi - Lo < Least) {
        const double Mid = (Lo + Hi) / 2;
        Lo = Mid - Least / 2;
        Hi = Mid + Least / 2;
    }
    const double Step = NiceStep(Hi - Lo, 5);
    return {std::floor(Lo / Step) * Step, std::ceil(Hi / Step) * Step};
}

void SmallFont(QPainter& P, double Points = 8) {
    QFont F = P.font();
    F.setPointSizeF(Points);
    P.setFont(F);
}

// Horizontal grid lines and their labels.
void DbGrid(QPainter& P, const QRectF& Plot, double Lo, double Hi, const QString& Unit) {
    const double Step = NiceStep(Hi - Lo, 5);
    SmallFont(P);
    // Starts at the first multiple of Step at or above Lo. The 1e-9 keeps the top line, since
    // repeatedly adding Step can overshoot Hi by a rounding error.
    for (double V = std::ceil(Lo / Step) * Step; V <= Hi + 1e-9; V += Step) {
        const double Y = Plot.bottom() - (V - Lo) / (Hi - Lo) * Plot.height();
        P.setPen(Grid);
        P.drawLine(QPointF(Plot.left(), Y), QPointF(Plot.right(), Y));
        P.setPen(AxisText);
        // The label sits right-aligned in the left margin, 4 px clear of the plot, and is centred
        // on the line over a box 16 px high.
        P.drawText(QRectF(Plot.left() - LeftMargin, Y - 8, LeftMargin - 4, 16),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(V, 'g', 4) + (Unit.isEmpty() ? "" : " " + Unit));
    }
}

// A caption too long for the plot's width goes on to a second line.
void Caption(QPainter& P, const QRectF& Plot, const QString& Text) {
    SmallFont(P, 9);
    P.setPen(AxisText);
    // The text is inset 6 px on each side and top-aligned inside the plot.
    P.drawText(Plot.adjusted(6, 2, -6, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Text);
}

} // namespace

QColor TraceColour(int Index) {
    static const QColor Colours[] = {QColor(20, 90, 200), QColor(100, 170, 240),
                                     QColor(200, 40, 40), QColor(240, 150, 70)};
    // The order left, left band 2, right, right band 2 matches `TraceName`. Indexes out of range
    // take the colour of the nearest end.
    return Colours[std::clamp(Index, 0, 3)];
}

QString TraceName(int Index, bool TwoBand) {
    static const char* Names[] = {"Left", "Left, band 2", "Right", "Right, band 2"};
    // The bands split at 4750 Hz, as the help names them.
    static const char* BandNames[] = {"Left, low band", "Left, high band", "Right, low band",
                                      "Right, high band"};
    const auto i = static_cast<size_t>(std::clamp(Index, 0, 3));
    return QString::fromLatin1(TwoBand ? BandNames[i] : Names[i]);
}

QString MinutesSeconds(double Seconds) {
    // Negative times show as 0:00. The 1e-9 stops a value such as 4.9999999999 from reading one
    // second short. Example: 3725 s gives "1:02:05" and 65 s gives "1:05".
    const auto Whole = static_cast<long long>(std::max(0.0, std::floor(Seconds + 1e-9)));
    const long long H = Whole / 3600, M = (Whole / 60) % 60, S = Whole % 60;
    const QString Ss = QString::number(S).rightJustified(2, QLatin1Char('0'));
    if (H > 0)
        return QString::number(H) + ":" + QString::number(M).rightJustified(2, QLatin1Char('0')) +
               ":" + Ss;
    return QString::number(M) + ":" + Ss;
}

double TGainChart::TimeAt(double X) const {
    if (Plot.width() <= 0)
        return 0;
    // A position outside the plot clamps to its start or end. A plot of zero or negative width
    // maps every position to 0 s.
    return std::clamp((X - Plot.left()) / Plot.width(), 0.0, 1.0) * Seconds;
}

double TGainChart::XAt(double Time) const {
    // This is the inverse of `TimeAt` but is not clamped, so times past `Seconds` map to the right
    // of the plot.
    return Seconds > 0 ? Plot.left() + Time / Seconds * Plot.width() : Plot.left();
}

TGainChart GainChartOf(const QRectF& Rect, const TGainHistory& History, bool Axes) {
    TGainChart C;
    // These margins match those `PaintGainHistory` uses, so positions given by this chart line up
    // with the drawn traces.
    C.Plot = Axes ? Rect.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin) : Rect;
    C.Seconds = static_cast<double>(History.Blocks()) * History.SecondsPerBlock();
    return C;
}

void PaintGainHistory(QPainter& P, const QRectF& Rect, const TGainHistory& History, bool Axes) {
    P.save();
    // Antialiasing stays off so that each one-pixel column fills whole pixels.
    P.setRenderHint(QPainter::Antialiasing, false);
    P.fillRect(Rect, Qt::white);
    const TGainChart C = GainChartOf(Rect, History, Axes);
    const QRectF& Plot = C.Plot;
    const auto [RangeLo, RangeHi] = History.Range();
    // A flat gain history still spans at least 10 dB, which keeps the lines and labels apart.
    const auto [Lo, Hi] = DbRange(RangeLo, RangeHi, 10.0);
    const size_t Blocks = History.Blocks();
    if (Axes) {
        DbGrid(P, Plot, Lo, Hi, "dB");
        // Time ticks at a tidy number of seconds.
        const double Span = std::max(C.Seconds, 1.0);
        double Step = NiceStep(Span, 8);
        for (const double S :
             {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0})
            if (Span / S <= 10) {
                Step = S;
                break;
            }
        SmallFont(P);
        // With no blocks, no time ticks are drawn.
        for (double T = 0; T <= Span + 1e-9 && Blocks > 0; T += Step) {
            const double X = C.XAt(T);
            P.setPen(Grid);
            P.drawLine(QPointF(X, Plot.top()), QPointF(X, Plot.bottom()));
            P.setPen(AxisText);
            // A label at the plot's end stays inside the picture.
            const double Left = std::min(X - TimeLabelWidth / 2, Rect.right() - TimeLabelWidth);
            P.drawText(QRectF(Left, Plot.bottom() + 2, TimeLabelWidth, BottomMargin - 4),
                       Qt::AlignCenter, MinutesSeconds(T));
        }
    }
    const auto Width = static_cast<size_t>(std::max(1.0, std::floor(Plot.width())));
    // The Lo and Hi here are the chart's range bound above. The per-column Lo and Hi declared in
    // the loop below do not change them.
    const auto Y = [&](float Db) { return Plot.bottom() - (Db - Lo) / (Hi - Lo) * Plot.height(); };
    for (int i = 0; i < TGainHistory::Bars; ++i) {
        if (!History.Used(i) || Blocks == 0)
            continue;
        // A column per pixel over the time the run has reached, each joined
        // to the one before so that a step between blocks reads as a line.
        const auto Columns = History.Columns(i, 0, Blocks, Width);
        const QColor Colour = TraceColour(i);
        const TGainHistory::TColumn* Before = nullptr;
        for (size_t c = 0; c < Columns.size(); ++c) {
            const TGainHistory::TColumn& Col = Columns[c];
            if (Col.Empty) {
                // An empty column breaks the line, so readings on either side of a gap are not
                // joined.
                Before = nullptr;
                continue;
            }
            // Joining to the previous column covers only the gap between the two, not the whole
            // previous range. Example: previous -10..-8 and this one -4..-3 give -8..-3.
            const float Lo = Before ? std::min(Col.Min, Before->Max) : Col.Min;
            const float Hi = Before ? std::max(Col.Max, Before->Min) : Col.Max;
            // Whole pixels from the highest to the lowest reading: a flat
            // stretch is a pixel high wherever it falls between rows.
            const double Top = std::floor(Y(Hi)), Bottom = std::floor(Y(Lo)) + 1;
            P.fillRect(QRectF(Plot.left() + static_cast<double>(c), Top, 1, Bottom - Top), Colour);
            Before = &Col;
        }
    }
    if (Axes) {
        P.setPen(Frame);
        P.drawRect(Plot);
        SmallFont(P);
        // The legend on a white ground, over any trace beneath it.
        const QFontMetricsF Metrics(P.font());
        double X = Plot.left() + 6;
        for (int i = 0; i < TGainHistory::Bars; ++i) {
            if (!History.Used(i))
                continue;
            const QString Name = TraceName(i, History.TwoBand());
            const double Width = Metrics.horizontalAdvance(Name);
            // The white box is 3 px wider than the name on each side. Each name advances X by its
            // width plus 12 px.
            P.fillRect(QRectF(X - 3, Plot.top() + 2, Width + 6, Metrics.height() + 2), Qt::white);
            P.setPen(TraceColour(i));
            P.drawText(QPointF(X, Plot.top() + 3 + Metrics.ascent()), Name);
            X += Width + 12;
        }
        if (Blocks == 0) {
            P.setPen(AxisText);
            P.drawText(Plot, Qt::AlignCenter, QStringLiteral("No gain readings"));
        }
    }
    P.restore();
}

void PaintSpectra(QPainter& P, const QRectF& Rect, const TSpectra& S, int Channel,
                  uint32_t SampleRate) {
    P.save();
    P.setRenderHint(QPainter::Antialiasing, true);
    P.fillRect(Rect, Qt::white);
    // Channel numbers outside 0..1 draw channel 0 or 1.
    const auto Ch = static_cast<size_t>(std::clamp(Channel, 0, 1));
    const double Nyquist = SampleRate / 2.0;
    // The levels above, the difference below.
    const QRectF Whole = Rect.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
    // Levels take 62% of the height, and the difference takes what remains below after the gap.
    const QRectF Levels(Whole.left(), Whole.top(), Whole.width(), Whole.height() * 0.62);
    const QRectF Change(Whole.left(), Levels.bottom() + SpectraGap, Whole.width(),
                        Whole.bottom() - Levels.bottom() - SpectraGap);
    const auto X = [&](double Hz) {
        // Frequency runs on a log scale from 20 Hz at the left edge to Nyquist at the right.
        return Whole.left() + std::log(Hz / 20.0) / std::log(Nyquist / 20.0) * Whole.width();
    };
    SmallFont(P);
    for (const double Hz :
         {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0}) {
        // The list is ascending, so stopping at the first frequency above Nyquist drops all the
        // rest. At 44100 Hz the last label is 20k.
        if (Hz > Nyquist)
            break;
        const double Px = X(Hz);
        P.setPen(Grid);
        P.drawLine(QPointF(Px, Levels.top()), QPointF(Px, Levels.bottom()));
        P.drawLine(QPointF(Px, Change.top()), QPointF(Px, Change.bottom()));
        P.setPen(AxisText);
        P.drawText(QRectF(Px - 25, Whole.bottom() + 2, 50, BottomMargin - 4), Qt::AlignCenter,
                   Hz >= 1000 ? QString::number(Hz / 1000) + "k" : QString::number(Hz));
    }
    const TSpectra::TSide& In = S.In[Ch];
    const TSpectra::TSide& Out = S.Out[Ch];
    // Spectra count only when there is one input level per centre frequency. Otherwise the range
    // stays 0..0, and `DbRange` widens it to -30..30.
    const bool Any = !In.All.empty() && In.All.size() == S.CentreHz.size();
    // Levels: the range of the input and output, 60 dB at least.
    double Lo = 0, Hi = 0;
    if (Any) {
        Hi = -1e9;
        Lo = 1e9;
        for (const auto* Levels : {&In.All, &Out.All, &In.Quiet, &Out.Quiet})
            for (const double V : *Levels) {
                Hi = std::max(Hi, V);
                Lo = std::min(Lo, V);
            }
        // Far below the loudest band is silence, not detail.
        Lo = std::max(Lo, Hi - 120.0);
    }
    const auto [LevelLo, LevelHi] = DbRange(Lo, Hi, 60.0);
    DbGrid(P, Levels, LevelLo, LevelHi, "dB");
    // The change: output minus input, on one scale for every channel, so
    // that the channels' panels side by side compare at a glance.
    double ChangeLo = -1, ChangeHi = 1;
    const auto Difference = [&](const std::vector<double>& A, const std::vector<double>& B) {
        std::vector<double> D;
        // Lists of different lengths give an empty difference, which `Trace` then skips.
        if (A.size() == B.size())
            for (size_t i = 0; i < A.size(); ++i)
                D.push_back(B[i] - A[i]);
        return D;
    };
    for (size_t c = 0; c < static_cast<size_t>(std::clamp(S.Channels, 1, 2)); ++c)
        for (const auto& D :
             {Difference(S.In[c].All, S.Out[c].All), Difference(S.In[c].Quiet, S.Out[c].Quiet)})
            for (const double V : D) {
                // Outliers are capped at -60 and +30 dB for the scale. Starting at -1..1 keeps 0
                // dB on the scale.
                ChangeLo = std::min(ChangeLo, std::max(V, -60.0));
                ChangeHi = std::max(ChangeHi, std::min(V, 30.0));
            }
    const std::vector<double> ChangeAll = Difference(In.All, Out.All);
    const std::vector<double> ChangeQuiet = Difference(In.Quiet, Out.Quiet);
    const auto [DiffLo, DiffHi] = DbRange(ChangeLo, ChangeHi, 6.0);
    DbGrid(P, Change, DiffLo, DiffHi, "dB");

    const auto Trace = [&](const std::vector<double>& Db, const QRectF& Area, double TLo,
                           double THi, const QPen& Pen) {
        if (Db.size() != S.CentreHz.size() || Db.empty())
            return;
        QPainterPath Path;
        for (size_t i = 0; i < Db.size(); ++i) {
            // Values beyond the scale are pinned to the panel's top or bottom edge rather than
            // drawn outside it.
            const double V = std::clamp(Db[i], TLo, THi);
            const QPointF Pt(X(S.CentreHz[i]),
                             Area.bottom() - (V - TLo) / (THi - TLo) * Area.height());
            if (i == 0)
                Path.moveTo(Pt);
            else
                Path.lineTo(Pt);
        }
        P.setPen(Pen);
        P.drawPath(Path);
    };
    // The output takes the colour of the first band of its side, and the input is grey. Solid
    // lines show all frames and dashed lines the quiet passages.
    const QColor InColour(120, 120, 120), OutColour = TraceColour(Ch == 0 ? 0 : 2);
    Trace(In.All, Levels, LevelLo, LevelHi, QPen(InColour, 1.5));
    Trace(Out.All, Levels, LevelLo, LevelHi, QPen(OutColour, 1.5));
    Trace(In.Quiet, Levels, LevelLo, LevelHi, QPen(InColour, 1, Qt::DashLine));
    Trace(Out.Quiet, Levels, LevelLo, LevelHi, QPen(OutColour, 1, Qt::DashLine));
    Trace(ChangeAll, Change, DiffLo, DiffHi, QPen(OutColour, 1.5));
    Trace(ChangeQuiet, Change, DiffLo, DiffHi, QPen(OutColour, 1, Qt::DashLine));
    P.setPen(Frame);
    P.setBrush(Qt::NoBrush);
    P.drawRect(Levels);
    P.drawRect(Change);
    const QString Side = S.Channels == 2 ? (Ch == 0 ? "Left" : "Right") : "Mono";
    Caption(P, Levels,
            Any ? Side + ": input (grey), output (colour); dashed: quiet passages (" +
                      QString::number(S.QuietFrames) + " of " + QString::number(S.Frames) +
                      " frames, gain below " + QString::number(S.QuietBelowDb) + " dB)"
                : Side + ": too short for a spectrum");
    Caption(P, Change, "Output minus input");
    P.restore();
}

QImage DecodePicture(const TGainHistory& History, const TSpectra& Spectra, uint32_t SampleRate,
                     const QString& Title) {
    // A `Spectra` channel count of zero or less falls back to the history's channel count, and the
    // result is never below 1.
    const int Channels = std::max(1, Spectra.Channels > 0 ? Spectra.Channels : History.Channels());
    QImage Image(1600, 1000, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    QFont F = P.font();
    F.setPointSizeF(12);
    F.setBold(true);
    P.setFont(F);
    P.setPen(Qt::black);
    P.drawText(QRectF(16, 8, 1568, 28), Qt::AlignLeft | Qt::AlignVCenter, Title);
    F.setBold(false);
    F.setPointSizeF(10);
    P.setFont(F);
    P.drawText(QRectF(16, 40, 1568, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Expander gain (dB) over time"));
    // The gain chart fills y 62 to 442, under the title and heading. The spectra panels run from
    // 472 to 992.
    PaintGainHistory(P, QRectF(8, 62, 1584, 380), History);
    P.setFont(F);
    P.setPen(Qt::black);
    P.drawText(QRectF(16, 450, 1568, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Long-term average spectra (sixth-octave bands)"));
    const double Width = 1584.0 / Channels;
    for (int c = 0; c < Channels; ++c)
        PaintSpectra(P, QRectF(8 + c * Width, 472, Width - 8, 520), Spectra, c, SampleRate);
    return Image;
}

QImage GainThumbnail(const TGainHistory& History) {
    QImage Image(240, 60, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    PaintGainHistory(P, QRectF(0, 0, 240, 60), History, false);
    P.setPen(Frame);
    // The frame is drawn to 239 and 59 so that its one-pixel outline stays inside the 240×60
    // image.
    P.drawRect(QRectF(0, 0, 239, 59));
    return Image;
}
