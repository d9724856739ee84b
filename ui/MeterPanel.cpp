#include "MeterPanel.h"

#include <QLabel>
#include <QLocale>
#include <QRegion>
#include <QWidget>

#include "ALProgressBar.h"
#include "LabelText.h"

namespace {

// A meter's number before any reading.
const QString NoReading = QStringLiteral("dB");
// Meters 2 and 3 (from 0) are the right channel's: ALProgressBar3 and 4.
constexpr int FirstRightMeter = 2;
constexpr int LeftBand = 1;
constexpr int RightBand = 3;
// The bars' scale in dB: the level meters from -14, the band meters from -24.
constexpr int LevelBottom = -14;
constexpr int BandBottom = -24;
constexpr int ScaleTop = 15;
// Below every bar's scale: a reset leaves each bar empty.
constexpr int EmptyBar = -25;

struct TMeterPlace {
    const char* BarName;
    const char* NumberName;
    int Top;
    int Bottom;
};
// In the engine's order: left, left band, right, right band.
constexpr TMeterPlace Places[TMeterPanel::Meters] = {
    {"ALProgressBar1", "Label7", 224, LevelBottom},
    {"ALProgressBar2", "Label11", 256, BandBottom},
    {"ALProgressBar3", "Label8", 296, LevelBottom},
    {"ALProgressBar4", "Label12", 328, BandBottom},
};
constexpr int BarLeft = 448;
constexpr int BarWidth = 337;
constexpr int BarHeight = 17;
constexpr int NumberLeft = 800;

// The engine writes its captions ("-9.9 dB") with a point, as files keep
// them; the window shows the desktop's separator and minus sign.
QString LocalCaption(QString Caption) {
    const QLocale locale;
    Caption.replace(QLatin1Char('.'), locale.decimalPoint());
    Caption.replace(QLatin1Char('-'), locale.negativeSign());
    return Caption;
}

} // namespace

TMeterPanel::TMeterPanel(QWidget* Panel, TClock Clock)
    : FPanel(Panel), FClock(Clock ? std::move(Clock) : TClock(&std::chrono::steady_clock::now)) {
    Title = NewLabel(Panel, "Label4", 552, 184, QStringLiteral("Expander Action"), 16, true);
    LeftTitle = NewLabel(Panel, "Label5", 424, 224, QStringLiteral("L"), 16, true);
    RightTitle = NewLabel(Panel, "Label6", 424, 296, QStringLiteral("R"), 16, true);
    for (int i = 0; i < Meters; ++i) {
        const TMeterPlace& place = Places[i];
        auto* bar = new TALProgressBar(Panel);
        bar->setObjectName(place.BarName);
        bar->setGeometry(BarLeft, place.Top, BarWidth, BarHeight);
        bar->SetMin(place.Bottom);
        bar->SetMax(ScaleTop);
        bar->SetPosition(place.Bottom);
        bar->SetShowPosText(false);
        FBars[i] = bar;
    }
    // Made after the bars, as the window always made them.
    for (int i = 0; i < Meters; ++i)
        FNumbers[i] =
            NewLabel(Panel, Places[i].NumberName, NumberLeft, Places[i].Top, NoReading, 13, false);
    ShowBands(false);
}

void TMeterPanel::ShowBands(bool Shown) {
    for (int i : {LeftBand, RightBand}) {
        FBars[i]->setVisible(Shown);
        FNumbers[i]->setVisible(Shown);
    }
}

void TMeterPanel::Reset() {
    for (TALProgressBar* bar : FBars)
        if (!bar->isHidden())
            bar->SetPosition(EmptyBar);
    for (QLabel* number : FNumbers) {
        number->setText(NoReading);
        number->adjustSize();
    }
    for (TPendingReading& p : FPending)
        p.Set = false;
}

void TMeterPanel::SetReading(int Bar, int Position, std::string_view Caption) {
    // The engine reads all four rectifiers, from 1; a mono file has no right channel.
    const int meter = Bar - 1;
    if (meter < 0 || meter >= Meters || (FMono && meter >= FirstRightMeter))
        return;
    TPendingReading& p = FPending[meter];
    p.Set = true;
    p.Position = Position;
    p.Caption = FromLocal(Caption);
}

void TMeterPanel::RepaintLabels(bool BandMeters) {
    FPendingBands = BandMeters;
    const auto now = FClock();
    if (FThrottled && now - FLastPaint < MeterFrame)
        return;
    FLastPaint = now;
    ShowReadings();
}

void TMeterPanel::ShowReadings() {
    bool any = false;
    for (int i = 0; i < Meters; ++i) {
        TPendingReading& p = FPending[i];
        if (!p.Set)
            continue;
        FBars[i]->SetPosition(p.Position);
        FNumbers[i]->setText(LocalCaption(p.Caption));
        FNumbers[i]->adjustSize();
        p.Set = false;
        any = true;
    }
    if (!any)
        return;
    // The numbers are painted at once, in one pass over their column.
    QRegion region = FNumbers[0]->geometry().united(FNumbers[FirstRightMeter]->geometry());
    if (FPendingBands)
        region += FNumbers[LeftBand]->geometry().united(FNumbers[RightBand]->geometry());
    FPanel->repaint(region);
}
