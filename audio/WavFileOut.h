#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AudioFormat.h"
#include "ComponentEvents.h"
#include "FileHandle.h"
#include "Metadata.h"
#include "OutputMetadata.h"
#include "WavHeader.h"

class TContainerWriter;

// Writes the output of a run: a WAV file (upgraded in place to RF64 when it
// grows past the threshold) or a FLAC file, from the sample bytes the caller
// puts in Buffer() in WAV layout (interleaved little-endian PCM or float).
//
// The front door of the container modules (TRiffWriter, TFlacWriter), which
// BeginData picks by the container. A run's order: OpenFile; SetFormat; set
// the container, the metadata to keep, the coding history
// line and the planned data size; BeginData; per block fill Buffer() and WriteBlock(n); at the end
// (after SetMetadata again with the chunks an input stream only had behind
// its data) EndData; Close.
//
// The WAV layout: "RIFF" size "WAVE"; "JUNK" of 28 bytes, the room a "ds64"
// chunk needs (EBU Tech 3306); "fmt " of 16 bytes for integer PCM, or of 18
// with cbSize 0 for IEEE float followed by "fact" with the frame count; the
// kept chunks that stood before the input's data; "data"; the data and its
// pad byte; the kept chunks that stood behind the input's data. When the
// RIFF size passes Rf64Threshold(), the file becomes RF64: "RF64" with size
// 0xFFFFFFFF, the JUNK chunk turned into "ds64" with the 64-bit RIFF size,
// data size and frame count, data (and fact) sizes 0xFFFFFFFF. At or below it
// the file stays plain RIFF; the JUNK chunk stays.
//
// Chunks before the data that have changed when EndData comes (a partial
// output's coding history and cue points) are turned into JUNK chunks of
// their size, and their new form goes behind the data; a FLAC output's
// metadata is rewritten in its place (see TFlacEncoder::RewriteMetadata).
//
// An output that cannot seek (pipe, FIFO) gets its header once: with the
// exact sizes when the planned data size is known (EndData then fails with
// SentHeaderWrong() when the data that came differs), otherwise with
// 0xFFFFFFFF as its RIFF and data sizes, as streaming writers leave them.
// Behind the data it gets only the chunks its header counted (those known at
// BeginData), and behind data of unknown length nothing, not even the pad
// byte: a reader takes everything to the end for samples.
//
// A FLAC output (see TFlacEncoder) holds 16- or 24-bit integer samples; its
// STREAMINFO is completed at the end when the file can seek.
//
// The plain 44-byte layout of the program's test signals stays available
// through WriteHeader / WriteDataHeader / SetFinalSizes (which also writes
// the pad byte), with its 4 GiB limit (CanAppend).
//
// Any write that stores fewer bytes than asked sets WriteFailed() with the
// errno in LastError() (ENOSPC, EFBIG, ...). HeaderBytes and
// DataBytesWritten count only what reached the file.
class TWavFileOut {
public:
    static constexpr uint32_t BufferSize = WavHeader::BufferSize;
    static constexpr uint32_t MinInterval = 10;
    static constexpr uint32_t MaxInterval = 500;
    // The plain layout's header and its largest data size: one whose RIFF
    // size (36 + data + pad byte) still fits 32 bits. Even, so that any size
    // up to it leaves room for the pad.
    static constexpr uint32_t HeaderSize = 44;
    static constexpr int64_t MaxDataBytes = int64_t{0xFFFFFFFF} - (HeaderSize - 8) - 1;
    // A size not known before the end.
    static constexpr uint64_t UnknownSize = UINT64_MAX;
    static constexpr uint32_t Ds64Size = 28;
    // The largest RIFF size a plain RIFF file states: 0xFFFFFFFF is RF64's
    // and the streaming writers' mark.
    static constexpr uint64_t DefaultRf64Threshold = 0xFFFFFFFE;

    TWavFileOut();
    ~TWavFileOut();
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
    // Raised after every WriteBlock with the sample bytes actually taken (in
    // WAV layout, whatever the container): never header, pad or chunks.
    const TBufferWrittenEvent& OnBufferWritten() const { return FOnBufferWritten; }
    void SetOnBufferWritten(TBufferWrittenEvent V) { FOnBufferWritten = std::move(V); }

    // Wav (the default; Rf64 and Bw64 mean the same: the upgrade is the
    // writer's) or Flac. Container() is what the file is: Wav, Rf64 once the
    // header has been upgraded, or Flac.
    TContainer Container() const { return FContainer; }
    void SetContainer(TContainer V) { FContainer = V == TContainer::Flac ? V : TContainer::Wav; }
    uint64_t Rf64Threshold() const { return FRf64Threshold; }
    void SetRf64Threshold(uint64_t V) { FRf64Threshold = V; }
    // What the output keeps of its input's metadata, whatever the two
    // containers: OutputChunks for a WAV output, OutputFlacBlocks for a FLAC
    // one.
    const TMetadata& Metadata() const { return FMetadata; }
    void SetMetadata(TMetadata V) { FMetadata = std::move(V); }
    // An EBU R 98 line (without CR LF) appended to the output's bext (made
    // when there is none) and its CODING_HISTORY comment (FLAC). Empty:
    // nothing is added or made.
    const std::string& CodingHistory() const { return FCodingHistory; }
    void SetCodingHistory(std::string V) { FCodingHistory = std::move(V); }
    // The output's measured loudness for its bext, when it was measured; set
    // before EndData, it goes into a file that seeks.
    const std::optional<TBextLoudness>& Loudness() const { return FLoudness; }
    void SetLoudness(std::optional<TBextLoudness> V) { FLoudness = V; }
    // The run's own record (OwnRecord.h), written with the coding history.
    const std::string& OwnRecord() const { return FOwnRecord; }
    void SetOwnRecord(std::string V) { FOwnRecord = std::move(V); }
    TDecodeRecord Record() const { return {FCodingHistory, FLoudness, FOwnRecord}; }
    // The data bytes a complete run writes, or UnknownSize.
    uint64_t PlannedDataBytes() const { return FPlannedDataBytes; }
    void SetPlannedDataBytes(uint64_t V) { FPlannedDataBytes = V; }

    // What the output holds: encoding, bits, channels and rate (its
    // container is SetContainer's). Also the plain layout's format fields in
    // HeaderImage. Format() reports Container() with it.
    TAudioFormat Format() const;
    void SetFormat(const TAudioFormat& V);

    // Empty when Format's container can hold its samples; otherwise the text
    // for the user.
    static std::string FormatRefusal(const TAudioFormat& Format);

    // Creates (or empties) Name and makes it Filename. False for an empty name
    // (nothing changes) or a file that cannot be created, including one this
    // program holds open for reading: that file is left untouched.
    bool OpenFile(const std::string& Name);

    // Writes everything before the samples, from Format() and the settings
    // above. False (nothing written) for a format the
    // container refuses, see ErrorText(); false with WriteFailed() when the
    // file took less.
    bool BeginData();
    // Appends the first Count bytes of Buffer(); returns the bytes taken,
    // which DataBytesWritten adds. Count outside 0..BufferSize writes nothing
    // and fails; so does, in the plain layout, a Count past MaxDataBytes.
    int32_t WriteBlock(int32_t Count);
    // Ends the file: pad byte, the chunks behind the data, the final header
    // (RF64 above the threshold); a FLAC stream is finished. False with
    // WriteFailed() when a write failed (the header then describes what is in
    // the file), or with SentHeaderWrong().
    bool EndData();
    // BeginData has begun an output that EndData has to end.
    bool Begun() const { return FBegun; }
    // A pipe's header stated a size that the data did not reach or passed.
    bool SentHeaderWrong() const { return FSentHeaderWrong; }
    // Why BeginData refused, or what the FLAC encoder reported.
    const std::string& ErrorText() const { return FErrorText; }

    // The plain layout. WriteHeader writes HeaderImage at offset 0 (a format
    // chunk size of 16 whatever HeaderImage held there); HeaderBytes := 36.
    bool WriteHeader();
    // Writes DataHeader at the current position; HeaderBytes += 8.
    bool WriteDataHeader();
    // After an odd DataBytesWritten a 0 pad byte goes right behind the data.
    // Then the final sizes: RIFF size := HeaderBytes + DataBytesWritten + pad
    // - 8, data size := DataBytesWritten. False (records unchanged, nothing
    // written) if they do not fit; false with WriteFailed() if the pad cannot
    // be written, the RIFF size then counting only what is in the file.
    bool SetFinalSizes();
    // True while Count more data bytes keep the plain layout's sizes within
    // 32 bits; always true once BeginData has begun an output that grows to
    // RF64.
    bool CanAppend(uint64_t Count) const {
        return FBegun || Count <= static_cast<uint64_t>(MaxDataBytes - FDataBytesWritten);
    }

    // A FLAC stream left unfinished is finished first.
    void Close();
    void Stop() { FTimerActive = false; }
    // BytesPerBlock from the format's sample rate and block align, at most BufferSize.
    void UpdateBlockSize();

    bool IsOpen() const { return FFile.IsOpen(); }
    // False for a pipe or FIFO, whose header cannot be rewritten at the end.
    bool Seekable() const { return FFile.Seekable(); }
    bool TimerActive() const { return FTimerActive; }
    bool WriteFailed() const { return FWriteFailed; }
    int LastError() const { return FLastError; }

    // The plain layout's records (format fields from SetFormat); after
    // EndData the RIFF and data sizes hold the 32-bit values written.
    THeaderImage& HeaderImage() { return FHeaderImage; }
    const THeaderImage& HeaderImage() const { return FHeaderImage; }
    TDataHeader& DataHeader() { return FDataHeader; }
    const TDataHeader& DataHeader() const { return FDataHeader; }
    uint32_t BytesPerBlock() const { return FBytesPerBlock; }
    // Bytes before the samples (a WAV header with its kept chunks).
    int64_t HeaderBytes() const { return FHeaderBytes; }
    int64_t DataBytesWritten() const { return FDataBytesWritten; }
    uint8_t* Buffer() { return FBuffer; }
    const uint8_t* Buffer() const { return FBuffer; }

private:
    // The container modules write through the front door's file and records.
    friend class TRiffWriter;
    friend class TFlacWriter;

    bool WriteRecord(const uint8_t* Data, size_t Count);
    int32_t WriteData(const uint8_t* Bytes, int32_t Count);
    bool WritePad();
    void Fail(int Error);
    void ResetRun();

    std::string FFilename = "ostrelout.wav";
    uint32_t FTimerInterval = 100;
    bool FUseTimer = false;
    bool FTimerActive = false;
    TBufferReadyEvent FOnBufferReady;
    TBufferWrittenEvent FOnBufferWritten;
    TFileHandle FFile;

    TContainer FContainer = TContainer::Wav;
    uint64_t FRf64Threshold = DefaultRf64Threshold;
    TMetadata FMetadata;
    std::string FCodingHistory;
    std::optional<TBextLoudness> FLoudness;
    std::string FOwnRecord;
    uint64_t FPlannedDataBytes = UnknownSize;

    // One output from BeginData to EndData.
    bool FBegun = false;
    bool FStream = false; // the file cannot seek
    // The module of the container, from BeginData on.
    std::unique_ptr<TContainerWriter> FWriter;
    bool FSentHeaderWrong = false;
    std::string FErrorText;

    TAudioFormat FFormat = PcmFormat(WavHeader::TemplateSampleRate, 1, 16);
    THeaderImage FHeaderImage = WavHeader::TemplateHeaderImage;
    TDataHeader FDataHeader = WavHeader::TemplateDataHeader;
    uint32_t FBytesPerBlock = 0;
    bool FBlockTooLarge = false;
    int64_t FHeaderBytes = 0;
    int64_t FDataBytesWritten = 0;
    bool FWriteFailed = false;
    int FLastError = 0;
    uint8_t FBuffer[BufferSize] = {};
};
