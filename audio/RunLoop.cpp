#include "RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "FormatCheck.h"
#include "WavFileIn.h"
#include "decodemode.h"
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

namespace {

struct TEngineStageWork : TBlockProcessor::TStageWork {
    std::unique_ptr<double[]> Arrays[THighComCalc::NumWorkBufs];
    THighComCalc::TBlockWork Work;
};

} // namespace

std::unique_ptr<TBlockProcessor::TStageWork> TEngineBlocks::MakeStageWork(uint32_t Frames) {
    const int32_t mode = FEngine.Mode();
    if (!IsDecodeModeValue(mode))
        return nullptr;
    auto work = std::make_unique<TEngineStageWork>();
    // The single-band modes use four of the arrays. Filter writes them whole
    // before anything reads them: left unset, their pages are first touched
    // as the run goes, not all at its start.
    for (int k = 0; k < THighComCalc::NumWorkBufs; ++k) {
        if (mode == 2 || k == 0 || k == 1 || k == 4 || k == 5) {
            work->Arrays[k] = std::make_unique_for_overwrite<double[]>(Frames);
            work->Work.Buf[k] = work->Arrays[k].get();
        }
    }
    return work;
}

bool TEngineBlocks::Prepare(const double* InLeft, const double* InRight, uint32_t Count,
                            TStageWork& Work) {
    return FEngine.Filter(InLeft, InRight, static_cast<TEngineStageWork&>(Work).Work, Count);
}

void TEngineBlocks::Feedback(TStageWork& Work, int Lane) {
    FEngine.RectifyChannel(static_cast<TEngineStageWork&>(Work).Work, Lane);
}

void TEngineBlocks::Finish(TStageWork& Work, double* OutLeft, double* OutRight) {
    const THighComCalc::TBlockWork& work = static_cast<TEngineStageWork&>(Work).Work;
    FEngine.HandOffMeters(work);
    FEngine.Combine(work, OutLeft, OutRight);
}

TRunLoop::TRunLoop(TWavFileIn& In, TBlockProcessor& Processor, TRunFlags& Flags, TRunHost& Host)
    : FIn(In), FProcessor(Processor), FFlags(Flags), FHost(Host) {}

TRunLoop::~TRunLoop() = default;

std::string TRunLoop::Begin(int32_t Mode) {
    FFormat = SampleFormatOf(FIn.Format());
    FFramesPerBlock = FIn.FramesPerBlock();
    FBlockBytes = 0;
    FBytesRead = 0;
    FNonFinite = 0;
    FReadToEnd = false;
    FProcessor.Configure(static_cast<int32_t>(FIn.SampleRate()),
                         static_cast<int32_t>(FFormat.Channels), Mode);
    if (std::string refusal = RunStartRefusal(FIn, FProcessor.WorkBufLength()); !refusal.empty())
        return refusal;
    if (FFramesPerBlock == 0)
        return std::string(RateErrorText);
    MakeSlot(FWork, false);
    return {};
}

void TRunLoop::MakeSlot(TSlot& Slot, bool Overlapped) const {
    Slot.InLeft = std::make_unique<double[]>(FFramesPerBlock);
    Slot.OutLeft = std::make_unique<double[]>(FFramesPerBlock);
    if (FFormat.Channels == 2) {
        Slot.InRight = std::make_unique<double[]>(FFramesPerBlock);
        Slot.OutRight = std::make_unique<double[]>(FFramesPerBlock);
    }
    if (Overlapped) {
        Slot.Bytes.resize(uint64_t{FFramesPerBlock} * FFormat.BlockAlign);
        if (FShareStages)
            Slot.Stage = FProcessor.MakeStageWork(FFramesPerBlock);
    }
}

void TRunLoop::End() {
    FWork = TSlot();
}

uint64_t TRunLoop::TotalBytes() const {
    return FIn.DataBytes() == TWavFileIn::UnknownSize ? 0 : FIn.DataBytes();
}

std::string TRunLoop::Hand(TBlockSink& Sink, TRunBlock& Block) {
    std::string failure = Sink.Take(Block);
    for (TRunTap* tap : FTaps)
        tap->Block(Block);
    return failure;
}

bool TRunLoop::NextBlock() {
    if (FFlags.EndOfInput)
        return false;
    const uint32_t n = FIn.ReadBlock();
    if (n == 0) {
        FFlags.EndOfInput = true;
        FReadToEnd = true;
        FBlockBytes = 0;
        return false;
    }
    FNonFinite += ::UnpackBlock(FFormat, FIn.Buffer(), n, FWork.InLeft.get(), FWork.InRight.get(),
                                FFramesPerBlock)
                      .NonFinite;
    FBlockBytes = n;
    FBytesRead += n;
    return true;
}

bool TRunLoop::Process(uint32_t From, uint32_t Count) {
    TSlot& w = FWork;
    const bool stereo = w.InRight != nullptr;
    return FProcessor.Process(w.InLeft.get() + From, stereo ? w.InRight.get() + From : nullptr,
                              w.OutLeft.get() + From, stereo ? w.OutRight.get() + From : nullptr,
                              Count) == Count;
}

std::string TRunLoop::Run(TBlockSink* Sink, uint64_t MaxBlocks) {
    if (FOverlap && Sink && MaxBlocks == AllBlocks)
        return RunOverlapped(*Sink);
    const uint64_t total = TotalBytes();
    for (uint64_t b = 0; b < MaxBlocks && !FFlags.EndOfInput && !FFlags.AbortRequested; ++b) {
        if (!NextBlock())
            break;
        // The whole block, a short last one too: the engine's state runs on.
        if (!Process(0, FFramesPerBlock))
            return std::string(CountErrorText);
        FHost.ProcessMessages();
        if (!Sink)
            continue;
        TRunBlock block = BlockOf(FWork, FIn.Buffer(), FBlockBytes);
        if (std::string failure = Hand(*Sink, block); !failure.empty())
            return failure;
        FHost.BlockDone(FBytesRead, total);
    }
    return {};
}

void TRunLoop::ReadInto(TSlot& Slot, const TSlot& Before) {
    Slot.Count = FIn.ReadBlock();
    if (Slot.Count == 0)
        return;
    std::memcpy(Slot.Bytes.data(), FIn.Buffer(), Slot.Count);
    const TUnpackResult r = ::UnpackBlock(FFormat, FIn.Buffer(), Slot.Count, Slot.InLeft.get(),
                                          Slot.InRight.get(), FFramesPerBlock);
    Slot.NonFinite = r.NonFinite;
    // A short last block is processed whole, as in the sequential run: the
    // frames it leaves keep the block before's samples.
    const auto keep = [&](const double* From, double* To) {
        if (From && To && r.Frames < FFramesPerBlock)
            std::copy(From + r.Frames, From + FFramesPerBlock, To + r.Frames);
    };
    keep(Before.InLeft.get(), Slot.InLeft.get());
    keep(Before.InRight.get(), Slot.InRight.get());
}

TRunBlock TRunLoop::BlockOf(const TSlot& Slot, const uint8_t* Bytes, uint32_t Count) const {
    TRunBlock block;
    block.InBytes = Bytes;
    block.InCount = Count;
    block.InLeft = Slot.InLeft.get();
    block.InRight = Slot.InRight.get();
    block.OutLeft = Slot.OutLeft.get();
    block.OutRight = Slot.OutRight.get();
    block.Frames = FFormat.BlockAlign ? Count / FFormat.BlockAlign : 0;
    return block;
}

// The same steps as Run, in two lanes joined by a ring of slots: a second
// thread reads blocks ahead into free slots and hands processed ones to the
// sink and the taps, in order, while this thread processes them. Neither
// waits for the other while the ring has room, so the engine runs on. A
// splitting processor's stages are shared out so that both cores work on
// the engine: this thread prepares each block and runs feedback lane 0, the
// second runs lane 1, and this one finishes the block once both have run.
// The host hears of each block when it has been finished; an abort or a
// failure stops the reading, and what was processed before it is taken.
std::string TRunLoop::RunOverlapped(TBlockSink& Sink) {
    const uint64_t total = TotalBytes();
    if (FFlags.EndOfInput || FFlags.AbortRequested)
        return {};
    constexpr uint64_t Depth = 8;
    TSlot slots[Depth];
    for (TSlot& s : slots)
        MakeSlot(s, true);
    const bool staged = slots[0].Stage != nullptr;
    std::mutex lock;
    std::condition_variable changed;
    // Blocks counted from the start. Read (the end of the data counts as one
    // of no bytes); prepared and processed on this thread (a staged block's
    // lane 0), lane 1 run (second) and reported on this one, taken by the
    // sink. Unstaged, a block counts as second once prepared, so that a block
    // is reportable in both ways once min(processed, second) passes it.
    // taken <= reported <= second <= prepared <= read, reported <= processed
    // <= prepared, and read <= taken + Depth.
    uint64_t read = 0, prepared = 0, processed = 0, second = 0, reported = 0, taken = 0;
    bool readEnded = false; // the end of the data was read
    bool stop = false;      // this thread will process no more
    std::string failure;    // the sink's

    std::thread side([&] {
        std::unique_lock hold(lock);
        const auto readNext = [&] {
            TSlot& slot = slots[read % Depth];
            // Zeros before the first block, as the loop's own arrays hold.
            const TSlot& before = slots[(read + Depth - 1) % Depth];
            hold.unlock();
            ReadInto(slot, before);
            hold.lock();
            readEnded = slot.Count == 0;
            ++read;
            changed.notify_all();
        };
        for (;;) {
            const bool canRead = !readEnded && !stop && read < taken + Depth;
            if (staged && second < prepared) {
                TSlot& slot = slots[second % Depth];
                hold.unlock();
                FProcessor.Feedback(*slot.Stage, 1);
                hold.lock();
                ++second;
                changed.notify_all();
            } else if (staged && canRead && read < prepared + Depth / 2) {
                // Sharing the engine, reading comes first while this
                // thread's lead is short: a hiccup in the writing then does
                // not stall the engine. Otherwise (FLAC's coding) the
                // written block goes first, while it is still in the cache.
                readNext();
            } else if (taken < reported) {
                TSlot& slot = slots[taken % Depth];
                hold.unlock();
                TRunBlock block = BlockOf(slot, slot.Bytes.data(), slot.Count);
                std::string f = Hand(Sink, block);
                hold.lock();
                if (!f.empty()) {
                    failure = std::move(f);
                    changed.notify_all();
                    return;
                }
                ++taken;
                changed.notify_all();
            } else if (canRead) {
                readNext();
            } else if (stop && taken == reported) {
                return;
            } else {
                changed.wait(hold);
            }
        }
    });

    // Finishes and reports the blocks whose both lanes have run (all
    // processed ones when Wait), in order, and lets the second thread take
    // them.
    const auto report = [&](bool Wait) {
        std::unique_lock hold(lock);
        if (Wait)
            changed.wait(hold, [&] { return second >= processed || !failure.empty(); });
        const uint64_t upTo = std::min(processed, second);
        const uint64_t from = reported;
        hold.unlock();
        for (uint64_t b = from; b < upTo; ++b) {
            TSlot& slot = slots[b % Depth];
            if (staged)
                FProcessor.Finish(*slot.Stage, slot.OutLeft.get(), slot.OutRight.get());
            FHost.BlockDone(slot.BytesThrough, total);
        }
        hold.lock();
        reported = upTo;
        changed.notify_all();
    };

    // The second thread takes a slot back only once its block is reported:
    // waiting for a read, this thread reports what became reportable.
    const auto nextBlockOrFailure = [&](uint64_t b) {
        std::unique_lock hold(lock);
        for (;;) {
            changed.wait(hold, [&] {
                return read > b || !failure.empty() || std::min(processed, second) > reported;
            });
            if (read > b || !failure.empty())
                return failure.empty();
            hold.unlock();
            report(false);
            hold.lock();
        }
    };
    bool endSeen = false, countFailed = false;
    for (uint64_t b = 0;; ++b) {
        if (!nextBlockOrFailure(b))
            break;
        TSlot& slot = slots[b % Depth];
        if (slot.Count == 0) {
            endSeen = true;
            break;
        }
        FBlockBytes = slot.Count;
        FBytesRead += slot.Count;
        FNonFinite += slot.NonFinite;
        slot.BytesThrough = FBytesRead;
        if (staged) {
            if (!FProcessor.Prepare(slot.InLeft.get(), slot.InRight.get(), FFramesPerBlock,
                                    *slot.Stage)) {
                countFailed = true;
                break;
            }
            {
                std::lock_guard hold(lock);
                ++prepared;
            }
            changed.notify_all();
            FProcessor.Feedback(*slot.Stage, 0);
        } else if (FProcessor.Process(slot.InLeft.get(), slot.InRight.get(), slot.OutLeft.get(),
                                      slot.OutRight.get(), FFramesPerBlock) != FFramesPerBlock) {
            countFailed = true;
            break;
        } else {
            std::lock_guard hold(lock);
            ++prepared;
            second = prepared;
        }
        FHost.ProcessMessages();
        {
            std::lock_guard hold(lock);
            ++processed;
        }
        report(false);
        if (FFlags.AbortRequested)
            break;
    }
    // Every processed block is reported and taken, as in the sequential run.
    report(true);
    {
        std::lock_guard hold(lock);
        stop = true;
    }
    changed.notify_all();
    side.join();
    if (endSeen)
        FFlags.EndOfInput = true;
    if (!failure.empty())
        return failure;
    if (countFailed)
        return std::string(CountErrorText);
    FReadToEnd = endSeen;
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
