#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Metadata.h"

class TFileHandle;

struct TFlacFormat {
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint32_t BitsPerSample = 0; // 16 or 24
    uint64_t TotalFrames = 0;   // 0: not known before the end
};

// Writes a FLAC stream into an open file through libFLAC, from the same
// interleaved little-endian integer sample bytes a WAV data chunk holds.
// A fixed compression level and no seek table keep the bytes the same from
// run to run. libFLAC sets the MD5 signature, the frame count and the frame
// sizes in STREAMINFO at the end when the file can seek; into a pipe the
// first STREAMINFO stands (frames as planned, MD5 0 meaning "not stated").
class TFlacOut {
public:
    static constexpr uint32_t CompressionLevel = 5;

    explicit TFlacOut(TFileHandle& File);
    ~TFlacOut();
    TFlacOut(const TFlacOut&) = delete;
    TFlacOut& operator=(const TFlacOut&) = delete;

    // Empty when a FLAC output can hold samples of FormatTag (1 integer, 3
    // float) and BitsPerSample; otherwise the text for the user.
    static std::string FormatRefusal(uint16_t FormatTag, uint16_t BitsPerSample);

    // Writes the stream's header: STREAMINFO, then the Blocks that
    // FlacBlockKept keeps, in order (one that libFLAC cannot parse is left
    // out), with CodingHistory as a CODING_HISTORY field of the Vorbis
    // comment, which is made when there is none. An empty CodingHistory adds
    // nothing. False when the format is refused or libFLAC fails.
    bool Begin(const TFlacFormat& Format, const std::vector<TFlacBlock>& Blocks,
               const std::string& CodingHistory);
    // Encodes Count bytes of interleaved samples; a frame split between two
    // calls is put together.
    bool Write(const uint8_t* Bytes, uint32_t Count);
    // Encodes what is still held (a last frame cut short as a whole frame,
    // its missing bytes 0) and sets the final STREAMINFO.
    bool Finish();

    uint64_t Frames() const { return FFrames; }
    // errno of the failed write, EIO when libFLAC failed by itself.
    int LastError() const { return FLastError; }
    const std::string& ErrorText() const { return FErrorText; }

private:
    bool Encode(const uint8_t* Bytes, uint32_t Frames);

    class TEncoder;
    friend class TEncoder;
    TFileHandle& FFile;
    std::unique_ptr<TEncoder> FEncoder;
    TFlacFormat FFormat;
    std::vector<int32_t> FSamples;
    std::vector<uint8_t> FPartial; // the start of a frame the next Write ends
    uint64_t FFrames = 0;
    int FLastError = 0;
    std::string FErrorText;
};
