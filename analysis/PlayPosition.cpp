/*
 * Converts between data bytes, frames, tenths of a second and clock readings in integer
 * arithmetic; negative tenths count as 0.
 */
#include "PlayPosition.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int TenthsPerSecond = 10;
constexpr int SecondsPerMinute = 60;
} // namespace

uint64_t FramesOfBytes(uint64_t Bytes, uint16_t BlockAlign) {
    return Bytes / std::max<uint16_t>(1, BlockAlign);
}

// 25 tenths at 44100 Hz is frame 110250; multiplying first keeps it exact.
uint64_t FrameOfTenths(int Tenths, uint32_t SampleRate) {
    return static_cast<uint64_t>(std::max(0, Tenths)) * SampleRate / TenthsPerSecond;
}

// Frame 110249 at 44100 Hz gives 2 whole seconds and 4 more tenths, so tenth 24.
int TenthsOfFrame(uint64_t Frame, uint32_t SampleRate) {
    const uint64_t rate = std::max<uint32_t>(1, SampleRate);
    // Frame * 10 / rate without overflow, for any frame count a reader gives.
    const uint64_t tenths = Frame / rate * TenthsPerSecond + Frame % rate * TenthsPerSecond / rate;
    return static_cast<int>(std::min<uint64_t>(tenths, std::numeric_limits<int>::max()));
}

// 5905 tenths read 9:50.5.
TClockReading ClockOfTenths(int Tenths) {
    const int t = std::max(0, Tenths);
    const int seconds = t / TenthsPerSecond;
    return {seconds / SecondsPerMinute, seconds % SecondsPerMinute, t % TenthsPerSecond};
}
