#pragma once

#include <cstdint>

// One container's way of reading an input, owned by the front door
// TWavFileIn, which the probe's pick hands it to: the header into the front
// door's fields, then the data's sample bytes in WAV layout, one call per
// block (never per sample).
class TContainerReader {
public:
    virtual ~TContainerReader() = default;
    // Reads the header from behind the probe's bytes: a HeaderResult.
    virtual int32_t ReadHeader() = 0;
    // Up to Bytes of sample bytes into Dst; what came, 0 at the end. Sets the
    // front door's EndedEarly and ReadError as the data ends.
    virtual uint32_t Read(uint8_t* Dst, uint32_t Bytes) = 0;
    // The data has been read to its end: what only the end can tell.
    virtual void EndOfData() = 0;
    // Back to the data's first byte (a source that seeks); false otherwise.
    virtual bool Rewind() = 0;
};
