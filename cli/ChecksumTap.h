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
// MD5. The sums are taken on a thread of their own, off the engine's and the
// reading and writing's: a block's bytes are copied into a ring and summed
// from there. Without a sum to take a block costs two additions.
class TChecksumTap : public TRunTap {
public:
    TChecksumTap(bool SumInput, bool SumOutput) : FSumInput(SumInput), FSumOutput(SumOutput) {}
    ~TChecksumTap() override;
    TChecksumTap(const TChecksumTap&) = delete;
    TChecksumTap& operator=(const TChecksumTap&) = delete;

    void Block(const TRunBlock& Block) override;

    uint64_t InputBytes() const { return FInputBytes; }
    uint64_t OutputBytes() const { return FOutputBytes; }
    // Digests as 32 lower-case hex digits; empty when not asked for. They
    // wait for every block seen so far to be summed.
    std::string InputHex();
    std::string OutputHex();

private:
    static constexpr uint64_t Depth = 8;
    struct TPiece {
        std::vector<uint8_t> In, Out;
    };
    void Sum();
    void Drain();

    const bool FSumInput;
    const bool FSumOutput;
    uint64_t FInputBytes = 0;
    uint64_t FOutputBytes = 0;
    TMd5 FInputMd5, FOutputMd5;

    TPiece FRing[Depth];
    std::mutex FLock;
    std::condition_variable FChanged;
    uint64_t FHanded = 0, FSummed = 0; // FSummed <= FHanded <= FSummed + Depth
    bool FStop = false;
    std::thread FWorker; // started with the first block to sum
};
