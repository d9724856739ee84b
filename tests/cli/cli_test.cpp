#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "RunFixtures.h"

namespace {

struct TProcess {
    int Exit = -1;
    std::string Out, Err;
};

std::string Slurp(const std::string& Path) {
    const TBytes b = TTempDir::Read(Path);
    return std::string(b.begin(), b.end());
}

pid_t Spawn(const TTempDir& Dir, const std::vector<std::string>& Args) {
    std::vector<std::string> argv = {KALVO_DECODE_EXE};
    argv.insert(argv.end(), Args.begin(), Args.end());
    const std::string out = Dir.File("stdout.txt"), err = Dir.File("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

TProcess Finish(const TTempDir& Dir, pid_t Pid) {
    TProcess p;
    int status = 0;
    ::waitpid(Pid, &status, 0);
    p.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    p.Out = Slurp(Dir.File("stdout.txt"));
    p.Err = Slurp(Dir.File("stderr.txt"));
    return p;
}

TProcess RunDecoder(const TTempDir& Dir, const std::vector<std::string>& Args) {
    return Finish(Dir, Spawn(Dir, Args));
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

TEST(KalvoDecode, VersionAndUsageErrors) {
    TTempDir dir;
    const TProcess v = RunDecoder(dir, {"--version"});
    EXPECT_EQ(v.Exit, 0);
    EXPECT_EQ(v.Out, "0.9.2\n");

    const std::string in = dir.Write("in.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "5", in},
                                                 {"-l", "-20.05", in},
                                                 {"-l", "-3.25", in},
                                                 {"-m", "late", in},
                                                 {"-o", dir.File("x.wav"), in, in},
                                                 {}}) {
        const TProcess p = RunDecoder(dir, args);
        EXPECT_NE(p.Exit, 0);
        EXPECT_FALSE(p.Err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("in_dec.wav")));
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
    EXPECT_TRUE(Contains(p.Err, "Not supported sampling rate: " + rate)) << p.Err;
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
    EXPECT_EQ(TTempDir::Read(out).size(), TTempDir::Read(in).size());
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

// Parallel jobs write exactly what one job writes, which is what the shared
// run writes for the window.
TEST(KalvoDecode, SameBytesWhateverTheJobsAndAsTheRun) {
    TTempDir dir;
    const std::string a = dir.Write("a.wav", ProgrammeWav(44100, 2, 16, false, 0.7, 1));
    const std::string b = dir.Write("b.wav", ProgrammeWav(96000, 1, 32, true, 0.4, 2));
    for (const char* d : {"one", "two"})
        std::filesystem::create_directory(dir.File(d));
    const TProcess one =
        RunDecoder(dir, {"-q", "-j", "1", "-m", "ii", "-l", "-4.5", "-d", dir.File("one"), a, b});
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

TEST(KalvoDecode, MeterReadingsPerBlock) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(48000, 2, 16, false, 0.45));
    struct {
        const char* Mode;
        const char* EmptyColumns; // which of bars 1..4 stay empty
    } cases[] = {{"later", "0101"}, {"ii", "0000"}};
    for (const auto& c : cases) {
        const std::string csv = dir.File(std::string("m") + c.Mode + ".csv");
        const TProcess p = RunDecoder(dir, {"-f", "-m", c.Mode, "--meters", csv, in});
        ASSERT_EQ(p.Exit, 0) << p.Err;
        std::istringstream lines(Slurp(csv));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "file,time_s,bar1_db,bar2_db,bar3_db,bar4_db");
        std::vector<std::string> rows;
        while (std::getline(lines, line))
            rows.push_back(line);
        ASSERT_EQ(rows.size(), 5u) << "four full blocks and a short one";
        EXPECT_EQ(rows[0].rfind(in + ",0.100,", 0), 0u) << rows[0];
        EXPECT_EQ(rows[4].rfind(in + ",0.450,", 0), 0u) << rows[4];
        for (const std::string& row : rows) {
            std::vector<std::string> cells;
            std::stringstream ss(row);
            for (std::string cell; std::getline(ss, cell, ',');)
                cells.push_back(cell);
            cells.resize(6);
            for (int bar = 0; bar < 4; ++bar)
                EXPECT_EQ(cells[2 + bar].empty(), c.EmptyColumns[bar] == '1') << row;
        }
    }
}

// Ctrl-C ends the run as Abort does: what was decoded stays, with a header
// that describes it, and the exit status says it did not finish.
TEST(KalvoDecode, InterruptFinishesTheOutputAsAbort) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(96000, 2, 16, false, 240.0);
    const std::string in = dir.Write("long.wav", wav);
    const std::string out = dir.File("long_dec.wav");
    const pid_t pid = Spawn(dir, {"-m", "ii", in});
    // Interrupt once the decode has written its first blocks.
    for (int i = 0; i < 20000; ++i) {
        std::error_code ec;
        bool started = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.File(""), ec))
            if (e.path().filename().string().rfind(".long_dec", 0) == 0 && e.file_size(ec) > 100000)
                started = true;
        if (started)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    const TProcess p = Finish(dir, pid);
    EXPECT_EQ(p.Exit, 130);
    EXPECT_TRUE(Contains(p.Err, "aborted")) << p.Err;
    const TBytes result = TTempDir::Read(out);
    ASSERT_GT(result.size(), 44u);
    EXPECT_LT(result.size(), wav.size());
    EXPECT_EQ(Read32(result, 40), result.size() - 44);
    EXPECT_EQ(Read32(result, 4), result.size() - 8);
}

} // namespace
