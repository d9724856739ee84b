#pragma once

#include <cstdint>

#include "controlglr.h"
#include "highcomcalc.h"
#include "leadlagfilt.h"

// The decode chains written the plainest way: every sample through its whole
// chain, one power of ten per rectifier step, the left channel and then the
// right. Tests hold the engine to its output bit for bit, and benchmarks
// measure the engine against it.
class TPlainDecoder {
public:
    // Takes over a configured engine's mode, level, sections and rectifiers.
    explicit TPlainDecoder(const THighComCalc& Configured);

    void SetLevelFactor(double Level) { FLevel = Level; }
    void Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                 uint32_t Count);

    const TLeadLagFilt& Section(int i) const { return S[i]; }
    const TControlGlr& Rectifier(int i) const { return R[i]; }

private:
    double SingleBand(double In, TLeadLagFilt& Hp, TLeadLagFilt& Ctl, TLeadLagFilt& Audio,
                      TControlGlr& Rect) const;
    double TwoBand(double In, const int (&Sec)[8], TControlGlr& Rect1, TControlGlr& Rect2);

    int32_t FMode;
    int32_t FChannels;
    double FLevel;
    TLeadLagFilt S[THighComCalc::NumSections];
    TControlGlr R[THighComCalc::NumRectifiers];
};
