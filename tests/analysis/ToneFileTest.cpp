/*
 * Tests MeasureToneFile, which reads a WAV file and measures a line-up tone in it, by comparing
 * its result with the in-memory measurement (FindTone or MeasureStretch) of the same signal. Files
 * are written into a TTempDir, either from a synthetic signal through WriteSignalWav or assembled
 * from Riff and Chunk pieces, so that formats, malformed files and a data chunk larger than the
 * file can all be produced. The parameterised file cases cover sample formats and both modes:
 * searching, or measuring a given stretch. Refusal cases check that the error text is a fixed
 * prefix, then the path, then optionally a system message. Further tests check how far the search
 * reads and what a cut-short file yields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "SignalWav.h"
#include "ToneFile.h"
#include "ToneSignals.h"
#include "WavBytes.h"
#include "programme.h"

namespace {

// Programme, then a tone (right channel half a dB lower), then programme again.
TStereoSignal ToneInProgramme(uint32_t Rate, uint32_t Channels) {
    // Layout: 1.5 s of programme, 4 s of 1000 Hz tone at -12 dB peak on the left and -12.5 on the
    // right, then 1 s of programme, so the tone runs from 1.5 s to 5.5 s.
    TStereoSignal s;
    s.Rate = Rate;
    // For mono the right channel is still built, but only the left is written to the file and
    // compared.
    s.Channels = Channels;
    const TProgramme a = MakeProgramme(Rate, 1.5, 21), b = MakeProgramme(Rate, 1.0, 22);
    s.Append(a.Left, a.Right);
    s.Append(SineTone(Rate, 1000, -12, 4.0), SineTone(Rate, 1000, -12.5, 4.0));
    s.Append(b.Left, b.Right);
    return s;
}

struct TFileCase {
    const char* Name;
    TAudioFormat Format;
    bool Search;
    double StartSeconds, LengthSeconds;
};

void PrintTo(const TFileCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ToneFileTest : public testing::TestWithParam<TFileCase> {};

// Through the reader and the conversion the file measures as its signal
// does in memory, to the storage format's resolution, and hands over the
// stretch's samples.
TEST_P(ToneFileTest, MeasuresAsTheSignal) {
    const TFileCase& c = GetParam();
    // The signal is built at the file's rate and channel count so that the reference measurement
    // sees the same samples the file stores.
    const TStereoSignal s = ToneInProgramme(c.Format.SampleRate, c.Format.Channels);
    TTempDir dir;
    const std::string path = dir.File("tone.wav");
    // Mono files get an empty right channel; an Error of 0 means the write succeeded.
    ASSERT_EQ(WriteSignalWav(path, c.Format, s.Left,
                             c.Format.Channels == 2 ? s.Right : std::vector<double>{})
                  .Error,
              0);

    TToneRequest request;
    request.Search = c.Search;
    request.StartSeconds = c.StartSeconds;
    request.LengthSeconds = c.LengthSeconds;
    const TToneFile file = MeasureToneFile(path, request);
    ASSERT_EQ(file.Error, "");
    // The reference is measured on the double-precision signal, while the file goes through the
    // storage format. Levels are therefore compared within 0.01 dB and frequency within 1 mHz,
    // while frames, warnings and the tone flags must match exactly.
    const TToneMeasurement expect =
        c.Search ? FindTone(s.View()) : MeasureStretch(s.View(), c.StartSeconds, c.LengthSeconds);
    const TToneMeasurement& m = file.Measurement;
    // Checked on its own because matching Found alone would also pass if both the file and the
    // reference missed the tone.
    EXPECT_TRUE(m.Found);
    EXPECT_EQ(m.Found, expect.Found);
    EXPECT_EQ(m.Searched, c.Search);
    EXPECT_EQ(m.Rate, c.Format.SampleRate);
    EXPECT_EQ(m.Channels, c.Format.Channels);
    EXPECT_EQ(m.StartFrame, expect.StartFrame);
    EXPECT_EQ(m.Frames, expect.Frames);
    EXPECT_EQ(Kinds(m.Warnings), Kinds(expect.Warnings));
    for (uint32_t ch = 0; ch < c.Format.Channels; ++ch) {
        EXPECT_NEAR(m.Channel[ch].FrequencyHz, expect.Channel[ch].FrequencyHz, 1e-3);
        EXPECT_NEAR(m.Channel[ch].RmsDbfs, expect.Channel[ch].RmsDbfs, 0.01);
        EXPECT_NEAR(m.Channel[ch].PeakDbfs, expect.Channel[ch].PeakDbfs, 0.01);
        EXPECT_EQ(m.Channel[ch].Tone, expect.Channel[ch].Tone);
    }

    const TSignal& st = file.Stretch;
    EXPECT_EQ(st.Rate, c.Format.SampleRate);
    EXPECT_EQ(st.Channels, c.Format.Channels);
    // Integers pass a single-precision rounding on their way in.
    const double lsb =
        c.Format.IsFloat()
            ? 1e-7
            : std::max(std::ldexp(1.0, 1 - static_cast<int>(c.Format.ValidBits)), 1e-7);
    for (uint32_t ch = 0; ch < c.Format.Channels; ++ch) {
        // The stretch holds exactly the measured frames and nothing around them.
        ASSERT_EQ(st.Samples[ch].size(), m.Frames);
        const std::vector<double>& orig = ch == 0 ? s.Left : s.Right;
        // A stride of 97 shares no factor with the tone's 44.1 or 48 samples per period, so the
        // checked samples fall at many phases.
        for (size_t i = 0; i < m.Frames; i += 97)
            ASSERT_NEAR(st.Samples[ch][i], orig[m.StartFrame + i], lsb) << ch << " " << i;
    }
}

// The given stretches, 2.0 s for 3.0 s and 1.75 s for 3.5 s, end at 5.0 s and 5.25 s, inside the
// tone that runs from 1.5 s to 5.5 s.
INSTANTIATE_TEST_SUITE_P(
    Files, ToneFileTest,
    testing::Values(TFileCase{"Search16Stereo44k", PcmFormat(44100, 2, 16), true, 0, 0},
                    TFileCase{"Search24Stereo48k", PcmFormat(48000, 2, 24), true, 0, 0},
                    TFileCase{"SearchFloatMono96k", PcmFormat(96000, 1, 32, TSampleEncoding::Float),
                              true, 0, 0},
                    TFileCase{"Search32Stereo48k", PcmFormat(48000, 2, 32), true, 0, 0},
                    TFileCase{"Stretch16Stereo48k", PcmFormat(48000, 2, 16), false, 2.0, 3.0},
                    TFileCase{"StretchFloatStereo44k",
                              PcmFormat(44100, 2, 32, TSampleEncoding::Float), false, 1.75, 3.5}),
    [](const auto& I) { return std::string(I.param.Name); });

struct TRefusalCase {
    const char* Name;
    // Called with the case's own temp dir, so each run creates its file fresh.
    std::function<std::string(const TTempDir&)> Make; // the path to try
    std::string Prefix;
    // When After is empty, only the prefix and the path are checked.
    std::string After; // what follows the path, when fixed
};

void PrintTo(const TRefusalCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ToneFileRefusalTest : public testing::TestWithParam<TRefusalCase> {};

// What the decoder refuses is refused with its message and the file's name.
TEST_P(ToneFileRefusalTest, NamesTheFileAndTheProblem) {
    const TRefusalCase& c = GetParam();
    TTempDir dir;
    const std::string path = c.Make(dir);
    // Both modes must refuse the same way, because the file fails before any search or stretch
    // applies.
    for (const bool search : {true, false}) {
        TToneRequest request;
        request.Search = search;
        // A nonzero length gives the stretch mode a real stretch to ask for, so the refusal cannot
        // come from an empty request.
        request.LengthSeconds = 1.0;
        const TToneFile file = MeasureToneFile(path, request);
        // The error must start with Prefix immediately followed by the path.
        EXPECT_EQ(file.Error.substr(0, c.Prefix.size() + path.size()), c.Prefix + path);
        if (!c.After.empty()) {
            EXPECT_EQ(file.Error.substr(c.Prefix.size() + path.size()), c.After);
        }
        EXPECT_FALSE(file.Measurement.Found);
        // On refusal no samples are handed over, not even a partial stretch.
        EXPECT_TRUE(file.Stretch.Samples[0].empty());
    }
}

// A complete, valid 0.5 s stereo tone file in the given format; the Rate22050 case uses it so that
// only the sampling rate can cause the refusal.
TBytes ToneBytes(const TAudioFormat& F) {
    return SignalWavBytes(F, SineTone(F.SampleRate, 1000, -10, 0.5),
                          SineTone(F.SampleRate, 1000, -10, 0.5));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ToneFileRefusalTest,
    testing::Values(
        TRefusalCase{"Missing", [](const TTempDir& d) { return d.File("none.wav"); },
                     "Cannot open: ", " (No such file or directory)"},
        TRefusalCase{"Folder", [](const TTempDir& d) { return d.File(""); },
                     "Cannot open: ", " (Is a directory)"},
        TRefusalCase{"NotRiff",
                     [](const TTempDir& d) { return d.Write("text.wav", TBytes(100, 'x')); },
                     "No RIFF File: ", ""},
        TRefusalCase{"NoData",
                     [](const TTempDir& d) {
                         // A valid fmt chunk (16-bit stereo PCM at 48 kHz, 4-byte blocks) with no
                         // data chunk after it.
                         return d.Write("nodata.wav",
                                        Riff({Chunk("fmt ", FmtBody(1, 2, 48000, 4, 16))}));
                     },
                     "No data chunk in WAV File: ", ""},
        TRefusalCase{
            "Rate22050",
            [](const TTempDir& d) { return d.Write("r.wav", ToneBytes(PcmFormat(22050, 2, 16))); },
            "Not supported sampling rate: ", ""}),
    [](const auto& I) { return std::string(I.param.Name); });

// A layout the conversion cannot carry: its own text, ": " and the path,
// then how to convert it.
TEST(ToneFileRefusalTest, LayoutRefusalNamesThePathThenTheWayOut) {
    TTempDir dir;
    // 8-bit mono PCM: 4800 bytes of 128, the unsigned 8-bit midpoint, which is 0.1 s of silence at
    // 48 kHz; the file parses, but the conversion refuses this layout.
    const std::string path = dir.Write("b.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 48000, 1, 8)),
                                                      Chunk("data", TBytes(4800, 128))}));
    // An empty brace list gives the default request.
    const TToneFile file = MeasureToneFile(path, {});
    // The path must appear framed by ": " before it and " (" after it, which opens the conversion
    // advice.
    EXPECT_NE(file.Error.find(": " + path + " ("), std::string::npos) << file.Error;
    EXPECT_TRUE(file.Error.ends_with("sox in.wav -b 16 out.wav)")) << file.Error;
}

// The search reads no further than asked: a tone after the searched part is not found.
TEST(ToneFileSearchTest, ReadsOnlyTheSearchedPart) {
    // 4 s of silence, then 3 s of 400 Hz tone from 4.0 s to 7.0 s.
    const uint32_t rate = 44100;
    TStereoSignal s;
    s.Rate = rate;
    s.Append(Silence(rate, 4.0), Silence(rate, 4.0));
    s.Append(SineTone(rate, 400, -10, 3.0), SineTone(rate, 400, -10, 3.0));
    TTempDir dir;
    const std::string path = dir.File("late.wav");
    ASSERT_EQ(WriteSignalWav(path, PcmFormat(rate, 2, 16), s.Left, s.Right).Error, 0);

    TToneRequest near;
    // Searching only the first 3.0 s ends before the tone begins at 4.0 s, so exactly one warning
    // is raised, and it states both the 2.0 s minimum and the 3.0 s limit.
    near.SearchSeconds = 3.0;
    const TToneFile a = MeasureToneFile(path, near);
    EXPECT_EQ(a.Error, "");
    EXPECT_FALSE(a.Measurement.Found);
    ASSERT_EQ(a.Measurement.Warnings.size(), 1u);
    EXPECT_EQ(a.Measurement.Warnings[0].Text,
              "No steady tone of at least 2.0 s in the first 3.0 s");

    // The default request searches far enough to reach the tone.
    const TToneFile b = MeasureToneFile(path, {});
    EXPECT_TRUE(b.Measurement.Found);
    // The tone is found from 4.1 s (180810 frames) for 2.8 s, which is the 3 s tone less 0.1 s at
    // each end.
    EXPECT_EQ(b.Measurement.StartFrame, rate * 41 / 10);
    EXPECT_EQ(b.Measurement.Frames, rate * 28 / 10);
}

// A data chunk that promises more than the file holds gives what is there.
TEST(ToneFileSearchTest, CutShortFileGivesWhatItHolds) {
    // 3 s of 1000 Hz stereo tone, 16-bit, at 48 kHz.
    const uint32_t rate = 48000;
    const TAudioFormat f = PcmFormat(rate, 2, 16);
    const std::vector<double> tone = SineTone(rate, 1000, -10, 3.0);
    const TBytes data = SampleBytes(f, tone, tone);
    TTempDir dir;
    const std::string path = dir.Write(
        "cut.wav", Riff({Chunk("fmt ", FmtBody(1, 2, rate, 4, 16)),
                         ChunkWithSize("data", static_cast<uint32_t>(data.size() * 4), data)}));
    const TToneFile found = MeasureToneFile(path, {});
    EXPECT_EQ(found.Error, "");
    EXPECT_TRUE(found.Measurement.Found);
    // 2.8 s: the 3 s tone less 0.1 s at each end, the same as when the declared size is true.
    EXPECT_EQ(found.Measurement.Frames, rate * 28 / 10);

    TToneRequest late;
    // Asks for 2.0 s to 7.0 s; the file ends at 3.0 s, so only 48000 frames (1 s) can be measured.
    late.Search = false;
    late.StartSeconds = 2.0;
    late.LengthSeconds = 5.0;
    const TToneFile tail = MeasureToneFile(path, late);
    EXPECT_EQ(tail.Error, "");
    EXPECT_EQ(tail.Measurement.StartFrame, rate * 2);
    EXPECT_EQ(tail.Measurement.Frames, rate * 1);
    EXPECT_EQ(tail.Stretch.Samples[0].size(), rate * 1);
    // The stretch asked for is cut where the file ends, and says so.
    ASSERT_EQ(Kinds(tail.Measurement.Warnings), std::multiset{TWarningKind::StretchCut});
    EXPECT_EQ(tail.Measurement.Warnings[0].Text,
              "The stretch asked for (2.0 s for 5.0 s) runs past the file's end at 3.0 s: 1.0 s "
              "measured");

    // A copy of the late request moved to start at 10 s. The start is clamped to the end at 3 s
    // (144000 frames), so zero frames are measured and no tone is found.
    TToneRequest beyond = late;
    beyond.StartSeconds = 10.0;
    const TToneFile none = MeasureToneFile(path, beyond);
    EXPECT_EQ(none.Measurement.StartFrame, rate * 3);
    EXPECT_EQ(none.Measurement.Frames, 0u);
    EXPECT_FALSE(none.Measurement.Found);
    ASSERT_EQ(Kinds(none.Measurement.Warnings), std::multiset{TWarningKind::StretchCut});
    EXPECT_EQ(none.Measurement.Warnings[0].Text,
              "The stretch asked for (10.0 s for 5.0 s) starts past the file's end at 3.0 s: "
              "nothing measured");

    // A stretch longer than what is held in memory is measured over its start.
    TToneRequest longer = late;
    // 900 s is 43.2 million frames at 48 kHz; only the warning kind is checked here.
    longer.StartSeconds = 0.0;
    longer.LengthSeconds = 900.0;
    const TToneFile cut = MeasureToneFile(path, longer);
    EXPECT_EQ(Kinds(cut.Measurement.Warnings), std::multiset{TWarningKind::StretchCut});
}

} // namespace
