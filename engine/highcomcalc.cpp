#include "highcomcalc.h"

#include <cmath>
#include <span>

#include "coefftable.h"

namespace {

// A rectifier step whose gain law is skipped while the detector level stays
// where it was (floor, ceiling): the same level gives the same dB and so the
// same power of ten, bit for bit.
// Works on a copy, so that the state stays in registers; the caller stores it back.
struct TCachedRectifier {
    TControlGlr R;
    double Level;

    explicit TCachedRectifier(const TControlGlr& Rect) : R(Rect), Level(std::nan("")) {}

    double Step(double x) {
        R.DetectorStep(x);
        if (R.DetectorLevel != Level) {
            Level = R.DetectorLevel;
            R.LastGain = R.GainLaw(Level);
        }
        return R.LastGain;
    }
};

} // namespace

THighComCalc::THighComCalc() {
    SetLevel(-10.0);
    for (auto& s : FSections)
        s.Init();
    for (auto& r : FRectifiers)
        r.Init();
}

uint32_t THighComCalc::BlockLength(int32_t SampleRate) {
    switch (SampleRate) {
    case 44100:
        return 4410;
    case 48000:
        return 4800;
    default:
        return 9600;
    }
}

void THighComCalc::Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) {
    FSampleRate = SampleRate;
    FChannels = Channels;
    FMode = Mode;
    for (auto& s : FSections)
        s.Init();
    // Every run starts as a new engine's first run: the gain of an earlier
    // run must not shape this one's first samples.
    for (auto& r : FRectifiers)
        r.Init();
    for (auto& w : FWorkBuf)
        w.reset();
    FWorkBufLength = 0;
    if (Mode == 0 || Mode == 1)
        SetupSingleBand();
    else
        SetupTwoBand();
    FWorkBufLength = BlockLength(SampleRate);
    for (auto& w : FWorkBuf)
        w = std::make_unique<double[]>(FWorkBufLength);
}

void THighComCalc::SetupSingleBand() {
    const bool linear = FMode == 1;
    const double c = linear ? 5.17e-7 : 2.2e-7;
    for (int r = 0; r < 2; ++r)
        FRectifiers[r].Setup(static_cast<uint32_t>(FSampleRate), true, c, 8200000, 745450, 14.0,
                             linear);
    const int col = RateColumn(FSampleRate);
    if (col < 0)
        return;
    FSections[2].SetCoeffs(HighComCoeffs[2][col]);
    FSections[0].SetCoeffs(HighComCoeffs[0][col]);
    FSections[6].SetCoeffs(HighComCoeffs[1][col]);
    FSections[3].SetCoeffs(HighComCoeffs[2][col]);
    FSections[1].SetCoeffs(HighComCoeffs[0][col]);
    FSections[7].SetCoeffs(HighComCoeffs[1][col]);
}

void THighComCalc::SetupTwoBand() {
    const auto fs = static_cast<uint32_t>(FSampleRate);
    for (int r = 0; r < 4; ++r) {
        if (r % 2 == 0)
            FRectifiers[r].Setup(fs, true, 2.2e-7, 8200000, 2000000, 12.0, false);
        else
            FRectifiers[r].Setup(fs, false, 1e-7, 1200000, 1200000, 24.0, false);
    }
    const int col = RateColumn(FSampleRate);
    if (col < 0)
        return;
    // Row of each section, left and right channel alike.
    static constexpr int Rows[NumSections] = {0, 0, 4, 6, 4, 6, 3, 5, 3, 5, 8, 9, 8, 9, 7, 7};
    for (int s = 0; s < NumSections; ++s)
        FSections[s].SetCoeffs(HighComCoeffs[Rows[s]][col]);
}

void THighComCalc::SetLevel(double Db) {
    FLevel = std::pow(10.0, Db / 20.0);
}

uint32_t THighComCalc::Process(const double* InLeft, const double* InRight, double* OutLeft,
                               double* OutRight, uint32_t Count) {
    if (FSampleRate == 0 || FChannels == 0 || Count == 0 || !InLeft || !OutLeft)
        return 0;
    const bool stereo = FChannels == 2 && InRight && OutRight;
    // More than a block would run past the work arrays: a decode mode refuses it.
    if ((FMode == 0 || FMode == 1 || FMode == 2) && Count > FWorkBufLength)
        return 0;
    switch (FMode) {
    case 0:
    case 1:
        ProcessSingleBand(InLeft, InRight, OutLeft, OutRight, Count, stereo);
        HandOffMeters();
        break;
    case 2:
        ProcessTwoBand(InLeft, InRight, OutLeft, OutRight, Count, stereo);
        HandOffMeters();
        break;
    default:
        if (FChannels == 1) {
            for (uint32_t i = 0; i < Count; ++i)
                OutLeft[i] = InLeft[i];
        } else if (stereo) {
            for (uint32_t i = 0; i < Count; ++i) {
                OutLeft[i] = InLeft[i];
                OutRight[i] = InRight[i];
            }
        }
        break;
    }
    return Count;
}

namespace {

// Two channels' sections side by side, one in each lane of an SSE2 vector.
// Each lane does exactly the scalar section's operations in the same order
// (IEEE per lane, no fused multiply-add), so the bits are those of the scalar
// step; the pair just halves the instructions.
using v2d = double __attribute__((vector_size(16)));
using v2u = uint64_t __attribute__((vector_size(16)));

inline v2d Abs(v2d x) {
    const v2u mask = {~(1ULL << 63), ~(1ULL << 63)};
    return reinterpret_cast<v2d>(reinterpret_cast<v2u>(x) & mask);
}

struct TSectionPair {
    v2d b0, gain, b1, a1, b2, a2, x1, y1, x2, y2;

    TSectionPair(const TLeadLagFilt& L, const TLeadLagFilt& R)
        : b0{L.b0, R.b0}, gain{L.gain, R.gain}, b1{L.b1, R.b1}, a1{L.a1, R.a1}, b2{L.b2, R.b2},
          a2{L.a2, R.a2}, x1{L.x1, R.x1}, y1{L.y1, R.y1}, x2{L.x2, R.x2}, y2{L.y2, R.y2} {}

    // The right lane goes back only when it ran on real samples.
    void Store(TLeadLagFilt& L, TLeadLagFilt& R, bool Right) const {
        L.x0 = L.x1 = x1[0];
        L.y1 = y1[0];
        L.x2 = x2[0];
        L.y2 = y2[0];
        if (Right) {
            R.x0 = R.x1 = x1[1];
            R.y1 = y1[1];
            R.x2 = x2[1];
            R.y2 = y2[1];
        }
    }

    v2d FirstOrder(v2d x) {
        const v2d y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
    v2d FirstOrderGain(v2d x) { return gain * FirstOrder(x); }
    v2d SecondOrderGain(v2d x) {
        const v2d y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return gain * y;
    }
};

} // namespace

// The channels' chains share no state, and within a chain only the rectifier
// feeds back; so the filters run first over the whole block, both channels at
// once, then the rectifiers side by side, then the divisions. Every operation
// is the one of the per-sample chain, in the same order per chain, so the
// output is the same bits as running each sample through end to end.
void THighComCalc::ProcessSingleBand(const double* InLeft, const double* InRight, double* OutLeft,
                                     double* OutRight, uint32_t Count, bool Stereo) {
    const double level = FLevel;
    const v2d levels = {level, level};
    double* w0 = FWorkBuf[0].get();
    double* w1 = FWorkBuf[1].get();
    double* w4 = FWorkBuf[4].get();
    double* w5 = FWorkBuf[5].get();
    // In mono the right lane runs on a copy of the left input and is dropped.
    const double* inRight = Stereo ? InRight : InLeft;

    TSectionPair hp(FSections[0], FSections[1]);
    TSectionPair ctl(FSections[2], FSections[3]);
    TSectionPair audio(FSections[6], FSections[7]);
    for (uint32_t i = 0; i < Count; ++i) {
        const v2d x = v2d{InLeft[i], inRight[i]} / levels;
        const v2d c = Abs(ctl.FirstOrderGain(hp.FirstOrder(x)));
        const v2d a = audio.FirstOrder(x);
        w4[i] = c[0];
        w5[i] = c[1];
        w0[i] = a[0];
        w1[i] = a[1];
    }
    hp.Store(FSections[0], FSections[1], Stereo);
    ctl.Store(FSections[2], FSections[3], Stereo);
    audio.Store(FSections[6], FSections[7], Stereo);

    RunRectifiers(Stereo ? 2 : 1, Count);

    for (uint32_t i = 0; i < Count; ++i)
        OutLeft[i] = w0[i] / w4[i] * level;
    if (Stereo) {
        for (uint32_t i = 0; i < Count; ++i)
            OutRight[i] = w1[i] / w5[i] * level;
    }
}

namespace {

// Filters of the two-band chain for a block: band audio into work arrays 0 to
// 3, rectified control signals into 4 to 7 (left 0, 1, 4, 5; right 2, 3, 6, 7).
void TwoBandFilters(TLeadLagFilt* S, const double* InLeft, const double* InRight, double Level,
                    double* const* w, uint32_t Count, bool Stereo) {
    const v2d levels = {Level, Level};
    const double* inRight = Stereo ? InRight : InLeft;
    TSectionPair in(S[0], S[1]);
    TSectionPair split2(S[2], S[4]);
    TSectionPair ctl2(S[3], S[5]);
    TSectionPair split1(S[6], S[8]);
    TSectionPair ctl1(S[7], S[9]);
    TSectionPair shelf1(S[10], S[12]);
    TSectionPair shelf2(S[11], S[13]);
    TSectionPair audio1(S[14], S[15]);
    for (uint32_t i = 0; i < Count; ++i) {
        const v2d hp = in.FirstOrder(v2d{InLeft[i], inRight[i]} / levels);
        const v2d band2 = split2.FirstOrder(hp);
        const v2d band1 = split1.FirstOrder(hp);
        const v2d c1 = Abs(shelf1.FirstOrderGain(ctl1.SecondOrderGain(band1)));
        const v2d c2 = Abs(shelf2.FirstOrderGain(ctl2.SecondOrderGain(band2)));
        const v2d a1 = audio1.FirstOrderGain(band1);
        w[0][i] = a1[0];
        w[2][i] = a1[1];
        w[1][i] = band2[0];
        w[3][i] = band2[1];
        w[4][i] = c1[0];
        w[6][i] = c1[1];
        w[5][i] = c2[0];
        w[7][i] = c2[1];
    }
    in.Store(S[0], S[1], Stereo);
    split2.Store(S[2], S[4], Stereo);
    ctl2.Store(S[3], S[5], Stereo);
    split1.Store(S[6], S[8], Stereo);
    ctl1.Store(S[7], S[9], Stereo);
    shelf1.Store(S[10], S[12], Stereo);
    shelf2.Store(S[11], S[13], Stereo);
    audio1.Store(S[14], S[15], Stereo);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KALVO_WIDE_VECTORS 1
#define KALVO_AVX __attribute__((target("avx"), always_inline)) inline

// With AVX the two bands of both channels share one four-lane vector in the
// sections after the split: lanes band 1 left, band 1 right, band 2 left,
// band 2 right. Still IEEE per lane and no fused multiply-add, so the same
// bits as the two-lane path; the processor is only chosen at run time.
using v4d = double __attribute__((vector_size(32)));
using v4u = uint64_t __attribute__((vector_size(32)));

struct TSectionQuad {
    v4d b0, gain, b1, a1, b2, a2, x1, y1, x2, y2;
};

KALVO_AVX void LoadQuad(TSectionQuad& Q, const TLeadLagFilt* const (&S)[4]) {
    Q.b0 = v4d{S[0]->b0, S[1]->b0, S[2]->b0, S[3]->b0};
    Q.gain = v4d{S[0]->gain, S[1]->gain, S[2]->gain, S[3]->gain};
    Q.b1 = v4d{S[0]->b1, S[1]->b1, S[2]->b1, S[3]->b1};
    Q.a1 = v4d{S[0]->a1, S[1]->a1, S[2]->a1, S[3]->a1};
    Q.b2 = v4d{S[0]->b2, S[1]->b2, S[2]->b2, S[3]->b2};
    Q.a2 = v4d{S[0]->a2, S[1]->a2, S[2]->a2, S[3]->a2};
    Q.x1 = v4d{S[0]->x1, S[1]->x1, S[2]->x1, S[3]->x1};
    Q.y1 = v4d{S[0]->y1, S[1]->y1, S[2]->y1, S[3]->y1};
    Q.x2 = v4d{S[0]->x2, S[1]->x2, S[2]->x2, S[3]->x2};
    Q.y2 = v4d{S[0]->y2, S[1]->y2, S[2]->y2, S[3]->y2};
}

// Lanes 1 and 3 are the right channel: they go back only in stereo.
KALVO_AVX void StoreQuad(const TSectionQuad& Q, TLeadLagFilt* const (&S)[4], bool Stereo) {
    for (int k = 0; k < 4; ++k) {
        if (k % 2 == 1 && !Stereo)
            continue;
        S[k]->x0 = S[k]->x1 = Q.x1[k];
        S[k]->y1 = Q.y1[k];
        S[k]->x2 = Q.x2[k];
        S[k]->y2 = Q.y2[k];
    }
}

KALVO_AVX v4d QuadFirstOrder(TSectionQuad& Q, v4d x) {
    const v4d y = Q.b0 * x + Q.b1 * Q.x1 - Q.a1 * Q.y1;
    Q.x1 = x;
    Q.y1 = y;
    return y;
}

KALVO_AVX v4d QuadSecondOrderGain(TSectionQuad& Q, v4d x) {
    const v4d y = Q.b0 * x + Q.b1 * Q.x1 + Q.b2 * Q.x2 - Q.a1 * Q.y1 - Q.a2 * Q.y2;
    Q.x2 = Q.x1;
    Q.x1 = x;
    Q.y2 = Q.y1;
    Q.y1 = y;
    return Q.gain * y;
}

__attribute__((target("avx"))) void TwoBandFiltersAvx(TLeadLagFilt* S, const double* InLeft,
                                                      const double* InRight, double Level,
                                                      double* const* w, uint32_t Count,
                                                      bool Stereo) {
    const v2d levels = {Level, Level};
    const double* inRight = Stereo ? InRight : InLeft;
    const v4u mask = {~(1ULL << 63), ~(1ULL << 63), ~(1ULL << 63), ~(1ULL << 63)};
    TSectionPair in(S[0], S[1]);
    TSectionPair audio1(S[14], S[15]);
    TLeadLagFilt* const splitS[4] = {&S[6], &S[8], &S[2], &S[4]};
    TLeadLagFilt* const ctlS[4] = {&S[7], &S[9], &S[3], &S[5]};
    TLeadLagFilt* const shelfS[4] = {&S[10], &S[12], &S[11], &S[13]};
    TSectionQuad split, ctl, shelf;
    LoadQuad(split, splitS);
    LoadQuad(ctl, ctlS);
    LoadQuad(shelf, shelfS);
    for (uint32_t i = 0; i < Count; ++i) {
        const v2d hp = in.FirstOrder(v2d{InLeft[i], inRight[i]} / levels);
        const v4d bands = QuadFirstOrder(split, v4d{hp[0], hp[1], hp[0], hp[1]});
        const v4d c = shelf.gain * QuadFirstOrder(shelf, QuadSecondOrderGain(ctl, bands));
        const v4d rect = reinterpret_cast<v4d>(reinterpret_cast<v4u>(c) & mask);
        const v2d a1 = audio1.FirstOrderGain(v2d{bands[0], bands[1]});
        w[0][i] = a1[0];
        w[2][i] = a1[1];
        w[1][i] = bands[2];
        w[3][i] = bands[3];
        w[4][i] = rect[0];
        w[6][i] = rect[1];
        w[5][i] = rect[2];
        w[7][i] = rect[3];
    }
    in.Store(S[0], S[1], Stereo);
    audio1.Store(S[14], S[15], Stereo);
    StoreQuad(split, splitS, Stereo);
    StoreQuad(ctl, ctlS, Stereo);
    StoreQuad(shelf, shelfS, Stereo);
}

bool CpuHasAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

bool WideVectorsWanted = true;

} // namespace

bool THighComCalc::WideVectors() {
#ifdef KALVO_WIDE_VECTORS
    static const bool available = CpuHasAvx();
    return available && WideVectorsWanted;
#else
    return false;
#endif
}

void THighComCalc::SetWideVectors(bool Use) {
    WideVectorsWanted = Use;
}

void THighComCalc::ProcessTwoBand(const double* InLeft, const double* InRight, double* OutLeft,
                                  double* OutRight, uint32_t Count, bool Stereo) {
    const double level = FLevel;
    double* w[NumWorkBufs];
    for (int k = 0; k < NumWorkBufs; ++k)
        w[k] = FWorkBuf[k].get();
#ifdef KALVO_WIDE_VECTORS
    if (WideVectors())
        TwoBandFiltersAvx(FSections, InLeft, InRight, level, w, Count, Stereo);
    else
#endif
        TwoBandFilters(FSections, InLeft, InRight, level, w, Count, Stereo);

    // Rectifier 0 and 1 are the left bands, 2 and 3 the right.
    RunRectifiers(Stereo ? 4 : 2, Count);

    for (uint32_t i = 0; i < Count; ++i)
        OutLeft[i] = (w[0][i] / w[4][i] + w[1][i] / w[5][i]) * level;
    if (Stereo) {
        for (uint32_t i = 0; i < Count; ++i)
            OutRight[i] = (w[2][i] / w[6][i] + w[3][i] / w[7][i]) * level;
    }
}

// Rectifier r reads and overwrites work array 4 + r. Independent rectifiers
// run in one loop so their gain laws overlap in the processor.
void THighComCalc::RunRectifiers(int N, uint32_t Count) {
    double* c0 = FWorkBuf[4].get();
    double* c1 = FWorkBuf[5].get();
    double* c2 = FWorkBuf[6].get();
    double* c3 = FWorkBuf[7].get();
    TCachedRectifier r0(FRectifiers[0]), r1(FRectifiers[1]), r2(FRectifiers[2]), r3(FRectifiers[3]);
    switch (N) {
    case 1:
        for (uint32_t i = 0; i < Count; ++i)
            c0[i] = r0.Step(c0[i]);
        break;
    case 2:
        for (uint32_t i = 0; i < Count; ++i) {
            c0[i] = r0.Step(c0[i]);
            c1[i] = r1.Step(c1[i]);
        }
        break;
    default:
        for (uint32_t i = 0; i < Count; ++i) {
            c0[i] = r0.Step(c0[i]);
            c1[i] = r1.Step(c1[i]);
            c2[i] = r2.Step(c2[i]);
            c3[i] = r3.Step(c3[i]);
        }
        break;
    }
    FRectifiers[0] = r0.R;
    FRectifiers[1] = r1.R;
    FRectifiers[2] = r2.R;
    FRectifiers[3] = r3.R;
}

void THighComCalc::HandOffMeters() {
    if (!FMeterSink)
        return;
    struct TRow {
        int Rectifier;
        double Offset;
        int Bar;
    };
    static constexpr TRow SingleBand[] = {{0, 0.3, 1}, {1, 0.3, 3}};
    static constexpr TRow TwoBand[] = {{0, 4.4, 1}, {1, 0.8, 2}, {2, 4.4, 3}, {3, 0.8, 4}};
    const bool twoBand = FMode == 2;
    char buf[32];
    for (const TRow& row :
         twoBand ? std::span<const TRow>(TwoBand) : std::span<const TRow>(SingleBand)) {
        const double reading = FRectifiers[row.Rectifier].GainDb() - row.Offset;
        FMeterSink->SetReading(row.Bar, static_cast<int>(reading), MeterCaption(reading, buf));
    }
    FMeterSink->RepaintLabels(twoBand);
}
