#pragma once

#include <cstdint>
#include <string>

#include "Calibration.h"
#include "ToneFile.h"

// The levels a measured tone proposes for a decode, on the slider's 0.1 dB
// grid: one for both channels, or one each when the calibration says they
// differ. Every front end takes a level from a tone by this one rule, and
// tells the reason in its own words when there is none.
enum class TNoLevel {
    None,            // the levels are usable
    FileError,       // the file could not be read (Error)
    NoTone,          // the search found no steady tone
    NoToneInStretch, // the given stretch holds no tone
    CalibrationError,
    Unreachable,      // no channel gives a level
    ChannelOffSlider, // Channel's own level (Db) lies outside -20 .. 0 dB
    SharedOffSlider,  // the shared level (Db) lies outside -20 .. 0 dB
};

struct TLevelProposal {
    TNoLevel Reason = TNoLevel::None;
    std::string Error; // FileError, CalibrationError
    int Channel = -1;  // ChannelOffSlider
    double Db = 0.0;   // ChannelOffSlider, SharedOffSlider: the level on the grid
    int32_t LeftTenths = 0, RightTenths = 0;
    bool PerChannel = false;
    // The one level to name: the slider's place for the two levels (see
    // SliderBalanceFor), the window's and the command line's alike.
    int32_t HeadlineTenths = 0;

    bool Usable() const { return Reason == TNoLevel::None; }
};

// A channel whose own level lies off the slider gives none, even where the
// mean of both lies on it: it would be decoded at a level it cannot have.
TLevelProposal ProposeToneLevels(const TToneFile& Tone, const TCalibration& Calibration);
