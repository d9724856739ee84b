#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Process.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "WavFileIn.h"
#include "programme.h"

namespace {

TProcess RunTool(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_TESTSIGNAL_EXE, Args);
}

struct THeader {
    uint32_t Rate = 0, Channels = 0, Bits = 0, Tag = 0, DataBytes = 0;
};

THeader HeaderOf(const std::string& Path) {
    TWavFileIn in;
    in.SetFilename(Path);
    THeader h;
    if (in.Open() && in.ReadHeader() == 0)
        h = {in.SampleRate(), in.Channels(), in.BitsPerSample(), in.FormatTag(),
             WavHeader::Get32(in.DataHeader().data() + WavHeader::DataSizeOfs)};
    return h;
}

// Every signal in the format asked for, as long as asked for; what the tool
// writes is what the shared generators and packing make.
TEST(KalvoTestSignal, WritesEachSignalInTheFormatAskedFor) {
    TTempDir dir;
    struct {
        std::vector<std::string> Args;
        THeader Expect;
    } cases[] = {
        {{"tone", "-s", "0.5", "-r", "44100", "-c", "1", "-b", "16"}, {44100, 1, 16, 1, 44100}},
        {{"bursts", "--levels", "-20,-10", "--burst", "0.1", "--gap", "0.1"},
         {48000, 2, 24, 1, 4 * 4800 * 6}},
        {{"staircase", "--from", "-30", "--to", "0", "--step", "10", "--step-seconds", "0.1", "-b",
          "32f"},
         {48000, 2, 32, 3, 4 * 4800 * 8}},
        {{"sweep", "-s", "0.25", "-r", "96000", "-b", "32"}, {96000, 2, 32, 1, 24000 * 8}},
        {{"pink", "-s", "0.5", "-c", "1"}, {48000, 1, 24, 1, 24000 * 3}},
        {{"silence", "-s", "0.2"}, {48000, 2, 24, 1, 9600 * 6}},
        {{"programme", "-s", "0.3", "-r", "44100", "-b", "16"}, {44100, 2, 16, 1, 13230 * 4}},
    };
    for (const auto& c : cases) {
        const std::string out = dir.File(c.Args[0] + ".wav");
        std::vector<std::string> args = c.Args;
        args.insert(args.begin() + 1, {"-o", out});
        const TProcess p = RunTool(args);
        ASSERT_EQ(p.Exit, 0) << c.Args[0] << ": " << p.Err;
        const THeader h = HeaderOf(out);
        EXPECT_EQ(h.Rate, c.Expect.Rate) << c.Args[0];
        EXPECT_EQ(h.Channels, c.Expect.Channels) << c.Args[0];
        EXPECT_EQ(h.Bits, c.Expect.Bits) << c.Args[0];
        EXPECT_EQ(h.Tag, c.Expect.Tag) << c.Args[0];
        EXPECT_EQ(h.DataBytes, c.Expect.DataBytes) << c.Args[0];
    }
    const TProgramme p = MakeProgramme(44100, 0.3, 7);
    EXPECT_EQ(TTempDir::Read(dir.File("programme.wav")),
              SignalWavBytes(PcmFormat(44100, 2, 16), p.Left, p.Right));
    const std::vector<double> tone = SineTone(44100, 1000.0, -10.0, 0.5);
    EXPECT_EQ(TTempDir::Read(dir.File("tone.wav")), SignalWavBytes(PcmFormat(44100, 1, 16), tone));
}

// --help is written for a reader as the other commands' is: what the
// program does, examples before the options, each signal with its options
// and the values they take by name (HZ, DB, SECONDS), at most 80 columns,
// none of the parser's own words. A signal's --help is its part of it; help
// is answered before any check.
TEST(KalvoTestSignal, HelpIsWrittenForAReader) {
    const TProcess h = RunTool({"--help"});
    EXPECT_EQ(h.Exit, 0);
    EXPECT_EQ(h.Out.rfind("Writes WAV files of test signals", 0), 0u) << h.Out;
    EXPECT_LT(h.Out.find("Examples:"), h.Out.find("Options:"));
    EXPECT_LT(h.Out.find("Options:"), h.Out.find("Exit status:"));
    for (const char* says :
         {"Usage: kalvo-testsignal SIGNAL -o FILE [OPTIONS]\n  or:  kalvo-testsignal compare A B",
          "  -o, --output FILE", "  -r, --rate HZ", "  -b, --bits BITS",
          "\nkalvo-testsignal tone -o FILE [OPTIONS]\n    a sine tone\n  --freq HZ",
          "  --level DB            peak level in dBFS (default -10)", "  -s, --seconds SECONDS\n",
          "  --levels DB,DB,...", "  --seed N", "\nkalvo-testsignal compare A B\n",
          "  kalvo-testsignal programme -s 300 -o clean.wav"})
        EXPECT_TRUE(Contains(h.Out, says)) << says << "\n" << h.Out;
    for (const char* parserWords : {"TEXT", "FLOAT", "UINT", "REQUIRED", "[0 - ", "SUBCOMMAND"})
        EXPECT_FALSE(Contains(h.Out, parserWords)) << parserWords;
    std::istringstream lines(h.Out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;

    const TProcess tone = RunTool({"tone", "--freq", "99999", "--help"});
    EXPECT_EQ(tone.Exit, 0) << tone.Err;
    EXPECT_EQ(tone.Out.rfind("Usage: kalvo-testsignal tone -o FILE [OPTIONS]\n", 0), 0u)
        << tone.Out;
    for (const char* says : {"  --freq HZ", "  -o, --output FILE", "  -f, --force"})
        EXPECT_TRUE(Contains(tone.Out, says)) << says;
    EXPECT_FALSE(Contains(tone.Out, "--seed")) << tone.Out;
    EXPECT_EQ(RunTool({"-h"}).Out, h.Out);
}

// The tool keeps the program's rules for files and command lines, and its
// comparison finds the difference it was given.
TEST(KalvoTestSignal, KeepsFilesAndMeasuresDifferences) {
    TTempDir dir;
    const std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    ASSERT_EQ(RunTool({"tone", "-o", a, "-s", "0.5", "--level", "-6"}).Exit, 0);
    const TBytes before = TTempDir::Read(a);
    const TProcess again = RunTool({"tone", "-o", a, "-s", "0.5", "--level", "-20"});
    EXPECT_EQ(again.Exit, 1);
    EXPECT_TRUE(Contains(again.Err, "not replaced (use --force): " + a)) << again.Err;
    EXPECT_EQ(TTempDir::Read(a), before);
    EXPECT_EQ(RunTool({"tone", "-f", "-o", a, "-s", "0.5", "--level", "-20"}).Exit, 0);
    EXPECT_NE(TTempDir::Read(a), before);

    // b is a at -6 dBFS against a at -20 dBFS: the difference is a tone of
    // 10^(-6/20) - 10^(-20/20) peak, whose RMS is 3.01 dB lower.
    ASSERT_EQ(RunTool({"tone", "-o", b, "-s", "0.5", "--level", "-6", "-b", "32f"}).Exit, 0);
    const TProcess cmp = RunTool({"compare", a, b});
    EXPECT_EQ(cmp.Exit, 0) << cmp.Err;
    const double peak = 20 * std::log10(std::pow(10, -6 / 20.0) - std::pow(10, -20 / 20.0));
    char expect[128];
    std::snprintf(expect, sizeof expect, "difference over 24000 frames: RMS %.1f dBFS, peak %.1f",
                  peak - 3.0103, peak);
    EXPECT_TRUE(Contains(cmp.Out, expect)) << cmp.Out << " / " << expect;
    EXPECT_TRUE(Contains(RunTool({"compare", a, a}).Out, "(identical)"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tone", "-o", dir.File("x.wav"), "--freq", "30000"},
          {"tone", "-o", dir.File("x.wav"), "-r", "22050"},
          {"tone", "-o", dir.File("x.wav"), "-b", "8"},
          {"bursts", "-o", dir.File("x.wav"), "--levels", "-10,loud"},
          {"tone"},
          {}}) {
        EXPECT_EQ(RunTool(args).Exit, 2) << (args.empty() ? "" : args.back());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.wav")));
    const TProcess missing = RunTool({"compare", a, dir.File("none.wav")});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Err, dir.File("none.wav"))) << missing.Err;
}

// A 0 dBFS tone touches full scale in every integer format and clips
// nothing; a louder one says how much clipped and what keeps it. Names with
// control characters are shown quoted.
TEST(KalvoTestSignal, FullScaleIsNoClippingAndNamesAreQuoted) {
    TTempDir dir;
    for (const char* bits : {"16", "24", "32"}) {
        const TProcess p = RunTool(
            {"tone", "-f", "-o", dir.File("full.wav"), "-s", "0.5", "--level", "0", "-b", bits});
        EXPECT_EQ(p.Exit, 0) << p.Err;
        EXPECT_FALSE(Contains(p.Err, "clipped")) << bits << ": " << p.Err;
    }
    const TProcess loud =
        RunTool({"tone", "-f", "-o", dir.File("loud.wav"), "-s", "0.5", "--level", "0.5"});
    EXPECT_TRUE(Contains(loud.Err, "beyond full scale clipped (")) << loud.Err;
    EXPECT_TRUE(Contains(loud.Err, "% of the file; -b 32f keeps them)")) << loud.Err;

    const TProcess odd = RunTool({"tone", "-o", dir.File("a\nb.wav"), "-s", "0.1"});
    EXPECT_EQ(odd.Exit, 0) << odd.Err;
    EXPECT_TRUE(Contains(odd.Out, "$'" + dir.File("a\\nb.wav") + "': ")) << odd.Out;
}

} // namespace
