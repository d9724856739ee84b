#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "FileHandle.h"
#include "WavHeader.h"

// Reads a WAV file: parses its header into HeaderImage/DataHeader and the format
// fields, then hands out the sample bytes block by block in Buffer().
// Order: SetFilename, Open, ReadHeader, ReadBlock until it returns 0, Close.
//
// HeaderImage is kept in the form the output will have: a format chunk size of
// 16 (the output carries exactly the 16 bytes of format fields) and, for
// WAVE_FORMAT_EXTENSIBLE with the integer-PCM or IEEE-float sub-format, format
// tag 1 or 3. FmtChunkSize() keeps the size the file states.
class TWavFileIn {
public:
    static constexpr uint32_t BufferSize = WavHeader::BufferSize;
    static constexpr uint32_t MinInterval = 10;
    static constexpr uint32_t MaxInterval = 500;

    TWavFileIn();
    TWavFileIn(const TWavFileIn&) = delete;
    TWavFileIn& operator=(const TWavFileIn&) = delete;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& V) { FFilename = V; }
    // Milliseconds per block, clamped to 10..500; reruns UpdateBlockSize.
    uint32_t TimeInterval() const { return FTimeInterval; }
    void SetTimeInterval(uint32_t V);
    bool UseTimer() const { return FUseTimer; }
    void SetUseTimer(bool V) { FUseTimer = V; }
    // At the end of the data, start again from its first byte instead of ending.
    bool RepeatFile() const { return FRepeatFile; }
    void SetRepeatFile(bool V) { FRepeatFile = V; }
    const TBufferReadyEvent& OnBufferReady() const { return FOnBufferReady; }
    void SetOnBufferReady(TBufferReadyEvent V) { FOnBufferReady = std::move(V); }
    const TEOFReachedEvent& OnEOFReached() const { return FOnEOFReached; }
    void SetOnEOFReached(TEOFReachedEvent V) { FOnEOFReached = std::move(V); }

    // True when Filename is open. A missing, unreadable or non-regular file, or
    // one that this program holds open for writing, gives false.
    bool Open();
    // 0, or -1 no "RIFF", -2 no "WAVE", -3 no "fmt " chunk, -4 no "data" chunk
    // after it. Chunks are walked within the RIFF size, skipping the pad byte
    // after an odd-sized chunk and the rest of a format chunk longer than 16.
    int32_t ReadHeader();
    // Bytes placed in Buffer() (a short last block; the rest of the block is
    // zeroed when the file ends before the data size). 0 at the end of the
    // data, which also raises OnEOFReached. OnBufferReady is raised every call.
    uint32_t ReadBlock();
    void Close();
    void Stop() { FTimerActive = false; }
    // FramesPerBlock = SampleRate * TimeInterval / 1000, BytesPerBlock =
    // FramesPerBlock * BlockAlign, never more than BufferSize (whole frames).
    void UpdateBlockSize();

    bool IsOpen() const { return FFile.IsOpen(); }
    bool TimerActive() const { return FTimerActive; }
    // errno of the last failed Open.
    int LastError() const { return FFile.LastError(); }

    const THeaderImage& HeaderImage() const { return FHeaderImage; }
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
    uint32_t BytesLeft() const { return FBytesLeft; }
    // Sample bytes of the whole data chunk, as the header states them.
    uint64_t DataBytes() const { return Get32DataSize(); }
    int64_t DataStart() const { return FDataStart; }
    const uint8_t* Buffer() const { return FBuffer; }

private:
    uint64_t Get32DataSize() const {
        return WavHeader::Get32(FDataHeader.data() + WavHeader::DataSizeOfs);
    }
    bool ReadAt(int64_t Position, uint8_t* Dst, uint32_t Count);
    bool FindChunk(uint64_t Start, const char* Id, uint64_t& Found, uint32_t& Size);
    int32_t ParseHeader();
    void ResetHeader();
    void FitBlock();

    std::string FFilename;
    uint32_t FTimeInterval = 100;
    bool FUseTimer = false;
    bool FRepeatFile = false;
    bool FTimerActive = false;
    TBufferReadyEvent FOnBufferReady;
    TEOFReachedEvent FOnEOFReached;
    TFileHandle FFile;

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
    uint32_t FBytesLeft = 0;
    int64_t FDataStart = 0;
    // Bytes delivered since the data was last started; a rewind over data
    // that delivered nothing would only spin.
    uint64_t FDeliveredThisPass = 0;
    uint8_t FBuffer[BufferSize] = {};
};
