#pragma once

// Builds FLAC streams for tests and fuzz seeds with libFLAC++'s encoder (the
// product only decodes), and edits their metadata blocks byte by byte. Users
// link libFLAC++ (kalvo_audio brings it).

#include <FLAC++/encoder.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WavBuilder.h"

struct TFlacLayout {
    uint32_t Rate = 44100;
    uint32_t Channels = 2;
    uint32_t Bits = 16;
    // The encoder goes back to write the total and the MD5 into the stream
    // info; without, both stay 0 (unknown length, no MD5), as from a pipe.
    bool Seekable = true;
    uint32_t BlockSize = 0; // 0: the encoder's default
};

// Interleaved integer samples of Layout.Bits bits as a FLAC stream.
inline TBytes FlacStream(const TFlacLayout& Layout, const std::vector<int32_t>& Interleaved) {
    class TEncoder : public FLAC::Encoder::Stream {
    public:
        TBytes Out;
        size_t At = 0;
        bool CanSeek = true;

    protected:
        FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte Buffer[], size_t Bytes,
                                                      uint32_t, uint32_t) override {
            if (At + Bytes > Out.size())
                Out.resize(At + Bytes);
            std::copy(Buffer, Buffer + Bytes, Out.begin() + static_cast<std::ptrdiff_t>(At));
            At += Bytes;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 Offset) override {
            if (!CanSeek)
                return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
            At = static_cast<size_t>(Offset);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
        }
        FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* Offset) override {
            if (!CanSeek)
                return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
            *Offset = At;
            return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
        }
    };
    TEncoder E;
    E.CanSeek = Layout.Seekable;
    E.set_channels(Layout.Channels);
    E.set_bits_per_sample(Layout.Bits);
    E.set_sample_rate(Layout.Rate);
    E.set_compression_level(5);
    if (Layout.BlockSize != 0)
        E.set_blocksize(Layout.BlockSize);
    E.set_verify(true);
    if (E.init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return {};
    const auto Frames = static_cast<uint32_t>(Interleaved.size() / Layout.Channels);
    if (Frames > 0 && !E.process_interleaved(Interleaved.data(), Frames))
        return {};
    if (!E.finish())
        return {};
    return E.Out;
}

// One metadata block of a FLAC stream: its type and body as stored.
struct TFlacRawBlock {
    uint8_t Type;
    TBytes Body;
};

// Offset of each metadata block header, after "fLaC"; the first frame
// starts behind the block whose header has the last-block flag.
inline std::vector<size_t> FlacBlockOffsets(const TBytes& Stream) {
    std::vector<size_t> Offsets;
    size_t P = 4;
    while (P + 4 <= Stream.size()) {
        Offsets.push_back(P);
        const size_t Length =
            (size_t{Stream[P + 1]} << 16) | (size_t{Stream[P + 2]} << 8) | Stream[P + 3];
        const bool Last = (Stream[P] & 0x80) != 0;
        P += 4 + Length;
        if (Last)
            break;
    }
    return Offsets;
}

inline size_t FlacAudioStart(const TBytes& Stream) {
    const size_t Last = FlacBlockOffsets(Stream).back();
    return Last + 4 +
           ((size_t{Stream[Last + 1]} << 16) | (size_t{Stream[Last + 2]} << 8) | Stream[Last + 3]);
}

// The stream's metadata blocks other than STREAMINFO (libFLAC's own vendor
// comment and padding among them) replaced by Blocks, in their order.
inline TBytes WithFlacBlocks(const TBytes& Stream, const std::vector<TFlacRawBlock>& Blocks) {
    const std::vector<size_t> Offsets = FlacBlockOffsets(Stream);
    const size_t InfoEnd = Offsets.size() > 1 ? Offsets[1] : FlacAudioStart(Stream);
    TBytes B(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(InfoEnd));
    B[4] = Blocks.empty() ? 0x80 : 0x00; // STREAMINFO, last or not
    for (size_t i = 0; i < Blocks.size(); ++i) {
        const TBytes& Body = Blocks[i].Body;
        B.push_back(static_cast<uint8_t>(Blocks[i].Type | (i + 1 == Blocks.size() ? 0x80 : 0)));
        B.push_back(static_cast<uint8_t>(Body.size() >> 16));
        B.push_back(static_cast<uint8_t>(Body.size() >> 8));
        B.push_back(static_cast<uint8_t>(Body.size()));
        B.insert(B.end(), Body.begin(), Body.end());
    }
    B.insert(B.end(), Stream.begin() + static_cast<std::ptrdiff_t>(FlacAudioStart(Stream)),
             Stream.end());
    return B;
}

inline void AddBe32(TBytes& B, uint32_t V) {
    for (int i = 3; i >= 0; --i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// A Vorbis comment body: little-endian lengths, "NAME=value" fields.
inline TBytes VorbisCommentBody(const std::string& Vendor, const std::vector<std::string>& Fields) {
    TBytes B;
    Add32(B, static_cast<uint32_t>(Vendor.size()));
    B.insert(B.end(), Vendor.begin(), Vendor.end());
    Add32(B, static_cast<uint32_t>(Fields.size()));
    for (const std::string& F : Fields) {
        Add32(B, static_cast<uint32_t>(F.size()));
        B.insert(B.end(), F.begin(), F.end());
    }
    return B;
}

// A picture body: big-endian type, MIME type, description, width, height,
// depth, colours and the image bytes.
inline TBytes PictureBody(uint32_t Type, const std::string& Mime, const std::string& Description,
                          const TBytes& Image) {
    TBytes B;
    AddBe32(B, Type);
    AddBe32(B, static_cast<uint32_t>(Mime.size()));
    B.insert(B.end(), Mime.begin(), Mime.end());
    AddBe32(B, static_cast<uint32_t>(Description.size()));
    B.insert(B.end(), Description.begin(), Description.end());
    for (const uint32_t V : {16u, 16u, 24u, 0u})
        AddBe32(B, V);
    AddBe32(B, static_cast<uint32_t>(Image.size()));
    B.insert(B.end(), Image.begin(), Image.end());
    return B;
}

// Offset of the stream info's MD5 signature: "fLaC", block header, 18 bytes
// of sizes and format.
inline constexpr size_t FlacMd5Offset = 4 + 4 + 18;
