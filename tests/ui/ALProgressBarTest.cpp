/*
 * Tests the progress bar widget under QtTest. Each slot builds a bar, sets properties in a chosen
 * order, and then checks the rendered Frame pixel by pixel, the stored Position, the position
 * text, or the counts of fill builds and frame paints. FilledLength reads the fill run off a frame
 * along the bar's direction, and data-driven slots read their _data rows through QFETCH. A
 * subclass counts calls to the overridable rendering steps. The default locale is fixed to C, and
 * each locale-dependent row restores it afterwards, so text checks stay predictable.
 */
#include "ALProgressBar.h"

#include <QLocale>
#include <QPainter>
#include <QtTest>

#include <memory>
#include <stdexcept>

// Registering the enums as metatypes lets them serve as QTest data columns and be read back by
// QFETCH.
Q_DECLARE_METATYPE(TProgressDirection)
Q_DECLARE_METATYPE(TBarColorStyle)

namespace {

// These are the expected pixels for the default bar colours. A TColor keeps red in its low byte,
// so 32768 (0x008000) is this green, 65535 is yellow and 255 is red.
constexpr QRgb Green = qRgb(0, 128, 0);
constexpr QRgb Yellow = qRgb(255, 255, 0);
constexpr QRgb Red = qRgb(255, 0, 0);

QRgb Rgb(TColor Color) {
    // ColorToRGB also resolves system colours through the palette, so the result compares directly
    // with Frame pixels.
    return ColorToRGB(Color).rgb();
}

// Counts the steps of the bar's paints, as Qt's own tests count paints: how
// often the full-length fill was built, and how often a frame was drawn.
class TCountingBar : public TALProgressBar {
public:
    int FillBuilds = 0;
    int FramesPainted = 0;

protected:
    void RenderFrame(qreal Ratio) override {
        TALProgressBar::RenderFrame(Ratio);
        // A frame is counted only once the base has produced a non-null image.
        if (!Frame().isNull())
            ++FramesPainted;
    }
    void BuildFill() override {
        ++FillBuilds;
        TALProgressBar::BuildFill();
    }
};

std::unique_ptr<TCountingBar> MakeBar(int W, int H) {
    auto Bar = std::make_unique<TCountingBar>();
    Bar->resize(W, H);
    // Position text is turned off so that its glyphs do not disturb the fill runs and colours the
    // tests read.
    Bar->SetShowPosText(false);
    return Bar;
}

// Length of the run of fill pixels from the end where the bar starts, or -1
// when the inner area is not cleanly split into fill and background.
int FilledLength(const TALProgressBar& Bar) {
    const QImage& F = Bar.Frame();
    const int B = Bar.ShowBorder() ? 1 : 0;
    const int W = Bar.width(), H = Bar.height();
    const QRgb Back = Rgb(Bar.BackgroundColor());
    const bool Horizontal = Bar.Direction() == pdLeftToRight || Bar.Direction() == pdRightToLeft;
    // Span runs along the bar and Across runs across it, both inside the 1-pixel border when the
    // border is shown.
    const int Span = Horizontal ? W - 2 * B : H - 2 * B;
    const int Across = Horizontal ? H - 2 * B : W - 2 * B;
    int Result = -1;
    for (int A = 0; A < Across; ++A) {
        int Run = 0;
        bool InFill = true;
        for (int S = 0; S < Span; ++S) {
            int X = 0, Y = 0;
            // S counts from the end where the bar starts, so each direction maps it to a different
            // pixel. Right to left, for example, begins at the rightmost inner column.
            switch (Bar.Direction()) {
            case pdLeftToRight:
                X = B + S, Y = B + A;
                break;
            case pdRightToLeft:
                X = W - 1 - B - S, Y = B + A;
                break;
            case pdTopToBottom:
                X = B + A, Y = B + S;
                break;
            case pdBottomToTop:
                X = B + A, Y = H - 1 - B - S;
                break;
            }
            // The first background pixel ends the run; any fill pixel after that makes the split
            // unclean.
            const bool IsBack = F.pixel(X, Y) == Back;
            if (InFill && !IsBack)
                ++Run;
            else if (!IsBack)
                return -1;
            else
                InFill = false;
        }
        // Every line across the bar must give the same run length, otherwise the result is -1.
        if (Result != -1 && Run != Result)
            return -1;
        Result = Run;
    }
    return Result;
}

} // namespace

class TALProgressBarTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void defaults() {
        TALProgressBar Bar;
        QCOMPARE(Bar.size(), QSize(200, 20));
        QCOMPARE(Bar.BackgroundColor(), clBtnFace);
        QVERIFY(Bar.BarBitmap().isNull());
        QCOMPARE(Bar.BarColor1(), 32768);
        QCOMPARE(Bar.BarColor2(), 65535);
        QCOMPARE(Bar.BarColor3(), 255);
        QCOMPARE(Bar.BarColorStyle(), cs3Colors);
        QCOMPARE(Bar.BorderColor1(), clBtnShadow);
        QCOMPARE(Bar.BorderColor2(), clBtnHighlight);
        QCOMPARE(Bar.Direction(), pdLeftToRight);
        QCOMPARE(Bar.Max(), 100);
        QCOMPARE(Bar.Min(), 0);
        QCOMPARE(Bar.Percentage(), false);
        QCOMPARE(Bar.Decimal(), false);
        QCOMPARE(Bar.Position(), 0);
        QVERIFY(Bar.PosTextPrefix().isEmpty());
        QVERIFY(Bar.PosTextSuffix().isEmpty());
        QCOMPARE(Bar.ShowBorder(), true);
        QCOMPARE(Bar.ShowPosText(), true);
        // System colours come from the desktop palette.
        const QPalette P = QGuiApplication::palette();
        QCOMPARE(ColorToRGB(clBtnFace), P.color(QPalette::Button));
        QCOMPARE(ColorToRGB(clBtnShadow), P.color(QPalette::Dark));
        QCOMPARE(ColorToRGB(clBtnHighlight), P.color(QPalette::Light));
        // The low byte of a TColor is red: 0x00332211 is red 0x11, green 0x22, blue 0x33.
        QCOMPARE(ColorToRGB(0x00332211), QColor(0x11, 0x22, 0x33));
    }

    void fillLength_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<bool>("Border");
        QTest::addColumn<TProgressDirection>("Dir");
        QTest::addColumn<int>("Min");
        QTest::addColumn<int>("Max");
        QTest::addColumn<int>("Pos");
        QTest::addColumn<int>("Filled");
        // Each expected length is (Pos - Min) / (Max - Min) of the inner span. With a border the
        // span is 337 - 2 = 335, and the position -14 is Min itself, so the fill is 0.
        QTest::newRow("meter at Min")
            << 337 << 17 << true << pdLeftToRight << -14 << 15 << -14 << 0;
        // Position 0 is 14 of the 29 units, and 14/29 of 335 is 161.7, shown as 162.
        QTest::newRow("meter at 0") << 337 << 17 << true << pdLeftToRight << -14 << 15 << 0 << 162;
        QTest::newRow("meter at Max")
            << 337 << 17 << true << pdLeftToRight << -14 << 15 << 15 << 335;
        // Position -4 is 20 of 39 units, and 20/39 of 335 is 171.8, shown as 172.
        QTest::newRow("band meter at -4")
            << 337 << 17 << true << pdLeftToRight << -24 << 15 << -4 << 172;
        // Without a border the span is the full 337 pixels, and 14/29 of it is 162.7, shown as
        // 163.
        QTest::newRow("no border: full width")
            << 337 << 17 << false << pdLeftToRight << -14 << 15 << 0 << 163;
        QTest::newRow("no border: full")
            << 337 << 17 << false << pdLeftToRight << -14 << 15 << 15 << 337;
        // Width 12 with a border leaves a span of 10. A quarter of it is 2.5 and three quarters is
        // 7.5, and the halves go to the even neighbour, giving 2 and 8.
        QTest::newRow("half rounds down to even")
            << 12 << 5 << true << pdLeftToRight << 0 << 4 << 1 << 2;
        QTest::newRow("half rounds up to even")
            << 12 << 5 << true << pdLeftToRight << 0 << 4 << 3 << 8;
        // Below Min the fill is empty, and an empty range fills nothing. A position above a
        // lowered Max fills the whole 48-pixel span.
        QTest::newRow("below Min") << 50 << 8 << true << pdLeftToRight << 10 << 20 << 5 << 0;
        QTest::newRow("Max equals Min") << 50 << 8 << true << pdLeftToRight << 0 << 0 << 30 << 0;
        QTest::newRow("Max lowered under position")
            << 50 << 8 << true << pdLeftToRight << 0 << 20 << 60 << 48;
        // With range 0 to 100 and a 100-pixel span, each unit is one pixel, read from the end
        // where the bar starts.
        QTest::newRow("right to left") << 102 << 9 << true << pdRightToLeft << 0 << 100 << 30 << 30;
        QTest::newRow("bottom to top") << 9 << 102 << true << pdBottomToTop << 0 << 100 << 25 << 25;
        QTest::newRow("top to bottom")
            << 9 << 100 << false << pdTopToBottom << 0 << 100 << 70 << 70;
    }

    // Min and Max are set after the position, as the main window may do:
    // neither re-clamps it.
    void fillLength() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(bool, Border);
        QFETCH(TProgressDirection, Dir);
        QFETCH(int, Min);
        QFETCH(int, Max);
        QFETCH(int, Pos);
        QFETCH(int, Filled);
        auto Bar = MakeBar(W, H);
        Bar->SetShowBorder(Border);
        Bar->SetDirection(Dir);
        // The wide range lets SetPosition store Pos unclamped. The Position check then shows that
        // narrowing Min and Max afterwards leaves it as it was.
        Bar->SetMin(-1000);
        Bar->SetMax(1000);
        Bar->SetPosition(Pos);
        Bar->SetMin(Min);
        Bar->SetMax(Max);
        QCOMPARE(Bar->Position(), Pos);
        QCOMPARE(FilledLength(*Bar), Filled);
    }

    void clamping_data() {
        QTest::addColumn<int>("Value");
        QTest::addColumn<int>("Stored");
        QTest::newRow("inside") << 3 << 3;
        // Outside -14 to 15 a value is stored as the nearer bound.
        QTest::newRow("above Max") << 16 << 15;
        QTest::newRow("below Min") << -25 << -14;
        QTest::newRow("at Max") << 15 << 15;
    }

    void clamping() {
        QFETCH(int, Value);
        QFETCH(int, Stored);
        auto Bar = MakeBar(337, 17);
        Bar->SetMin(-14);
        Bar->SetMax(15);
        Bar->SetPosition(Value);
        QCOMPARE(Bar->Position(), Stored);
    }

    // Max is tested first: with Max below Min a value above Max stores Max.
    void clampingTestsMaxFirst() {
        auto Bar = MakeBar(50, 8);
        // With Min 10 above Max 5, the value 7 breaks both bounds at once.
        Bar->SetMin(10);
        Bar->SetMax(5);
        Bar->SetPosition(7);
        QCOMPARE(Bar->Position(), 5);
    }

    void gradient_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<TProgressDirection>("Dir");
        QTest::addColumn<TBarColorStyle>("Style");
        QTest::addColumn<QList<QPoint>>("At");
        QTest::addColumn<QList<QRgb>>("Colour");
        // For three colours the points sample both ends of the fill and the two lines around the
        // junction of the colour segments, where yellow meets yellow.
        QTest::newRow("meter, left to right")
            << 337 << 17 << pdLeftToRight << cs3Colors
            << QList<QPoint>{{0, 0}, {167, 8}, {168, 8}, {336, 16}}
            << QList<QRgb>{Green, Yellow, Yellow, Red};
        // For reversed directions the fill's start, and so its first colour, lies at the right or
        // bottom edge.
        QTest::newRow("right to left") << 337 << 5 << pdRightToLeft << cs3Colors
                                       << QList<QPoint>{{336, 0}, {168, 2}, {167, 2}, {0, 4}}
                                       << QList<QRgb>{Green, Yellow, Yellow, Red};
        QTest::newRow("bottom to top") << 5 << 101 << pdBottomToTop << cs3Colors
                                       << QList<QPoint>{{0, 100}, {2, 50}, {4, 49}, {4, 0}}
                                       << QList<QRgb>{Green, Yellow, Yellow, Red};
        QTest::newRow("top to bottom") << 5 << 101 << pdTopToBottom << cs3Colors
                                       << QList<QPoint>{{0, 0}, {2, 49}, {4, 50}, {4, 100}}
                                       << QList<QRgb>{Green, Yellow, Yellow, Red};
        QTest::newRow("two colours, left to right")
            << 300 << 5 << pdLeftToRight << cs2Colors << QList<QPoint>{{0, 0}, {299, 4}}
            << QList<QRgb>{Green, Yellow};
        QTest::newRow("two colours, bottom to top")
            << 5 << 300 << pdBottomToTop << cs2Colors << QList<QPoint>{{0, 299}, {4, 0}}
            << QList<QRgb>{Green, Yellow};
        // One colour fills with BarColor1 from end to end, here green.
        QTest::newRow("one colour") << 30 << 5 << pdRightToLeft << cs1Color
                                    << QList<QPoint>{{0, 0}, {29, 4}} << QList<QRgb>{Green, Green};
        // Width 7: lines 0-2 green to yellow, lines 3-6 (one more) yellow to red.
        QTest::newRow("odd width: second segment longer")
            << 7 << 3 << pdLeftToRight << cs3Colors
            << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}
            << QList<QRgb>{Green,  qRgb(128, 192, 0), Yellow,
                           Yellow, qRgb(255, 170, 0), qRgb(255, 85, 0),
                           Red};
        // Width 3: the first segment is one line long and keeps its start colour.
        QTest::newRow("narrow: one-line segment")
            << 3 << 3 << pdLeftToRight << cs3Colors << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}}
            << QList<QRgb>{Green, Yellow, Red};
        // A one-pixel fill is a single line, which shows the start colour.
        QTest::newRow("one pixel wide, two colours")
            << 1 << 3 << pdLeftToRight << cs2Colors << QList<QPoint>{{0, 1}} << QList<QRgb>{Green};
    }

    // A full bar without border shows the whole fill, edge to edge.
    void gradient() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(TProgressDirection, Dir);
        QFETCH(TBarColorStyle, Style);
        QFETCH(QList<QPoint>, At);
        QFETCH(QList<QRgb>, Colour);
        auto Bar = MakeBar(W, H);
        // Without a border and at position 100, the default Max, the fill covers the whole frame,
        // so frame coordinates equal fill coordinates.
        Bar->SetShowBorder(false);
        Bar->SetDirection(Dir);
        Bar->SetBarColorStyle(Style);
        Bar->SetPosition(100);
        for (int I = 0; I < At.size(); ++I)
            QCOMPARE(QColor(Bar->Frame().pixel(At[I])), QColor(Colour[I]));
    }

    void gradientColor_data() {
        QTest::addColumn<TColor>("From");
        QTest::addColumn<TColor>("To");
        QTest::addColumn<int>("Index");
        QTest::addColumn<int>("Count");
        QTest::addColumn<QRgb>("Expected");
        // Index counts from 1: index 1 gives From, and index Count gives To. 0x000000FF has red in
        // its low byte.
        QTest::newRow("first is From") << 0x000000FF << 0x00FF0000 << 1 << 10 << Red;
        QTest::newRow("last is To") << 0x000000FF << 0x00FF0000 << 10 << 10 << qRgb(0, 0, 255);
        // As these two rows show, the step away from From is rounded half away from zero, not the
        // result. From 0 the step +127.5 becomes 128; from 255 the step -127.5 becomes -128,
        // giving 127. Likewise the width-7 gradient puts (128, 192, 0) between green and yellow.
        QTest::newRow("half up, away from zero")
            << 0 << 0x00FFFFFF << 2 << 3 << qRgb(128, 128, 128);
        QTest::newRow("half down, away from zero")
            << 0x00FFFFFF << 0 << 2 << 3 << qRgb(127, 127, 127);
        // With a single line, index 1 is both ends and gives From. 0x00804020 is red 0x20 (32),
        // green 0x40 (64) and blue 0x80 (128).
        QTest::newRow("single line") << 0x00804020 << 0x00FFFFFF << 1 << 1 << qRgb(32, 64, 128);
        // System colours are resolved before mixing, so index 1 equals the palette's button
        // colour.
        QTest::newRow("system colour resolved")
            << clBtnFace << 0 << 1 << 5 << ColorToRGB(clBtnFace).rgb();
    }

    void gradientColor() {
        QFETCH(TColor, From);
        QFETCH(TColor, To);
        QFETCH(int, Index);
        QFETCH(int, Count);
        QFETCH(QRgb, Expected);
        QCOMPARE(ColorToRGB(TALProgressBar::GradientColor(From, To, Index, Count)),
                 QColor(Expected));
    }

    void gradientColorRange_data() {
        QTest::addColumn<int>("Index");
        QTest::addColumn<int>("Count");
        QTest::addColumn<QString>("Message");
        // Index must lie between 1 and Count, so with Count 0 no index is valid. The message names
        // the count it was checked against.
        QTest::newRow("zero") << 0 << 5 << "ColorIndex can't be less than 1 or greater than 5";
        QTest::newRow("past count")
            << 6 << 5 << "ColorIndex can't be less than 1 or greater than 5";
        QTest::newRow("empty segment")
            << 1 << 0 << "ColorIndex can't be less than 1 or greater than 0";
    }

    void gradientColorRange() {
        QFETCH(int, Index);
        QFETCH(int, Count);
        QFETCH(QString, Message);
        try {
            TALProgressBar::GradientColor(0, 0x00FFFFFF, Index, Count);
            QFAIL("no range error");
        } catch (const std::out_of_range& E) {
            QCOMPARE(QString::fromUtf8(E.what()), Message);
        }
    }

    void border_data() {
        QTest::addColumn<TColor>("C1");
        QTest::addColumn<TColor>("C2");
        QTest::newRow("defaults: sunken") << clBtnShadow << clBtnHighlight;
        QTest::newRow("own colours") << TColor(0x000000FF) << TColor(0x00FF0000);
    }

    void border() {
        QFETCH(TColor, C1);
        QFETCH(TColor, C2);
        const int W = 12, H = 6;
        auto Bar = MakeBar(W, H);
        Bar->SetBorderColor1(C1);
        Bar->SetBorderColor2(C2);
        const QImage& F = Bar->Frame();
        // The top row and left column must be C1, and the bottom row and right column C2. Because
        // those last two loops start at 1, the top-right and bottom-left corners are checked as
        // C1.
        for (int X = 0; X < W; ++X)
            QCOMPARE(F.pixel(X, 0), Rgb(C1));
        for (int Y = 0; Y < H; ++Y)
            QCOMPARE(F.pixel(0, Y), Rgb(C1));
        for (int X = 1; X < W; ++X)
            QCOMPARE(F.pixel(X, H - 1), Rgb(C2));
        for (int Y = 1; Y < H; ++Y)
            QCOMPARE(F.pixel(W - 1, Y), Rgb(C2));
        // Inside the border: the empty bar's background.
        QCOMPARE(F.pixel(1, 1), Rgb(Bar->BackgroundColor()));
    }

    void bitmapFill_data() {
        QTest::addColumn<TBarColorStyle>("Style");
        QTest::newRow("one colour") << cs1Color;
        QTest::newRow("two colours") << cs2Colors;
        QTest::newRow("three colours") << cs3Colors;
    }

    void bitmapFill() {
        QFETCH(TBarColorStyle, Style);
        // Every tile pixel has a different colour, so any offset in the tiling would show.
        QImage Tile(4, 3, QImage::Format_RGB32);
        for (int Y = 0; Y < 3; ++Y)
            for (int X = 0; X < 4; ++X)
                Tile.setPixel(X, Y, qRgb(X * 60, Y * 100, 7));
        auto Bar = MakeBar(10, 7);
        Bar->SetShowBorder(false);
        Bar->SetBarColorStyle(Style);
        Bar->SetPosition(100);
        Bar->SetBarBitmap(Tile);
        // The picture is tiled from the frame's origin, whatever the colour style.
        for (int Y = 0; Y < 7; ++Y)
            for (int X = 0; X < 10; ++X)
                QCOMPARE(Bar->Frame().pixel(X, Y), Tile.pixel(X % 4, Y % 3));
        // An empty picture gives the colour style back.
        Bar->SetBarBitmap(QImage());
        // Clearing the picture falls back to the colour style, whose start colour is green.
        QCOMPARE(Bar->Frame().pixel(0, 0), Green);
    }

    // The engine moves the meters after every block: that must not rebuild
    // the fill, while any other change does.
    void positionChangeReusesFill() {
        auto Bar = MakeBar(337, 17);
        Bar->SetMin(-14);
        Bar->SetMax(15);
        const int Builds = Bar->FillBuilds;
        const int Frames = Bar->FramesPainted;
        // Each of the thirty positions differs from the one before, the first -14 from the initial
        // 0, so each one paints exactly once.
        for (int P = -14; P <= 15; ++P)
            Bar->SetPosition(P);
        QCOMPARE(Bar->FillBuilds, Builds);
        QCOMPARE(Bar->FramesPainted, Frames + 30);
        // 15 is Max, so the whole 335-pixel inner span is filled.
        QCOMPARE(FilledLength(*Bar), 335);

        // Re-setting the same position must add no paint.
        Bar->SetPosition(15); // same value: no paint at all
        QCOMPARE(Bar->FramesPainted, Frames + 30);

        // Re-setting the same Min must rebuild the fill once and paint once.
        Bar->SetMin(-14); // other setters paint, even with the same value
        QCOMPARE(Bar->FillBuilds, Builds + 1);
        QCOMPARE(Bar->FramesPainted, Frames + 31);
    }

    void posText_data() {
        QTest::addColumn<int>("Pos");
        QTest::addColumn<int>("Max");
        QTest::addColumn<bool>("Percent");
        QTest::addColumn<bool>("Tenths");
        QTest::addColumn<QString>("Prefix");
        QTest::addColumn<QString>("Suffix");
        QTest::addColumn<QString>("Locale");
        QTest::addColumn<QString>("Text");
        // Pos is stored under a wide range before Max is set, so rows can use positions beyond
        // Max, such as 123456.
        QTest::newRow("plain") << -7 << 100 << false << false << ""
                               << ""
                               << "C"
                               << "-7";
        QTest::newRow("prefix and suffix") << 3 << 100 << false << false << "L "
                                           << " dB"
                                           << "C"
                                           << "L 3 dB";
        // Percent is Pos * 100 / Max: 50 of 200 gives 25.
        QTest::newRow("percent") << 50 << 200 << true << false << ""
                                 << "%"
                                 << "C"
                                 << "25%";
        // 1/8 and 3/8 give 12.5 and 37.5, which round to the even neighbours 12 and 38.
        QTest::newRow("percent half to even, down") << 1 << 8 << true << false << ""
                                                    << ""
                                                    << "C"
                                                    << "12";
        QTest::newRow("percent half to even, up") << 3 << 8 << true << false << ""
                                                  << ""
                                                  << "C"
                                                  << "38";
        QTest::newRow("percent from 0, not from Min") << -5 << 10 << true << false << ""
                                                      << ""
                                                      << "C"
                                                      << "-50";
        QTest::newRow("percent wins over tenths") << 5 << 10 << true << true << ""
                                                  << ""
                                                  << "C"
                                                  << "50";
        // With Max 0 no number is shown, only the prefix and suffix.
        QTest::newRow("percent with Max 0") << 5 << 0 << true << false << "["
                                            << "%]"
                                            << "C"
                                            << "[%]";
        // Tenths show Pos / 10 with one decimal: 15 gives 1.5 and -5 gives -0.5.
        QTest::newRow("tenths") << 15 << 100 << false << true << ""
                                << ""
                                << "C"
                                << "1.5";
        QTest::newRow("tenths below one") << -5 << 100 << false << true << ""
                                          << ""
                                          << "C"
                                          << "-0.5";
        QTest::newRow("tenths, large") << 123456 << 100 << false << true << ""
                                       << ""
                                       << "C"
                                       << "12345.6";
        // The decimal separator comes from the default locale; under de_DE it is a comma.
        QTest::newRow("tenths, system separator") << 15 << 100 << false << true << ""
                                                  << ""
                                                  << "de_DE"
                                                  << "1,5";
    }

    void posText() {
        QFETCH(int, Pos);
        QFETCH(int, Max);
        QFETCH(bool, Percent);
        QFETCH(bool, Tenths);
        QFETCH(QString, Prefix);
        QFETCH(QString, Suffix);
        QFETCH(QString, Locale);
        QFETCH(QString, Text);
        // PosText reads the default locale when called. The locale is reset to C before QCOMPARE
        // because a failing QCOMPARE returns from the slot.
        QLocale::setDefault(QLocale(Locale));
        auto Bar = MakeBar(60, 20);
        Bar->SetMin(-1000000);
        Bar->SetMax(1000000);
        Bar->SetPosition(Pos);
        Bar->SetMax(Max);
        Bar->SetPercentage(Percent);
        Bar->SetDecimal(Tenths);
        Bar->SetPosTextPrefix(Prefix);
        Bar->SetPosTextSuffix(Suffix);
        const QString Got = Bar->PosText();
        QLocale::setDefault(QLocale::c());
        QCOMPARE(Got, Text);
    }

    // The text is drawn centred, in the frame's font; a new font is taken up.
    void posTextDrawn() {
        auto Bar = MakeBar(120, 30);
        Bar->SetPosition(88);
        // The frame before the text is turned on serves as the reference; TextBox finds the pixels
        // the text changed.
        const QImage Without = Bar->Frame().copy();
        QFont Font = Bar->font();
        Font.setPixelSize(11);
        Bar->setFont(Font);
        Bar->SetShowPosText(true);
        const QRect Small = TextBox(Without, Bar->Frame());
        const QFontMetrics M(Font);
        // This is the box of "88" in the new font's metrics, centred on the bar's centre (60, 15).
        // Every drawn glyph pixel must fall inside it.
        const QRect Expected(60 - M.horizontalAdvance("88") / 2, 15 - M.height() / 2,
                             M.horizontalAdvance("88"), M.height());
        QVERIFY(!Small.isEmpty());
        QVERIFY2(Expected.contains(Small),
                 qPrintable(QStringLiteral("text drawn outside its box")));

        Font.setPixelSize(22);
        Bar->setFont(Font);
        const QRect Large = TextBox(Without, Bar->Frame());
        QVERIFY(Large.width() > Small.width() && Large.height() > Small.height());
        // Both text sizes must stay horizontally centred to within 2 pixels.
        QVERIFY(qAbs(Large.center().x() - 60) <= 2 && qAbs(Small.center().x() - 60) <= 2);
    }

    // At 200 % every logical pixel is two device pixels.
    void doubleRatio() {
        auto Bar = MakeBar(337, 17);
        Bar->SetMin(-14);
        Bar->SetMax(15);
        Bar->SetPosition(0);
        // At ratio 2 each logical pixel covers a 2x2 block, so logical column N spans device
        // columns 2N and 2N+1.
        Bar->PaintAt(2.0);
        const QImage& F = Bar->Frame();
        QCOMPARE(F.size(), QSize(674, 34));
        QCOMPARE(F.devicePixelRatio(), 2.0);
        const QRgb Back = Rgb(Bar->BackgroundColor());
        // Device column 1 still belongs to the left border, logical column 0.
        QCOMPARE(F.pixel(1, 10), Rgb(clBtnShadow));
        const QRgb Column1 = Rgb(TALProgressBar::GradientColor(32768, 65535, 2, 168));
        QCOMPARE(F.pixel(2, 10), Column1);
        QCOMPARE(F.pixel(3, 10), Column1);
        // The fill covers 162 logical columns after the border, so it ends 324 device columns
        // after column 2.
        QVERIFY(F.pixel(2 + 2 * 162 - 1, 10) != Back);
        QCOMPARE(F.pixel(2 + 2 * 162, 10), Back);
        // Device column 672 is logical column 336, the right border.
        QCOMPARE(F.pixel(672, 10), Rgb(clBtnHighlight));
    }

    // What reaches the screen is the frame, in one piece.
    void screenShowsFrame() {
        auto Bar = MakeBar(337, 17);
        Bar->SetMin(-14);
        Bar->SetMax(15);
        Bar->SetPosition(3);
        // grab renders the widget as it reaches the screen. It is converted to RGB32 before being
        // compared with the frame.
        const QImage Shown = Bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(Shown, Bar->Frame());
    }

    void clickEvents() {
        auto Bar = MakeBar(100, 20);
        // A click with no handlers set must pass without effect.
        QTest::mouseClick(Bar.get(), Qt::LeftButton); // unset events are not raised
        int Clicks = 0;
        int DownX = -1;
        Bar->SetOnClick([&] { ++Clicks; });
        Bar->SetOnMouseDown([&](Qt::MouseButton, Qt::KeyboardModifiers, int X, int) { DownX = X; });
        // The mouse-down handler receives the click position in widget coordinates.
        QTest::mouseClick(Bar.get(), Qt::LeftButton, {}, QPoint(30, 10));
        QCOMPARE(Clicks, 1);
        QCOMPARE(DownX, 30);
    }

private:
    // Returns the bounding box of every pixel that differs between two images of the same size, or
    // an empty rectangle when none differ.
    static QRect TextBox(const QImage& A, const QImage& B) {
        QRect Box;
        for (int Y = 0; Y < A.height(); ++Y)
            for (int X = 0; X < A.width(); ++X)
                if (A.pixel(X, Y) != B.pixel(X, Y))
                    Box |= QRect(X, Y, 1, 1);
        return Box;
    }
};

// QTEST_MAIN supplies a main with the application object the widgets need. The .moc include is
// needed because a Q_OBJECT class is declared in this file.
QTEST_MAIN(TALProgressBarTest)
#include "ALProgressBarTest.moc"
