#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AudioFormat.h"
#include "Metadata.h"

// What an output carries of its input's metadata, whatever the two
// containers: WAV chunks go into a FLAC output as "riff" application blocks,
// the way flac --keep-foreign-metadata stores them (so that flac -d
// --keep-foreign-metadata gives them back), and come out of such blocks
// again; what has a home in both (title, description, originator, date,
// coding history) is copied between bext/INFO and the Vorbis comment where
// the other side has none; and every output records its decode.

// The loudness fields of a version-2 bext (EBU Tech 3285), in hundredths of
// LUFS, LU or dBTP; Unset where a value is not known.
struct TBextLoudness {
    static constexpr int16_t Unset = 0x7FFF;
    int16_t Integrated = Unset;
    int16_t Range = Unset;
    int16_t TruePeak = Unset;
    int16_t MaxMomentary = Unset;
    int16_t MaxShortTerm = Unset;
    bool operator==(const TBextLoudness&) const = default;
};

// What an output says of its decode: the coding history line (empty: the
// output records nothing and nothing is made for it) and the output's
// measured loudness, when it was measured.
struct TDecodeRecord {
    std::string HistoryLine;
    std::optional<TBextLoudness> Loudness;
    // The run's own record (see OwnRecord.h), kept even where nothing else is.
    std::string OwnRecord;
    bool operator==(const TDecodeRecord&) const = default;
};

// What has a common home in both containers.
struct TCommonTags {
    std::string Title, Description, Originator, Date;
    std::vector<std::string> History; // coding history lines, oldest first
};

// From the first bext and the LIST/INFO chunk (INAM, ICRD).
TCommonTags TagsOfChunks(const std::vector<TChunk>& Chunks);
// From a Vorbis comment body: TITLE, DESCRIPTION, ORIGINATOR, DATE and
// CODING_HISTORY (whose lines may be in one field or in several).
TCommonTags TagsOfVorbisComment(const std::vector<uint8_t>& Body);

// The application id flac gives the WAV chunks it keeps.
inline constexpr std::array<char, 4> RiffApplicationId = {'r', 'i', 'f', 'f'};

// Moves the chunks a FLAC's "riff" application blocks hold into Chunks (in
// their place relative to the data), leaving out the RIFF header, "ds64",
// "fmt " and the data chunk's header, which describe the stream as it was.
// and sets ForeignChunks. Blocks that do not form such a set stay as they are.
void TakeForeignChunks(TMetadata& M);

// The chunks a WAV output carries, in order: those ChunkKept keeps; the
// first bext with Record's history line appended and its loudness fields
// made true (Record's loudness makes a version 0 or 1 bext version 2; a
// version-2 bext without a measurement gets Unset fields, as what it held
// is no longer true; a later version is left as it is). With
// a history line and no bext, one is made from the input's tags (its
// Vorbis comment, when it came from a FLAC); a title with no LIST/INFO
// chunk gets one.
std::vector<TChunk> OutputChunks(const TMetadata& M, const TDecodeRecord& Record);

// A chunk as it stands in a file: id, size, payload, pad byte.
std::vector<uint8_t> ChunkRecord(const TChunk& C);
// A WAV "fmt " payload for Format (18 bytes with cbSize for float).
std::vector<uint8_t> FmtPayload(const TAudioFormat& Format);

// The blocks a FLAC output of Format holding DataBytes of samples carries
// besides STREAMINFO, seek table and padding: the input's blocks that
// FlacBlockKept keeps (its "riff" blocks made anew), its Vorbis comment
// (or a new one, first) with the tags of its chunks that it lacks and with
// the coding history (the bext's lines when it has none, then Record's);
// then, when the input had chunks (or flac's blocks of them), the "riff" blocks of the WAV file the
// output restores to: RIFF (RF64 when it needs) header, "fmt ", the chunks
// OutputChunks gives before the data, the data chunk's header and those
// behind it.
std::vector<TFlacBlock> OutputFlacBlocks(const TMetadata& M, const TAudioFormat& Format,
                                         uint64_t DataBytes, const TDecodeRecord& Record);

// A Vorbis comment body from its vendor string and fields ("NAME=value").
std::vector<uint8_t> VorbisCommentOf(const std::string& Vendor,
                                     const std::vector<std::string>& Fields);
// Its parts; false when Body cannot be read.
bool ReadVorbisComment(const std::vector<uint8_t>& Body, std::string& Vendor,
                       std::vector<std::string>& Fields);
