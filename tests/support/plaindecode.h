#pragma once

#include <cstdint>

#include "coefftable.h"
#include "plainrectifier.h"
#include "plainsection.h"

// The decode modes written the plainest way, on the reference sections and
// rectifiers: every sample through its whole chain, one power of ten per
// rectifier step, the left channel and then the right. It shares only the
// coefficient table with the engine. Tests hold the engine to its output bit
// for bit, and benchmarks measure the engine against it. Modes other than 0,
// 1 and 2 write nothing.
class TPlainDecoder {
public:
    // Ready for a run as a freshly configured engine: sections loaded for the
    // rate (identity at a rate without coefficients), rectifiers set up for
    // the mode; the reference level in dB.
    TPlainDecoder(int32_t SampleRate, int32_t Channels, int32_t Mode, double LevelDb = -10.0);

    void SetLevel(double Db);
    void SetLevelFactor(double Level) { FLevel = Level; }
    void Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                 uint32_t Count);

    // A section's coefficients and history, in the engine's numbering (0 to
    // 15); a section the mode does not use is the identity with no history.
    struct TSectionState {
        TCoeffSet Coeffs;
        double x1, y1, x2, y2;
    };
    TSectionState Section(int Index) const;
    // Rectifier 0 to 3 in the engine's numbering; one the mode does not use
    // is as initialised.
    const TPlainRectifier& Rectifier(int Index) const { return FRect[Index]; }

private:
    // Modes 0 and 1, per channel.
    struct TSingleBand {
        TPlainFirstOrder HighPass;     // row 0, 5 Hz
        TPlainFirstOrder ControlShelf; // row 2, with its gain
        TPlainFirstOrder AudioShelf;   // row 1
    };
    // Mode 2, per channel.
    struct TTwoBand {
        TPlainFirstOrder HighPass;    // row 0, 5 Hz
        TPlainFirstOrder Split2;      // row 4, high-pass 4750 Hz
        TPlainFirstOrder Split1;      // row 3, low-pass 4750 Hz
        TPlainSecondOrder Control2;   // row 6
        TPlainSecondOrder Control1;   // row 5
        TPlainFirstOrder Shelf2;      // row 9, with its gain
        TPlainFirstOrder Shelf1;      // row 8, with its gain
        TPlainFirstOrder AudioShelf1; // row 7, with its gain
    };

    double DecodeSingleBand(TSingleBand& C, TPlainRectifier& R, double In) const;
    double DecodeTwoBand(TTwoBand& C, TPlainRectifier& R1, TPlainRectifier& R2, double In) const;

    bool SingleBandMode() const { return FMode == 0 || FMode == 1; }

    int32_t FMode;
    int32_t FChannels;
    double FLevel = 1.0;
    TSingleBand FSingle[2]; // left, right
    TTwoBand FTwo[2];
    // Single band: 0 left, 1 right. Two bands: 0 and 1 left band 1 and 2,
    // 2 and 3 right band 1 and 2.
    TPlainRectifier FRect[4];
};
