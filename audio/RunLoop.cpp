#include "RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "FormatCheck.h"
#include "WavFileIn.h"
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

uint32_t MillisecondClock() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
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

std::string TRunLoop::Begin(int32_t Mode) {
    FFormat = {FIn.BlockAlign(), FIn.Channels(), FIn.FormatTag()};
    FFramesPerBlock = FIn.FramesPerBlock();
    FBlockBytes = 0;
    FBytesRead = 0;
    FNonFinite = 0;
    FProcessor.Configure(static_cast<int32_t>(FIn.SampleRate()),
                         static_cast<int32_t>(FFormat.Channels), Mode);
    if (std::string refusal = RunStartRefusal(FIn, FProcessor.WorkBufLength()); !refusal.empty())
        return refusal;
    if (FFramesPerBlock == 0)
        return std::string(RateErrorText);
    // Value-initialised: frames a short last block leaves unconverted are 0.
    FInLeft = std::make_unique<double[]>(FFramesPerBlock);
    FOutLeft = std::make_unique<double[]>(FFramesPerBlock);
    if (FFormat.Channels == 2) {
        FInRight = std::make_unique<double[]>(FFramesPerBlock);
        FOutRight = std::make_unique<double[]>(FFramesPerBlock);
    }
    return {};
}

void TRunLoop::End() {
    FInLeft.reset();
    FInRight.reset();
    FOutLeft.reset();
    FOutRight.reset();
}

bool TRunLoop::NextBlock() {
    if (FFlags.EndOfInput)
        return false;
    const uint32_t n = FIn.ReadBlock();
    if (n == 0) {
        FFlags.EndOfInput = true;
        FBlockBytes = 0;
        return false;
    }
    FNonFinite += ::UnpackBlock(FFormat, FIn.Buffer(), n, FInLeft.get(), FInRight.get(),
                                FFramesPerBlock)
                      .NonFinite;
    FBlockBytes = n;
    FBytesRead += n;
    return true;
}

bool TRunLoop::Process(uint32_t From, uint32_t Count) {
    const bool stereo = FInRight != nullptr;
    return FProcessor.Process(FInLeft.get() + From, stereo ? FInRight.get() + From : nullptr,
                              FOutLeft.get() + From, stereo ? FOutRight.get() + From : nullptr,
                              Count) == Count;
}

std::string TRunLoop::Run(TBlockSink* Sink, uint64_t MaxBlocks) {
    // The input's whole data, 64-bit; 0 for "not known before its end".
    const uint64_t total = FIn.DataBytes() == TWavFileIn::UnknownSize ? 0 : FIn.DataBytes();
    for (uint64_t b = 0; b < MaxBlocks && !FFlags.EndOfInput && !FFlags.AbortRequested; ++b) {
        if (!NextBlock())
            break;
        // The whole block, a short last one too: the engine's state runs on.
        if (!Process(0, FFramesPerBlock))
            return std::string(CountErrorText);
        FHost.ProcessMessages();
        if (!Sink)
            continue;
        TRunBlock block;
        block.InBytes = FIn.Buffer();
        block.InCount = FBlockBytes;
        block.InLeft = FInLeft.get();
        block.InRight = FInRight.get();
        block.OutLeft = FOutLeft.get();
        block.OutRight = FOutRight.get();
        block.Frames = BlockFrames();
        std::string failure = Sink->Take(block);
        for (TRunTap* tap : FTaps)
            tap->Block(block);
        if (!failure.empty())
            return failure;
        FHost.BlockDone(FBytesRead, total);
    }
    return {};
}

TRunEnding TRunLoop::Ending() const {
    return RunEnding(FIn, FFlags, FramesRead());
}

void TClipTap::Block(const TRunBlock& Block) {
    if (Block.Clipped == 0)
        return;
    FClipped += Block.Clipped;
    for (const double* channel : {Block.OutLeft, Block.OutRight})
        if (channel)
            for (uint32_t i = 0; i < Block.Frames; ++i)
                FPeak = std::max(FPeak, std::fabs(channel[i]));
}
