/*
 * Runs a TFlacEncoder for TWavFileOut on a worker thread. Begin writes the header and starts the
 * thread. Write copies each block into a queue guarded by FLock and FChanged, and Encode takes the
 * blocks in order. End drains the queue, finishes the stream and rewrites the metadata when what
 * the file holds changed. A failure on the worker sets FFailed, which the next Write or End turns
 * into the output's error; after a failed Begin or after End the encoder is gone, so later calls
 * fail with EBADF.
 */
#include "FlacWriter.h"

#include <cerrno>

#include "FlacEncoder.h"

TFlacWriter::TFlacWriter(TWavFileOut& Out) : FOut(Out) {}

TFlacWriter::~TFlacWriter() {
    // Joins the worker, which must not still be joinable when the std::thread is destroyed.
    StopEncoding();
}

bool TFlacWriter::Begin() {
    const uint32_t Align = FOut.FFormat.BlockAlign();
    TAudioFormat Format = FOut.Format();
    // Planned frames round up: 1001 bytes at BlockAlign 4 plan 251 frames.
    Format.Frames = FOut.FPlannedDataBytes != TWavFileOut::UnknownSize && Align != 0
                        ? (FOut.FPlannedDataBytes + Align - 1) / Align
                        : TAudioFormat::UnknownFrames;
    FEncoder = std::make_unique<TFlacEncoder>(FOut.FFile);
    FBegunBlocks = OutputFlacBlocks(FOut.FMetadata, Format, FOut.FPlannedDataBytes, FOut.Record());
    if (FEncoder->Begin(Format, FBegunBlocks)) {
        FEnding = FFailed = false;
        // The flags are reset before the thread starts, so it never sees those of an earlier run.
        FWorker = std::thread([this] { Encode(); });
        return true;
    }
    FOut.FErrorText = FEncoder->ErrorText();
    FOut.Fail(FEncoder->LastError());
    FEncoder.reset();
    return false;
}

void TFlacWriter::Encode() {
    std::unique_lock Hold(FLock);
    for (;;) {
        // The queue is drained before FEnding lets the thread return.
        FChanged.wait(Hold, [this] { return !FQueue.empty() || FEnding; });
        if (FQueue.empty())
            return;
        std::vector<uint8_t> Block = std::move(FQueue.front());
        FQueue.pop_front();
        // The lock is released while encoding so that Write can queue the next block meanwhile.
        Hold.unlock();
        const bool Ok = FEncoder->Write(Block.data(), static_cast<uint32_t>(Block.size()));
        Hold.lock();
        FSpare.push_back(std::move(Block));
        if (!Ok) {
            FFailed = true;
            // Clearing the queue and notifying wakes a Write that waits for room; that Write then
            // sees FFailed.
            FQueue.clear();
        }
        FChanged.notify_all();
        if (!Ok)
            return;
    }
}

bool TFlacWriter::StopEncoding() {
    if (!FWorker.joinable())
        return !FFailed;
    {
        std::lock_guard Hold(FLock);
        FEnding = true;
    }
    FChanged.notify_all();
    FWorker.join();
    return !FFailed;
}

// The encoder's failure as the output's.
void TFlacWriter::TakeFailure() {
    FOut.FErrorText = FEncoder->ErrorText();
    FOut.Fail(FEncoder->LastError());
}

bool TFlacWriter::End() {
    if (!FEncoder) {
        FOut.Fail(EBADF);
        return false;
    }
    if (!StopEncoding())
        TakeFailure();
    // Taken before Finish, for the comparison with the planned frame count in a pipe.
    const uint64_t Frames = FEncoder->Frames();
    const bool Ok = FEncoder->Finish() && !FFailed;
    const uint32_t Align = FOut.FFormat.BlockAlign();
    if (!Ok) {
        TakeFailure();
        // What a file whose write failed holds: its whole frames, which may
        // be more or fewer than the blocks it took.
        if (!FOut.FStream)
            FOut.FDataBytesWritten = static_cast<int64_t>(FEncoder->FramesInFile() * Align);
    }
    // What the file holds is told anew when it changed since the header went
    // (a partial output, the loudness measured, the data's size in the WAV
    // chunks); a pipe keeps the header it was sent.
    if (!FOut.FStream) {
        const auto Now =
            OutputFlacBlocks(FOut.FMetadata, FOut.Format(),
                             static_cast<uint64_t>(FOut.FDataBytesWritten), FOut.Record());
        if (Now != FBegunBlocks)
            FEncoder->RewriteMetadata(Now);
    }
    if (FOut.FStream && FOut.FPlannedDataBytes != TWavFileOut::UnknownSize && Align != 0)
        FOut.FSentHeaderWrong = Frames != (FOut.FPlannedDataBytes + Align - 1) / Align;
    FEncoder.reset();
    return Ok && !FOut.FSentHeaderWrong;
}

int32_t TFlacWriter::Write(const uint8_t* Bytes, int32_t Count) {
    if (!FEncoder) {
        FOut.Fail(EBADF);
        return 0;
    }
    std::unique_lock Hold(FLock);
    FChanged.wait(Hold, [this] { return FQueue.size() < QueueDepth || FFailed; });
    if (FFailed) {
        Hold.unlock();
        TakeFailure();
        return 0;
    }
    std::vector<uint8_t> Block;
    if (!FSpare.empty()) {
        Block = std::move(FSpare.back());
        FSpare.pop_back();
    }
    // A spare buffer saves an allocation per block; the copy lets the caller reuse Bytes at once.
    Block.assign(Bytes, Bytes + Count);
    FQueue.push_back(std::move(Block));
    Hold.unlock();
    FChanged.notify_all();
    return Count;
}

void TFlacWriter::Close() {
    StopEncoding();
    if (FEncoder) {
        // Finishes the stream but neither reports a failure nor rewrites the metadata.
        FEncoder->Finish();
        FEncoder.reset();
    }
}
