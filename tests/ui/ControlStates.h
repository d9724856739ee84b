#pragma once

// The fields of TControlStates by name, so that a test compares two of them
// control by control and names the one that differs.

#include <QString>
#include <QStringList>

#include <utility>

#include "WindowState.h"

inline constexpr std::pair<const char*, bool TControlStates::*> ControlFields[] = {
    {"InputChoosers", &TControlStates::InputChoosers},
    {"OutputChoosers", &TControlStates::OutputChoosers},
    {"SampleFormatBox", &TControlStates::SampleFormatBox},
    {"SampleFormatLabel", &TControlStates::SampleFormatLabel},
    {"Start", &TControlStates::Start},
    {"StartAborts", &TControlStates::StartAborts},
    {"ModeGroup", &TControlStates::ModeGroup},
    {"MeasureTone", &TControlStates::MeasureTone},
    {"Balance", &TControlStates::Balance},
    {"PositionSlider", &TControlStates::PositionSlider},
    {"ListenShown", &TControlStates::ListenShown},
    {"ABShowsInput", &TControlStates::ABShowsInput},
    {"DeviceNamed", &TControlStates::DeviceNamed},
    {"BandMetersShown", &TControlStates::BandMetersShown},
    {"StatusShown", &TControlStates::StatusShown},
    {"InputName", &TControlStates::InputName},
    {"OutputName", &TControlStates::OutputName},
    {"DeviceName", &TControlStates::DeviceName},
};

// The controls whose states differ, with the state each has in Seen; empty when none does.
inline QString ControlDifferences(const TControlStates& Seen, const TControlStates& Expected) {
    QStringList d;
    for (const auto& [name, field] : ControlFields)
        if (Seen.*field != Expected.*field)
            d << QStringLiteral("%1 is %2").arg(name, Seen.*field ? "on" : "off");
    return d.join(QStringLiteral(", "));
}
