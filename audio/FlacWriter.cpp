#include "FlacWriter.h"

#include <cerrno>

#include "FlacEncoder.h"

TFlacWriter::TFlacWriter(TWavFileOut& Out) : FOut(Out) {}

TFlacWriter::~TFlacWriter() = default;

bool TFlacWriter::Begin() {
    const uint32_t Align = FOut.FFormat.BlockAlign();
    TAudioFormat Format = FOut.Format();
    Format.Frames = FOut.FPlannedDataBytes != TWavFileOut::UnknownSize && Align != 0
                        ? (FOut.FPlannedDataBytes + Align - 1) / Align
                        : TAudioFormat::UnknownFrames;
    FEncoder = std::make_unique<TFlacEncoder>(FOut.FFile);
    FBegunBlocks = OutputFlacBlocks(FOut.FMetadata, Format, FOut.FPlannedDataBytes, FOut.Record());
    if (FEncoder->Begin(Format, FBegunBlocks))
        return true;
    FOut.FErrorText = FEncoder->ErrorText();
    FOut.Fail(FEncoder->LastError());
    FEncoder.reset();
    return false;
}

bool TFlacWriter::End() {
    if (!FEncoder) {
        FOut.Fail(EBADF);
        return false;
    }
    const uint64_t Frames = FEncoder->Frames();
    const bool Ok = FEncoder->Finish();
    const uint32_t Align = FOut.FFormat.BlockAlign();
    if (!Ok) {
        FOut.FErrorText = FEncoder->ErrorText();
        FOut.Fail(FEncoder->LastError());
        // What a file whose write failed holds: its whole frames, which may
        // be more or fewer than the blocks it took.
        if (!FOut.FStream)
            FOut.FDataBytesWritten = static_cast<int64_t>(FEncoder->FramesInFile() * Align);
    }
    // What the file holds is told anew when it changed since the header went
    // (a partial output, the loudness measured, the data's size in the WAV
    // chunks); a pipe keeps the header it was sent.
    if (!FOut.FStream) {
        const auto Now =
            OutputFlacBlocks(FOut.FMetadata, FOut.Format(),
                             static_cast<uint64_t>(FOut.FDataBytesWritten), FOut.Record());
        if (Now != FBegunBlocks)
            FEncoder->RewriteMetadata(Now);
    }
    if (FOut.FStream && FOut.FPlannedDataBytes != TWavFileOut::UnknownSize && Align != 0)
        FOut.FSentHeaderWrong = Frames != (FOut.FPlannedDataBytes + Align - 1) / Align;
    FEncoder.reset();
    return Ok && !FOut.FSentHeaderWrong;
}

int32_t TFlacWriter::Write(const uint8_t* Bytes, int32_t Count) {
    if (!FEncoder) {
        FOut.Fail(EBADF);
        return 0;
    }
    if (FEncoder->Write(Bytes, static_cast<uint32_t>(Count)))
        return Count;
    FOut.FErrorText = FEncoder->ErrorText();
    FOut.Fail(FEncoder->LastError());
    return 0;
}

void TFlacWriter::Close() {
    if (FEncoder) {
        FEncoder->Finish();
        FEncoder.reset();
    }
}
