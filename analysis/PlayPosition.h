#pragma once

#include <cstdint>

// Places in an input: bytes of its data, frames (one sample per channel) and
// tenths of a second, the unit in which the window chooses where listening
// starts. A zero block size or rate (a reader with no input) counts as 1,
// so that no place divides by zero.

uint64_t FramesOfBytes(uint64_t Bytes, uint16_t BlockAlign);
// The first frame of the tenth of a second Tenths (from 0).
uint64_t FrameOfTenths(int Tenths, uint32_t SampleRate);
// The tenth of a second that Frame lies in, at most the largest int.
int TenthsOfFrame(uint64_t Frame, uint32_t SampleRate);

// A place in tenths of a second as a clock reads it, "9:50.0".
struct TClockReading {
    int Minutes = 0;
    int Seconds = 0; // 0 to 59
    int Tenths = 0;  // 0 to 9
    bool operator==(const TClockReading&) const = default;
};
TClockReading ClockOfTenths(int Tenths);
