#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BatchPlan.h"
#include "DecodeJob.h"
#include "FormatCheck.h"
#include "OutputName.h"
#include "ProgressLine.h"
#include "RunFixtures.h"
#include "SafeOutput.h"
#include "WavBytes.h"
#include "decodemode.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const std::string& Path) {
    const TBytes b = TTempDir::Read(Path);
    return std::string(b.begin(), b.end());
}

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// Writes through a prepared output and commits it.
bool WriteAndCommit(TSafeOutput& Out, const std::string& Content, std::string& Error) {
    WriteText(Out.WritePath(), Content);
    return Out.Commit(Error);
}

// A file that appears at the output's path while it is written is never
// replaced without -f: the commit fails naming the path, the newcomer stays,
// and no temporary file is left.
TEST(SafeOutput, NeverReplacesAFileThatAppearedMeanwhile) {
    TTempDir dir;
    const std::string path = dir.File("out.wav");
    TSafeOutput out;
    std::string error;
    ASSERT_TRUE(out.Prepare(path, false, error)) << error;
    EXPECT_EQ(out.Kind(), TSafeOutput::TKind::NewFile);
    WriteText(path, "theirs");
    EXPECT_FALSE(WriteAndCommit(out, "ours", error));
    EXPECT_NE(error.find("not replaced"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(Text(path), "theirs");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.File("")))
        ++files;
    EXPECT_EQ(files, 1u);
}

// What -f does to each kind of thing found at the output's path.
TEST(SafeOutput, ForceReplacesFilesAndWritesDevicesAndLinksThrough) {
    TTempDir dir;
    std::string error;

    // A regular file: replaced, keeping its permission bits.
    const std::string file = dir.File("file.wav");
    WriteText(file, "old");
    ::chmod(file.c_str(), 0604);
    {
        TSafeOutput out;
        ASSERT_TRUE(out.Prepare(file, true, error)) << error;
        EXPECT_TRUE(out.ReplacesExisting());
        EXPECT_EQ(Text(file), "old") << "the old file stays until the new one is done";
        ASSERT_TRUE(WriteAndCommit(out, "new", error)) << error;
    }
    EXPECT_EQ(Text(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0604));

    // A symbolic link: the target is replaced, the link stays a link.
    const std::string target = dir.File("target.wav"), link = dir.File("link.wav");
    WriteText(target, "old");
    fs::create_symlink(target, link);
    {
        TSafeOutput out;
        ASSERT_TRUE(out.Prepare(link, true, error)) << error;
        ASSERT_TRUE(WriteAndCommit(out, "new", error)) << error;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Text(target), "new");

    // A device and a FIFO are written in place.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    for (const std::string& inPlace : {std::string("/dev/null"), dir.File("fifo")}) {
        TSafeOutput out;
        ASSERT_TRUE(out.Prepare(inPlace, true, error)) << error;
        EXPECT_EQ(out.Kind(), TSafeOutput::TKind::InPlace);
        EXPECT_EQ(out.WritePath(), inPlace);
        EXPECT_TRUE(out.Commit(error));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));

    // Discarded: the old file stays as it was.
    {
        TSafeOutput out;
        ASSERT_TRUE(out.Prepare(file, true, error)) << error;
        WriteText(out.WritePath(), "unfinished");
        out.Discard();
    }
    EXPECT_EQ(Text(file), "new");
    for (const auto& e : fs::directory_iterator(dir.File("")))
        EXPECT_EQ(e.path().filename().string().rfind(TSafeOutput::TemporaryMark, 0),
                  std::string::npos)
            << e.path();
}

TEST(SafeOutput, RefusesWhatItMayNotOrCannotWrite) {
    TTempDir dir;
    WriteText(dir.File("exists.wav"), "x");
    fs::create_directory(dir.File("folder.wav"));
    fs::create_symlink(dir.File("missing.wav"), dir.File("dangling.wav"));
    const std::string longest(255, 'n');
    struct {
        std::string Path;
        bool Force;
        std::string Says;
    } cases[] = {
        {dir.File("exists.wav"), false, "Output exists, not replaced (use --force): "},
        {"/dev/null", false, "Output exists, not replaced (use --force): "},
        {dir.File("folder.wav"), true, "Output is a folder: "},
        {dir.File("dangling.wav"), true, "Output is a symbolic link to a missing file: "},
        {dir.File("no/such/folder.wav"), false, "Cannot create output file: "},
        {dir.File(longest + "x"), false,
         "Output name too long for its folder (256 bytes, at most "},
    };
    for (const auto& c : cases) {
        TSafeOutput out;
        std::string error;
        EXPECT_FALSE(out.Prepare(c.Path, c.Force, error)) << c.Path;
        EXPECT_EQ(error.rfind(c.Says, 0), 0u) << error;
        EXPECT_NE(error.find(c.Path), std::string::npos) << error;
    }
    EXPECT_EQ(Text(dir.File("exists.wav")), "x");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The longest name the folder takes still gets a temporary file beside it.
    TSafeOutput out;
    std::string error;
    ASSERT_TRUE(out.Prepare(dir.File(longest), false, error)) << error;
    EXPECT_LE(fs::path(out.WritePath()).filename().string().size(), 255u);
    ASSERT_TRUE(WriteAndCommit(out, "ok", error)) << error;
    EXPECT_EQ(Text(dir.File(longest)), "ok");
}

TEST(BatchPlan, OutputNamesStayBesideTheirInputs) {
    struct {
        std::string Input, Output;
    } cases[] = {
        {"tape.wav", "tape_dec.wav"},
        {"a.b/take", "a.b/take_dec"},
        {"dir/.hidden", "dir/_dec.hidden"},
        {"x/tape.side1.WAV", "x/tape.side1_dec.WAV"},
        {std::string(300, 'd') + "/" + std::string(240, 'n') + ".wav",
         std::string(300, 'd') + "/" + std::string(240, 'n') + "_dec.wav"},
    };
    for (const auto& c : cases) {
        TBatchPlan plan({c.Input}, "", "", "_dec");
        ASSERT_EQ(plan.Files().size(), 1u);
        EXPECT_EQ(plan.Files()[0].Output, c.Output);
    }
    TBatchPlan inDir({"a/x.wav"}, "", "out", "_dec");
    EXPECT_EQ(inDir.Files()[0].Output, "out/x_dec.wav");
}

// An output that is its own input under another name is refused in the
// window's words, by the plan and by the job that checks again before it
// writes; the input stays as it was.
TEST(BatchPlan, AnOutputThatIsItsInputIsRefusedInTheWindowsWords) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.1));
    const std::string link = dir.File("link.wav");
    std::filesystem::create_symlink(in, link);
    const std::string refusal = std::string(OutputIsInputText) + link;

    TBatchPlan plan({in}, link, "", DecodedSuffix);
    EXPECT_EQ(plan.Files()[0].Refusal, refusal);

    TFileJob job;
    job.Input = in;
    job.Output = link;
    job.Force = true;
    const TJobReport r = RunDecodeJob(job, std::atomic<bool>{false}, {});
    EXPECT_EQ(r.Outcome, TJobOutcome::Refused);
    EXPECT_EQ(r.Message, refusal);
    EXPECT_EQ(TTempDir::Read(in), ProgrammeWav(44100, 1, 16, false, 0.1));
}

// The command line names an output as the window proposes it, for every
// name the window's dialog holds.
TEST(BatchPlan, OutputNamesAreTheWindowsProposals) {
    for (const std::string input :
         {"tape.wav", "x.take", "take", "a.b/take", "dir/.take", ".flac", "dir/.take.wav"}) {
        TBatchPlan plan({input}, "", "", DecodedSuffix);
        ASSERT_EQ(plan.Files().size(), 1u);
        EXPECT_EQ(plan.Files()[0].Output, DefaultOutputName(input)) << input;
    }
}

// No output may be an input or another file's output, whatever its name; the
// checks look each file up once, so thousands of inputs plan at once.
TEST(BatchPlan, RefusesOutputsThatAreInputsOrTakenTwice) {
    TTempDir dir;
    WriteText(dir.File("a.wav"), "a");
    WriteText(dir.File("a_dec.wav"), "old result");
    fs::create_directory(dir.File("sub"));
    const std::string relative = fs::relative(dir.File("a_dec.wav")).string();

    fs::create_directory(dir.File("other"));
    WriteText(dir.File("sub/b.wav"), "b");
    WriteText(dir.File("other/b.wav"), "b2");

    TBatchPlan plan(
        {dir.File("a.wav"), dir.File("a_dec.wav"), dir.File("sub/b.wav"), dir.File("other/b.wav")},
        "", dir.File(""), "_dec");
    const auto& f = plan.Files();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].Refusal, "Output would overwrite an input file: " + f[0].Output);
    EXPECT_TRUE(f[1].Refusal.empty()) << f[1].Refusal;
    EXPECT_TRUE(f[2].Refusal.empty()) << f[2].Refusal;
    EXPECT_EQ(f[3].Refusal, "Output already written by " + f[2].Input + ": " + f[3].Output);

    EXPECT_NE(plan.ClaimExtraOutput(relative, "Meter file").find("input file"), std::string::npos);
    EXPECT_NE(plan.ClaimExtraOutput(dir.File("sub/../a_dec_dec.wav"), "Meter file")
                  .find("another output"),
              std::string::npos);
    EXPECT_EQ(plan.ClaimExtraOutput(dir.File("m.csv"), "Meter file"), "");
}

// The output's container: --format, else -o's extension, else the input's;
// a name made here carries the container's extension only when --format
// asks for one.
TEST(BatchPlan, OutputNamesFollowTheContainer) {
    constexpr auto Wav = TContainer::Wav;
    constexpr auto Flac = TContainer::Flac;
    const struct {
        std::string Input;
        std::optional<TContainer> Format;
        std::string Output;
        std::string Planned;
        TContainer Container;
    } cases[] = {
        {"tape.flac", std::nullopt, "", "tape_dec.flac", Flac},
        {"x/tape.FLAC", std::nullopt, "", "x/tape_dec.FLAC", Flac},
        {"tape.flac", Wav, "", "tape_dec.wav", Wav},
        {"tape.wav", Flac, "", "tape_dec.flac", Flac},
        {"tape.WAV", Wav, "", "tape_dec.WAV", Wav},
        {"take", std::nullopt, "", "take_dec", Wav},
        {"take", Flac, "", "take_dec.flac", Flac},
        {"a.b/take", Flac, "", "a.b/take_dec.flac", Flac},
        {"dir/.hidden", Flac, "", "dir/_dec.flac", Flac},
        {"tape.flac", std::nullopt, "out.wav", "out.wav", Wav},
        {"tape.wav", std::nullopt, "out.Flac", "out.Flac", Flac},
        {"tape.flac", std::nullopt, "out.raw", "out.raw", Flac},
        {"tape.flac", Wav, "out.flac", "out.flac", Wav},
        // Standard output carries WAV unless --format says otherwise.
        {"tape.flac", std::nullopt, "-", "-", Wav},
        {"tape.flac", Flac, "-", "-", Flac},
        {"-", std::nullopt, "-", "-", Wav},
        {"-", Flac, "x.wav", "x.wav", Flac},
    };
    for (const auto& c : cases) {
        TPlanOptions options;
        options.Container = c.Format;
        TBatchPlan plan({c.Input}, c.Output, "", "_dec", options);
        ASSERT_EQ(plan.Files().size(), 1u);
        EXPECT_EQ(plan.Files()[0].Output, c.Planned) << c.Input;
        EXPECT_EQ(plan.Files()[0].Container, c.Container) << c.Input << " -> " << c.Planned;
        EXPECT_TRUE(plan.Files()[0].Refusal.empty()) << plan.Files()[0].Refusal;
    }
    TPlanOptions flac;
    flac.Container = TContainer::Flac;
    TBatchPlan inDir({"a/x.wav", "b/y.flac"}, "", "out/", "_dec", flac);
    EXPECT_EQ(inDir.Files()[0].Output, "out/x_dec.flac");
    EXPECT_EQ(inDir.Files()[1].Output, "out/y_dec.flac");
}

// Sidecars are outputs of the plan: never an input, never another output,
// and none for standard output.
TEST(BatchPlan, SidecarsArePlannedLikeOutputs) {
    TTempDir dir;
    WriteText(dir.File("a.wav"), "a");
    WriteText(dir.File("b.flac"), "b");
    WriteText(dir.File("a_dec.wav.json"), "given as an input");
    TPlanOptions options;
    options.Sidecars = true;
    TBatchPlan plan({dir.File("a.wav"), dir.File("b.flac"), dir.File("a_dec.wav.json")}, "", "",
                    "_dec", options);
    const auto& f = plan.Files();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].Sidecar, dir.File("a_dec.wav.json"));
    EXPECT_EQ(f[0].Refusal, "Sidecar would overwrite an input file: " + f[0].Sidecar);
    EXPECT_EQ(f[1].Sidecar, dir.File("b_dec.flac.json"));
    EXPECT_TRUE(f[1].Refusal.empty()) << f[1].Refusal;
    EXPECT_EQ(plan.ClaimExtraOutput(dir.File("b_dec.flac.json"), "Meter file"),
              "Meter file would overwrite another output: " + dir.File("b_dec.flac.json"));

    TBatchPlan toStdout({dir.File("b.flac")}, "-", "", "_dec", options);
    EXPECT_TRUE(toStdout.Files()[0].Sidecar.empty());
    EXPECT_TRUE(toStdout.Files()[0].Refusal.empty()) << toStdout.Files()[0].Refusal;
    TBatchPlan without({dir.File("b.flac")}, "", "", "_dec");
    EXPECT_TRUE(without.Files()[0].Sidecar.empty());
}

// Standard input and output for the time of a test: Fd reopened on Path.
class TRedirect {
public:
    TRedirect(int Fd, const std::string& Path, int Flags) : FFd(Fd), FSaved(::dup(Fd)) {
        const int f = ::open(Path.c_str(), Flags, 0644);
        ::dup2(f, Fd);
        ::close(f);
    }
    ~TRedirect() {
        ::dup2(FSaved, FFd);
        ::close(FSaved);
    }

private:
    int FFd, FSaved;
};

// "-" is whatever file the stream is open on: a shell redirect onto an input
// or a side file is refused like the file's own name.
TEST(BatchPlan, StandardStreamsAreTheFilesTheyAreOpenOn) {
    TTempDir dir;
    WriteText(dir.File("in.wav"), "in");
    WriteText(dir.File("out.wav"), "out");
    {
        // kalvo-decode in.wav -o - >> in.wav
        TRedirect out(STDOUT_FILENO, dir.File("in.wav"), O_WRONLY | O_APPEND);
        TBatchPlan plan({dir.File("in.wav")}, "-", "", "_dec");
        EXPECT_EQ(plan.Files()[0].Refusal, "The output cannot be the input file: -");
    }
    {
        // kalvo-decode - -o out.wav < out.wav
        TRedirect in(STDIN_FILENO, dir.File("out.wav"), O_RDONLY);
        TBatchPlan plan({"-"}, dir.File("out.wav"), "", "_dec");
        EXPECT_EQ(plan.Files()[0].Refusal,
                  "The output cannot be the input file: " + dir.File("out.wav"));
    }
    {
        // kalvo-decode - -o - --report r.jsonl < a > r.jsonl
        WriteText(dir.File("r.jsonl"), "");
        TRedirect out(STDOUT_FILENO, dir.File("r.jsonl"), O_WRONLY);
        TBatchPlan plan({dir.File("in.wav")}, "-", "", "_dec");
        EXPECT_TRUE(plan.Files()[0].Refusal.empty()) << plan.Files()[0].Refusal;
        EXPECT_EQ(plan.ClaimExtraOutput(dir.File("r.jsonl"), "Report file"),
                  "Report file would overwrite another output: " + dir.File("r.jsonl"));
    }
    EXPECT_EQ(Text(dir.File("in.wav")), "in");
    EXPECT_EQ(Text(dir.File("out.wav")), "out");
}

// A folder gives its WAV and FLAC files in name order, without our own
// results, hidden files or folders.
TEST(CollectInputs, FoldersGiveTheirAudioFilesInNameOrder) {
    TTempDir dir;
    fs::create_directory(dir.File("tapes"));
    for (const char* name : {"b.FLAC", "a.wav", "c_dec.wav", "d_dec.Flac", ".hidden.wav",
                             "notes.txt", "e.flac.txt", "f_dec.wav.json"})
        WriteText(dir.File(std::string("tapes/") + name), "x");
    fs::create_directory(dir.File("tapes/sub.wav"));
    fs::create_directory(dir.File("empty"));
    const TInputList list =
        CollectInputs({dir.File("tapes"), "-", dir.File("empty"), "file.wav"}, "_dec");
    EXPECT_EQ(list.Files, (std::vector<std::string>{dir.File("tapes/a.wav"),
                                                    dir.File("tapes/b.FLAC"), "-", "file.wav"}));
    EXPECT_EQ(list.Messages,
              std::vector<std::string>{"no WAV or FLAC files in folder " + dir.File("empty")});
}

// A file named twice, under any name or through its folder, is one input.
TEST(CollectInputs, AFileNamedTwiceIsTakenOnce) {
    TTempDir dir;
    fs::create_directory(dir.File("tapes"));
    WriteText(dir.File("tapes/a.wav"), "x");
    WriteText(dir.File("b.wav"), "x");
    fs::create_hard_link(dir.File("b.wav"), dir.File("b-link.wav"));
    const TInputList list =
        CollectInputs({dir.File("tapes/a.wav"), dir.File("tapes"), dir.File("b.wav"),
                       dir.File("b-link.wav"), dir.File("tapes/../b.wav")},
                      "_dec");
    EXPECT_EQ(list.Files, (std::vector<std::string>{dir.File("tapes/a.wav"), dir.File("b.wav")}));
    EXPECT_EQ(list.Messages,
              (std::vector<std::string>{
                  dir.File("tapes/a.wav") + " is given more than once; it is taken once",
                  dir.File("b-link.wav") + " is given more than once; it is taken once",
                  dir.File("tapes/../b.wav") + " is given more than once; it is taken once"}));
}

TEST(DecodeMode, NamesAndNumbersInAnyCase) {
    struct {
        const char* Text;
        std::optional<TDecodeMode> Mode;
    } cases[] = {{"early", TDecodeMode::Early}, {"LATER", TDecodeMode::Later},
                 {"Ii", TDecodeMode::Two},      {"0", TDecodeMode::Early},
                 {"2", TDecodeMode::Two},       {"3", std::nullopt},
                 {"late", std::nullopt},        {"", std::nullopt},
                 {"ii ", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(DecodeModeByName(c.Text), c.Mode) << '"' << c.Text << '"';
    for (const TDecodeModeInfo& m : DecodeModes)
        EXPECT_EQ(&DecodeModeInfo(m.Mode), &m);
    EXPECT_EQ(DecodeModeInfo(TDecodeMode::Two).Label, "HighCom II (Nakamichi)");
}

TEST(ProgressLine, NeverPromisesTimeForAFinishedFile) {
    struct {
        double Fraction;
        std::string Says;
    } cases[] = {
        {0.0, "t.wav   0% 0x realtime"},
        {0.5, "t.wav  50% 20x realtime, 1 s left"},
        {0.996, "t.wav  99% 20x realtime, 1 s left"},
        {1.0, "t.wav 100% 20x realtime"},
        {std::nan(""), "t.wav 20.0 s 20x realtime"},
    };
    for (const auto& c : cases) {
        const double wall = c.Fraction > 0 || std::isnan(c.Fraction) ? 1.0 : 0.0;
        EXPECT_EQ(TProgressLine::Describe("t.wav", c.Fraction, 20.0 * wall, wall), c.Says);
    }
}

// A batch's place leads the line; the time the rest takes is worked out from
// the bytes of the files worked on, once one of them has ended. A file that
// ends without being worked on (passed over, refused) leaves the batch.
TEST(ProgressLine, BatchPlaceAndTimeLeft) {
    TBatchPace pace({100, 100, 200, 100});
    EXPECT_EQ(pace.Text(1.0), "") << "nothing under way";
    pace.Update(0, 0.5);
    EXPECT_EQ(pace.Text(10.0), "file 1 of 4") << "no time from the first file";
    pace.Update(0, 1.0);
    pace.Ended(0);
    pace.Update(1, 0.0);
    // 100 of 500 bytes in 30 s.
    EXPECT_EQ(pace.Text(30.0), "file 2 of 4, about 2 min left");
    pace.Ended(1);
    pace.Update(2, 0.5);
    // 200 of 400 bytes in 40 s: the file passed over takes no time.
    EXPECT_EQ(pace.Text(40.0), "file 3 of 4, about 40 s left");
    pace.Update(3, 0.5); // two at once: the place is the later
    EXPECT_EQ(pace.Text(50.0), "file 4 of 4, about 30 s left");

    TBatchPace stream({100, 0});
    stream.Update(0, 1.0);
    stream.Ended(0);
    stream.Update(1, std::nan(""));
    EXPECT_EQ(stream.Text(10.0), "file 2 of 2") << "a size not known: no time";
    TBatchPace one({100});
    one.Update(0, 0.5);
    EXPECT_EQ(one.Text(10.0), "");

    const struct {
        double Seconds;
        const char* Says;
    } about[] = {{0.2, "about 1 s"},       {40.0, "about 40 s"},  {59.4, "about 60 s"},
                 {1500.0, "about 25 min"}, {3600.0, "about 1 h"}, {7500.0, "about 2 h 5 min"},
                 {3599.0, "about 1 h"},    {95.0, "about 2 min"}};
    for (const auto& c : about)
        EXPECT_EQ(TBatchPace::About(c.Seconds), c.Says) << c.Seconds;
}

// On a terminal the running batch's line says where it is, and, from the
// second file on, how long the rest will take.
TEST(ProgressLine, BatchOnATerminalShowsItsPlace) {
    TTempDir dir;
    std::vector<std::string> args = {"kalvo-decode", "-j", "1", "-d", dir.File("out")};
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        args.push_back(dir.Write(name, ProgrammeWav(96000, 2, 16, false, 20.0)));
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(KALVO_DECODE_EXE, argv.data());
        ::_exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // EIO: the program has ended
        seen.append(buf, static_cast<size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("file 1 of 4 | "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("file 1 of 4,"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 4, about "), std::string::npos) << seen;
    EXPECT_NE(seen.find("4 decoded"), std::string::npos) << seen;
}

TEST(ProgressLine, FitsTheTerminalWidth) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    struct {
        std::string Text;
        size_t Columns;
        std::string Fits;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 10, "abc"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},                     // two-byte letters
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5, "\xE6\x97\xA5\xE6\x9C\xAC"}, // wide characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(TProgressLine::FitColumns(c.Text, c.Columns), c.Fits) << c.Text;
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
