#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AudioFormat.h"
#include "decodemode.h"

// What a file carries besides its samples, as the reader found it and the
// writer puts it back. Shared by the WAV and FLAC sides so that a decode can
// keep an archive's descriptions whatever the containers.

// One RIFF chunk other than "fmt " and "data": its four-character id and its
// payload (no header, no pad byte), and whether it stood behind the data.
struct TChunk {
    std::array<char, 4> Id{};
    std::vector<uint8_t> Data;
    bool AfterData = false;
    bool operator==(const TChunk&) const = default;
};

// One FLAC metadata block the decode keeps (Vorbis comment, picture,
// application, cue sheet): its block type and its body as stored.
struct TFlacBlock {
    uint8_t Type = 0;
    std::vector<uint8_t> Data;
    bool operator==(const TFlacBlock&) const = default;
};

// The chunk (and FLAC application block) in which an output records its own
// run (OwnRecord.h); never copied from an input.
inline constexpr std::array<char, 4> OwnRecordChunkId = {'k', 'a', 'l', 'v'};

struct TMetadata {
    std::vector<TChunk> Chunks;         // WAV, RF64 and BW64 inputs, in file order
    std::vector<TFlacBlock> FlacBlocks; // FLAC inputs, in file order
    // A FLAC input held its WAV file's chunks as flac keeps them (Chunks are
    // those), so that a FLAC output holds them so too, whatever is left.
    bool ForeignChunks = false;
    bool Empty() const { return Chunks.empty() && FlacBlocks.empty() && !ForeignChunks; }
    bool operator==(const TMetadata&) const = default;
};

// ---- What a decode keeps, and how it records itself ----

// Chunks a decoded WAV never carries over, because they describe the audio
// as it was or the container's own layout: "fmt ", "data" (written anew),
// "fact" (recomputed for float outputs), "ds64" and "JUNK" (the writer's own
// reserve), "PEAK", "levl" (peak envelope) and "md5 " (no longer true of the
// decoded samples). Every other chunk is kept unchanged.
bool ChunkKept(const std::array<char, 4>& Id);

// FLAC block types a FLAC output keeps from a FLAC input: application (2),
// Vorbis comment (4), cue sheet (5) and picture (6). STREAMINFO, padding and
// seek table describe the stream itself and are made anew.
bool FlacBlockKept(uint8_t Type);

// The Vorbis comment field a FLAC output records its decode in: the same
// line as a bext CodingHistory line, one field per processing step.
inline constexpr std::string_view CodingHistoryField = "CODING_HISTORY";

// bext: the fixed fields before CodingHistory (EBU Tech 3285).
inline constexpr size_t BextFixedSize = 602;

// The program's version, "0.9.2".
std::string ProgramVersion();

// A mode's words in a provenance text: its label, without a parenthesis
// that is not needed to tell it from the other modes ("HighCom II decode",
// "HighCom (early version) decode"); a value beyond the modes (the engine
// copies the samples) says so.
std::string ProvenanceModeName(TDecodeMode Mode);

// The name every provenance text of ours starts with.
inline constexpr std::string_view ProvenanceProgram = "Kalvo Audio Decoder";

// "Kalvo Audio Decoder 0.9.2; HighCom II decode; reference level -6.5 dB";
// a balance (RightTenths != LevelTenths) names both levels: "reference
// level -7.0 dB left; -6.0 dB right". Levels in tenths of a dB.
std::string DecodeProvenance(std::string_view ModeName, int32_t LevelTenths, int32_t RightTenths);

// One EBU R 98 coding history line, without its CR LF:
// "A=PCM,F=96000,W=24,M=stereo,T=<Text>". Commas separate the fields, so a
// comma in Text becomes ';', and CR or LF a space.
std::string CodingHistoryLine(uint32_t SampleRate, uint32_t BitsPerSample, uint32_t Channels,
                              std::string_view Text);

// Appends Line and CR LF to the CodingHistory of a bext payload. NUL bytes
// that end the old history go (they would end it for a reader); an old last
// line without CR LF gets one; a NUL ends the history when that makes the
// payload's size even. False, and Bext unchanged, for a payload shorter than
// the fixed fields.
bool AppendCodingHistory(std::vector<uint8_t>& Bext, std::string_view Line);

// ---- A partial output (aborted, failed, or of an input that ended early) ----

// What its coding history line adds to the text after "T=": "; first 4.6 s".
std::string PartialHistoryText(uint64_t Frames, uint32_t SampleRate);
// Whether a coding history line ends as PartialHistoryText makes it end.
bool EndsAsPartialHistory(std::string_view Line);

// The metadata of an output that holds only the first Frames of its input:
// what points past its end is cut. WAV cue points ("cue ") and sampler loops
// ("smpl") past it are left out of their chunks; a FLAC cue sheet loses the
// tracks and index points at or past it and its lead-out moves there, or is
// left out when no track would stay or a CD cue sheet cannot end there.
// Everything else is kept as it is.
TMetadata CutMetadata(const TMetadata& M, uint64_t Frames);

// The body of M's FLAC cue sheet block, or empty.
std::vector<uint8_t> FlacCueSheet(const TMetadata& M);
