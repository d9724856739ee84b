#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Metadata.h"
#include "OutputChoices.h"
#include "WavHeader.h"

// How the command line and its records name containers and sample formats.

// "wav", "rf64", "bw64", "flac".
constexpr std::string_view ContainerName(TContainer C) {
    switch (C) {
    case TContainer::Wav:
        return "wav";
    case TContainer::Rf64:
        return "rf64";
    case TContainer::Bw64:
        return "bw64";
    case TContainer::Flac:
        return "flac";
    }
    return "wav";
}

// The output containers --format offers, by the extension their files get.
struct TOutputContainer {
    std::string_view Name; // as --format takes it, and the extension after the dot
    TContainer Container;
};
inline constexpr TOutputContainer OutputContainers[] = {{"wav", TContainer::Wav},
                                                        {"flac", TContainer::Flac}};

// "s16", "s24", "s32", "f32"; other layouts as "pcm8", "float64", "tag7/16".
inline std::string SampleFormatName(uint16_t FormatTag, uint16_t Bits) {
    for (const TSampleFormatChoice& c : SampleFormatChoices)
        if (c.FormatTag == FormatTag && c.Bits == Bits && c.FormatTag != 0)
            return std::string(c.Name);
    if (FormatTag == WavHeader::FormatPcm)
        return "pcm" + std::to_string(Bits);
    if (FormatTag == WavHeader::FormatFloat)
        return "float" + std::to_string(Bits);
    return "tag" + std::to_string(FormatTag) + "/" + std::to_string(Bits);
}

// What one side of a decode holds: its container and sample layout.
struct TAudioFormat {
    TContainer Container = TContainer::Wav;
    uint16_t FormatTag = 0; // 0 while unknown
    uint16_t Bits = 0;
    uint32_t Rate = 0;
    uint16_t Channels = 0;

    bool Known() const { return FormatTag != 0; }
    uint32_t FrameBytes() const { return Channels * ((Bits + 7u) / 8u); }
};
