#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AudioFormat.h"
#include "OutputChoices.h"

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
inline std::string SampleFormatName(const TAudioFormat& Format) {
    for (const TSampleFormatChoice& c : SampleFormatChoices)
        if (c.Format.Known() && c.Format.Encoding == Format.Encoding &&
            c.Format.ValidBits == Format.ValidBits)
            return std::string(c.Name);
    const std::string Bits = std::to_string(Format.ValidBits);
    if (Format.Encoding == TSampleEncoding::Integer)
        return "pcm" + Bits;
    if (Format.IsFloat())
        return "float" + Bits;
    return "tag" + std::to_string(Format.Tag()) + "/" + Bits;
}
