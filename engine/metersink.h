#pragma once

#include <string_view>

// Receives the expander readings after each decoded block. Bar is 1 to 4
// (ALProgressBar1..4; their labels are Label7, Label11, Label8, Label12).
class TMeterSink {
public:
    virtual ~TMeterSink() = default;
    virtual void SetReading(int Bar, int Position, std::string_view Caption) = 0;
    // The same reading unrounded, in dB, just before SetReading (for a
    // record of the whole run); most sinks need only the position.
    virtual void SetExactReading(int /*Bar*/, double /*Db*/) {}
    // All rows of a block are set; repaint the labels now (Label7, Label8,
    // then with BandMeters also Label11, Label12).
    virtual void RepaintLabels(bool BandMeters) = 0;
};

// Caption of a reading: one decimal but at most two significant digits,
// rounded half away from zero, then " dB" (3.46 -> "3.5 dB", -12.8 -> "-13.0 dB").
// Writes at most 16 characters into Buf and returns them.
std::string_view MeterCaption(double Reading, char (&Buf)[32]);
