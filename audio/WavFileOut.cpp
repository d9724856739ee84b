#include "WavFileOut.h"

#include <algorithm>
#include <cerrno>

using namespace WavHeader;

TWavFileOut::TWavFileOut() = default;

void TWavFileOut::SetTimerInterval(uint32_t V) {
    FTimerInterval = std::clamp(V, MinInterval, MaxInterval);
    UpdateBlockSize();
}

void TWavFileOut::UpdateBlockSize() {
    FBlockTooLarge = false;
    const uint32_t Rate = Get32(FHeaderImage.data() + SampleRateOfs);
    const uint32_t Align = Get16(FHeaderImage.data() + BlockAlignOfs);
    if (Rate == 0) {
        FBytesPerBlock = 0;
        return;
    }
    FBytesPerBlock = BlockFrames(Rate, FTimerInterval, Align, FBlockTooLarge) * Align;
}

bool TWavFileOut::OpenFile(const std::string& Name) {
    if (Name.empty())
        return false;
    FFilename = Name;
    FHeaderBytes = 0;
    FDataBytesWritten = 0;
    FWriteFailed = false;
    FLastError = 0;
    Close();
    if (!FFile.Create(Name)) {
        FLastError = FFile.LastError();
        return false;
    }
    return true;
}

void TWavFileOut::Close() {
    if (!FFile.IsOpen())
        return;
    if (FTimerActive)
        Stop();
    FFile.Close();
}

void TWavFileOut::Fail(int Error) {
    FWriteFailed = true;
    FLastError = Error;
}

bool TWavFileOut::WriteRecord(const uint8_t* Data, uint32_t Count) {
    if (FFile.Write(Data, Count) == Count)
        return true;
    Fail(FFile.LastError());
    return false;
}

bool TWavFileOut::WriteHeader() {
    Put32(FHeaderImage.data() + FmtSizeOfs, 16);
    // A pipe cannot seek, but its first header needs no seek either.
    const bool AtStart = FHeaderBytes == 0 && FDataBytesWritten == 0 && !FFile.Seekable();
    const bool Ok = AtStart || FFile.Seek(0) ? WriteRecord(FHeaderImage.data(), FHeaderImage.size())
                                             : (Fail(FFile.LastError()), false);
    FHeaderBytes = static_cast<int32_t>(FHeaderImage.size());
    UpdateBlockSize();
    while (FBlockTooLarge && FTimerInterval > MinInterval)
        SetTimerInterval(FTimerInterval / 2);
    return Ok;
}

bool TWavFileOut::WriteDataHeader() {
    const bool Ok = WriteRecord(FDataHeader.data(), FDataHeader.size());
    FHeaderBytes += static_cast<int32_t>(FDataHeader.size());
    return Ok;
}

int32_t TWavFileOut::WriteBlock(int32_t Count) {
    int32_t Written = 0;
    if (Count < 0 || Count > static_cast<int32_t>(BufferSize))
        Fail(EINVAL);
    else if (!FFile.IsOpen())
        Fail(EBADF);
    else if (!CanAppend(static_cast<uint64_t>(Count)))
        Fail(EFBIG);
    else {
        const auto Want = static_cast<size_t>(Count);
        Written = static_cast<int32_t>(FFile.Write(FBuffer, Want));
        if (Written != Count)
            Fail(FFile.LastError());
    }
    if (FOnBufferWritten)
        FOnBufferWritten(FBuffer, static_cast<uint32_t>(Written));
    FDataBytesWritten += Written;
    return Written;
}

// At its place behind the data, so that a second call writes the same byte again.
bool TWavFileOut::WritePad() {
    static constexpr uint8_t Zero = 0;
    if (!FFile.Seek(int64_t{FHeaderBytes} + FDataBytesWritten)) {
        Fail(FFile.LastError());
        return false;
    }
    return WriteRecord(&Zero, 1);
}

bool TWavFileOut::SetFinalSizes() {
    const int64_t Pad = FDataBytesWritten & 1;
    const int64_t RiffSize = int64_t{FHeaderBytes} + FDataBytesWritten + Pad - 8;
    if (RiffSize < 0 || RiffSize > int64_t{0xFFFFFFFF} || FDataBytesWritten > MaxDataBytes)
        return false;
    const bool Ok = Pad == 0 || WritePad();
    Put32(FHeaderImage.data() + RiffSizeOfs, static_cast<uint32_t>(Ok ? RiffSize : RiffSize - Pad));
    Put32(FDataHeader.data() + DataSizeOfs, static_cast<uint32_t>(FDataBytesWritten));
    return Ok;
}
