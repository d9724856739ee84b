#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFormat.h"
#include "Metadata.h"

class TFileHandle;

// Writes a FLAC stream into an open file through libFLAC, from the same
// interleaved little-endian integer sample bytes a WAV data chunk holds.
// A fixed compression level keeps the bytes the same from run to run. libFLAC sets the MD5
// signature, the frame count and the frame sizes in STREAMINFO at the end when the file can seek;
// into a pipe the first STREAMINFO stands (frames as planned, MD5 0 meaning "not stated").
//
// A write that fails (a full disk, a file-size limit) ends the stream at its
// last whole frame: the file is cut there and its STREAMINFO made to state
// those frames (MD5 0, "not stated"), so that the file stays a valid FLAC of
// what was encoded. The failure's errno is LastError(), ErrorText() empty.
//
// A file that seeks and whose length is known gets a seek table, a point every
// SeekPointSeconds. Every output gets a PADDING block of PaddingBytes behind
// the metadata, as flac leaves: tags can be edited later without moving the
// audio, and RewriteMetadata can say what the file holds (a partial output).
class TFlacEncoder {
public:
    static constexpr uint32_t CompressionLevel = 5;
    static constexpr uint32_t PaddingBytes = 8192;
    static constexpr uint32_t SeekPointSeconds = 10;

    explicit TFlacEncoder(TFileHandle& File);
    ~TFlacEncoder();
    TFlacEncoder(const TFlacEncoder&) = delete;
    TFlacEncoder& operator=(const TFlacEncoder&) = delete;

    // Empty when a FLAC output can hold samples of Format (16- or 24-bit
    // integer); otherwise the text for the user.
    static std::string FormatRefusal(const TAudioFormat& Format);

    // Writes the stream's header (Format's frames when known): STREAMINFO,
    // the seek table, the Blocks FlacBlockKept keeps (one that libFLAC cannot
    // parse, and a second Vorbis comment, left out), and padding. False when
    // the format is refused or libFLAC fails.
    bool Begin(const TAudioFormat& Format, const std::vector<TFlacBlock>& Blocks);
    // Encodes Count bytes of interleaved samples; a frame split between two
    // calls is put together.
    bool Write(const uint8_t* Bytes, uint32_t Count);
    // Encodes what is still held (a last frame cut short as a whole frame,
    // its missing bytes 0) and sets the final STREAMINFO.
    bool Finish();
    // After Finish, in a file that seeks: the blocks behind the seek table
    // become Blocks (taken as Begin takes them), in the room of the metadata
    // as written. False (the file unchanged) when they do not fit or a write
    // fails.
    bool RewriteMetadata(const std::vector<TFlacBlock>& Blocks);

    uint64_t Frames() const { return FFrames; }
    // Frames whole in the file (fewer than Frames() after a failed write).
    uint64_t FramesInFile() const { return FFramesInFile; }
    // errno of the failed write, EIO when libFLAC failed by itself.
    int LastError() const { return FLastError; }
    const std::string& ErrorText() const { return FErrorText; }

private:
    bool Encode(const uint8_t* Bytes, uint32_t Frames);
    bool EndAtLastWholeFrame();
    bool PlaceholdUnfilledSeekPoints();
    // Where the metadata ends: the audio's start, or the header's end before any frame.
    size_t MetadataEnd() const {
        return FFramesInFile > 0 ? static_cast<size_t>(FAudioStart) : FHeader.size();
    }

    class TEncoder;
    friend class TEncoder;
    TFileHandle& FFile;
    std::unique_ptr<TEncoder> FEncoder;
    TAudioFormat FFormat;
    std::vector<int32_t> FSamples;
    std::vector<uint8_t> FPartial; // the start of a frame the next Write ends
    uint64_t FFrames = 0;
    // What reached the file: the header as written up to the first frame,
    // where the last whole frame ends, its frames and frame sizes.
    std::vector<uint8_t> FHeader;
    uint64_t FAudioStart = 0;
    uint64_t FWholeEnd = 0;
    uint64_t FFramesInFile = 0;
    uint32_t FMinFrameBytes = 0, FMaxFrameBytes = 0;
    bool FWriteFailed = false;
    int FLastError = 0;
    std::string FErrorText;
};
