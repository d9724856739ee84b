/*
 * A progress bar widget that draws itself into a kept offscreen image, FFrame, and only copies
 * that image to the screen in paintEvent. Each setter stores its value and calls Paint, which
 * redraws FFrame at the current device pixel ratio and then asks for a repaint. A frame is drawn
 * in a fixed order: the whole area in the bar's look, then the background over the empty part,
 * then the border, then the position text. A gradient or a tiled picture is kept in FFillCache so
 * that a move of the position does not have to build it again. Colours are TColor values: a
 * non-negative value holds red, green and blue in its low three bytes, and a negative value picks
 * a palette colour by its low byte.
 */
#include "ALProgressBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Red comes from the lowest byte, green from the next and blue from the third, so 0x0000FF gives
// pure red.
QColor FromRGB(TColor Color) {
    const auto V = static_cast<uint32_t>(Color);
    return QColor(V & 0xFF, (V >> 8) & 0xFF, (V >> 16) & 0xFF);
}

// Packs the colour the way FromRGB unpacks it; alpha is dropped.
TColor ToRGB(const QColor& Color) {
    return static_cast<TColor>(static_cast<uint32_t>(Color.red()) |
                               (static_cast<uint32_t>(Color.green()) << 8) |
                               (static_cast<uint32_t>(Color.blue()) << 16));
}

// Maps an index, the low byte of a negative TColor, to a palette role; any index not listed gives
// black.
QColor SystemColor(int Index) {
    if (!qGuiApp) {
        // Without a desktop there is no palette: the classic values.
        switch (Index) {
        case 15:
            return QColor(240, 240, 240);
        case 16:
            return QColor(160, 160, 160);
        case 20:
            return QColor(255, 255, 255);
        default:
            return QColor(0, 0, 0);
        }
    }
    const QPalette Palette = QGuiApplication::palette();
    switch (Index) {
    case 4:
        return Palette.color(QPalette::Window);
    case 5:
        return Palette.color(QPalette::Base);
    case 7:
    case 8:
        return Palette.color(QPalette::WindowText);
    case 13:
        return Palette.color(QPalette::Highlight);
    case 14:
        return Palette.color(QPalette::HighlightedText);
    case 15:
        return Palette.color(QPalette::Button);
    case 16:
        return Palette.color(QPalette::Dark);
    case 17:
        return Palette.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return Palette.color(QPalette::ButtonText);
    case 20:
        return Palette.color(QPalette::Light);
    case 21:
        return Palette.color(QPalette::Shadow);
    case 22:
        return Palette.color(QPalette::Midlight);
    case 23:
        return Palette.color(QPalette::ToolTipText);
    case 24:
        return Palette.color(QPalette::ToolTipBase);
    default:
        return QColor(0, 0, 0);
    }
}

// a * b / d rounded to the nearest integer, halves away from zero; d > 0.
int MulDiv(int A, int B, int D) {
    // The product is taken in 64 bits so that two large ints cannot overflow. For MulDiv(1, 255,
    // 2), N is 255 and Q is (510 + 2) / 4 = 128, so 127.5 rounds up to 128; with N = -255 the
    // result is -128.
    const int64_t N = static_cast<int64_t>(A) * B;
    const int64_t Q = (2 * std::llabs(N) + D) / (2 * static_cast<int64_t>(D));
    return static_cast<int>(N < 0 ? -Q : Q);
}

} // namespace

QColor ColorToRGB(TColor Color) {
    if (Color < 0)
        return SystemColor(Color & 0xFF);
    return FromRGB(Color);
}

// FFrameFont is a copy of the widget's font and is refreshed on every FontChange.
TALProgressBar::TALProgressBar(QWidget* Parent) : QWidget(Parent) {
    resize(200, 20);
    FFrameFont = font();
}

TALProgressBar::~TALProgressBar() = default;

void TALProgressBar::SetBackgroundColor(TColor Value) {
    FBackgroundColor = Value;
    Paint();
}

void TALProgressBar::SetBarBitmap(const QImage& Value) {
    FBarBitmap = Value.copy();
    Paint();
}

void TALProgressBar::SetBarColor1(TColor Value) {
    FBarColor1 = Value;
    Paint();
}

void TALProgressBar::SetBarColor2(TColor Value) {
    FBarColor2 = Value;
    Paint();
}

void TALProgressBar::SetBarColor3(TColor Value) {
    FBarColor3 = Value;
    Paint();
}

void TALProgressBar::SetBarColorStyle(TBarColorStyle Value) {
    FBarColorStyle = Value;
    Paint();
}

void TALProgressBar::SetBorderColor1(TColor Value) {
    FBorderColor1 = Value;
    Paint();
}

void TALProgressBar::SetBorderColor2(TColor Value) {
    FBorderColor2 = Value;
    Paint();
}

void TALProgressBar::SetDirection(TProgressDirection Value) {
    FDirection = Value;
    Paint();
}

// Min and Max are taken as given: no order check, Position is not clamped again.
void TALProgressBar::SetMax(int32_t Value) {
    FMax = Value;
    Paint();
}

void TALProgressBar::SetMin(int32_t Value) {
    FMin = Value;
    Paint();
}

void TALProgressBar::SetPercentage(bool Value) {
    FPercentage = Value;
    Paint();
}

void TALProgressBar::SetDecimal(bool Value) {
    FDecimal = Value;
    Paint();
}

// The equality test runs before clamping, so an unchanged value causes no redraw. When FMin is
// above FMax, a value beyond FMax is set to FMax first.
void TALProgressBar::SetPosition(int32_t Value) {
    if (Value == FPosition)
        return;
    if (Value > FMax)
        FPosition = FMax;
    else if (Value < FMin)
        FPosition = FMin;
    else
        FPosition = Value;
    // Only the empty part changes: reuse the cached full-length fill.
    FRebuildFill = false;
    Paint();
    FRebuildFill = true;
}

void TALProgressBar::SetPosTextPrefix(const QString& Value) {
    FPosTextPrefix = Value;
    Paint();
}

void TALProgressBar::SetPosTextSuffix(const QString& Value) {
    FPosTextSuffix = Value;
    Paint();
}

void TALProgressBar::SetShowBorder(bool Value) {
    FShowBorder = Value;
    Paint();
}

void TALProgressBar::SetShowPosText(bool Value) {
    FShowPosText = Value;
    Paint();
}

void TALProgressBar::SetOnMouseMove(TMouseMoveEvent Value) {
    FOnMouseMove = std::move(Value);
    // Moves without a pressed button only arrive with tracking on.
    setMouseTracking(static_cast<bool>(FOnMouseMove));
}

TColor TALProgressBar::GradientColor(TColor From, TColor To, int Index, int Count) {
    if (Index < 1 || Index > Count)
        throw std::out_of_range("ColorIndex can't be less than 1 or greater than " +
                                std::to_string(Count));
    const QColor F = ColorToRGB(From);
    // A one-line segment has no second end to interpolate to: it shows From.
    if (Count == 1)
        return ToRGB(F);
    const QColor T = ColorToRGB(To);
    const auto Step = [&](int A, int B) {
        return (A + MulDiv(Index - 1, B - A, Count - 1)) & 0xFF;
    };
    return ToRGB(
        QColor(Step(F.red(), T.red()), Step(F.green(), T.green()), Step(F.blue(), T.blue())));
}

// The percentage ignores FMin and rounds to the nearest integer, so position 1 with max 3 shows
// 33. In decimal mode the position counts tenths, so -25 shows as -2.5, with the locale's decimal
// point.
QString TALProgressBar::PosText() const {
    QString Number;
    if (FPercentage) {
        // Without a Max there is no percentage to show: the number is left out.
        if (FMax != 0)
            Number = QString::number(static_cast<long long>(
                std::nearbyint(static_cast<double>(FPosition) / FMax * 100.0)));
    } else if (FDecimal) {
        // Tenths exactly, whatever the magnitude.
        const int64_t Tenths = std::llabs(static_cast<int64_t>(FPosition));
        Number = (FPosition < 0 ? QStringLiteral("-") : QString()) + QString::number(Tenths / 10) +
                 QLocale().decimalPoint() + QString::number(Tenths % 10);
    } else {
        Number = QString::number(FPosition);
    }
    return FPosTextPrefix + Number + FPosTextSuffix;
}

// The frame is redrawn at once, not in paintEvent, so FFrame matches the new state before update()
// is queued.
void TALProgressBar::Paint() {
    PaintAt(devicePixelRatioF());
}

void TALProgressBar::PaintAt(qreal Ratio) {
    RenderFrame(Ratio);
    update();
}

// Sizes the image in device pixels, so a 200 by 20 widget at ratio 1.5 needs 300 by 30. A new
// image is made only when the size or ratio differs, and a widget with no area gets a null image.
void TALProgressBar::SizeImage(QImage& Image) const {
    if (width() <= 0 || height() <= 0) {
        Image = QImage();
        return;
    }
    const QSize Pixels(qCeil(width() * FRatio), qCeil(height() * FRatio));
    if (Image.size() != Pixels || Image.devicePixelRatio() != FRatio) {
        Image = QImage(Pixels, QImage::Format_RGB32);
        Image.setDevicePixelRatio(FRatio);
    }
}

// A ratio of zero or less is treated as 1. The border and the text are drawn after the bar so that
// they lie on top of it.
void TALProgressBar::RenderFrame(qreal Ratio) {
    FRatio = Ratio > 0 ? Ratio : 1.0;
    SizeImage(FFrame);
    if (FFrame.isNull())
        return;
    DrawBar(FRebuildFill);
    if (FShowBorder)
        DrawBorder();
    if (FShowPosText)
        DrawPosText();
}

// Source composition replaces whatever the previous frame held. The fill covers the whole widget,
// and the empty part is painted over it afterwards with the background colour.
void TALProgressBar::DrawBar(bool Rebuild) {
    const int W = width();
    const int H = height();
    QPainter P(&FFrame);
    P.setCompositionMode(QPainter::CompositionMode_Source);

    if (!FBarBitmap.isNull() || FBarColorStyle != cs1Color) {
        // A cache of another size or ratio cannot be reused.
        if (Rebuild || FFillCache.size() != FFrame.size() ||
            FFillCache.devicePixelRatio() != FRatio)
            BuildFill();
        P.drawImage(QPoint(0, 0), FFillCache);
    } else {
        P.fillRect(0, 0, W, H, ColorToRGB(FBarColor1));
    }

    // With a border, the bar and the empty part stay one pixel inside the edge, where DrawBorder
    // paints.
    int Left = 0, Top = 0, Right = W, Bottom = H;
    if (FShowBorder) {
        Left = 1;
        Top = 1;
        Right = W - 1;
        Bottom = H - 1;
    }
    const bool Horizontal = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
    const int Span = Horizontal ? Right - Left : Bottom - Top;
    if (Span <= 0)
        return;

    // With Min 0, Max 100, Position 25 and a bordered width of 200, Span is 198 and the length is
    // 49.5, which rounds to 50; the empty part is then 148. A position at or below Min fills
    // nothing. Because fabs is taken, a Max below Min still gives a length.
    int Filled = 0;
    if (FPosition > FMin && FMax != FMin) {
        double Length = (static_cast<double>(FPosition) - FMin) /
                        std::fabs(static_cast<double>(FMax) - FMin) * Span;
        // Beyond Max (after Max was lowered) the bar simply shows full.
        Length = std::min(Length, static_cast<double>(Span));
        Filled = static_cast<int>(std::nearbyint(Length));
    }
    const int Empty = Span - Filled;
    if (Empty <= 0)
        return;

    // The empty part lies at the end away from where the bar starts: on the right when the bar
    // fills left to right, and on top when it fills bottom to top.
    QRect Rest;
    switch (FDirection) {
    case pdLeftToRight:
        Rest = QRect(Right - Empty, Top, Empty, Bottom - Top);
        break;
    case pdRightToLeft:
        Rest = QRect(Left, Top, Empty, Bottom - Top);
        break;
    case pdBottomToTop:
        Rest = QRect(Left, Top, Right - Left, Empty);
        break;
    case pdTopToBottom:
        Rest = QRect(Left, Bottom - Empty, Right - Left, Empty);
        break;
    }
    P.fillRect(Rest, ColorToRGB(FBackgroundColor));
}

// A picture, when one is set, takes the place of any gradient style.
void TALProgressBar::BuildFill() {
    SizeImage(FFillCache);
    if (!FBarBitmap.isNull())
        TileBitmap();
    else
        BuildGradient();
}

// Paints one-pixel lines across the bar's direction. cs2Colors runs one ramp over all L lines.
// cs3Colors ramps from the first to the second colour over the first L/2 lines and from the second
// to the third over the rest, so L = 201 splits into 100 and 101 lines. Reversed directions swap
// the ends, so BarColor1 is still where the bar starts.
void TALProgressBar::BuildGradient() {
    const int W = width();
    const int H = height();
    const bool Columns = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
    const int L = Columns ? W : H;

    // Lines count from the left or top; the end where the bar starts gets BarColor1.
    const bool Reversed = FDirection == pdRightToLeft || FDirection == pdBottomToTop;
    TColor From = FBarColor1, To = FBarColor2, From2 = FBarColor2, To2 = FBarColor3;
    if (Reversed) {
        if (FBarColorStyle == cs2Colors) {
            From = FBarColor2;
            To = FBarColor1;
        } else {
            From = FBarColor3;
            To = FBarColor2;
            From2 = FBarColor2;
            To2 = FBarColor1;
        }
    }

    QPainter P(&FFillCache);
    P.setCompositionMode(QPainter::CompositionMode_Source);
    const auto Line = [&](int I, TColor Color) {
        if (Columns)
            P.fillRect(I, 0, 1, H, FromRGB(Color));
        else
            P.fillRect(0, I, W, 1, FromRGB(Color));
    };
    const int N = FBarColorStyle == cs2Colors ? L : L / 2;
    for (int K = 1; K <= N; ++K)
        Line(K - 1, GradientColor(From, To, K, N));
    if (FBarColorStyle == cs3Colors)
        for (int K = N + 1; K <= L; ++K)
            Line(K - 1, GradientColor(From2, To2, K - N, L - N));
}

// BW and BH are at least 1, so the loop bounds never divide by zero. One extra row and column of
// tiles covers the far edges: a 200 wide bar with a 64 wide picture places tiles at 0, 64, 128 and
// 192.
void TALProgressBar::TileBitmap() {
    const int W = width();
    const int H = height();
    const QSizeF Size = FBarBitmap.deviceIndependentSize();
    const int BW = std::max(1, qRound(Size.width()));
    const int BH = std::max(1, qRound(Size.height()));
    QPainter P(&FFillCache);
    // A picture with transparent parts shows the background through them.
    P.fillRect(0, 0, W, H, ColorToRGB(FBackgroundColor));
    for (int R = 0; R <= H / BH; ++R)
        for (int C = 0; C <= W / BW; ++C)
            P.drawImage(QPoint(C * BW, R * BH), FBarBitmap);
}

// The top and left edges use BorderColor1 and the bottom and right edges use BorderColor2. The
// bottom-left and top-right corner pixels come out in BorderColor1.
void TALProgressBar::DrawBorder() {
    const int W = width();
    const int H = height();
    QPainter P(&FFrame);
    const QColor C1 = ColorToRGB(FBorderColor1);
    const QColor C2 = ColorToRGB(FBorderColor2);
    P.fillRect(0, 0, W, 1, C1);
    P.fillRect(0, 0, 1, H, C1);
    P.fillRect(1, H - 1, W - 1, 1, C2);
    P.fillRect(W - 1, 1, 1, H - 1, C2);
}

// The text is centred: Y is the top of the text box, and drawText needs the baseline, so the
// ascent is added. The metrics are made for FFrame so they match the image's pixel ratio.
void TALProgressBar::DrawPosText() {
    const QString Text = PosText();
    const QFontMetrics Metrics(FFrameFont, &FFrame);
    const int X = width() / 2 - Metrics.horizontalAdvance(Text) / 2;
    const int Y = height() / 2 - Metrics.height() / 2;
    QPainter P(&FFrame);
    P.setFont(FFrameFont);
    P.setPen(palette().color(QPalette::WindowText));
    P.drawText(X, Y + Metrics.ascent(), Text);
}

void TALProgressBar::CMFontChanged() {
    FFrameFont = font();
    Paint();
}

void TALProgressBar::paintEvent(QPaintEvent*) {
    // The frame is kept between paints; draw it again only when it no longer
    // fits the widget (new size or a screen of another pixel ratio).
    const qreal Ratio = devicePixelRatioF();
    if (FFrame.isNull() || FRatio != Ratio ||
        FFrame.size() != QSize(qCeil(width() * Ratio), qCeil(height() * Ratio)))
        RenderFrame(Ratio);
    if (FFrame.isNull())
        return;
    QPainter P(this);
    P.drawImage(QPoint(0, 0), FFrame);
}

// The frame is redrawn at once at the new size, not only on the next paint.
void TALProgressBar::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Paint();
}

void TALProgressBar::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    switch (Event->type()) {
    case QEvent::FontChange:
        CMFontChanged();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // System colours may have changed.
        Paint();
        break;
    default:
        break;
    }
}

void TALProgressBar::mousePressEvent(QMouseEvent* Event) {
    if (FOnMouseDown) {
        const QPoint At = Event->position().toPoint();
        FOnMouseDown(Event->button(), Event->modifiers(), At.x(), At.y());
    }
}

// A click counts only for a left button released inside the widget, so a press dragged out of the
// widget is no click; mouse up is reported in every case.
void TALProgressBar::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint At = Event->position().toPoint();
    if (FOnMouseUp)
        FOnMouseUp(Event->button(), Event->modifiers(), At.x(), At.y());
    if (FOnClick && Event->button() == Qt::LeftButton && rect().contains(At))
        FOnClick();
}

void TALProgressBar::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (FOnDblClick && Event->button() == Qt::LeftButton)
        FOnDblClick();
}

void TALProgressBar::mouseMoveEvent(QMouseEvent* Event) {
    if (FOnMouseMove) {
        const QPoint At = Event->position().toPoint();
        FOnMouseMove(Event->modifiers(), At.x(), At.y());
    }
}
