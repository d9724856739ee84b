/*
 * Reads a FLAC input for TWavFileIn. ReadHeader opens a TFlacDecoder at the stream's start and
 * fills the input's format, metadata and data size from it. It also builds the header image a WAV
 * file of the same audio would have. Read then hands out decoded whole frames, and EndOfData and
 * TakeDecoderError turn the decoder's state into the input's early end, read error or MD5
 * mismatch. ReadHeader must run first, since the other methods use the decoder it makes.
 */
#include "FlacReader.h"

#include "OutputMetadata.h"

#include <algorithm>
#include <cstring>

#include "FlacDecoder.h"
#include "HeaderResult.h"

using namespace WavHeader;

TFlacReader::TFlacReader(TWavFileIn& In, uint64_t Base, bool MarkerRead)
    : FIn(In), FBase(Base), FMarkerRead(MarkerRead) {}

TFlacReader::~TFlacReader() = default;

int32_t TFlacReader::ReadHeader() {
    TByteSource& Source = *FIn.FSource;
    if (Source.Seekable()) {
        if (!Source.Seek(FBase))
            return HeaderResult::BadFlac;
        // Seeking back to Base puts the marker ahead of the decoder again, so it reads the marker
        // itself whatever the probe took.
        FMarkerRead = false;
    }
    FIn.FContainer = TContainer::Flac;
    FDecoder = std::make_unique<TFlacDecoder>(Source, FBase, FMarkerRead);
    switch (FDecoder->Open(FIn.FKeepMetadata, FIn.FMetadataLimit)) {
    case TFlacDecoder::TOpenResult::Ok:
        break;
    case TFlacDecoder::TOpenResult::Damaged:
        FIn.FHeaderDetail = FDecoder->Error();
        return HeaderResult::BadFlac;
    case TFlacDecoder::TOpenResult::TooLarge:
        FIn.FHeaderDetail = MetadataLimitText(FIn.FMetadataLimit);
        return HeaderResult::MetadataTooLarge;
    }
    FIn.FFormatTag = FormatPcm;
    FIn.FChannels = static_cast<uint16_t>(FDecoder->Channels());
    FIn.FSampleRate = FDecoder->SampleRate();
    FIn.FBitsPerSample = static_cast<uint16_t>(FDecoder->Bits());
    FIn.FBlockAlign = static_cast<uint16_t>(FDecoder->Channels() * FDecoder->BytesPerSample());
    FIn.FFmtChunkSize = 16;
    FIn.FMetadata.FlacBlocks = std::move(FDecoder->Blocks());
    // WAV chunks that flac kept are read as the chunks they are.
    TakeForeignChunks(FIn.FMetadata);
    // Clamped so that a huge Base plus the audio offset cannot overflow the signed field.
    FIn.FDataStart =
        static_cast<int64_t>(std::min<uint64_t>(FBase + FDecoder->AudioStart(), INT64_MAX));
    const uint64_t Frames = FDecoder->TotalFrames();
    // A total of 0 means the length is not known; otherwise 1000 frames of stereo 24-bit audio
    // (BlockAlign 6) give 6000 bytes.
    FIn.SetData(Frames == 0 ? TWavFileIn::UnknownSize : Frames * FIn.FBlockAlign);

    // The header a WAV file of the same audio has.
    const uint64_t DataBytes = FIn.FDataBytes;
    uint8_t* H = FIn.FHeaderImage.data();
    std::memcpy(H, "RIFF", 4);
    // Counts the 36 header bytes after this field and a pad byte for odd data; NoSize32 when the
    // size is unknown or would not fit in 32 bits.
    Put32(H + RiffSizeOfs, DataBytes == TWavFileIn::UnknownSize
                               ? NoSize32
                               : static_cast<uint32_t>(std::min<uint64_t>(
                                     36 + DataBytes + (DataBytes & 1), NoSize32)));
    std::memcpy(H + 8, "WAVEfmt ", 8);
    Put32(H + FmtSizeOfs, 16);
    Put16(H + FormatTagOfs, FIn.FFormatTag);
    Put16(H + ChannelsOfs, FIn.FChannels);
    Put32(H + SampleRateOfs, FIn.FSampleRate);
    Put32(H + ByteRateOfs, FIn.FSampleRate * FIn.FBlockAlign);
    Put16(H + BlockAlignOfs, FIn.FBlockAlign);
    Put16(H + BitsPerSampleOfs, FIn.FBitsPerSample);

    FIn.UpdateBlockSize();
    FIn.FitBlock();
    return HeaderResult::Ok;
}

uint32_t TFlacReader::Read(uint8_t* Dst, uint32_t Bytes) {
    const uint32_t Align = FIn.FBlockAlign;
    uint32_t N = 0;
    if (Align > 0 && FIn.FReadError.empty() && !FIn.FEndedEarly)
        N = FDecoder->Read(Dst, Bytes / Align) * Align;
    TakeDecoderError();
    return N;
}

void TFlacReader::EndOfData() {
    FDecoder->Finish();
    FIn.FMd5Mismatch = FDecoder->Md5Mismatch();
    TakeDecoderError();
}

bool TFlacReader::Rewind() {
    return FDecoder->Rewind();
}

// A FLAC stream cut short ends early; any other error of the decoder is damage.
void TFlacReader::TakeDecoderError() {
    // An early end takes precedence, and only the first read error is kept.
    if (FDecoder->EndsEarly())
        FIn.FEndedEarly = true;
    else if (FIn.FReadError.empty())
        FIn.FReadError = FDecoder->Error();
}
