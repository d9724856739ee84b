// The steps of a batch command one by one: parse, plan, run, report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "BatchTool.h"
#include "WavBytes.h"

namespace {

namespace fs = std::filesystem;

// Builds the decoder's tool description: "kalvo-decode" heads its refusals and finish command,
// "_dec" is added to output names and "decoded" appears in the summary counts. The runner is empty
// by default, which the parse, plan and summary tests never call.
TBatchTool DecodeTool(TJobRunner Run = {}) {
    return {"kalvo-decode", "Decodes.", "_dec", "decode", "decoded", true, std::move(Run), true};
}

// Writes a single byte so the file exists. The planning test below gets its expected files from
// these one-byte files, so their names and presence are enough for that step.
void Touch(const std::string& Path) {
    std::ofstream(Path, std::ios::binary) << "x";
}

// One command line and the options it should give. Levels are in tenths of a dB: "-l -6.5" gives
// -65 for both sides, "-7.0,-5.8" gives -70 and -58, and no -l gives -100. Container stays empty
// unless --format names one.
struct TParsedCase {
    std::vector<std::string> Arguments;
    int32_t Mode, Left, Right;
    std::optional<TContainer> Container;
    unsigned Jobs;
};

TEST(BatchParse, ArgumentsBecomeOptions) {
    const std::optional<TContainer> same;
    // An empty optional, for the cases where no --format is given.
    const TParsedCase cases[] = {
        {{"-j", "1", "a.wav"}, 1, -100, -100, same, 1},
        {{"-m", "ii", "-l", "-6.5", "-j", "3", "a.wav"}, 2, -65, -65, same, 3},
        {{"-m", "0", "-l", "-7.0,-5.8", "-j", "1", "a.wav"}, 0, -70, -58, same, 1},
        {{"--format", "flac", "-j", "2", "a.wav", "b.wav"}, 1, -100, -100, TContainer::Flac, 2},
        // --format makes any -o name a choice, not a slip.
        {{"-o", "x.raw", "--format", "wav", "-j", "1", "a.wav"}, 1, -100, -100, TContainer::Wav, 1},
    };
    // Mode follows -m: "ii" gives 2, "0" gives 0, and with no -m the shown cases get 1.
    for (const TParsedCase& c : cases) {
        const TParsedCommandLine p = ParseBatchCommandLine(c.Arguments, DecodeTool());
        // A Status of -1 means the line was accepted and the run goes on. ASSERT stops at the
        // first refusal, because the option checks after it would read options that were never
        // filled.
        ASSERT_EQ(p.Status, -1) << c.Arguments.front() << ": " << p.Refusal;
        EXPECT_TRUE(p.Refusal.empty()) << p.Refusal;
        EXPECT_EQ(p.Options.Mode, c.Mode) << c.Arguments.front();
        EXPECT_EQ(p.Options.LevelTenths, c.Left) << c.Arguments.front();
        EXPECT_EQ(p.Options.LevelRightTenths, c.Right) << c.Arguments.front();
        EXPECT_EQ(p.Options.Container, c.Container) << c.Arguments.front();
        EXPECT_EQ(p.Options.Jobs, c.Jobs) << c.Arguments.front();
        // The last argument in each case is an input, and it ends the input list.
        EXPECT_EQ(p.Options.Inputs.back(), c.Arguments.back());
    }
}

// The command that finishes a stopped run: the program as it was called,
// --continue, and the same arguments without -f (which --continue excludes),
// whatever bundle -f came in; values and names after "--" stay as given.
TEST(BatchParse, FinishCommandIsTheSameWithContinue) {
    // Finish holds only what follows the program path and --continue, which the loop puts in front
    // of it.
    const struct {
        std::vector<std::string> Arguments;
        std::vector<std::string> Finish; // after "kalvo-decode --continue"
    } cases[] = {
        {{"-m", "ii", "a.wav"}, {"-m", "ii", "a.wav"}},
        {{"-f", "-d", "out", "tapes"}, {"-d", "out", "tapes"}},
        {{"--force", "-l", "-6.5", "a.wav"}, {"-l", "-6.5", "a.wav"}},
        {{"-fq", "a.wav"}, {"-q", "a.wav"}},
        {{"-qf", "-j2", "a.wav"}, {"-q", "-j2", "a.wav"}},
        {{"--continue", "-q", "a.wav"}, {"-q", "a.wav"}},
        // Values that look like options or hold an f are values.
        {{"-d", "-f", "a.wav"}, {"-d", "-f", "a.wav"}},
        {{"-dout/f", "a.wav"}, {"-dout/f", "a.wav"}},
        {{"--report", "-f", "a.wav"}, {"--report", "-f", "a.wav"}},
        {{"-q", "--", "-f"}, {"-q", "--", "-f"}},
    };
    for (const auto& c : cases) {
        // The third argument is the program path as called; it becomes the first word of
        // FinishCommand.
        const TParsedCommandLine p =
            ParseBatchCommandLine(c.Arguments, DecodeTool(), "/opt/bin/kalvo-decode");
        std::vector<std::string> expect = {"/opt/bin/kalvo-decode", "--continue"};
        expect.insert(expect.end(), c.Finish.begin(), c.Finish.end());
        EXPECT_EQ(p.Options.FinishCommand, expect) << c.Arguments.front() << ": " << p.Refusal;
    }
    // With no program path given, the tool name from DecodeTool heads the finish command.
    EXPECT_EQ(ParseBatchCommandLine({"a.wav"}, DecodeTool()).Options.FinishCommand,
              (std::vector<std::string>{"kalvo-decode", "--continue", "a.wav"}));
}

TEST(BatchParse, WrongCommandLinesAreRefusedWithTheirReason) {
    // A real directory lets "in" exist while "out" does not. That is the case of two bare names
    // where the second one is missing.
    TTempDir dir;
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    Touch(in);
    const struct {
        std::vector<std::string> Arguments;
        std::string Refusal; // the whole of it, or (Part) a part
        bool Part;
    } cases[] = {
        {{"-force", "a.wav"}, "kalvo-decode: -force is no option: did you mean --force?\n", false},
        {{"-o", "x.raw", "a.wav"},
         "kalvo-decode: -o x.raw: the name ends in neither .wav nor .flac; give such a name, or "
         "--format wav or --format flac to write this one\n",
         false},
        {{"--tone", "1:00", "a.wav"},
         "kalvo-decode: --tone, --tone-recorded and --tone-level go with --calibrate or --level "
         "tone\n",
         false},
        {{"-o", "-", "--sidecar", "a.wav"},
         "kalvo-decode: --sidecar writes beside the output file; standard output (-o -) has none\n",
         false},
        {{"--loudness", "a.wav"},
         "kalvo-decode: --loudness goes into the records: give it with --report, --sidecar or "
         "--batch-report\n",
         false},
        {{in, out},
         "kalvo-decode: " + out +
             " does not exist, and every name given is an input; to write the output there, give "
             "-o " +
             out + "\n",
         false},
        // The parser's own refusals.
        {{"-l", "-10,0", "a.wav"}, "level -10,0 has a comma", true},
        {{"-m", "iv", "a.wav"}, "--mode", true},
        {{"-j", "0", "a.wav"}, "--jobs", true},
        // Nothing at all: the usage line and where the help is.
        {{},
         "Usage: kalvo-decode [OPTIONS] INPUT...\nRun 'kalvo-decode --help' for the options and "
         "examples.\n",
         false},
        {{"--continue", "--sampel-format", "s16", "a.wav"},
         "kalvo-decode: --sampel-format is no option: did you mean --sample-format?\n",
         false},
    };
    // Every refusal exits with ExitUsage. Cases marked Part are checked by substring, since the
    // parser's own messages carry more text than the case gives.
    for (const auto& c : cases) {
        const TParsedCommandLine p = ParseBatchCommandLine(c.Arguments, DecodeTool());
        EXPECT_EQ(p.Status, ExitUsage) << c.Refusal;
        if (c.Part)
            EXPECT_NE(p.Refusal.find(c.Refusal), std::string::npos) << p.Refusal;
        else
            EXPECT_EQ(p.Refusal, c.Refusal);
    }
}

TEST(BatchPlanStep, FoldersBecomeFilesWithTheirOutputs) {
    TTempDir dir;
    // The folder holds two audio inputs, an already suffixed name and a text file. Only a.wav and
    // b.flac are expected in the plan.
    fs::create_directory(dir.File("tapes"));
    for (const char* name : {"a.wav", "b.flac", "a_dec.wav", "notes.txt"})
        Touch(dir.File("tapes/") + name);
    TBatchOptions opt;
    opt.Inputs = {dir.File("tapes")};
    // The output directory is two levels deep and does not exist yet. Planning creates it, as the
    // check below shows.
    opt.OutputDir = dir.File("out/new");
    TBatchRun run;
    TBatchSideFiles side;
    // -1 from PlanBatch means the plan is ready to run.
    ASSERT_EQ(PlanBatch(DecodeTool(), opt, run, side), -1);
    ASSERT_EQ(run.Files.size(), 2u);
    EXPECT_EQ(run.Files[0].Output, dir.File("out/new/a_dec.wav"));
    // The output keeps the input's extension: b.flac becomes b_dec.flac, with the Flac container.
    EXPECT_EQ(run.Files[1].Output, dir.File("out/new/b_dec.flac"));
    EXPECT_EQ(run.Files[1].Container, TContainer::Flac);
    EXPECT_TRUE(fs::is_directory(dir.File("out/new")));
    // Reports and Why are sized to match Files, one entry per planned file.
    EXPECT_EQ(run.Reports.size(), 2u);
    EXPECT_EQ(run.Why.size(), 2u);
}

TEST(BatchPlanStep, RunsThatCannotStartEndHere) {
    TTempDir dir;
    fs::create_directory(dir.File("empty"));
    Touch(dir.File("a.wav"));
    Touch(dir.File("b.wav"));
    // Each case is a plan that must end before any work starts. An empty folder and a meters file
    // that is also an input give ExitNotAllDone. A single -o for two inputs gives ExitUsage.
    const struct {
        const char* Name;
        std::vector<std::string> Inputs;
        std::string Output, Meters;
        int Status;
    } cases[] = {
        {"NothingToDecode", {dir.File("empty")}, "", "", ExitNotAllDone},
        {"OutputForTwoInputs",
         {dir.File("a.wav"), dir.File("b.wav")},
         dir.File("o.wav"),
         "",
         ExitUsage},
        {"MeterFileIsAnInput", {dir.File("a.wav")}, "", dir.File("b.wav"), ExitNotAllDone},
    };
    for (const auto& c : cases) {
        TBatchOptions opt;
        opt.Inputs = c.Inputs;
        opt.Output = c.Output;
        opt.MetersCsv = c.Meters;
        TBatchRun run;
        TBatchSideFiles side;
        EXPECT_EQ(PlanBatch(DecodeTool(), opt, run, side), c.Status) << c.Name;
        // A plan that ends early leaves no files to run.
        EXPECT_TRUE(run.Files.empty()) << c.Name;
    }
    // The refused -o name is never created.
    EXPECT_FALSE(fs::exists(dir.File("o.wav")));
}

// The runner sees each planned file that may be decoded, with the options;
// a refused file gets its refusal, a failed one its reason and fate.
TEST(BatchRunStep, EachFileGoesToTheRunnerOrIsRefused) {
    // The lock guards jobs, so the runner can be called from more than one thread.
    std::mutex lock;
    std::vector<TFileJob> jobs;
    const TBatchTool tool =
        DecodeTool([&](const TFileJob& Job, const std::atomic<bool>&, const TJobProgress&) {
            const std::lock_guard<std::mutex> hold(lock);
            jobs.push_back(Job);
            TJobReport r;
            // Only a.wav succeeds. Any other input fails with a message naming it.
            r.Outcome = Job.Input == "a.wav" ? TJobOutcome::Done : TJobOutcome::Failed;
            r.Message = r.Outcome == TJobOutcome::Done ? "" : "Cannot read: " + Job.Input;
            return r;
        });
    TBatchOptions opt;
    opt.Mode = 2;
    opt.LevelTenths = -65;
    opt.LevelRightTenths = -60;
    opt.Quiet = true;
    TBatchRun run;
    // A non-empty last field marks a file refused at planning time. Such a file is reported but
    // never handed to the runner.
    run.Files = {{"a.wav", "a_dec.wav", "", TContainer::Wav, ""},
                 {"b.wav", "b_dec.flac", "", TContainer::Flac, ""},
                 {"c.wav", "c_dec.wav", "", TContainer::Wav, "Refused for the test: c_dec.wav"}};
    // RunBatch writes into these by file index, so each is sized to match Files first.
    run.Reports.resize(3);
    run.Why.resize(3);
    run.Recorded.resize(3);
    // A temporary file takes the results output, which this test does not read.
    std::FILE* results = std::tmpfile();
    ASSERT_NE(results, nullptr);
    RunBatch(tool, opt, run, results);
    std::fclose(results);

    // Only two jobs arrive: the refused c.wav never reaches the runner.
    ASSERT_EQ(jobs.size(), 2u);
    for (const TFileJob& job : jobs) {
        EXPECT_EQ(job.Mode, 2);
        EXPECT_EQ(job.LevelTenths, -65);
        EXPECT_EQ(job.LevelRightTenths, -60);
        EXPECT_EQ(job.Output, job.Input == "a.wav" ? "a_dec.wav" : "b_dec.flac");
        EXPECT_EQ(job.Container, job.Input == "a.wav" ? TContainer::Wav : TContainer::Flac);
    }
    EXPECT_EQ(run.Reports[0].Outcome, TJobOutcome::Done);
    EXPECT_EQ(run.Why[0], "");
    EXPECT_EQ(run.Reports[1].Outcome, TJobOutcome::Failed);
    // RunBatch adds "; nothing written to" and the output name to the runner's message for a
    // failed file.
    EXPECT_EQ(run.Why[1], "Cannot read: b.wav; nothing written to b_dec.flac");
    EXPECT_EQ(run.Reports[2].Outcome, TJobOutcome::Refused);
    EXPECT_EQ(run.Why[2], "Refused for the test: c_dec.wav");
    // Every file, the refused one included, is marked as recorded.
    EXPECT_EQ(run.Recorded, std::vector<char>({1, 1, 1}));
}

// Message is empty only for Done and PassedOver. The summary's list takes its text from run.Why,
// which the test fills separately.
TJobReport Outcome(TJobOutcome O, bool Damaged = false, uint64_t Clipped = 0) {
    TJobReport r;
    r.Outcome = O;
    r.Clipped = Clipped;
    r.Message = O == TJobOutcome::Done || O == TJobOutcome::PassedOver ? "" : "why";
    r.StoredMd5Mismatch = Damaged;
    return r;
}

TEST(BatchReportStep, CountsAndTheClosingList) {
    using O = TJobOutcome;
    const struct {
        const char* Name;
        std::vector<TJobReport> Reports;
        // When SideFilesOk is false, an otherwise complete run gets ExitNotAllDone, and the counts
        // are printed even under Quiet.
        bool Quiet, SideFilesOk;
        std::string Text;
        int Status;
    } cases[] = {
        {"AllDone",
         {Outcome(O::Done), Outcome(O::Done)},
         false,
         true,
         "2 decoded, 0 refused, 0 failed\n",
         ExitOk},
        {"AllDoneQuiet", {Outcome(O::Done), Outcome(O::Done)}, true, true, "", ExitOk},
        {"SideFileFailed",
         {Outcome(O::Done)},
         true,
         false,
         "1 decoded, 0 refused, 0 failed\n",
         ExitNotAllDone},
        {"OneFailedQuiet",
         {Outcome(O::Done), Outcome(O::Failed)},
         true,
         true,
         "1 decoded, 0 refused, 1 failed\nNot decoded:\n  f1.wav: why f1\n",
         ExitNotAllDone},
        {"EveryOutcome",
         {Outcome(O::PassedOver), Outcome(O::Refused), Outcome(O::Aborted), Outcome(O::EndedEarly),
          Outcome(O::Failed)},
         false,
         true,
         "0 decoded, 1 already decoded, 1 refused, 1 failed, 1 aborted, 1 ended early\n"
         "Not decoded:\n  f1.wav: why f1\n  f2.wav: why f2\n  f3.wav: why f3\n  f4.wav: why f4\n",
         ExitNotAllDone},
        // Clipped files among those done and those passed over; aborted
        // ones are not done, whatever they clipped.
        {"Clipped",
         {Outcome(O::Done, false, 5), Outcome(O::Done), Outcome(O::Done, false, 1),
          Outcome(O::PassedOver, false, 9), Outcome(O::PassedOver), Outcome(O::Aborted, false, 3)},
         false,
         true,
         "3 decoded (2 clipped), 2 already decoded (1 clipped), 0 refused, 0 failed, 1 aborted\n"
         "Not decoded:\n  f5.wav: why f5\n",
         ExitNotAllDone},
        {"DamagedInput",
         {Outcome(O::Done, true)},
         false,
         true,
         "1 decoded, 0 refused, 0 failed\nThe MD5 signature stored in these inputs is not that of "
         "their audio (they may be damaged):\n  f0.wav\n",
         ExitOk},
    };
    // Files are named f0, f1 and so on, so each line of the "Not decoded" list can be matched to
    // its report.
    for (const auto& c : cases) {
        TBatchOptions opt;
        opt.Quiet = c.Quiet;
        TBatchRun run;
        run.Reports = c.Reports;
        for (size_t i = 0; i < c.Reports.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            run.Files.push_back({name + ".wav", name + "_dec.wav", "", TContainer::Wav, ""});
            run.Why.push_back("why " + name);
        }
        // Worked count from the Clipped case. The done files clipped 5, 0 and 1 samples, giving "3
        // decoded (2 clipped)". The passed-over files clipped 9 and 0, giving "2 already decoded
        // (1 clipped)". The aborted file's 3 clipped samples are not counted. "already decoded",
        // "aborted" and "ended early" appear only when nonzero, while refused and failed always
        // do. A stored MD5 mismatch adds a list of the damaged inputs but still leaves ExitOk.
        const TBatchSummary s = SummarizeBatch(DecodeTool(), opt, run, c.SideFilesOk);
        EXPECT_EQ(s.Text, c.Text) << c.Name;
        EXPECT_EQ(s.Status, c.Status) << c.Name;
    }
}

} // namespace
