#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "AudioFormat.h"

// What the window and the command line offer for an output, so that both
// decide alike.

// The output sample formats: the command line's name, the window's label,
// and the sample format (see SampleFormatOnly; "same" leaves it unknown and
// keeps the input's).
struct TSampleFormatChoice {
    std::string_view Name;
    std::string_view Label;
    TAudioFormat Format;
};
inline constexpr TSampleFormatChoice SampleFormatChoices[] = {
    {"same", "same as input", {}},
    {"s16", "16-bit integer", SampleFormatOnly(TSampleEncoding::Integer, 16)},
    {"s24", "24-bit integer", SampleFormatOnly(TSampleEncoding::Integer, 24)},
    {"s32", "32-bit integer", SampleFormatOnly(TSampleEncoding::Integer, 32)},
    {"f32", "32-bit float", SampleFormatOnly(TSampleEncoding::Float, 32)},
};

inline std::optional<TSampleFormatChoice> SampleFormatByName(std::string_view Name) {
    for (const TSampleFormatChoice& c : SampleFormatChoices)
        if (c.Name == Name)
            return c;
    return std::nullopt;
}

// The container a file's name stands for: .flac (any case) is FLAC,
// anything else (standard input too) WAV.
inline TContainer ContainerOfName(std::string_view Name) {
    constexpr std::string_view Flac = ".flac";
    return Name.size() >= Flac.size() &&
                   std::equal(Flac.rbegin(), Flac.rend(), Name.rbegin(),
                              [](char a, char b) {
                                  return a == std::tolower(static_cast<unsigned char>(b));
                              })
               ? TContainer::Flac
               : TContainer::Wav;
}
