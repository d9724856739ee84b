#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The three decode variants: the value the engine takes, the name the
// commands take, and the label the window shows. One table for everyone.
enum class TDecodeMode : int32_t { Early = 0, Later = 1, Two = 2 };

struct TDecodeModeInfo {
    TDecodeMode Mode;
    std::string_view Name;
    std::string_view Label;
};

inline constexpr std::array<TDecodeModeInfo, 3> DecodeModes = {{
    {TDecodeMode::Early, "early", "HighCom (early version)"},
    {TDecodeMode::Later, "later", "HighCom (later version)"},
    {TDecodeMode::Two, "ii", "HighCom II (Nakamichi)"},
}};

inline constexpr TDecodeMode DefaultDecodeMode = TDecodeMode::Later;

// The engine's integer for a mode.
constexpr int32_t ModeValue(TDecodeMode M) {
    return static_cast<int32_t>(M);
}

// Whether the engine decodes at this integer; any other copies the samples.
constexpr bool IsDecodeModeValue(int32_t Value) {
    return Value >= 0 && Value < static_cast<int32_t>(DecodeModes.size());
}

// A mode by its name or its number ("ii", "II", "2"), in any letter case.
constexpr std::optional<TDecodeMode> DecodeModeByName(std::string_view Text) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const TDecodeModeInfo& m : DecodeModes) {
        bool same = Text.size() == m.Name.size();
        for (size_t i = 0; same && i < Text.size(); ++i)
            same = lower(Text[i]) == m.Name[i];
        const char digit = static_cast<char>('0' + ModeValue(m.Mode));
        if (same || (Text.size() == 1 && Text[0] == digit))
            return m.Mode;
    }
    return std::nullopt;
}

constexpr const TDecodeModeInfo& DecodeModeInfo(TDecodeMode M) {
    return DecodeModes[static_cast<size_t>(ModeValue(M))];
}
