/*
 * Runs the reference decoder. The constructor loads each channel's filter sections from the
 * coefficient table, using the column for the rate, and sets up the rectifiers for the mode.
 * Process pushes every sample through DecodeSingleBand or DecodeTwoBand. Section exposes each
 * section's coefficients and history under the engine's numbering. All filter and rectifier state
 * lives in the members and carries over between Process calls, so blocks must be passed in stream
 * order.
 */
#include "plaindecode.h"

#include <cmath>

namespace {

// The table's column for a sample rate, or -1.
int Column(int32_t SampleRate) {
    // Only these three rates have a column. For any other rate the constructor skips every Load,
    // so each section keeps its identity defaults: b0 and gain 1, the rest 0.
    switch (SampleRate) {
    case 44100:
        return 0;
    case 48000:
        return 1;
    case 96000:
        return 2;
    default:
        return -1;
    }
}

// A first-order section is reported in the table's six-coefficient order, with b2, a2, x2 and y2
// as zero, so both section kinds can be compared alike.
TPlainDecoder::TSectionState StateOf(const TPlainFirstOrder& S) {
    return {{S.b0, S.gain, S.b1, S.a1, 0.0, 0.0}, S.x1, S.y1, 0.0, 0.0};
}

TPlainDecoder::TSectionState StateOf(const TPlainSecondOrder& S) {
    return {{S.b0, S.gain, S.b1, S.a1, S.b2, S.a2}, S.x1, S.y1, S.x2, S.y2};
}

} // namespace

TPlainDecoder::TPlainDecoder(int32_t SampleRate, int32_t Channels, int32_t Mode, double LevelDb)
    : FMode(Mode), FChannels(Channels) {
    SetLevel(LevelDb);
    const auto fs = static_cast<uint32_t>(SampleRate);
    const int col = Column(SampleRate);
    // Whatever the mode, FRect holds four rectifiers. The single-band branch sets up only 0 and 1
    // and leaves 2 and 3 as constructed, which is what Rectifier reports for them.
    if (SingleBandMode()) {
        // Mode 1 has the larger capacitor and the linear release.
        const bool later = Mode == 1;
        for (int ch = 0; ch < 2; ++ch) {
            // Each channel gets one rectifier with hold. Mode 1 uses 5.17e-7 F and the linear ramp
            // release; mode 0 uses 2.2e-7 F and exponential release.
            FRect[ch].Setup(fs, true, later ? 5.17e-7 : 2.2e-7, 8200000, 745450, 14.0, later);
            if (col < 0)
                continue;
            FSingle[ch].HighPass.Load(HighComCoeffs[0][col]);
            FSingle[ch].ControlShelf.Load(HighComCoeffs[2][col]);
            FSingle[ch].AudioShelf.Load(HighComCoeffs[1][col]);
        }
        return;
    }
    // Every other mode is set up as the two-band one.
    for (int ch = 0; ch < 2; ++ch) {
        // Band 1's rectifier holds and floors at 12 dB. Band 2's has no hold, a smaller capacitor,
        // equal hold and release resistors and a 24 dB floor.
        FRect[2 * ch].Setup(fs, true, 2.2e-7, 8200000, 2000000, 12.0, false);
        FRect[2 * ch + 1].Setup(fs, false, 1e-7, 1200000, 1200000, 24.0, false);
        if (col < 0)
            continue;
        TTwoBand& c = FTwo[ch];
        c.HighPass.Load(HighComCoeffs[0][col]);
        c.Split2.Load(HighComCoeffs[4][col]);
        c.Split1.Load(HighComCoeffs[3][col]);
        c.Control2.Load(HighComCoeffs[6][col]);
        c.Control1.Load(HighComCoeffs[5][col]);
        c.Shelf2.Load(HighComCoeffs[9][col]);
        c.Shelf1.Load(HighComCoeffs[8][col]);
        c.AudioShelf1.Load(HighComCoeffs[7][col]);
    }
}

void TPlainDecoder::SetLevel(double Db) {
    // Converts dB to an amplitude factor: -10 dB gives 10^(-0.5), about 0.316, and 0 dB gives 1.
    FLevel = std::pow(10.0, Db / 20.0);
}

// The control path high-passes and lifts the input for the rectifier; the
// audio path takes the scaled input through its own shelf and is divided by
// the gain.
double TPlainDecoder::DecodeSingleBand(TSingleBand& C, TPlainRectifier& R, double In) const {
    // Dividing by the level makes the rectifier see the input relative to the reference level, and
    // the final product scales it back. For example, with level 0.316 an input of 0.316 becomes x
    // = 1.
    const double x = In / FLevel;
    const double control = std::fabs(C.ControlShelf.StepGain(C.HighPass.Step(x)));
    const double audio = C.AudioShelf.Step(x);
    // The rectifier computes its overdrive from the gain it returned for the previous sample, not
    // from this one.
    const double gain = R.Step(control);
    return audio / gain * FLevel;
}

// After the high-pass a crossover splits two bands; each band's control path
// feeds its own rectifier and each band is divided by its own gain.
double TPlainDecoder::DecodeTwoBand(TTwoBand& C, TPlainRectifier& R1, TPlainRectifier& R2,
                                    double In) const {
    // Only band 1 passes through an audio shelf. Band 2 reaches the output unshaped apart from the
    // division by its own gain.
    const double x = C.HighPass.Step(In / FLevel);
    const double band2 = C.Split2.Step(x);
    const double band1 = C.Split1.Step(x);
    const double control1 = C.Control1.StepGain(band1);
    const double control2 = C.Control2.StepGain(band2);
    // fabs keeps each rectifier input non-negative, as Step expects.
    const double gain1 = R1.Step(std::fabs(C.Shelf1.StepGain(control1)));
    const double gain2 = R2.Step(std::fabs(C.Shelf2.StepGain(control2)));
    const double audio1 = C.AudioShelf1.StepGain(band1);
    return (audio1 / gain1 + band2 / gain2) * FLevel;
}

void TPlainDecoder::Process(const double* InLeft, const double* InRight, double* OutLeft,
                            double* OutRight, uint32_t Count) {
    // The right channel is written only for a two-channel decoder given both right pointers;
    // otherwise OutRight is left untouched.
    const bool right = FChannels == 2 && InRight && OutRight;
    if (SingleBandMode()) {
        for (uint32_t i = 0; i < Count; ++i)
            OutLeft[i] = DecodeSingleBand(FSingle[0], FRect[0], InLeft[i]);
        for (uint32_t i = 0; right && i < Count; ++i)
            OutRight[i] = DecodeSingleBand(FSingle[1], FRect[1], InRight[i]);
    } else if (FMode == 2) {
        // Modes other than 0, 1 and 2 are set up as two-band by the constructor, but this branch
        // is never reached for them, so they write neither output.
        for (uint32_t i = 0; i < Count; ++i)
            OutLeft[i] = DecodeTwoBand(FTwo[0], FRect[0], FRect[1], InLeft[i]);
        for (uint32_t i = 0; right && i < Count; ++i)
            OutRight[i] = DecodeTwoBand(FTwo[1], FRect[2], FRect[3], InRight[i]);
    }
}

TPlainDecoder::TSectionState TPlainDecoder::Section(int Index) const {
    // The engine's numbers of each channel's sections (left, right).
    static constexpr int SingleBandIndex[2][3] = {{0, 2, 6}, {1, 3, 7}};
    static constexpr int TwoBandIndex[2][8] = {{0, 2, 6, 3, 7, 11, 10, 14},
                                               {1, 4, 8, 5, 9, 13, 12, 15}};
    // Each channel's sections are listed in a fixed order and matched against its row of the index
    // table. In single-band mode, for example, Index 6 is the left audio shelf and Index 7 the
    // right.
    for (int ch = 0; ch < 2; ++ch) {
        if (SingleBandMode()) {
            const TSingleBand& c = FSingle[ch];
            const TSectionState s[3] = {StateOf(c.HighPass), StateOf(c.ControlShelf),
                                        StateOf(c.AudioShelf)};
            for (int k = 0; k < 3; ++k)
                if (SingleBandIndex[ch][k] == Index)
                    return s[k];
        } else {
            const TTwoBand& c = FTwo[ch];
            const TSectionState s[8] = {
                StateOf(c.HighPass), StateOf(c.Split2), StateOf(c.Split1), StateOf(c.Control2),
                StateOf(c.Control1), StateOf(c.Shelf2), StateOf(c.Shelf1), StateOf(c.AudioShelf1)};
            for (int k = 0; k < 8; ++k)
                if (TwoBandIndex[ch][k] == Index)
                    return s[k];
        }
    }
    // An index the mode does not use, such as 4 in single-band mode, or any value outside 0 to 15,
    // yields the identity with no history.
    return StateOf(TPlainFirstOrder{});
}
