#include "DecodeRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FormatCheck.h"

#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WavHeader.h"
#include "highcomcalc.h"

std::string RunStartRefusal(const TWavFileIn& In, uint32_t WorkBufLength) {
    if (In.Channels() != 1 && In.Channels() != 2)
        return std::string(ChannelsErrorText);
    // A layout the conversion would misread stops the run before any sample.
    if (std::string layout = CheckSampleLayout(In); !layout.empty())
        return layout;
    // A rate the format check refuses can give blocks longer than the
    // engine's work arrays; they must not reach them.
    if (In.FramesPerBlock() > WorkBufLength)
        return std::string(RateErrorText);
    return {};
}

std::string EndedEarlyText(uint64_t FramesRead, uint64_t FramesStated, uint32_t SampleRate) {
    const auto seconds = [SampleRate](uint64_t Frames) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s",
                      SampleRate > 0 ? static_cast<double>(Frames) / SampleRate : 0.0);
        return std::string(text);
    };
    std::string text = "input ends early: " + seconds(FramesRead);
    if (FramesStated != TRunResult::UnknownFrames)
        text += " of " + seconds(FramesStated);
    return text;
}

std::string WriteErrorMessage(int Error) {
    return std::string(WriteErrorText) + std::strerror(Error);
}

uint32_t MillisecondClock() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TDecodeRun::TDecodeRun(TWavFileIn& In, TWavFileOut& Out, THighComCalc& Engine, TRunFlags& Flags,
                       TRunHost& Host)
    : FIn(In), FOut(Out), FEngineBlocks(std::make_unique<TEngineBlocks>(Engine)), FDecoder(&Engine),
      FEngine(*FEngineBlocks), FFlags(Flags), FHost(Host) {}

TDecodeRun::TDecodeRun(TWavFileIn& In, TWavFileOut& Out, TBlockProcessor& Processor,
                       TRunFlags& Flags, TRunHost& Host)
    : FIn(In), FOut(Out), FEngine(Processor), FFlags(Flags), FHost(Host) {}

void TEngineBlocks::Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) {
    FEngine.Configure(SampleRate, Channels, Mode);
}

uint32_t TEngineBlocks::Process(const double* InLeft, const double* InRight, double* OutLeft,
                                double* OutRight, uint32_t Count) {
    return FEngine.Process(InLeft, InRight, OutLeft, OutRight, Count);
}

uint32_t TEngineBlocks::WorkBufLength() const {
    return FEngine.WorkBufLength();
}

TUnpackResult TDecodeRun::UnpackBlock(uint32_t n) {
    const TUnpackResult r =
        ::UnpackBlock(FFormat, FIn.Buffer(), n, FInLeft.get(), FInRight.get(), FFramesPerBlock);
    FNonFinite += r.NonFinite;
    return r;
}

TPackResult TDecodeRun::PackBlock(uint32_t n) {
    const TPackResult r = ::PackBlock(FOutFormat, FOutLeft.get(), FOutRight.get(), FOut.Buffer(),
                                      OutputBytes(n), FFramesPerBlock);
    FClipped += r.Clipped;
    if (r.Clipped > 0) {
        // Only blocks that clipped are looked at again: the rest cost nothing.
        const uint32_t frames = OutputBytes(n) / FOutFormat.BlockAlign;
        const double* channels[2] = {FOutLeft.get(), FOutRight.get()};
        for (uint32_t c = 0; c < FOutFormat.Channels && c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                FClipPeak = std::max(FClipPeak, std::fabs(channels[c][i]));
    }
    return r;
}

uint32_t TDecodeRun::OutputBytes(uint32_t n) const {
    if (FSameFormat)
        return n;
    const uint32_t frames = n / FFormat.BlockAlign + (n % FFormat.BlockAlign != 0 ? 1 : 0);
    return frames * FOutFormat.BlockAlign;
}

uint32_t TDecodeRun::ProcessBlock(uint32_t Count) {
    if (Count == 0)
        return 0;
    const uint32_t c =
        FEngine.Process(FInLeft.get(), FInRight.get(), FOutLeft.get(), FOutRight.get(), Count);
    FHost.ProcessMessages();
    return c;
}

std::string CheckOutputFormat(const TWavFileIn& In, TContainer Container,
                              const TAudioFormat& Chosen) {
    const TAudioFormat out = OutputFormatOf(In.Format(), Chosen, Container);
    std::string refusal = TWavFileOut::FormatRefusal(out);
    if (refusal.empty() && (Chosen.Known() || Chosen.ValidBits != 0))
        refusal = CheckSampleLayout(out);
    return refusal;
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

// The output's format and what is kept. False when the writer could not begin.
bool TDecodeRun::BeginOutput(int32_t Mode) {
    FOut.SetFormat(FOutAudio);
    FOut.SetMetadata(FKeepMetadata ? FIn.Metadata() : TMetadata{});
    FHistoryText = FProvenance.empty() ? DefaultProvenance(Mode) : FProvenance;
    FOut.SetCodingHistory(FKeepMetadata ? CodingHistoryLine(FIn.SampleRate(), FOutAudio.ValidBits,
                                                            FIn.Channels(), FHistoryText)
                                        : std::string());
    const uint64_t in = FIn.DataBytes();
    uint64_t planned = TWavFileOut::UnknownSize;
    if (in != TWavFileIn::UnknownSize) {
        const uint64_t align = FFormat.BlockAlign;
        planned = FSameFormat || align == 0 ? in : (in + align - 1) / align * FOutFormat.BlockAlign;
    }
    FOut.SetPlannedDataBytes(planned);
    return FOut.BeginData();
}

TRunResult TDecodeRun::StartProcess(int32_t Mode) {
    FStartTime = MillisecondClock();
    FNonFinite = 0;
    FClipped = 0;
    FClipPeak = 0.0;
    FBytesRead = 0;

    const uint32_t sampleRate = FIn.SampleRate();
    const TAudioFormat inFormat = FIn.Format();
    FFormat = SampleFormatOf(inFormat);
    FFramesPerBlock = FIn.FramesPerBlock();
    FOutAudio = OutputFormatOf(inFormat, FOutputFormat, FOut.Container());
    FOutFormat = SampleFormatOf(FOutAudio);
    FSameFormat =
        FOutAudio.ValidBits == inFormat.ValidBits && FOutAudio.Encoding == inFormat.Encoding;

    // A format the output cannot hold stops the run before anything is written.
    std::string refusal = CheckOutputFormat(FIn, FOut.Container(), FOutputFormat);
    if (!refusal.empty())
        return Finish(TRunStatus::Failed, std::move(refusal));
    if (!BeginOutput(Mode) && !FOut.Begun())
        return Finish(TRunStatus::Failed, FOut.ErrorText().empty()
                                              ? WriteErrorMessage(FOut.LastError())
                                              : FOut.ErrorText());

    FEngine.Configure(static_cast<int32_t>(sampleRate), static_cast<int32_t>(FFormat.Channels),
                      Mode);

    if (std::string refusal = RunStartRefusal(FIn, FEngine.WorkBufLength()); !refusal.empty())
        return Finish(TRunStatus::Failed, std::move(refusal));
    // Converted to a wider format, a block must still fit the output's buffer.
    if (uint64_t{FFramesPerBlock} * FOutFormat.BlockAlign > TWavFileOut::BufferSize)
        return Finish(TRunStatus::Failed, std::string(RateErrorText));

    // Value-initialised: frames a short last block leaves unconverted are 0.
    FInLeft = std::make_unique<double[]>(FFramesPerBlock);
    FOutLeft = std::make_unique<double[]>(FFramesPerBlock);
    if (FFormat.Channels == 2) {
        FInRight = std::make_unique<double[]>(FFramesPerBlock);
        FOutRight = std::make_unique<double[]>(FFramesPerBlock);
    }

    // The input's whole data, 64-bit; 0 for "not known before its end".
    const uint64_t total = FIn.DataBytes() == TWavFileIn::UnknownSize ? 0 : FIn.DataBytes();
    uint64_t done = 0;
    while (!FFlags.EndOfInput && !FFlags.AbortRequested) {
        const uint32_t n = FIn.ReadBlock();
        if (n == 0) {
            // The reader has raised its end-of-data event; hold the flag even
            // when no handler is assigned, so the loop cannot spin.
            FFlags.EndOfInput = true;
            continue;
        }
        UnpackBlock(n);
        const uint32_t c = ProcessBlock(FFramesPerBlock);
        if (c != FFramesPerBlock)
            return Finish(TRunStatus::Failed, std::string(CountErrorText));
        PackBlock(n);
        const auto m = static_cast<int32_t>(OutputBytes(n));
        const auto written = FOut.WriteBlock(m);
        done += n;
        FBytesRead = done;
        if (written != m || FOut.WriteFailed())
            return Finish(TRunStatus::Failed, FOut.ErrorText().empty()
                                                  ? WriteErrorMessage(FOut.LastError())
                                                  : FOut.ErrorText());
        FHost.BlockDone(done, total);
    }
    TRunEnding ending = RunEnding(FIn, FFlags, done / FFormat.BlockAlign);
    return Finish(ending.Status, std::move(ending.Message));
}

uint64_t StatedFrames(const TWavFileIn& In) {
    return In.DataBytes() == TWavFileIn::UnknownSize || In.BlockAlign() == 0
               ? TRunResult::UnknownFrames
               : In.DataBytes() / In.BlockAlign();
}

TRunEnding RunEnding(const TWavFileIn& In, const TRunFlags& Flags, uint64_t FramesRead) {
    // A FLAC input that is damaged, or a read error: the output lacks audio.
    if (!Flags.AbortRequested && !In.ReadError().empty())
        return {TRunStatus::Failed, std::string(ReadErrorText) + In.ReadError()};
    if (!Flags.AbortRequested && In.EndedEarly())
        return {TRunStatus::EndedEarly,
                EndedEarlyText(FramesRead, StatedFrames(In), In.SampleRate())};
    return {Flags.AbortRequested ? TRunStatus::Aborted : TRunStatus::Done,
            Flags.AbortRequested ? "aborted" : "Done"};
}

// Every way out of a run ends here: the output is ended (its header
// describes what reached the file), the arrays go, both files close, and the
// host returns to idle.
TRunResult TDecodeRun::Finish(TRunStatus Status, std::string Message) {
    if (FOut.Begun()) {
        // An input stream knows the chunks behind its data only now.
        if (FKeepMetadata) {
            TMetadata kept = FIn.Metadata();
            // A partial output says which part it holds, and keeps nothing
            // that points past its end.
            const uint64_t frames =
                FOutFormat.BlockAlign != 0
                    ? static_cast<uint64_t>(FOut.DataBytesWritten()) / FOutFormat.BlockAlign
                    : 0;
            if (Status != TRunStatus::Done) {
                kept = CutMetadata(kept, frames);
                FOut.SetCodingHistory(
                    CodingHistoryLine(FIn.SampleRate(), FOutAudio.ValidBits, FIn.Channels(),
                                      FHistoryText + PartialHistoryText(frames, FIn.SampleRate())));
            }
            FOut.SetMetadata(std::move(kept));
        }
        if (!FOut.EndData() && Status != TRunStatus::Failed) {
            Status = TRunStatus::Failed;
            if (FOut.SentHeaderWrong())
                Message = std::string(StreamHeaderErrorText) +
                          (Status == TRunStatus::EndedEarly ? " (" + Message + ")" : "");
            else if (!FOut.ErrorText().empty())
                Message = FOut.ErrorText();
            else
                Message = WriteErrorMessage(FOut.LastError());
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
    result.FramesRead = FFormat.BlockAlign != 0 ? FBytesRead / FFormat.BlockAlign : 0;
    result.FramesStated = StatedFrames(FIn);
    result.NonFinite = FNonFinite;
    result.Clipped = FClipped;
    result.ClipPeak = FClipPeak;
    result.Md5Mismatch = FIn.Md5Mismatch();

    FInLeft.reset();
    FInRight.reset();
    FOutLeft.reset();
    FOutRight.reset();
    FIn.Close();
    FOut.Close();
    if (FFlags.Running)
        FHost.RunEnded();
    return result;
}
