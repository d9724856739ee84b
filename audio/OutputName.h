#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Metadata.h"

// How every front end names an output after its input.

// What a decode puts before the extension: "tape.wav" -> "tape_dec.wav".
inline constexpr std::string_view DecodedSuffix = "_dec";

// Input with Suffix before the extension of its last path element, the
// extension being that element's part from its last dot on, dot included,
// in its own case ("take.1.WAV" -> "take.1_dec.WAV", ".take" -> "_dec.take",
// "take" -> "take_dec"). With Container, the extension becomes that
// container's (".wav", ".flac"), kept as it is when it already is one in any
// case.
std::string OutputNameFor(const std::string& Input, std::string_view Suffix = DecodedSuffix,
                          std::optional<TContainer> Container = std::nullopt);

// The name the window's save dialog proposes: OutputNameFor(InputFileName),
// beside the input. Where that name would be longer than the system takes
// (NAME_MAX bytes for the name, PATH_MAX for the path), the input's part of it
// is cut short, between two UTF-8 characters, keeping "_dec" and the
// extension.
std::string DefaultOutputName(const std::string& InputFileName);
