#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What a file carries besides its samples, as the reader found it and the
// writer puts it back. Shared by the WAV and FLAC sides so that a decode can
// keep an archive's descriptions whatever the containers.

// The container a file came in or goes out in.
enum class TContainer { Wav, Rf64, Bw64, Flac };

// One RIFF chunk other than "fmt " and "data": its four-character id and its
// payload (no header, no pad byte), and whether it stood behind the data.
struct TChunk {
    std::array<char, 4> Id{};
    std::vector<uint8_t> Data;
    bool AfterData = false;
};

// One FLAC metadata block the decode keeps (Vorbis comment, picture,
// application, cue sheet): its block type and its body as stored.
struct TFlacBlock {
    uint8_t Type = 0;
    std::vector<uint8_t> Data;
};

struct TMetadata {
    std::vector<TChunk> Chunks;         // WAV, RF64 and BW64 inputs, in file order
    std::vector<TFlacBlock> FlacBlocks; // FLAC inputs, in file order
    bool Empty() const { return Chunks.empty() && FlacBlocks.empty(); }
};
