#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <string_view>

#include "metersink.h"

class QLabel;
class QWidget;
class TALProgressBar;

// The expander's meters: a bar and its number per rectifier (left and right,
// and in mode II each channel's band as well), on the window's panel.
//
// The engine hands its readings over after every block, which at a few
// hundred times real time is thousands of times a second. During a run they
// reach the screen at most once per display frame (and always when the run
// flushes them at its end), so a run from the window costs little more than
// one without it.
class TMeterPanel : public TMeterSink {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds MeterFrame{16};
    static constexpr int Meters = 4;

    // Builds the meters on Panel at their places; Clock tells the time for
    // the throttling (the steady clock unless given).
    explicit TMeterPanel(QWidget* Panel, TClock Clock = {});

    // Bars and numbers in the engine's order: left, left band, right, right band.
    TALProgressBar* Bar(int Meter) const { return FBars[Meter]; }
    QLabel* Number(int Meter) const { return FNumbers[Meter]; }
    QLabel* Title = nullptr; // "Expander Action"
    QLabel* LeftTitle = nullptr;
    QLabel* RightTitle = nullptr;

    // The band meters, shown in mode II only.
    void ShowBands(bool Shown);
    // Bars at their bottom and numbers without a reading; nothing of an
    // earlier run stays, shown or still to be shown.
    void Reset();
    // A mono input has no right channel: its readings are not shown.
    void SetMono(bool Mono) { FMono = Mono; }
    // During a run the readings are throttled to one paint per frame.
    void SetThrottled(bool Throttled) { FThrottled = Throttled; }
    // Puts every reading not yet on the screen there.
    void ShowReadings();

    void SetReading(int Bar, int Position, std::string_view Caption) override;
    void RepaintLabels(bool BandMeters) override;

private:
    struct TPendingReading {
        bool Set = false;
        int Position = 0;
        QString Caption;
    };

    QWidget* FPanel;
    TClock FClock;
    TALProgressBar* FBars[Meters] = {};
    QLabel* FNumbers[Meters] = {};
    TPendingReading FPending[Meters];
    bool FPendingBands = false;
    bool FMono = false;
    bool FThrottled = false;
    std::chrono::steady_clock::time_point FLastPaint{};
};
