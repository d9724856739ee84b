#pragma once

#include <cstdint>

// The window's level slider and balance, in tenths of a dB, as the two
// channels' reference levels. The balance is the right channel's level minus
// the left's; the slider sits halfway between them:
//   left  = slider - balance / 2
//   right = slider + balance / 2
// each on the 0.1 dB grid, an odd balance's half tenth going up (towards
// 0 dB), so that right - left is always the balance. A balance of 0 gives
// both channels the slider's level.
struct TChannelTenths {
    int32_t Left = 0;
    int32_t Right = 0;
    bool operator==(const TChannelTenths&) const = default;
};

// The balance control's reach: +-6.0 dB.
inline constexpr int32_t MaxBalanceTenths = 60;

TChannelTenths ChannelLevelTenths(int32_t SliderTenths, int32_t BalanceTenths);

// The slider and balance that give the channels Left and Right exactly.
struct TSliderBalance {
    int32_t SliderTenths = 0;
    int32_t BalanceTenths = 0;
};
TSliderBalance SliderBalanceFor(TChannelTenths Levels);
