#pragma once

#include <cmath>

#include "controlglr.h"
#include "highcomcalc.h"
#include "leadlagfilt.h"

// One channel of a decode mode, one sample at a time, built from the engine's
// own sections and rectifiers. Each step does the operations of the engine's
// block loops in the same order, so a chain fed the same samples as the
// engine ends in the same state and gives the same output bits. The encoder
// runs copies of a chain to see what a candidate sample would decode to.

// What a channel's filters make of one input sample: each band's audio before
// the division by its gain, and each band's control signal before the
// rectifier's absolute value.
template <int Bands> struct TBandSignals {
    double Audio[Bands];
    double Control[Bands];
};

// The filters of modes 0 and 1: input high-pass and control shelf feed one
// rectifier; the audio shelf takes the level-scaled input.
struct TSingleBandFilters {
    static constexpr int NumSections = 3;
    static constexpr int Bands = 1;
    // The engine's sections (high-pass, control shelf, audio shelf) and
    // rectifier of the left and the right channel.
    static constexpr int SectionIndex[2][NumSections] = {{0, 2, 6}, {1, 3, 7}};
    static constexpr int RectifierIndex[2][Bands] = {{0}, {1}};

    TLeadLagFilt S[NumSections];

    TBandSignals<Bands> Run(double In, double Level) {
        const double a = In / Level;
        const double t = S[0].FirstOrder(a);
        TBandSignals<Bands> s;
        s.Control[0] = S[1].FirstOrderGain(t);
        s.Audio[0] = S[2].FirstOrder(a);
        return s;
    }

    static double Output(const TBandSignals<Bands>& s, const double (&Gain)[Bands], double Level) {
        return s.Audio[0] / Gain[0] * Level;
    }
};

// The filters of mode 2: after the input high-pass a crossover splits two
// bands, each with its own control filter and control shelf for its own
// rectifier; band 1's audio has a shelf of its own.
struct TTwoBandFilters {
    static constexpr int NumSections = 8;
    static constexpr int Bands = 2;
    // Input high-pass, band-2 split, band-2 control, band-1 split, band-1
    // control, band-1 shelf, band-2 shelf, band-1 audio shelf.
    static constexpr int SectionIndex[2][NumSections] = {{0, 2, 3, 6, 7, 10, 11, 14},
                                                         {1, 4, 5, 8, 9, 12, 13, 15}};
    static constexpr int RectifierIndex[2][Bands] = {{0, 1}, {2, 3}};

    TLeadLagFilt S[NumSections];

    TBandSignals<Bands> Run(double In, double Level) {
        const double hp = S[0].FirstOrder(In / Level);
        TBandSignals<Bands> s;
        s.Audio[1] = S[1].FirstOrder(hp);
        const double band1 = S[3].FirstOrder(hp);
        s.Control[0] = S[5].FirstOrderGain(S[4].SecondOrderGain(band1));
        s.Control[1] = S[6].FirstOrderGain(S[2].SecondOrderGain(s.Audio[1]));
        s.Audio[0] = S[7].FirstOrderGain(band1);
        return s;
    }

    static double Output(const TBandSignals<Bands>& s, const double (&Gain)[Bands], double Level) {
        return (s.Audio[0] / Gain[0] + s.Audio[1] / Gain[1]) * Level;
    }
};

// One channel's whole state: its filters and a rectifier per band.
template <class TFilters> struct TDecodeChain {
    using TFilterSet = TFilters;
    static constexpr int Bands = TFilters::Bands;
    TFilters F;
    TControlGlr R[Bands];
};

using TSingleBandChain = TDecodeChain<TSingleBandFilters>;
using TTwoBandChain = TDecodeChain<TTwoBandFilters>;

// A channel's chain as a configured engine holds it (Channel 0 left, 1 right).
template <class TChain> TChain ChainOf(const THighComCalc& Engine, int Channel) {
    using F = typename TChain::TFilterSet;
    TChain c;
    for (int i = 0; i < F::NumSections; ++i)
        c.F.S[i] = Engine.Section(F::SectionIndex[Channel][i]);
    for (int k = 0; k < F::Bands; ++k)
        c.R[k] = Engine.Rectifier(F::RectifierIndex[Channel][k]);
    return c;
}

// One input sample through the whole chain; the decoded sample.
template <class TChain> double DecodeStep(TChain& Chain, double In, double Level) {
    const TBandSignals<TChain::Bands> s = Chain.F.Run(In, Level);
    double gain[TChain::Bands];
    for (int k = 0; k < TChain::Bands; ++k)
        gain[k] = Chain.R[k].ProcessSample(std::fabs(s.Control[k]));
    return TChain::TFilterSet::Output(s, gain, Level);
}
