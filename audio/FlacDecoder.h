#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Metadata.h"

class TByteSource;

// A FLAC stream decoded with libFLAC from a byte source, handed out as the
// bytes a WAV file of the same audio holds: interleaved little-endian integers
// in containers of (Bits + 7) / 8 bytes, left-justified as WAV stores them
// (8-bit unsigned). Memory stays at one FLAC frame plus one request.
class TFlacDecoder {
public:
    enum class TOpenResult { Ok, Damaged, TooLarge };

    // Source stands at "fLaC", which is at offset Base of a seekable source;
    // for a stream MarkerRead says the four marker bytes were already taken.
    TFlacDecoder(TByteSource& Source, uint64_t Base, bool MarkerRead);
    ~TFlacDecoder();
    TFlacDecoder(const TFlacDecoder&) = delete;
    TFlacDecoder& operator=(const TFlacDecoder&) = delete;

    // Reads the metadata up to the first frame. Vorbis comment, picture,
    // application and cue sheet blocks are kept (KeepBlocks) as long as their
    // bodies stay within Limit bytes in all; TooLarge when they do not.
    // Damaged: no readable stream info (Error() says why).
    TOpenResult Open(bool KeepBlocks, uint64_t Limit);

    uint32_t SampleRate() const { return FSampleRate; }
    uint32_t Channels() const { return FChannels; }
    uint32_t Bits() const { return FBits; }
    uint32_t BytesPerSample() const { return (FBits + 7) / 8; }
    // Frames the stream info states; 0 when it does not know.
    uint64_t TotalFrames() const { return FTotalFrames; }
    // Offset of the first frame from Base.
    uint64_t AudioStart() const { return FAudioStart; }
    std::vector<TFlacBlock>& Blocks() { return FBlocks; }

    // Up to MaxFrames frames into Dst; fewer at the end of the stream or
    // after the first decode error, which stops the stream (see Error()).
    uint32_t Read(uint8_t* Dst, uint32_t MaxFrames);
    // The pass is over: checks the stored MD5 when every frame was decoded
    // without error, and notes a stream that ends before its stated length.
    void Finish();
    // Back to the first frame (seekable sources only); false otherwise.
    bool Rewind();

    // Set by Finish: the stream info holds an MD5 and the audio does not match it.
    bool Md5Mismatch() const { return FMd5Mismatch; }
    // Empty, or what went wrong, for a message that names the file.
    const std::string& Error() const;
    // The stream ends before its last frame (cut short, not damaged): Error()
    // then says after how many samples.
    bool EndsEarly() const;

private:
    class TDecoder;

    std::unique_ptr<TDecoder> FDecoder;
    uint32_t FSampleRate = 0;
    uint32_t FChannels = 0;
    uint32_t FBits = 0;
    uint64_t FTotalFrames = 0;
    uint64_t FAudioStart = 0;
    bool FMd5Mismatch = false;
    std::vector<TFlacBlock> FBlocks;
};

// Whether the FLAC file at Path ends as its stream info says: its last
// frame decodes (checksums and all) and holds the last of the Frames the
// stream info states. Empty when it does, else what is wrong.
std::string FlacEndProblem(const std::string& Path);
