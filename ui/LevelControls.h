#pragma once

#include <QString>

#include "ChannelLevels.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QWidget;

// The reference level on the window's panel: the slider with its label, and
// in a column right of it the tone measurement, the balance and each
// channel's level under a balance.
class TLevelControls {
public:
    explicit TLevelControls(QWidget* Panel);

    QLabel* Title = nullptr;        // Label9, "Adjust Reference Level"
    QScrollBar* LevelBar = nullptr; // tenths of a dB
    QLabel* LevelLabel = nullptr;   // Label10
    QPushButton* MeasureToneButton = nullptr;
    QLabel* BalanceLabel = nullptr;
    QDoubleSpinBox* BalanceBox = nullptr;
    QLabel* ChannelLevelsLabel = nullptr;

    // The level slider's label, from the start and after every move.
    static QString LevelText(int Tenths);
    // The balance in tenths of a dB (right level minus left).
    int32_t BalanceTenths() const;
    // The levels of the channels, in tenths of a dB; a mono input has no balance.
    TChannelTenths ChannelLevels(bool Mono) const;
    // "L -10.5  R -9.5 dB" under a balance, nothing without one.
    static QString ChannelLevelsText(TChannelTenths Levels);
};
