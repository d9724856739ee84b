/*
 * Implements the writer's front door. It keeps the run's state: header and data bytes that reached
 * the file, the first failure's errno, and whether an output has begun. Writes go to the container
 * module that BeginData picks, or, in the plain 44-byte layout, straight into the file. SetFormat
 * mirrors the format into HeaderImage and resizes blocks. OpenFile clears the previous run before
 * a new file is created.
 */
#include "WavFileOut.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FlacEncoder.h"
#include "FlacWriter.h"
#include "RiffWriter.h"

using namespace WavHeader;

TWavFileOut::TWavFileOut() = default;

TWavFileOut::~TWavFileOut() {
    Close();
}

void TWavFileOut::SetTimerInterval(uint32_t V) {
    FTimerInterval = std::clamp(V, MinInterval, MaxInterval);
    UpdateBlockSize();
}

TAudioFormat TWavFileOut::Format() const {
    TAudioFormat F = FFormat;
    F.Container = FContainer;
    return F;
}

void TWavFileOut::SetFormat(const TAudioFormat& V) {
    FFormat = V;
    uint8_t* H = FHeaderImage.data();
    Put16(H + FormatTagOfs, V.Tag());
    Put16(H + ChannelsOfs, static_cast<uint16_t>(V.Channels));
    Put32(H + SampleRateOfs, V.SampleRate);
    Put32(H + ByteRateOfs, V.ByteRate());
    Put16(H + BlockAlignOfs, static_cast<uint16_t>(V.BlockAlign()));
    Put16(H + BitsPerSampleOfs, static_cast<uint16_t>(V.ValidBits));
    UpdateBlockSize();
}

void TWavFileOut::UpdateBlockSize() {
    FBlockTooLarge = false;
    const uint32_t Rate = FFormat.SampleRate;
    const uint32_t Align = FFormat.BlockAlign();
    // With no sample rate there is no block to size, so the block is left empty.
    if (Rate == 0) {
        FBytesPerBlock = 0;
        return;
    }
    // BlockFrames caps to whole frames that fit BufferSize; e.g. 48000 Hz, 100 ms, align 4 gives
    // 4800 frames, so 19200 bytes.
    FBytesPerBlock = BlockFrames(Rate, FTimerInterval, Align, FBlockTooLarge) * Align;
}

void TWavFileOut::ResetRun() {
    FHeaderBytes = 0;
    FDataBytesWritten = 0;
    FWriteFailed = false;
    FLastError = 0;
    FBegun = false;
    FSentHeaderWrong = false;
    FErrorText.clear();
}

bool TWavFileOut::OpenFile(const std::string& Name) {
    if (Name.empty())
        return false;
    FFilename = Name;
    // Any previous output is closed before the counters and error state are cleared for the new
    // file.
    Close();
    ResetRun();
    if (!FFile.Create(Name)) {
        FLastError = FFile.LastError();
        return false;
    }
    return true;
}

void TWavFileOut::Close() {
    if (FWriter) {
        FWriter->Close();
        FWriter.reset();
    }
    if (!FFile.IsOpen())
        return;
    if (FTimerActive)
        Stop();
    FFile.Close();
}

void TWavFileOut::Fail(int Error) {
    // The first failure is the reason: what fails after it follows from it.
    if (!FWriteFailed)
        FLastError = Error;
    FWriteFailed = true;
}

bool TWavFileOut::WriteRecord(const uint8_t* Data, size_t Count) {
    if (FFile.Write(Data, Count) == Count)
        return true;
    Fail(FFile.LastError());
    return false;
}

std::string TWavFileOut::FormatRefusal(const TAudioFormat& Format) {
    if (Format.Container == TContainer::Flac)
        return TFlacEncoder::FormatRefusal(Format);
    if (Format.IsFloat() && Format.ValidBits != 32)
        return "Error: A float output holds 32-bit samples, not " +
               std::to_string(Format.ValidBits) + "-bit ones";
    if (Format.Encoding != TSampleEncoding::Integer && !Format.IsFloat())
        return "Error: Not supported audio format " + std::to_string(Format.Tag());
    return {};
}

bool TWavFileOut::BeginData() {
    FErrorText = FormatRefusal(Format());
    if (!FErrorText.empty())
        return false;
    if (!FFile.IsOpen()) {
        Fail(EBADF);
        return false;
    }
    FBegun = true;
    FStream = !FFile.Seekable();
    FSentHeaderWrong = false;
    UpdateBlockSize();
    // Halves the interval until a block fits; e.g. 192000 Hz, 8-byte frames, 500 ms is 768000
    // bytes, then 250 and 125 ms are still too large, and 62 ms gives 95232. At MinInterval,
    // BlockFrames has already capped the block.
    while (FBlockTooLarge && FTimerInterval > MinInterval)
        SetTimerInterval(FTimerInterval / 2);
    if (FContainer == TContainer::Flac)
        FWriter = std::make_unique<TFlacWriter>(*this);
    else
        FWriter = std::make_unique<TRiffWriter>(*this);
    return FWriter->Begin();
}

int32_t TWavFileOut::WriteBlock(int32_t Count) {
    int32_t Written = 0;
    // On any refusal Written stays 0, yet OnBufferWritten still fires with 0 and the counters do
    // not move.
    if (Count < 0 || Count > static_cast<int32_t>(BufferSize))
        Fail(EINVAL);
    else if (!FFile.IsOpen())
        Fail(EBADF);
    else if (!CanAppend(static_cast<uint64_t>(Count)))
        Fail(EFBIG);
    else
        Written = FWriter ? FWriter->Write(FBuffer, Count) : WriteData(FBuffer, Count);
    if (FOnBufferWritten)
        FOnBufferWritten(FBuffer, static_cast<uint32_t>(Written));
    // A short write adds only the bytes that reached the file.
    FDataBytesWritten += Written;
    return Written;
}

// The plain layout's and a WAV output's samples go into the file as they are.
int32_t TWavFileOut::WriteData(const uint8_t* Bytes, int32_t Count) {
    const auto Written = static_cast<int32_t>(FFile.Write(Bytes, static_cast<size_t>(Count)));
    if (Written != Count)
        Fail(FFile.LastError());
    return Written;
}

bool TWavFileOut::EndData() {
    if (!FBegun || !FWriter) {
        Fail(EBADF);
        return false;
    }
    return FWriter->End();
}

// At its place behind the data, so that a second call writes the same byte
// again; a pipe takes it where it stands.
bool TWavFileOut::WritePad() {
    static constexpr uint8_t Zero = 0;
    if (!FFile.Seekable())
        return WriteRecord(&Zero, 1);
    // Header plus data is the offset just behind the samples; e.g. 44 + 1001 puts the pad at 1045.
    if (!FFile.Seek(FHeaderBytes + FDataBytesWritten)) {
        Fail(FFile.LastError());
        return false;
    }
    return WriteRecord(&Zero, 1);
}

bool TWavFileOut::WriteHeader() {
    Put32(FHeaderImage.data() + FmtSizeOfs, 16);
    // A pipe cannot seek, but its first header needs no seek either.
    const bool AtStart = FHeaderBytes == 0 && FDataBytesWritten == 0 && !FFile.Seekable();
    // The ternary binds after ||: the header is written when at the start or when Seek(0)
    // succeeds; otherwise the errno is recorded and nothing is written.
    const bool Ok = AtStart || FFile.Seek(0) ? WriteRecord(FHeaderImage.data(), FHeaderImage.size())
                                             : (Fail(FFile.LastError()), false);
    FHeaderBytes = static_cast<int64_t>(FHeaderImage.size());
    UpdateBlockSize();
    while (FBlockTooLarge && FTimerInterval > MinInterval)
        SetTimerInterval(FTimerInterval / 2);
    return Ok;
}

bool TWavFileOut::WriteDataHeader() {
    const bool Ok = WriteRecord(FDataHeader.data(), FDataHeader.size());
    FHeaderBytes += static_cast<int64_t>(FDataHeader.size());
    return Ok;
}

bool TWavFileOut::SetFinalSizes() {
    // Odd data needs one pad byte, which the RIFF size counts; e.g. header 44 and data 1001 give
    // RIFF size 44 + 1001 + 1 - 8 = 1038.
    const int64_t Pad = FDataBytesWritten & 1;
    const int64_t RiffSize = FHeaderBytes + FDataBytesWritten + Pad - 8;
    // Out-of-range sizes return before anything is written or the records change.
    if (RiffSize < 0 || RiffSize > int64_t{0xFFFFFFFF} || FDataBytesWritten > MaxDataBytes)
        return false;
    const bool Ok = Pad == 0 || WritePad();
    // If the pad could not be written, the RIFF size leaves it out (1037 in the example), so it
    // states only what is in the file.
    Put32(FHeaderImage.data() + RiffSizeOfs, static_cast<uint32_t>(Ok ? RiffSize : RiffSize - Pad));
    Put32(FDataHeader.data() + DataSizeOfs, static_cast<uint32_t>(FDataBytesWritten));
    return Ok;
}
