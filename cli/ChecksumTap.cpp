/*
 * Block is called for each run block: it adds the byte counts and, when a side is to be summed,
 * copies that side's bytes into the next ring slot, which a worker thread started on the first
 * such block feeds to the MD5s in handed order. FHanded and FSummed, guarded by FLock and
 * signalled through FChanged, mark the slots written and summed. The hex getters drain the ring
 * first, and the destructor lets the worker finish every handed piece before joining it.
 */
#include "ChecksumTap.h"

TChecksumTap::~TChecksumTap() {
    if (!FWorker.joinable())
        return;
    {
        std::lock_guard hold(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FWorker.join();
}

void TChecksumTap::Block(const TRunBlock& Block) {
    FInputBytes += Block.InCount;
    FOutputBytes += Block.OutCount;
    const bool in = FSumInput && Block.InCount > 0;
    const bool out = FSumOutput && Block.OutCount > 0;
    if (!in && !out)
        return;
    if (!FWorker.joinable())
        FWorker = std::thread([this] { Sum(); });
    std::unique_lock hold(FLock);
    // The worker never waits on anything but the ring, so room always comes.
    FChanged.wait(hold, [&] { return FHanded < FSummed + Depth; });
    // The slot is filled outside the lock: the worker reads it only after FHanded passes it. The
    // wait already ensured its earlier piece was summed (Depth 8, FHanded 10, FSummed 3: slot 2
    // held block 2, done).
    TPiece& piece = FRing[FHanded % Depth];
    hold.unlock();
    // A side not summed gets an empty vector, so the worker's Update for it takes zero bytes.
    piece.In.assign(Block.InBytes, Block.InBytes + (in ? Block.InCount : 0));
    piece.Out.assign(Block.OutBytes, Block.OutBytes + (out ? Block.OutCount : 0));
    hold.lock();
    ++FHanded;
    FChanged.notify_all();
}

void TChecksumTap::Sum() {
    std::unique_lock hold(FLock);
    for (;;) {
        FChanged.wait(hold, [&] { return FSummed < FHanded || FStop; });
        // Reached only on a stop with nothing left: a stop with pieces still handed sums them
        // first.
        if (FSummed == FHanded)
            return;
        TPiece& piece = FRing[FSummed % Depth];
        hold.unlock();
        FInputMd5.Update(piece.In.data(), piece.In.size());
        FOutputMd5.Update(piece.Out.data(), piece.Out.size());
        hold.lock();
        ++FSummed;
        FChanged.notify_all();
    }
}

void TChecksumTap::Drain() {
    std::unique_lock hold(FLock);
    FChanged.wait(hold, [&] { return FSummed == FHanded; });
}

std::string TChecksumTap::InputHex() {
    Drain();
    return FSumInput ? FInputMd5.Hex() : std::string();
}

std::string TChecksumTap::OutputHex() {
    Drain();
    return FSumOutput ? FOutputMd5.Hex() : std::string();
}
