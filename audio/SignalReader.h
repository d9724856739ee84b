#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "InputAcceptance.h"
#include "SampleConversion.h"
#include "WavFileIn.h"

// A checked input read block by block into doubles, as the decode run reads
// it: the same checks, the same blocks, the same conversion.
class TSignalReader {
public:
    // Empty on success, else the refusal (see OpenCheckedInput).
    std::string Open(const std::string& Path);
    // The next block into Channel(0) and Channel(1); its whole frames, 0 at the end.
    uint32_t Next();
    const double* Channel(uint32_t C) const {
        return C < FFormat.Channels ? FBlock[C].data() : nullptr;
    }
    uint32_t Rate() const { return FIn.SampleRate(); }
    uint32_t Channels() const { return FFormat.Channels; }

private:
    TWavFileIn FIn;
    TSampleFormat FFormat;
    std::vector<double> FBlock[2];
};
