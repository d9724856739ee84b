#pragma once

#include <cstdint>

// One container's way of writing an output, owned by the front door
// TWavFileOut, which SetContainer's choice hands it to at BeginData: what
// goes before the samples, the samples one block per call (never per
// sample), and the end of the file.
class TContainerWriter {
public:
    virtual ~TContainerWriter() = default;
    // Writes everything before the samples; false (the front door's failure
    // set) when it cannot.
    virtual bool Begin() = 0;
    // Takes Count sample bytes in WAV layout; the bytes taken.
    virtual int32_t Write(const uint8_t* Bytes, int32_t Count) = 0;
    // Ends the file (see TWavFileOut::EndData).
    virtual bool End() = 0;
    // The file closes: a stream left unfinished is finished.
    virtual void Close() = 0;
};
