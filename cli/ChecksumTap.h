#pragma once

#include <cstdint>
#include <string>

#include "Md5.h"
#include "RunLoop.h"

// Counts the audio bytes a run reads and writes (the reader's and the sink's
// blocks, never a header, pad byte or chunk) and, where asked, takes their
// MD5. Added to an overlapped run it works on the run's second thread, off
// the engine's; without a sum to take a block costs two additions.
class TChecksumTap : public TRunTap {
public:
    TChecksumTap(bool SumInput, bool SumOutput) : FSumInput(SumInput), FSumOutput(SumOutput) {}

    void Block(const TRunBlock& Block) override;

    uint64_t InputBytes() const { return FInputBytes; }
    uint64_t OutputBytes() const { return FOutputBytes; }
    // Digests as 32 lower-case hex digits; empty when not asked for.
    std::string InputHex() const { return FSumInput ? FInputMd5.Hex() : std::string(); }
    std::string OutputHex() const { return FSumOutput ? FOutputMd5.Hex() : std::string(); }

private:
    const bool FSumInput;
    const bool FSumOutput;
    uint64_t FInputBytes = 0;
    uint64_t FOutputBytes = 0;
    TMd5 FInputMd5, FOutputMd5;
};
