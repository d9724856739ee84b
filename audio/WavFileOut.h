#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "FileHandle.h"
#include "WavHeader.h"

// Writes a WAV file: a 44-byte header from HeaderImage and DataHeader, then the
// blocks the caller puts in Buffer(), then a 0 pad byte when the data size is
// odd (RIFF chunks are word-aligned). Order: OpenFile; fill HeaderImage() and
// DataHeader(); WriteHeader, WriteDataHeader; per block fill Buffer() and
// WriteBlock(n) (first check CanAppend(n)); at the end SetFinalSizes (which
// also writes the pad byte), WriteHeader, WriteDataHeader; Close.
//
// The output always holds exactly 16 bytes of format fields, so WriteHeader
// stores a format chunk size of 16 whatever HeaderImage held there.
//
// Any write that stores fewer bytes than asked, and any block refused for the
// 4 GiB limit, sets WriteFailed() with the errno in LastError() (ENOSPC, EFBIG,
// ...). HeaderBytes and DataBytesWritten count only what reached the file.
class TWavFileOut {
public:
    static constexpr uint32_t BufferSize = WavHeader::BufferSize;
    static constexpr uint32_t MinInterval = 10;
    static constexpr uint32_t MaxInterval = 500;
    static constexpr uint32_t HeaderSize = 44;
    // Largest data size whose RIFF size (36 + data + pad byte) still fits 32
    // bits. Even, so that any size up to it leaves room for the pad.
    static constexpr int64_t MaxDataBytes = int64_t{0xFFFFFFFF} - (HeaderSize - 8) - 1;

    TWavFileOut();
    TWavFileOut(const TWavFileOut&) = delete;
    TWavFileOut& operator=(const TWavFileOut&) = delete;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& V) { FFilename = V; }
    // Milliseconds per block, clamped to 10..500; reruns UpdateBlockSize.
    uint32_t TimerInterval() const { return FTimerInterval; }
    void SetTimerInterval(uint32_t V);
    bool UseTimer() const { return FUseTimer; }
    void SetUseTimer(bool V) { FUseTimer = V; }
    // Declared for symmetry with the reader; never raised.
    const TBufferReadyEvent& OnBufferReady() const { return FOnBufferReady; }
    void SetOnBufferReady(TBufferReadyEvent V) { FOnBufferReady = std::move(V); }
    // Raised after every WriteBlock with the bytes actually written.
    const TBufferWrittenEvent& OnBufferWritten() const { return FOnBufferWritten; }
    void SetOnBufferWritten(TBufferWrittenEvent V) { FOnBufferWritten = std::move(V); }

    // Creates (or empties) Name and makes it Filename. False for an empty name
    // (nothing changes) or a file that cannot be created, including one this
    // program holds open for reading: that file is left untouched.
    bool OpenFile(const std::string& Name);
    // Writes HeaderImage at offset 0; HeaderBytes := 36. False unless all 36
    // bytes were written.
    bool WriteHeader();
    // Writes DataHeader at the current position; HeaderBytes += 8.
    bool WriteDataHeader();
    // Appends the first Count bytes of Buffer(); returns the bytes written,
    // which DataBytesWritten adds. Count outside 0..BufferSize, or a Count that
    // would take the data past MaxDataBytes, writes nothing and fails.
    int32_t WriteBlock(int32_t Count);
    // Ends the data: after an odd DataBytesWritten a 0 pad byte goes right
    // behind it. Then the final sizes: RIFF size := HeaderBytes +
    // DataBytesWritten + pad - 8, data size := DataBytesWritten (the pad is not
    // data). False (records unchanged, nothing written) if they do not fit;
    // false with WriteFailed() if the pad cannot be written, the RIFF size then
    // counting only what is in the file.
    bool SetFinalSizes();
    // True while Count more data bytes keep both sizes within 32 bits.
    bool CanAppend(uint64_t Count) const {
        return Count <= static_cast<uint64_t>(MaxDataBytes - FDataBytesWritten);
    }
    void Close();
    void Stop() { FTimerActive = false; }
    // BytesPerBlock from HeaderImage's sample rate and block align, at most BufferSize.
    void UpdateBlockSize();

    bool IsOpen() const { return FFile.IsOpen(); }
    // False for a pipe or FIFO, whose header cannot be rewritten at the end.
    bool Seekable() const { return FFile.Seekable(); }
    bool TimerActive() const { return FTimerActive; }
    bool WriteFailed() const { return FWriteFailed; }
    int LastError() const { return FLastError; }

    THeaderImage& HeaderImage() { return FHeaderImage; }
    const THeaderImage& HeaderImage() const { return FHeaderImage; }
    TDataHeader& DataHeader() { return FDataHeader; }
    const TDataHeader& DataHeader() const { return FDataHeader; }
    uint32_t BytesPerBlock() const { return FBytesPerBlock; }
    int32_t HeaderBytes() const { return FHeaderBytes; }
    // 64-bit: the format allows nearly 4 GiB of data.
    int64_t DataBytesWritten() const { return FDataBytesWritten; }
    uint8_t* Buffer() { return FBuffer; }
    const uint8_t* Buffer() const { return FBuffer; }

private:
    bool WriteRecord(const uint8_t* Data, uint32_t Count);
    bool WritePad();
    void Fail(int Error);

    std::string FFilename = "ostrelout.wav";
    uint32_t FTimerInterval = 100;
    bool FUseTimer = false;
    bool FTimerActive = false;
    TBufferReadyEvent FOnBufferReady;
    TBufferWrittenEvent FOnBufferWritten;
    TFileHandle FFile;

    THeaderImage FHeaderImage = WavHeader::TemplateHeaderImage;
    TDataHeader FDataHeader = WavHeader::TemplateDataHeader;
    uint32_t FBytesPerBlock = 0;
    bool FBlockTooLarge = false;
    int32_t FHeaderBytes = 0;
    int64_t FDataBytesWritten = 0;
    bool FWriteFailed = false;
    int FLastError = 0;
    uint8_t FBuffer[BufferSize] = {};
};
