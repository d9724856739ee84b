#pragma once

// Builds WAV files byte by byte for tests and fuzz seeds: every chunk as it
// stands in the file, so that malformed files can be made too. Samples come
// from the program's own signal writer.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "SignalWav.h"

using TBytes = std::vector<uint8_t>;

inline void Add16(TBytes& B, uint16_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}
inline void Add32(TBytes& B, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
inline void AddId(TBytes& B, const char* Id) {
    B.insert(B.end(), Id, Id + 4);
}
inline uint32_t Read32(const TBytes& B, size_t At) {
    return static_cast<uint32_t>(B[At]) | (static_cast<uint32_t>(B[At + 1]) << 8) |
           (static_cast<uint32_t>(B[At + 2]) << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}

// The 16 bytes of format fields; the byte rate follows from rate and block align.
inline TBytes FmtBody(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Align,
                      uint16_t Bits) {
    TBytes B;
    Add16(B, Tag);
    Add16(B, Channels);
    Add32(B, Rate);
    Add32(B, Rate * Align);
    Add16(B, Align);
    Add16(B, Bits);
    return B;
}

// WAVE_FORMAT_EXTENSIBLE format body (40 bytes) with the given sub-format code
// and GUID tail byte 13 (0x71 for the standard sub-formats).
inline TBytes ExtensibleBody(uint16_t Channels, uint32_t Rate, uint16_t Align, uint16_t Bits,
                             uint16_t SubFormat, uint8_t LastGuidByte = 0x71) {
    TBytes B = FmtBody(0xFFFE, Channels, Rate, Align, Bits);
    Add16(B, 22);
    Add16(B, Bits);
    Add32(B, Channels == 2 ? 3 : 4);
    Add16(B, SubFormat);
    B.insert(B.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                       LastGuidByte});
    return B;
}

// A chunk: id, size of Body, Body, and the pad byte after an odd size
// (unless Pad is false, as some writers forget it).
inline TBytes Chunk(const char* Id, const TBytes& Body, bool Pad = true) {
    TBytes B;
    AddId(B, Id);
    Add32(B, static_cast<uint32_t>(Body.size()));
    B.insert(B.end(), Body.begin(), Body.end());
    if (Pad && Body.size() % 2 != 0)
        B.push_back(0);
    return B;
}

// A chunk header whose size field promises DeclaredSize, followed by Body.
inline TBytes ChunkWithSize(const char* Id, uint32_t DeclaredSize, const TBytes& Body) {
    TBytes B;
    AddId(B, Id);
    Add32(B, DeclaredSize);
    B.insert(B.end(), Body.begin(), Body.end());
    return B;
}

inline TBytes Riff(std::initializer_list<TBytes> Chunks) {
    TBytes Body;
    AddId(Body, "WAVE");
    for (const auto& C : Chunks)
        Body.insert(Body.end(), C.begin(), C.end());
    TBytes B;
    AddId(B, "RIFF");
    Add32(B, static_cast<uint32_t>(Body.size()));
    B.insert(B.end(), Body.begin(), Body.end());
    return B;
}

// Data bytes 0, 1, 2, ... (mod 251), so that misplaced bytes show.
inline TBytes Pattern(size_t Count) {
    TBytes B(Count);
    for (size_t i = 0; i < Count; ++i)
        B[i] = static_cast<uint8_t>(i % 251);
    return B;
}

// The data chunk body of Left (and Right) in Format, packed as the program packs.
inline TBytes SampleBytes(const TWavFormat& Format, const std::vector<double>& Left,
                          const std::vector<double>& Right = {}) {
    const TBytes file = SignalWavBytes(Format, Left, Right);
    const size_t data = Left.size() * Format.BlockAlign();
    return TBytes(file.begin() + 44, file.begin() + 44 + static_cast<std::ptrdiff_t>(data));
}
