#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// The two byte-exact header records of a WAV file as this system writes it:
// HeaderImage = offsets 0..35 (RIFF, RIFF size, WAVE, "fmt ", 16, six format
// fields), DataHeader = offsets 36..43 ("data", data size). Little-endian.
using THeaderImage = std::array<uint8_t, 36>;
using TDataHeader = std::array<uint8_t, 8>;

namespace WavHeader {

// Size of each component's block buffer: 0.1 s of 192000 Hz with 8 bytes per frame.
inline constexpr uint32_t BufferSize = 153600;

// Frames of one block of IntervalMs at Rate, capped to whole frames that fit
// the block buffer (TooLarge then says so). 64-bit, so that absurd header
// values cannot wrap into a small block.
inline uint32_t BlockFrames(uint32_t Rate, uint32_t IntervalMs, uint32_t Align, bool& TooLarge) {
    uint64_t Frames = uint64_t{Rate} * IntervalMs / 1000;
    TooLarge = Frames * Align > BufferSize;
    if (TooLarge)
        Frames = BufferSize / Align;
    return static_cast<uint32_t>(Frames);
}

// Offsets inside HeaderImage.
inline constexpr int RiffSizeOfs = 4;
inline constexpr int FmtSizeOfs = 16;
inline constexpr int FormatTagOfs = 20;
inline constexpr int ChannelsOfs = 22;
inline constexpr int SampleRateOfs = 24;
inline constexpr int ByteRateOfs = 28;
inline constexpr int BlockAlignOfs = 32;
inline constexpr int BitsPerSampleOfs = 34;
// Offset of the size inside DataHeader.
inline constexpr int DataSizeOfs = 4;

inline constexpr uint16_t FormatPcm = 1;
inline constexpr uint16_t FormatFloat = 3;
inline constexpr uint16_t FormatExtensible = 0xFFFE;

// What streaming writers and RF64 leave in a 32-bit size they cannot state.
inline constexpr uint32_t NoSize32 = 0xFFFFFFFF;

inline bool IdIs(const uint8_t* p, const char* Id) {
    return std::memcmp(p, Id, 4) == 0;
}
inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
    return Get32(p) | (uint64_t{Get32(p + 4)} << 32);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header of an empty 16-bit mono integer PCM file at 8000 Hz: what a new
// writer holds until a run copies the input's header over it.
inline constexpr uint32_t TemplateSampleRate = 8000;
inline constexpr THeaderImage TemplateHeaderImage = {
    0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45,
    0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
    0x40, 0x1f, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00};
inline constexpr TDataHeader TemplateDataHeader = {0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};

} // namespace WavHeader
