#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Process.h"
#include "RunFixtures.h"
#include "SafeOutput.h"
#include "ShownName.h"
#include "plaindecode.h"

namespace {

std::unique_ptr<TChild> Spawn(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return SpawnProgram(KALVO_DECODE_EXE, Args, Setup);
}

TProcess RunDecoder(const TTempDir&, const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_DECODE_EXE, Args, Setup);
}

TEST(KalvoDecode, VersionHelpAndUsageErrors) {
    TTempDir dir;
    const TProcess v = RunDecoder(dir, {"--version"});
    EXPECT_EQ(v.Exit, 0);
    EXPECT_EQ(v.Out, "kalvo-decode 0.9.2\n");
    const TProcess h = RunDecoder(dir, {"--help"});
    EXPECT_EQ(h.Exit, 0);
    for (const char* says :
         {"_dec", "Exit status", "--force", "88200, 96000, 176400 or 192000 Hz",
          "--tone-recorded HOW", "-o, --output FILE", "-j, --jobs N", "--continue"})
        EXPECT_TRUE(Contains(h.Out, says)) << says;
    // Written for a reader: what the program does first, examples before the
    // options, 80 columns, and none of the parser's own words.
    EXPECT_EQ(h.Out.rfind("Decodes WAV and FLAC files", 0), 0u) << h.Out;
    EXPECT_LT(h.Out.find("Examples:"), h.Out.find("Options:"));
    for (const char* parserWords : {"Excludes", "TEXT", "UINT", "REQUIRED"})
        EXPECT_FALSE(Contains(h.Out, parserWords)) << parserWords;
    std::istringstream lines(h.Out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(RunDecoder(dir, {"-l", "5", "--help"}).Out, h.Out) << "help before the checks";

    // Every usage error, the option parser's own included, exits with 2.
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string file = dir.Write("file", Pattern(3));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "5", in},
                                                 {"-l", "-20.05", in},
                                                 {"-l", "-3.25", in},
                                                 {"-l", "loud", in},
                                                 {"-m", "late", in},
                                                 {"-o", dir.File("x.wav"), in, file},
                                                 {"-o", dir.File("x.wav"), "-d", dir.File(""), in},
                                                 {"-d", file, in},
                                                 {"-j", "0", in},
                                                 {"--no-such-option", in},
                                                 {}}) {
        const TProcess p = RunDecoder(dir, args);
        EXPECT_EQ(p.Exit, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(p.Err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("in_dec.wav")));
}

// Each rule of the command line is told with the option it concerns, and
// nothing is read or written.
TEST(KalvoDecode, UsageErrorsNameTheRule) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string x = dir.File("x.wav");
    const struct {
        std::vector<std::string> Args;
        std::string Says;
    } cases[] = {
        {{"-m", "3", in}, "--mode: 3 not in {early,later,ii,0,1,2}"},
        {{"-l", "-3.25", in},
         "--level: level -3.25 is not a level in dB between -20 and 0 in steps of 0.1"},
        {{"-l", "-6dB", in}, "--level: level -6dB is not a level in dB"},
        // A decimal comma is never two levels; a pair is written with signs or points.
        {{"-l", "-10,0", in},
         "--level: level -10,0 has a comma: levels take a decimal point (-10.0)"},
        {{"-l", "0,-6", in}, "a level per channel is L,R with each level signed or with a point"},
        // Single-dash words as other audio tools write them.
        {{"-force", in}, "-force is no option: did you mean --force?"},
        {{"-quiet", in}, "-quiet is no option: did you mean --quiet?"},
        {{"-dec", in}, "-dec is no option (it would be read as -d ec)"},
        {{"-qfo", x, in}, "-qfo is no option (it would be read as -q -f -o NEXT-ARGUMENT)"},
        // The output meant as a second input, and -o names that say no container.
        {{in, x},
         x +
             " does not exist, and every name given is an input; to write the output "
             "there, give -o " +
             x},
        {{"-o", dir.File("x.mp3"), in}, "the name ends in neither .wav nor .flac"},
        {{"--tone-level", "31", "--calibrate", in},
         "--tone-level: 31 is not a level in dB between -30 and 30"},
        {{"--tone-recorded", "hot", "--calibrate", in},
         "--tone-recorded: hot is neither encoded nor flat"},
        {{"--target", "0", "--calibrate", in}, "--target is no longer taken"},
        {{"--tone", "x", "--calibrate", in}, "--tone: x is not START[+LENGTH]"},
        {{"-d", in, in}, "--output-dir: " + in + " is not a folder"},
        // --continue keeps complete outputs, -f replaces them; standard
        // output and --calibrate leave nothing in place to look at.
        {{"--continue", "-f", in}, "--force excludes --continue"},
        {{"--continue", "-o", "-", in}, "--continue looks at the outputs in place"},
        {{"--continue", "--calibrate", in}, "--calibrate excludes --continue"},
        {{"--format", "ogg", in}, "--format: ogg not in {wav,flac}"},
        {{"--sample-format", "s8", in}, "--sample-format: s8 not in {same,s16,s24,s32,f32}"},
        {{"-", "-", "-o", x}, "- (standard input) may be given only once"},
        {{"-", in, "-d", dir.File("d")}, "- (standard input) must be the only input"},
        {{"-"}, "reading standard input (-) needs -o FILE, or -o - for standard output"},
        {{"--level", "tone", "-o", x, "-"}, "standard input (-) can be read once"},
        {{"--calibrate", "-"}, "with standard input (-) give the tone's place with --tone"},
        {{"--sidecar", "-o", "-", in}, "--sidecar writes beside the output file"},
        {{"--report", "-", in}, "--report: - is no file name here"},
        {{"--meters", "-", in}, "--meters: - is no file name here"},
        {{"--calibrate", "--report", x, in}, "--calibrate excludes --report"},
        {{"--calibrate", "--sidecar", in}, "--calibrate excludes --sidecar"},
        {{"--calibrate", "--format", "flac", in}, "--calibrate excludes --format"},
        {{"--calibrate", "--strip-metadata", in}, "--calibrate excludes --strip-metadata"},
        {{"--tone", "1", in}, "--tone, --tone-recorded and --tone-level go with --calibrate"},
        {{"--tone-recorded", "flat", in}, "go with --calibrate or --level tone"},
    };
    for (const auto& c : cases) {
        const TProcess p = RunDecoder(dir, c.Args);
        EXPECT_EQ(p.Exit, 2) << c.Says;
        EXPECT_TRUE(Contains(p.Err, c.Says)) << p.Err;
    }
    EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{"in.wav"});

    // Standard output appending to a file: a WAV stream would empty it first.
    const std::string log = dir.Write("log.txt", Pattern(10));
    const TProcess appended = RunProgram(
        "/bin/sh", {"-c", std::string(KALVO_DECODE_EXE) + " -o - '" + in + "' >> '" + log + "'"});
    EXPECT_EQ(appended.Exit, 2);
    EXPECT_TRUE(Contains(appended.Err, "standard output appends to a file")) << appended.Err;
    EXPECT_EQ(TTempDir::Read(log), Pattern(10));
}

// A run that decodes nothing says so and fails.
TEST(KalvoDecode, NothingDecodedIsAFailure) {
    TTempDir dir;
    std::filesystem::create_directory(dir.File("empty"));
    std::filesystem::create_directory(dir.File("x.wav"));
    const std::string bad = dir.Write("bad.wav", TBytes(64, 'x'));
    TBytes form = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};
    const std::string aiff = dir.Write("take.aiff", form);
    const std::string zero = dir.Write("zero.wav", TBytes{});
    const std::string accepted = "WAV (RIFF, RF64, BW64) and FLAC files are accepted)";
    struct {
        std::string Input, Says;
    } cases[] = {{dir.File("empty"), "no WAV or FLAC files in folder"},
                 {dir.File("x.wav"), "no WAV or FLAC files in folder"},
                 {bad, "0 decoded, 1 refused, 0 failed"},
                 // What the file is, and what is accepted.
                 {aiff, "No RIFF File: " + aiff + " (it is an AIFF file; " + accepted},
                 {zero, "No RIFF File: " + zero + " (the file is empty; " + accepted}};
    for (const auto& c : cases) {
        const TProcess p = RunDecoder(dir, {c.Input});
        EXPECT_EQ(p.Exit, 1) << c.Input;
        EXPECT_TRUE(Contains(p.Err, c.Says)) << p.Err;
    }
}

// Refused inputs get the system's messages with their names; the rest go on.
TEST(KalvoDecode, RefusesBadInputsAndDecodesTheOthers) {
    TTempDir dir;
    const std::string good = dir.Write("good.wav", ProgrammeWav(44100, 2, 16, false, 0.3));
    const std::string notRiff = dir.Write("notriff.wav", TBytes(64, 'x'));
    const std::string noData =
        dir.Write("nodata.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16))}));
    const std::string rate = dir.Write(
        "rate.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 2, 16)), Chunk("data", Pattern(64))}));
    const std::string missing = dir.File("missing.wav");
    const TProcess p = RunDecoder(dir, {notRiff, good, noData, rate, missing});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "No RIFF File: " + notRiff)) << p.Err;
    EXPECT_TRUE(Contains(p.Err, "No data chunk in WAV File: " + noData)) << p.Err;
    EXPECT_TRUE(Contains(p.Err, "Not supported sampling rate: " + rate +
                                    " (22050 Hz: too low for the expander's 14.5 kHz control "
                                    "filter; 32000, 44100, 48000, 88200, 96000, 176400 and "
                                    "192000 Hz are accepted)"))
        << p.Err;
    EXPECT_TRUE(Contains(p.Err, missing)) << p.Err;
    EXPECT_TRUE(Contains(p.Err, "1 decoded, 4 refused, 0 failed")) << p.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("good_dec.wav")));
    for (const char* refused : {"notriff_dec.wav", "nodata_dec.wav", "rate_dec.wav"})
        EXPECT_FALSE(std::filesystem::exists(dir.File(refused))) << refused;
    EXPECT_FALSE(Contains(p.Err, "\r")) << "no progress line when stderr is not a terminal";
}

TEST(KalvoDecode, ExistingOutputIsKeptUnlessForced) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(48000, 1, 24, false, 0.3));
    const std::string out = dir.Write("in_dec.wav", Pattern(100));
    const TProcess refused = RunDecoder(dir, {in});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_TRUE(Contains(refused.Err, out)) << refused.Err;
    EXPECT_EQ(TTempDir::Read(out), Pattern(100));

    const TProcess forced = RunDecoder(dir, {"-f", in});
    EXPECT_EQ(forced.Exit, 0) << forced.Err;
    EXPECT_EQ(DataOf(TTempDir::Read(out)).size(), DataOf(TTempDir::Read(in)).size());
    // Nothing is left behind beside the output.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
        files += e.path().filename().string().rfind(".in_dec", 0) == 0;
    EXPECT_EQ(files, 0u);
}

// The output may never be the input, under any of its names.
TEST(KalvoDecode, NeverWritesOverItsInput) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 1, 16, false, 0.3);
    const std::string in = dir.Write("in.wav", wav);
    std::filesystem::create_symlink(in, dir.File("link.wav"));
    std::filesystem::create_hard_link(in, dir.File("hard.wav"));
    const std::string relative = std::filesystem::relative(in).string();
    for (const std::string& out : {in, dir.File("link.wav"), dir.File("hard.wav"), relative}) {
        const TProcess p = RunDecoder(dir, {"-f", "-o", out, in});
        EXPECT_EQ(p.Exit, 1) << out;
        EXPECT_TRUE(Contains(p.Err, "input")) << p.Err;
        EXPECT_EQ(TTempDir::Read(in), wav) << out;
    }
    // Two inputs may not share one output either.
    std::filesystem::create_directory(dir.File("a"));
    const std::string other = dir.Write("a/in.wav", wav);
    std::filesystem::create_directory(dir.File("out"));
    const TProcess p = RunDecoder(dir, {"-d", dir.File("out"), in, other});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "1 decoded, 1 refused")) << p.Err;
}

// A write that fails (a full disk, a file-size limit) never leaves a file
// whose header lies: with no room for the header nothing appears, and an
// output cut short describes what it holds.
TEST(KalvoDecode, WriteFailuresLeaveNoFileThatLies) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 2.0));
    const std::string out = dir.File("in_dec.wav");

    const TProcess none = RunDecoder(dir, {in}, {.FileSizeLimit = 0});
    EXPECT_EQ(none.Exit, 1);
    EXPECT_TRUE(Contains(none.Err, "File too large")) << none.Err;
    EXPECT_TRUE(Contains(none.Err, "nothing written to " + out)) << none.Err;
    EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{"in.wav"});

    const TProcess cut = RunDecoder(dir, {in}, {.FileSizeLimit = 100000});
    EXPECT_EQ(cut.Exit, 1);
    EXPECT_TRUE(Contains(cut.Err, out + " holds the first")) << cut.Err;
    const TBytes result = TTempDir::Read(out);
    ASSERT_GT(DataOf(result).size(), 0u);
    EXPECT_LE(result.size(), 100000u);
    ExpectSizesDescribe(result);
}

// Result lines that cannot be written (standard output a closed pipe) do not
// stop the decode.
TEST(KalvoDecode, ClosedStandardOutputIsNoReasonToStop) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 0.5));
    const TProcess p = RunDecoder(dir, {in}, {.ClosedStdout = true});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(DataOf(TTempDir::Read(dir.File("in_dec.wav"))).size(),
              DataOf(TTempDir::Read(in)).size());
}

// A layout the conversion cannot read is refused before any output exists,
// so a second run gives the same refusal, not "exists".
TEST(KalvoDecode, UnreadableLayoutLeavesNoOutput) {
    TTempDir dir;
    const std::string in = dir.Write(
        "eight.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 1, 8)), Chunk("data", Pattern(64))}));
    for (int run = 0; run < 2; ++run) {
        const TProcess p = RunDecoder(dir, {in});
        EXPECT_EQ(p.Exit, 1);
        EXPECT_TRUE(Contains(p.Err, in)) << p.Err;
        EXPECT_FALSE(Contains(p.Err, "exists")) << p.Err;
        EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{"eight.wav"});
    }
}

// Outputs land where they are asked for: beside the input whatever the
// length of its path, in a folder of -d that is made if needed, and through
// -f into a device that stays a device.
TEST(KalvoDecode, OutputsLandWhereAsked) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 1, 16, false, 0.2);
    const std::string deep = dir.File(std::string(200, 'd') + "/" + std::string(200, 'e'));
    std::filesystem::create_directories(deep);
    const std::string longName = std::string(240, 'n');
    const std::string in =
        dir.Write(deep.substr(dir.File("").size()) + "/" + longName + ".wav", wav);
    const TProcess beside = RunDecoder(dir, {in});
    EXPECT_EQ(beside.Exit, 0) << beside.Err;
    EXPECT_TRUE(std::filesystem::exists(deep + "/" + longName + "_dec.wav"));

    const std::string tooLong = dir.Write(std::string(248, 'm') + ".wav", wav);
    const TProcess refused = RunDecoder(dir, {tooLong});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_TRUE(Contains(refused.Err, "Output name too long")) << refused.Err;

    const std::string small = dir.Write("s.wav", wav);
    const TProcess made = RunDecoder(dir, {"-d", dir.File("new/sub"), small});
    EXPECT_EQ(made.Exit, 0) << made.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("new/sub/s_dec.wav")));

    const TProcess device = RunDecoder(dir, {"-f", "-o", "/dev/null", small});
    EXPECT_EQ(device.Exit, 0) << device.Err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// Samples the packing clipped are reported per file, even with -q.
TEST(KalvoDecode, ClippedSamplesAreReported) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 1.0));
    const TRunOutcome run = DecodeFile(in, dir.File("run.wav"), 1, -20.0);
    ASSERT_GT(run.Result.Clipped, 0u);
    // How many, what share of the output, how far beyond full scale, and what keeps them.
    char share[32];
    std::snprintf(share, sizeof share, "%.3g %%",
                  100.0 * static_cast<double>(run.Result.Clipped) / (2 * 44100));
    const std::string says = ", level -20.0 dB, " + std::to_string(run.Result.Clipped) +
                             " samples clipped (" + share + " of the output, peak +";
    const TProcess loud = RunDecoder(dir, {"-l", "-20", in});
    EXPECT_EQ(loud.Exit, 0) << loud.Err;
    EXPECT_TRUE(Contains(loud.Out, says)) << loud.Out;
    EXPECT_TRUE(Contains(loud.Out, " dBFS; --sample-format f32 keeps them)")) << loud.Out;
    // -q prints errors only: a clipped decode is no error, the record keeps the count.
    const TProcess quiet = RunDecoder(dir, {"-f", "-q", "-l", "-20", in});
    EXPECT_EQ(quiet.Exit, 0);
    EXPECT_EQ(quiet.Out + quiet.Err, "");
    const std::string silent = dir.Write(
        "silent.wav",
        Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", TBytes(17640, 0))}));
    const TProcess clean = RunDecoder(dir, {"-l", "-20", silent});
    EXPECT_EQ(clean.Exit, 0) << clean.Err;
    EXPECT_FALSE(Contains(clean.Out, "clipped")) << clean.Out;
}

// Names that hold control characters reach the terminal quoted as ls quotes
// them, in result lines, refusals and the closing list; nothing in a name
// can clear the screen or forge a line.
TEST(KalvoDecode, NamesWithControlCharactersAreQuoted) {
    TTempDir dir;
    const std::string name = "take\033]0;owned\a\n1.wav";
    const std::string in = dir.Write(name, ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string bad = dir.Write("x\rfake: Done.wav", TBytes(64, 'x'));
    const TProcess p = RunDecoder(dir, {"-d", dir.File("out"), in, bad});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Out, "/take\\033]0;owned\\a\\n1.wav' -> $'")) << p.Out;
    EXPECT_TRUE(Contains(p.Err, "No RIFF File: $'" + dir.File("x\\rfake: Done.wav'"))) << p.Err;
    for (const std::string& text : {p.Out, p.Err}) {
        for (const char c : text)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    }
    EXPECT_EQ(ShownName("plain name.wav"), "plain name.wav");
    EXPECT_EQ(ShownName("it's\tb\\c"), "$'it\\'s\\tb\\\\c'");
    EXPECT_EQ(ShownName("caf\xC3\xA9 \xC2\x9B \xFF.wav"), "$'caf\xC3\xA9 \\302\\233 \\377.wav'");
}

// Bundles of flags stay usable; standard output carries WAV unless --format
// says otherwise, whatever the input's container; a kept part of a short
// decode says how much it holds to the tenth of a second; a meter file that
// cannot be written says why.
TEST(KalvoDecode, SmallWordsSayWhatHappens) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 0.3));
    const TProcess bundle = RunDecoder(dir, {"-fq", in});
    EXPECT_EQ(bundle.Exit, 0) << bundle.Err;
    EXPECT_EQ(bundle.Out + bundle.Err, "");

    const std::string flac = dir.File("in.flac");
    ASSERT_EQ(RunDecoder(dir, {"--format", "flac", "-o", flac, in}).Exit, 0);
    const TProcess wavStream = RunDecoder(dir, {"-o", "-", flac});
    EXPECT_EQ(wavStream.Exit, 0) << wavStream.Err;
    EXPECT_EQ(wavStream.Out.substr(0, 4), "RIFF");
    const TProcess flacStream = RunDecoder(dir, {"--format", "flac", "-o", "-", flac});
    EXPECT_EQ(flacStream.Out.substr(0, 4), "fLaC");

    // A sidecar name too long for its folder is said to be the sidecar's.
    const std::string longName = dir.File(std::string(246, 'a') + ".wav");
    std::filesystem::copy_file(in, longName);
    const TProcess sidecar = RunDecoder(dir, {"--sidecar", longName});
    EXPECT_EQ(sidecar.Exit, 1);
    EXPECT_TRUE(Contains(sidecar.Err, "Sidecar name too long for its folder (259 bytes"))
        << sidecar.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(246, 'a') + "_dec.wav")));

    // A FLAC output that cannot even take its first bytes says why, not what failed after.
    const TProcess full = RunDecoder(dir, {"-f", "--format", "flac", "-o", "/dev/full", in});
    EXPECT_EQ(full.Exit, 1);
    EXPECT_TRUE(Contains(full.Err, "Cannot write output file: No space left on device"))
        << full.Err;

    const TProcess meters = RunDecoder(dir, {"-f", "--meters", "/dev/full", in});
    EXPECT_EQ(meters.Exit, 1);
    EXPECT_TRUE(Contains(meters.Err, "cannot write meter readings to /dev/full: No space left"))
        << meters.Err;
}

// With -f a pipe or a FIFO takes the decode in place, under a header that is
// right from its first byte; the result line then keeps out of the way.
TEST(KalvoDecode, PipesAndFifosTakeTheDecodeInPlace) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(48000, 2, 24, false, 0.5));
    const TProcess file = RunDecoder(dir, {"-o", dir.File("ref.wav"), in});
    ASSERT_EQ(file.Exit, 0) << file.Err;
    const TBytes ref = TTempDir::Read(dir.File("ref.wav"));

    const TProcess piped = RunDecoder(dir, {"-f", "-o", "/dev/stdout", in});
    EXPECT_EQ(piped.Exit, 0) << piped.Err;
    EXPECT_TRUE(TBytes(piped.Out.begin(), piped.Out.end()) == ref) << "piped decode differs";
    EXPECT_TRUE(Contains(piped.Err, "Done")) << piped.Err;

    const std::string fifo = dir.File("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { Drain(::open(fifo.c_str(), O_RDONLY), got); });
    const TProcess fifoRun = RunDecoder(dir, {"-f", "-o", fifo, in});
    reader.join();
    EXPECT_EQ(fifoRun.Exit, 0) << fifoRun.Err;
    EXPECT_TRUE(TBytes(got.begin(), got.end()) == ref) << "decode through the FIFO differs";
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Parallel jobs write exactly what one job writes, which is what the shared
// run writes for the window.
TEST(KalvoDecode, SameBytesWhateverTheJobsAndAsTheRun) {
    TTempDir dir;
    const std::string a = dir.Write("a.wav", ProgrammeWav(44100, 2, 16, false, 0.7, 1));
    const std::string b = dir.Write("b.wav", ProgrammeWav(96000, 1, 32, true, 0.4, 2));
    for (const char* d : {"one", "two"})
        std::filesystem::create_directory(dir.File(d));
    // On one job a is decoded after b, and still gives the bytes it gives alone.
    const TProcess one =
        RunDecoder(dir, {"-q", "-j", "1", "-m", "ii", "-l", "-4.5", "-d", dir.File("one"), b, a});
    const TProcess two =
        RunDecoder(dir, {"-q", "-j", "2", "-m", "2", "-l", "-4.5", "-d", dir.File("two"), a, b});
    ASSERT_EQ(one.Exit, 0) << one.Err;
    ASSERT_EQ(two.Exit, 0) << two.Err;
    EXPECT_TRUE(one.Out.empty()) << "quiet";
    for (const char* name : {"a_dec.wav", "b_dec.wav"}) {
        const TBytes x = TTempDir::Read(dir.File(std::string("one/") + name));
        EXPECT_EQ(x, TTempDir::Read(dir.File(std::string("two/") + name))) << name;
    }
    const TRunOutcome run = DecodeFile(a, dir.File("run.wav"), 2, -4.5);
    EXPECT_EQ(run.Output, TTempDir::Read(dir.File("one/a_dec.wav")));
    const TProcess alone =
        RunDecoder(dir, {"-q", "-m", "ii", "-l", "-4.5", "-o", dir.File("alone.wav"), a});
    ASSERT_EQ(alone.Exit, 0) << alone.Err;
    EXPECT_EQ(TTempDir::Read(dir.File("alone.wav")), run.Output);
}

TEST(KalvoDecode, FolderInputSkipsItsOwnOutputs) {
    TTempDir dir;
    std::filesystem::create_directory(dir.File("tapes"));
    dir.Write("tapes/side1.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    dir.Write("tapes/side2.WAV", ProgrammeWav(44100, 1, 16, false, 0.2));
    dir.Write("tapes/notes.txt", Pattern(10));
    const TProcess first = RunDecoder(dir, {dir.File("tapes")});
    EXPECT_EQ(first.Exit, 0) << first.Err;
    EXPECT_TRUE(Contains(first.Err, "2 decoded, 0 refused, 0 failed")) << first.Err;
    const TProcess second = RunDecoder(dir, {"-f", dir.File("tapes")});
    EXPECT_TRUE(Contains(second.Err, "2 decoded, 0 refused, 0 failed")) << second.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("tapes/side2_dec.WAV")));
}

// One row per block; the columns name channel and band, and only the bars
// that the mode and the channels use hold a value.
TEST(KalvoDecode, MeterReadingsPerBlock) {
    TTempDir dir;
    const std::string stereo = dir.Write("st.wav", ProgrammeWav(48000, 2, 16, false, 0.45));
    const std::string mono = dir.Write("mo.wav", ProgrammeWav(48000, 1, 16, false, 0.45));
    struct {
        const char* Mode;
        const std::string& Input;
        const char* EmptyColumns; // which of left 1, left 2, right 1, right 2 stay empty
    } cases[] = {{"later", stereo, "0101"},
                 {"ii", stereo, "0000"},
                 {"early", mono, "0111"},
                 {"ii", mono, "0011"}};
    for (const auto& c : cases) {
        const std::string csv = dir.File("meters.csv");
        const TProcess p = RunDecoder(dir, {"-f", "-m", c.Mode, "--meters", csv, c.Input});
        ASSERT_EQ(p.Exit, 0) << p.Err;
        std::istringstream lines(Slurp(csv));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "file,time_s,left_band1_db,left_band2_db,right_band1_db,right_band2_db,"
                        "level_left_db,level_right_db");
        std::vector<std::string> rows;
        while (std::getline(lines, line))
            rows.push_back(line);
        ASSERT_EQ(rows.size(), 5u) << "four full blocks and a short one";
        EXPECT_EQ(rows[0].rfind(c.Input + ",0.100,", 0), 0u) << rows[0];
        EXPECT_EQ(rows[4].rfind(c.Input + ",0.450,", 0), 0u) << rows[4];
        for (const std::string& row : rows) {
            std::vector<std::string> cells;
            std::stringstream ss(row);
            for (std::string cell; std::getline(ss, cell, ',');)
                cells.push_back(cell);
            cells.resize(8);
            for (int bar = 0; bar < 4; ++bar)
                EXPECT_EQ(cells[2 + bar].empty(), c.EmptyColumns[bar] == '1')
                    << c.Mode << " " << row;
            EXPECT_EQ(cells[6], "-10.0") << row;
            EXPECT_EQ(cells[7], "-10.0") << row;
        }
    }
}

// The meter file keeps each reading to a tenth of a dB, as the window's
// chart tells it, not rounded to the meters' two digits (-12.8 is no -13.0
// there): held to the gain the plain decoder applies after each block (the
// audio is divided by its rectifiers' gain factors), less the meters'
// offsets (4.4 dB in band 1 and 0.8 dB in band 2 of HighCom II).
TEST(KalvoDecode, MeterReadingsKeepATenthOfADecibel) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 2, 16, false, 2.0, 4);
    const std::string in = dir.Write("in.wav", wav);
    const std::string csv = dir.File("meters.csv");
    const TProcess p = RunDecoder(dir, {"-f", "-m", "ii", "-l", "-6.5", "--meters", csv, in});
    ASSERT_EQ(p.Exit, 0) << p.Err;

    const TBytes in16 = DataOf(wav);
    const size_t frames = in16.size() / 4;
    constexpr size_t Block = 4410;
    constexpr double Offsets[4] = {4.4, 0.8, 4.4, 0.8};
    TPlainDecoder plain(44100, 2, 2, -6.5);
    std::vector<std::array<double, 4>> readings;
    std::vector<double> l(Block), r(Block), ol(Block), or_(Block);
    for (size_t pos = 0; pos < frames; pos += Block) {
        const size_t n = std::min(Block, frames - pos);
        for (size_t k = 0; k < n; ++k) {
            const size_t at = (pos + k) * 4;
            l[k] = static_cast<int16_t>(in16[at] | in16[at + 1] << 8) / 32768.0;
            r[k] = static_cast<int16_t>(in16[at + 2] | in16[at + 3] << 8) / 32768.0;
        }
        plain.Process(l.data(), r.data(), ol.data(), or_.data(), static_cast<uint32_t>(n));
        std::array<double, 4> block{};
        for (int bar = 0; bar < 4; ++bar)
            block[bar] = -plain.Rectifier(bar).LastGainDb - Offsets[bar];
        readings.push_back(block);
    }

    std::istringstream lines(Slurp(csv));
    std::string line;
    std::getline(lines, line);
    size_t row = 0, twoDigits = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(row, readings.size()) << line;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');)
            cells.push_back(cell);
        ASSERT_EQ(cells.size(), 8u) << line;
        for (int bar = 0; bar < 4; ++bar) {
            const std::string& cell = cells[2 + bar];
            const double expected = readings[row][bar];
            ASSERT_EQ(cell.find('.'), cell.size() - 2) << "one decimal: " << line;
            EXPECT_NEAR(std::stod(cell), expected, 0.05 + 1e-6) << "block " << row << ": " << line;
            twoDigits += std::fabs(expected) >= 10.0;
        }
        ++row;
    }
    EXPECT_EQ(row, readings.size());
    // Readings of 10 dB or more, where two digits lose the tenth, were met.
    EXPECT_GT(twoDigits, 10u);
}

// The meter file is an output like any other: never an input or another
// output under any name, never an existing file without -f, and written
// whole or not at all.
TEST(KalvoDecode, MeterFileFollowsTheOutputRules) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 1, 16, false, 0.3);
    const std::string in = dir.Write("in.wav", wav);
    const std::string kept = dir.Write("kept.csv", Pattern(10));
    std::filesystem::create_symlink(in, dir.File("link.csv"));
    struct {
        std::vector<std::string> Args;
        std::string Says;
    } refused[] = {
        {{"--meters", in, in}, "would overwrite an input file: " + in},
        {{"-f", "--meters", dir.File("link.csv"), in}, "would overwrite an input file"},
        {{"-o", dir.File("o.wav"), "--meters", dir.File("o.wav"), in}, "another output"},
        {{"--meters", kept, in}, "exists, not replaced (use --force): " + kept},
    };
    for (const auto& c : refused) {
        const TProcess p = RunDecoder(dir, c.Args);
        EXPECT_EQ(p.Exit, 1) << c.Says;
        EXPECT_TRUE(Contains(p.Err, c.Says)) << p.Err;
        EXPECT_EQ(TTempDir::Read(in), wav);
        EXPECT_EQ(TTempDir::Read(kept), Pattern(10));
        EXPECT_FALSE(std::filesystem::exists(dir.File("in_dec.wav"))) << "nothing decoded";
        EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
    }
    std::filesystem::permissions(kept, std::filesystem::perms(0640));
    const TProcess p = RunDecoder(dir, {"-f", "--meters", kept, in});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(Slurp(kept).rfind("file,time_s,", 0), 0u);
    EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Listing(dir.File("")),
              (std::vector<std::string>{"in.wav", "in_dec.wav", "kept.csv", "link.csv"}));
}

// A long input shared by the tests that stop a run midway.
const std::string& LongInput() {
    static TTempDir dir;
    static const std::string path = dir.Write("long.wav", ProgrammeWav(96000, 2, 16, false, 240.0));
    return path;
}

// Ctrl-C, SIGTERM and a closed terminal end the run as Abort does: what was
// decoded stays, with a header that describes it, the summary counts the file
// as aborted and the exit status names the signal.
TEST(KalvoDecode, StopSignalsFinishTheOutputAsAbort) {
    const struct {
        int Signal;
        int Exit;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    const size_t inputSize = std::filesystem::file_size(LongInput());
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string out = dir.File("long_dec.wav");
        auto child = Spawn({"-m", "ii", "-o", out, LongInput()});
        WaitForTemporaryFile(dir.File(""));
        ::kill(child->Pid, c.Signal);
        const TProcess p = Finish(std::move(child));
        EXPECT_EQ(p.Exit, c.Exit) << strsignal(c.Signal);
        EXPECT_TRUE(Contains(p.Err, "aborted; " + out + " holds the first")) << p.Err;
        EXPECT_TRUE(Contains(p.Err, "0 decoded, 0 refused, 0 failed, 1 aborted")) << p.Err;
        const TBytes result = TTempDir::Read(out);
        ASSERT_GT(DataOf(result).size(), 0u);
        EXPECT_LT(result.size(), inputSize);
        ExpectSizesDescribe(result);
        EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{"long_dec.wav"});
    }
}

// A stopped batch still records every input: the one stopped midway as
// aborted, with the sum of what its output holds, and those never started.
TEST(KalvoDecode, StoppedBatchRecordsEveryInput) {
    TTempDir dir;
    const std::string small = dir.Write("small.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string report = dir.File("r.jsonl");
    auto child = Spawn(
        {"-j", "1", "-m", "ii", "-d", dir.File("out"), "--report", report, LongInput(), small});
    WaitForTemporaryFile(dir.File("out"));
    ::kill(child->Pid, SIGINT);
    const TProcess p = Finish(std::move(child));
    EXPECT_EQ(p.Exit, 130);
    EXPECT_TRUE(Contains(p.Err, "0 decoded, 0 refused, 0 failed, 1 aborted, 1 not started\n"
                                "Not decoded:\n  " +
                                    LongInput() + ": aborted; "))
        << p.Err;
    EXPECT_TRUE(Contains(p.Err, "  " + small + ": not started\n")) << p.Err;
    std::istringstream lines(Slurp(report));
    std::string aborted, notStarted, more;
    std::getline(lines, aborted);
    std::getline(lines, notStarted);
    EXPECT_FALSE(std::getline(lines, more));
    EXPECT_TRUE(Contains(aborted, "\"outcome\":\"aborted\"")) << aborted;
    EXPECT_TRUE(Contains(
        aborted, "\"audio_md5\":\"" +
                     Md5sum(dir, DataOf(TTempDir::Read(dir.File("out/long_dec.wav")))) + "\""))
        << aborted;
    EXPECT_TRUE(Contains(aborted, "\"read_to_end\":false")) << aborted;
    EXPECT_TRUE(Contains(notStarted, "\"outcome\":\"not_started\"")) << notStarted;
    EXPECT_TRUE(Contains(notStarted, "\"path\":\"" + small + "\"")) << notStarted;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/small_dec.wav")));
}

// A run killed outright leaves its temporary file under a name that says what
// it is; a later run over the folder neither decodes it nor stumbles on it.
TEST(KalvoDecode, FileLeftByAKilledRunIsRecognisedAndSkipped) {
    TTempDir dir;
    const std::string in = dir.File("long.wav");
    std::filesystem::copy_file(LongInput(), in);
    auto child = Spawn({"-m", "ii", in});
    const std::string left = WaitForTemporaryFile(dir.File(""));
    ::kill(child->Pid, SIGKILL);
    Finish(std::move(child));
    EXPECT_EQ(left.substr(left.size() - 5), ".part");
    EXPECT_TRUE(Contains(left, "long_dec.wav")) << left;
    EXPECT_FALSE(std::filesystem::exists(dir.File("long_dec.wav")));

    const std::string small = dir.Write("small.wav", ProgrammeWav(44100, 1, 16, false, 0.3));
    std::filesystem::remove(in);
    const TProcess p = RunDecoder(dir, {dir.File("")});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_TRUE(Contains(p.Err, "1 decoded, 0 refused, 0 failed")) << p.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("small_dec.wav")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(left)));
}

} // namespace
