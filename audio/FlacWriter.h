#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ContainerWriter.h"
#include "WavFileOut.h"

class TFlacEncoder;

// FLAC outputs through the libFLAC encoder (TFlacEncoder): the stream's
// header with the kept blocks and the coding history, the samples, and at
// the end the metadata told anew when a partial output changed it.
class TFlacWriter : public TContainerWriter {
public:
    explicit TFlacWriter(TWavFileOut& Out);
    ~TFlacWriter() override;

    bool Begin() override;
    int32_t Write(const uint8_t* Bytes, int32_t Count) override;
    bool End() override;
    void Close() override;

private:
    TWavFileOut& FOut;
    std::unique_ptr<TFlacEncoder> FEncoder;
    std::vector<TFlacBlock> FBegunBlocks; // the header's blocks
};
