/*
 * Builds the A/B button, the start-position slider and its time label, and converts between the
 * slider's tenths of a second and frames of the input. The slider's value is the state they share:
 * SetInputLength resets it, ShowFrame moves it while listening, StartFrame reads it back, and a
 * connection keeps the label showing it. The static functions build the status texts the window
 * shows while listening.
 */
#include "ListenControls.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>

#include "LabelText.h"
#include "PlayPosition.h"

namespace {
constexpr int SliderStep = 10;      // a second
constexpr int SliderPageStep = 100; // ten seconds
} // namespace

TListenControls::TListenControls(QWidget* Panel) {
    ABButton = new QPushButton(QStringLiteral("A"), Panel);
    ABButton->setObjectName("ABButton");
    ABButton->setFont(TextStyle(16, true));
    ABButton->setGeometry(136, 408, 33, 33);
    ABButton->setCheckable(true);
    ABButton->setToolTip(
        QStringLiteral("A/B (key B): hear the decode (A) or the input as it is on the tape (B)"));
    PositionSlider = new QSlider(Qt::Horizontal, Panel);
    PositionSlider->setObjectName("PositionSlider");
    PositionSlider->setGeometry(16, 458, 265, 24);
    // An empty range until an input's length is known.
    PositionSlider->setRange(0, 0);
    PositionSlider->setSingleStep(SliderStep);
    PositionSlider->setPageStep(SliderPageStep);
    PositionSlider->setToolTip(QStringLiteral("Where listening starts"));
    PositionLabel = NewLabel(Panel, "PositionLabel", 288, 462, QStringLiteral("0:00.0"), 13, true);
    // The label's own, so that it needs nothing of this object, which the
    // window may drop before its widgets.
    QObject::connect(PositionSlider, &QSlider::valueChanged, PositionLabel,
                     [Label = PositionLabel](int Tenths) {
                         Label->setText(PositionText(Tenths));
                         Label->adjustSize();
                     });
}

void TListenControls::SetInputLength(uint64_t Frames, uint32_t SampleRate) {
    // The range is the input's whole length in tenths; setValue(0) also updates the label through
    // the valueChanged connection.
    PositionSlider->setRange(0, TenthsOfFrame(Frames, SampleRate));
    PositionSlider->setValue(0);
}

uint64_t TListenControls::StartFrame(uint32_t SampleRate) const {
    return FrameOfTenths(PositionSlider->value(), SampleRate);
}

void TListenControls::ShowFrame(uint64_t Frame, uint32_t SampleRate) {
    // Setting the value emits valueChanged, so the label follows the position being heard.
    PositionSlider->setValue(TenthsOfFrame(Frame, SampleRate));
}

TListenSource TListenControls::Source() const {
    // Checked means B, the input as it is, without the decode.
    return ABButton->isChecked() ? TListenSource::Input : TListenSource::Decoded;
}

QString TListenControls::PositionText(int Tenths) {
    // The seconds are padded to two digits, and the decimal point is the one of the desktop's
    // locale.
    const TClockReading c = ClockOfTenths(Tenths);
    return QStringLiteral("%1:%2%3%4")
        .arg(c.Minutes)
        .arg(c.Seconds, 2, 10, QLatin1Char('0'))
        .arg(QLocale().decimalPoint())
        .arg(c.Tenths);
}

QString TListenControls::FindingText(int Tenths) {
    return QStringLiteral("Finding %1 \u2026").arg(PositionText(Tenths));
}

QString TListenControls::PlayingText(TListenSource Source, uint64_t Dropouts) {
    const QString playing = Source == TListenSource::Decoded ? QStringLiteral("Playing A (decoded)")
                                                             : QStringLiteral("Playing B (input)");
    return playing + DropoutsText(Dropouts);
}

QString TListenControls::DropoutsText(uint64_t Count) {
    // With no dropouts nothing is added, so PlayingText shows only what is heard.
    if (Count == 0)
        return {};
    // A count of 1 gives ", 1 dropout"; any other count gives the plural.
    return QStringLiteral(", %1 %2").arg(Count).arg(Count == 1 ? QStringLiteral("dropout")
                                                               : QStringLiteral("dropouts"));
}
