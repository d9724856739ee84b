#include "DecodeJob.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "BatchPlan.h"
#include "ChecksumTap.h"
#include "DecodePictures.h"
#include "FileHandle.h"
#include "FormatCheck.h"
#include "Md5.h"
#include "Metadata.h"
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
    // The reading to a tenth of a dB, as the window's chart tells it, not
    // rounded to the meters' two digits.
    void SetExactReading(int Bar, double Db) override {
        if (!Rows || Bar < 1 || Bar > 4)
            return;
        if (FNewBlock) {
            Rows->push_back({});
            FNewBlock = false;
        }
        const double tenths = std::round(Db * 10.0) / 10.0;
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, tenths == 0.0 ? 0.0 : tenths,
                                       std::chars_format::fixed, 1);
        Rows->back().Bars[Bar - 1] = end.ec == std::errc() ? std::string(text, end.ptr) : "";
    }
    void SetReading(int, int, std::string_view) override {}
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
        // A stream's length is known only at its end.
        if (FProgress)
            FProgress(Total ? static_cast<double>(Done) / static_cast<double>(Total) : std::nan(""),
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
// Whether the file at Path is an output whose header states DataBytes of
// audio (in WAV layout, whatever the container).
bool HeaderDescribes(const std::string& Path, int64_t DataBytes) {
    TWavFileIn check;
    check.SetFilename(Path);
    return check.Open() && check.ReadHeader() == 0 &&
           check.DataBytes() == static_cast<uint64_t>(DataBytes);
}

// The MD5 of Bytes bytes of a file from Start, read again; empty where the
// file cannot be read again (a stream) or has changed length.
std::string DataMd5(const std::string& Path, int64_t Start, uint64_t Bytes) {
    TFileHandle file;
    if (Path == StandardStream || !file.OpenRead(Path) || !file.Seekable() || !file.Seek(Start))
        return {};
    TMd5 md5;
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t left = Bytes; left > 0;) {
        const size_t n =
            file.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
        if (n == 0)
            return {};
        md5.Update(buf.data(), n);
        left -= n;
    }
    return md5.Hex();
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

// What the output's coding history line says was done: "HighCom II
// decode" at the levels (the right one only for stereo).
struct TProvenance {
    std::string Step;
    int32_t LeftTenths = 0, RightTenths = 0;
    std::string Kind = "decode"; // the record's step: "decode" or "encode"
    std::string LevelSource = "set";
};

// One file through a processor, from the checks of its input to the place of
// its output; Meters, when set, records the engine's readings.

TJobReport RunThrough(const TFileJob& Job, const std::atomic<bool>& Interrupt,
                      const TJobProgress& Progress, TBlockProcessor& Processor,
                      TMeterRecorder& Meters, THighComCalc* MeteredEngine,
                      const TProvenance& Provenance) {
    // Refused before any output exists, so no empty file blocks a second run.
    TWavFileIn in;
    // Metadata left out is not even held.
    in.SetKeepMetadata(Job.KeepMetadata);
    if (std::string refusal = OpenCheckedInput(in, Job.Input); !refusal.empty()) {
        // A stop heard while the input was opened or its header read (a FIFO
        // without a writer, a stalled pipe) ends the job, it refuses nothing.
        if (Interrupt.load()) {
            TJobReport stopped = Refuse("stopped while the input was opened");
            stopped.Outcome = TJobOutcome::Aborted;
            return stopped;
        }
        return Refuse(std::move(refusal));
    }
    const TAudioFormat inFormat = in.Format();
    const auto refuse = [&inFormat](std::string Message) {
        TJobReport r = Refuse(std::move(Message));
        r.In.Format = inFormat;
        return r;
    };

    // A format the output cannot hold (float in FLAC) is refused before the
    // output exists.
    if (const std::string refusal = CheckOutputFormat(in, Job.Container, Job.OutputFormat);
        !refusal.empty())
        return refuse(refusal + ": " + Job.Output);
    // Standard input is told apart from the outputs by the plan.
    if (Job.Input != StandardStream && SameFile(Job.Input, Job.Output))
        return refuse(std::string(OutputIsInputText) + Job.Output);
    TSafeOutput target;
    std::string error;
    const bool mayReplace = Job.Force || Job.Existing == TExistingOutput::Unfinished ||
                            Job.Existing == TExistingOutput::Unknown;
    if (!target.Prepare(Job.Output, mayReplace, error))
        return refuse(std::move(error));
    TWavFileOut out;
    out.SetContainer(Job.Container);
    if (!out.OpenFile(target.WritePath()))
        return refuse("Cannot create output file: " + Job.Output + " (" +
                      std::strerror(out.LastError()) + ")");

    TJobReport report;
    report.In.Format = inFormat;
    report.Mono = in.Channels() == 1;
    if (Job.RecordMeters && MeteredEngine) {
        Meters.Rows = &report.Meters;
        MeteredEngine->SetMeterSink(&Meters);
    }
    // Pictures, only when asked for: the readings kept, the spectra taken.
    const bool pictures = !Job.Pictures.empty() || !Job.Thumbnail.empty();
    TGainHistory history;
    THistorySink historySink(history, Job.RecordMeters ? &Meters : nullptr);
    TSpectrumTap spectra;
    if (pictures) {
        history.Begin(0.1, static_cast<int>(in.Channels()),
                      Job.Mode == ModeValue(TDecodeMode::Two));
        if (MeteredEngine)
            MeteredEngine->SetMeterSink(&historySink);
        spectra.Analyser().Begin(in.SampleRate(), static_cast<int>(in.Channels()),
                                 in.SampleRate() / 10, &history);
    }
    // The checksums cost a fifth of a decode: they are taken only for a
    // record, and for an input that states its MD5 before its data (one
    // stated behind the data is checked by reading the data again at the
    // end), and then on a thread of their own.
    const bool inSum = Job.Checksums || !in.StoredDataMd5().empty();
    TChecksumTap sums(inSum, Job.Checksums);
    // The loop holds the end of the data in the flags itself.
    TRunFlags flags;
    const double bytesPerSecond = static_cast<double>(in.SampleRate()) * in.BlockAlign();
    TCliHost host(flags, Interrupt, Progress, Meters, bytesPerSecond);
    TDecodeRun run(in, out, Processor, flags, host);
    run.AddTap(sums);
    if (pictures)
        run.AddTap(spectra);
    // Loudness for the record, only when asked for: it costs several times
    // the decode.
    TLoudnessTap loudness;
    if (Job.Checksums && Job.Loudness && loudness.Begin(in.SampleRate(), in.Channels())) {
        run.AddTap(loudness);
        // And the output's bext says it.
        run.SetLoudnessOf([&loudness] { return BextLoudnessOf(loudness.Output()); });
    }
    // The engine has this thread to itself; reading and writing take a spare core.
    run.SetOverlap(Job.Overlap);
    run.SetKeepMetadata(Job.KeepMetadata);
    run.SetOutputFormat(Job.OutputFormat);
    const int32_t rightTenths = in.Channels() == 2 ? Provenance.RightTenths : Provenance.LeftTenths;
    run.SetProvenance(DecodeProvenance(Provenance.Step, Provenance.LeftTenths, rightTenths));
    run.SetRecordSettings(Provenance.Kind, Provenance.LeftTenths, rightTenths,
                          Provenance.LevelSource);

    const auto start = std::chrono::steady_clock::now();
    flags.Running = true;
    const TRunResult result = run.StartProcess(Job.Mode);
    const uint64_t inBytes = sums.InputBytes();
    report.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.AudioSeconds =
        in.SampleRate() > 0 ? static_cast<double>(result.Frames) / in.SampleRate() : 0;
    report.NonFinite = result.NonFinite;
    report.Clipped = result.Clipped;
    report.ClipPeak = result.ClipPeak;
    // An input that ended early was not read to its end, whatever the reader
    // saw of its end.
    const bool readToEnd = result.ReadToEnd;
    report.In.Bytes = inBytes;
    report.In.Complete = readToEnd;
    if (Job.Checksums && Job.Loudness) {
        report.In.Loudness = loudness.Input();
        report.Out.Loudness = loudness.Output();
    }
    if (result.FramesStated != TRunResult::UnknownFrames)
        report.InStatedFrames = result.FramesStated;
    if (readToEnd && inSum)
        report.In.Md5 = sums.InputHex();
    if (readToEnd && !in.StoredDataMd5().empty()) {
        const std::string sum =
            inSum ? sums.InputHex() : DataMd5(Job.Input, in.DataStart(), inBytes);
        report.StoredMd5Mismatch =
            !sum.empty() && sum != HexOf(in.StoredDataMd5().data(), in.StoredDataMd5().size());
    }
    report.StoredMd5Mismatch = report.StoredMd5Mismatch || result.Md5Mismatch;
    report.Out.Format = out.Format();
    // A FLAC output whose write failed holds the frames that were whole in
    // it, not the blocks the writer took: the sum then is not its own.
    report.Out.Bytes = static_cast<uint64_t>(result.DataBytes);
    const bool outSumHolds = Job.Checksums && report.Out.Bytes == sums.OutputBytes();

    switch (result.Status) {
    case TRunStatus::Done:
        report.Outcome = TJobOutcome::Done;
        break;
    case TRunStatus::Aborted:
        report.Outcome = TJobOutcome::Aborted;
        break;
    case TRunStatus::EndedEarly:
        // A read that a stop cut short (a FIFO or pipe that stalled) ended the
        // data: the stop, not the input, ended the run.
        report.Outcome = Interrupt.load() ? TJobOutcome::Aborted : TJobOutcome::EndedEarly;
        break;
    case TRunStatus::Failed:
        // A read the stop cut short fails the reader; the run was stopped.
        report.Outcome = Interrupt.load() && !in.ReadError().empty() ? TJobOutcome::Aborted
                                                                     : TJobOutcome::Failed;
        break;
    }
    report.Message = result.Message;

    // A finished decode takes the output's place. An unfinished one does too
    // when there was nothing there and it holds audio under a header that
    // describes it, so the user keeps what was decoded; an existing file is
    // never replaced by an unfinished decode.
    bool keep = report.Outcome == TJobOutcome::Done;
    // A file that may be an unfinished output without a history line is one
    // only when its audio is the start of this decode; else it is the user's.
    if (keep && Job.Existing == TExistingOutput::Unknown && target.ReplacesExisting() &&
        !AudioStartsWith(target.WritePath(), Job.Output)) {
        keep = false;
        report.Outcome = TJobOutcome::Refused;
        report.Message = NotReplacedText(Job.Output) + " (not written by this program)";
    }
    if (!keep && target.Kind() == TSafeOutput::TKind::NewFile)
        keep = result.DataBytes > 0 && HeaderDescribes(target.WritePath(), result.DataBytes);
    if (target.Kind() == TSafeOutput::TKind::InPlace) {
        report.InPlace = true;
    } else if (!keep) {
        report.KeptOldOutput = target.ReplacesExisting();
        if (!target.Discard())
            report.Unwritten = UnwrittenText(target, Job.Output);
    } else if (target.Commit(error)) {
        report.OutputKept = true;
    } else {
        report.Outcome = TJobOutcome::Failed;
        report.Message = std::move(error);
        if (!target.Leftover().empty())
            report.Unwritten = UnwrittenText(target, Job.Output);
    }
    report.Out.Complete = report.OutputKept || report.InPlace;
    if (report.Out.Complete && outSumHolds)
        report.Out.Md5 = sums.OutputHex();
    if (MeteredEngine)
        MeteredEngine->SetMeterSink(nullptr);
    if (pictures && result.DataBytes > 0)
        report.PictureError =
            WriteDecodePictures(history, spectra.Analyser().Result(), in.SampleRate(),
                                BaseName(Job.Input) + " -> " + BaseName(Job.Output) + ", " +
                                    DecodeModeInfo(static_cast<TDecodeMode>(Job.Mode)).Label.data(),
                                Job.Pictures, Job.Thumbnail, Job.Force);
    report.PicturesWritten = pictures && result.DataBytes > 0 && report.PictureError.empty();
    return report;
}

// Stamps a job with its start and its whole time.
template <class TJob> TJobReport Timed(TJob&& Job) {
    const auto started = std::chrono::system_clock::now();
    const auto t0 = std::chrono::steady_clock::now();
    TJobReport report = Job();
    report.Started = started;
    report.ElapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return report;
}

} // namespace

TJobReport RunDecodeJob(const TFileJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress) {
    return Timed([&] {
        int32_t left = Job.LevelTenths, right = Job.LevelRightTenths;
        TToneSummary toneSummary;
        if (Job.LevelFromTone) {
            // Never a guessed level: a file without a usable tone is refused.
            const TToneLevel tone = MeasureToneLevel(
                Job.Input, Job.Tone, static_cast<TDecodeMode>(Job.Mode), Job.ToneRule, &Interrupt);
            if (!tone.Refusal.empty()) {
                TJobReport refused = Refuse(tone.Refusal);
                // Stopped while measuring: nothing was decoded, and nothing will be.
                if (tone.Tone.Stopped || tone.Calibration.Stopped)
                    refused.Outcome = TJobOutcome::Aborted;
                refused.LevelFromTone = true;
                return refused;
            }
            left = tone.Proposal.LeftTenths;
            right = tone.Proposal.RightTenths;
            const TToneMeasurement& m = tone.Tone.Measurement;
            toneSummary.Measured = true;
            toneSummary.Searched = m.Searched;
            toneSummary.StartSeconds = m.StartSeconds();
            toneSummary.LengthSeconds = m.LengthSeconds();
            toneSummary.FrequencyHz = m.FrequencyHz;
            toneSummary.Rule = Job.ToneRule;
            toneSummary.Channels = tone.Calibration.Channels;
            for (uint32_t c = 0; c < 2; ++c)
                toneSummary.ExactDb[c] = tone.Calibration.Channel[c].ExactDb;
        }
        THighComCalc engine;
        engine.SetChannelLevels(left / 10.0, right / 10.0);
        TEngineBlocks blocks(engine);
        TMeterRecorder meters;
        TJobReport report = RunThrough(Job, Interrupt, Progress, blocks, meters, &engine,
                                       {ProvenanceModeName(static_cast<TDecodeMode>(Job.Mode)),
                                        left, right, "decode", Job.LevelFromTone ? "tone" : "set"});
        report.LevelTenths = left;
        report.LevelRightTenths = right;
        report.LevelFromTone = Job.LevelFromTone;
        report.Tone = toneSummary;
        return report;
    });
}

TJobReport RunEncodeJob(const TFileJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress) {
    return Timed([&] {
        THighComEncoder encoder;
        encoder.SetChannelLevels(Job.LevelTenths / 10.0, Job.LevelRightTenths / 10.0);
        TEncoderBlocks blocks(encoder);
        TMeterRecorder meters;
        // The coding history says "encode" where a decode says "decode".
        std::string step = ProvenanceModeName(static_cast<TDecodeMode>(Job.Mode));
        if (step.ends_with(" decode"))
            step.replace(step.size() - 6, 6, "encode");
        TJobReport report = RunThrough(Job, Interrupt, Progress, blocks, meters, nullptr,
                                       {step, Job.LevelTenths, Job.LevelRightTenths, "encode"});
        report.LevelTenths = Job.LevelTenths;
        report.LevelRightTenths = Job.LevelRightTenths;
        report.JumpSamples = encoder.JumpSamples();
        report.LargestJumpError = encoder.LargestJumpError();
        return report;
    });
}
