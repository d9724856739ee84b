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

#include "ByteSource.h"
#include "DecodeRun.h"
#include "FlacBuilder.h"
#include "FlacRead.h"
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

// An output sample format by its WAV tag and bits, as the tables give them; 0
// keeps the input's.
TAudioFormat Chosen(uint16_t Tag, uint16_t Bits) {
    return SampleFormatOnly(static_cast<TSampleEncoding>(Tag), Bits);
}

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

// The header of a PCM output that keeps no metadata: RIFF, the 28-byte JUNK reserve, a 16-byte fmt,
// data: 12 + 36 + 24 + 8 bytes.
constexpr uint32_t PcmHeader = 80;

// 24-bit mono with an odd number of frames: the output's data chunk is odd
// and is followed by its pad byte, which only the RIFF size counts.
TEST_F(DecodeRunTest, OddDataEndsWithItsPadByte) {
    const TBytes Data = Pattern(15);
    DecodeRun.SetKeepMetadata(false);
    const TRunResult R =
        Run(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)), Chunk("data", Data)}), PassThrough);
    DecodeRun.SetKeepMetadata(true);
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;
    EXPECT_EQ(R.DataBytes, 15);
    EXPECT_EQ(R.Frames, 5u);
    const TBytes F = Output();
    // Behind the data and its pad byte: the run's record.
    const uint32_t Record = 8 + OwnRecordRoom;
    ASSERT_EQ(F.size(), PcmHeader + 15u + 1u + Record);
    EXPECT_EQ(Read32(F, 4), PcmHeader - 8 + 15u + 1u + Record);
    EXPECT_EQ(Read32(F, PcmHeader - 4), 15u);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), F.begin() + PcmHeader)) << "passed through";
    EXPECT_EQ(F[PcmHeader + 15], 0);
    EXPECT_EQ(std::string(F.begin() + PcmHeader + 16, F.begin() + PcmHeader + 20), "kalv");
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
    DecodeRun.SetOutputFormat(Chosen(C.OutTag, C.OutBits));
    const uint16_t InAlign = C.InBits / 8;
    const TRunResult R = Run(Riff({Chunk("fmt ", FmtBody(C.InTag, 1, 44100, InAlign, C.InBits)),
                                   Chunk("data", SampleData(C.InTag, C.InBits, C.In))}),
                             PassThrough);
    DecodeRun.SetOutputFormat(Chosen(0, 0));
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
    EXPECT_EQ(CheckOutputFormat(In, TContainer::Wav, Chosen(3, 32)), "");
    EXPECT_NE(CheckOutputFormat(In, TContainer::Wav, Chosen(3, 0)), "") << "16-bit float";
    EXPECT_NE(CheckOutputFormat(In, TContainer::Flac, Chosen(3, 32)), "");
    EXPECT_NE(CheckOutputFormat(In, TContainer::Flac, Chosen(1, 32)), "");
    EXPECT_EQ(CheckOutputFormat(In, TContainer::Flac, Chosen(1, 24)), "");

    DecodeRun.SetOutputFormat(Chosen(3, 0));
    const TRunResult R = Run(TTempDir::Read(In.Filename()), PassThrough);
    DecodeRun.SetOutputFormat(Chosen(0, 0));
    EXPECT_EQ(R.Status, TRunStatus::Failed);
    EXPECT_EQ(R.Message, CheckOutputFormat(In, TContainer::Wav, Chosen(3, 0)));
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
    DecodeRun.SetOutputFormat(Chosen(3, 32));
    const TRunResult R = Run(Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)),
                                   Chunk("LIST", Pattern(9)), Chunk("data", Data)}),
                             EarlyMode);
    DecodeRun.SetOutputFormat(Chosen(0, 0));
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

// ---- Metadata through the run ----

TBytes Bext(const std::string& History) {
    TBytes B = Pattern(BextFixedSize);
    B.insert(B.end(), History.begin(), History.end());
    return B;
}

// A Broadcast WAV as archives make them: bext, LIST, iXML and a PEAK chunk
// before the data, a cue chunk and one of unknown kind behind it.
TBytes BroadcastWav(const TBytes& Data) {
    return Riff({Chunk("bext", Bext("A=ANALOGUE,M=stereo,T=Studer A80\r\n")),
                 Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("LIST", Pattern(9)),
                 Chunk("iXML", Pattern(30)), Chunk("PEAK", Pattern(24)), Chunk("data", Data),
                 Chunk("cue ", Pattern(28)), Chunk("zzzz", Pattern(3))});
}

struct TKeepCase {
    const char* Name;
    bool Stream;         // the input read once, front to back
    bool Keep;           // SetKeepMetadata
    std::string Given;   // SetProvenance; empty: the run's own
    TAudioFormat Format; // the output's sample format; unknown keeps the input's
    std::vector<std::string> Ids;
    std::string Line; // the bext line expected ("" for none); $ stands for the program and version
};

void PrintTo(const TKeepCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class KeepMetadataTest : public DecodeRunTest, public testing::WithParamInterface<TKeepCase> {};

// The decode of a Broadcast WAV keeps every chunk in its place, leaves out
// PEAK, and adds one CodingHistory line naming itself, from a file or from a
// stream (whose chunks behind the data come only at its end); stripped, only
// the audio stays.
TEST_P(KeepMetadataTest, ChunksKeptAndTheDecodeRecorded) {
    const auto& C = GetParam();
    const TBytes Data = Pattern(4 * 5000);
    const TBytes Input = BroadcastWav(Data);
    if (C.Stream) {
        ASSERT_TRUE(In.OpenSource(std::make_unique<TMemoryByteSource>(Input, true)));
    } else {
        In.SetFilename(Dir.Write("in.wav", Input));
        ASSERT_TRUE(In.Open());
    }
    ASSERT_EQ(In.ReadHeader(), 0);
    ASSERT_TRUE(Out.OpenFile(Dir.File("out.wav")));
    Engine.SetLevel(-6.5);
    DecodeRun.SetKeepMetadata(C.Keep);
    DecodeRun.SetProvenance(C.Given);
    DecodeRun.SetOutputFormat(C.Format);
    Flags = {};
    Flags.Running = true;
    const TRunResult R = DecodeRun.StartProcess(ModeValue(TDecodeMode::Two));
    DecodeRun.SetKeepMetadata(true);
    DecodeRun.SetProvenance("");
    DecodeRun.SetOutputFormat(Chosen(0, 0));
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;

    const TWalk W = Walk(Output());
    EXPECT_TRUE(W.Whole);
    EXPECT_EQ(W.Ids(), C.Ids);
    // The run's own record, stripped or not: this input, these settings, all of it.
    ASSERT_NE(W.Find("kalv"), nullptr);
    const std::optional<TOwnRecord> Own = ParseOwnRecord(Str(W.Find("kalv")->Body));
    ASSERT_TRUE(Own);
    EXPECT_EQ(Own->Mode, ModeValue(TDecodeMode::Two));
    EXPECT_EQ(Own->LeftTenths, -65);
    EXPECT_EQ(Own->RightTenths, -65);
    EXPECT_TRUE(Own->Complete);
    EXPECT_EQ(Own->Frames, 5000u);
    EXPECT_EQ(Own->Input.Frames, 5000u);
    TAudioFingerprint Print;
    Print.Begin(In.Format());
    Print.Add(Data.data(), Data.size());
    EXPECT_EQ(Own->Fingerprint, Print.Text());
    if (!C.Keep)
        return;
    EXPECT_EQ(W.Find("LIST")->Body, Pattern(9));
    EXPECT_EQ(W.Find("iXML")->Body, Pattern(30));
    EXPECT_EQ(W.Find("cue ")->Body, Pattern(28));
    EXPECT_EQ(W.Find("zzzz")->Body, Pattern(3));
    std::string Line = C.Line;
    if (const size_t At = Line.find('$'); At != std::string::npos)
        Line.replace(At, 1, "Kalvo Audio Decoder " + ProgramVersion());
    std::string History = "A=ANALOGUE,M=stereo,T=Studer A80\r\n" + Line + "\r\n";
    if (History.size() % 2 != 0)
        History.push_back('\0');
    EXPECT_EQ(Str(W.Find("bext")->Body), Str(Bext(History)));
}

const std::vector<std::string> AllKept = {"JUNK", "fmt ", "bext", "LIST", "iXML",
                                          "data", "cue ", "zzzz", "kalv"};

INSTANTIATE_TEST_SUITE_P(
    Runs, KeepMetadataTest,
    testing::Values(
        TKeepCase{"FromAFile",
                  false,
                  true,
                  "",
                  {},
                  AllKept,
                  "A=PCM,F=44100,W=16,M=stereo,T=$; HighCom II decode; reference level -6.5 dB"},
        TKeepCase{"FromAStream",
                  true,
                  true,
                  "",
                  {},
                  AllKept,
                  "A=PCM,F=44100,W=16,M=stereo,T=$; HighCom II decode; reference level -6.5 dB"},
        TKeepCase{"OwnTextAndFloat",
                  false,
                  true,
                  "Tape 12 transfer",
                  Chosen(3, 32),
                  {"JUNK", "fmt ", "fact", "bext", "LIST", "iXML", "data", "cue ", "zzzz", "kalv"},
                  "A=PCM,F=44100,W=32,M=stereo,T=Tape 12 transfer"},
        TKeepCase{"Stripped", false, false, "", {}, {"JUNK", "fmt ", "data", "kalv"}, ""},
        TKeepCase{"StrippedStream", true, false, "", {}, {"JUNK", "fmt ", "data", "kalv"}, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- FLAC through the run ----

struct TFlacRunCase {
    const char* Name;
    bool FlacIn, FlacOut;
    uint16_t Bits;
    uint16_t Channels;
};

void PrintTo(const TFlacRunCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FlacRunTest : public DecodeRunTest, public testing::WithParamInterface<TFlacRunCase> {};

// A decode writes the same samples whichever container the audio comes in
// and goes out in; a FLAC output keeps a FLAC input's blocks, records the
// decode in a CODING_HISTORY field and carries its MD5; a WAV output of a
// FLAC input records it in a bext and takes the title into LIST/INFO.
TEST_P(FlacRunTest, SameSamplesWhateverTheContainers) {
    const auto& C = GetParam();
    const uint32_t Frames = 30000, Rate = 48000;
    std::vector<int32_t> Samples(size_t{Frames} * C.Channels);
    const int32_t Peak = (1 << (C.Bits - 1)) / 3;
    for (size_t i = 0; i < Samples.size(); ++i)
        Samples[i] =
            static_cast<int32_t>(Peak * std::sin(2.0 * std::numbers::pi * 700.0 *
                                                 static_cast<double>(i / C.Channels) / Rate));
    TBytes Data;
    for (const int32_t V : Samples)
        for (int b = 0; b < C.Bits / 8; ++b)
            Data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * b)));
    const uint16_t Align = static_cast<uint16_t>(C.Channels * C.Bits / 8);
    const TBytes Wav =
        Riff({Chunk("fmt ", FmtBody(1, C.Channels, Rate, Align, C.Bits)), Chunk("data", Data)});
    const TBytes Flac = WithFlacBlocks(FlacStream({Rate, C.Channels, C.Bits}, Samples),
                                       {{4, VorbisCommentBody("x", {"TITLE=Side A"})},
                                        {6, PictureBody(3, "image/png", "", Pattern(9))}});

    // The reference: WAV in, WAV out.
    Engine.SetLevel(-3.0);
    const TRunResult Reference = Run(Wav, ModeValue(TDecodeMode::Two));
    ASSERT_EQ(Reference.Status, TRunStatus::Done) << Reference.Message;
    const TBytes Expected = Walk(Output()).Find("data")->Body;

    In.SetFilename(Dir.Write(C.FlacIn ? "in.flac" : "in.wav", C.FlacIn ? Flac : Wav));
    ASSERT_TRUE(In.Open());
    ASSERT_EQ(In.ReadHeader(), 0);
    const std::string OutPath = Dir.File(C.FlacOut ? "out.flac" : "out2.wav");
    ASSERT_TRUE(Out.OpenFile(OutPath));
    Out.SetContainer(C.FlacOut ? TContainer::Flac : TContainer::Wav);
    Flags = {};
    Flags.Running = true;
    const TRunResult R = DecodeRun.StartProcess(ModeValue(TDecodeMode::Two));
    Out.SetContainer(TContainer::Wav);
    ASSERT_EQ(R.Status, TRunStatus::Done) << R.Message;
    EXPECT_EQ(R.Frames, Frames);
    EXPECT_FALSE(R.Md5Mismatch);

    const std::string Line = "A=PCM,F=48000,W=" + std::to_string(C.Bits) +
                             ",M=" + (C.Channels == 2 ? "stereo" : "mono") +
                             ",T=Kalvo Audio Decoder " + ProgramVersion() +
                             "; HighCom II decode; reference level -3.0 dB";
    if (!C.FlacOut) {
        // The comment's title and the decode go into the WAV's own places.
        const TWalk W = Walk(TTempDir::Read(OutPath));
        EXPECT_EQ(W.Find("data")->Body, Expected);
        ASSERT_EQ(W.Ids(),
                  (std::vector<std::string>{"JUNK", "fmt ", "bext", "LIST", "data", "kalv"}));
        const TBytes& Bext = W.Find("bext")->Body;
        std::string History = Str(TBytes(Bext.begin() + BextFixedSize, Bext.end()));
        History.erase(History.find_last_not_of('\0') + 1);
        EXPECT_EQ(History, Line + "\r\n");
        EXPECT_EQ(Str(W.Find("LIST")->Body), std::string("INFOINAM\x07\0\0\0Side A\0\0", 20));
        return;
    }
    TFlacRead Back;
    ASSERT_TRUE(Back.Decode(OutPath));
    EXPECT_TRUE(Back.Md5Ok);
    EXPECT_EQ(Back.Info.total_samples, Frames);
    TBytes Got;
    for (const int32_t V : Back.Samples)
        for (int b = 0; b < C.Bits / 8; ++b)
            Got.push_back(static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * b)));
    EXPECT_EQ(Got, Expected);
    const std::string Field = "CODING_HISTORY=" + Line;
    if (C.FlacIn) {
        EXPECT_EQ(Back.Comments, (std::vector<std::string>{"TITLE=Side A", Field}));
        EXPECT_EQ(Back.PictureData, Pattern(9));
    } else {
        EXPECT_EQ(Back.Comments, std::vector<std::string>{Field});
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FlacRunTest,
                         testing::Values(TFlacRunCase{"FlacToFlac16Stereo", true, true, 16, 2},
                                         TFlacRunCase{"FlacToFlac24Mono", true, true, 24, 1},
                                         TFlacRunCase{"FlacToWav", true, false, 24, 2},
                                         TFlacRunCase{"WavToFlac", false, true, 16, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A float input into FLAC needs an integer sample format: refused before the
// output gets a byte, and decoded with one.
TEST_F(DecodeRunTest, FloatIntoFlacNeedsAnIntegerFormat) {
    const TAudioFormat FlacFloat =
        PcmFormat(44100, 2, 32, TSampleEncoding::Float, TContainer::Flac);
    const TBytes Wav =
        Riff({Chunk("fmt ", FmtBody(3, 2, 44100, 8, 32)), Chunk("data", TBytes(8 * 2000, 0))});
    Out.SetContainer(TContainer::Flac);
    const TRunResult Refused = Run(Wav, PassThrough);
    EXPECT_EQ(Refused.Status, TRunStatus::Failed);
    EXPECT_EQ(Refused.Message, TWavFileOut::FormatRefusal(FlacFloat));
    EXPECT_TRUE(Output().empty());
    DecodeRun.SetOutputFormat(Chosen(1, 24));
    const TRunResult Done = Run(Wav, PassThrough);
    DecodeRun.SetOutputFormat(Chosen(0, 0));
    Out.SetContainer(TContainer::Wav);
    EXPECT_EQ(Done.Status, TRunStatus::Done) << Done.Message;
    TFlacRead Back;
    ASSERT_TRUE(Back.Decode(Dir.File("out.wav")));
    EXPECT_EQ(Back.Info.bits_per_sample, 24u);
    EXPECT_EQ(Back.Samples, std::vector<int32_t>(2 * 2000, 0));
}

// A FLAC input cut short ends the run as every input that ends early does:
// what it held is decoded, and the run says how much of how much.
TEST_F(DecodeRunTest, FlacInputCutShortEndsEarly) {
    std::vector<int32_t> Samples(2 * 40000);
    for (size_t i = 0; i < Samples.size(); ++i)
        Samples[i] = static_cast<int32_t>((i * 7919) % 20000) - 10000;
    TBytes Flac = FlacStream({44100, 2, 16}, Samples);
    Flac.resize(Flac.size() * 2 / 3);
    const TRunResult R = Run(Flac, PassThrough);
    EXPECT_EQ(R.Status, TRunStatus::EndedEarly);
    EXPECT_EQ(R.Message.rfind("input ends early: ", 0), 0u) << R.Message;
    EXPECT_NE(R.Message.find(" of 0.9 s"), std::string::npos) << R.Message;
    EXPECT_GT(R.Frames, 0u);
    EXPECT_LT(R.Frames, 40000u);
}

// ---- The overlapped run (reading and writing beside the engine) ----

// Everything a run shows of a decode: its bytes, its result, what the taps
// and the meters saw and when the host heard of each block.
struct TRunTrace : public TRunTap, public TMeterSink {
    TBytes In, Out;
    std::vector<std::string> Meters;
    std::vector<uint64_t> Done;
    void Block(const TRunBlock& B) override {
        In.insert(In.end(), B.InBytes, B.InBytes + B.InCount);
        Out.insert(Out.end(), B.OutBytes, B.OutBytes + B.OutCount);
    }
    void SetReading(int Bar, int Position, std::string_view Caption) override {
        Meters.push_back(std::to_string(Bar) + ":" + std::to_string(Position) + ":" +
                         std::string(Caption));
    }
    void RepaintLabels(bool) override { Meters.push_back("|"); }
};

// Aborts in the event pump after a number of blocks (0: never).
class TAbortingHost : public TQuietHost {
public:
    TAbortingHost(TRunFlags& Flags, TRunTrace& Trace, int AbortAfter)
        : TQuietHost(Flags), FFlags(Flags), FTrace(Trace), FLeft(AbortAfter) {}
    void ProcessMessages() override {
        if (FLeft > 0 && --FLeft == 0)
            FFlags.Abort();
    }
    void BlockDone(uint64_t Done, uint64_t) override { FTrace.Done.push_back(Done); }

private:
    TRunFlags& FFlags;
    TRunTrace& FTrace;
    int FLeft;
};

struct TOverlapCase {
    const char* Name;
    uint16_t Channels, Bits;
    uint32_t Frames;
    int AbortAfter;
    int32_t Mode; // 3: copied through, not split into stages
    double RightLevelDb = -10.0;
};

void PrintTo(const TOverlapCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OverlapRunTest : public testing::TestWithParam<TOverlapCase> {};

// The same input through both lanes gives the same file, result, taps,
// meter readings and progress: short last blocks, a frame cut short, mono,
// an abort, inputs of one block or none, every mode, and channels at levels
// of their own.
TEST_P(OverlapRunTest, SameAsTheSequentialRun) {
    const auto& C = GetParam();
    const uint16_t align = static_cast<uint16_t>(C.Channels * C.Bits / 8);
    TBytes data;
    for (uint32_t k = 0; k < C.Frames * align; ++k)
        data.push_back(static_cast<uint8_t>((k * 2654435761u) >> 13));
    if (C.Frames > 0)
        data.push_back(0x55); // a frame cut short
    const TBytes wav =
        Riff({Chunk("fmt ", FmtBody(1, C.Channels, 44100, align, C.Bits)), Chunk("data", data)});
    TTempDir dir;
    const std::string input = dir.Write("in.wav", wav);
    struct TOutcome {
        TRunResult Result;
        TRunTrace Trace;
        TBytes File;
    } runs[2];
    for (const bool overlap : {false, true}) {
        TOutcome& o = runs[overlap];
        TWavFileIn in;
        TWavFileOut out;
        THighComCalc engine;
        engine.SetMeterSink(&o.Trace);
        engine.SetChannelLevels(-10.0, C.RightLevelDb);
        TRunFlags flags;
        TAbortingHost host(flags, o.Trace, C.AbortAfter);
        in.SetFilename(input);
        ASSERT_TRUE(in.Open());
        ASSERT_EQ(in.ReadHeader(), 0);
        const std::string name = dir.File(overlap ? "overlap.wav" : "plain.wav");
        ASSERT_TRUE(out.OpenFile(name));
        TDecodeRun run(in, out, engine, flags, host);
        run.AddTap(o.Trace);
        run.SetOverlap(overlap);
        flags.Running = true;
        o.Result = run.StartProcess(C.Mode);
        o.File = TTempDir::Read(name);
    }
    const TOutcome &plain = runs[0], &overlap = runs[1];
    EXPECT_EQ(overlap.Result.Status, plain.Result.Status);
    EXPECT_EQ(overlap.Result.Message, plain.Result.Message);
    EXPECT_EQ(overlap.File, plain.File);
    EXPECT_EQ(overlap.Result.Frames, plain.Result.Frames);
    EXPECT_EQ(overlap.Result.FramesRead, plain.Result.FramesRead);
    EXPECT_EQ(overlap.Result.Clipped, plain.Result.Clipped);
    EXPECT_EQ(overlap.Result.ClipPeak, plain.Result.ClipPeak);
    EXPECT_EQ(overlap.Result.ReadToEnd, plain.Result.ReadToEnd);
    EXPECT_EQ(plain.Result.ReadToEnd, C.AbortAfter == 0);
    EXPECT_EQ(overlap.Trace.In, plain.Trace.In);
    EXPECT_EQ(overlap.Trace.Out, plain.Trace.Out);
    EXPECT_EQ(overlap.Trace.Meters, plain.Trace.Meters);
    EXPECT_EQ(overlap.Trace.Done, plain.Trace.Done);
    if (C.AbortAfter == 0) {
        EXPECT_EQ(plain.Trace.In, data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OverlapRunTest,
    testing::Values(TOverlapCase{"stereo16_3_5_blocks", 2, 16, 15435, 0, 2},
                    TOverlapCase{"mono24_one_block", 1, 24, 4410, 0, 2},
                    TOverlapCase{"stereo32_short", 2, 32, 100, 0, 2},
                    TOverlapCase{"empty", 2, 16, 0, 0, 2},
                    TOverlapCase{"aborted_after_2", 2, 16, 22050, 2, 2},
                    TOverlapCase{"aborted_on_the_last", 1, 16, 13230, 3, 2},
                    TOverlapCase{"mode0_stereo", 2, 16, 15435, 0, 0},
                    TOverlapCase{"mode1_mono", 1, 16, 15435, 0, 1},
                    TOverlapCase{"mode1_levels_apart", 2, 24, 9000, 0, 1, -4.5},
                    TOverlapCase{"mode2_levels_apart", 2, 16, 9000, 0, 2, -16.0},
                    TOverlapCase{"copied_through", 2, 16, 9000, 0, 3},
                    // Many more blocks than the ring holds.
                    TOverlapCase{"stereo_40_blocks", 2, 16, 176500, 0, 2},
                    TOverlapCase{"mono_40_blocks", 1, 16, 176500, 0, 0},
                    TOverlapCase{"single_band_40_blocks", 2, 24, 176500, 0, 1},
                    TOverlapCase{"aborted_after_25", 2, 16, 176500, 25, 2},
                    TOverlapCase{"copied_40_blocks", 2, 16, 176500, 0, 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
