#include "OutputName.h"

#include <algorithm>
#include <cctype>

namespace {

// The window's save dialog takes names shorter than this, in characters.
constexpr size_t LongestProposedName = 239;
constexpr std::string_view LongNameProposal = "output.wav";

// Where the extension of the last path element starts (its last dot), or npos.
size_t ExtensionStart(const std::string& Name) {
    const size_t slash = Name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = Name.find_last_of('.');
    return dot == std::string::npos || dot < start ? std::string::npos : dot;
}

bool SameNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

size_t Utf8Characters(std::string_view Text) {
    return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string OutputNameFor(const std::string& Input, std::string_view Suffix,
                          std::optional<TContainer> Container) {
    const size_t dot = ExtensionStart(Input);
    const std::string stem = dot == std::string::npos ? Input : Input.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : Input.substr(dot);
    if (Container) {
        const std::string_view wanted = *Container == TContainer::Flac ? ".flac" : ".wav";
        if (!SameNoCase(extension, wanted))
            extension = wanted;
    }
    return stem + std::string(Suffix) + extension;
}

std::string DefaultOutputName(const std::string& InputFileName) {
    if (Utf8Characters(InputFileName) > LongestProposedName)
        return std::string(LongNameProposal);
    return OutputNameFor(InputFileName);
}
