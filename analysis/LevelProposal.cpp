/*
 * Turns a measured tone and its calibration into levels on the 0.1 dB grid, or into the first
 * reason why there are none: a file error, no tone, a calibration error, no shared level, a
 * channel off the slider, then the shared level off it.
 */
#include "LevelProposal.h"

#include "ChannelLevels.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest tenth: -12.34 dB gives -123.
int32_t GridTenths(double Db) {
    return static_cast<int32_t>(std::lround(Db * 10.0));
}

} // namespace

TLevelProposal ProposeToneLevels(const TToneFile& Tone, const TCalibration& Calibration) {
    TLevelProposal p;
    const TToneMeasurement& m = Tone.Measurement;
    const TCalibration& c = Calibration;
    if (!Tone.Error.empty()) {
        p.Reason = TNoLevel::FileError;
        p.Error = Tone.Error;
        return p;
    }
    if (!m.Found) {
        p.Reason = m.Searched ? TNoLevel::NoTone : TNoLevel::NoToneInStretch;
        return p;
    }
    if (!c.Error.empty()) {
        p.Reason = TNoLevel::CalibrationError;
        p.Error = c.Error;
        return p;
    }
    if (!c.SharedFound) {
        p.Reason = TNoLevel::Unreachable;
        return p;
    }
    const int channels = static_cast<int>(std::min<uint32_t>(c.Channels, 2));
    for (int ch = 0; ch < channels; ++ch) {
        const TChannelLevel& l = c.Channel[ch];
        if (l.Found && l.Range != TLevelRange::Inside) {
            p.Reason = TNoLevel::ChannelOffSlider;
            p.Channel = ch;
            p.Db = l.GridDb;
            return p;
        }
    }
    if (c.SharedRange != TLevelRange::Inside) {
        p.Reason = TNoLevel::SharedOffSlider;
        p.Db = c.SharedDb;
        return p;
    }
    p.LeftTenths = p.RightTenths = GridTenths(c.SharedDb);
    if (c.PerChannel) {
        p.PerChannel = true;
        p.LeftTenths = GridTenths(c.Channel[0].GridDb);
        p.RightTenths = GridTenths(c.Channel[1].GridDb);
    }
    // Left -120 and right -115 give a balance of 5, half of it rounded down to 2, so the headline
    // is -118.
    p.HeadlineTenths = SliderBalanceFor({p.LeftTenths, p.RightTenths}).SliderTenths;
    return p;
}
