#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Process.h"
#include "RunFixtures.h"

namespace {

using TJson = nlohmann::json;

TProcess Decode(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_DECODE_EXE, Args, Setup);
}

// A shell command line, its words quoted.
TProcess Shell(const std::string& Command) {
    return RunProgram("/bin/sh", {"-c", Command});
}

std::string Quoted(const std::string& Word) {
    return "'" + Word + "'";
}

TJson OnlyRecord(const std::string& Report) {
    const std::string text = Slurp(Report);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return TJson::parse(text.substr(0, text.find('\n')), nullptr, false);
}

// The samples of a WAV output as doubles at full scale +-1 (integer or float).
std::vector<double> Samples(const TBytes& Wav) {
    const TBytes fields = FormatFieldsOf(Wav);
    const TBytes data = DataOf(Wav);
    const uint16_t tag = static_cast<uint16_t>(fields[0] | fields[1] << 8);
    const uint16_t bits = static_cast<uint16_t>(fields[14] | fields[15] << 8);
    const size_t width = bits / 8;
    std::vector<double> out;
    for (size_t at = 0; at + width <= data.size(); at += width) {
        if (tag == 3) {
            float f;
            std::memcpy(&f, &data[at], 4);
            out.push_back(f);
        } else {
            int64_t v = 0;
            for (size_t b = 0; b < width; ++b)
                v |= int64_t{data[at + b]} << (8 * b);
            v = (v ^ (int64_t{1} << (bits - 1))) - (int64_t{1} << (bits - 1)); // sign
            out.push_back(static_cast<double>(v) / std::ldexp(1.0, bits - 1));
        }
    }
    return out;
}

// The output's sample format is the user's choice: an integer output of a
// loud decode clips, a float one keeps every value, and the sums and
// formats in the record say what was written.
TEST(KalvoDecodeFormats, SampleFormatChosenForTheOutput) {
    TTempDir dir;
    const std::string in = dir.Write("loud.wav", ProgrammeWav(44100, 2, 16, false, 1.0));
    const struct {
        const char* Choice;
        const char* Format;
        uint16_t Tag, Bits;
        bool Clips;
    } cases[] = {
        {"same", "s16", 1, 16, true}, {"s16", "s16", 1, 16, true},  {"s24", "s24", 1, 24, true},
        {"s32", "s32", 1, 32, true},  {"f32", "f32", 3, 32, false},
    };
    std::vector<double> wide;
    std::vector<std::vector<double>> all;
    for (const auto& c : cases) {
        const std::string out = dir.File(std::string(c.Choice) + ".wav");
        const std::string report = dir.File(std::string(c.Choice) + ".jsonl");
        const TProcess p =
            Decode({"-l", "-20", "--sample-format", c.Choice, "--report", report, "-o", out, in});
        ASSERT_EQ(p.Exit, 0) << p.Err;
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["output"]["sample_format"], c.Format) << c.Choice;
        EXPECT_EQ(r["input"]["sample_format"], "s16");
        EXPECT_EQ(r["clipped_samples"].get<uint64_t>() > 0, c.Clips) << c.Choice;
        EXPECT_EQ(Contains(p.Out, "samples clipped"), c.Clips) << p.Out;
        const TBytes wav = TTempDir::Read(out);
        const TBytes fields = FormatFieldsOf(wav);
        EXPECT_EQ(fields[0] | fields[1] << 8, c.Tag) << c.Choice;
        EXPECT_EQ(fields[14] | fields[15] << 8, c.Bits) << c.Choice;
        EXPECT_EQ(r["output"]["frames"], 44100);
        all.push_back(Samples(wav));
        if (c.Tag == 3)
            wide = all.back();
    }
    // The float output holds what the integer ones clip, and agrees with
    // them (to the 16-bit step) everywhere else.
    ASSERT_EQ(wide.size(), all[0].size());
    double peak = 0;
    size_t beyond = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        peak = std::max(peak, std::fabs(wide[i]));
        if (wide[i] >= 1.0 || wide[i] < -1.0) {
            ++beyond;
            EXPECT_EQ(std::fabs(all[0][i]), all[0][i] > 0 ? 32767.0 / 32768.0 : 1.0) << i;
        } else {
            EXPECT_NEAR(all[0][i], wide[i], 1.0 / 32768.0) << i;
        }
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_GT(beyond, 0u);
    if (HaveTool("soxi")) {
        // Read without a warning, in the format asked for.
        const TProcess info = Shell("soxi " + Quoted(dir.File("f32.wav")));
        EXPECT_EQ(info.Exit, 0);
        EXPECT_TRUE(Contains(info.Out, "32-bit Floating Point PCM")) << info.Out;
        EXPECT_FALSE(Contains(info.Err, "WARN")) << info.Err;
    }
}

// --format flac writes FLAC of the same samples as the WAV decode; a float
// decode cannot go into FLAC and is refused before any output exists.
TEST(KalvoDecodeFormats, FlacOutputHoldsTheSamplesOfTheWavOutput) {
    TTempDir dir;
    const struct { uint16_t Channels, Bits; } cases[] = {{1, 16}, {2, 16}, {1, 24}, {2, 24}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Channels) + "x" + std::to_string(c.Bits);
        const std::string in =
            dir.Write(name + ".wav", ProgrammeWav(44100, c.Channels, c.Bits, false, 0.5));
        const std::string report = dir.File(name + ".jsonl");
        const TProcess flac = Decode({"-m", "ii", "--format", "flac", "--report", report, in});
        ASSERT_EQ(flac.Exit, 0) << flac.Err;
        const TProcess wav = Decode({"-m", "ii", "-o", dir.File(name + "_ref.wav"), in});
        ASSERT_EQ(wav.Exit, 0) << wav.Err;
        const std::string out = dir.File(name + "_dec.flac");
        const TBytes bytes = TTempDir::Read(out);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["output"]["container"], "flac");
        EXPECT_EQ(r["output"]["path"], out);
        // The sums cover the audio whatever the container.
        const TBytes reference = DataOf(TTempDir::Read(dir.File(name + "_ref.wav")));
        const std::string md5 = r["output"]["audio_md5"];
        EXPECT_EQ(md5, Md5sum(dir, reference)) << name;
        if (HaveTool("sox")) {
            const TProcess raw = Shell("sox " + Quoted(out) + " -t raw - | md5sum");
            EXPECT_EQ(raw.Out.substr(0, 32), md5) << name;
        }
        EXPECT_EQ(r["output"]["frames"], reference.size() / (c.Channels * c.Bits / 8));
    }
    const std::string flt = dir.Write("float.wav", ProgrammeWav(44100, 1, 32, true, 0.2));
    const TProcess refused = Decode({"--format", "flac", flt});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_TRUE(Contains(refused.Err, "FLAC output holds 16- or 24-bit")) << refused.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("float_dec.flac")));
    const TProcess s24 = Decode({"--format", "flac", "--sample-format", "s24", flt});
    EXPECT_EQ(s24.Exit, 0) << s24.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("float_dec.flac")));
}

// -o - writes the decode to standard output: the same bytes as a file when
// its size is known up front, readable by sox at the end of a pipe, with the
// result line on standard error.
TEST(KalvoDecodeFormats, StandardOutputFeedsAPipe) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(48000, 2, 24, false, 0.5));
    const TProcess file = Decode({"-o", dir.File("ref.wav"), in});
    ASSERT_EQ(file.Exit, 0) << file.Err;
    const TBytes ref = TTempDir::Read(dir.File("ref.wav"));

    const TProcess piped = Decode({"-o", "-", in});
    EXPECT_EQ(piped.Exit, 0) << piped.Err;
    EXPECT_TRUE(TBytes(piped.Out.begin(), piped.Out.end()) == ref) << "piped decode differs";
    EXPECT_TRUE(Contains(piped.Err, in + " -> -: Done")) << piped.Err;

    if (HaveTool("sox")) {
        const std::string out = dir.File("out.wav");
        const TProcess p = Shell(std::string(KALVO_DECODE_EXE) + " -q -o - " + Quoted(in) +
                                 " | sox -t wav - " + Quoted(out));
        ASSERT_EQ(p.Exit, 0) << p.Err;
        EXPECT_EQ(DataOf(TTempDir::Read(out)), DataOf(ref));
    }
}

} // namespace
