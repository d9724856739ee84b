/*
 * Replays a configured engine's decoding the direct way: the constructor copies its mode, channel
 * count, level factor, sections and rectifiers, and Process sends every sample through a
 * single-band or two-band chain, the whole left block before the right. Sections and rectifiers
 * carry state from sample to sample, so each chain must see its channel's samples once and in
 * order.
 */
#include "plaindecode.h"

#include <cmath>

TPlainDecoder::TPlainDecoder(const THighComCalc& Configured)
    : FMode(Configured.Mode()), FChannels(Configured.Channels()), FLevel(Configured.Level()) {
    for (int i = 0; i < THighComCalc::NumSections; ++i)
        S[i] = Configured.Section(i);
    for (int i = 0; i < THighComCalc::NumRectifiers; ++i)
        R[i] = Configured.Rectifier(i);
}

double TPlainDecoder::SingleBand(double In, TLeadLagFilt& Hp, TLeadLagFilt& Ctl,
                                 TLeadLagFilt& Audio, TControlGlr& Rect) const {
    // Dividing by FLevel here and multiplying back after the division by the rectified control
    // puts the chain around the reference level: with FLevel 2.0, an input of 1.0 enters as 0.5.
    double audio = In / FLevel;
    const double t = Hp.FirstOrder(audio);
    double control = std::fabs(Ctl.FirstOrderGain(t));
    audio = Audio.FirstOrder(audio);
    control = Rect.ProcessSample(control);
    audio = audio / control;
    return audio * FLevel;
}

// Sec: input high-pass, band-2 split, band-2 control, band-1 split, band-1
// control, band-1 shelf, band-2 shelf, band-1 audio shelf.
double TPlainDecoder::TwoBand(double In, const int (&Sec)[8], TControlGlr& Rect1,
                              TControlGlr& Rect2) {
    const double x = In / FLevel;
    double band1 = S[Sec[0]].FirstOrder(x);
    // Band 2 is split from the high-passed signal before band 1 is overwritten by its own split;
    // swapping these lines would feed band 2 from band 1's split instead.
    double band2 = S[Sec[1]].FirstOrder(band1);
    band1 = S[Sec[3]].FirstOrder(band1);
    double control1 = S[Sec[4]].SecondOrderGain(band1);
    double control2 = S[Sec[2]].SecondOrderGain(band2);
    control1 = std::fabs(S[Sec[5]].FirstOrderGain(control1));
    control2 = std::fabs(S[Sec[6]].FirstOrderGain(control2));
    control1 = Rect1.ProcessSample(control1);
    control2 = Rect2.ProcessSample(control2);
    band1 = S[Sec[7]].FirstOrderGain(band1);
    band1 = band1 / control1;
    band2 = band2 / control2;
    return (band1 + band2) * FLevel;
}

void TPlainDecoder::Process(const double* InLeft, const double* InRight, double* OutLeft,
                            double* OutRight, uint32_t Count) {
    const bool right = FChannels == 2 && InRight && OutRight;
    // Each row maps the eight chain roles listed above TwoBand to section indices; the two rows
    // together use sections 0 to 15 once each.
    static constexpr int Left2[8] = {0, 2, 3, 6, 7, 10, 11, 14};
    static constexpr int Right2[8] = {1, 4, 5, 8, 9, 12, 13, 15};
    switch (FMode) {
    case 0:
    case 1:
        for (uint32_t i = 0; i < Count; ++i)
            OutLeft[i] = SingleBand(InLeft[i], S[0], S[2], S[6], R[0]);
        if (right)
            for (uint32_t i = 0; i < Count; ++i)
                OutRight[i] = SingleBand(InRight[i], S[1], S[3], S[7], R[1]);
        break;
    case 2:
        for (uint32_t i = 0; i < Count; ++i)
            OutLeft[i] = TwoBand(InLeft[i], Left2, R[0], R[1]);
        if (right)
            for (uint32_t i = 0; i < Count; ++i)
                OutRight[i] = TwoBand(InRight[i], Right2, R[2], R[3]);
        break;
    default:
        break;
    }
}
