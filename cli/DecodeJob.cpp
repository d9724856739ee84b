#include "DecodeJob.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "FormatCheck.h"
#include "SameFile.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"

namespace {

class TMeterRecorder : public TMeterSink {
public:
    std::vector<TMeterRow>* Rows = nullptr;

    // The block has been written: its row is stamped with the audio time reached.
    void BlockWritten(double Seconds) {
        if (Rows && !Rows->empty())
            Rows->back().Time = Seconds;
    }
    void SetReading(int Bar, int, std::string_view Caption) override {
        if (!Rows || Bar < 1 || Bar > 4)
            return;
        if (FNewBlock) {
            Rows->push_back({});
            FNewBlock = false;
        }
        // The number of the caption, without " dB".
        const size_t space = Caption.find(' ');
        Rows->back().Bars[Bar - 1] = std::string(Caption.substr(0, space));
    }
    void RepaintLabels(bool) override { FNewBlock = true; }

private:
    bool FNewBlock = true;
};

class TCliHost : public TRunHost {
public:
    TCliHost(TRunFlags& Flags, const std::atomic<bool>& Interrupt, const TJobProgress& Progress,
             TMeterRecorder& Meters, double BytesPerSecond)
        : FFlags(Flags), FInterrupt(Interrupt), FProgress(Progress), FMeters(Meters),
          FBytesPerSecond(BytesPerSecond) {}

    void ProcessMessages() override {
        // Ctrl-C is the command line's Abort button.
        if (FInterrupt.load(std::memory_order_relaxed) && FFlags.Running) {
            FFlags.Abort();
        }
    }
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view) override {}
    void RunEnded() override { FFlags.Abort(); }
    void BlockDone(uint64_t Done, uint64_t Total) override {
        const double seconds =
            FBytesPerSecond > 0 ? static_cast<double>(Done) / FBytesPerSecond : 0;
        FMeters.BlockWritten(seconds);
        if (FProgress)
            FProgress(Total ? static_cast<double>(Done) / static_cast<double>(Total) : 1.0,
                      seconds);
    }

private:
    TRunFlags& FFlags;
    const std::atomic<bool>& FInterrupt;
    const TJobProgress& FProgress;
    TMeterRecorder& FMeters;
    double FBytesPerSecond;
};

bool Exists(const std::string& Path) {
    struct stat st;
    return ::lstat(Path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

// A new, empty file beside Output that no one else uses, created with the
// usual permissions (0666 less the umask), as the output itself would be.
std::string CreateTemporaryBeside(const std::string& Output) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = Output.find_last_of('/');
    const std::string name = slash == std::string::npos ? Output : Output.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = DirectoryOf(Output) + "/." + name + "." +
                                      std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)) + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

TJobReport Refuse(std::string Message) {
    TJobReport r;
    r.Outcome = TJobOutcome::Refused;
    r.Message = std::move(Message);
    return r;
}

} // namespace

TJobReport RunDecodeJob(const TDecodeJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress) {
    TWavFileIn in;
    in.SetFilename(Job.Input);
    if (!in.Open())
        return Refuse(std::string(CannotOpenText) + Job.Input + " (" +
                      std::strerror(in.LastError()) + ")");
    if (const int32_t h = in.ReadHeader(); h != 0)
        return Refuse(std::string(HeaderResultText(h)) + Job.Input);
    if (const int32_t f = CheckFormat(in); f != 0)
        return Refuse(std::string(FormatCheckText(f)) + Job.Input);

    const bool existed = Exists(Job.Output);
    if (existed && SameFile(Job.Input, Job.Output))
        return Refuse("Output is the input file itself: " + Job.Output);
    if (existed && !Job.Force)
        return Refuse("Output exists, not replaced (use --force): " + Job.Output);

    const std::string temporary = CreateTemporaryBeside(Job.Output);
    TWavFileOut out;
    if (temporary.empty() || !out.OpenFile(temporary)) {
        const int err = temporary.empty() ? errno : out.LastError();
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        return Refuse("Cannot create output file: " + Job.Output + " (" + std::strerror(err) + ")");
    }

    TJobReport report;
    THighComCalc engine;
    engine.SetLevel(Job.LevelTenths / 10.0);
    TMeterRecorder meters;
    if (Job.RecordMeters) {
        meters.Rows = &report.Meters;
        engine.SetMeterSink(&meters);
    }
    TRunFlags flags;
    in.SetOnEOFReached([&flags] { flags.EndOfInput = true; });
    const double bytesPerSecond = static_cast<double>(in.SampleRate()) * in.BlockAlign();
    TCliHost host(flags, Interrupt, Progress, meters, bytesPerSecond);
    TDecodeRun run(in, out, engine, flags, host);

    const auto start = std::chrono::steady_clock::now();
    flags.Running = true;
    const TRunResult result = run.StartProcess(Job.Mode);
    report.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.AudioSeconds =
        bytesPerSecond > 0 ? static_cast<double>(result.DataBytes) / bytesPerSecond : 0;
    report.NonFinite = result.NonFinite;

    switch (result.Status) {
    case TRunStatus::Done:
        report.Outcome = TJobOutcome::Decoded;
        break;
    case TRunStatus::Aborted:
        report.Outcome = TJobOutcome::Aborted;
        break;
    default:
        report.Outcome = TJobOutcome::Failed;
        break;
    }
    report.Message = result.Message;

    // A finished decode takes the output's place. An unfinished one does too
    // when there was nothing there, so the user keeps what was decoded; an
    // existing file is never replaced by an unfinished decode.
    if (report.Outcome != TJobOutcome::Decoded && existed) {
        ::unlink(temporary.c_str());
        report.KeptOldOutput = true;
    } else if (::rename(temporary.c_str(), Job.Output.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        report.Outcome = TJobOutcome::Failed;
        report.Message =
            "Cannot move output into place: " + Job.Output + " (" + std::strerror(err) + ")";
    }
    return report;
}
