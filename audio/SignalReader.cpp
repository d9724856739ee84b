/*
 * Reads a checked input block by block into one double array per channel, sized once by Open; Next
 * reuses these arrays, so each call overwrites the previous block.
 */
#include "SignalReader.h"

std::string TSignalReader::Open(const std::string& Path) {
    std::string error = OpenCheckedInput(FIn, Path);
    if (!error.empty())
        return error;
    FFormat = SampleFormatOf(FIn.Format());
    for (uint32_t c = 0; c < FFormat.Channels; ++c)
        FBlock[c].assign(FIn.FramesPerBlock(), 0.0);
    return {};
}

uint32_t TSignalReader::Next() {
    const uint32_t n = FIn.ReadBlock();
    // Only whole frames are converted; a partial frame at the tail is dropped.
    const uint32_t frames = n / FFormat.BlockAlign;
    if (frames == 0)
        return 0;
    UnpackBlock(FFormat, FIn.Buffer(), frames * FFormat.BlockAlign, FBlock[0].data(),
                FFormat.Channels == 2 ? FBlock[1].data() : nullptr,
                static_cast<uint32_t>(FBlock[0].size()));
    return frames;
}
