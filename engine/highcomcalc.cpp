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

void THighComCalc::SetLevel(double Db) { FLevel = std::pow(10.0, Db / 20.0); }

uint32_t THighComCalc::Process(const double* InLeft, const double* InRight, double* OutLeft,
                               double* OutRight, uint32_t Count) {
    if (FSampleRate == 0 || FChannels == 0 || Count == 0 || !InLeft || !OutLeft)
        return 0;
    const bool stereo = FChannels == 2 && InRight && OutRight;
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

// The channels' chains share no state, and within a chain only the rectifier
// feeds back; so the filters run first over the whole block, both channels in
// one loop, then the rectifiers side by side, then the divisions. Every
// operation is the one of the per-sample chain, in the same order per chain,
// so the output is the same bits as running each sample through end to end.
void THighComCalc::ProcessSingleBand(const double* InLeft, const double* InRight, double* OutLeft,
                                     double* OutRight, uint32_t Count, bool Stereo) {
    const double level = FLevel;
    double* w0 = FWorkBuf[0].get();
    double* w1 = FWorkBuf[1].get();
    double* w4 = FWorkBuf[4].get();
    double* w5 = FWorkBuf[5].get();

    // Locals keep the section state in registers: the stores to the work
    // arrays could otherwise alias it.
    TLeadLagFilt s0 = FSections[0], s2 = FSections[2], s6 = FSections[6];
    TLeadLagFilt s1 = FSections[1], s3 = FSections[3], s7 = FSections[7];
    if (Stereo) {
        for (uint32_t i = 0; i < Count; ++i) {
            const double l = InLeft[i] / level;
            w4[i] = std::fabs(s2.FirstOrderGain(s0.FirstOrder(l)));
            w0[i] = s6.FirstOrder(l);
            const double r = InRight[i] / level;
            w5[i] = std::fabs(s3.FirstOrderGain(s1.FirstOrder(r)));
            w1[i] = s7.FirstOrder(r);
        }
        FSections[1] = s1;
        FSections[3] = s3;
        FSections[7] = s7;
    } else {
        for (uint32_t i = 0; i < Count; ++i) {
            const double l = InLeft[i] / level;
            w4[i] = std::fabs(s2.FirstOrderGain(s0.FirstOrder(l)));
            w0[i] = s6.FirstOrder(l);
        }
    }
    FSections[0] = s0;
    FSections[2] = s2;
    FSections[6] = s6;

    RunRectifiers(Stereo ? 2 : 1, Count);

    for (uint32_t i = 0; i < Count; ++i)
        OutLeft[i] = w0[i] / w4[i] * level;
    if (Stereo) {
        for (uint32_t i = 0; i < Count; ++i)
            OutRight[i] = w1[i] / w5[i] * level;
    }
}

void THighComCalc::ProcessTwoBand(const double* InLeft, const double* InRight, double* OutLeft,
                                  double* OutRight, uint32_t Count, bool Stereo) {
    const double level = FLevel;
    double* w[NumWorkBufs];
    for (int k = 0; k < NumWorkBufs; ++k)
        w[k] = FWorkBuf[k].get();

    // One channel's filters; Base picks the channel's work arrays (0 left, 2 right).
    struct TBandFilters {
        TLeadLagFilt in, split2, ctl2, split1, ctl1, shelf1, shelf2, audio1;
        void Run(double x, double& band1, double& band2, double& ctl1v, double& ctl2v) {
            const double hp = in.FirstOrder(x);
            band2 = split2.FirstOrder(hp);
            const double b1 = split1.FirstOrder(hp);
            ctl1v = std::fabs(shelf1.FirstOrderGain(ctl1.SecondOrderGain(b1)));
            ctl2v = std::fabs(shelf2.FirstOrderGain(ctl2.SecondOrderGain(band2)));
            band1 = audio1.FirstOrderGain(b1);
        }
    };
    auto load = [this](int in, int split2, int ctl2, int split1, int ctl1, int shelf1, int shelf2,
                       int audio1) {
        return TBandFilters{FSections[in],    FSections[split2], FSections[ctl2],
                            FSections[split1], FSections[ctl1],   FSections[shelf1],
                            FSections[shelf2], FSections[audio1]};
    };
    auto store = [this](const TBandFilters& f, int in, int split2, int ctl2, int split1, int ctl1,
                        int shelf1, int shelf2, int audio1) {
        FSections[in] = f.in;
        FSections[split2] = f.split2;
        FSections[ctl2] = f.ctl2;
        FSections[split1] = f.split1;
        FSections[ctl1] = f.ctl1;
        FSections[shelf1] = f.shelf1;
        FSections[shelf2] = f.shelf2;
        FSections[audio1] = f.audio1;
    };

    TBandFilters left = load(0, 2, 3, 6, 7, 10, 11, 14);
    if (Stereo) {
        TBandFilters right = load(1, 4, 5, 8, 9, 12, 13, 15);
        for (uint32_t i = 0; i < Count; ++i) {
            left.Run(InLeft[i] / level, w[0][i], w[1][i], w[4][i], w[5][i]);
            right.Run(InRight[i] / level, w[2][i], w[3][i], w[6][i], w[7][i]);
        }
        store(right, 1, 4, 5, 8, 9, 12, 13, 15);
    } else {
        for (uint32_t i = 0; i < Count; ++i)
            left.Run(InLeft[i] / level, w[0][i], w[1][i], w[4][i], w[5][i]);
    }
    store(left, 0, 2, 3, 6, 7, 10, 11, 14);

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
    TCachedRectifier r0(FRectifiers[0]), r1(FRectifiers[1]), r2(FRectifiers[2]),
        r3(FRectifiers[3]);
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
    for (const TRow& row : twoBand ? std::span<const TRow>(TwoBand) : std::span<const TRow>(SingleBand)) {
        const double reading = FRectifiers[row.Rectifier].GainDb() - row.Offset;
        FMeterSink->SetReading(row.Bar, static_cast<int>(reading), MeterCaption(reading, buf));
    }
    FMeterSink->RepaintLabels(twoBand);
}
