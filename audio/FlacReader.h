#pragma once

#include <cstdint>
#include <memory>

#include "ContainerReader.h"
#include "WavFileIn.h"

class TFlacDecoder;

// FLAC inputs: the stream info and kept blocks through libFLAC, then the
// decoded frames as the bytes a WAV file of the same audio holds. The front
// door's header image is the one such a WAV file has.
class TFlacReader : public TContainerReader {
public:
    // The stream's "fLaC" stands at Base; MarkerRead says a stream's four
    // marker bytes have been taken by the probe.
    TFlacReader(TWavFileIn& In, uint64_t Base, bool MarkerRead);
    ~TFlacReader() override;

    int32_t ReadHeader() override;
    uint32_t Read(uint8_t* Dst, uint32_t Bytes) override;
    void EndOfData() override;
    bool Rewind() override;

private:
    void TakeDecoderError();

    TWavFileIn& FIn;
    const uint64_t FBase;
    bool FMarkerRead;
    std::unique_ptr<TFlacDecoder> FDecoder;
};
