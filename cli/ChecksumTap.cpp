#include "ChecksumTap.h"

TChecksumTap::TChecksumTap(bool SumInput, bool SumOutput)
    : FSumInput(SumInput), FSumOutput(SumOutput) {
    if (!FSumInput && !FSumOutput)
        return;
    FSlots.resize(SlotCount);
    FWorker = std::thread([this] { Work(); });
}

TChecksumTap::~TChecksumTap() {
    Finish();
}

void TChecksumTap::Block(const TRunBlock& Block) {
    FInputBytes += Block.InCount;
    FOutputBytes += Block.OutCount;
    if (!FWorker.joinable())
        return;
    std::unique_lock lock(FLock);
    // The summing thread always moves on, so this wait is short and bounded.
    FChanged.wait(lock, [this] { return FCount < SlotCount; });
    TSlot& slot = FSlots[(FHead + FCount) % SlotCount];
    lock.unlock();
    // The slot is the run's alone until it is counted in.
    if (FSumInput)
        slot.In.assign(Block.InBytes, Block.InBytes + Block.InCount);
    if (FSumOutput)
        slot.Out.assign(Block.OutBytes, Block.OutBytes + Block.OutCount);
    lock.lock();
    ++FCount;
    FChanged.notify_all();
}

void TChecksumTap::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FCount > 0 || FEnding; });
        if (FCount == 0)
            return;
        TSlot& slot = FSlots[FHead];
        lock.unlock();
        if (FSumInput)
            FInputMd5.Update(slot.In.data(), slot.In.size());
        if (FSumOutput)
            FOutputMd5.Update(slot.Out.data(), slot.Out.size());
        lock.lock();
        FHead = (FHead + 1) % SlotCount;
        --FCount;
        FChanged.notify_all();
    }
}

void TChecksumTap::Finish() {
    if (!FWorker.joinable())
        return;
    {
        std::lock_guard lock(FLock);
        FEnding = true;
    }
    FChanged.notify_all();
    FWorker.join();
    if (FSumInput)
        FInputHex = FInputMd5.Hex();
    if (FSumOutput)
        FOutputHex = FOutputMd5.Hex();
}
