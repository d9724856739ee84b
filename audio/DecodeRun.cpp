#include "DecodeRun.h"

#include <cmath>
#include <cstring>

#include "FormatCheck.h"

#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"

std::string WriteErrorMessage(int Error) {
    return std::string(WriteErrorText) + std::strerror(Error);
}

std::string CheckOutputFormat(const TWavFileIn& In, TContainer Container,
                              const TAudioFormat& Chosen) {
    const TAudioFormat out = OutputFormatOf(In.Format(), Chosen, Container);
    std::string refusal = TWavFileOut::FormatRefusal(out);
    if (refusal.empty() && (Chosen.Known() || Chosen.ValidBits != 0))
        refusal = CheckSampleLayout(out);
    return refusal;
}

TDecodeRun::TDecodeRun(TWavFileIn& In, TWavFileOut& Out, THighComCalc& Engine, TRunFlags& Flags,
                       TRunHost& Host)
    : FIn(In), FOut(Out), FEngineBlocks(std::make_unique<TEngineBlocks>(Engine)), FDecoder(&Engine),
      FFlags(Flags), FHost(Host), FLoop(In, *FEngineBlocks, Flags, Host) {
    FLoop.AddTap(FClips);
    FLoop.AddTap(FPrint);
}

TDecodeRun::TDecodeRun(TWavFileIn& In, TWavFileOut& Out, TBlockProcessor& Processor,
                       TRunFlags& Flags, TRunHost& Host)
    : FIn(In), FOut(Out), FFlags(Flags), FHost(Host), FLoop(In, Processor, Flags, Host) {
    FLoop.AddTap(FClips);
    FLoop.AddTap(FPrint);
}

std::string TDecodeRun::DefaultProvenance(int32_t Mode) const {
    const std::string program = "Kalvo Audio Decoder " + ProgramVersion();
    if (!FDecoder)
        return program;
    if (Mode < 0 || Mode >= static_cast<int32_t>(DecodeModes.size()))
        return program + "; " + ProvenanceModeName(static_cast<TDecodeMode>(Mode));
    // The engine keeps its levels as gains; the tenths of a dB they were set in.
    const auto tenths = [](double Gain) {
        return static_cast<int32_t>(std::lround(200.0 * std::log10(Gain)));
    };
    const int32_t left = tenths(FDecoder->Level());
    const int32_t right = FIn.Channels() == 2 ? tenths(FDecoder->LevelRight()) : left;
    return DecodeProvenance(ProvenanceModeName(static_cast<TDecodeMode>(Mode)), left, right);
}

void TDecodeRun::TPrintTap::Block(const TRunBlock& Block) {
    if (Active)
        Print.Add(Block.InBytes, Block.InCount);
}

void TDecodeRun::SetRecordSettings(std::string Step, int32_t LeftTenths, int32_t RightTenths,
                                   std::string LevelSource) {
    FRecordSet = true;
    FRecord.Step = std::move(Step);
    FRecord.LeftTenths = LeftTenths;
    FRecord.RightTenths = RightTenths;
    FRecord.LevelSource = std::move(LevelSource);
}

// The record of a run as it begins: which input, which settings, nothing written yet.
void TDecodeRun::BeginRecord(int32_t Mode) {
    if (!FRecordSet) {
        FRecord.Step = "decode";
        FRecord.LevelSource = FLevelSource;
        const auto tenths = [](double Gain) {
            return static_cast<int32_t>(std::lround(200.0 * std::log10(Gain)));
        };
        FRecord.LeftTenths = FDecoder ? tenths(FDecoder->Level()) : 0;
        FRecord.RightTenths = FDecoder ? tenths(FDecoder->LevelRight()) : FRecord.LeftTenths;
    }
    if (FIn.Channels() != 2)
        FRecord.RightTenths = FRecord.LeftTenths;
    FRecord.Version = ProgramVersion();
    FRecord.Mode = Mode;
    FRecord.Input = FIn.Format();
    FRecord.Fingerprint.clear();
    FRecord.HeadHash.clear();
    FRecord.HeadBytes = 0;
    FPrint.Print.Begin(FIn.Format());
    FRecord.Output = FOutAudio;
    FRecord.Frames = 0;
    FRecord.Complete = false;
    FRecord.Clipped = 0;
    FRecord.ClipPeakDb.reset();
    FRecord.Loudness.reset();
}

// The output's format and what is kept. False when the writer could not begin.
bool TDecodeRun::BeginOutput(int32_t Mode) {
    FOut.SetFormat(FOutAudio);
    FOut.SetMetadata(FKeepMetadata ? FIn.Metadata() : TMetadata{});
    FOut.SetLoudness(std::nullopt);
    FHistoryText = FProvenance.empty() ? DefaultProvenance(Mode) : FProvenance;
    FOut.SetCodingHistory(FKeepMetadata ? CodingHistoryLine(FIn.SampleRate(), FOutAudio.ValidBits,
                                                            FIn.Channels(), FHistoryText)
                                        : std::string());
    // The run's own record goes even where the input's metadata does not.
    FPrint.Active = true;
    BeginRecord(Mode);
    FOut.SetOwnRecord(OwnRecordText(FRecord));
    const uint64_t in = FIn.DataBytes();
    uint64_t planned = TWavFileOut::UnknownSize;
    if (in != TWavFileIn::UnknownSize) {
        const uint64_t align = FFormat.BlockAlign;
        planned = FSameFormat || align == 0 ? in : (in + align - 1) / align * FOutFormat.BlockAlign;
    }
    FOut.SetPlannedDataBytes(planned);
    return FOut.BeginData();
}

uint32_t TDecodeRun::OutputBytes(uint32_t n) const {
    if (FSameFormat)
        return n;
    const uint32_t frames = n / FFormat.BlockAlign + (n % FFormat.BlockAlign != 0 ? 1 : 0);
    return frames * FOutFormat.BlockAlign;
}

// Packs each processed block in the output's format into the writer's buffer
// and writes it.
class TDecodeRun::TFileSink : public TBlockSink {
public:
    explicit TFileSink(TDecodeRun& Run) : FRun(Run) {}
    std::string Take(TRunBlock& Block) override {
        TWavFileOut& out = FRun.FOut;
        const uint32_t m = FRun.OutputBytes(Block.InCount);
        Block.Clipped = ::PackBlock(FRun.FOutFormat, Block.OutLeft, Block.OutRight, out.Buffer(), m,
                                    FRun.FLoop.FramesPerBlock())
                            .Clipped;
        // A frame cut short is packed whole.
        Block.Frames = m / FRun.FOutFormat.BlockAlign;
        const auto written = out.WriteBlock(static_cast<int32_t>(m));
        Block.OutBytes = out.Buffer();
        Block.OutCount = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written != static_cast<int32_t>(m) || out.WriteFailed())
            return FRun.WriteFailure();
        return {};
    }

private:
    TDecodeRun& FRun;
};

std::string TDecodeRun::WriteFailure() const {
    return FOut.ErrorText().empty() ? WriteErrorMessage(FOut.LastError()) : FOut.ErrorText();
}

TRunResult TDecodeRun::StartProcess(int32_t Mode) {
    FStartTime = MillisecondClock();
    FClips.Reset();
    const TAudioFormat inFormat = FIn.Format();
    FFormat = SampleFormatOf(inFormat);
    FOutAudio = OutputFormatOf(inFormat, FOutputFormat, FOut.Container());
    FOutFormat = SampleFormatOf(FOutAudio);
    FSameFormat =
        FOutAudio.ValidBits == inFormat.ValidBits && FOutAudio.Encoding == inFormat.Encoding;

    // A format the output cannot hold stops the run before anything is written.
    std::string refusal = CheckOutputFormat(FIn, FOut.Container(), FOutputFormat);
    if (!refusal.empty())
        return Finish(TRunStatus::Failed, std::move(refusal));
    if (!BeginOutput(Mode) && !FOut.Begun())
        return Finish(TRunStatus::Failed, WriteFailure());
    if (std::string refusal = FLoop.Begin(Mode); !refusal.empty())
        return Finish(TRunStatus::Failed, std::move(refusal));
    // Converted to a wider format, a block must still fit the output's buffer.
    if (uint64_t{FLoop.FramesPerBlock()} * FOutFormat.BlockAlign > TWavFileOut::BufferSize)
        return Finish(TRunStatus::Failed, std::string(RateErrorText));

    // The engine's stages are shared out to the second thread of an
    // overlapped run, unless FLAC's decoding fills that thread (a FLAC input
    // to a WAV output); FLAC's encoding has a thread of its own.
    FLoop.SetShareStages(FIn.Container() != TContainer::Flac ||
                         FOut.Container() == TContainer::Flac);
    TFileSink sink(*this);
    if (std::string failure = FLoop.Run(&sink); !failure.empty())
        return Finish(TRunStatus::Failed, std::move(failure));
    TRunEnding ending = FLoop.Ending();
    return Finish(ending.Status, std::move(ending.Message));
}

// Every way out of a run ends here: the output is ended (its header
// describes what reached the file), the arrays go, both files close, and the
// host returns to idle.
TRunResult TDecodeRun::Finish(TRunStatus Status, std::string Message) {
    if (FOut.Begun()) {
        const uint64_t written =
            FOutFormat.BlockAlign != 0
                ? static_cast<uint64_t>(FOut.DataBytesWritten()) / FOutFormat.BlockAlign
                : 0;
        // An input stream knows the chunks behind its data only now.
        if (FKeepMetadata) {
            TMetadata kept = FIn.Metadata();
            // A partial output says which part it holds, and keeps nothing
            // that points past its end.
            if (Status != TRunStatus::Done) {
                kept = CutMetadata(kept, written);
                FOut.SetCodingHistory(CodingHistoryLine(
                    FIn.SampleRate(), FOutAudio.ValidBits, FIn.Channels(),
                    FHistoryText + PartialHistoryText(written, FIn.SampleRate())));
            }
            FOut.SetMetadata(std::move(kept));
            FOut.SetLoudness(Status == TRunStatus::Done && FLoudnessOf ? FLoudnessOf()
                                                                       : std::nullopt);
        }
        FRecord.Frames = written;
        FRecord.Complete = Status == TRunStatus::Done;
        // A stream states no length; read to its end, it has one.
        if (FRecord.Complete)
            FRecord.Input.Frames = FLoop.FramesRead();
        FRecord.Fingerprint = FRecord.Complete ? FPrint.Print.Text() : std::string();
        FRecord.HeadHash = FPrint.Print.HeadText();
        FRecord.HeadBytes = FPrint.Print.HeadBytes();
        FRecord.Clipped = FClips.Clipped();
        if (FRecord.Clipped > 0)
            FRecord.ClipPeakDb = std::round(200.0 * std::log10(FClips.Peak())) / 10.0;
        FRecord.Loudness = FOut.Loudness();
        FOut.SetOwnRecord(OwnRecordText(FRecord));
        if (!FOut.EndData() && Status != TRunStatus::Failed) {
            Status = TRunStatus::Failed;
            if (FOut.SentHeaderWrong())
                Message = std::string(StreamHeaderErrorText);
            else
                Message = WriteFailure();
        }
    }

    TRunResult result;
    result.ElapsedTime = MillisecondClock() - FStartTime;
    FHost.ShowTime("elapsed time: " + std::to_string(result.ElapsedTime) + " msec");
    FHost.ShowStatus(Message);
    result.Status = Status;
    result.Message = std::move(Message);
    result.DataBytes = FOut.DataBytesWritten();
    result.Frames = FOutFormat.BlockAlign != 0
                        ? static_cast<uint64_t>(result.DataBytes) / FOutFormat.BlockAlign
                        : 0;
    result.FramesRead = FLoop.FramesRead();
    result.FramesStated = StatedFrames(FIn);
    result.NonFinite = FLoop.NonFinite();
    result.Clipped = FClips.Clipped();
    result.ClipPeak = FClips.Peak();
    result.Md5Mismatch = FIn.Md5Mismatch();
    result.ReadToEnd = FLoop.ReadToEnd() && !FIn.EndedEarly();

    FLoop.End();
    FIn.Close();
    FOut.Close();
    if (FFlags.Running)
        FHost.RunEnded();
    return result;
}
