#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Process.h"
#include "RunFixtures.h"
#include "SampleConversion.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "decodemode.h"
#include "highcomencoder.h"
#include "programme.h"

namespace {

// The peak of X - Y in dBFS.
double PeakErrorDbfs(const std::vector<double>& X, const std::vector<double>& Y) {
    double worst = 0;
    for (size_t i = 0; i < X.size() && i < Y.size(); ++i)
        worst = std::max(worst, std::fabs(Y[i] - X[i]));
    return 20.0 * std::log10(worst);
}

// kalvo-encode writes what the encoder makes, and kalvo-decode with the same
// mode and level gives the input back.
TEST(KalvoEncode, DecodeGivesTheInputBack) {
    TTempDir dir;
    const std::vector<double> tone = ToneBursts(48000, 1000.0, {-40, -20, -6}, 0.2, 0.1);
    const std::vector<double> sweep = LogSweep(48000, 50.0, 12000.0, -20.0, 0.9);
    const std::string in = dir.Write(
        "in.wav", SignalWavBytes(PcmFormat(48000, 2, 32, TSampleEncoding::Float), tone, sweep));
    for (const char* mode : {"early", "later", "ii"}) {
        const std::string enc = dir.File(std::string("enc_") + mode + ".wav");
        const std::string dec = dir.File(std::string("dec_") + mode + ".wav");
        const TProcess e = RunProgram(KALVO_ENCODE_EXE, {"-m", mode, "-l", "-6", "-o", enc, in});
        ASSERT_EQ(e.Exit, 0) << e.Err;
        EXPECT_TRUE(Contains(e.Err, "1 encoded, 0 refused, 0 failed")) << e.Err;
        const TProcess d = RunProgram(KALVO_DECODE_EXE, {"-m", mode, "-l", "-6", "-o", dec, enc});
        ASSERT_EQ(d.Exit, 0) << d.Err;

        // The file holds the encoder's output for the input as read.
        const std::vector<double> x = FloatSamples(TTempDir::Read(in));
        std::vector<double> l(x.size() / 2), r(x.size() / 2), el(l.size()), er(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = x[2 * i];
            r[i] = x[2 * i + 1];
        }
        THighComEncoder encoder;
        encoder.SetLevel(-6.0);
        encoder.Configure(48000, 2,
                          DecodeModeByName(mode) ? ModeValue(*DecodeModeByName(mode)) : 0);
        for (size_t pos = 0; pos < l.size(); pos += 4800) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(4800, l.size() - pos));
            encoder.Process(&l[pos], &r[pos], &el[pos], &er[pos], n);
        }
        EXPECT_EQ(DataOf(TTempDir::Read(enc)),
                  DataOf(SignalWavBytes(PcmFormat(48000, 2, 32, TSampleEncoding::Float), el, er)))
            << mode;

        // Decoded back within the bound the encoder states for a round trip
        // through files.
        const std::vector<double> y = FloatSamples(TTempDir::Read(dec));
        ASSERT_EQ(y.size(), x.size());
        EXPECT_LT(PeakErrorDbfs(x, y), FileRoundTripBoundDbfs[ModeValue(*DecodeModeByName(mode))])
            << mode;
    }
}

// The help states how near a round trip through files comes for each mode,
// and it comes that near at every rate, where nothing clips: for the first
// half second of a slow sweep from 20 Hz at -3 dBFS, which the early version
// at a reference level of 0 dB returns least nearly (within about 2 dB of
// its bound), beside programme material, stored as float.
TEST(KalvoEncode, RoundTripKeepsTheStatedBound) {
    const TProcess h = RunProgram(KALVO_ENCODE_EXE, {"--help"});
    ASSERT_EQ(h.Exit, 0);
    std::string help = h.Out;
    std::replace(help.begin(), help.end(), '\n', ' ');
    char says[160];
    std::snprintf(says, sizeof says,
                  "within %.0f dBFS (early), %.0f dBFS (later) and %.0f dBFS (ii)",
                  FileRoundTripBoundDbfs[0], FileRoundTripBoundDbfs[1], FileRoundTripBoundDbfs[2]);
    EXPECT_TRUE(Contains(help, says)) << h.Out;

    TTempDir dir;
    for (const uint32_t rate : {32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        std::vector<double> sweep =
            LogSweep(rate, 20.0, std::min(20000.0, 0.45 * rate), -3.0, 10.0);
        sweep.resize(rate / 2);
        const std::vector<double> programme = MakeProgramme(rate, 1.0, 7).Left;
        const std::string in = dir.Write(
            "in.wav", SignalWavBytes(PcmFormat(rate, 2, 32, TSampleEncoding::Float), sweep,
                                     std::vector<double>(programme.begin(),
                                                         programme.begin() + sweep.size())));
        for (const TDecodeModeInfo& m : DecodeModes) {
            for (const char* level : {"0", "-20"}) {
                const std::string mode(m.Name), enc = dir.File("enc.wav"),
                                                dec = dir.File("dec.wav");
                const TProcess e =
                    RunProgram(KALVO_ENCODE_EXE, {"-f", "-m", mode, "-l", level, "-o", enc, in});
                ASSERT_EQ(e.Exit, 0) << e.Err;
                const TProcess d =
                    RunProgram(KALVO_DECODE_EXE, {"-f", "-m", mode, "-l", level, "-o", dec, enc});
                ASSERT_EQ(d.Exit, 0) << d.Err;
                EXPECT_LT(PeakErrorDbfs(FloatSamples(TTempDir::Read(in)),
                                        FloatSamples(TTempDir::Read(dec))),
                          FileRoundTripBoundDbfs[ModeValue(m.Mode)])
                    << rate << " Hz, " << mode << ", level " << level;
            }
        }
    }
}

// The encoder's command is the decoder's front end: its names, rules and
// counts, with "_enc" outputs.
TEST(KalvoEncode, SharesTheDecodersRules) {
    TTempDir dir;
    const TProcess h = RunProgram(KALVO_ENCODE_EXE, {"--help"});
    EXPECT_EQ(h.Exit, 0);
    for (const char* says : {"_enc", "Exit status", "--force", "early, later (default) or ii"})
        EXPECT_TRUE(Contains(h.Out, says)) << says;
    // It names the decoder's options it does not take, and lists only the others.
    EXPECT_FALSE(Contains(h.Out, "  --meters FILE")) << h.Out;
    EXPECT_FALSE(Contains(h.Out, "  --calibrate ")) << h.Out;
    EXPECT_TRUE(Contains(h.Out, "These are the options of kalvo-decode, which kalvo-encode takes "
                                "alike; it does\nnot take --meters, --plot, --batch-report and "
                                "--join-reports"))
        << h.Out;
    EXPECT_TRUE(Contains(h.Out, "nor --calibrate, --tone, --tone-recorded, --tone-level and\n"
                                "--level tone"))
        << h.Out;

    // Encoding lifts high frequencies: a loud high tone passes full scale.
    const std::vector<double> high = SineTone(44100, 10000.0, -1.0, 0.5);
    const std::string in =
        dir.Write("take.wav", SignalWavBytes(PcmFormat(44100, 2, 16), high, high));
    const TProcess first = RunProgram(KALVO_ENCODE_EXE, {"-m", "ii", in});
    EXPECT_EQ(first.Exit, 0) << first.Err;
    EXPECT_TRUE(Contains(first.Out, "take.wav -> " + dir.File("take_enc.wav"))) << first.Out;
    EXPECT_TRUE(Contains(first.Out, "samples clipped")) << first.Out;
    const TBytes encoded = TTempDir::Read(dir.File("take_enc.wav"));
    const TProcess again = RunProgram(KALVO_ENCODE_EXE, {dir.File("")});
    EXPECT_EQ(again.Exit, 1) << "the folder's own result is skipped, the input's output exists";
    EXPECT_TRUE(Contains(again.Err, "not replaced (use --force)")) << again.Err;
    EXPECT_EQ(TTempDir::Read(dir.File("take_enc.wav")), encoded);
    EXPECT_EQ(RunProgram(KALVO_ENCODE_EXE, {"-m", "iii", in}).Exit, 2);

    // Its records name it, and count the clipped samples it reported.
    const TProcess recorded = RunProgram(
        KALVO_ENCODE_EXE, {"-f", "-m", "ii", "--sidecar", "--report", dir.File("r.jsonl"), in});
    ASSERT_EQ(recorded.Exit, 0) << recorded.Err;
    const std::string line = Slurp(dir.File("r.jsonl"));
    EXPECT_EQ(Slurp(dir.File("take_enc.wav.json")), line);
    for (const std::string says : {"\"program\":\"kalvo-encode\"", "\"mode\":\"ii\"",
                                   "\"outcome\":\"done\"", "\"clipped_samples\":"})
        EXPECT_TRUE(Contains(line, says)) << says << " in " << line;
    const size_t at = line.find("\"clipped_samples\":") + 18;
    EXPECT_TRUE(Contains(recorded.Out,
                         ", " + line.substr(at, line.find(',', at) - at) + " samples clipped"))
        << recorded.Out;
}

} // namespace
