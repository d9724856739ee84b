// The four-lane sections take and return AVX vectors in steps built without
// AVX. They are always inlined into the one function built for AVX, so no
// such call is ever made and the ABI difference the compiler warns of never
// applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "highcomcalc.h"

#include <array>
#include <cmath>
#include <span>

#include "coefftable.h"
#include "decodemode.h"
#include "prototypes.h"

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
    // 0.1 s at every decode rate.
    return IsDecodeRate(SampleRate) ? static_cast<uint32_t>(SampleRate / 10) : 9600;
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
    // Section and row, left and right channel.
    static constexpr int Rows[][2] = {{2, 2}, {0, 0}, {6, 1}, {3, 2}, {1, 0}, {7, 1}};
    for (const auto& [section, row] : Rows) {
        TCoeffSet c;
        if (!RateCoeffs(row, FSampleRate, c))
            return;
        FSections[section].SetCoeffs(c);
    }
}

void THighComCalc::SetupTwoBand() {
    const auto fs = static_cast<uint32_t>(FSampleRate);
    for (int r = 0; r < 4; ++r) {
        if (r % 2 == 0)
            FRectifiers[r].Setup(fs, true, 2.2e-7, 8200000, 2000000, 12.0, false);
        else
            FRectifiers[r].Setup(fs, false, 1e-7, 1200000, 1200000, 24.0, false);
    }
    // Row of each section, left and right channel alike.
    static constexpr int Rows[NumSections] = {0, 0, 4, 6, 4, 6, 3, 5, 3, 5, 8, 9, 8, 9, 7, 7};
    for (int s = 0; s < NumSections; ++s) {
        TCoeffSet c;
        if (!RateCoeffs(Rows[s], FSampleRate, c))
            return;
        FSections[s].SetCoeffs(c);
    }
}

void THighComCalc::SetLevel(double Db) {
    SetChannelLevels(Db, Db);
}

void THighComCalc::SetChannelLevels(double LeftDb, double RightDb) {
    FLevel = std::pow(10.0, LeftDb / 20.0);
    FLevelRight = std::pow(10.0, RightDb / 20.0);
}

uint32_t THighComCalc::Process(const double* InLeft, const double* InRight, double* OutLeft,
                               double* OutRight, uint32_t Count) {
    if (FSampleRate == 0 || FChannels == 0 || Count == 0 || !InLeft || !OutLeft)
        return 0;
    if (IsDecodeModeValue(FMode)) {
        TBlockWork work;
        for (int k = 0; k < NumWorkBufs; ++k)
            work.Buf[k] = FWorkBuf[k].get();
        if (!Filter(InLeft, OutRight ? InRight : nullptr, work, Count))
            return 0;
        Rectify(work);
        Combine(work, OutLeft, OutRight);
        return Count;
    }
    if (FChannels == 1) {
        for (uint32_t i = 0; i < Count; ++i)
            OutLeft[i] = InLeft[i];
    } else if (FChannels == 2 && InRight && OutRight) {
        for (uint32_t i = 0; i < Count; ++i) {
            OutLeft[i] = InLeft[i];
            OutRight[i] = InRight[i];
        }
    }
    return Count;
}

namespace {

// SSE2 and AVX vectors as lanes of the sections: IEEE per lane and no fused
// multiply-add, so each lane gives the bits of the scalar step; the vectors
// just cut the instructions. The four-lane operations become AVX
// instructions only in a function built for AVX (target attribute), which is
// chosen at run time.
using TLane2 = double __attribute__((vector_size(16)));
using TLane4 = double __attribute__((vector_size(32)));
using v2u = uint64_t __attribute__((vector_size(16)));
using v4u = uint64_t __attribute__((vector_size(32)));

} // namespace

template <> struct TLaneTraits<TLane2> {
    [[gnu::always_inline]] static TLane2 Splat(double x) { return TLane2{x, x}; }
};
template <> struct TLaneTraits<TLane4> {
    [[gnu::always_inline]] static TLane4 Splat(double x) { return TLane4{x, x, x, x}; }
};

namespace {

// The sign bit cleared in every lane.
[[gnu::always_inline]] inline TLane2 Abs(const TLane2& x) {
    return reinterpret_cast<TLane2>(reinterpret_cast<v2u>(x) & ~(v2u{} + (1ULL << 63)));
}
[[gnu::always_inline]] inline TLane4 Abs(const TLane4& x) {
    return reinterpret_cast<TLane4>(reinterpret_cast<v4u>(x) & ~(v4u{} + (1ULL << 63)));
}

// Sections side by side, section S[k] in lane k, as one section of vectors.
// In every grouping the odd lanes are the right channel's. Built and stored
// once per block; the history goes back to the sections, the right channel's
// lanes only when they ran on real samples.
template <class TLane, int N> struct TSideBySide : TLeadLagFiltT<TLane> {
    using TSections = std::array<TLeadLagFilt*, N>;
    const TSections S;

    [[gnu::always_inline]] explicit TSideBySide(const TSections& Sections)
        : TLeadLagFiltT<TLane>(Gather(Sections)), S(Sections) {}

    [[gnu::always_inline]] void Store(bool Stereo) const {
        for (int k = 0; k < N; ++k) {
            if (k % 2 == 1 && !Stereo)
                continue;
            S[k]->x0 = this->x0[k];
            S[k]->x1 = this->x1[k];
            S[k]->y1 = this->y1[k];
            S[k]->x2 = this->x2[k];
            S[k]->y2 = this->y2[k];
        }
    }

private:
    [[gnu::always_inline]] static TLeadLagFiltT<TLane> Gather(const TSections& Sections) {
        TLeadLagFiltT<TLane> g;
        for (int k = 0; k < N; ++k) {
            const TLeadLagFilt& s = *Sections[k];
            g.b0[k] = s.b0;
            g.gain[k] = s.gain;
            g.b1[k] = s.b1;
            g.a1[k] = s.a1;
            g.b2[k] = s.b2;
            g.a2[k] = s.a2;
            g.x0[k] = s.x0;
            g.x1[k] = s.x1;
            g.y1[k] = s.y1;
            g.x2[k] = s.x2;
            g.y2[k] = s.y2;
        }
        return g;
    }
};

// A left and a right section in one SSE2 vector.
using TSectionPair = TSideBySide<TLane2, 2>;

} // namespace

// The channels' chains share no state, and within a chain only the rectifier
// feeds back; so the filters run first over the whole block, both channels at
// once, then the rectifiers side by side, then the divisions. Every operation
// is the one of the per-sample chain, in the same order per chain, so the
// output is the same bits as running each sample through end to end.
void THighComCalc::FilterSingleBand(const double* InLeft, const double* InRight,
                                    const TBlockWork& Work) {
    const TLane2 levels = {Work.Level, Work.LevelRight};
    double* w0 = Work.Buf[0];
    double* w1 = Work.Buf[1];
    double* w4 = Work.Buf[4];
    double* w5 = Work.Buf[5];
    // In mono the right lane runs on a copy of the left input and is dropped.
    const double* inRight = Work.Stereo ? InRight : InLeft;

    TSectionPair hp({&FSections[0], &FSections[1]});
    TSectionPair ctl({&FSections[2], &FSections[3]});
    TSectionPair audio({&FSections[6], &FSections[7]});
    for (uint32_t i = 0; i < Work.Count; ++i) {
        const TLane2 x = TLane2{InLeft[i], inRight[i]} / levels;
        const TLane2 c = Abs(ctl.FirstOrderGain(hp.FirstOrder(x)));
        const TLane2 a = audio.FirstOrder(x);
        w4[i] = c[0];
        w5[i] = c[1];
        w0[i] = a[0];
        w1[i] = a[1];
    }
    hp.Store(Work.Stereo);
    ctl.Store(Work.Stereo);
    audio.Store(Work.Stereo);
}

namespace {

// Filters of the two-band chain for a block: band audio into work arrays 0 to
// 3, rectified control signals into 4 to 7 (left 0, 1, 4, 5; right 2, 3, 6, 7).
void TwoBandFilters(TLeadLagFilt* S, const double* InLeft, const double* InRight, double Level,
                    double LevelRight, double* const* w, uint32_t Count, bool Stereo) {
    const TLane2 levels = {Level, LevelRight};
    const double* inRight = Stereo ? InRight : InLeft;
    TSectionPair in({&S[0], &S[1]});
    TSectionPair split2({&S[2], &S[4]});
    TSectionPair ctl2({&S[3], &S[5]});
    TSectionPair split1({&S[6], &S[8]});
    TSectionPair ctl1({&S[7], &S[9]});
    TSectionPair shelf1({&S[10], &S[12]});
    TSectionPair shelf2({&S[11], &S[13]});
    TSectionPair audio1({&S[14], &S[15]});
    for (uint32_t i = 0; i < Count; ++i) {
        const TLane2 hp = in.FirstOrder(TLane2{InLeft[i], inRight[i]} / levels);
        const TLane2 band2 = split2.FirstOrder(hp);
        const TLane2 band1 = split1.FirstOrder(hp);
        const TLane2 c1 = Abs(shelf1.FirstOrderGain(ctl1.SecondOrderGain(band1)));
        const TLane2 c2 = Abs(shelf2.FirstOrderGain(ctl2.SecondOrderGain(band2)));
        const TLane2 a1 = audio1.FirstOrderGain(band1);
        w[0][i] = a1[0];
        w[2][i] = a1[1];
        w[1][i] = band2[0];
        w[3][i] = band2[1];
        w[4][i] = c1[0];
        w[6][i] = c1[1];
        w[5][i] = c2[0];
        w[7][i] = c2[1];
    }
    for (const TSectionPair* p : {&in, &split2, &ctl2, &split1, &ctl1, &shelf1, &shelf2, &audio1})
        p->Store(Stereo);
}

// Clang refuses the four-lane sections' vector returns from functions not
// built for AVX even where they are inlined, so its builds (the fuzzer's)
// take the two-lane path, which gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALVO_WIDE_VECTORS 1

// With AVX the two bands of both channels share one four-lane vector in the
// sections after the split: lanes band 1 left, band 1 right, band 2 left,
// band 2 right. Same sections, same lanes' bits as the two-lane path; only
// this function is built for AVX, and the processor is chosen at run time.
using TSectionQuad = TSideBySide<TLane4, 4>;

__attribute__((target("avx"))) void TwoBandFiltersAvx(TLeadLagFilt* S, const double* InLeft,
                                                      const double* InRight, double Level,
                                                      double LevelRight, double* const* w,
                                                      uint32_t Count, bool Stereo) {
    const TLane2 levels = {Level, LevelRight};
    const double* inRight = Stereo ? InRight : InLeft;
    TSectionPair in({&S[0], &S[1]});
    TSectionPair audio1({&S[14], &S[15]});
    TSectionQuad split({&S[6], &S[8], &S[2], &S[4]});
    TSectionQuad ctl({&S[7], &S[9], &S[3], &S[5]});
    TSectionQuad shelf({&S[10], &S[12], &S[11], &S[13]});
    for (uint32_t i = 0; i < Count; ++i) {
        const TLane2 hp = in.FirstOrder(TLane2{InLeft[i], inRight[i]} / levels);
        const TLane4 bands = split.FirstOrder(TLane4{hp[0], hp[1], hp[0], hp[1]});
        const TLane4 c = Abs(shelf.FirstOrderGain(ctl.SecondOrderGain(bands)));
        const TLane2 a1 = audio1.FirstOrderGain(TLane2{bands[0], bands[1]});
        w[0][i] = a1[0];
        w[2][i] = a1[1];
        w[1][i] = bands[2];
        w[3][i] = bands[3];
        w[4][i] = c[0];
        w[6][i] = c[1];
        w[5][i] = c[2];
        w[7][i] = c[3];
    }
    in.Store(Stereo);
    audio1.Store(Stereo);
    split.Store(Stereo);
    ctl.Store(Stereo);
    shelf.Store(Stereo);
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

bool THighComCalc::Filter(const double* InLeft, const double* InRight, TBlockWork& Work,
                          uint32_t Count) {
    if (FSampleRate == 0 || FChannels == 0 || Count == 0 || !InLeft)
        return false;
    // More than a block would run past the work arrays: a decode mode refuses it.
    if (!IsDecodeModeValue(FMode) || Count > FWorkBufLength)
        return false;
    Work.Count = Count;
    Work.Stereo = FChannels == 2 && InRight;
    Work.Level = FLevel;
    Work.LevelRight = FLevelRight;
    if (FMode != 2) {
        FilterSingleBand(InLeft, InRight, Work);
        return true;
    }
#ifdef KALVO_WIDE_VECTORS
    if (WideVectors())
        TwoBandFiltersAvx(FSections, InLeft, InRight, Work.Level, Work.LevelRight, Work.Buf, Count,
                          Work.Stereo);
    else
#endif
        TwoBandFilters(FSections, InLeft, InRight, Work.Level, Work.LevelRight, Work.Buf, Count,
                       Work.Stereo);
    return true;
}

// Two-band: rectifiers 0 and 1 are the left bands, 2 and 3 the right.
void THighComCalc::Rectify(TBlockWork& Work) {
    const int perChannel = FMode == 2 ? 2 : 1;
    RunRectifiers(0, Work.Stereo ? 2 * perChannel : perChannel, Work);
    for (int r = 0; r < NumRectifiers; ++r)
        Work.GainDb[r] = FRectifiers[r].GainDb();
    HandOffMeters(Work);
}

void THighComCalc::RectifyChannel(TBlockWork& Work, int Channel) {
    const int perChannel = FMode == 2 ? 2 : 1;
    const int first = Channel * perChannel;
    // A mono block's right rectifiers stay as they are, and so do their meters.
    if (Channel == 0 || Work.Stereo)
        RunRectifiers(first, perChannel, Work);
    for (int r = first; r < first + perChannel; ++r)
        Work.GainDb[r] = FRectifiers[r].GainDb();
}

void THighComCalc::Combine(const TBlockWork& Work, double* OutLeft, double* OutRight) const {
    const double* const* w = Work.Buf;
    const uint32_t n = Work.Count;
    const double level = Work.Level, levelRight = Work.LevelRight;
    if (FMode != 2) {
        for (uint32_t i = 0; i < n; ++i)
            OutLeft[i] = w[0][i] / w[4][i] * level;
        if (Work.Stereo) {
            for (uint32_t i = 0; i < n; ++i)
                OutRight[i] = w[1][i] / w[5][i] * levelRight;
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        OutLeft[i] = (w[0][i] / w[4][i] + w[1][i] / w[5][i]) * level;
    if (Work.Stereo) {
        for (uint32_t i = 0; i < n; ++i)
            OutRight[i] = (w[2][i] / w[6][i] + w[3][i] / w[7][i]) * levelRight;
    }
}

// Rectifier r reads and overwrites work array 4 + r. Independent rectifiers
// run in one loop so their gain laws overlap in the processor.
void THighComCalc::RunRectifiers(int First, int N, TBlockWork& Work) {
    const uint32_t Count = Work.Count;
    double* c0 = Work.Buf[4 + First];
    TCachedRectifier r0(FRectifiers[First]);
    switch (N) {
    case 1:
        for (uint32_t i = 0; i < Count; ++i)
            c0[i] = r0.Step(c0[i]);
        FRectifiers[First] = r0.R;
        break;
    case 2: {
        double* c1 = Work.Buf[5 + First];
        TCachedRectifier r1(FRectifiers[First + 1]);
        for (uint32_t i = 0; i < Count; ++i) {
            c0[i] = r0.Step(c0[i]);
            c1[i] = r1.Step(c1[i]);
        }
        FRectifiers[First] = r0.R;
        FRectifiers[First + 1] = r1.R;
        break;
    }
    default: {
        double* c1 = Work.Buf[5];
        double* c2 = Work.Buf[6];
        double* c3 = Work.Buf[7];
        TCachedRectifier r1(FRectifiers[1]), r2(FRectifiers[2]), r3(FRectifiers[3]);
        for (uint32_t i = 0; i < Count; ++i) {
            c0[i] = r0.Step(c0[i]);
            c1[i] = r1.Step(c1[i]);
            c2[i] = r2.Step(c2[i]);
            c3[i] = r3.Step(c3[i]);
        }
        FRectifiers[0] = r0.R;
        FRectifiers[1] = r1.R;
        FRectifiers[2] = r2.R;
        FRectifiers[3] = r3.R;
        break;
    }
    }
}

void THighComCalc::HandOffMeters(const TBlockWork& Work) {
    if (!FMeterSink)
        return;
    struct TRow {
        int Rectifier;
        double Offset;
        int Bar;
    };
    static constexpr double One = SingleBandMeterOffsetDb, Low = BandOneMeterOffsetDb,
                            High = BandTwoMeterOffsetDb;
    static constexpr TRow SingleBand[] = {{0, One, 1}, {1, One, 3}};
    static constexpr TRow TwoBand[] = {{0, Low, 1}, {1, High, 2}, {2, Low, 3}, {3, High, 4}};
    const bool twoBand = FMode == 2;
    char buf[32];
    for (const TRow& row :
         twoBand ? std::span<const TRow>(TwoBand) : std::span<const TRow>(SingleBand)) {
        const double reading = Work.GainDb[row.Rectifier] - row.Offset;
        FMeterSink->SetExactReading(row.Bar, reading);
        FMeterSink->SetReading(row.Bar, static_cast<int>(reading), MeterCaption(reading, buf));
    }
    FMeterSink->RepaintLabels(twoBand);
}
