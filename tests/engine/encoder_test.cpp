// The encoder as the decoder sees it: a fresh decoder, run in 0.1 s blocks
// as the decode run does, must give back what was encoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "TestNames.h"
#include "TestSignal.h"
#include "coefftable.h"
#include "decodestep.h"
#include "highcomcalc.h"
#include "highcomencoder.h"
#include "programme.h"

#include "alloccounter.h"

namespace {

// Mode numbers as passed to Configure. Mode 2 uses the two-band chain and the others that decode
// use the single-band chain; 3, like any value outside 0..2 tested below, makes both coders copy.
constexpr int32_t EarlyMode = 0;
constexpr int32_t LaterMode = 1;
constexpr int32_t TwoBandMode = 2;
constexpr int32_t PassThrough = 3;

struct TStereo {
    std::vector<double> Left, Right;
};

enum class TSignal { Programme, Bursts, Sweep };

// Names each signal in failure messages and test names; "?" covers values outside the enum.
const char* SignalName(TSignal S) {
    switch (S) {
    case TSignal::Programme:
        return "Programme";
    case TSignal::Bursts:
        return "Bursts";
    case TSignal::Sweep:
        return "Sweep";
    }
    return "?";
}

// One second or so of each: programme material at its own levels; tone
// bursts rising to -3 dBFS, low on the left and high on the right; sweeps
// over the whole band, loud on the left and quiet on the right.
TStereo MakeSignal(TSignal S, uint32_t Rate) {
    // Burst levels in dBFS, rising, used for both channels.
    const std::vector<double> levels = {-40, -20, -10, -3};
    switch (S) {
    case TSignal::Programme: {
        TProgramme p = MakeProgramme(Rate, 1.0, 11);
        return {std::move(p.Left), std::move(p.Right)};
    }
    case TSignal::Bursts:
        return {ToneBursts(Rate, 1000, levels, 0.15, 0.1),
                ToneBursts(Rate, 10000, levels, 0.15, 0.1)};
    case TSignal::Sweep:
        return {LogSweep(Rate, 20, 20000, -3, 1.0), LogSweep(Rate, 20, 20000, -20, 1.0)};
    }
    // Only reached for a value outside the enum, which yields two empty channels.
    return {};
}

// Anything with the engine's Process, in 0.1 s blocks.
template <class TCoder> void RunInBlocks(TCoder& Coder, const TStereo& In, TStereo& Out) {
    const size_t n = In.Left.size();
    // The block length depends only on the rate (4410 at 44.1 kHz in these tests), and the last
    // block of a signal may be shorter.
    const uint32_t block = THighComCalc::BlockLength(Coder.SampleRate());
    Out.Left.assign(n, 0.0);
    Out.Right.assign(n, 0.0);
    for (size_t pos = 0; pos < n; pos += block) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(block, n - pos));
        // A fatal assertion here returns only from this helper, so the calling test goes on with
        // whatever output was written.
        ASSERT_EQ(
            Coder.Process(&In.Left[pos], &In.Right[pos], &Out.Left[pos], &Out.Right[pos], count),
            count);
    }
}

// The first difference in the state that the two hold, or "" when they hold the same bits.
std::string StateDifference(const THighComEncoder& Encoder, const THighComCalc& Decoder) {
    for (int i = 0; i < THighComCalc::NumSections; ++i) {
        // Compares with !=, so +0.0 and −0.0 count as the same, while a NaN in either side always
        // counts as a difference.
        const TLeadLagFilt a = Encoder.Section(i), &b = Decoder.Section(i);
        if (a.x0 != b.x0 || a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2)
            return "section " + std::to_string(i);
    }
    for (int i = 0; i < THighComCalc::NumRectifiers; ++i) {
        const TControlGlr a = Encoder.Rectifier(i), &b = Decoder.Rectifier(i);
        // These are the rectifier fields that drive the next sample; a mismatch in any of them
        // means the decoder would continue differently from the encoder.
        if (a.DetectorLevel != b.DetectorLevel || a.LastGain != b.LastGain ||
            a.LastGainDb != b.LastGainDb || a.HoldCounter != b.HoldCounter ||
            a.RampCounter != b.RampCounter || a.RampStep != b.RampStep)
            return "rectifier " + std::to_string(i);
    }
    return "";
}

struct TRoundTripCase {
    int32_t Mode;
    int32_t Rate;
    double LevelDb;
    TSignal Signal;
};

// gtest calls PrintTo to show a parameter when a case fails.
void PrintTo(const TRoundTripCase& C, std::ostream* Os) {
    *Os << "mode " << C.Mode << ", " << C.Rate << " Hz, " << NumberText(C.LevelDb) << " dB, "
        << SignalName(C.Signal);
}

// Bounds found on this material, with room: jump samples per second and
// channel by signal (at most 17.5 on programme, 198 on bursts and 267 on
// sweeps, whose steady tones cross the detector's threshold every cycle),
// and the error of a jump sample (at most 6.6e-4; a gap of the map is a
// few thousandths of the band's level).
double JumpsPerSecondBound(TSignal S) {
    switch (S) {
    case TSignal::Programme:
        return 40.0;
    case TSignal::Bursts:
        return 300.0;
    case TSignal::Sweep:
        return 400.0;
    }
    return 0.0;
}
// A jump sample must decode within 1e-3 of the input, above the 6.6e-4 seen on this material.
constexpr double JumpErrorBound = 1e-3;

class EncoderRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(EncoderRoundTrip, DecodesBackToTheInput) {
    const TRoundTripCase c = GetParam();
    const TStereo x = MakeSignal(c.Signal, c.Rate);
    TStereo e, d;
    THighComEncoder encoder;
    // The level is set before Configure on both sides, and both use the same rate, channel count
    // and mode, so the decoder sees what the encoder assumed.
    encoder.SetLevel(c.LevelDb);
    encoder.Configure(c.Rate, 2, c.Mode);
    RunInBlocks(encoder, x, e);
    THighComCalc decoder;
    decoder.SetLevel(c.LevelDb);
    decoder.Configure(c.Rate, 2, c.Mode);
    // The decoder runs on the encoded output in the same block sizes; its output d is compared
    // with the original x.
    RunInBlocks(decoder, e, d);

    uint64_t missed = 0;
    double largest = 0.0, largestExact = 0.0;
    // std::tie yields tuples of references, so each pass binds to the vectors themselves and
    // nothing is copied.
    for (const auto& [in, out] : {std::tie(x.Left, d.Left), std::tie(x.Right, d.Right)}) {
        for (size_t i = 0; i < in.size(); ++i) {
            const double error = std::fabs(out[i] - in[i]);
            // A sample above ExactTolerance is a jump sample; all others make up the exact set,
            // whose worst error is checked separately.
            if (error > THighComEncoder::ExactTolerance) {
                ++missed;
                largest = std::max(largest, error);
            } else {
                largestExact = std::max(largestExact, error);
            }
        }
    }
    // Seconds of signal, for turning the count into a rate per second.
    const double seconds = static_cast<double>(x.Left.size()) / c.Rate;
    // The encoder counts exactly the samples the decoder misses, and knows by how much.
    EXPECT_EQ(encoder.JumpSamples(), missed);
    // Exact equality: the encoder must have computed the very same decode error that the decoder
    // produced here.
    EXPECT_EQ(encoder.LargestJumpError(), largest);
    // Above 96 kHz a tone's crossing of the threshold spans more samples: the
    // share of jump samples, not their number per second, stays as at 96 kHz.
    const double rateScale = std::max(1.0, c.Rate / 96000.0);
    // For example, 500 misses over 1.0 s of stereo is 250 per channel-second, within the 400
    // allowed for sweeps but not the 40 allowed for programme material.
    EXPECT_LE(static_cast<double>(missed) / seconds / 2, JumpsPerSecondBound(c.Signal) * rateScale);
    EXPECT_LT(largest, JumpErrorBound);
    // Samples outside the jump set must be solved to about 1e-14.
    EXPECT_LE(largestExact, 1e-14) << "solved to a few units in the last place";
    // After the whole run, every section and rectifier must hold the same values in encoder and
    // decoder.
    EXPECT_EQ(StateDifference(encoder, decoder), "");
}

std::vector<TRoundTripCase> RoundTripCases() {
    // Every mode, rate, level and signal: 3 × 3 × 3 = 27 cases for each entry of DecodeRates.
    std::vector<TRoundTripCase> cases;
    for (const int32_t mode : {EarlyMode, LaterMode, TwoBandMode})
        for (const int32_t rate : DecodeRates)
            for (const double db : {-20.0, -10.0, 0.0})
                for (const TSignal s : {TSignal::Programme, TSignal::Bursts, TSignal::Sweep})
                    cases.push_back({mode, rate, db, s});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ModesRatesLevelsSignals, EncoderRoundTrip,
                         testing::ValuesIn(RoundTripCases()), [](const auto& Info) {
                             const TRoundTripCase& c = Info.param;
                             // Test names must differ for every case, so all four fields appear in
                             // the name.
                             return "Mode" + std::to_string(c.Mode) + "_" + std::to_string(c.Rate) +
                                    "Hz_" + NameText(c.LevelDb) + "dB_" + SignalName(c.Signal);
                         });

// The per-sample chains hold the engine's own operations: fed the same
// samples, they give the engine's output bits.
struct TStepCase {
    int32_t Mode;
    int32_t Rate;
    double LevelDb;
};

void PrintTo(const TStepCase& C, std::ostream* Os) {
    *Os << "mode " << C.Mode << ", " << C.Rate << " Hz, " << NumberText(C.LevelDb) << " dB";
}

class DecodeStepMatchesEngine : public testing::TestWithParam<TStepCase> {};

// Decodes one channel sample by sample from a copy of the freshly configured engine's chain,
// passing the engine's level factor at each step.
template <class TChain>
std::vector<double> DecodeBySteps(const THighComCalc& Fresh, int Channel,
                                  const std::vector<double>& In) {
    // ChainOf copies the state as it stands, so Fresh must not have processed anything yet.
    TChain chain = ChainOf<TChain>(Fresh, Channel);
    std::vector<double> out(In.size());
    for (size_t i = 0; i < In.size(); ++i)
        out[i] = DecodeStep(chain, In[i], Fresh.Level());
    return out;
}

TEST_P(DecodeStepMatchesEngine, BitForBit) {
    const TStepCase c = GetParam();
    const TProgramme p = MakeProgramme(c.Rate, 1.0, 5);
    const TStereo in{p.Left, p.Right};
    THighComCalc engine;
    engine.SetLevel(c.LevelDb);
    engine.Configure(c.Rate, 2, c.Mode);
    // fresh is the same object as engine. Both chains are taken from it before RunInBlocks runs
    // the engine, which is why the step decodes come first.
    const THighComCalc& fresh = engine;
    std::vector<double> stepsLeft, stepsRight;
    // The two-band mode needs the two-band chain; modes 0 and 1 share the single-band one.
    if (c.Mode == TwoBandMode) {
        stepsLeft = DecodeBySteps<TTwoBandChain>(fresh, 0, in.Left);
        stepsRight = DecodeBySteps<TTwoBandChain>(fresh, 1, in.Right);
    } else {
        stepsLeft = DecodeBySteps<TSingleBandChain>(fresh, 0, in.Left);
        stepsRight = DecodeBySteps<TSingleBandChain>(fresh, 1, in.Right);
    }
    TStereo out;
    RunInBlocks(engine, in, out);
    // memcmp compares bits, so even a −0.0 against +0.0 or a differing NaN payload fails.
    const size_t bytes = in.Left.size() * sizeof(double);
    EXPECT_EQ(std::memcmp(stepsLeft.data(), out.Left.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(stepsRight.data(), out.Right.data(), bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ModesRates, DecodeStepMatchesEngine,
    testing::Values(TStepCase{EarlyMode, 44100, -10}, TStepCase{EarlyMode, 96000, 0},
                    TStepCase{LaterMode, 48000, -20}, TStepCase{LaterMode, 44100, -3.7},
                    TStepCase{TwoBandMode, 44100, -10}, TStepCase{TwoBandMode, 48000, 0},
                    TStepCase{TwoBandMode, 96000, -20}),
    [](const auto& Info) {
        return "Mode" + std::to_string(Info.param.Mode) + "_" + std::to_string(Info.param.Rate) +
               "Hz_" + NameText(Info.param.LevelDb) + "dB";
    });

// At a jump sample no input at all decodes closer to the target: a plain
// search of the decoder's map around the encoded sample, at every scale,
// finds nothing nearer than the encoder's choice. Early in the first sweep
// the map turns back inside a piece, and only there reaches the target.
class JumpSample : public testing::TestWithParam<TRoundTripCase> {};

template <class TChain> void CheckJumpsAreNearest(const TRoundTripCase& C) {
    const std::vector<double> x = MakeSignal(C.Signal, C.Rate).Left;
    std::vector<double> e(x.size());
    THighComEncoder encoder;
    encoder.SetLevel(C.LevelDb);
    // Mono: one channel and null right pointers.
    encoder.Configure(C.Rate, 1, C.Mode);
    // The whole left signal is encoded in one call.
    encoder.Process(x.data(), nullptr, e.data(), nullptr, static_cast<uint32_t>(x.size()));
    // Without jump samples the search below would check nothing, so the case is refused up front.
    ASSERT_GT(encoder.JumpSamples(), 0u) << "the case should have jump samples";

    THighComCalc fresh;
    fresh.SetLevel(C.LevelDb);
    fresh.Configure(C.Rate, 1, C.Mode);
    TChain chain = ChainOf<TChain>(fresh, 0);
    uint64_t checked = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // The state before sample i, so every trial decode starts from where the decoder stood.
        const TChain before = chain;
        // Advancing the real chain with the encoded sample keeps it on the decoder's path for the
        // following samples.
        const double error = std::fabs(DecodeStep(chain, e[i], fresh.Level()) - x[i]);
        if (error <= THighComEncoder::ExactTolerance)
            continue;
        ++checked;
        double nearest = error;
        // Five scales, each with 2001 evenly spaced candidates, 10005 trial decodes per jump
        // sample in all.
        for (const double width : {1e-9, 1e-6, 1e-3, 1.0, 10.0}) {
            for (int j = -1000; j <= 1000; ++j) {
                TChain trial = before;
                // At width 1e-9 the candidates are 1e-12 apart; at width 10 they span ±10 in steps
                // of 0.01.
                const double candidate = e[i] + width * j / 1000;
                nearest = std::min(nearest,
                                   std::fabs(DecodeStep(trial, candidate, fresh.Level()) - x[i]));
            }
        }
        // Allows 1e-12 of slack, so a tie with the encoder's choice up to rounding passes.
        EXPECT_GE(nearest, error - 1e-12) << "sample " << i;
        EXPECT_LE(error, encoder.LargestJumpError());
    }
    // The samples found here must be exactly the ones the encoder counted.
    EXPECT_EQ(checked, encoder.JumpSamples());
}

TEST_P(JumpSample, NothingDecodesNearer) {
    if (GetParam().Mode == TwoBandMode)
        CheckJumpsAreNearest<TTwoBandChain>(GetParam());
    else
        CheckJumpsAreNearest<TSingleBandChain>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, JumpSample,
                         testing::Values(TRoundTripCase{EarlyMode, 44100, -20, TSignal::Sweep},
                                         TRoundTripCase{LaterMode, 44100, -10, TSignal::Sweep},
                                         TRoundTripCase{TwoBandMode, 44100, -20, TSignal::Sweep},
                                         TRoundTripCase{TwoBandMode, 48000, 0, TSignal::Programme}),
                         [](const auto& Info) {
                             const TRoundTripCase& c = Info.param;
                             return "Mode" + std::to_string(c.Mode) + "_" + std::to_string(c.Rate) +
                                    "Hz_" + NameText(c.LevelDb) + "dB_" + SignalName(c.Signal);
                         });

TEST(HighComEncoder, SplitBlocksGiveTheSameBits) {
    const TProgramme p = MakeProgramme(48000, 1.0, 3);
    const auto n = static_cast<uint32_t>(p.Left.size());
    std::vector<double> wholeL(n), wholeR(n);
    THighComEncoder whole;
    whole.Configure(48000, 2, TwoBandMode);
    // The encoder takes the whole signal in one call and reports every sample as processed.
    ASSERT_EQ(whole.Process(p.Left.data(), p.Right.data(), wholeL.data(), wholeR.data(), n), n);
    // Chunks of one sample, a prime length, a size that does not divide the block length, and the
    // block length itself; each must reproduce the whole-call bits.
    for (const uint32_t chunk : {1u, 7u, 1000u, 4800u}) {
        std::vector<double> l(n), r(n);
        THighComEncoder split;
        split.Configure(48000, 2, TwoBandMode);
        for (uint32_t pos = 0; pos < n; pos += chunk) {
            const uint32_t count = std::min(chunk, n - pos);
            split.Process(&p.Left[pos], &p.Right[pos], &l[pos], &r[pos], count);
        }
        EXPECT_EQ(std::memcmp(l.data(), wholeL.data(), n * sizeof(double)), 0) << chunk;
        EXPECT_EQ(std::memcmp(r.data(), wholeR.data(), n * sizeof(double)), 0) << chunk;
        // The jump count must not depend on how the input is split.
        EXPECT_EQ(split.JumpSamples(), whole.JumpSamples()) << chunk;
    }
}

TEST(HighComEncoder, ConfigureStartsAfresh) {
    const TProgramme p = MakeProgramme(44100, 0.5, 9);
    const auto n = static_cast<uint32_t>(p.Left.size());
    std::vector<double> fresh(n), again(n), scratch(n);
    THighComEncoder first;
    first.Configure(44100, 1, EarlyMode);
    first.Process(p.Left.data(), nullptr, fresh.data(), nullptr, n);

    THighComEncoder used;
    // A different rate, channel layout and mode, so leftover state would show in the second run.
    used.Configure(96000, 1, TwoBandMode);
    used.Process(p.Right.data(), nullptr, scratch.data(), nullptr, n);
    // Ensures the earlier run left counters that Configure has to clear.
    ASSERT_GT(used.JumpSamples(), 0u);
    used.Configure(44100, 1, EarlyMode);
    // Configure clears the jump statistics as well as the filter and detector state.
    EXPECT_EQ(used.JumpSamples(), 0u);
    EXPECT_EQ(used.LargestJumpError(), 0.0);
    used.Process(p.Left.data(), nullptr, again.data(), nullptr, n);
    // The output after reconfiguring must match a new encoder's output bit for bit.
    EXPECT_EQ(std::memcmp(fresh.data(), again.data(), n * sizeof(double)), 0);
    EXPECT_EQ(used.JumpSamples(), first.JumpSamples());
}

// The decode run may move the level between blocks; the encoder takes it
// from the next block on, as the decoder does.
TEST(HighComEncoder, LevelChangedBetweenBlocks) {
    const TProgramme p = MakeProgramme(44100, 1.0, 4);
    const TStereo x{p.Left, p.Right};
    TStereo e{std::vector<double>(x.Left.size()), std::vector<double>(x.Left.size())};
    TStereo d = e;
    THighComEncoder encoder;
    THighComCalc decoder;
    encoder.Configure(44100, 2, LaterMode);
    decoder.Configure(44100, 2, LaterMode);
    // Blocks of 4410 samples, 0.1 s at this rate, with encoder and decoder run on the same block
    // in turn.
    for (size_t pos = 0, block = 0; pos < x.Left.size(); pos += 4410, ++block) {
        // The level moves from −20 dB to −4.5 dB from the sixth block on, for both sides at once.
        const double db = block < 5 ? -20.0 : -4.5;
        encoder.SetLevel(db);
        decoder.SetLevel(db);
        encoder.Process(&x.Left[pos], &x.Right[pos], &e.Left[pos], &e.Right[pos], 4410);
        decoder.Process(&e.Left[pos], &e.Right[pos], &d.Left[pos], &d.Right[pos], 4410);
    }
    uint64_t missed = 0;
    // Each bool adds 0 or 1, so a sample index can count twice, once per channel, as the encoder
    // counts.
    for (size_t i = 0; i < x.Left.size(); ++i)
        missed += (std::fabs(d.Left[i] - x.Left[i]) > THighComEncoder::ExactTolerance) +
                  (std::fabs(d.Right[i] - x.Right[i]) > THighComEncoder::ExactTolerance);
    EXPECT_EQ(missed, encoder.JumpSamples());
    EXPECT_EQ(StateDifference(encoder, decoder), "");
}

// A level per channel: each channel encodes with its own, and the decoder
// set to the same pair gives the input back.
TEST(HighComEncoder, LevelPerChannel) {
    const TProgramme p = MakeProgramme(48000, 1.0, 5);
    const TStereo x{p.Left, p.Right};
    for (const int32_t mode : {EarlyMode, LaterMode, TwoBandMode}) {
        TStereo e{std::vector<double>(x.Left.size()), std::vector<double>(x.Left.size())};
        TStereo d = e;
        THighComEncoder encoder;
        THighComCalc decoder;
        // Levels per channel are set before Configure, as with SetLevel above.
        encoder.SetChannelLevels(-12.0, -7.5);
        decoder.SetChannelLevels(-12.0, -7.5);
        encoder.Configure(48000, 2, mode);
        decoder.Configure(48000, 2, mode);
        for (size_t pos = 0; pos < x.Left.size(); pos += 4800) {
            encoder.Process(&x.Left[pos], &x.Right[pos], &e.Left[pos], &e.Right[pos], 4800);
            decoder.Process(&e.Left[pos], &e.Right[pos], &d.Left[pos], &d.Right[pos], 4800);
        }
        uint64_t missed = 0;
        for (size_t i = 0; i < x.Left.size(); ++i)
            missed += (std::fabs(d.Left[i] - x.Left[i]) > THighComEncoder::ExactTolerance) +
                      (std::fabs(d.Right[i] - x.Right[i]) > THighComEncoder::ExactTolerance);
        EXPECT_EQ(missed, encoder.JumpSamples()) << mode;
        EXPECT_EQ(StateDifference(encoder, decoder), "") << mode;
    }
}

// Encoding lifts high frequencies, and most of all where a tone starts
// before the detector has charged: a loud high tone encodes far beyond full
// scale, and those samples are returned as they are.
TEST(HighComEncoder, EncodedSamplesAreNotClipped) {
    // A 10 kHz tone at −1 dB for 0.3 s, started with the detector uncharged.
    const std::vector<double> x = SineTone(44100, 10000, -1, 0.3);
    std::vector<double> e(x.size()), d(x.size());
    THighComEncoder encoder;
    encoder.SetLevel(0.0);
    encoder.Configure(44100, 1, EarlyMode);
    const auto n = static_cast<uint32_t>(x.size());
    encoder.Process(x.data(), nullptr, e.data(), nullptr, n);
    double loudest = 0.0;
    for (const double v : e)
        loudest = std::max(loudest, std::fabs(v));
    // A peak above 4.0 is more than 12 dB over full scale (20·log10(4) ≈ 12.04), so nothing was
    // clipped.
    EXPECT_GT(loudest, 4.0);
    THighComCalc decoder;
    decoder.SetLevel(0.0);
    decoder.Configure(44100, 1, EarlyMode);
    // The decoder accepts at most one block per call, so the encoded signal goes in 4410-sample
    // pieces, with a shorter last piece.
    for (uint32_t pos = 0; pos < n; pos += 4410)
        decoder.Process(&e[pos], nullptr, &d[pos], nullptr, std::min(4410u, n - pos));
    // Even such far-out samples are solved exactly: no jump samples, and each decoded sample
    // within ExactTolerance.
    EXPECT_EQ(encoder.JumpSamples(), 0u);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(d[i], x[i], THighComEncoder::ExactTolerance) << i;
}

TEST(HighComEncoder, SilenceEncodesToSilence) {
    for (const int32_t mode : {EarlyMode, LaterMode, TwoBandMode}) {
        const std::vector<double> x(9600, 0.0);
        // The output starts at 1.0 so the comparison proves that every sample was written with
        // zero.
        std::vector<double> e(9600, 1.0);
        THighComEncoder encoder;
        encoder.Configure(96000, 1, mode);
        encoder.Process(x.data(), nullptr, e.data(), nullptr, 9600);
        // Checked for each of the three decoding modes at 96 kHz, one 9600-sample block each.
        EXPECT_EQ(e, x) << "mode " << mode;
        EXPECT_EQ(encoder.JumpSamples(), 0u);
    }
}

// A sample that is not a number has no solution: it goes in as it is, and
// the encoder goes on to the end of the block.
TEST(HighComEncoder, NonFiniteSamplesPassIn) {
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::vector<double> x = SineTone(44100, 440, -6, 0.1), e(x.size(), 0.0);
        // One sample in the middle of a 0.1 s tone is made non-finite.
        x[100] = bad;
        THighComEncoder encoder;
        encoder.Configure(44100, 1, TwoBandMode);
        const auto n = static_cast<uint32_t>(x.size());
        // The bad sample does not stop the block: the whole count is still reported.
        EXPECT_EQ(encoder.Process(x.data(), nullptr, e.data(), nullptr, n), n);
        // The output at that sample is NaN or the input value itself.
        EXPECT_TRUE(std::isnan(e[100]) || e[100] == bad);
        // Only the samples before the bad one are checked for being finite.
        for (size_t i = 0; i < 100; ++i)
            EXPECT_TRUE(std::isfinite(e[i]));
    }
}

TEST(HighComEncoder, RefusedCallsTouchNothing) {
    std::vector<double> in(4410, 0.5), out(4410, 7.0);
    THighComEncoder fresh;
    // Process before any Configure returns 0.
    EXPECT_EQ(fresh.Process(in.data(), in.data(), out.data(), out.data(), 4410), 0u);
    THighComEncoder e;
    e.Configure(44100, 2, EarlyMode);
    EXPECT_EQ(e.Process(in.data(), in.data(), out.data(), out.data(), 0), 0u);
    // A null left input or left output is refused, unlike a null right input or output, which the
    // engine accepts elsewhere.
    EXPECT_EQ(e.Process(nullptr, in.data(), out.data(), out.data(), 4410), 0u);
    EXPECT_EQ(e.Process(in.data(), in.data(), nullptr, out.data(), 4410), 0u);
    THighComEncoder noChannels;
    // Zero channels configures, but every Process is then refused.
    noChannels.Configure(44100, 0, EarlyMode);
    EXPECT_EQ(noChannels.Process(in.data(), in.data(), out.data(), out.data(), 4410), 0u);
    // The 7.0 marker shows that no refused call wrote to the output.
    EXPECT_EQ(out, std::vector<double>(4410, 7.0));
}

TEST(HighComEncoder, OtherModesCopyAsTheDecoderDoes) {
    const TProgramme p = MakeProgramme(44100, 0.1, 2);
    struct {
        int32_t Mode, Channels;
        bool RightOut;
    } cases[] = {{PassThrough, 2, true}, {-1, 2, true}, {PassThrough, 2, false},
                 {PassThrough, 1, true}, {7, 1, false}, {PassThrough, 3, true}};
    for (const auto& c : cases) {
        THighComEncoder encoder;
        THighComCalc decoder;
        encoder.Configure(44100, c.Channels, c.Mode);
        decoder.Configure(44100, c.Channels, c.Mode);
        // Outputs start at zero, so samples left untouched compare equal only if both coders leave
        // the same ones untouched.
        std::vector<double> encL(4410, 0.0), encR(4410, 0.0), decL(4410, 0.0), decR(4410, 0.0);
        EXPECT_EQ(encoder.Process(p.Left.data(), p.Right.data(), encL.data(),
                                  c.RightOut ? encR.data() : nullptr, 4410),
                  4410u);
        decoder.Process(p.Left.data(), p.Right.data(), decL.data(),
                        c.RightOut ? decR.data() : nullptr, 4410);
        EXPECT_EQ(encL, decL) << "mode " << c.Mode << " channels " << c.Channels;
        EXPECT_EQ(encR, decR) << "mode " << c.Mode << " channels " << c.Channels;
    }
}

TEST(HighComEncoder, ProcessAllocatesNothing) {
    const TProgramme p = MakeProgramme(96000, 0.5, 13);
    for (const int32_t mode : {EarlyMode, LaterMode, TwoBandMode, PassThrough}) {
        for (const int32_t channels : {1, 2}) {
            THighComEncoder encoder;
            encoder.Configure(96000, channels, mode);
            std::vector<double> outL(9600), outR(9600);
            // Counted only around the Process loop, after Configure and the output vectors have
            // done their allocating.
            const long before = AllocationCount();
            // Only whole 9600-sample blocks are run, so each call is a full block at this rate.
            for (uint32_t pos = 0; pos + 9600 <= p.Left.size(); pos += 9600)
                encoder.Process(&p.Left[pos], &p.Right[pos], outL.data(), outR.data(), 9600);
            EXPECT_EQ(AllocationCount() - before, 0) << "mode " << mode;
        }
    }
}

} // namespace
