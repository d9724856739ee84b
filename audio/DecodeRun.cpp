#include "DecodeRun.h"

#include <chrono>
#include <cstring>

#include "FormatCheck.h"

#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WavHeader.h"
#include "highcomcalc.h"

uint32_t MillisecondClock() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TDecodeRun::TDecodeRun(TWavFileIn& In, TWavFileOut& Out, THighComCalc& Engine, TRunFlags& Flags,
                       TRunHost& Host)
    : FIn(In), FOut(Out), FEngineBlocks(std::make_unique<TEngineBlocks>(Engine)),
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
    const TPackResult r =
        ::PackBlock(FFormat, FOutLeft.get(), FOutRight.get(), FOut.Buffer(), n, FFramesPerBlock);
    FClipped += r.Clipped;
    return r;
}

uint32_t TDecodeRun::ProcessBlock(uint32_t Count) {
    if (Count == 0)
        return 0;
    const uint32_t c =
        FEngine.Process(FInLeft.get(), FInRight.get(), FOutLeft.get(), FOutRight.get(), Count);
    FHost.ProcessMessages();
    return c;
}

TRunResult TDecodeRun::StartProcess(int32_t Mode) {
    FStartTime = MillisecondClock();
    FNonFinite = 0;
    FClipped = 0;

    // The output header starts as the input's canonical fields.
    FOut.HeaderImage() = FIn.HeaderImage();
    FOut.DataHeader() = FIn.DataHeader();
    FStream = !FOut.Seekable();
    if (FStream) {
        // A pipe's header cannot be rewritten at the end: it says at once the
        // sizes that a complete decode of the input's data will have.
        const uint32_t data = WavHeader::Get32(FIn.DataHeader().data() + WavHeader::DataSizeOfs);
        WavHeader::Put32(FOut.HeaderImage().data() + WavHeader::RiffSizeOfs,
                         TWavFileOut::HeaderSize - 8 + data + (data & 1));
    }
    FOut.WriteHeader();
    FOut.WriteDataHeader();
    FSentHeader = FOut.HeaderImage();
    FSentDataHeader = FOut.DataHeader();

    const uint32_t sampleRate = FIn.SampleRate();
    FFormat = {FIn.BlockAlign(), FIn.Channels(), FIn.FormatTag()};
    FFramesPerBlock = FIn.FramesPerBlock();

    FEngine.Configure(static_cast<int32_t>(sampleRate), static_cast<int32_t>(FFormat.Channels),
                      Mode);

    if (FFormat.Channels != 1 && FFormat.Channels != 2)
        return Finish(TRunStatus::Failed, std::string(ChannelsErrorText));
    // A layout the conversion would misread stops the run before any sample.
    std::string layout = CheckSampleLayout(FIn);
    if (!layout.empty())
        return Finish(TRunStatus::Failed, std::move(layout));
    // A rate the format check refuses can give blocks longer than the engine's
    // work arrays; they must not reach it.
    if (FFramesPerBlock > FEngine.WorkBufLength())
        return Finish(TRunStatus::Failed, std::string(RateErrorText));

    // Value-initialised: frames a short last block leaves unconverted are 0.
    FInLeft = std::make_unique<double[]>(FFramesPerBlock);
    FOutLeft = std::make_unique<double[]>(FFramesPerBlock);
    if (FFormat.Channels == 2) {
        FInRight = std::make_unique<double[]>(FFramesPerBlock);
        FOutRight = std::make_unique<double[]>(FFramesPerBlock);
    }

    const uint64_t total = WavHeader::Get32(FIn.DataHeader().data() + WavHeader::DataSizeOfs);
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
        if (!FOut.CanAppend(n))
            return Finish(TRunStatus::Failed, std::string(SizeErrorText));
        const auto written = FOut.WriteBlock(static_cast<int32_t>(n));
        if (written != static_cast<int32_t>(n) || FOut.WriteFailed())
            return Finish(TRunStatus::Failed,
                          std::string(WriteErrorText) + std::strerror(FOut.LastError()));
        done += n;
        FHost.BlockDone(done, total);
    }
    return Finish(FFlags.AbortRequested ? TRunStatus::Aborted : TRunStatus::Done,
                  FFlags.AbortRequested ? "aborted" : "Done");
}

// Every way out of a run ends here: the header describes what reached the
// file, the arrays go, both files close, and the host returns to idle.
TRunResult TDecodeRun::Finish(TRunStatus Status, std::string Message) {
    bool headerOk = FOut.SetFinalSizes();
    if (FStream) {
        // The header sent first stands; it is right when the decode was complete.
        headerOk =
            headerOk && FOut.HeaderImage() == FSentHeader && FOut.DataHeader() == FSentDataHeader;
        if (!headerOk && Status != TRunStatus::Failed) {
            Status = TRunStatus::Failed;
            Message = std::string(StreamHeaderErrorText);
        }
    } else {
        headerOk = FOut.WriteHeader() && headerOk;
        headerOk = FOut.WriteDataHeader() && headerOk;
    }
    if (!headerOk && Status != TRunStatus::Failed) {
        Status = TRunStatus::Failed;
        Message = std::string(WriteErrorText) + std::strerror(FOut.LastError());
    }

    TRunResult result;
    result.ElapsedTime = MillisecondClock() - FStartTime;
    FHost.ShowTime("elapsed time: " + std::to_string(result.ElapsedTime) + " msec");
    FHost.ShowStatus(Message);
    result.Status = Status;
    result.Message = std::move(Message);
    result.DataBytes = FOut.DataBytesWritten();
    result.NonFinite = FNonFinite;
    result.Clipped = FClipped;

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
