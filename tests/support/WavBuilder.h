#pragma once

// Builds WAV files byte by byte for tests and fuzz seeds: every chunk as it
// stands in the file, so that malformed files can be made too. Samples come
// from the program's own signal writer.

#include <cstdint>
#include <cstring>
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
inline void Add64(TBytes& B, uint64_t V) {
    Add32(B, static_cast<uint32_t>(V));
    Add32(B, static_cast<uint32_t>(V >> 32));
}
inline uint32_t Read32(const TBytes& B, size_t At) {
    return static_cast<uint32_t>(B[At]) | (static_cast<uint32_t>(B[At + 1]) << 8) |
           (static_cast<uint32_t>(B[At + 2]) << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}
inline void Put32At(TBytes& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B[At + i] = static_cast<uint8_t>(V >> (8 * i));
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

// File with its RIFF size field replaced (0 and 0xFFFFFFFF are what
// streaming writers leave).
inline TBytes WithRiffSize(TBytes File, uint32_t Size) {
    Put32At(File, 4, Size);
    return File;
}

// The body of a "ds64" chunk (EBU Tech 3306): 64-bit RIFF size, data size and
// sample count, then the table of other chunks' 64-bit sizes.
struct TDs64Entry {
    const char* Id;
    uint64_t Size;
};
inline TBytes Ds64Body(uint64_t RiffSize, uint64_t DataSize, uint64_t Samples,
                       std::initializer_list<TDs64Entry> Table = {}) {
    TBytes B;
    Add64(B, RiffSize);
    Add64(B, DataSize);
    Add64(B, Samples);
    Add32(B, static_cast<uint32_t>(Table.size()));
    for (const auto& E : Table) {
        AddId(B, E.Id);
        Add64(B, E.Size);
    }
    return B;
}

// An RF64 (or BW64) file as a writer leaves it: Magic with size 0xFFFFFFFF,
// "WAVE", a "ds64" with the true RIFF and data sizes, then Chunks, where the
// "data" chunk's size says 0xFFFFFFFF. Chunks are whole chunks (Chunk()).
inline TBytes Rf64(std::initializer_list<TBytes> Chunks, const char* Magic = "RF64") {
    TBytes Rest;
    uint64_t DataSize = 0;
    for (const auto& C : Chunks) {
        TBytes Copy = C;
        if (std::memcmp(Copy.data(), "data", 4) == 0) {
            DataSize = Read32(Copy, 4);
            Put32At(Copy, 4, 0xFFFFFFFF);
        }
        Rest.insert(Rest.end(), Copy.begin(), Copy.end());
    }
    const uint64_t RiffSize = 4 + 8 + 28 + Rest.size();
    TBytes B;
    AddId(B, Magic);
    Add32(B, 0xFFFFFFFF);
    AddId(B, "WAVE");
    const TBytes Ds = Chunk("ds64", Ds64Body(RiffSize, DataSize, 0));
    B.insert(B.end(), Ds.begin(), Ds.end());
    B.insert(B.end(), Rest.begin(), Rest.end());
    return B;
}

// Integer samples, interleaved, packed as WAV holds them: little-endian in
// Bits / 8 bytes (8-bit unsigned).
inline TBytes PcmBytes(const std::vector<int32_t>& Samples, uint16_t Bits) {
    TBytes B;
    const int Bytes = Bits / 8;
    for (const int32_t S : Samples) {
        const uint32_t U = static_cast<uint32_t>(S) + (Bytes == 1 ? 0x80 : 0);
        for (int i = 0; i < Bytes; ++i)
            B.push_back(static_cast<uint8_t>(U >> (8 * i)));
    }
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
inline TBytes SampleBytes(const TAudioFormat& Format, const std::vector<double>& Left,
                          const std::vector<double>& Right = {}) {
    const TBytes file = SignalWavBytes(Format, Left, Right);
    const size_t data = Left.size() * Format.BlockAlign();
    return TBytes(file.begin() + 44, file.begin() + 44 + static_cast<std::ptrdiff_t>(data));
}
