#pragma once

#include <cstdint>
#include <vector>

#include "ContainerWriter.h"
#include "WavFileOut.h"

// WAV outputs: the JUNK-reserved header, the format chunk (and fact for
// float), the kept chunks on their side of the data, the pad byte, and the
// upgrade to RF64 in place past the threshold. See TWavFileOut for the layout.
class TRiffWriter : public TContainerWriter {
public:
    explicit TRiffWriter(TWavFileOut& Out) : FOut(Out) {}

    bool Begin() override;
    int32_t Write(const uint8_t* Bytes, int32_t Count) override;
    bool End() override;
    void Close() override;

private:
    struct TSizes {
        uint64_t Data = 0; // or UnknownSize
        uint64_t Pad = 0;  // the pad byte behind odd data, when it is in the file
        uint64_t After = 0;
    };
    std::vector<uint8_t> KeptChunks(bool AfterData) const;
    std::vector<uint8_t> ComposeHeader(const TSizes& Sizes);
    void MoveChangedChunks(std::vector<uint8_t>& Tail);

    TWavFileOut& FOut;
    std::vector<uint8_t> FBeforeData;  // kept chunks as written before "data"
    std::vector<uint8_t> FPlannedTail; // chunks behind the data a pipe's header counted
};
