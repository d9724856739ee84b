#include "FlacEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <FLAC++/encoder.h>
#include <FLAC/metadata.h>

#include "FileHandle.h"
#include "OutputMetadata.h"
#include "WavHeader.h"

namespace {

constexpr uint32_t MaxBlockBody = (1U << 24) - 1;

struct TMetadataDelete {
    void operator()(FLAC__StreamMetadata* M) const { FLAC__metadata_object_delete(M); }
};
using TMetadataPtr = std::unique_ptr<FLAC__StreamMetadata, TMetadataDelete>;

struct TChainDelete {
    void operator()(FLAC__Metadata_Chain* C) const { FLAC__metadata_chain_delete(C); }
};

// A stream in memory for libFLAC's metadata reader.
struct TMemoryStream {
    const std::vector<uint8_t>& Bytes;
    size_t Pos = 0;
};

size_t MemoryRead(void* Ptr, size_t Size, size_t Count, FLAC__IOHandle Handle) {
    auto& S = *static_cast<TMemoryStream*>(Handle);
    if (Size == 0)
        return 0;
    const size_t Items = std::min(Count, (S.Bytes.size() - S.Pos) / Size);
    std::memcpy(Ptr, S.Bytes.data() + S.Pos, Items * Size);
    S.Pos += Items * Size;
    return Items;
}

int MemorySeek(FLAC__IOHandle Handle, FLAC__int64 Offset, int Whence) {
    auto& S = *static_cast<TMemoryStream*>(Handle);
    const FLAC__int64 Base = Whence == SEEK_SET   ? 0
                             : Whence == SEEK_CUR ? static_cast<FLAC__int64>(S.Pos)
                                                  : static_cast<FLAC__int64>(S.Bytes.size());
    const FLAC__int64 To = Base + Offset;
    if (To < 0 || To > static_cast<FLAC__int64>(S.Bytes.size()))
        return -1;
    S.Pos = static_cast<size_t>(To);
    return 0;
}

FLAC__int64 MemoryTell(FLAC__IOHandle Handle) {
    return static_cast<FLAC__int64>(static_cast<TMemoryStream*>(Handle)->Pos);
}

int MemoryEof(FLAC__IOHandle Handle) {
    const auto& S = *static_cast<TMemoryStream*>(Handle);
    return S.Pos >= S.Bytes.size() ? 1 : 0;
}

void AddBigEndian(std::vector<uint8_t>& B, uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// A kept block as a libFLAC object, parsed by libFLAC itself: the block is put
// behind a small STREAMINFO in memory and read as a stream's metadata. Null
// for a block libFLAC refuses.
TMetadataPtr ParseBlock(const TFlacBlock& Block) {
    if (Block.Data.size() > MaxBlockBody)
        return nullptr;
    std::vector<uint8_t> Stream = {'f', 'L', 'a', 'C', 0x00};
    AddBigEndian(Stream, 34, 3);
    AddBigEndian(Stream, 4096, 2); // smallest and largest block size
    AddBigEndian(Stream, 4096, 2);
    AddBigEndian(Stream, 0, 3); // frame sizes unknown
    AddBigEndian(Stream, 0, 3);
    // Rate (20 bits), channels - 1 (3), bits - 1 (5), frames (36).
    AddBigEndian(Stream, (uint64_t{44100} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36), 8);
    Stream.insert(Stream.end(), 16, 0); // MD5
    Stream.push_back(static_cast<uint8_t>(0x80 | (Block.Type & 0x7F)));
    AddBigEndian(Stream, Block.Data.size(), 3);
    Stream.insert(Stream.end(), Block.Data.begin(), Block.Data.end());

    std::unique_ptr<FLAC__Metadata_Chain, TChainDelete> Chain(FLAC__metadata_chain_new());
    TMemoryStream Memory{Stream};
    const FLAC__IOCallbacks Callbacks = {MemoryRead, nullptr,   MemorySeek,
                                         MemoryTell, MemoryEof, nullptr};
    if (!Chain || !FLAC__metadata_chain_read_with_callbacks(Chain.get(), &Memory, Callbacks))
        return nullptr;
    FLAC__Metadata_Iterator* It = FLAC__metadata_iterator_new();
    if (!It)
        return nullptr;
    FLAC__metadata_iterator_init(It, Chain.get());
    TMetadataPtr Parsed;
    if (FLAC__metadata_iterator_next(It))
        Parsed.reset(FLAC__metadata_object_clone(FLAC__metadata_iterator_get_block(It)));
    FLAC__metadata_iterator_delete(It);
    return Parsed;
}

// The blocks a stream takes: those libFLAC can parse, and one Vorbis comment.
std::vector<TFlacBlock> Accepted(const std::vector<TFlacBlock>& Blocks) {
    std::vector<TFlacBlock> Out;
    bool Comment = false;
    for (const TFlacBlock& Block : Blocks) {
        if (!FlacBlockKept(Block.Type) || !ParseBlock(Block))
            continue;
        constexpr uint8_t VorbisComment = 4;
        if (Block.Type == VorbisComment) {
            if (Comment)
                continue;
            Comment = true;
        }
        Out.push_back(Block);
    }
    return Out;
}

} // namespace

class TFlacEncoder::TEncoder : public FLAC::Encoder::Stream {
public:
    explicit TEncoder(TFlacEncoder& Owner) : FOwner(Owner), FSeekable(Owner.FFile.Seekable()) {}
    // Finished here, while Blocks and the callbacks are still there (the
    // base class would finish after them).
    ~TEncoder() override { finish(); }
    std::vector<TMetadataPtr> Blocks; // alive until the encoder has finished

protected:
    // libFLAC writes each metadata block and each frame whole, in one call;
    // Samples is 0 for metadata.
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte Buffer[], size_t Bytes,
                                                    uint32_t Samples, uint32_t) override {
        const FLAC__uint64 At = FPosition;
        const size_t Written = FOwner.FFile.Write(Buffer, Bytes);
        FPosition += Written;
        if (Written != Bytes) {
            FOwner.FLastError = FOwner.FFile.LastError();
            FOwner.FWriteFailed = true;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        TFlacEncoder& O = FOwner;
        if (Samples == 0) {
            // The header, block by block. What libFLAC writes into it again
            // at the end (STREAMINFO, the filled seek table) is kept too, so
            // that a rewrite of the metadata writes what the file holds.
            if (O.FFramesInFile == 0 && At == O.FHeader.size()) {
                O.FHeader.insert(O.FHeader.end(), Buffer, Buffer + Bytes);
                O.FWholeEnd = O.FHeader.size();
            } else if (At + Bytes <= O.FHeader.size()) {
                std::copy_n(Buffer, Bytes, O.FHeader.begin() + static_cast<std::ptrdiff_t>(At));
            }
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        if (O.FFramesInFile == 0)
            O.FAudioStart = At;
        O.FFramesInFile += Samples;
        O.FWholeEnd = At + Bytes;
        const auto Size = static_cast<uint32_t>(Bytes);
        O.FMinFrameBytes = O.FMinFrameBytes == 0 ? Size : std::min(O.FMinFrameBytes, Size);
        O.FMaxFrameBytes = std::max(O.FMaxFrameBytes, Size);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // libFLAC comes back to STREAMINFO at the end; a pipe keeps the first one.
    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 Offset) override {
        if (!FSeekable)
            return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
        if (!FOwner.FFile.Seek(static_cast<int64_t>(Offset))) {
            FOwner.FLastError = FOwner.FFile.LastError();
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        FPosition = Offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* Offset) override {
        if (!FSeekable)
            return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
        *Offset = FPosition;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    TFlacEncoder& FOwner;
    bool FSeekable;
    FLAC__uint64 FPosition = 0;
};

TFlacEncoder::TFlacEncoder(TFileHandle& File) : FFile(File) {}

TFlacEncoder::~TFlacEncoder() {
    FEncoder.reset();
}

std::string TFlacEncoder::FormatRefusal(const TAudioFormat& Format) {
    const uint32_t Bits = Format.ValidBits;
    if (Format.Encoding == TSampleEncoding::Integer && (Bits == 16 || Bits == 24))
        return {};
    return "Error: A FLAC output holds 16- or 24-bit integer samples, not " +
           std::string(Format.IsFloat() ? "32-bit float" : "") +
           (Format.IsFloat() ? "" : std::to_string(Bits) + "-bit integer") +
           " ones: choose a 16- or 24-bit sample format, or a WAV output";
}

bool TFlacEncoder::Begin(const TAudioFormat& Format, const std::vector<TFlacBlock>& Blocks) {
    FFormat = Format;
    FFrames = 0;
    FPartial.clear();
    FHeader.clear();
    FAudioStart = FWholeEnd = FFramesInFile = 0;
    FMinFrameBytes = FMaxFrameBytes = 0;
    FWriteFailed = false;
    FLastError = 0;
    FErrorText.clear();
    FErrorText = FormatRefusal(Format);
    if (!FErrorText.empty() || (Format.Channels != 1 && Format.Channels != 2)) {
        if (FErrorText.empty())
            FErrorText = "Error: Only 1 or 2 channels supported";
        FLastError = EINVAL;
        return false;
    }

    FEncoder = std::make_unique<TEncoder>(*this);
    std::vector<TMetadataPtr>& Kept = FEncoder->Blocks;
    for (const TFlacBlock& Block : Accepted(Blocks)) {
        Kept.push_back(ParseBlock(Block));
        if (!Kept.back()) {
            FErrorText = "Error: Cannot make the FLAC output's metadata";
            FLastError = ENOMEM;
            FEncoder.reset();
            return false;
        }
    }
    // A file that seeks gets a seek table, a point every SeekPointSeconds,
    // which libFLAC fills in as it encodes and writes at the end (a pipe
    // cannot go back to it).
    if (FFile.Seekable() && Format.Frames != TAudioFormat::UnknownFrames && Format.Frames > 0) {
        TMetadataPtr Table(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
        if (Table &&
            FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
                Table.get(), SeekPointSeconds * Format.SampleRate, Format.Frames) &&
            FLAC__metadata_object_seektable_template_sort(Table.get(), true))
            Kept.insert(Kept.begin(), std::move(Table));
    }
    // Room for later tag edits, as flac leaves, and for the history line.
    Kept.emplace_back(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    if (Kept.back())
        Kept.back()->length = PaddingBytes;
    else
        Kept.pop_back();
    std::vector<FLAC__StreamMetadata*> Pointers;
    for (const TMetadataPtr& M : Kept)
        Pointers.push_back(M.get());

    TEncoder& E = *FEncoder;
    bool Ok = E.set_verify(false) && E.set_channels(Format.Channels) &&
              E.set_bits_per_sample(Format.ValidBits) && E.set_sample_rate(Format.SampleRate) &&
              E.set_compression_level(CompressionLevel) &&
              E.set_total_samples_estimate(
                  Format.Frames == TAudioFormat::UnknownFrames ? 0 : Format.Frames) &&
              (Pointers.empty() ||
               E.set_metadata(Pointers.data(), static_cast<uint32_t>(Pointers.size())));
    Ok = Ok && E.init() == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!Ok) {
        // A write that failed is told by its errno, as every output's.
        if (!FWriteFailed)
            FErrorText = std::string("Error: FLAC encoder: ") + E.get_state().as_cstring();
        if (FLastError == 0)
            FLastError = EIO;
        FEncoder.reset();
        return false;
    }
    FSamples.assign(WavHeader::BufferSize / 2, 0);
    return true;
}

// Whole frames of Bytes to libFLAC.
bool TFlacEncoder::Encode(const uint8_t* Bytes, uint32_t Frames) {
    const uint32_t Width = FFormat.ValidBits / 8;
    const uint32_t Shift = 32 - FFormat.ValidBits;
    const uint32_t Samples = Frames * FFormat.Channels;
    for (uint32_t i = 0; i < Samples; ++i) {
        const uint8_t* P = Bytes + i * Width;
        uint32_t U = 0;
        for (uint32_t b = 0; b < Width; ++b)
            U |= static_cast<uint32_t>(P[b]) << (8 * b);
        // Sign-extended from the sample's top bit.
        FSamples[i] = static_cast<int32_t>(U << Shift) >> Shift;
    }
    if (!FEncoder->process_interleaved(FSamples.data(), Frames)) {
        if (FLastError == 0)
            FLastError = EIO;
        if (!FWriteFailed)
            FErrorText = std::string("Error: FLAC encoder: ") + FEncoder->get_state().as_cstring();
        return false;
    }
    FFrames += Frames;
    return true;
}

bool TFlacEncoder::Write(const uint8_t* Bytes, uint32_t Count) {
    if (!FEncoder) {
        // No encoder since a failed start: that failure's reason stands.
        if (FLastError == 0)
            FLastError = EBADF;
        return false;
    }
    const uint32_t Align = FFormat.ValidBits / 8 * FFormat.Channels;
    // A frame split between two writes is put together first.
    if (!FPartial.empty()) {
        const uint32_t Take =
            std::min<uint32_t>(Count, Align - static_cast<uint32_t>(FPartial.size()));
        FPartial.insert(FPartial.end(), Bytes, Bytes + Take);
        Bytes += Take;
        Count -= Take;
        if (FPartial.size() < Align)
            return true;
        const bool Ok = Encode(FPartial.data(), 1);
        FPartial.clear();
        if (!Ok)
            return false;
    }
    const uint32_t Frames = Count / Align;
    if (Frames * FFormat.Channels > FSamples.size()) {
        FLastError = EINVAL;
        return false;
    }
    FPartial.assign(Bytes + Frames * Align, Bytes + Count);
    return Frames == 0 || Encode(Bytes, Frames);
}

bool TFlacEncoder::Finish() {
    if (!FEncoder)
        return false;
    // A last frame cut short is taken whole, its missing bytes 0, as the WAV
    // reader takes it.
    bool Ok = true;
    if (!FPartial.empty() && !FWriteFailed) {
        FPartial.resize(FFormat.ValidBits / 8 * FFormat.Channels, 0);
        Ok = Encode(FPartial.data(), 1);
        FPartial.clear();
    }
    // libFLAC's finish succeeds after a failed write: it only stops.
    Ok = FEncoder->finish() && Ok && !FWriteFailed;
    if (!Ok && FLastError == 0)
        FLastError = EIO;
    FEncoder.reset();
    if (FWriteFailed)
        EndAtLastWholeFrame();
    if (!PlaceholdUnfilledSeekPoints() && Ok) {
        FLastError = FFile.LastError() ? FFile.LastError() : EIO;
        Ok = false;
    }
    return Ok;
}

namespace {

constexpr size_t MarkerSize = 4;      // "fLaC"
constexpr size_t BlockHeaderSize = 4; // last flag and type, 24-bit length
constexpr size_t StreamInfoSize = 34;
constexpr size_t StreamInfoAt = MarkerSize + BlockHeaderSize;
constexpr size_t MetadataAt = StreamInfoAt + StreamInfoSize;
constexpr uint8_t LastBlockFlag = 0x80;
constexpr uint8_t PaddingType = 1, SeekTableType = 3, VorbisCommentType = 4;

uint64_t GetBigEndian(const uint8_t* P, int Bytes) {
    uint64_t V = 0;
    for (int i = 0; i < Bytes; ++i)
        V = (V << 8) | P[i];
    return V;
}

void PutBigEndian(uint8_t* P, uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i, V >>= 8)
        P[i] = static_cast<uint8_t>(V);
}

struct THeaderBlock {
    uint8_t Type;
    size_t Body, Length;
};

// The metadata blocks behind STREAMINFO that lie whole before End. Walked,
// when given, is where the walk stopped: End when every block fit.
std::vector<THeaderBlock> BlocksBehindStreamInfo(const std::vector<uint8_t>& Header, size_t End,
                                                 size_t* Walked = nullptr) {
    std::vector<THeaderBlock> Blocks;
    size_t At = MetadataAt;
    while (At + BlockHeaderSize <= End) {
        const size_t Length = GetBigEndian(&Header[At + 1], 3);
        const size_t Body = At + BlockHeaderSize;
        if (Length > End - Body)
            break;
        Blocks.push_back({static_cast<uint8_t>(Header[At] & 0x7F), Body, Length});
        At = Body + Length;
    }
    if (Walked)
        *Walked = At;
    return Blocks;
}

} // namespace

// After a failed write: the file ends at its last whole frame, and its
// STREAMINFO states those frames and no MD5 (libFLAC set none yet).
bool TFlacEncoder::EndAtLastWholeFrame() {
    if (!FFile.Seekable() || FHeader.size() < MetadataAt ||
        !FFile.Truncate(static_cast<int64_t>(FWholeEnd)))
        return false;
    uint8_t Info[StreamInfoSize];
    std::copy_n(FHeader.begin() + StreamInfoAt, StreamInfoSize, Info);
    PutBigEndian(Info + 4, FMinFrameBytes, 3);
    PutBigEndian(Info + 7, FMaxFrameBytes, 3);
    // 36 bits of frames: the low nibble of byte 13, then bytes 14 to 17.
    Info[13] = static_cast<uint8_t>((Info[13] & 0xF0) | ((FFramesInFile >> 32) & 0x0F));
    PutBigEndian(Info + 14, FFramesInFile & 0xFFFFFFFF, 4);
    std::fill(Info + 18, Info + StreamInfoSize, uint8_t{0});
    return FFile.Seek(StreamInfoAt) && FFile.Write(Info, sizeof Info) == sizeof Info;
}

// The seek table's points past the frames that reached the file (an input
// that ended early, a failed write) point nowhere: they become placeholders,
// which readers pass over. Points are sorted, so those are the last ones.
bool TFlacEncoder::PlaceholdUnfilledSeekPoints() {
    const size_t End = MetadataEnd();
    if (!FFile.Seekable() || End < MetadataAt || End > FHeader.size())
        return true;
    const auto Blocks = BlocksBehindStreamInfo(FHeader, End);
    const auto Table = std::find_if(Blocks.begin(), Blocks.end(),
                                    [](const THeaderBlock& B) { return B.Type == SeekTableType; });
    if (Table == Blocks.end())
        return true;
    constexpr size_t PointSize = 18;
    bool Changed = false;
    for (size_t P = Table->Body; P + PointSize <= Table->Body + Table->Length; P += PointSize) {
        const uint64_t Sample = GetBigEndian(&FHeader[P], 8);
        const uint64_t FrameSamples = GetBigEndian(&FHeader[P + 16], 2);
        if (Sample != UINT64_MAX && (FrameSamples == 0 || Sample >= FFramesInFile)) {
            PutBigEndian(&FHeader[P], UINT64_MAX, 8);
            std::fill_n(&FHeader[P + 8], PointSize - 8, uint8_t{0});
            Changed = true;
        }
    }
    return !Changed || (FFile.Seek(static_cast<int64_t>(Table->Body)) &&
                        FFile.Write(&FHeader[Table->Body], Table->Length) == Table->Length);
}

bool TFlacEncoder::RewriteMetadata(const std::vector<TFlacBlock>& Blocks) {
    const size_t End = MetadataEnd();
    if (!FFile.Seekable() || End < MetadataAt || End > FHeader.size())
        return false;
    size_t Walked = MetadataAt;
    const auto Written = BlocksBehindStreamInfo(FHeader, End, &Walked);
    // A block that runs past the metadata's end.
    if (Walked + BlockHeaderSize <= End)
        return false;
    // The seek table as libFLAC filled it, then the blocks, then padding.
    std::vector<TFlacBlock> Kept;
    std::string WrittenVendor;
    for (const auto& [Type, Body, Length] : Written) {
        std::vector<uint8_t> Data(FHeader.begin() + static_cast<std::ptrdiff_t>(Body),
                                  FHeader.begin() + static_cast<std::ptrdiff_t>(Body + Length));
        std::vector<std::string> Fields;
        if (Type == SeekTableType)
            Kept.push_back({Type, std::move(Data)});
        else if (Type == VorbisCommentType)
            ReadVorbisComment(Data, WrittenVendor, Fields);
    }
    for (TFlacBlock B : Accepted(Blocks)) {
        // libFLAC wrote its own vendor string into the comment.
        std::string Vendor;
        std::vector<std::string> Fields;
        if (B.Type == VorbisCommentType && ReadVorbisComment(B.Data, Vendor, Fields))
            B.Data = VorbisCommentOf(WrittenVendor, Fields);
        Kept.push_back(std::move(B));
    }
    // The same room as before: what is left over is padding.
    size_t Used = 0;
    for (const TFlacBlock& B : Kept)
        Used += BlockHeaderSize + B.Data.size();
    const size_t Room = End - MetadataAt;
    if (Used != Room && Used + BlockHeaderSize > Room)
        return false;
    if (Used != Room)
        Kept.push_back({PaddingType, std::vector<uint8_t>(Room - Used - BlockHeaderSize, 0)});
    std::vector<uint8_t> Region;
    for (size_t i = 0; i < Kept.size(); ++i) {
        const TFlacBlock& B = Kept[i];
        Region.push_back(static_cast<uint8_t>(B.Type | (i + 1 == Kept.size() ? LastBlockFlag : 0)));
        Region.resize(Region.size() + 3);
        PutBigEndian(Region.data() + Region.size() - 3, B.Data.size(), 3);
        Region.insert(Region.end(), B.Data.begin(), B.Data.end());
    }
    // STREAMINFO was the last block when nothing followed it.
    if (Kept.empty())
        return true;
    return FFile.Seek(MetadataAt) && FFile.Write(Region.data(), Region.size()) == Region.size();
}
