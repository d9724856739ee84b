#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "ContainerReader.h"
#include "WavFileIn.h"

// RIFF/WAVE, RF64 and BW64 inputs: walks the chunks behind "WAVE" (the probe
// has read the first 12 bytes), takes the format, the ds64 sizes and the kept
// chunks, and hands out the data chunk's bytes as they are. See TWavFileIn
// for the rules on sizes, ending early and metadata.
class TRiffReader : public TContainerReader {
public:
    TRiffReader(TWavFileIn& In, TContainer Container, uint32_t RiffSize);

    int32_t ReadHeader() override;
    uint32_t Read(uint8_t* Dst, uint32_t Bytes) override;
    void EndOfData() override;
    bool Rewind() override;

private:
    enum class TChunkStep { Kept, Skipped, End, TooLarge };

    int32_t ParseWav(TContainer Container, uint32_t RiffSize);
    int32_t ParseFmt(uint64_t Size);
    void ParseDs64(uint64_t Size);
    uint64_t ChunkSize(const uint8_t* Header) const;
    int32_t StartData(uint64_t Position, uint32_t RiffSize);
    TChunkStep KeepChunk(const uint8_t* Header, uint64_t Position, bool AfterData);
    TChunkStep ReadTrailingChunks();

    TWavFileIn& FIn;
    const TContainer FContainer;
    const uint32_t FRiffSize;
    // The walk's end: chunk headers that start past it are not read.
    uint64_t FRiffBound = TWavFileIn::UnknownSize;
    // RF64/BW64: sizes of 0xFFFFFFFF are looked up in "ds64".
    bool FDs64Seen = false;
    uint64_t FDs64Riff = 0;
    uint64_t FDs64Data = 0;
    std::vector<std::pair<std::array<char, 4>, uint64_t>> FDs64Table;
    // The header of the chunk the walk stands on.
    uint8_t FChunkHeader[8] = {};
    // Where the chunks behind the data start, and whether a stream's are
    // still to be read.
    uint64_t FTrailingStart = 0;
    bool FTrailingPending = false;
};
