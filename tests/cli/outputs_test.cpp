// What the commands leave on disk and claim when things go wrong: closed
// standard descriptors, standard output taken by a test signal, full disks,
// temporary files that stay, read-only files replaced with -f, inputs that
// end early, results that cannot be printed, and damaged inputs named.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "OwnRecord.h"
#include "Process.h"
#include "RunFixtures.h"
#include "SafeOutput.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "WavFileIn.h"

namespace {

using TJson = nlohmann::json;

TProcess Decode(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_DECODE_EXE, Args, Setup);
}

TProcess TestSignal(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_TESTSIGNAL_EXE, Args, Setup);
}

// The audio a file holds as the program's reader hands it out, and whether
// its data ran to the size the header states.
struct TReadBack {
    int32_t Header = -1;
    TBytes Data;
    bool EndedEarly = true;
    std::string Error;
};

TReadBack ReadBack(const std::string& Path) {
    TReadBack r;
    TWavFileIn in;
    in.SetFilename(Path);
    if (!in.Open())
        return r;
    r.Header = in.ReadHeader();
    if (r.Header != HeaderResult::Ok)
        return r;
    for (uint32_t n; (n = in.ReadBlock()) > 0;)
        r.Data.insert(r.Data.end(), in.Buffer(), in.Buffer() + n);
    r.EndedEarly = in.EndedEarly();
    r.Error = in.ReadError();
    return r;
}

// A long input for the tests that act while a run reads it.
const std::string& LongWav() {
    static TTempDir dir;
    static const std::string path = dir.Write("long.wav", ProgrammeWav(96000, 2, 16, false, 240.0));
    return path;
}

// ---- Closed standard descriptors ----

// With descriptor 1 or 2 closed, a file opened later would take its number
// and the result lines of the other worker would land in it. Every output
// and every sidecar of a parallel batch is whole (the bytes of a run with
// its descriptors open); each command opens /dev/null there first.
TEST(ClosedDescriptors, OutputsAndSidecarsStayWhole) {
    TTempDir dir;
    std::filesystem::create_directories(dir.File("in"));
    for (int i = 0; i < 6; ++i)
        dir.Write("in/t" + std::to_string(i) + ".wav",
                  ProgrammeWav(44100, 2, 16, false, 0.3, static_cast<uint32_t>(i + 1)));
    ASSERT_EQ(Decode({"-d", dir.File("open"), dir.File("in")}).Exit, 0);
    for (const bool closeOut : {true, false}) {
        const std::string outDir = dir.File(closeOut ? "no1" : "no2");
        TSpawnSetup setup;
        (closeOut ? setup.NoStdout : setup.NoStderr) = true;
        const TProcess p = Decode({"-j", "2", "--sidecar", "-d", outDir, dir.File("in")}, setup);
        EXPECT_EQ(p.Exit, 0) << (closeOut ? "1>&-" : "2>&-");
        for (int i = 0; i < 6; ++i) {
            const std::string name = "/t" + std::to_string(i) + "_dec.wav";
            EXPECT_EQ(TTempDir::Read(outDir + name), TTempDir::Read(dir.File("open") + name))
                << outDir + name;
            EXPECT_TRUE(TJson::accept(Slurp(outDir + name + ".json"))) << outDir + name;
        }
    }
    // The other commands start the same way.
    const std::string tone = dir.File("tone.wav");
    EXPECT_EQ(TestSignal({"tone", "-s", "0.2", "-o", tone}, {.NoStdout = true}).Exit, 0);
    const std::vector<double> sine = SineTone(48000, 1000.0, -10.0, 0.2);
    EXPECT_EQ(TTempDir::Read(tone), SignalWavBytes(PcmFormat(48000, 2, 24), sine, sine));
    const TProcess enc =
        RunProgram(KALVO_ENCODE_EXE, {"--sidecar", tone}, {.NoStdout = true, .NoStderr = true});
    EXPECT_EQ(enc.Exit, 0);
    EXPECT_TRUE(TJson::accept(Slurp(dir.File("tone_enc.wav.json"))));
}

// ---- kalvo-testsignal -o - ----

// Standard output takes a test signal by kalvo-decode's rules: never into a
// file it appends to (the file is left as it was), its result line on
// standard error, and a header that needs no seek for a pipe.
TEST(TestSignalToStandardOutput, FollowsTheDecodersRules) {
    TTempDir dir;
    const TBytes expected =
        SignalWavBytes(PcmFormat(48000, 1, 16), SineTone(48000, 1000.0, -10.0, 0.25));
    const std::vector<std::string> args = {"tone", "-s", "0.25", "-c", "1", "-b", "16", "-o", "-"};

    const std::string log = dir.Write("important.log", Pattern(100));
    const TProcess appended = TestSignal(args, {.StdoutFile = log, .AppendStdout = true});
    EXPECT_EQ(appended.Exit, 2);
    EXPECT_TRUE(Contains(appended.Err, "appends to a file")) << appended.Err;
    EXPECT_EQ(TTempDir::Read(log), Pattern(100));

    const std::string file = dir.File("x.wav");
    const TProcess toFile = TestSignal(args, {.StdoutFile = file});
    EXPECT_EQ(toFile.Exit, 0) << toFile.Err;
    EXPECT_EQ(TTempDir::Read(file), expected);
    EXPECT_TRUE(Contains(toFile.Err, "standard output: 0.250 s")) << toFile.Err;

    const TProcess piped = TestSignal(args);
    EXPECT_EQ(piped.Exit, 0) << piped.Err;
    EXPECT_EQ(TBytes(piped.Out.begin(), piped.Out.end()), expected);

    // A signal made in pieces has no size before its end: "to the end".
    const TProcess pieces =
        TestSignal({"programme", "-s", "61", "-r", "44100", "-c", "1", "-b", "16", "-o", "-"});
    EXPECT_EQ(pieces.Exit, 0) << pieces.Err;
    const std::string got = dir.Write("pieces.wav", TBytes(pieces.Out.begin(), pieces.Out.end()));
    const TReadBack back = ReadBack(got);
    EXPECT_EQ(back.Header, HeaderResult::Ok);
    EXPECT_EQ(back.Data.size(), size_t{61} * 44100 * 2);
    EXPECT_FALSE(back.EndedEarly);
}

// ---- Full disks ----

// A FLAC output under a file-size limit keeps what was encoded, as a FLAC
// that reads to its end, and the message says why it stopped.
TEST(FullDisk, FlacOutputKeepsWhatWasEncoded) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 4.0));
    const std::string out = dir.File("in_dec.flac");
    const TProcess p = Decode({"--format", "flac", in}, {.FileSizeLimit = 200000});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "File too large; " + out + " holds the first")) << p.Err;
    EXPECT_FALSE(Contains(p.Err, "FLAC encoder")) << p.Err;
    const TReadBack back = ReadBack(out);
    ASSERT_EQ(back.Header, HeaderResult::Ok);
    EXPECT_FALSE(back.EndedEarly);
    EXPECT_TRUE(back.Error.empty()) << back.Error;
    ASSERT_GT(back.Data.size(), 0u);
    // The frames it holds are those of a whole decode.
    const TProcess whole = Decode({"-o", dir.File("whole.wav"), in});
    ASSERT_EQ(whole.Exit, 0) << whole.Err;
    const TBytes all = DataOf(TTempDir::Read(dir.File("whole.wav")));
    ASSERT_LT(back.Data.size(), all.size());
    EXPECT_TRUE(std::equal(back.Data.begin(), back.Data.end(), all.begin()));
}

// ---- Temporary files that stay ----

// A run names the temporary files that runs no longer running left in its
// folders, with the command that removes them; a running run's own are not
// named.
TEST(Leftovers, LaterRunNamesThemAndHowToRemoveThem) {
    TTempDir dir;
    dir.Write("tape.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string left = dir.Write(
        std::string(TSafeOutput::TemporaryMark) + "999999999-0-old_dec.wav.part", Pattern(10));
    std::filesystem::create_directories(dir.File("out"));
    const std::string leftInOut = dir.Write(
        std::string("out/") + TSafeOutput::TemporaryMark + "999999999-1-x.wav.part", Pattern(10));
    const std::string alive = dir.Write(std::string(TSafeOutput::TemporaryMark) +
                                            std::to_string(::getpid()) + "-0-running.wav.part",
                                        Pattern(10));
    const TProcess p = Decode({"-d", dir.File("out"), dir.File("")});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    for (const std::string& path : {left, leftInOut}) {
        const std::string named = std::filesystem::path(path).lexically_normal().string();
        EXPECT_TRUE(Contains(p.Err, "unfinished output left by a run that was stopped")) << p.Err;
        EXPECT_TRUE(Contains(p.Err, "rm '" + named + "'")) << p.Err;
    }
    EXPECT_FALSE(Contains(p.Err, "running.wav.part")) << p.Err;
    EXPECT_TRUE(std::filesystem::exists(left)) << "named, never removed";
}

// A temporary file that cannot be removed is named, never hidden behind
// "nothing written".
TEST(Leftovers, FileThatCannotBeRemovedIsNamed) {
    TTempDir dir;
    TSafeOutput out;
    std::string error;
    ASSERT_TRUE(out.Prepare(dir.File("x.wav"), false, error)) << error;
    const std::string temporary = out.WritePath();
    // A folder in its place: unlink cannot remove it.
    std::filesystem::remove(temporary);
    std::filesystem::create_directories(temporary + "/inside");
    EXPECT_FALSE(out.Discard());
    EXPECT_EQ(out.Leftover(), temporary);
    const std::string text = UnwrittenText(out, dir.File("x.wav"));
    EXPECT_FALSE(Contains(text, "nothing written")) << text;
    EXPECT_TRUE(Contains(text, temporary)) << text;
    EXPECT_TRUE(Contains(text, "rm '" + temporary + "'")) << text;
    std::filesystem::remove_all(temporary);
}

// A folder made read-only while the decode runs: the temporary file can be
// neither moved into place nor removed, and the message says so.
TEST(Leftovers, ReadOnlyFolderMidRunNamesTheTemporaryFile) {
    TTempDir dir;
    const std::string folder = dir.File("work");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    std::filesystem::permissions(dir.File(""), std::filesystem::perms(0755));
    const std::string in = dir.File("long.wav");
    std::filesystem::copy_file(LongWav(), in);
    std::filesystem::permissions(in, std::filesystem::perms(0644));
    const std::string out = folder + "/long_dec.wav";
    auto child =
        SpawnProgram(KALVO_DECODE_EXE, {"-m", "ii", "-o", out, in}, {.Unprivileged = true});
    const std::string temporary = WaitForTemporaryFile(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    ::kill(child->Pid, SIGINT);
    const TProcess p = Finish(std::move(child));
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
    EXPECT_EQ(p.Exit, 130);
    EXPECT_FALSE(Contains(p.Err, "nothing written")) << p.Err;
    EXPECT_TRUE(Contains(p.Err, temporary + " could not be removed")) << p.Err;
    EXPECT_TRUE(std::filesystem::exists(temporary));
}

// ---- -f onto a read-only file ----

// As mv -f: the folder's permission decides; the file keeps its read-only mode.
TEST(Force, ReplacesAReadOnlyFileAsMvDoes) {
    TTempDir dir;
    std::filesystem::permissions(dir.File(""), std::filesystem::perms(0777));
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string out = dir.Write("in_dec.wav", Pattern(10));
    std::filesystem::permissions(out, std::filesystem::perms(0444));
    const TProcess p = Decode({"-f", in}, {.Unprivileged = true});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(ReadBack(out).Header, HeaderResult::Ok);
    EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::perms(0444));
    EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"in.wav", "in_dec.wav"}));
}

// ---- Inputs that end early ----

struct TCutCase {
    const char* Name;
    TBytes Input;
    bool Stdin;
    const char* Says;
};

// An input that ends before the length its header states is decoded as far
// as it goes, in whole frames, and ends with its own outcome: exit status 1,
// a warning on its result line, the record saying so and telling what was
// read. Sizes that mean "to the end" are read to the end without a word.
TEST(CutShortInput, DecodesWholeFramesAndSaysSo) {
    const TBytes whole = ProgrammeWav(44100, 2, 16, false, 2.0);
    const size_t header = WavLayout(whole).DataAt;
    const auto cut = [](TBytes B, size_t Size) {
        B.resize(Size);
        return B;
    };
    const TCutCase cases[] = {
        // 0.5 s and a frame cut inside.
        {"file cut short", cut(whole, header + 22050 * 4 + 3), false,
         "input ends early: 0.5 s of 2.0 s"},
        {"stream cut short", cut(whole, header + 22050 * 4 + 3), true,
         "input ends early: 0.5 s of 2.0 s"},
        {"stream of a header only", cut(whole, header), true, "input ends early: 0.0 s of 2.0 s"},
    };
    for (const TCutCase& c : cases) {
        TTempDir dir;
        const std::string in = dir.Write("in.wav", c.Input);
        const std::string out = dir.File("out.wav"), report = dir.File("r.jsonl");
        const std::string input(c.Input.begin(), c.Input.end());
        const TProcess p = Decode({"-m", "0", "--report", report, "-o", out, c.Stdin ? "-" : in},
                                  {.Stdin = c.Stdin ? &input : nullptr});
        EXPECT_EQ(p.Exit, 1) << c.Name;
        EXPECT_TRUE(Contains(p.Err, "-> " + out + ": warning: " + c.Says)) << c.Name << p.Err;
        EXPECT_TRUE(Contains(p.Err, "1 ended early")) << p.Err;
        const TJson r = Records(report).at(0);
        EXPECT_EQ(r["outcome"], "input_ends_early") << c.Name;
        EXPECT_EQ(r["input"]["read_to_end"], false) << c.Name;
        EXPECT_EQ(r["input"]["frames_stated"], 88200) << c.Name;
        const TBytes data = DataOf(TTempDir::Read(out));
        EXPECT_EQ(r["input"]["frames_read"], data.size() / 4) << c.Name;
        // The input's whole frames, decoded.
        EXPECT_EQ(data.size() % 4, 0u) << c.Name;
        EXPECT_EQ(data.size(), c.Input.size() - header - (c.Input.size() - header) % 4) << c.Name;
    }

    // "To the end": no word.
    TTempDir dir;
    TBytes streaming = whole;
    Put32At(streaming, 4, 0xFFFFFFFF);
    Put32At(streaming, header - 4, 0xFFFFFFFF);
    streaming.resize(header + 22050 * 4 + 3);
    const TProcess p =
        Decode({"-m", "0", "-o", dir.File("out.wav"), dir.Write("s.wav", streaming)});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(DataOf(TTempDir::Read(dir.File("out.wav"))).size(), size_t{22050} * 4);
}

// A file cut while it is being decoded ends the same way.
TEST(CutShortInput, FileTruncatedWhileItIsDecoded) {
    TTempDir dir;
    const std::string in = dir.File("long.wav");
    std::filesystem::copy_file(LongWav(), in);
    auto child = SpawnProgram(KALVO_DECODE_EXE, {"-m", "ii", "-o", dir.File("out.wav"), in});
    WaitForTemporaryFile(dir.File(""));
    // 120 s and three bytes of a frame are left.
    std::ifstream head(in, std::ios::binary);
    TBytes start(4096);
    head.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    std::filesystem::resize_file(in, WavLayout(start).DataAt + size_t{120} * 96000 * 4 + 3);
    const TProcess p = Finish(std::move(child));
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "input ends early: 120.0 s of 240.0 s")) << p.Err;
    const TBytes out = TTempDir::Read(dir.File("out.wav"));
    ExpectSizesDescribe(out);
    EXPECT_EQ(DataOf(out).size(), size_t{120} * 96000 * 4);
}

// ---- Partial outputs say they are partial ----

// A stopped decode's bext history line says which part the output holds,
// and cue points past its end are left out.
TEST(PartialOutput, SaysWhichPartItHolds) {
    TTempDir dir;
    const TBytes source = ProgrammeWav(96000, 2, 16, false, 240.0);
    TBytes bext = Pattern(BextFixedSize);
    TBytes cue;
    Add32(cue, 2);
    for (const uint32_t frame : {uint32_t{96000}, uint32_t{200 * 96000}}) {
        Add32(cue, frame); // id
        Add32(cue, frame);
        AddId(cue, "data");
        Add32(cue, 0);
        Add32(cue, 0);
        Add32(cue, frame);
    }
    const std::string in =
        dir.Write("in.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 96000, 4, 16)), Chunk("bext", bext),
                                  Chunk("cue ", cue), Chunk("data", DataOf(source))}));
    const std::string out = dir.File("out.wav");
    auto child = SpawnProgram(KALVO_DECODE_EXE, {"-o", out, in});
    WaitForTemporaryFile(dir.File(""), 1000000);
    ::kill(child->Pid, SIGINT);
    const TProcess p = Finish(std::move(child));
    ASSERT_EQ(p.Exit, 130) << p.Err;
    const TBytes result = TTempDir::Read(out);
    const TWavLayout l = WavLayout(result);
    const double seconds = static_cast<double>(DataOf(result).size()) / (96000 * 4);
    std::string history;
    TBytes cueOut;
    for (size_t i = 0; i < l.Ids.size(); ++i) {
        if (l.Ids[i] == "bext")
            history.assign(l.Bodies[i].begin() + BextFixedSize, l.Bodies[i].end());
        if (l.Ids[i] == "cue ")
            cueOut = l.Bodies[i];
    }
    char part[32];
    std::snprintf(part, sizeof part, "; first %.1f s\r\n", seconds);
    EXPECT_TRUE(Contains(history, part)) << history;
    ASSERT_EQ(cueOut.size(), 4u + 24u);
    EXPECT_EQ(Read32(cueOut, 0), 1u);
    EXPECT_EQ(Read32(cueOut, 4 + 20), 96000u);
    // They could not grow in place: JUNK there, their new forms behind the data.
    EXPECT_EQ(l.Ids, (std::vector<std::string>{"JUNK", "fmt ", "JUNK", "JUNK", "data", "bext",
                                               "cue ", "kalv"}));
    EXPECT_EQ(l.RiffSize, result.size() - 8);
    EXPECT_EQ(l.End, result.size());
    // Its record says the same: a part, of this input, named by its head.
    const std::optional<TOwnRecord> own =
        ParseOwnRecord(std::string(l.Bodies.back().begin(), l.Bodies.back().end()));
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->Complete);
    EXPECT_EQ(own->Frames, DataOf(result).size() / 4);
    EXPECT_TRUE(own->Fingerprint.empty());
    EXPECT_EQ(own->HeadHash, AudioHeadHash(in, own->HeadBytes));
}

// ---- --calibrate stopped ----

// Files that a stop signal kept from being read, or from being measured to
// the end, get no report, only their names in the list of those not
// measured. Many files with a tone to decode, one at a time, and a signal
// soon after the start make such files likely.
TEST(CalibrateStopped, UnreadFilesGetNoLevel) {
    TTempDir dir;
    std::vector<std::string> args = {"--calibrate", "-m", "ii", "-j", "1"};
    const TBytes tape =
        SignalWavBytes(PcmFormat(44100, 1, 16), SineTone(44100, 1000.0, -12.0, 10.0));
    for (int i = 0; i < 40; ++i)
        args.push_back(dir.Write("t" + std::to_string(i) + ".wav", tape));
    auto child = SpawnProgram(KALVO_DECODE_EXE, args);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child->Pid, SIGINT);
    const TProcess p = Finish(std::move(child));
    EXPECT_EQ(p.Exit, 130);
    const size_t list = p.Err.find("Not measured (stopped first):\n");
    ASSERT_NE(list, std::string::npos) << "every file was measured before the signal: " << p.Err;
    const std::string notMeasured = p.Err.substr(list);
    size_t reported = 0;
    for (size_t i = 5; i < args.size(); ++i) {
        const bool named = Contains(notMeasured, "  " + args[i] + "\n");
        const bool measured = Contains(p.Out, args[i] + ": ");
        EXPECT_NE(named, measured) << args[i];
        reported += measured;
    }
    EXPECT_LT(reported, args.size() - 5);
    EXPECT_FALSE(Contains(p.Out, "Stopped")) << "a measurement cut short is no report";
}

// ---- Results that cannot be printed; numbers that are not numbers ----

// A measurement or a comparison that cannot reach standard output (a full
// disk, or closed from the start) is a failure.
TEST(PrintedResults, UnprintedResultIsAFailure) {
    TTempDir dir;
    const std::string a = dir.File("a.wav");
    ASSERT_EQ(TestSignal({"tone", "-s", "3", "--freq", "1000", "--level", "-10", "-o", a}).Exit, 0);
    const std::vector<std::vector<std::string>> commands = {{KALVO_TESTSIGNAL_EXE, "compare", a, a},
                                                            {KALVO_DECODE_EXE, "--calibrate", a}};
    for (const auto& command : commands) {
        const std::vector<std::string> args(command.begin() + 1, command.end());
        EXPECT_EQ(RunProgram(command[0], args).Exit, 0) << command[1];
        if (access("/dev/full", W_OK) == 0) {
            const TProcess full = RunProgram(command[0], args, {.StdoutFile = "/dev/full"});
            EXPECT_EQ(full.Exit, 1) << command[1];
            EXPECT_TRUE(Contains(full.Err, "No space left on device")) << full.Err;
        }
        const TProcess closed = RunProgram(command[0], args, {.NoStdout = true});
        EXPECT_EQ(closed.Exit, 1) << command[1];
        EXPECT_TRUE(Contains(closed.Err, "standard output is closed")) << closed.Err;
    }
}

// nan and inf are refused wherever a number is asked for, with the value
// named; nothing is written and nothing crashes.
TEST(PrintedResults, NonFiniteNumbersAreRefused) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string x = dir.File("x.wav");
    struct TCase {
        std::string Program;
        std::vector<std::string> Args;
    };
    std::vector<TCase> cases;
    for (const char* value : {"nan", "inf", "-inf", "NaN"}) {
        const std::string v = value;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"tone", "--level", v, "-o", x},
                                                   {"tone", "-s", v, "-o", x},
                                                   {"tone", "--freq", v, "-o", x},
                                                   {"bursts", "--burst", v, "-o", x},
                                                   {"bursts", "--gap", v, "-o", x},
                                                   {"staircase", "--from", v, "-o", x},
                                                   {"staircase", "--step", v, "-o", x},
                                                   {"sweep", "--to", v, "-o", x},
                                                   {"pink", "--level", v, "-o", x},
                                                   {"silence", "-s", v, "-o", x}})
            cases.push_back({KALVO_TESTSIGNAL_EXE, args});
        cases.push_back({KALVO_DECODE_EXE, {"-l", v, in}});
        cases.push_back({KALVO_ENCODE_EXE, {"-l", v, in}});
        cases.push_back({KALVO_DECODE_EXE, {"-l", v + "," + v, in}});
        cases.push_back({KALVO_DECODE_EXE, {"--calibrate", "--target", v, in}});
        cases.push_back({KALVO_DECODE_EXE, {"--calibrate", "--tone", v, in}});
    }
    for (const TCase& c : cases) {
        const TProcess p = RunProgram(c.Program, c.Args);
        std::string line;
        for (const std::string& a : c.Args)
            line += " " + a;
        EXPECT_EQ(p.Exit, 2) << line << ": " << p.Err;
        EXPECT_FALSE(p.Err.empty()) << line;
    }
    for (const char* value : {"nan", "inf"})
        EXPECT_TRUE(Contains(TestSignal({"tone", "--level", value, "-o", x}).Err,
                             std::string(value) + " is not a finite number"));
    EXPECT_FALSE(std::filesystem::exists(x));
    EXPECT_FALSE(std::filesystem::exists(dir.File("in_dec.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("in_enc.wav")));
}

// ---- --report through a dangling link ----

// A report path that is a symbolic link to the planned output (which does
// not exist yet) is that output: refused before anything is written.
TEST(ReportFile, DanglingLinkToThePlannedOutputIsRefused) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    const std::string link = dir.File("report.jsonl");
    std::filesystem::create_symlink("in_dec.wav", link);
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"--report", link, in};
        if (force)
            args.insert(args.begin(), "-f");
        const TProcess p = Decode(args);
        EXPECT_EQ(p.Exit, 1);
        EXPECT_TRUE(Contains(p.Err, "Report file would overwrite another output: " + link))
            << p.Err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("in_dec.wav")));
    }
}

// ---- Damaged inputs named at the end ----

// An input whose stored MD5 is not that of its audio (a FLAC stream's, a
// WAV md5 chunk) is named in the batch's closing list; a matching one is not.
TEST(DamagedInputs, StoredMd5MismatchIsNamedAtTheEnd) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 2, 16, false, 0.3);
    std::filesystem::create_directories(dir.File("in"));
    dir.Write("in/plain.wav", wav);
    ASSERT_EQ(Decode({"-m", "0", "--format", "flac", "-o", dir.File("in/good.flac"),
                      dir.File("in/plain.wav")})
                  .Exit,
              0);
    TBytes flac = TTempDir::Read(dir.File("in/good.flac"));
    constexpr size_t md5At = 4 + 4 + 18; // behind "fLaC", a block header, STREAMINFO's fields
    flac[md5At] ^= 0x01;
    dir.Write("in/bad.flac", flac);
    // The md5 chunk holds the MD5 of the data chunk's audio.
    const std::string md5 = Md5sum(dir, DataOf(wav));
    TBytes sum;
    for (size_t i = 0; i < 32; i += 2)
        sum.push_back(static_cast<uint8_t>(std::stoi(md5.substr(i, 2), nullptr, 16)));
    TBytes wrong = sum;
    wrong[0] ^= 0x01;
    // Behind the data (checked by reading it again: without a record no sum
    // is taken while decoding) and before it (summed while decoding).
    for (const auto& [name, body] : {std::pair{"goodsum.wav", sum}, std::pair{"badsum.wav", wrong}})
        dir.Write(std::string("in/") + name,
                  Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", DataOf(wav)),
                        Chunk("MD5 ", body)}));
    for (const auto& [name, body] :
         {std::pair{"goodfirst.wav", sum}, std::pair{"badfirst.wav", wrong}})
        dir.Write(std::string("in/") + name,
                  Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("md5 ", body),
                        Chunk("data", DataOf(wav))}));
    const TProcess p = Decode({"-d", dir.File("out"), dir.File("in")});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    const size_t list = p.Err.find("is not that of their audio (they may be damaged):\n");
    ASSERT_NE(list, std::string::npos) << p.Err;
    const std::string named = p.Err.substr(list);
    EXPECT_TRUE(Contains(named, "  " + dir.File("in/bad.flac") + "\n")) << named;
    EXPECT_TRUE(Contains(named, "  " + dir.File("in/badsum.wav") + "\n")) << named;
    EXPECT_TRUE(Contains(named, "  " + dir.File("in/badfirst.wav") + "\n")) << named;
    for (const char* fine : {"in/good.flac", "in/goodsum.wav", "in/goodfirst.wav", "in/plain.wav"})
        EXPECT_FALSE(Contains(named, dir.File(fine))) << named;
    // With a record the sums are taken while decoding, and say the same.
    const TProcess recorded =
        Decode({"-f", "--report", dir.File("r.jsonl"), "-d", dir.File("out"), dir.File("in")});
    EXPECT_EQ(recorded.Err.substr(recorded.Err.find("is not that of their audio")),
              p.Err.substr(list));
    // --strip-metadata checks the chunk all the same.
    const TProcess stripped =
        Decode({"--strip-metadata", "-o", dir.File("s.wav"), dir.File("in/badsum.wav")});
    EXPECT_TRUE(Contains(stripped.Err, "may be damaged")) << stripped.Err;
}

} // namespace
