#pragma once

#include <cstdint>
#include <string>

// The one look at an input's first bytes that picks the module reading it.
enum class TProbedContainer { Riff, Rf64, Bw64, Flac, Id3ThenFlac, Other };

inline constexpr uint32_t ProbeBytes = 4;

// What the first ProbeBytes of an input say it is. An ID3v2 tag is what some
// taggers put before a FLAC stream.
TProbedContainer ProbeContainer(const uint8_t* First);

// For the refusal of an input that is none of them: what it starts as ("it
// is an AIFF file", "it starts with the bytes 78 78 78 78").
std::string OtherContainerText(const uint8_t* First);
