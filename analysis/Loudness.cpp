/*
 * Feeds libebur128 one or two channels of doubles, interleaved into a buffer reused from piece to
 * piece, and after each piece keeps the largest momentary and short-term loudness so far; Result
 * reads integrated loudness, range and true peak at the end. TLoudnessTap runs one meter on a
 * run's input and one on its output. Without a successful Begin, Add does nothing and Result
 * returns the defaults with Measured false.
 */
#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <limits>

struct TLoudnessMeter::TState {
    ebur128_state* Meter = nullptr;
    uint32_t Channels = 0;
    std::vector<double> Interleaved;
    // Starts at minus infinity so the first reading wins, and stays there if none succeeds.
    double MaxMomentary = -std::numeric_limits<double>::infinity();
    double MaxShortTerm = -std::numeric_limits<double>::infinity();
    ~TState() {
        if (Meter)
            ebur128_destroy(&Meter);
    }
};

TLoudnessMeter::TLoudnessMeter() = default;
TLoudnessMeter::~TLoudnessMeter() = default;

bool TLoudnessMeter::Begin(uint32_t SampleRate, uint32_t Channels) {
    // A fresh state replaces any earlier one, closing its meter, so each Begin starts a new
    // measurement even when it fails.
    F = std::make_unique<TState>();
    if (Channels < 1 || Channels > 2)
        return false;
    F->Meter = ebur128_init(Channels, SampleRate,
                            EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                EBUR128_MODE_M | EBUR128_MODE_S);
    F->Channels = Channels;
    // Mono counts as one channel, as BS.1770 and ffmpeg's ebur128 filter
    // (without dualmono) count it.
    return F->Meter != nullptr;
}

void TLoudnessMeter::Add(const double* Left, const double* Right, uint32_t Frames,
                         bool ClipToFullScale) {
    if (!F || !F->Meter || Frames == 0)
        return;
    const uint32_t n = F->Channels;
    F->Interleaved.resize(size_t{Frames} * n);
    const auto take = [ClipToFullScale](double x) {
        return ClipToFullScale ? std::clamp(x, -1.0, 1.0) : x;
    };
    for (uint32_t i = 0; i < Frames; ++i) {
        F->Interleaved[size_t{i} * n] = take(Left[i]);
        if (n == 2)
            F->Interleaved[size_t{i} * n + 1] = take(Right[i]);
    }
    ebur128_add_frames_double(F->Meter, F->Interleaved.data(), Frames);
    double m = 0.0, s = 0.0;
    // The maxima are sampled only at the end of each piece, so longer pieces sample them less
    // often.
    if (ebur128_loudness_momentary(F->Meter, &m) == EBUR128_SUCCESS)
        F->MaxMomentary = std::max(F->MaxMomentary, m);
    if (ebur128_loudness_shortterm(F->Meter, &s) == EBUR128_SUCCESS)
        F->MaxShortTerm = std::max(F->MaxShortTerm, s);
}

TLoudness TLoudnessMeter::Result() const {
    TLoudness r;
    if (!F || !F->Meter)
        return r;
    double peak = 0.0;
    for (uint32_t c = 0; c < F->Channels; ++c) {
        double p = 0.0;
        if (ebur128_true_peak(F->Meter, c, &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    r.Measured = ebur128_loudness_global(F->Meter, &r.IntegratedLufs) == EBUR128_SUCCESS &&
                 ebur128_loudness_range(F->Meter, &r.RangeLu) == EBUR128_SUCCESS;
    // A peak of 0.5 gives about -6.0 dBTP; a peak of 0, as after silence, gives minus infinity.
    r.TruePeakDbtp = peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    r.MaxMomentaryLufs = F->MaxMomentary;
    r.MaxShortTermLufs = F->MaxShortTerm;
    return r;
}

bool TLoudnessTap::Begin(uint32_t SampleRate, uint32_t Channels) {
    // When the input meter fails, the output meter is not begun and no block is measured.
    FBegun = FIn.Begin(SampleRate, Channels) && FOut.Begin(SampleRate, Channels);
    return FBegun;
}

void TLoudnessTap::Block(const TRunBlock& Block) {
    if (!FBegun)
        return;
    FIn.Add(Block.InLeft, Block.InRight, Block.Frames, false);
    // Only an integer packing clips, and a block it left alone holds no
    // sample beyond full scale.
    FOut.Add(Block.OutLeft, Block.OutRight, Block.Frames, Block.Clipped > 0);
}

// -23.456 LUFS becomes -2346 hundredths; a value beyond the clamp takes its nearest end instead of
// wrapping in int16_t.
TBextLoudness BextLoudnessOf(const TLoudness& L) {
    const auto Hundredths = [](double V) {
        if (!std::isfinite(V))
            return TBextLoudness::Unset;
        const double H = std::round(V * 100.0);
        return static_cast<int16_t>(std::clamp(H, -32768.0, 32766.0));
    };
    return {Hundredths(L.IntegratedLufs), Hundredths(L.RangeLu), Hundredths(L.TruePeakDbtp),
            Hundredths(L.MaxMomentaryLufs), Hundredths(L.MaxShortTermLufs)};
}
