// The decode run as the audio files see it: what reaches the output and what
// the run reports about it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeRun.h"
#include "FormatCheck.h"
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
    std::string Status;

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

    TRunResult Run(const TBytes& Input, int32_t Mode) {
        In.SetFilename(Dir.Write("in.wav", Input));
        EXPECT_TRUE(In.Open());
        EXPECT_EQ(In.ReadHeader(), 0);
        EXPECT_TRUE(Out.OpenFile(Dir.File("out.wav")));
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

} // namespace
