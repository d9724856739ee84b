// Draws the main window's four "Expander Action" meters at several positions,
// at 100 % and at 200 %, into one PNG for looking at them.
//   kalvo_meter_sheet <out.png>

#include "ALProgressBar.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct TMeter {
    int Min;
    int Max;
};

// Bars 1 and 3 (band 1) and 2 and 4 (band 2), as the main window sets them up.
constexpr TMeter Meters[4] = {{-14, 15}, {-24, 15}, {-14, 15}, {-24, 15}};
constexpr int Tops[4] = {0, 32, 72, 104}; // their spacing in the window
constexpr int MeterW = 337;
constexpr int MeterH = 17;
constexpr int BlockW = 470;
constexpr int BlockH = 136;

// Positions per block: from empty through the middle to full.
const std::vector<std::vector<int>> Blocks = {
    {-14, -24, -14, -24}, {-7, -14, -10, -18}, {0, -4, 3, 0}, {8, 5, 12, 9}, {15, 15, 15, 15}};

// Lays the sheet out in logical pixels and multiplies the image size by Ratio, so the 2.0 sheet
// holds twice as many pixels each way. Blocks go two to a row: five blocks make (5+1)/2 = 3 rows,
// so W = 960 and H = 30 + 3·152 = 486.
QImage DrawSheet(qreal Ratio, const QColor& Face, const QColor& Text) {
    const int W = 2 * BlockW + 20;
    const int H = 30 + static_cast<int>((Blocks.size() + 1) / 2) * (BlockH + 16);
    QImage Sheet(qCeil(W * Ratio), qCeil(H * Ratio), QImage::Format_RGB32);
    Sheet.setDevicePixelRatio(Ratio);
    Sheet.fill(Face);
    QPainter P(&Sheet);
    P.setPen(Text);
    QFont Font = P.font();
    Font.setPixelSize(13);
    P.setFont(Font);
    P.drawText(10, 18, QStringLiteral("%1 %").arg(qRound(Ratio * 100)));

    // The four bars are built once and reused for every block; each is first set to its minimum,
    // so it starts empty.
    std::unique_ptr<TALProgressBar> Bars[4];
    for (int I = 0; I < 4; ++I) {
        Bars[I] = std::make_unique<TALProgressBar>();
        Bars[I]->resize(MeterW, MeterH);
        Bars[I]->SetShowPosText(false);
        Bars[I]->SetMin(Meters[I].Min);
        Bars[I]->SetMax(Meters[I].Max);
        Bars[I]->SetPosition(Meters[I].Min);
    }
    for (size_t B = 0; B < Blocks.size(); ++B) {
        // Block B goes to column B % 2 and row B / 2. For example, block 3 lands at x = 10 + 480 =
        // 490 and y = 30 + 152 = 182.
        const int X = 10 + static_cast<int>(B % 2) * (BlockW + 10);
        const int Y = 30 + static_cast<int>(B / 2) * (BlockH + 16);
        for (int I = 0; I < 4; ++I) {
            Bars[I]->SetPosition(Blocks[B][static_cast<size_t>(I)]);
            // PaintAt has to run before Frame() is read, so the frame shows the new position at
            // this ratio.
            Bars[I]->PaintAt(Ratio);
            P.drawImage(QPoint(X, Y + Tops[I]), Bars[I]->Frame());
            P.drawText(X + MeterW + 12, Y + Tops[I] + 13,
                       QStringLiteral("%1 (%2..%3)")
                           .arg(Bars[I]->Position())
                           .arg(Meters[I].Min)
                           .arg(Meters[I].Max));
        }
    }
    return Sheet;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is chosen only when none is set, so a platform given by the caller
    // still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalvo_meter_sheet <out.png>\n");
        return 2;
    }
    const QColor Face = ColorToRGB(clBtnFace);
    const QColor Text = QGuiApplication::palette().color(QPalette::WindowText);
    QImage One = DrawSheet(1.0, Face, Text);
    QImage Two = DrawSheet(2.0, Face, Text);
    // Setting the ratio back to 1 makes drawImage place both sheets pixel for pixel. Otherwise the
    // 2.0 sheet would be scaled down to half. Out takes Two's width, 1920, and is 486 + 972 high.
    One.setDevicePixelRatio(1.0);
    Two.setDevicePixelRatio(1.0);
    QImage Out(Two.width(), One.height() + Two.height(), QImage::Format_RGB32);
    Out.fill(Face);
    QPainter P(&Out);
    P.drawImage(0, 0, One);
    P.drawImage(0, One.height(), Two);
    P.end();
    // A failed save returns 1, while wrong arguments return 2.
    if (!Out.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kalvo_meter_sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
