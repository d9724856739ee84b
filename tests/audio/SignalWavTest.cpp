/*
 * Writes a test signal as WAV in several integer and float formats through SignalWavBytes and
 * WriteSignalWav, and checks that the memory bytes and the file agree and count the same clipped
 * samples. The file is then read back: the header through TWavFileIn, the samples by unpacking the
 * bytes after the header with UnpackBlock. Write errors come back as an errno value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "SampleConversion.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "WavBytes.h"
#include "WavFileIn.h"

namespace {

struct TFormatCase {
    const char* Name;
    TAudioFormat Format;
};

void PrintTo(const TFormatCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class SignalWavTest : public testing::TestWithParam<TFormatCase> {};

// The file reads back through the program's own reader and conversion as the
// signal, to the format's resolution; the bytes in memory and on disk agree.
TEST_P(SignalWavTest, ReadsBackAsTheSignal) {
    const TAudioFormat f = GetParam().Format;
    // An odd number of frames, and values past full scale on both sides.
    std::vector<double> left = LogSweep(f.SampleRate, 50.0, 15000.0, -1.0, 0.0501);
    std::vector<double> right = SineTone(f.SampleRate, 1000.0, -20.0, 0.0501);
    // Two samples past full scale; integer formats saturate and count them, while float keeps
    // them.
    left[10] = 1.5;
    left[11] = -1.5;
    const uint64_t expectClipped = f.IsFloat() ? 0 : 2;

    uint64_t clipped = 0;
    const std::vector<uint8_t> bytes = SignalWavBytes(f, left, right, &clipped);
    EXPECT_EQ(clipped, expectClipped);
    TTempDir dir;
    const std::string path = dir.File("s.wav");
    const TSignalWavResult written = WriteSignalWav(path, f, left, right);
    EXPECT_EQ(written.Error, 0);
    EXPECT_EQ(written.Clipped, expectClipped);
    EXPECT_EQ(TTempDir::Read(path), bytes);

    TWavFileIn in;
    in.SetFilename(path);
    ASSERT_TRUE(in.Open());
    ASSERT_EQ(in.ReadHeader(), 0);
    EXPECT_EQ(in.SampleRate(), f.SampleRate);
    EXPECT_EQ(in.Channels(), f.Channels);
    EXPECT_EQ(in.BitsPerSample(), f.ValidBits);
    const size_t dataBytes = left.size() * f.BlockAlign();
    // The data starts after a 44-byte header, and odd-length data gets a pad byte, e.g. an odd
    // frame count at mono 24 bits.
    EXPECT_EQ(bytes.size(), 44 + dataBytes + (dataBytes & 1)) << "pad byte after odd data";
    std::vector<double> l(left.size()), r(left.size());
    UnpackBlock(SampleFormatOf(f), bytes.data() + 44, static_cast<uint32_t>(dataBytes), l.data(),
                r.data(), static_cast<uint32_t>(l.size()));
    // One integer step, 2^(1 - valid bits), with a small slack for rounding.
    const double lsb =
        f.IsFloat() ? 1e-6 : std::ldexp(1.0, 1 - static_cast<int>(f.ValidBits)) * 1.0001;
    for (size_t i = 0; i < left.size(); ++i) {
        // Integer samples saturate at ±1, so 1.5 is expected back as 1.0.
        const double want = f.IsFloat() ? left[i] : std::fmax(-1.0, std::fmin(left[i], 1.0));
        // The tolerance is a step or single-precision relative error, whichever is larger, plus
        // another step for integers, since truncation toward zero can lose up to one step.
        ASSERT_NEAR(l[i], want, std::max(lsb, 6e-8 * std::fabs(want)) + (f.IsFloat() ? 0 : lsb))
            << i;
        if (f.Channels == 2) {
            ASSERT_NEAR(r[i], right[i], lsb + 6e-8) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SignalWavTest,
    testing::Values(TFormatCase{"Mono16", PcmFormat(44100, 1, 16)},
                    TFormatCase{"Stereo16", PcmFormat(48000, 2, 16)},
                    TFormatCase{"Mono24", PcmFormat(96000, 1, 24)},
                    TFormatCase{"Stereo32", PcmFormat(44100, 2, 32)},
                    TFormatCase{"StereoFloat", PcmFormat(48000, 2, 32, TSampleEncoding::Float)}),
    [](const testing::TestParamInfo<TFormatCase>& I) { return std::string(I.param.Name); });

TEST(SignalWav, WriteFailureIsReported) {
    // /dev/full opens, but every write to it fails with ENOSPC; a path in a missing folder fails
    // with some nonzero error.
    const TSignalWavResult r = WriteSignalWav("/dev/full", {}, SineTone(44100, 440, -6, 0.1));
    EXPECT_EQ(r.Error, ENOSPC);
    EXPECT_NE(WriteSignalWav("/no/such/folder/x.wav", {}, {}).Error, 0);
}

} // namespace
