// --continue: a batch stopped by Ctrl-C goes on where it stopped. Complete
// outputs are passed over untouched, the unfinished one is decoded again and
// replaced, the rest are decoded; a file the program did not write is never
// replaced.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

#include "Process.h"
#include "RunFixtures.h"
#include "WavBuilder.h"

namespace {

using TJson = nlohmann::json;

TProcess Decode(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_DECODE_EXE, Args);
}

std::vector<std::string> Joined(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A file's bytes and its modification time, to tell that nothing touched it.
struct TSnapshot {
    TBytes Bytes;
    timespec Modified{};
    bool operator==(const TSnapshot& O) const {
        return Bytes == O.Bytes && Modified.tv_sec == O.Modified.tv_sec &&
               Modified.tv_nsec == O.Modified.tv_nsec;
    }
};

TSnapshot Snapshot(const std::string& Path) {
    TSnapshot s;
    s.Bytes = TTempDir::Read(Path);
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0)
        s.Modified = st.st_mtim;
    return s;
}

bool HasTemporaryFile(const std::string& Dir) {
    for (const std::string& name : Listing(Dir))
        if (name.rfind(TSafeOutput::TemporaryMark, 0) == 0)
            return true;
    return false;
}

// Programme material as a WAV with an empty bext chunk (so that its output
// carries a coding history line), or without one.
TBytes Input(double Seconds, uint32_t Seed, bool WithBext) {
    const TBytes plain = ProgrammeWav(44100, 2, 16, false, Seconds, Seed);
    if (!WithBext)
        return plain;
    return Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("bext", TBytes(602, 0)),
                 Chunk("data", DataOf(plain))});
}

struct TResumeCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Extension; // of the outputs
    bool WithBext;
};

// How the unfinished output is known: by its coding history line (bext of a
// WAV, Vorbis comment of a FLAC), or, without one, by its audio being the
// start of the new decode; complete ones without a history by their frames.
const TResumeCase ResumeCases[] = {
    {"WavWithoutHistory", {}, "wav", false},
    {"WavHistoryInBext", {}, "wav", true},
    {"FlacHistoryComment", {"--format", "flac"}, "flac", false},
    {"StrippedMetadata", {"--strip-metadata"}, "wav", true},
};

class StoppedBatch : public testing::TestWithParam<TResumeCase> {};

// Four inputs one at a time; Ctrl-C while the long third one is decoded. The
// same command with --continue then finishes the batch.
TEST_P(StoppedBatch, ContinueFinishesIt) {
    const TResumeCase& c = GetParam();
    TTempDir dir;
    std::filesystem::create_directories(dir.File("in"));
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (size_t i = 0; i < names.size(); ++i)
        dir.Write("in/" + names[i] + ".wav",
                  Input(names[i] == "c" ? 60.0 : 1.0, static_cast<uint32_t>(i + 1), c.WithBext));
    const std::string out = dir.File("out"), report = dir.File("report.jsonl");
    const auto output = [&](const std::string& Name) {
        return out + "/" + Name + "_dec." + c.Extension;
    };
    const std::vector<std::string> command =
        Joined(c.Options, {"-j", "1", "--sidecar", "--report", report, "-d", out, dir.File("in")});

    std::filesystem::create_directories(out);
    auto child = SpawnProgram(KALVO_DECODE_EXE, command);
    // The short outputs hold less than this: the long one is under way.
    WaitForTemporaryFile(out, 1000000);
    ::kill(child->Pid, SIGINT);
    const TProcess stopped = Finish(std::move(child));
    ASSERT_EQ(stopped.Exit, 130) << stopped.Err;
    ASSERT_TRUE(std::filesystem::exists(output("c")))
        << "the unfinished output is kept: " << stopped.Err;
    ASSERT_FALSE(std::filesystem::exists(output("d")));
    const TSnapshot a = Snapshot(output("a")), b = Snapshot(output("b"));
    const TSnapshot aSidecar = Snapshot(output("a") + ".json");
    // Without --continue the unfinished output is refused, with the way to finish it.
    const TSnapshot cPart = Snapshot(output("c"));
    const TProcess plain = Decode(Joined(c.Options, {"-d", out, dir.File("in/c.wav")}));
    EXPECT_EQ(plain.Exit, 1);
    EXPECT_TRUE(Contains(plain.Err, "Output exists, not replaced (use --continue to finish it, or "
                                    "--force): " +
                                        output("c") + " (an unfinished decode of this input, "))
        << plain.Err;
    EXPECT_TRUE(Snapshot(output("c")) == cPart);

    const TProcess resumed = Decode(Joined({"--continue"}, command));
    EXPECT_EQ(resumed.Exit, 0) << resumed.Err;
    EXPECT_TRUE(Contains(resumed.Out, "a.wav: already decoded, passed over")) << resumed.Out;
    EXPECT_TRUE(Contains(resumed.Err, "2 decoded, 2 already decoded, 0 refused, 0 failed"))
        << resumed.Err;
    EXPECT_TRUE(Snapshot(output("a")) == a) << "a complete output is not touched";
    EXPECT_TRUE(Snapshot(output("b")) == b);
    EXPECT_TRUE(Snapshot(output("a") + ".json") == aSidecar);
    // The replaced output's sidecar, ours, is replaced with it.
    EXPECT_EQ(TJson::parse(Slurp(output("c") + ".json"))["outcome"], "done");
    for (const std::string name : {"c", "d"}) {
        const std::string straight = dir.File(name + "_straight." + c.Extension);
        ASSERT_EQ(Decode(Joined(c.Options, {"-o", straight, dir.File("in/" + name + ".wav")})).Exit,
                  0);
        EXPECT_EQ(TTempDir::Read(output(name)), TTempDir::Read(straight)) << name;
    }
    EXPECT_FALSE(HasTemporaryFile(out));

    // Its records: the last run's four, the passed-over ones said so.
    const std::vector<TJson> records = Records(report);
    ASSERT_GE(records.size(), 4u);
    const std::vector<std::string> outcomes = {"already_done", "already_done", "done", "done"};
    for (size_t i = 0; i < 4; ++i) {
        const TJson& r = records[records.size() - 4 + i];
        EXPECT_EQ(r["outcome"], outcomes[i]) << names[i];
        EXPECT_EQ(r["output"]["path"], output(names[i]));
    }
    EXPECT_EQ(records[records.size() - 4]["output"]["frames"], 44100u);

    // Run once more: everything is passed over.
    const TProcess again = Decode(Joined({"--continue"}, command));
    EXPECT_EQ(again.Exit, 0) << again.Err;
    EXPECT_TRUE(Contains(again.Err, "0 decoded, 4 already decoded")) << again.Err;
}

INSTANTIATE_TEST_SUITE_P(Resume, StoppedBatch, testing::ValuesIn(ResumeCases),
                         [](const testing::TestParamInfo<TResumeCase>& I) {
                             return std::string(I.param.Name);
                         });

// A file in an output's place that the program did not write (or wrote for
// another input) is refused as without --continue, and stays as it was.
TEST(Continue, RefusesFilesItDidNotWrite) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", Input(1.0, 1, false));
    const struct {
        const char* Name;
        TBytes Bytes;
    } cases[] = {
        {"notes", {'n', 'o', 't', 'e', 's', '\n'}},
        // Audio at another rate: refused before anything is decoded.
        {"other rate", ProgrammeWav(48000, 2, 16, false, 0.5, 1)},
        // Audio like an unfinished output, but not the start of this decode.
        {"shorter, other audio", ProgrammeWav(44100, 2, 16, false, 0.5, 7)},
        {"longer", ProgrammeWav(44100, 2, 16, false, 2.0, 1)},
    };
    for (const auto& c : cases) {
        const std::string out = dir.Write("in_dec.wav", c.Bytes);
        const TProcess p = Decode({"--continue", in});
        EXPECT_EQ(p.Exit, 1) << c.Name;
        EXPECT_TRUE(Contains(p.Err, "Output exists, not replaced (use --force): " + out))
            << c.Name << ": " << p.Err;
        EXPECT_EQ(TTempDir::Read(out), c.Bytes) << c.Name;
        EXPECT_FALSE(HasTemporaryFile(dir.File(""))) << c.Name;
    }
}

// What --continue finds in an output's place is judged by what the file says
// of itself (its record: which input, which settings, how much of it) and by
// whether it is whole; anything that is not a whole decode of this input with
// these settings, nor an unfinished one, is refused with the reason, and
// stays as it was.
TEST(Continue, RefusesWhatIsNotThisDecode) {
    struct TCase {
        const char* Name;
        // Makes the inputs and whatever stands in the output's place; gives
        // the output and the arguments of the run with --continue.
        std::function<std::vector<std::string>(TTempDir&, std::string&)> Setup;
        const char* Reason;
    };
    const auto cut = [](const std::string& Path, double Fraction) {
        std::filesystem::resize_file(
            Path, static_cast<uintmax_t>(std::filesystem::file_size(Path) * Fraction));
    };
    const TCase cases[] = {
        {"another tape of the same name and length",
         [](TTempDir& D, std::string& Out) {
             std::filesystem::create_directories(D.File("box1"));
             std::filesystem::create_directories(D.File("box2"));
             const std::string a = D.Write("box1/side_a.wav", Input(1.0, 1, false));
             const std::string b = D.Write("box2/side_a.wav", Input(1.0, 2, false));
             EXPECT_EQ(Decode({"-d", D.File("out"), a}).Exit, 0);
             Out = D.File("out/side_a_dec.wav");
             return std::vector<std::string>{"-d", D.File("out"), b};
         },
         "made from another input"},
        {"the input replaced by another capture of the same length",
         [](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(1.0, 1, true));
             EXPECT_EQ(Decode({in}).Exit, 0);
             D.Write("in.wav", Input(1.0, 3, true));
             Out = D.File("in_dec.wav");
             return std::vector<std::string>{in};
         },
         "made from another input"},
        {"other settings",
         [](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(1.0, 1, false));
             EXPECT_EQ(Decode({"-m", "later", "-l", "-10", in}).Exit, 0);
             Out = D.File("in_dec.wav");
             return std::vector<std::string>{"-m", "ii", "-l", "-6.5", in};
         },
         "made with HighCom (later version) at -10.0 dB; this run asks for HighCom II at -6.5 dB"},
        {"a WAV cut short",
         [cut](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(10.0, 1, false));
             EXPECT_EQ(Decode({in}).Exit, 0);
             Out = D.File("in_dec.wav");
             cut(Out, 0.35);
             return std::vector<std::string>{in};
         },
         "cut short: 3.5 s of 10.0 s"},
        {"a FLAC cut short",
         [cut](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(10.0, 1, false));
             EXPECT_EQ(Decode({"--format", "flac", in}).Exit, 0);
             Out = D.File("in_dec.flac");
             cut(Out, 0.6);
             return std::vector<std::string>{"--format", "flac", in};
         },
         "cut short"},
        {"silence of another bit depth",
         [](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(1.0, 1, false));
             Out = D.Write("in_dec.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 6, 24)),
                                               Chunk("data", TBytes(44100 * 6 * 10, 0))}));
             return std::vector<std::string>{in};
         },
         "not written by this program"},
        {"a header of no frames with a bext of the user's",
         [](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(1.0, 1, false));
             TBytes bext = Pattern(602);
             Out = D.Write("in_dec.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)),
                                               Chunk("bext", bext), Chunk("data", {})}));
             return std::vector<std::string>{in};
         },
         "not written by this program"},
        {"a copy of the input",
         [](TTempDir& D, std::string& Out) {
             const std::string in = D.Write("in.wav", Input(1.0, 1, true));
             Out = D.Write("in_dec.wav", TTempDir::Read(in));
             return std::vector<std::string>{in};
         },
         "not written by this program"},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        std::string out;
        const std::vector<std::string> args = c.Setup(dir, out);
        const TSnapshot before = Snapshot(out);
        const TProcess p = Decode(Joined({"--continue"}, args));
        EXPECT_EQ(p.Exit, 1) << c.Name << ": " << p.Err;
        EXPECT_TRUE(
            Contains(p.Err, "Output exists, not replaced (use --force): " + out + " (" + c.Reason))
            << c.Name << ": " << p.Err;
        EXPECT_FALSE(Contains(p.Err, "already")) << c.Name << ": " << p.Err;
        EXPECT_TRUE(Snapshot(out) == before) << c.Name;
        EXPECT_FALSE(HasTemporaryFile(std::filesystem::path(out).parent_path())) << c.Name;
    }
}

// A passed-over output is recorded as its own record says it was made (its
// levels, its clipped samples), not as this run would make it.
TEST(Continue, PassedOverRecordSaysWhatTheOutputHolds) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 2, 16, false, 1.0));
    // A low reference level: the decode clips in 16 bits.
    ASSERT_EQ(Decode({"-l", "-20,-19.5", "--report", dir.File("first.jsonl"), in}).Exit, 0);
    const TJson first = TJson::parse(Slurp(dir.File("first.jsonl")));
    const TProcess p =
        Decode({"--continue", "-l", "-20,-19.5", "--report", dir.File("second.jsonl"), in});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    const TJson second = TJson::parse(Slurp(dir.File("second.jsonl")));
    EXPECT_EQ(second["outcome"], "already_done");
    EXPECT_EQ(second["mode"], first["mode"]);
    EXPECT_EQ(second["level"], first["level"]);
    EXPECT_EQ(second["clipped_samples"], first["clipped_samples"]);
    EXPECT_GT(first["clipped_samples"].get<uint64_t>(), 0u);
}

// An input that ends early is decoded again, not passed over: its output
// holds a part, and the run says so again (exit status 1); the output stays
// as it was, since only a finished decode replaces a file.
TEST(Continue, InputThatEndsEarlyIsDecodedAgain) {
    TTempDir dir;
    TBytes cut = Input(1.0, 1, false);
    cut.resize(cut.size() / 2);
    const std::string in = dir.Write("cut.wav", cut);
    ASSERT_EQ(Decode({"--format", "flac", in}).Exit, 1);
    const std::string out = dir.File("cut_dec.flac");
    const TSnapshot before = Snapshot(out);
    ASSERT_FALSE(before.Bytes.empty());
    const TProcess p = Decode({"--continue", "--format", "flac", in});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "input ends early")) << p.Err;
    EXPECT_FALSE(Contains(p.Out, "passed over")) << p.Out;
    EXPECT_TRUE(Snapshot(out) == before);
}

// kalvo-encode shares the batch: the same rule, in its own words.
TEST(Continue, EncodePassesOverWhatItEncoded) {
    TTempDir dir;
    const std::string a = dir.Write("a.wav", Input(0.5, 1, false));
    const std::string b = dir.Write("b.wav", Input(0.5, 2, false));
    ASSERT_EQ(RunProgram(KALVO_ENCODE_EXE, {a, b}).Exit, 0);
    const TSnapshot encoded = Snapshot(dir.File("a_enc.wav"));
    std::filesystem::remove(dir.File("b_enc.wav"));
    const TProcess p = RunProgram(KALVO_ENCODE_EXE, {"--continue", a, b});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_TRUE(Contains(p.Out, "a.wav: already encoded, passed over")) << p.Out;
    EXPECT_TRUE(Snapshot(dir.File("a_enc.wav")) == encoded);
    EXPECT_TRUE(std::filesystem::exists(dir.File("b_enc.wav")));
}

} // namespace

namespace {

// --info reads back what a file says of the runs that made it, WAV or FLAC,
// stripped or not, and says so where there is nothing.
TEST(Info, PrintsTheHistoryAndTheRecord) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", Input(1.0, 1, true));
    ASSERT_EQ(Decode({"-m", "ii", "-l", "-6.5", in}).Exit, 0);
    ASSERT_EQ(
        Decode({"-m", "early", "-l", "-7,-5.8", "--strip-metadata", "--format", "flac", in}).Exit,
        0);
    const struct {
        std::string File;
        std::vector<std::string> Says;
    } cases[] = {
        {dir.File("in_dec.wav"),
         {"WAV 16-bit integer, 44100 Hz, stereo, 1.0 s", "coding history:\n    A=PCM,F=44100",
          "HighCom II decode; reference level -6.5 dB",
          "record: decode, HighCom II at -6.5 dB; 44100 frames written (1.0 s), the whole input",
          "\"kind\":\"Kalvo Audio Decoder output record\""}},
        {dir.File("in_dec.flac"),
         {"FLAC 16-bit integer", "coding history: none",
          "record: decode, HighCom (early version) at -7.0 dB left, -5.8 dB right"}},
        {in, {"coding history:", "record: none"}},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(c.File);
    const TProcess all = Decode(Joined({"--info"}, files));
    EXPECT_EQ(all.Exit, 0) << all.Err;
    for (const auto& c : cases) {
        const TProcess p = Decode({"--info", c.File});
        EXPECT_EQ(p.Exit, 0) << c.File << ": " << p.Err;
        for (const std::string& says : c.Says)
            EXPECT_TRUE(Contains(p.Out, says)) << c.File << " lacks " << says << ":\n" << p.Out;
        EXPECT_TRUE(Contains(all.Out, p.Out));
    }
    const TProcess missing = Decode({"--info", dir.File("none.wav"), in});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Err, "none.wav: no such file")) << missing.Err;
    // A FIFO nobody writes is named, not waited on.
    const std::string fifo = dir.File("fifo_dec.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TProcess pipe = Decode({"--info", fifo});
    EXPECT_EQ(pipe.Exit, 1);
    EXPECT_TRUE(Contains(pipe.Err, "fifo_dec.wav: not a regular file")) << pipe.Err;
    EXPECT_EQ(Decode({"--info", "-m", "ii", in}).Exit, 2);
}

} // namespace
