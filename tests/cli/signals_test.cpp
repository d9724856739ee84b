#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Process.h"
#include "RunFixtures.h"
#include "SignalWav.h"
#include "TestSignal.h"

namespace {

// Five minutes of line-up tone: reading and decoding it for a level takes
// many seconds, so a stop that is not heard shows.
const std::string& LongTape() {
    static TTempDir dir;
    static const std::string path = dir.Write(
        "long.wav", SignalWavBytes(PcmFormat(48000, 1, 16), SineTone(48000, 1000.0, -12.0, 300.0)));
    return path;
}

// Waits for the program's end; a program that does not end within Bound (a
// wait that never hears the stop) is killed and the test fails rather than
// hangs.
TProcess FinishWithin(std::unique_ptr<TChild> Child,
                      std::chrono::seconds Bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + Bound;
    int status = 0;
    while (::waitpid(Child->Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the program did not end";
            ::kill(Child->Pid, SIGKILL);
            ::waitpid(Child->Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaped here: Finish's own wait returns at once.
    TProcess p = Finish(std::move(Child));
    p.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return p;
}

TProcess StopAndFinish(std::unique_ptr<TChild> Child, int Signal) {
    ::kill(Child->Pid, Signal);
    return FinishWithin(std::move(Child));
}

// Every wait hears Ctrl-C and SIGTERM: a FIFO nobody writes, standard input
// that stalls after part of a file, standard output that nobody reads, and
// the long computations of a tone measurement. Each ends with the stop's
// status and leaves no output that claims more than it holds.
TEST(StopSignals, EveryWaitHearsTheStop) {
    TTempDir dir;
    const TBytes tape = TTempDir::Read(LongTape());
    const std::string out = dir.File("out.wav");

    // A FIFO named as the input, which no one ever writes.
    const std::string silent = dir.File("silent.wav");
    ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
    auto fifo = SpawnProgram(KALVO_DECODE_EXE, {"-o", out, silent});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TProcess p = StopAndFinish(std::move(fifo), SIGINT);
    EXPECT_EQ(p.Exit, 130) << p.Err;
    EXPECT_TRUE(Contains(p.Err, silent + ": aborted; nothing written")) << p.Err;
    EXPECT_FALSE(std::filesystem::exists(out));

    // Standard input that stops after the header and a second of audio.
    const std::string pipe = dir.File("stdin.fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        const size_t part = 44 + 48000 * 2;
        EXPECT_EQ(::write(fd, tape.data(), part), static_cast<ssize_t>(part));
        std::this_thread::sleep_for(std::chrono::seconds(3)); // stalls, then goes
        ::close(fd);
    });
    auto stalled = SpawnProgram(KALVO_DECODE_EXE, {"-", "-o", out}, {.StdinFile = pipe});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = std::chrono::steady_clock::now();
    p = StopAndFinish(std::move(stalled), SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2))
        << "ended by the stop, not by the writer going";
    writer.join();
    EXPECT_EQ(p.Exit, 143) << p.Err;
    EXPECT_TRUE(Contains(p.Err, "standard input: aborted; " + out + " holds the first")) << p.Err;

    // Standard output into a FIFO whose reader never reads.
    const std::string sink = dir.File("stdout.fifo");
    ASSERT_EQ(::mkfifo(sink.c_str(), 0600), 0);
    const int reader = ::open(sink.c_str(), O_RDONLY | O_NONBLOCK);
    auto blocked = SpawnProgram(KALVO_DECODE_EXE, {"-o", "-", LongTape()}, {.StdoutFile = sink});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p = StopAndFinish(std::move(blocked), SIGINT);
    ::close(reader);
    EXPECT_EQ(p.Exit, 130) << p.Err;

    // A tone measurement over minutes of tape, and --level tone after it:
    // nothing is reported for it, nothing decoded.
    std::filesystem::remove(out);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--calibrate", "-m", "ii", "--tone", "0:00+600", LongTape()},
          {"--level", "tone", "-m", "ii", "--tone", "0:00+600", "-o", out, LongTape()}}) {
        auto measuring = SpawnProgram(KALVO_DECODE_EXE, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p = StopAndFinish(std::move(measuring), SIGINT);
        EXPECT_EQ(p.Exit, 130) << args[0] << " " << p.Err;
        EXPECT_FALSE(Contains(p.Out, "reference level")) << p.Out;
        EXPECT_FALSE(std::filesystem::exists(out)) << args[0];
    }
}

// A FIFO among the files of a folder is passed over with a message: opening
// it would wait for a writer that may never come.
TEST(StopSignals, FifoInAFolderIsPassedOver) {
    TTempDir dir;
    std::filesystem::create_directory(dir.File("tapes"));
    dir.Write("tapes/a.wav", ProgrammeWav(44100, 1, 16, false, 0.2));
    ASSERT_EQ(::mkfifo(dir.File("tapes/b.wav").c_str(), 0600), 0);
    const TProcess p =
        FinishWithin(SpawnProgram(KALVO_DECODE_EXE, {"-d", dir.File("out"), dir.File("tapes")}));
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_TRUE(Contains(p.Err, dir.File("tapes/b.wav") + " is a FIFO: passed over")) << p.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("out/a_dec.wav")));
}

} // namespace
