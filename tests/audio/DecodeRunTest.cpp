// The decode run as the audio files see it: what reaches the output and what
// the run reports about it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeRun.h"
#include "FormatCheck.h"
#include "PipeCapture.h"
#include "RiffWalk.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"

namespace {

constexpr int32_t PassThrough = 3; // any mode beyond the three decode modes
constexpr int32_t EarlyMode = 0;

class TQuietHost : public TRunHost {
public:
    explicit TQuietHost(TRunFlags& Flags) : FFlags(Flags) {}
    void ProcessMessages() override {}
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view Text) override { Status = Text; }
    void RunEnded() override { FFlags.Abort(); }
    void BlockDone(uint64_t Done, uint64_t Total) override {
        LastDone = Done;
        LastTotal = Total;
    }
    std::string Status;
    uint64_t LastDone = 0, LastTotal = 0;

private:
    TRunFlags& FFlags;
};

// The window's order: open and parse the input, create the output, set the
// flags, run. The components stay from run to run.
class DecodeRunTest : public testing::Test {
protected:
    TTempDir Dir;
    TWavFileIn In;
    TWavFileOut Out;
    THighComCalc Engine;
    TRunFlags Flags;
    TQuietHost Host{Flags};
    TDecodeRun DecodeRun{In, Out, Engine, Flags, Host};

    TRunResult Run(const TBytes& Input, int32_t Mode, const std::string& OutPath = "") {
        In.SetFilename(Dir.Write("in.wav", Input));
        EXPECT_TRUE(In.Open());
        EXPECT_EQ(In.ReadHeader(), 0);
        EXPECT_TRUE(Out.OpenFile(OutPath.empty() ? Dir.File("out.wav") : OutPath));
        Flags = {};
        Flags.Running = true;
        return DecodeRun.StartProcess(Mode);
    }
    TBytes Output() const { return TTempDir::Read(Dir.File("out.wav")); }
};

TBytes Int16Data(const std::vector<int16_t>& Samples) {
    TBytes B;
    for (const int16_t S : Samples)
        Add16(B, static_cast<uint16_t>(S));
    return B;
}

// The header of a PCM output without kept chunks: RIFF, the 28-byte JUNK
// reserve, a 16-byte fmt, data: 12 + 36 + 24 + 8 bytes.
constexpr uint32_t PcmHeader = 80;

// 24-bit mono with an odd number of frames: the output's data chunk is odd
// and is followed by its pad byte, which only the RIFF size counts.
TEST_F(DecodeRunTest, OddDataEndsWithItsPadByte) {
    const TBytes Data = Pattern(15);
    const TRunResult R =
        Run(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)), Chunk("data", Data)}), PassThrough);
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;
    EXPECT_EQ(R.DataBytes, 15);
    EXPECT_EQ(R.Frames, 5u);
    const TBytes F = Output();
    ASSERT_EQ(F.size(), PcmHeader + 15u + 1u);
    EXPECT_EQ(Read32(F, 4), PcmHeader - 8 + 15u + 1u);
    EXPECT_EQ(Read32(F, PcmHeader - 4), 15u);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), F.begin() + PcmHeader)) << "passed through";
    EXPECT_EQ(F.back(), 0);
}

// The run's clip count against one made from the engine's own output, sample
// by sample: decoded to doubles block by block as the run does, then
// rounded to single precision and scaled; beyond -32768..32767 after
// truncation is a clip.
TEST_F(DecodeRunTest, ClippedSamplesAreCountedPerRun) {
    constexpr uint32_t Rate = 44100, Block = 4410, Blocks = 3;
    std::vector<int16_t> Samples;
    for (uint32_t k = 0; k < Block * Blocks; ++k) {
        const double Peak = k < Block ? 0.05 : 0.55;
        const double V = Peak * std::sin(2.0 * std::numbers::pi * 1000.0 * k / Rate);
        Samples.push_back(static_cast<int16_t>(std::lround(V * 32767.0)));
    }
    const TBytes Wav =
        Riff({Chunk("fmt ", FmtBody(1, 1, Rate, 2, 16)), Chunk("data", Int16Data(Samples))});

    THighComCalc Reference;
    Reference.Configure(Rate, 1, EarlyMode);
    uint64_t Expected = 0;
    std::vector<double> X(Block), Y(Block);
    for (uint32_t b = 0; b < Blocks; ++b) {
        for (uint32_t k = 0; k < Block; ++k)
            X[k] = Samples[b * Block + k] / 32768.0;
        ASSERT_EQ(Reference.Process(X.data(), nullptr, Y.data(), nullptr, Block), Block);
        for (const double V : Y) {
            const double T = std::trunc(static_cast<double>(static_cast<float>(V)) * 32768.0);
            Expected += T > 32767.0 || T < -32768.0;
        }
    }
    ASSERT_GT(Expected, 0u) << "the material must clip for the count to mean anything";

    const TRunResult First = Run(Wav, EarlyMode);
    ASSERT_EQ(First.Status, TRunStatus::Done) << First.Message;
    EXPECT_EQ(First.Clipped, Expected);
    // The next run counts its own samples only; nothing clips when the
    // samples pass through unchanged.
    const TRunResult Second = Run(Wav, PassThrough);
    ASSERT_EQ(Second.Status, TRunStatus::Done) << Second.Message;
    EXPECT_EQ(Second.Clipped, 0u);
}

// ---- Output sample formats ----

// Samples as a data chunk holds them: integers of Bits, or floats.
TBytes SampleData(uint16_t Tag, uint16_t Bits, const std::vector<double>& Values) {
    TBytes B;
    for (const double V : Values) {
        uint32_t U;
        if (Tag == WavHeader::FormatFloat) {
            const auto F = static_cast<float>(V);
            std::memcpy(&U, &F, 4);
        } else {
            U = static_cast<uint32_t>(static_cast<int32_t>(V));
        }
        for (int i = 0; i < Bits / 8; ++i)
            B.push_back(static_cast<uint8_t>(U >> (8 * i)));
    }
    return B;
}

std::vector<double> SampleValues(uint16_t Tag, uint16_t Bits, const TBytes& Data) {
    std::vector<double> V;
    const size_t Width = Bits / 8;
    for (size_t At = 0; At + Width <= Data.size(); At += Width) {
        uint32_t U = 0;
        for (size_t i = 0; i < Width; ++i)
            U |= static_cast<uint32_t>(Data[At + i]) << (8 * i);
        if (Tag == WavHeader::FormatFloat) {
            float F;
            std::memcpy(&F, &U, 4);
            V.push_back(F);
        } else {
            const int Shift = 32 - Bits;
            V.push_back(static_cast<int32_t>(U << Shift) >> Shift);
        }
    }
    return V;
}

struct TConvCase {
    const char* Name;
    uint16_t InTag, InBits;
    std::vector<double> In;
    uint16_t OutTag, OutBits; // 0: the input's
    std::vector<double> Expected;
    uint64_t Clipped;
};

void PrintTo(const TConvCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OutputFormatTest : public DecodeRunTest, public testing::WithParamInterface<TConvCase> {};

// Passed through undecoded, the samples come out in the chosen format: an
// integer is its value over full scale (after the single-precision step a
// 32-bit one takes), a wider one truncated toward zero into a narrower one
// without dither, the out-of-range clipped and counted. The header states
// the format: PCM with 16 bytes of fields, float with 18 and a fact chunk.
TEST_P(OutputFormatTest, SamplesComeOutInTheChosenFormat) {
    const auto& C = GetParam();
    DecodeRun.SetOutputFormat(C.OutTag, C.OutBits);
    const uint16_t InAlign = C.InBits / 8;
    const TRunResult R = Run(Riff({Chunk("fmt ", FmtBody(C.InTag, 1, 44100, InAlign, C.InBits)),
                                   Chunk("data", SampleData(C.InTag, C.InBits, C.In))}),
                             PassThrough);
    DecodeRun.SetOutputFormat(0, 0);
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;
    const uint16_t Tag = C.OutTag != 0 ? C.OutTag : C.InTag;
    const uint16_t Bits = C.OutBits != 0 ? C.OutBits : C.InBits;
    const TWalk W = Walk(Output());
    ASSERT_TRUE(W.Whole);
    ASSERT_NE(W.Find("data"), nullptr);
    EXPECT_EQ(SampleValues(Tag, Bits, W.Find("data")->Body), C.Expected);
    EXPECT_EQ(R.Clipped, C.Clipped);
    EXPECT_EQ(R.Frames, C.In.size());
    EXPECT_EQ(R.DataBytes, static_cast<int64_t>(C.In.size() * Bits / 8));
    TBytes Fmt = FmtBody(Tag, 1, 44100, static_cast<uint16_t>(Bits / 8), Bits);
    if (Tag == WavHeader::FormatFloat)
        Add16(Fmt, 0);
    EXPECT_EQ(W.Find("fmt ")->Body, Fmt);
    EXPECT_EQ(W.Find("fact") != nullptr, Tag == WavHeader::FormatFloat);
}

constexpr double S16 = 32768.0, S24 = 8388608.0;

INSTANTIATE_TEST_SUITE_P(
    Formats, OutputFormatTest,
    testing::Values(
        TConvCase{"S16Same",
                  1,
                  16,
                  {1, -1, 32767, -32768, 12345},
                  0,
                  0,
                  {1, -1, 32767, -32768, 12345},
                  0},
        TConvCase{"S16ToS24",
                  1,
                  16,
                  {1, -1, 32767, -32768, 12345},
                  1,
                  24,
                  {256, -256, 8388352, -8388608, 3160320},
                  0},
        TConvCase{"S16ToS32",
                  1,
                  16,
                  {1, -1, 32767, -32768},
                  1,
                  32,
                  {65536, -65536, 2147418112, -2147483648.0},
                  0},
        TConvCase{"S16ToF32",
                  1,
                  16,
                  {1, -1, 32767, -32768, 12345},
                  3,
                  32,
                  {1 / S16, -1 / S16, 32767 / S16, -1.0, 12345 / S16},
                  0},
        // 384 / 256 = 1.5 and 3160520 / 256 = 12345.8: truncated, not rounded.
        TConvCase{"S24ToS16",
                  1,
                  24,
                  {384, -384, 8388607, -8388608, 255, -255, 3160520},
                  1,
                  16,
                  {1, -1, 32767, -32768, 0, 0, 12345},
                  0},
        TConvCase{"S24ToF32", 1, 24, {1, -8388608, 4194304}, 3, 32, {1 / S24, -1.0, 0.5}, 0},
        // 0x12345678 is 305419904 in single precision, / 65536 = 4660.3; the
        // largest 32-bit value rounds to 2^31, full scale, and clips.
        TConvCase{
            "S32ToS16", 1, 32, {305419896, -305419896, 2147483647}, 1, 16, {4660, -4660, 32767}, 1},
        TConvCase{"F32Same", 3, 32, {0.5, -1.5, 1e-9}, 0, 0, {0.5, -1.5, double(float(1e-9))}, 0},
        TConvCase{"F32ToS16",
                  3,
                  32,
                  {0.5, -0.5, 1.5, -1.5, 1.0, 2.7 / S16, -2.7 / S16},
                  1,
                  16,
                  {16384, -16384, 32767, -32768, 32767, 2, -2},
                  3},
        TConvCase{"F32ToS24", 3, 32, {0.5, -1.0, 1.0}, 1, 24, {4194304, -8388608, 8388607}, 1},
        TConvCase{"F32ToS32",
                  3,
                  32,
                  {0.25, -1.0, 1.0},
                  1,
                  32,
                  {536870912, -2147483648.0, 2147483647},
                  1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DecodeRunTest, OutputFormatsTheOutputCannotHoldAreRefusedBeforeWriting) {
    In.SetFilename(Dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", Pattern(400))})));
    ASSERT_TRUE(In.Open());
    ASSERT_EQ(In.ReadHeader(), 0);
    EXPECT_EQ(CheckOutputFormat(In, TContainer::Wav, {}), "");
    EXPECT_EQ(CheckOutputFormat(In, TContainer::Wav, {3, 32}), "");
    EXPECT_NE(CheckOutputFormat(In, TContainer::Wav, {3, 0}), "") << "16-bit float";
    EXPECT_NE(CheckOutputFormat(In, TContainer::Flac, {3, 32}), "");
    EXPECT_NE(CheckOutputFormat(In, TContainer::Flac, {1, 32}), "");
    EXPECT_EQ(CheckOutputFormat(In, TContainer::Flac, {1, 24}), "");

    DecodeRun.SetOutputFormat(3, 0);
    const TRunResult R = Run(TTempDir::Read(In.Filename()), PassThrough);
    DecodeRun.SetOutputFormat(0, 0);
    EXPECT_EQ(R.Status, TRunStatus::Failed);
    EXPECT_EQ(R.Message, CheckOutputFormat(In, TContainer::Wav, {3, 0}));
    EXPECT_TRUE(Output().empty());
}

// ---- Pipes, hooks, progress ----

struct TPipeRunCase {
    const char* Name;
    TBytes Input;
    TRunStatus Status;
};

void PrintTo(const TPipeRunCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PipeRunTest : public DecodeRunTest, public testing::WithParamInterface<TPipeRunCase> {};

// Into a pipe the run writes the bytes it writes into a file, odd data with
// its pad byte included; an input cut short leaves the header sent first
// untrue, which fails the run.
TEST_P(PipeRunTest, PipeGetsTheBytesOfAFile) {
    const auto& C = GetParam();
    TPipeCapture Pipe;
    const TRunResult ToPipe = Run(C.Input, EarlyMode, Pipe.Path());
    const TBytes Piped = Pipe.Finish();
    EXPECT_EQ(ToPipe.Status, C.Status) << ToPipe.Message;
    if (C.Status == TRunStatus::Failed) {
        EXPECT_EQ(ToPipe.Message, StreamHeaderErrorText);
        return;
    }
    const TRunResult ToFile = Run(C.Input, EarlyMode);
    ASSERT_EQ(ToFile.Status, TRunStatus::Done) << ToFile.Message;
    EXPECT_EQ(Piped, Output());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PipeRunTest,
    testing::Values(TPipeRunCase{"OddData",
                                 Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)),
                                       Chunk("data", Pattern(3 * 4411))}),
                                 TRunStatus::Done},
                    TPipeRunCase{"Stereo",
                                 Riff({Chunk("fmt ", FmtBody(1, 2, 48000, 4, 16)),
                                       Chunk("data", Pattern(4 * 10000))}),
                                 TRunStatus::Done},
                    TPipeRunCase{"CutShort",
                                 [] {
                                     TBytes F = Riff({Chunk("fmt ", FmtBody(1, 2, 48000, 4, 16)),
                                                      Chunk("data", Pattern(4 * 10000))});
                                     F.resize(F.size() - 4000);
                                     return F;
                                 }(),
                                 TRunStatus::Failed}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The checksum hooks: the reader hands out exactly the input's sample bytes
// and the writer exactly the output's, never a header, pad byte or chunk; the
// progress counts against the input's whole data.
TEST_F(DecodeRunTest, HooksCarryOnlyTheAudioBytes) {
    const TBytes Data = Pattern(3 * 9001);
    TBytes Read, Written;
    In.SetOnBufferReady([&](const uint8_t* B, uint32_t N) { Read.insert(Read.end(), B, B + N); });
    Out.SetOnBufferWritten(
        [&](const uint8_t* B, uint32_t N) { Written.insert(Written.end(), B, B + N); });
    DecodeRun.SetOutputFormat(3, 32);
    const TRunResult R = Run(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)),
                                   Chunk("LIST", Pattern(9)), Chunk("data", Data)}),
                             EarlyMode);
    DecodeRun.SetOutputFormat(0, 0);
    In.SetOnBufferReady(nullptr);
    Out.SetOnBufferWritten(nullptr);
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;
    EXPECT_EQ(Read, Data);
    const TWalk W = Walk(Output());
    ASSERT_NE(W.Find("data"), nullptr);
    EXPECT_EQ(Written, W.Find("data")->Body);
    EXPECT_EQ(Written.size(), 4u * 9001u);
    EXPECT_EQ(Host.LastDone, Data.size());
    EXPECT_EQ(Host.LastTotal, Data.size());
}

// ---- Provenance ----

// Without a text of its own, a run on the engine names the mode and the
// engine's level (both, for a balance on a stereo input); a run through
// another processor names the program alone.
TEST_F(DecodeRunTest, DefaultProvenanceNamesModeAndLevels) {
    const std::string Program = "Kalvo Audio Decoder " + ProgramVersion();
    const auto Open = [&](uint16_t Channels) {
        In.SetFilename(
            Dir.Write("in.wav", Riff({Chunk("fmt ", FmtBody(1, Channels, 44100, 2 * Channels, 16)),
                                      Chunk("data", Pattern(400))})));
        ASSERT_TRUE(In.Open());
        ASSERT_EQ(In.ReadHeader(), 0);
    };
    Open(2);
    Engine.SetLevel(-6.5);
    EXPECT_EQ(DecodeRun.DefaultProvenance(ModeValue(TDecodeMode::Two)),
              Program + "; HighCom II decode; reference level -6.5 dB");
    Engine.SetChannelLevels(-7.0, -6.0);
    EXPECT_EQ(DecodeRun.DefaultProvenance(ModeValue(TDecodeMode::Early)),
              Program + "; HighCom (early version) decode; reference level -7.0 dB left; -6.0 dB "
                        "right");
    EXPECT_EQ(DecodeRun.DefaultProvenance(PassThrough),
              Program + "; samples copied without decoding");
    Open(1);
    EXPECT_EQ(DecodeRun.DefaultProvenance(ModeValue(TDecodeMode::Later)),
              Program + "; HighCom (later version) decode; reference level -7.0 dB");

    TEngineBlocks Other(Engine);
    TDecodeRun Encoding(In, Out, Other, Flags, Host);
    EXPECT_EQ(Encoding.DefaultProvenance(ModeValue(TDecodeMode::Two)), Program);
}

} // namespace
