#include "FlacDecoder.h"

#include <FLAC++/decoder.h>
#include <algorithm>
#include <cstring>

#include "ByteSource.h"

namespace {

// Decode calls in a row that give no sample before the decoder is taken to
// be stuck; each call normally reads on to the next frame.
constexpr int MaxIdleCalls = 1000;

// Metadata block types that describe the recording rather than the encoding.
bool KeptBlockType(uint8_t Type) {
    return Type == FLAC__METADATA_TYPE_APPLICATION || Type == FLAC__METADATA_TYPE_VORBIS_COMMENT ||
           Type == FLAC__METADATA_TYPE_CUESHEET || Type == FLAC__METADATA_TYPE_PICTURE;
}

const char* ErrorText(FLAC__StreamDecoderErrorStatus Status) {
    switch (Status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "lost sync (damaged data)";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "a damaged frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "a frame fails its checksum";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return "data this decoder cannot parse";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
        return "a damaged metadata block";
    }
    return "an unknown error";
}

// Packs one frame's channels as WAV stores them: Bytes per sample, the value
// shifted to the top of the container, 8-bit samples offset to unsigned.
void PackFrame(const FLAC__int32* const Buffer[], uint32_t Channels, uint32_t Samples,
               uint32_t Bytes, uint32_t Shift, uint8_t* Out) {
    const uint32_t Offset = Bytes == 1 ? 0x80 : 0;
    for (uint32_t i = 0; i < Samples; ++i)
        for (uint32_t c = 0; c < Channels; ++c) {
            const uint32_t u = (static_cast<uint32_t>(Buffer[c][i]) << Shift) + Offset;
            for (uint32_t b = 0; b < Bytes; ++b)
                *Out++ = static_cast<uint8_t>(u >> (8 * b));
        }
}

} // namespace

// libFLAC's stream decoder on the byte source. A tap on the bytes it reads
// walks the metadata block headers itself, so the kept blocks are the bodies
// exactly as stored, however libFLAC would parse them.
class TFlacDecoder::TDecoder : public FLAC::Decoder::Stream {
public:
    TDecoder(TFlacDecoder& Owner, TByteSource& Source, uint64_t Base, bool MarkerRead)
        : FOwner(Owner), FSource(Source), FBase(Base), FMarkerLeft(MarkerRead ? 4 : 0) {}

    bool Start() {
        set_md5_checking(true);
        set_metadata_ignore_all();
        set_metadata_respond(FLAC__METADATA_TYPE_STREAMINFO);
        return init() == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    // Metadata tap state.
    bool FKeepBlocks = false;
    uint64_t FLimit = 0;
    uint64_t FKept = 0;
    bool FTooLarge = false;
    bool FTapDone = false;
    bool FTapActive = true;
    uint64_t FTapBytes = 0;

    bool FHaveInfo = false;
    bool FMd5Stored = false;
    bool FFailed = false; // a decode error was reported: the stream stops
    bool FFrameAfterError = false;
    bool FEnded = false; // libFLAC reached the end of the stream
    bool FFinished = false;
    bool FEndsEarly = false; // cut short, not damaged: no frame follows the error
    uint64_t FDecodedFrames = 0;
    std::string FError;
    std::vector<uint8_t> FPending;
    size_t FPendingPos = 0;

    // A new pass from the first frame, with a fresh MD5 check: a seek would
    // turn the check off.
    bool Restart() {
        if (!FSource.Seekable() || FFailed)
            return false;
        finish();
        if (!FSource.Seek(FBase))
            return false;
        FEof = false;
        FPending.clear();
        FPendingPos = 0;
        FDecodedFrames = 0;
        FEnded = false;
        FFinished = false;
        return Start() && process_until_end_of_metadata();
    }

    std::string EndsEarlyText() const {
        std::string Text = "the FLAC stream ends after " + std::to_string(FDecodedFrames);
        if (FOwner.FTotalFrames != 0)
            Text += " of " + std::to_string(FOwner.FTotalFrames);
        return Text + " samples";
    }

    void Fail(std::string Text) {
        if (FError.empty())
            FError = std::move(Text);
        FFailed = true;
    }

    // After an error: when no frame follows before the end, the stream was
    // cut short rather than damaged, and the message says so.
    void Classify() {
        // Each call decodes up to the next whole frame or the end, reading on;
        // the count only guards against a decoder that stands still.
        for (int Calls = 0; Calls < MaxIdleCalls && !FFrameAfterError &&
                            get_state() < FLAC__STREAM_DECODER_END_OF_STREAM;
             ++Calls)
            if (!process_single())
                break;
        if (!FFrameAfterError && get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) {
            FError = EndsEarlyText();
            FEndsEarly = true;
        }
    }

protected:
    FLAC__StreamDecoderReadStatus read_callback(FLAC__byte Buffer[], size_t* Bytes) override {
        size_t Got = 0;
        if (FMarkerLeft > 0) {
            static constexpr char Marker[4] = {'f', 'L', 'a', 'C'};
            const size_t n = std::min<size_t>(FMarkerLeft, *Bytes);
            std::memcpy(Buffer, Marker + (4 - FMarkerLeft), n);
            FMarkerLeft -= static_cast<uint32_t>(n);
            Got = n;
        }
        Got += FSource.Read(Buffer + Got, *Bytes - Got);
        if (FTapActive)
            Tap(Buffer, Got);
        *Bytes = Got;
        if (Got == 0) {
            FEof = true;
            return FSource.LastError() != 0 ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                            : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    // libFLAC is given a stream whatever the source, so that a file and a
    // pipe decode alike; a rewind starts the decoder again instead.
    FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64) override {
        return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
    }
    FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64*) override {
        return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
    }
    FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64*) override {
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    }

    // Only a read that came back empty says so, whatever the source: files
    // and streams then decode alike.
    bool eof_callback() override { return FEof; }

    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* Frame,
                                                  const FLAC__int32* const Buffer[]) override {
        // libFLAC takes each frame's format from its own header; a frame that
        // disagrees with the stream info would change the layout mid-stream.
        if (Frame->header.channels != FOwner.FChannels ||
            Frame->header.bits_per_sample != FOwner.FBits) {
            Fail("a frame's channels or bits differ from the stream info");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Nothing behind a damage is handed out: the audio would be shifted.
        if (FFailed) {
            FFrameAfterError = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        if (FPendingPos > 0) {
            FPending.erase(FPending.begin(),
                           FPending.begin() + static_cast<ptrdiff_t>(FPendingPos));
            FPendingPos = 0;
        }
        const uint32_t Bytes = FOwner.BytesPerSample();
        const size_t Add = size_t{Frame->header.blocksize} * FOwner.FChannels * Bytes;
        const size_t At = FPending.size();
        FPending.resize(At + Add);
        PackFrame(Buffer, FOwner.FChannels, Frame->header.blocksize, Bytes,
                  8 * Bytes - FOwner.FBits, FPending.data() + At);
        FDecodedFrames += Frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void metadata_callback(const FLAC__StreamMetadata* Block) override {
        if (Block->type != FLAC__METADATA_TYPE_STREAMINFO || FHaveInfo)
            return;
        const FLAC__StreamMetadata_StreamInfo& Info = Block->data.stream_info;
        FOwner.FSampleRate = Info.sample_rate;
        FOwner.FChannels = Info.channels;
        FOwner.FBits = Info.bits_per_sample;
        FOwner.FTotalFrames = Info.total_samples;
        FMd5Stored = std::any_of(std::begin(Info.md5sum), std::end(Info.md5sum),
                                 [](FLAC__byte b) { return b != 0; });
        FHaveInfo = true;
    }

    void error_callback(FLAC__StreamDecoderErrorStatus Status) override {
        Fail(std::string(ErrorText(Status)) + " after " + std::to_string(FDecodedFrames) +
             " samples");
    }

private:
    // Follows "fLaC" and the block headers through the bytes libFLAC reads,
    // keeping the wanted bodies. Stops at the end of the last block.
    void Tap(const uint8_t* P, size_t N) {
        while (N > 0 && !FTapDone) {
            if (FTapBytes < 4) { // the marker
                const size_t n = std::min<size_t>(N, 4 - FTapBytes);
                Step(P, N, n);
                continue;
            }
            if (FHeaderFill < 4) {
                FHeader[FHeaderFill++] = *P;
                Step(P, N, 1);
                if (FHeaderFill == 4)
                    BeginBlock();
                continue;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(N, FBodyLeft));
            if (FKeepBody)
                FOwner.FBlocks.back().Data.insert(FOwner.FBlocks.back().Data.end(), P, P + n);
            FBodyLeft -= n;
            Step(P, N, n);
            if (FBodyLeft == 0)
                EndBlock();
        }
    }

    void Step(const uint8_t*& P, size_t& N, size_t n) {
        P += n;
        N -= n;
        FTapBytes += n;
    }

    void BeginBlock() {
        const auto Type = static_cast<uint8_t>(FHeader[0] & 0x7F);
        FBodyLeft = (uint32_t{FHeader[1]} << 16) | (uint32_t{FHeader[2]} << 8) | FHeader[3];
        FKeepBody = false;
        if (FKeepBlocks && KeptBlockType(Type)) {
            if (FBodyLeft > FLimit - FKept) {
                FTooLarge = true;
            } else {
                FKept += FBodyLeft;
                FKeepBody = true;
                FOwner.FBlocks.push_back({Type, {}});
            }
        }
        if (FBodyLeft == 0)
            EndBlock();
    }

    void EndBlock() {
        FHeaderFill = 0;
        if (FHeader[0] & 0x80) {
            FTapDone = true;
            FOwner.FAudioStart = FTapBytes;
        }
    }

    TFlacDecoder& FOwner;
    TByteSource& FSource;
    uint64_t FBase;
    uint32_t FMarkerLeft;
    bool FEof = false;
    uint8_t FHeader[4] = {};
    uint32_t FHeaderFill = 0;
    uint64_t FBodyLeft = 0;
    bool FKeepBody = false;
};

TFlacDecoder::TFlacDecoder(TByteSource& Source, uint64_t Base, bool MarkerRead)
    : FDecoder(std::make_unique<TDecoder>(*this, Source, Base, MarkerRead)) {}

TFlacDecoder::~TFlacDecoder() = default;

const std::string& TFlacDecoder::Error() const {
    return FDecoder->FError;
}

bool TFlacDecoder::EndsEarly() const {
    return FDecoder->FEndsEarly;
}

TFlacDecoder::TOpenResult TFlacDecoder::Open(bool KeepBlocks, uint64_t Limit) {
    TDecoder& D = *FDecoder;
    D.FKeepBlocks = KeepBlocks;
    D.FLimit = Limit;
    if (!D.Start()) {
        D.Fail("the FLAC decoder cannot start");
        return TOpenResult::Damaged;
    }
    const bool Ok = D.process_until_end_of_metadata();
    // The frames' bytes that libFLAC has read ahead are no metadata.
    D.FTapActive = false;
    if (D.FTooLarge)
        return TOpenResult::TooLarge;
    if (!Ok || !D.FHaveInfo || !D.FTapDone) {
        D.Fail(!D.FHaveInfo
                   ? "no stream info"
                   : (!D.FTapDone ? "the stream ends inside its metadata" : "damaged metadata"));
        return TOpenResult::Damaged;
    }
    // What a decode error during the metadata left behind is no audio error.
    if (D.FFailed)
        return TOpenResult::Damaged;
    if (FBits < 4 || FBits > 32 || FChannels < 1 || FChannels > 8) {
        D.Fail("stream info out of range (" + std::to_string(FChannels) + " channels, " +
               std::to_string(FBits) + " bits)");
        return TOpenResult::Damaged;
    }
    return TOpenResult::Ok;
}

uint32_t TFlacDecoder::Read(uint8_t* Dst, uint32_t MaxFrames) {
    TDecoder& D = *FDecoder;
    const size_t FrameBytes = size_t{FChannels} * BytesPerSample();
    if (FrameBytes == 0)
        return 0;
    const size_t Want = size_t{MaxFrames} * FrameBytes;
    int Idle = 0;
    while (D.FPending.size() - D.FPendingPos < Want && !D.FFailed && !D.FEnded && !D.FFinished) {
        if (D.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) {
            D.FEnded = true;
            break;
        }
        const uint64_t Frames = D.FDecodedFrames;
        if (!D.process_single()) {
            if (D.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM)
                D.FEnded = true;
            else
                D.Fail(std::string("the FLAC decoder stopped (") +
                       FLAC__StreamDecoderStateString[D.get_state()] + ") after " +
                       std::to_string(D.FDecodedFrames) + " samples");
            break;
        }
        if (D.FFailed) {
            D.Classify();
            break;
        }
        Idle = D.FDecodedFrames == Frames ? Idle + 1 : 0;
        if (Idle >= MaxIdleCalls) {
            D.Fail("the FLAC decoder makes no progress after " + std::to_string(D.FDecodedFrames) +
                   " samples");
            break;
        }
    }
    size_t Have = std::min(D.FPending.size() - D.FPendingPos, Want);
    Have -= Have % FrameBytes;
    if (Have > 0)
        std::memcpy(Dst, D.FPending.data() + D.FPendingPos, Have);
    D.FPendingPos += Have;
    return static_cast<uint32_t>(Have / FrameBytes);
}

void TFlacDecoder::Finish() {
    TDecoder& D = *FDecoder;
    if (D.FFinished)
        return;
    D.FFinished = true;
    if (!D.FFailed && FTotalFrames != 0 && D.FDecodedFrames < FTotalFrames) {
        D.Fail(D.EndsEarlyText());
        D.FEndsEarly = true;
    }
    // finish() compares the MD5 of what was decoded with the stored one.
    const bool Md5Ok = D.finish();
    if (!D.FFailed && D.FMd5Stored && !Md5Ok)
        FMd5Mismatch = true;
}

bool TFlacDecoder::Rewind() {
    return FDecoder->Restart();
}

namespace {

class TEndCheck : public FLAC::Decoder::File {
public:
    uint64_t LastSample = 0; // one past the last sample of the frame decoded
    bool Failed = false;

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* Frame,
                                                  const FLAC__int32* const*) override {
        LastSample = Frame->header.number.sample_number + Frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(FLAC__StreamDecoderErrorStatus) override { Failed = true; }
};

} // namespace

std::string FlacEndProblem(const std::string& Path) {
    TEndCheck Check;
    Check.set_md5_checking(false);
    if (Check.init(Path) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !Check.process_until_end_of_metadata())
        return "its FLAC header cannot be read";
    const uint64_t Total = Check.get_total_samples();
    if (Total == 0)
        return "its FLAC header states no length";
    if (!Check.seek_absolute(Total - 1) || Check.Failed || Check.LastSample != Total)
        return "its last FLAC frame does not decode";
    return {};
}
