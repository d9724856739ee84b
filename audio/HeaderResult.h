#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What reading an input's header came to (TWavFileIn::ReadHeader), and the
// words every front end puts before the file name for each refusal.
namespace HeaderResult {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t NoRiff = -1;  // neither RIFF, RF64, BW64 nor FLAC
inline constexpr int32_t NoWave = -2;  // no "WAVE" behind the RIFF header
inline constexpr int32_t NoFmt = -3;   // no "fmt " chunk
inline constexpr int32_t NoData = -4;  // no "data" chunk behind it (or format fields cut short)
inline constexpr int32_t NoDs64 = -5;  // RF64/BW64 whose data size needs a "ds64" it lacks
inline constexpr int32_t BadFlac = -6; // FLAC whose stream info cannot be read
inline constexpr int32_t MetadataTooLarge = -7; // kept chunks or blocks pass MetadataLimit()
} // namespace HeaderResult

// What the refusal of a file that is neither WAV nor FLAC adds.
inline constexpr std::string_view AcceptedContainersText =
    "WAV (RIFF, RF64, BW64) and FLAC files are accepted";

// Message prefix for a HeaderResult, or empty for Ok and any other value.
std::string_view HeaderResultText(int32_t Result);

// The detail of MetadataTooLarge: "more than 64 MiB of metadata".
std::string MetadataLimitText(uint64_t Limit);
