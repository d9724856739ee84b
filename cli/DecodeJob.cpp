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
#include "SafeOutput.h"
#include "SameFile.h"
#include "SampleConversion.h"
#include "SignalReader.h"
#include "ToneLevel.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WavHeader.h"
#include "highcomcalc.h"
#include "highcomencoder.h"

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

// Whether the file at Path is a WAV file whose data chunk holds DataBytes.
bool HeaderDescribes(const std::string& Path, int64_t DataBytes) {
    TWavFileIn check;
    check.SetFilename(Path);
    return check.Open() && check.ReadHeader() == 0 &&
           WavHeader::Get32(check.DataHeader().data() + WavHeader::DataSizeOfs) ==
               static_cast<uint64_t>(DataBytes);
}

TJobReport Refuse(std::string Message) {
    TJobReport r;
    r.Outcome = TJobOutcome::Refused;
    r.Message = std::move(Message);
    return r;
}

// The encoder as the run's block processor.
class TEncoderBlocks : public TBlockProcessor {
public:
    explicit TEncoderBlocks(THighComEncoder& Encoder) : FEncoder(Encoder) {}
    void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) override {
        FEncoder.Configure(SampleRate, Channels, Mode);
        FBlock = THighComCalc::BlockLength(SampleRate);
    }
    uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                     uint32_t Count) override {
        return FEncoder.Process(InLeft, InRight, OutLeft, OutRight, Count);
    }
    uint32_t WorkBufLength() const override { return FBlock; }

private:
    THighComEncoder& FEncoder;
    uint32_t FBlock = 0;
};

// One file through a processor, from the checks of its input to the place of
// its output; Meters, when set, records the engine's readings.
TJobReport RunThrough(const TDecodeJob& Job, const std::atomic<bool>& Interrupt,
                      const TJobProgress& Progress, TBlockProcessor& Processor,
                      TMeterRecorder& Meters, THighComCalc* MeteredEngine) {
    // Refused before any output exists, so no empty file blocks a second run.
    TWavFileIn in;
    if (std::string refusal = OpenCheckedInput(in, Job.Input); !refusal.empty())
        return Refuse(std::move(refusal));

    if (SameFile(Job.Input, Job.Output))
        return Refuse("Output is the input file itself: " + Job.Output);
    TSafeOutput target;
    std::string error;
    if (!target.Prepare(Job.Output, Job.Force, error))
        return Refuse(std::move(error));
    TWavFileOut out;
    if (!out.OpenFile(target.WritePath()))
        return Refuse("Cannot create output file: " + Job.Output + " (" +
                      std::strerror(out.LastError()) + ")");

    TJobReport report;
    report.Mono = in.Channels() == 1;
    if (Job.RecordMeters && MeteredEngine) {
        Meters.Rows = &report.Meters;
        MeteredEngine->SetMeterSink(&Meters);
    }
    TRunFlags flags;
    in.SetOnEOFReached([&flags] { flags.EndOfInput = true; });
    const double bytesPerSecond = static_cast<double>(in.SampleRate()) * in.BlockAlign();
    TCliHost host(flags, Interrupt, Progress, Meters, bytesPerSecond);
    TDecodeRun run(in, out, Processor, flags, host);

    const auto start = std::chrono::steady_clock::now();
    flags.Running = true;
    const TRunResult result = run.StartProcess(Job.Mode);
    report.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.AudioSeconds =
        bytesPerSecond > 0 ? static_cast<double>(result.DataBytes) / bytesPerSecond : 0;
    report.NonFinite = result.NonFinite;
    report.Clipped = result.Clipped;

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
    // when there was nothing there and it holds audio under a header that
    // describes it, so the user keeps what was decoded; an existing file is
    // never replaced by an unfinished decode.
    bool keep = report.Outcome == TJobOutcome::Decoded;
    if (!keep && target.Kind() == TSafeOutput::TKind::NewFile)
        keep = result.DataBytes > 0 && HeaderDescribes(target.WritePath(), result.DataBytes);
    if (target.Kind() == TSafeOutput::TKind::InPlace) {
        report.InPlace = true;
    } else if (!keep) {
        report.KeptOldOutput = target.ReplacesExisting();
        target.Discard();
    } else if (target.Commit(error)) {
        report.OutputKept = true;
    } else {
        report.Outcome = TJobOutcome::Failed;
        report.Message = std::move(error);
    }
    return report;
}

} // namespace

TJobReport RunDecodeJob(const TDecodeJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress) {
    int32_t left = Job.LevelTenths, right = Job.LevelRightTenths;
    if (Job.LevelFromTone) {
        // Never a guessed level: a file without a usable tone is refused.
        const TToneLevel tone =
            MeasureToneLevel(Job.Input, Job.Tone, static_cast<TDecodeMode>(Job.Mode), Job.TargetDb);
        if (!tone.Refusal.empty())
            return Refuse(tone.Refusal);
        left = tone.Proposal.LeftTenths;
        right = tone.Proposal.RightTenths;
    }
    THighComCalc engine;
    engine.SetChannelLevels(left / 10.0, right / 10.0);
    TEngineBlocks blocks(engine);
    TMeterRecorder meters;
    TJobReport report = RunThrough(Job, Interrupt, Progress, blocks, meters, &engine);
    report.LevelTenths = left;
    report.LevelRightTenths = right;
    return report;
}

TJobReport RunEncodeJob(const TDecodeJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress) {
    THighComEncoder encoder;
    encoder.SetChannelLevels(Job.LevelTenths / 10.0, Job.LevelRightTenths / 10.0);
    TEncoderBlocks blocks(encoder);
    TMeterRecorder meters;
    TJobReport report = RunThrough(Job, Interrupt, Progress, blocks, meters, nullptr);
    report.LevelTenths = Job.LevelTenths;
    report.LevelRightTenths = Job.LevelRightTenths;
    report.JumpSamples = encoder.JumpSamples();
    report.LargestJumpError = encoder.LargestJumpError();
    return report;
}
