/*
 * Runs whole decodes through DecodeFile on WAV files built in a temporary folder, and checks the
 * outcome it returns: the status and its message, how many blocks went through the engine, how
 * many times the host was returned to idle, and the output's data and header sizes. The checks
 * cover a short file, lossless pass-through, abort, a hand decode done with TPlainDecoder, layouts
 * and rates that are refused, a failing write, non-finite float samples and a run with no
 * end-of-data handler.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "RunFixtures.h"
#include "plaindecode.h"

namespace {

// Reads the data chunk's size from the output's header, not from the number of sample bytes
// actually present.
uint32_t DataSize(const TBytes& Wav) {
    return WavLayout(Wav).DataSize;
}

TEST(DecodeRun, TenFramesMakeOneShortBlock) {
    TTempDir dir;
    const std::string in = dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16)), Chunk("data", Pattern(20))}));
    // The data is 20 bytes of mono 16-bit audio, which is 10 frames of 2 bytes each. That fills
    // less than one 4410-frame block, so the engine is pumped once.
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 1, -10.0);
    EXPECT_EQ(o.Result.Status, TRunStatus::Done);
    EXPECT_EQ(o.Status, "Done");
    EXPECT_EQ(o.Pumps, 1) << "one block through the engine";
    EXPECT_EQ(o.RunEndedCalls, 1) << "the run returns the host to idle";
    EXPECT_EQ(DataSize(o.Output), 20u);
    ExpectSizesDescribe(o.Output);
    // The time text must both start with "elapsed time: " and end with " msec", so only its number
    // can vary.
    EXPECT_EQ(o.Time.rfind("elapsed time: ", 0), 0u);
    EXPECT_EQ(o.Time.substr(o.Time.size() - 5), " msec");
}

// The pass-through mode writes back exactly the samples it read wherever the
// conversion is lossless.
TEST(DecodeRun, PassThroughReturnsTheInputBytes) {
    struct {
        uint16_t Channels, Bits;
        bool Float;
    } cases[] = {{1, 16, false}, {2, 16, false}, {2, 24, false}, {1, 24, false}, {2, 32, true}};
    for (const auto& c : cases) {
        TTempDir dir;
        const TBytes wav = ProgrammeWav(48000, c.Channels, c.Bits, c.Float, 0.73);
        const std::string in = dir.Write("in.wav", wav);
        const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 3, -10.0);
        ASSERT_EQ(o.Result.Status, TRunStatus::Done);
        EXPECT_EQ(DataOf(o.Output), DataOf(wav)) << c.Channels << " channels, " << c.Bits << " bit";
        EXPECT_EQ(FormatFieldsOf(o.Output), FormatFieldsOf(wav));
    }
}

// Abort pressed while the third block is in the engine: the run writes that
// block, stops, and the header describes the three blocks.
TEST(DecodeRun, AbortDuringTheThirdBlockKeepsThreeBlocks) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 1.0));
    // The fifth argument is the block during which abort is pressed, counted from 1.
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 2, -10.0, 3);
    EXPECT_EQ(o.Result.Status, TRunStatus::Aborted);
    EXPECT_EQ(o.Status, "aborted");
    EXPECT_EQ(o.Pumps, 3);
    EXPECT_EQ(o.RunEndedCalls, 0) << "Abort already returned the host to idle";
    // 44100 Hz gives blocks of 4410 frames, and a 16-bit stereo frame is 4 bytes, so three blocks
    // hold 3 × 4410 × 4 = 52920 bytes.
    const uint32_t threeBlocks = 3 * 4410 * 4;
    EXPECT_EQ(DataSize(o.Output), threeBlocks);
    ExpectSizesDescribe(o.Output);
}

// The run's output against a decode done by hand: 16-bit samples scaled to
// +-1, the plain per-sample loop, then rounded through single precision.
TEST(DecodeRun, MatchesAHandDecode) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 2, 16, false, 0.55, 4);
    const std::string in = dir.Write("in.wav", wav);
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 2, -6.5);
    ASSERT_EQ(o.Result.Status, TRunStatus::Done);
    const TBytes in16 = DataOf(wav), out16 = DataOf(o.Output);
    ASSERT_EQ(out16.size(), in16.size());

    const size_t frames = in16.size() / 4;
    TPlainDecoder plain(44100, 2, 2, -6.5);
    std::vector<double> l(4410), r(4410), ol(4410), or_(4410);
    // Each full 4410-frame buffer goes through TPlainDecoder. On the last, shorter block, slots k
    // >= n keep the previous block's samples and their outputs are never compared.
    for (size_t pos = 0; pos < frames; pos += 4410) {
        const size_t n = std::min<size_t>(4410, frames - pos);
        for (size_t k = 0; k < 4410; ++k) {
            const size_t at = (pos + k) * 4;
            // Two little-endian bytes become a signed 16-bit value, which is then divided by
            // 32768. For example, bytes 0x00 0x80 give -32768, which becomes -1.0.
            l[k] = k < n ? static_cast<int16_t>(in16[at] | in16[at + 1] << 8) / 32768.0 : l[k];
            r[k] = k < n ? static_cast<int16_t>(in16[at + 2] | in16[at + 3] << 8) / 32768.0 : r[k];
        }
        plain.Process(l.data(), r.data(), ol.data(), or_.data(), 4410);
        for (size_t k = 0; k < n; ++k) {
            for (int ch = 0; ch < 2; ++ch) {
                const double y = ch == 0 ? ol[k] : or_[k];
                // The sample is rounded through float first, then scaled back to 16-bit full
                // scale.
                const double x = static_cast<double>(static_cast<float>(y)) * 32768.0;
                // The value is clamped and then truncated toward zero. For example, y = 0.5 gives
                // 16384, and y = 1.2 gives 39321.6, which clamps to 32767.
                const double t = std::trunc(std::fmax(-32768.0, std::fmin(x, 32767.0)));
                const auto expected = static_cast<int16_t>(t);
                const size_t at = (pos + k) * 4 + 2 * ch;
                ASSERT_EQ(static_cast<int16_t>(out16[at] | out16[at + 1] << 8), expected)
                    << "frame " << pos + k << " channel " << ch;
            }
        }
    }
}

// Layouts the conversion cannot read stop the run before any sample: the
// output is a valid WAV file with no data, and the message says why.
TEST(DecodeRun, UnreadableLayoutsStopBeforeAnySample) {
    struct {
        const char* Name;
        uint16_t Channels, Align, Bits;
        const char* MessageStart;
    } cases[] = {
        {"8-bit mono", 1, 1, 8, "Error: Samples of 8 bit"},
        {"8-bit stereo", 2, 2, 8, "Error: Samples of 8 bit"},
        {"no channels", 0, 2, 16, "Error: Only 1 or 2 channels supported"},
        {"align not channels x container", 2, 6, 16, "Error: Not supported sample layout"},
        {"5-byte container", 1, 5, 40, "Error: Not supported sample layout"},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string in =
            dir.Write("in.wav", Riff({Chunk("fmt ", FmtBody(1, c.Channels, 44100, c.Align, c.Bits)),
                                      Chunk("data", Pattern(4000))}));
        const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 1, -10.0);
        EXPECT_EQ(o.Result.Status, TRunStatus::Failed) << c.Name;
        EXPECT_EQ(o.Status.rfind(c.MessageStart, 0), 0u) << c.Name << ": " << o.Status;
        EXPECT_EQ(DataSize(o.Output), 0u) << c.Name;
        ExpectSizesDescribe(o.Output);
        // Even when no sample is written, the output header still carries a 16-byte fmt chunk.
        EXPECT_EQ(WavLayout(o.Output).FmtSize, 16u);
        EXPECT_EQ(o.Pumps, 0);
        EXPECT_EQ(o.RunEndedCalls, 1);
    }
}

// Found by the fuzzer: a rate the format check refuses (here 200000 Hz) gives
// 20000 frames per block, more than the engine's 9600-sample work arrays. A
// run started without the check stops before any sample instead of
// overflowing them.
TEST(DecodeRun, BlockLongerThanTheEngineTakesStopsBeforeAnySample) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 200000, 4, 16)),
                                                     Chunk("data", Pattern(160000))}));
    // HeaderResult 0 means the header itself was accepted. The refusal comes at block size: 200000
    // / 10 = 20000 frames, which is more than the 9600 the engine takes.
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 2, -10.0);
    ASSERT_EQ(o.HeaderResult, 0);
    EXPECT_EQ(o.Result.Status, TRunStatus::Failed);
    EXPECT_EQ(o.Status, RateErrorText);
    EXPECT_EQ(DataSize(o.Output), 0u);
    ExpectSizesDescribe(o.Output);
    EXPECT_EQ(o.Pumps, 0);
    EXPECT_EQ(o.RunEndedCalls, 1);
}

TEST(DecodeRun, FailedWriteIsAnErrorNeverDone) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.3));
    // On Linux, every write to /dev/full fails with ENOSPC. The run therefore reports the system's
    // message and counts no data bytes.
    const TRunOutcome o = DecodeFile(in, "/dev/full", 1, -10.0);
    EXPECT_EQ(o.Result.Status, TRunStatus::Failed);
    EXPECT_EQ(o.Status.rfind(std::string(WriteErrorText), 0), 0u) << o.Status;
    EXPECT_NE(o.Status.find("No space left on device"), std::string::npos) << o.Status;
    EXPECT_EQ(o.Result.DataBytes, 0);
    EXPECT_EQ(o.Pumps, 1) << "the run stops at the first failed block";
}

TEST(DecodeRun, NonFiniteFloatSamplesAreReadAsZeroAndCounted) {
    TTempDir dir;
    TBytes data;
    // NaN, +inf and -inf are the three non-finite values that NonFinite must count.
    const float values[] = {0.5f, NAN, -0.25f, INFINITY, -INFINITY, 0.125f};
    for (float v : values) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        // The raw bit pattern of each float is appended so the sample is stored exactly.
        Add32(data, u);
    }
    const std::string in = dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(3, 1, 44100, 4, 32)), Chunk("data", data)}));
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 3, -10.0);
    ASSERT_EQ(o.Result.Status, TRunStatus::Done);
    EXPECT_EQ(o.Result.NonFinite, 3u);
    const float expected[] = {0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 0.125f};
    const TBytes out = DataOf(o.Output);
    ASSERT_EQ(out.size(), 24u);
    for (size_t k = 0; k < 6; ++k) {
        float f;
        std::memcpy(&f, &out[4 * k], 4);
        EXPECT_EQ(f, expected[k]) << k;
    }
    // One damaged sample must not silence the rest through the filters' state.
    const TRunOutcome d = DecodeFile(in, dir.File("dec.wav"), 2, -10.0);
    const TBytes decoded = DataOf(d.Output);
    ASSERT_EQ(decoded.size(), 24u);
    for (size_t k = 0; k < 6; ++k) {
        float f;
        std::memcpy(&f, &decoded[4 * k], 4);
        EXPECT_TRUE(std::isfinite(f)) << k;
    }
}

TEST(DecodeRun, EndsWithoutAnEndOfDataHandler) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.25));
    // Mode 0 with -1 means no abort, and false means no end-of-data handler is given. A quarter
    // second at 44100 Hz is 11025 frames, which makes blocks of 4410, 4410 and 2205, so there are
    // 3 pumps.
    const TRunOutcome o = DecodeFile(in, dir.File("out.wav"), 0, -10.0, -1, false);
    EXPECT_EQ(o.Result.Status, TRunStatus::Done);
    EXPECT_EQ(o.Pumps, 3);
}

} // namespace
