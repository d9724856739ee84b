/*
 * Packs double signals into WAV bytes, whole in memory or piece by piece through TWavFileOut, both
 * through PackFrames, which copies at most 4096 frames, pads a short Right with zeros and calls
 * PackBlock. The writer takes Open, any number of Append calls, then Close: a seekable file gets
 * its real sizes at Close, a pipe its only header at Open.
 */
#include "SignalWav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "SampleConversion.h"

using namespace WavHeader;

namespace {

// Packs the frames from First on into Buffer, at most as many as fit; returns
// the bytes used.
uint32_t PackFrames(const TAudioFormat& F, const std::vector<double>& Left,
                    const std::vector<double>& Right, size_t First, uint8_t* Buffer,
                    uint32_t BufferBytes, uint64_t& Clipped) {
    constexpr uint32_t Chunk = 4096;
    double l[Chunk], r[Chunk];
    const uint32_t align = F.BlockAlign();
    // The least of frames left, frames that fit the buffer and the chunk: 16-bit stereo in 1 MiB
    // fits 262144 frames, so 4096 frames (16384 bytes) go in one call.
    const auto frames = static_cast<uint32_t>(
        std::min<size_t>({Left.size() - First, BufferBytes / align, size_t{Chunk}}));
    for (uint32_t i = 0; i < frames; ++i) {
        l[i] = Left[First + i];
        r[i] = First + i < Right.size() ? Right[First + i] : 0.0;
    }
    const TPackResult p = PackBlock(SampleFormatOf(F), l, F.Channels == 2 ? r : nullptr, Buffer,
                                    frames * align, frames);
    // A test signal at 0 dBFS touches full scale: +1.0 is stored as the
    // largest code, one step short of it, and is no clipping. Only values
    // beyond full scale count.
    if (p.Clipped > 0) {
        // Recounted by magnitude: +1.0, which PackBlock counts, adds nothing here, nor does a
        // value under 1.0 that single precision rounds up to it. Float formats skip this loop, as
        // PackBlock counts none for them.
        for (uint32_t i = 0; i < frames; ++i) {
            Clipped += std::fabs(l[i]) > 1.0;
            if (F.Channels == 2)
                Clipped += std::fabs(r[i]) > 1.0;
        }
    }
    return frames * align;
}

} // namespace

void FillWavHeader(const TAudioFormat& F, uint32_t DataBytes, THeaderImage& Header,
                   TDataHeader& Data) {
    Header = TemplateHeaderImage;
    Data = TemplateDataHeader;
    // An odd data size adds its pad byte: 1001 data bytes give 36 + 1001 + 1 = 1038.
    Put32(Header.data() + RiffSizeOfs, 36 + DataBytes + (DataBytes & 1));
    Put16(Header.data() + FormatTagOfs, F.Tag());
    Put16(Header.data() + ChannelsOfs, static_cast<uint16_t>(F.Channels));
    Put32(Header.data() + SampleRateOfs, F.SampleRate);
    Put32(Header.data() + ByteRateOfs, F.ByteRate());
    Put16(Header.data() + BlockAlignOfs, static_cast<uint16_t>(F.BlockAlign()));
    // The valid bits, not the container width.
    Put16(Header.data() + BitsPerSampleOfs, static_cast<uint16_t>(F.ValidBits));
    Put32(Data.data() + DataSizeOfs, DataBytes);
}

std::vector<uint8_t> SignalWavBytes(const TAudioFormat& F, const std::vector<double>& Left,
                                    const std::vector<double>& Right, uint64_t* Clipped) {
    const size_t dataBytes = Left.size() * F.BlockAlign();
    THeaderImage header;
    TDataHeader data;
    FillWavHeader(F, static_cast<uint32_t>(dataBytes), header, data);
    // Zero-filled, so the pad byte after odd data is already 0.
    std::vector<uint8_t> out(header.size() + data.size() + dataBytes + (dataBytes & 1), 0);
    std::memcpy(out.data(), header.data(), header.size());
    std::memcpy(out.data() + header.size(), data.data(), data.size());
    uint64_t clipped = 0;
    uint8_t* at = out.data() + header.size() + data.size();
    for (size_t frame = 0; frame < Left.size();) {
        const uint32_t bytes = PackFrames(F, Left, Right, frame, at, 1u << 20, clipped);
        at += bytes;
        frame += bytes / F.BlockAlign();
    }
    if (Clipped)
        *Clipped = clipped;
    return out;
}

bool TSignalWavWriter::Open(const std::string& Path, const TAudioFormat& F,
                            uint64_t PlannedFrames) {
    FFormat = F;
    FResult = {};
    FFramesGiven = 0;
    FPlannedFrames = PlannedFrames;
    if (!FOut.OpenFile(Path)) {
        // ENOENT is the error when the writer reports none.
        FResult.Error = FOut.LastError() ? FOut.LastError() : ENOENT;
        return false;
    }
    FStream = !FOut.Seekable();
    const uint64_t planned =
        PlannedFrames == UnknownFrames ? TWavFileOut::UnknownSize : PlannedFrames * F.BlockAlign();
    // A plan beyond the data size field is treated as unknown.
    const bool known = planned <= static_cast<uint64_t>(TWavFileOut::MaxDataBytes);
    FOut.SetFormat(F);
    // A seekable file gets 0 sizes now and its real ones at Close; a stream with a known plan gets
    // them now.
    FillWavHeader(F, FStream && known ? static_cast<uint32_t>(planned) : 0, FOut.HeaderImage(),
                  FOut.DataHeader());
    if (FStream && !known) {
        // Its sizes are never written again: "to the end".
        constexpr uint32_t ToTheEnd = 0xFFFFFFFF;
        Put32(FOut.HeaderImage().data() + RiffSizeOfs, ToTheEnd);
        Put32(FOut.DataHeader().data() + DataSizeOfs, ToTheEnd);
        // So Close checks no frame count and sets no sizes for this stream.
        FPlannedFrames = UnknownFrames;
    }
    FOut.WriteHeader();
    FOut.WriteDataHeader();
    return !FOut.WriteFailed();
}

bool TSignalWavWriter::Append(const std::vector<double>& Left, const std::vector<double>& Right) {
    // Counted before writing, so frames a failed write leaves out fail Close's byte check.
    FFramesGiven += static_cast<int64_t>(Left.size());
    for (size_t frame = 0; frame < Left.size() && !FOut.WriteFailed();) {
        const uint32_t bytes = PackFrames(FFormat, Left, Right, frame, FOut.Buffer(),
                                          TWavFileOut::BufferSize, FResult.Clipped);
        // A block the file can no longer take ends Append with EFBIG before it is written.
        if (!FOut.CanAppend(bytes)) {
            FResult.Error = EFBIG;
            return false;
        }
        if (FOut.WriteBlock(static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
            break;
        frame += bytes / FFormat.BlockAlign();
    }
    return !FOut.WriteFailed() && FResult.Error == 0;
}

TSignalWavResult TSignalWavWriter::Close() {
    if (!FOut.IsOpen())
        return FResult;
    // Every frame given must have reached the file.
    bool ok = !FOut.WriteFailed() && FResult.Error == 0 &&
              FOut.DataBytesWritten() == FFramesGiven * FFormat.BlockAlign();
    if (FStream) {
        // The header went first and stays: the data must be what it said.
        if (FPlannedFrames != UnknownFrames) {
            // The stream's header already promised the planned count; any other count fails.
            ok = ok && static_cast<uint64_t>(FFramesGiven) == FPlannedFrames;
            ok = ok && FOut.SetFinalSizes();
        }
        if (!ok && FResult.Error == 0)
            FResult.Error = FOut.LastError() ? FOut.LastError() : EIO;
        FOut.Close();
        return FResult;
    }
    // Each call comes before && ok, so the sizes and both headers are still written after an
    // earlier failure.
    ok = FOut.SetFinalSizes() && ok;
    ok = FOut.WriteHeader() && ok;
    ok = FOut.WriteDataHeader() && ok;
    if (!ok && FResult.Error == 0)
        FResult.Error = FOut.LastError() ? FOut.LastError() : EIO;
    FOut.Close();
    return FResult;
}

TSignalWavResult WriteSignalWav(const std::string& Path, const TAudioFormat& F,
                                const std::vector<double>& Left, const std::vector<double>& Right) {
    TSignalWavWriter w;
    // Without a plan, a pipe gets the to-the-end sizes.
    if (w.Open(Path, F))
        w.Append(Left, Right);
    return w.Close();
}
