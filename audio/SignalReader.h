#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SampleConversion.h"
#include "WavFileIn.h"

// Opens an input as every front end does: the file opens ("-" is standard
// input), its header parses, the format check and the conversion's layout
// check pass. Empty when the reader is ready for its blocks, otherwise the
// refusal, naming the file. The one decision on an input: whatever passes
// here, a run takes. Set the reader's properties (KeepMetadata, ...) first.
std::string OpenCheckedInput(TWavFileIn& In, const std::string& Path);
// The same for a source at hand (memory, a test's stream); Name stands for
// it in the messages.
std::string OpenCheckedInput(TWavFileIn& In, std::unique_ptr<TByteSource> Source,
                             const std::string& Name);
// How messages name the input at Path: "standard input" for "-".
std::string InputName(const std::string& Path);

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
