#include "LevelControls.h"

#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <cmath>

#include "LabelText.h"

namespace {

constexpr int LowestLevelTenths = -200;
constexpr int DefaultLevelTenths = -100;
constexpr int LevelPageStep = 10; // a dB

// The level slider from the keyboard: right and up raise the level, left and
// down lower it, Page Up and Page Down by a large step, Home goes to the
// lowest level and End to the highest.
class TLevelScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        const SliderAction action = KeyAction(Event->key());
        if (action == SliderNoAction) {
            QScrollBar::keyPressEvent(Event);
            return;
        }
        triggerAction(action);
        Event->accept();
    }

    // The style marks no focus on a scroll bar; a keyboard user needs to see it.
    void paintEvent(QPaintEvent* Event) override {
        QScrollBar::paintEvent(Event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // Also after a click: the keys work on it then too.
        option.state |= QStyle::State_KeyboardFocusChange;
        option.backgroundColor = palette().color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }

private:
    static SliderAction KeyAction(int Key) {
        switch (Key) {
        case Qt::Key_Right:
        case Qt::Key_Up:
            return SliderSingleStepAdd;
        case Qt::Key_Left:
        case Qt::Key_Down:
            return SliderSingleStepSub;
        case Qt::Key_PageUp:
            return SliderPageStepAdd;
        case Qt::Key_PageDown:
            return SliderPageStepSub;
        case Qt::Key_Home:
            return SliderToMinimum;
        case Qt::Key_End:
            return SliderToMaximum;
        default:
            return SliderNoAction;
        }
    }
};

// The balance with its sign, as "+0.5 dB", in the desktop's number format.
class TBalanceSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    QString textFromValue(double Value) const override {
        const QString text = QDoubleSpinBox::textFromValue(Value);
        return std::lround(Value * 10.0) > 0 ? locale().positiveSign() + text : text;
    }
};

} // namespace

TLevelControls::TLevelControls(QWidget* Panel) {
    Title = NewLabel(Panel, "Label9", 528, 384, QStringLiteral("Adjust Reference Level"), 16, true);
    LevelBar = new TLevelScrollBar(Qt::Horizontal, Panel);
    LevelBar->setObjectName("LevelBar");
    LevelBar->setFocusPolicy(Qt::StrongFocus);
    LevelBar->setGeometry(521, 424, 200, 16);
    LevelBar->setRange(LowestLevelTenths, 0);
    LevelBar->setSingleStep(1);
    LevelBar->setPageStep(LevelPageStep);
    LevelBar->setValue(DefaultLevelTenths);
    LevelLabel = NewLabel(Panel, "Label10", 608, 448, LevelText(LevelBar->value()), 13, false);

    // Calibration and the balance, in a column right of the slider.
    constexpr int ColumnLeft = 748;
    MeasureToneButton = new QPushButton(QStringLiteral("Measure Tone\u2026"), Panel);
    MeasureToneButton->setObjectName("MeasureToneButton");
    MeasureToneButton->setFont(TextStyle(13, false));
    MeasureToneButton->setToolTip(
        QStringLiteral("Find the reference level from the tape's line-up tone"));
    BalanceLabel =
        NewLabel(Panel, "BalanceLabel", ColumnLeft, 425, QStringLiteral("Balance"), 13, false);
    BalanceBox = new TBalanceSpinBox(Panel);
    BalanceBox->setObjectName("BalanceBox");
    BalanceBox->setFont(TextStyle(13, false));
    BalanceBox->setDecimals(1);
    BalanceBox->setSingleStep(0.1);
    BalanceBox->setRange(-MaxBalanceTenths / 10.0, MaxBalanceTenths / 10.0);
    BalanceBox->setValue(0.0);
    BalanceBox->setSuffix(QStringLiteral(" dB"));
    BalanceBox->setToolTip(QStringLiteral(
        "The right channel's reference level minus the left's, for a tape whose channels "
        "were recorded at different levels; the slider's level lies halfway between them"));
    BalanceLabel->setBuddy(BalanceBox);
    // As wide as its widest value needs, after its label.
    BalanceBox->setGeometry(BalanceLabel->x() + BalanceLabel->width() + 6, 420,
                            std::max(76, BalanceBox->sizeHint().width()), 24);
    MeasureToneButton->setGeometry(ColumnLeft, 379, BalanceBox->geometry().right() + 1 - ColumnLeft,
                                   28);
    ChannelLevelsLabel =
        NewLabel(Panel, "ChannelLevelsLabel", ColumnLeft, 450, QString(), 13, false);
}

QString TLevelControls::LevelText(int Tenths) {
    return LocalNumber(Tenths / 10.0) + QStringLiteral(" dB");
}

int32_t TLevelControls::BalanceTenths() const {
    return static_cast<int32_t>(std::lround(BalanceBox->value() * 10.0));
}

TChannelTenths TLevelControls::ChannelLevels(bool Mono) const {
    return ChannelLevelTenths(LevelBar->value(), Mono ? 0 : BalanceTenths());
}

QString TLevelControls::ChannelLevelsText(TChannelTenths Levels) {
    if (Levels.Left == Levels.Right)
        return {};
    return QStringLiteral("L %1  R %2 dB")
        .arg(LocalNumber(Levels.Left / 10.0), LocalNumber(Levels.Right / 10.0));
}
