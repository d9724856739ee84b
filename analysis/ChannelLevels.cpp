#include "ChannelLevels.h"

namespace {

// Floor division by 2, for negative balances too.
int32_t HalfDown(int32_t Tenths) {
    return Tenths >= 0 ? Tenths / 2 : -((-Tenths + 1) / 2);
}

} // namespace

TChannelTenths ChannelLevelTenths(int32_t SliderTenths, int32_t BalanceTenths) {
    // slider - balance/2 rounded half up is slider - floor(balance/2).
    const int32_t left = SliderTenths - HalfDown(BalanceTenths);
    return {left, left + BalanceTenths};
}

TSliderBalance SliderBalanceFor(TChannelTenths Levels) {
    const int32_t balance = Levels.Right - Levels.Left;
    return {Levels.Left + HalfDown(balance), balance};
}
