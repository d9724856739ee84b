#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AudioFormat.h"
#include "ByteSource.h"
#include "ComponentEvents.h"
#include "HeaderResult.h"
#include "Metadata.h"
#include "WavHeader.h"

class TContainerReader;

// Reads an input: RIFF WAV, RF64, BW64, WAV left by a streaming writer, or
// FLAC, from a file, standard input or memory: the front door of the
// container modules. ReadHeader probes the container (ContainerProbe) and
// hands the input to its module (TRiffReader, TFlacReader). Whatever the
// container, it parses the header into Format(), HeaderImage/DataHeader and
// the format fields, then
// hands out the sample bytes block by block in Buffer() in WAV layout
// (interleaved little-endian; FLAC as integer PCM in (bits + 7) / 8 bytes).
// Order: SetFilename, Open (or OpenSource), ReadHeader, ReadBlock until it
// returns 0, Close.
//
// HeaderImage is kept in the form the output will have: "RIFF", a format
// chunk size of 16 (the output carries exactly the 16 bytes of format fields)
// and, for WAVE_FORMAT_EXTENSIBLE with the integer-PCM or IEEE-float
// sub-format, format tag 1 or 3. FmtChunkSize() keeps the size the file states.
//
// Sizes. A RIFF or data size of 0 or 0xFFFFFFFF, as streaming writers leave
// them (data size 0 only when the RIFF size is one of them too), means that
// the data runs to the end: for a source that seeks, DataBytes() is then the
// whole frames from the data's start to the end of the file; for a stream it
// is UnknownSize and the data ends with the stream. RF64 and BW64 take their
// sizes from "ds64".
//
// Ending early. A source that ends (or cannot be read) before the data size
// its header states (a copy cut short, a file truncated while it is read, a
// stream that stops, a FLAC stream missing its last frames) ends the data
// there, in whole frames (a frame cut short is dropped), and sets EndedEarly(). Only the sizes that
// mean "to the end" are read to the end without a word.
//
// Metadata. Every chunk other than "fmt ", "data", "ds64" and "JUNK" is kept
// in Metadata().Chunks in file order with its place relative to the data;
// FLAC application, Vorbis comment, cue sheet and picture blocks go to
// Metadata().FlacBlocks. A source that seeks has all of them after
// ReadHeader; a stream's chunks behind the data are added when the data has
// been read to its end. At most MetadataLimit() bytes are kept: more refuses
// the file (MetadataTooLarge), or, found behind a stream's data, sets
// ReadError(). SetKeepMetadata(false) keeps nothing and has no limit.
class TWavFileIn {
public:
    static constexpr uint32_t BufferSize = WavHeader::BufferSize;
    static constexpr uint32_t MinInterval = 10;
    static constexpr uint32_t MaxInterval = 500;
    static constexpr uint64_t UnknownSize = UINT64_MAX;
    static constexpr uint64_t DefaultMetadataLimit = uint64_t{64} << 20;

    TWavFileIn();
    ~TWavFileIn();
    TWavFileIn(const TWavFileIn&) = delete;
    TWavFileIn& operator=(const TWavFileIn&) = delete;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& V) { FFilename = V; }
    // Milliseconds per block, clamped to 10..500; reruns UpdateBlockSize.
    uint32_t TimeInterval() const { return FTimeInterval; }
    void SetTimeInterval(uint32_t V);
    bool UseTimer() const { return FUseTimer; }
    void SetUseTimer(bool V) { FUseTimer = V; }
    // At the end of the data, start again from its first byte instead of
    // ending (sources that seek only).
    bool RepeatFile() const { return FRepeatFile; }
    void SetRepeatFile(bool V) { FRepeatFile = V; }
    const TBufferReadyEvent& OnBufferReady() const { return FOnBufferReady; }
    void SetOnBufferReady(TBufferReadyEvent V) { FOnBufferReady = std::move(V); }
    const TEOFReachedEvent& OnEOFReached() const { return FOnEOFReached; }
    void SetOnEOFReached(TEOFReachedEvent V) { FOnEOFReached = std::move(V); }
    bool KeepMetadata() const { return FKeepMetadata; }
    void SetKeepMetadata(bool V) { FKeepMetadata = V; }
    uint64_t MetadataLimit() const { return FMetadataLimit; }
    void SetMetadataLimit(uint64_t V) { FMetadataLimit = V; }

    // True when Filename is open: a regular file, a FIFO, or standard input
    // for "-". A missing or unreadable file, a folder or device, or a file
    // that this program holds open for writing gives false.
    bool Open();
    // Reads from Source instead of a named file (tests, fuzzers); false for none.
    bool OpenSource(std::unique_ptr<TByteSource> Source);
    // HeaderResult::Ok or the refusal. RIFF chunks are walked while their
    // headers lie within the RIFF size, skipping the pad byte after an
    // odd-sized chunk and the rest of a format chunk longer than 16. A stream
    // is read once, front to back.
    int32_t ReadHeader();
    // Bytes placed in Buffer() (a short last block; the rest of the block is
    // zeroed). Whole frames, but for a stated size that ends inside a frame. 0 at the end of the
    // data, which also raises OnEOFReached. OnBufferReady is raised every call.
    uint32_t ReadBlock();
    void Close();
    void Stop() { FTimerActive = false; }
    // FramesPerBlock = SampleRate * TimeInterval / 1000, BytesPerBlock =
    // FramesPerBlock * BlockAlign, never more than BufferSize (whole frames).
    void UpdateBlockSize();

    bool IsOpen() const { return FSource != nullptr; }
    // False for a pipe: read once, no repeat.
    bool Seekable() const { return FSource && FSource->Seekable(); }
    bool TimerActive() const { return FTimerActive; }
    // errno of the last failed Open.
    int LastError() const { return FLastError; }

    const THeaderImage& HeaderImage() const { return FHeaderImage; }
    // Its size saturates at 0xFFFFFFFF; DataBytes() has the whole size.
    const TDataHeader& DataHeader() const { return FDataHeader; }
    uint16_t FormatTag() const { return FFormatTag; }
    uint16_t Channels() const { return FChannels; }
    uint32_t SampleRate() const { return FSampleRate; }
    uint16_t BlockAlign() const { return FBlockAlign; }
    uint16_t BitsPerSample() const { return FBitsPerSample; }
    // Format chunk size as the file states it (HeaderImage says 16).
    uint32_t FmtChunkSize() const { return FFmtChunkSize; }
    uint32_t FramesPerBlock() const { return FFramesPerBlock; }
    uint32_t BytesPerBlock() const { return FBytesPerBlock; }
    // Data bytes not yet handed out; UnknownSize while a stream's length is unknown.
    uint64_t BytesLeft() const { return FBytesLeft; }
    // Sample bytes of the whole data, or UnknownSize ("until the end").
    uint64_t DataBytes() const { return FDataBytes; }
    int64_t DataStart() const { return FDataStart; }
    const uint8_t* Buffer() const { return FBuffer; }

    TContainer Container() const { return FContainer; }
    // The parsed header as one description: the format fields above, the
    // container width from BlockAlign, and the frames DataBytes() states.
    TAudioFormat Format() const;
    const TMetadata& Metadata() const { return FMetadata; }
    // Why the last ReadHeader refused a FLAC stream, or what a refusal for
    // metadata was; empty otherwise. To follow the file name in parentheses.
    const std::string& HeaderDetail() const { return FHeaderDetail; }
    // FLAC: the data has been read to its end and the stored MD5 is not that
    // of the decoded audio (false when the stream stores none).
    bool Md5Mismatch() const { return FMd5Mismatch; }
    // The MD5 of the data chunk's audio a WAV file states in an "md5 " (or
    // "MD5 ") chunk of 16 bytes, kept whatever KeepMetadata; empty without one.
    // A stream's chunk behind the data is known at the end of the data.
    const std::vector<uint8_t>& StoredDataMd5() const { return FStoredDataMd5; }
    // The data ended before the size the header states (see above).
    bool EndedEarly() const { return FEndedEarly; }
    // Empty, or why the data could not be read as the header states: a FLAC
    // decode error (the data stops there), a read error of the source, or a
    // stream's metadata behind the data past the limit. Without the file
    // name. Data that merely ends early is EndedEarly(), not an error.
    const std::string& ReadError() const { return FReadError; }

private:
    // The container modules fill the header's fields and hand out the data.
    friend class TRiffReader;
    friend class TFlacReader;

    bool GoTo(uint64_t Position);
    int32_t ParseHeader();
    int32_t ParseFlac(uint64_t Base, bool MarkerRead);
    int32_t SkipId3();
    void EndOfData();
    bool Rewind();
    void SetData(uint64_t Bytes);
    void ResetHeader();
    void FitBlock();

    std::string FFilename;
    uint32_t FTimeInterval = 100;
    bool FUseTimer = false;
    bool FRepeatFile = false;
    bool FTimerActive = false;
    bool FKeepMetadata = true;
    uint64_t FMetadataLimit = DefaultMetadataLimit;
    TBufferReadyEvent FOnBufferReady;
    TEOFReachedEvent FOnEOFReached;
    std::unique_ptr<TByteSource> FSource;
    // The module of the probed container, from ReadHeader on.
    std::unique_ptr<TContainerReader> FReader;
    int FLastError = 0;

    THeaderImage FHeaderImage{};
    TDataHeader FDataHeader{};
    uint16_t FFormatTag = 0;
    uint16_t FChannels = 0;
    uint32_t FSampleRate = 0;
    uint16_t FBlockAlign = 0;
    uint16_t FBitsPerSample = 0;
    uint32_t FFmtChunkSize = 0;
    uint32_t FFramesPerBlock = 0;
    uint32_t FBytesPerBlock = 0;
    bool FBlockTooLarge = false;
    uint64_t FBytesLeft = 0;
    uint64_t FDataBytes = 0;
    int64_t FDataStart = 0;
    TContainer FContainer = TContainer::Wav;
    TMetadata FMetadata;
    uint64_t FMetadataKept = 0;
    std::string FHeaderDetail;
    std::string FReadError;
    bool FMd5Mismatch = false;
    std::vector<uint8_t> FStoredDataMd5;
    bool FEndedEarly = false;
    // Bytes delivered since the data was last started; a rewind over data
    // that delivered nothing would only spin.
    uint64_t FDeliveredThisPass = 0;
    uint8_t FBuffer[BufferSize] = {};
};
