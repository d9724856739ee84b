#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Md5.h"
#include "RunLoop.h"

// Counts the audio bytes a run reads and writes (the reader's and the sink's
// blocks, never a header, pad byte or chunk) and, where asked, takes their
// MD5 on a thread of its own: the run only copies each block into a free
// slot, so that on two cores a record costs the decode no wall time. Without
// a sum to take no thread is started and a block costs two additions.
class TChecksumTap : public TRunTap {
public:
    TChecksumTap(bool SumInput, bool SumOutput);
    ~TChecksumTap() override;
    TChecksumTap(const TChecksumTap&) = delete;
    TChecksumTap& operator=(const TChecksumTap&) = delete;

    // Waits only while every slot holds a block not yet summed.
    void Block(const TRunBlock& Block) override;
    // Sums what is left and stops the thread; the sums are final from then on.
    void Finish();

    uint64_t InputBytes() const { return FInputBytes; }
    uint64_t OutputBytes() const { return FOutputBytes; }
    // Digests as 32 lower-case hex digits; empty when not asked for (or
    // before Finish).
    std::string InputHex() const { return FInputHex; }
    std::string OutputHex() const { return FOutputHex; }

private:
    // Blocks of 0.1 s: eight slots let the summing lag almost a second.
    static constexpr size_t SlotCount = 8;
    struct TSlot {
        std::vector<uint8_t> In, Out;
    };

    void Work();

    const bool FSumInput;
    const bool FSumOutput;
    uint64_t FInputBytes = 0;
    uint64_t FOutputBytes = 0;
    std::string FInputHex, FOutputHex;

    TMd5 FInputMd5, FOutputMd5;
    std::vector<TSlot> FSlots;
    std::mutex FLock;
    std::condition_variable FChanged;
    size_t FHead = 0;  // the oldest block not yet summed
    size_t FCount = 0; // blocks waiting
    bool FEnding = false;
    std::thread FWorker;
};
