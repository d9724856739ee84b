/*
 * Tests THighComCalc, the decoder. Configure prepares the filter sections, rectifiers and one
 * block of work arrays; Process then decodes at most one block per call at the current level and
 * hands each rectifier's reading to a TMeterSink. Calls the decoder refuses, modes that copy, the
 * level as a factor and the reset done by Configure are checked directly. TPlainDecoder, a plain
 * per-sample loop, is the reference: the engine must match it bit for bit, in outputs and in all
 * state, whatever the block split and with or without wide vectors. Other tests predict a steady
 * tone's gain from the coefficient responses and check that Process allocates nothing.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "coefftable.h"
#include "highcomcalc.h"
#include "plaindecode.h"
#include "programme.h"

#include "alloccounter.h"

namespace {

struct TRow {
    int Bar;
    int Position;
    std::string Caption;
};

// Records every meter call in order, so tests can check the rows and the repaint flags of each
// block.
class TRecordingSink : public TMeterSink {
public:
    std::vector<TRow> Rows;
    std::vector<bool> Repaints;
    void SetReading(int Bar, int Position, std::string_view Caption) override {
        Rows.push_back({Bar, Position, std::string(Caption)});
    }
    void RepaintLabels(bool BandMeters) override { Repaints.push_back(BandMeters); }
};

// Only counts rows; TRecordingSink builds strings, which would spoil the allocation test.
class TCountingSink : public TMeterSink {
public:
    int Rows = 0;
    void SetReading(int, int, std::string_view) override { ++Rows; }
    void RepaintLabels(bool) override {}
};

// One block, 0.1 s at 44.1 kHz.
constexpr uint32_t Block44 = 4410;

TEST(HighComCalc, RefusedCallsTouchNothing) {
    std::vector<double> in(Block44, 0.5), out(Block44, 7.0);
    TRecordingSink sink;
    THighComCalc fresh;
    // A sink is attached to every decoder here, so any meter output from a refused call would
    // show.
    fresh.SetMeterSink(&sink);
    EXPECT_EQ(fresh.Process(in.data(), in.data(), out.data(), out.data(), Block44), 0u);

    THighComCalc e;
    e.SetMeterSink(&sink);
    e.Configure(44100, 2, 0);
    EXPECT_EQ(e.Process(in.data(), in.data(), out.data(), out.data(), 0), 0u);
    EXPECT_EQ(e.Process(nullptr, in.data(), out.data(), out.data(), Block44), 0u);
    EXPECT_EQ(e.Process(in.data(), in.data(), nullptr, out.data(), Block44), 0u);
    std::vector<double> big(Block44 + 1, 0.5), bigOut(Block44 + 1, 7.0);
    // The work arrays hold one block, so a call one sample longer is refused whole, and bigOut
    // stays untouched.
    EXPECT_EQ(e.Process(big.data(), big.data(), bigOut.data(), bigOut.data(), Block44 + 1), 0u)
        << "more than one block would run past the work arrays";
    EXPECT_EQ(bigOut, std::vector<double>(Block44 + 1, 7.0));
    THighComCalc noChannels;
    noChannels.SetMeterSink(&sink);
    noChannels.Configure(44100, 0, 0);
    EXPECT_EQ(noChannels.Process(in.data(), in.data(), out.data(), out.data(), Block44), 0u);

    for (double v : out)
        ASSERT_EQ(v, 7.0);
    // Refused calls also hand nothing to the meters.
    EXPECT_TRUE(sink.Rows.empty());
    EXPECT_TRUE(sink.Repaints.empty());
}

TEST(HighComCalc, PassThroughCopiesBitForBit) {
    // Arbitrary bit patterns, NaN payloads and denormals included.
    std::vector<uint64_t> bits(Block44);
    // A xorshift generator (shifts 13, 7, 17) gives arbitrary 64-bit patterns, which are copied
    // into doubles.
    uint64_t s = 88172645463325252ULL;
    for (auto& b : bits) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = s;
    }
    std::vector<double> inL(Block44), inR(Block44);
    std::memcpy(inL.data(), bits.data(), Block44 * sizeof(double));
    // The right channel gets the same patterns reversed, so a swap of channels would show.
    std::reverse(bits.begin(), bits.end());
    std::memcpy(inR.data(), bits.data(), Block44 * sizeof(double));

    struct {
        int32_t Mode, Channels;
        bool RightOut, CopiesLeft, CopiesRight;
    } cases[] = {{3, 2, true, true, true},  {-1, 2, true, true, true},  {3, 2, false, false, false},
                 {3, 1, true, true, false}, {7, 1, false, true, false}, {3, 3, true, false, false}};
    for (const auto& c : cases) {
        TRecordingSink sink;
        THighComCalc e;
        e.SetMeterSink(&sink);
        e.Configure(44100, c.Channels, c.Mode);
        std::vector<double> outL(Block44, 0.0), outR(Block44, 0.0);
        EXPECT_EQ(e.Process(inL.data(), inR.data(), outL.data(), c.RightOut ? outR.data() : nullptr,
                            Block44),
                  Block44);
        EXPECT_EQ(std::memcmp(outL.data(), inL.data(), Block44 * sizeof(double)) == 0, c.CopiesLeft)
            << "mode " << c.Mode << " channels " << c.Channels;
        EXPECT_EQ(std::memcmp(outR.data(), inR.data(), Block44 * sizeof(double)) == 0,
                  c.CopiesRight)
            << "mode " << c.Mode << " channels " << c.Channels;
        // When the left channel is not copied it must be left as it was, with nothing written.
        if (!c.CopiesLeft) {
            EXPECT_EQ(outL, std::vector<double>(Block44, 0.0));
        }
        // Copying modes never report to the meters.
        EXPECT_TRUE(sink.Rows.empty());
    }
}

TEST(HighComCalc, LevelIsStoredAsAFactor) {
    THighComCalc e;
    // Before any SetLevel the factor is that of −10 dB, computed by the same expression.
    EXPECT_EQ(e.Level(), std::pow(10.0, -10.0 / 20.0));
    e.SetLevel(0.0);
    EXPECT_EQ(e.Level(), 1.0);
    e.SetLevel(-20.0);
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, since pow(10, −1) need not give exactly
    // 0.1.
    EXPECT_DOUBLE_EQ(e.Level(), 0.1);
}

TEST(HighComCalc, ConfigureClearsStateAndSizesTheWorkArrays) {
    const TProgramme p = MakeProgramme(44100, 0.1, 1);
    std::vector<double> out(Block44);
    THighComCalc e;
    // Before Configure there are no work arrays.
    EXPECT_EQ(e.WorkBufLength(), 0u);
    EXPECT_EQ(e.WorkBuf(0), nullptr);
    e.Configure(44100, 1, 2);
    EXPECT_EQ(e.WorkBufLength(), 4410u);
    e.Process(p.Left.data(), nullptr, out.data(), nullptr, Block44);
    // This run leaves history in the sections, so the clearing checked below actually has
    // something to clear.
    ASSERT_NE(e.Section(0).y1, 0.0);

    struct {
        int32_t Rate, Mode;
        uint32_t Length;
    } cases[] = {{96000, 2, 9600}, {48000, 0, 4800}, {22050, 1, 9600}, {44100, 1, 4410}};
    for (const auto& c : cases) {
        e.Configure(c.Rate, 2, c.Mode);
        EXPECT_EQ(e.WorkBufLength(), c.Length) << c.Rate;
        for (int w = 0; w < THighComCalc::NumWorkBufs; ++w)
            EXPECT_NE(e.WorkBuf(w), nullptr);
        const int col = RateColumn(c.Rate);
        for (int s = 0; s < THighComCalc::NumSections; ++s) {
            const TLeadLagFilt& f = e.Section(s);
            // All five history values must be zero after Configure.
            EXPECT_EQ(f.x0 + f.x1 + f.y1 + f.x2 + f.y2, 0.0) << "section " << s;
            // A rate without a coefficient column loads the identity into each section: b0 and
            // gain 1, every other coefficient 0.
            if (col < 0) {
                EXPECT_TRUE(f.b0 == 1 && f.gain == 1 && f.b1 == 0 && f.a1 == 0 && f.b2 == 0 &&
                            f.a2 == 0)
                    << "section " << s << " should be the identity at " << c.Rate;
            }
        }
        if (col >= 0) {
            // Section 2 takes coefficient row 4 in the two-band mode and row 2 otherwise, from the
            // rate's column.
            EXPECT_EQ(e.Section(2).b0, HighComCoeffs[c.Mode == 2 ? 4 : 2][col][0]);
        }
        // The two-band mode has four rectifiers and the others two; each restarts at the 4.75
        // floor.
        for (int r = 0; r < (c.Mode == 2 ? 4 : 2); ++r)
            EXPECT_EQ(e.Rectifier(r).DetectorLevel, 4.75);
    }
}

// A run must not depend on what ran before it: after any earlier run (here
// a loud one that leaves the gain far from its start, cut short), a new
// Configure decodes exactly as a new engine does.
TEST(HighComCalc, EveryRunStartsAsAFreshEngine) {
    for (const int32_t mode : {0, 1, 2}) {
        // Loud from the first sample: the first threshold test is where an
        // earlier run's gain would show.
        TProgramme p = MakeProgramme(48000, 1.0, 7);
        // The first 4800 samples, 0.1 s at this rate, become a 1 kHz cosine at 0.5, loud from
        // sample 0.
        for (size_t i = 0; i < 4800; ++i)
            p.Left[i] = p.Right[i] = 0.5 * std::cos(2 * std::numbers::pi * 1000.0 * i / 48000.0);
        const uint32_t block = THighComCalc::BlockLength(48000);
        // Configure sits inside the lambda, so the fresh and the used engine both start each
        // decode by configuring.
        auto decode = [&](THighComCalc& e) {
            e.Configure(48000, 2, mode);
            std::vector<double> l(p.Left.size()), r(p.Left.size());
            for (size_t pos = 0; pos < l.size(); pos += block)
                e.Process(&p.Left[pos], &p.Right[pos], &l[pos], &r[pos], block);
            return std::make_pair(l, r);
        };
        THighComCalc fresh;
        const auto expected = decode(fresh);

        THighComCalc used;
        // The earlier run uses a different rate and the opposite mode (0 and 2 swap, 1 stays) with
        // a constant 0.9 input.
        used.Configure(96000, 2, 2 - mode);
        std::vector<double> loud(3000, 0.9), sink(3000);
        used.Process(loud.data(), loud.data(), sink.data(), sink.data(), 3000);
        const THighComCalc pristine;
        // A default-constructed engine gives the unused gain, so this confirms the earlier run
        // really moved it.
        ASSERT_NE(used.Rectifier(0).LastGainDb, pristine.Rectifier(0).LastGainDb);
        const auto again = decode(used);
        EXPECT_EQ(std::memcmp(again.first.data(), expected.first.data(),
                              expected.first.size() * sizeof(double)),
                  0)
            << "mode " << mode;
        EXPECT_EQ(std::memcmp(again.second.data(), expected.second.data(),
                              expected.second.size() * sizeof(double)),
                  0)
            << "mode " << mode;
    }
}

// A level per channel decodes each channel as a mono decode at its own level
// would; equal levels are SetLevel's bits.
TEST(HighComCalc, ChannelLevelsActLikeTwoMonoDecodes) {
    const TProgramme p = MakeProgramme(44100, 0.5, 9);
    const size_t n = p.Left.size();
    for (const int32_t mode : {0, 1, 2}) {
        // Decodes one channel as a mono engine at its own level, in blocks of at most one block
        // length.
        auto mono = [&](const std::vector<double>& In, double Db) {
            THighComCalc e;
            e.SetLevel(Db);
            e.Configure(44100, 1, mode);
            std::vector<double> out(n);
            for (size_t pos = 0; pos < n; pos += Block44)
                e.Process(&In[pos], nullptr, &out[pos], nullptr,
                          static_cast<uint32_t>(std::min<size_t>(Block44, n - pos)));
            return out;
        };
        auto stereo = [&](THighComCalc& e) {
            e.Configure(44100, 2, mode);
            std::vector<double> l(n), r(n);
            for (size_t pos = 0; pos < n; pos += Block44) {
                const auto c = static_cast<uint32_t>(std::min<size_t>(Block44, n - pos));
                e.Process(&p.Left[pos], &p.Right[pos], &l[pos], &r[pos], c);
            }
            return std::make_pair(l, r);
        };
        THighComCalc apart;
        // Different levels for left and right, each matched against a mono decode at that level.
        apart.SetChannelLevels(-14.2, -6.0);
        const auto [l, r] = stereo(apart);
        EXPECT_EQ(l, mono(p.Left, -14.2)) << mode;
        EXPECT_EQ(r, mono(p.Right, -6.0)) << mode;

        THighComCalc shared, pair;
        shared.SetLevel(-8.3);
        pair.SetChannelLevels(-8.3, -8.3);
        // Equal per-channel levels must give the same bits as one shared SetLevel.
        EXPECT_EQ(stereo(shared), stereo(pair)) << mode;
    }
}

TEST(HighComCalc, SilenceStaysSilent) {
    for (int32_t mode : {0, 1, 2}) {
        THighComCalc e;
        e.Configure(48000, 2, mode);
        // Outputs start at 1.0 so each block must overwrite every sample with zero.
        std::vector<double> zero(4800, 0.0), outL(4800, 1.0), outR(4800, 1.0);
        for (int block = 0; block < 5; ++block) {
            ASSERT_EQ(e.Process(zero.data(), zero.data(), outL.data(), outR.data(), 4800), 4800u);
            for (size_t i = 0; i < zero.size(); ++i)
                ASSERT_TRUE(outL[i] == 0.0 && outR[i] == 0.0) << "mode " << mode;
        }
    }
}

// At a rate without coefficients every section passes its input through, so
// the output is the scaled input divided by the rectifiers' gains.
TEST(HighComCalc, UnknownRateDividesByTheGainOnly) {
    const TProgramme p = MakeProgramme(22050, 0.2, 5);
    const uint32_t n = 4410;
    for (int32_t mode : {0, 2}) {
        THighComCalc e;
        e.Configure(22050, 1, mode);
        // Copies of the rectifiers right after Configure, stepped below in sample order to replay
        // what the engine's rectifiers saw.
        TControlGlr r0 = e.Rectifier(0), r1 = e.Rectifier(1);
        std::vector<double> out(n);
        e.Process(p.Left.data(), nullptr, out.data(), nullptr, n);
        const double L = e.Level();
        for (uint32_t i = 0; i < n; ++i) {
            // With identity sections, the rectifiers see the input divided by the level factor.
            const double x = p.Left[i] / L;
            // Each rectifier takes the absolute value, one call per sample, and its returned gain
            // divides that same sample.
            const double g0 = r0.ProcessSample(std::fabs(x));
            const double expected =
                mode == 2 ? (x / g0 + x / r1.ProcessSample(std::fabs(x))) * L : x / g0 * L;
            ASSERT_EQ(out[i], expected) << "mode " << mode << " sample " << i;
        }
    }
}

// The engine against the plain per-sample loop: every rate, mode and channel
// layout, blocks of varying size and a level change between blocks.
struct TDecodeCase {
    int32_t Rate, Mode, Channels;
};

std::string ChannelsName(int32_t Channels) {
    // Used in test names and failure messages; layouts other than 1 and 2 channels show their
    // count.
    return Channels == 1 ? "Mono" : Channels == 2 ? "Stereo" : std::to_string(Channels) + "Ch";
}

void PrintTo(const TDecodeCase& C, std::ostream* Os) {
    *Os << C.Rate << " Hz, mode " << C.Mode << ", " << ChannelsName(C.Channels);
}

class EngineMatchesPlainLoop : public testing::TestWithParam<TDecodeCase> {};

// Compares bits: unlike ==, it tells −0.0 from +0.0 and tells NaN payloads apart.
bool SameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// An engine section against the reference's section of the same number:
// coefficients as loaded, history as left by the last sample.
void ExpectSameSection(const TLeadLagFilt& E, const TPlainDecoder::TSectionState& P, int Index) {
    // The engine's coefficient order b0, gain, b1, a1, b2, a2 matches Coeffs[0..5] of the
    // reference, the same layout Response reads.
    const double engine[] = {E.b0, E.gain, E.b1, E.a1, E.b2, E.a2, E.x1, E.y1, E.x2, E.y2};
    const double plain[] = {P.Coeffs[0], P.Coeffs[1], P.Coeffs[2], P.Coeffs[3], P.Coeffs[4],
                            P.Coeffs[5], P.x1,        P.y1,        P.x2,        P.y2};
    for (size_t k = 0; k < std::size(engine); ++k)
        EXPECT_TRUE(SameBits(engine[k], plain[k])) << "section " << Index << " field " << k;
    // After a sample, x0 must hold the same bits as x1.
    EXPECT_TRUE(SameBits(E.x0, E.x1)) << "section " << Index;
}

TEST_P(EngineMatchesPlainLoop, BitForBitInAnyBlockSizes) {
    const TDecodeCase c = GetParam();
    // Three seconds of material, with the rate and mode as the third argument so each case gets
    // different material.
    const TProgramme p = MakeProgramme(c.Rate, 3.0, static_cast<uint32_t>(c.Rate + c.Mode));
    const size_t n = p.Left.size();
    const uint32_t block = THighComCalc::BlockLength(c.Rate);
    const bool stereo = c.Channels == 2;

    // Reference: the plain loop in full blocks.
    TPlainDecoder plain(c.Rate, c.Channels, c.Mode);
    std::vector<double> pl(n), pr(n, 0.0);
    for (size_t pos = 0, k = 0; pos < n; pos += block, ++k) {
        // The level is −10 dB for the first ten blocks and −3.5 dB after, set per block.
        plain.SetLevelFactor(std::pow(10.0, (k < 10 ? -10.0 : -3.5) / 20.0));
        const auto cnt = static_cast<uint32_t>(std::min<size_t>(block, n - pos));
        plain.Process(&p.Left[pos], stereo ? &p.Right[pos] : nullptr, &pl[pos],
                      stereo ? &pr[pos] : nullptr, cnt);
    }

    // Engine: one full-size pass, and several in odd-sized blocks; with and
    // without the wide vectors where the processor has them.
    struct TPass {
        uint32_t Stride;
        bool Wide;
    };
    // Block-sized passes with and without wide vectors, then strides of 1, 7, 1000 and one less
    // than the block length.
    for (const TPass pass : {TPass{block, true}, TPass{block, false}, TPass{1u, true},
                             TPass{7u, false}, TPass{1000u, true}, TPass{block - 1, true}}) {
        const uint32_t stride = pass.Stride;
        // The wide-vector switch is shared by every engine, so it is set before the engine is
        // built and reset after the pass.
        THighComCalc::SetWideVectors(pass.Wide);
        THighComCalc e;
        e.Configure(c.Rate, c.Channels, c.Mode);
        std::vector<double> el(n), er(n, 0.0);
        size_t pos = 0;
        for (size_t k = 0; pos < n; ++k) {
            // The level changes at the same sample as in the reference.
            const size_t end = std::min({n, pos + stride, (pos / block + 1) * block});
            // Setting the level before every call is harmless, since the value changes only at
            // block 10.
            e.SetLevel(pos / block < 10 ? -10.0 : -3.5);
            const auto cnt = static_cast<uint32_t>(end - pos);
            ASSERT_EQ(e.Process(&p.Left[pos], stereo ? &p.Right[pos] : nullptr, &el[pos],
                                stereo ? &er[pos] : nullptr, cnt),
                      cnt);
            pos = end;
        }
        // Reset before the fatal comparisons, so a failed pass does not leave the narrow path on
        // for later tests.
        THighComCalc::SetWideVectors(true);
        ASSERT_EQ(std::memcmp(el.data(), pl.data(), n * sizeof(double)), 0)
            << "stride " << stride << " wide " << pass.Wide;
        ASSERT_EQ(std::memcmp(er.data(), pr.data(), n * sizeof(double)), 0)
            << "stride " << stride << " wide " << pass.Wide;
        // Beyond the output, all the rectifier and section state must match, so later blocks would
        // also agree.
        for (int r = 0; r < THighComCalc::NumRectifiers; ++r) {
            EXPECT_TRUE(SameBits(e.Rectifier(r).LastGainDb, plain.Rectifier(r).LastGainDb)) << r;
            EXPECT_TRUE(SameBits(e.Rectifier(r).LastGain, plain.Rectifier(r).LastGain)) << r;
            EXPECT_TRUE(SameBits(e.Rectifier(r).DetectorLevel, plain.Rectifier(r).DetectorLevel))
                << r;
            EXPECT_EQ(e.Rectifier(r).HoldCounter, plain.Rectifier(r).HoldCounter) << r;
            EXPECT_EQ(e.Rectifier(r).RampCounter, plain.Rectifier(r).RampCounter) << r;
        }
        for (int s = 0; s < THighComCalc::NumSections; ++s)
            ExpectSameSection(e.Section(s), plain.Section(s), s);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesModesChannels, EngineMatchesPlainLoop,
                         testing::Values(TDecodeCase{44100, 0, 2}, TDecodeCase{44100, 1, 2},
                                         TDecodeCase{44100, 2, 2}, TDecodeCase{48000, 0, 1},
                                         TDecodeCase{48000, 1, 2}, TDecodeCase{48000, 2, 1},
                                         TDecodeCase{96000, 1, 1}, TDecodeCase{96000, 2, 2},
                                         TDecodeCase{22050, 2, 2}),
                         [](const auto& info) {
                             return "Rate" + std::to_string(info.param.Rate) + "_Mode" +
                                    std::to_string(info.param.Mode) + "_" +
                                    ChannelsName(info.param.Channels);
                         });

TEST(HighComCalc, MissingRightInputDecodesLeftAndWritesBothMeters) {
    const TProgramme p = MakeProgramme(44100, 0.1, 9);
    THighComCalc e;
    e.Configure(44100, 2, 0);
    TPlainDecoder plain(44100, 2, 0);
    TRecordingSink sink;
    e.SetMeterSink(&sink);
    std::vector<double> outL(Block44), outR(Block44, 3.0), pl(Block44);
    // Stereo is configured, but the right input is null: the left is decoded and the whole block
    // is still reported.
    EXPECT_EQ(e.Process(p.Left.data(), nullptr, outL.data(), outR.data(), Block44), Block44);
    plain.Process(p.Left.data(), nullptr, pl.data(), nullptr, Block44);
    EXPECT_EQ(outL, pl);
    // The right output is never written; its 3.0 marker remains.
    EXPECT_EQ(outR, std::vector<double>(Block44, 3.0));
    ASSERT_EQ(sink.Rows.size(), 2u);
    EXPECT_EQ(sink.Rows[0].Bar, 1);
    // Both channels' meters are still written: bar 1 for the left rectifier and bar 3 for the
    // right.
    EXPECT_EQ(sink.Rows[1].Bar, 3);
}

// After each decoded block the rows go out in table order, then one repaint.
TEST(HighComCalc, MeterHandOffRowsAndOrder) {
    struct {
        int32_t Mode, Channels;
        std::vector<int> Bars, Rectifiers;
        std::vector<double> Offsets;
    } cases[] = {
        {0, 2, {1, 3}, {0, 1}, {0.3, 0.3}},
        {1, 1, {1, 3}, {0, 1}, {0.3, 0.3}},
        {2, 2, {1, 2, 3, 4}, {0, 1, 2, 3}, {4.4, 0.8, 4.4, 0.8}},
        {2, 1, {1, 2, 3, 4}, {0, 1, 2, 3}, {4.4, 0.8, 4.4, 0.8}},
    };
    const TProgramme p = MakeProgramme(44100, 0.5, 11);
    for (const auto& c : cases) {
        THighComCalc e;
        TRecordingSink sink;
        e.SetMeterSink(&sink);
        e.Configure(44100, c.Channels, c.Mode);
        std::vector<double> outL(Block44), outR(Block44);
        // Only whole blocks are run; the rows are cleared before each, so after the loop the sink
        // holds the last block's rows.
        for (uint32_t pos = 0; pos + Block44 <= p.Left.size(); pos += Block44) {
            sink.Rows.clear();
            sink.Repaints.clear();
            e.Process(&p.Left[pos], &p.Right[pos], outL.data(), outR.data(), Block44);
            ASSERT_EQ(sink.Rows.size(), c.Bars.size());
            // Exactly one repaint per block, with true only in the two-band mode.
            ASSERT_EQ(sink.Repaints, std::vector<bool>{c.Mode == 2});
            for (size_t k = 0; k < c.Bars.size(); ++k) {
                const double reading = e.Rectifier(c.Rectifiers[k]).GainDb() - c.Offsets[k];
                char buf[32];
                EXPECT_EQ(sink.Rows[k].Bar, c.Bars[k]);
                // The position truncates the reading towards zero, and the caption comes from
                // MeterCaption on the same reading.
                EXPECT_EQ(sink.Rows[k].Position, static_cast<int>(std::trunc(reading)));
                EXPECT_EQ(sink.Rows[k].Caption, MeterCaption(reading, buf));
            }
        }
        if (c.Channels == 1) {
            // The idle right-channel rectifiers still show what Init left: 12 dB.
            const size_t first = c.Mode == 2 ? 2 : 1;
            // Init leaves LastGainDb at 12, so the readings are −12.3, −16.4 and −12.8. Positions
            // truncate while these captions round, so −12.8 sits at −12 but reads "−13.0 dB".
            EXPECT_EQ(sink.Rows[first].Caption, c.Mode == 2 ? "-16.0 dB" : "-12.0 dB");
            EXPECT_EQ(sink.Rows[first].Position, c.Mode == 2 ? -16 : -12);
            if (c.Mode == 2) {
                EXPECT_EQ(sink.Rows[3].Caption, "-13.0 dB");
                EXPECT_EQ(sink.Rows[3].Position, -12);
            }
        }
    }
}

// Gain of a coefficient set at frequency f, with its output gain.
double Response(const TCoeffSet& c, double f, double Rate) {
    // z1 is z⁻¹ on the unit circle at frequency f.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / Rate);
    const auto num = c[0] + c[2] * z1 + c[4] * z1 * z1;
    const auto den = 1.0 + c[3] * z1 + c[5] * z1 * z1;
    // Magnitude of (c0 + c2·z⁻¹ + c4·z⁻²) / (1 + c3·z⁻¹ + c5·z⁻²), times the output gain c1.
    return std::abs(num / den) * c[1];
}

// The detector is a feedback loop that drives input times gain towards 1: on
// a steady tone the gain settles at the reciprocal of the control signal's
// peak, as long as that lies within the gain law's range.
TEST(HighComCalc, SteadyToneSettlesWhereTheGainLawPredicts) {
    struct {
        int32_t Mode;
        double Freq, Amplitude;
        std::vector<int> Rows; // control-path rows from the input to the rectifier
    } cases[] = {
        {0, 1000.0, 0.3, {0, 2}}, {1, 3000.0, 0.1, {0, 2}}, {2, 1000.0, 0.5, {0, 3, 5, 8}}};
    for (const auto& c : cases) {
        THighComCalc e;
        e.Configure(44100, 1, c.Mode);
        std::vector<double> in(Block44), out(Block44);
        // Forty blocks, 4 s of tone, with the phase continuing across blocks, so the detector has
        // settled.
        for (int block = 0; block < 40; ++block) {
            for (uint32_t i = 0; i < Block44; ++i)
                in[i] = c.Amplitude *
                        std::sin(2.0 * std::numbers::pi * c.Freq * (block * Block44 + i) / 44100.0);
            e.Process(in.data(), nullptr, out.data(), nullptr, Block44);
        }
        // The rectifier works on the input divided by the level factor; for mode 0 at the default
        // −10 dB, 0.3 / 0.3162 ≈ 0.949 before the filters.
        double peak = c.Amplitude / e.Level();
        // Coefficient column 0 at each control-path row, multiplied in order from the input to the
        // rectifier.
        for (int row : c.Rows)
            peak *= Response(HighComCoeffs[row][0], c.Freq, 44100.0);
        // The gain factor settles at 1 / peak, which the meter shows as the peak in dB.
        const double predictedDb = 20.0 * std::log10(peak);
        // These guards keep the prediction inside the gain law's range (−14 to 13.5 dB as GainDb
        // reports it), where the loop can settle at the tone's peak.
        ASSERT_GT(predictedDb, -11.0);
        ASSERT_LT(predictedDb, 13.0);
        // 0.3 dB of tolerance covers the ripple left in the detector on a steady tone.
        EXPECT_NEAR(e.Rectifier(0).GainDb(), predictedDb, 0.3) << "mode " << c.Mode;
    }
}

TEST(HighComCalc, ProcessAllocatesNothing) {
    const TProgramme p = MakeProgramme(96000, 0.5, 13);
    for (int32_t mode : {0, 1, 2, 3}) {
        for (int32_t channels : {1, 2}) {
            THighComCalc e;
            // The counting sink keeps meter output in the loop without allocating, which a
            // recording sink would do.
            TCountingSink sink;
            e.SetMeterSink(&sink);
            e.Configure(96000, channels, mode);
            std::vector<double> outL(9600), outR(9600);
            // Counted only around Process, after Configure and the output vectors have allocated.
            const long before = AllocationCount();
            for (uint32_t pos = 0; pos + 9600 <= p.Left.size(); pos += 9600)
                e.Process(&p.Left[pos], &p.Right[pos], outL.data(), outR.data(), 9600);
            EXPECT_EQ(AllocationCount() - before, 0) << "mode " << mode;
            // Meters are written only in the decoding modes 0 to 2; mode 3 copies and reports
            // nothing.
            EXPECT_EQ(sink.Rows > 0, mode <= 2);
        }
    }
}

} // namespace
