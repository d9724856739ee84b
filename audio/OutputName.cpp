#include "OutputName.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// What the system takes, in bytes: a path element, and a whole path with its
// terminating zero.
constexpr size_t LongestElement = NAME_MAX;
constexpr size_t LongestPath = PATH_MAX - 1;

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

// The longest start of Text of at most Bytes bytes that ends between two
// UTF-8 characters.
size_t Utf8Cut(std::string_view Text, size_t Bytes) {
    if (Bytes >= Text.size())
        return Text.size();
    while (Bytes > 0 && (static_cast<unsigned char>(Text[Bytes]) & 0xC0) == 0x80)
        --Bytes;
    return Bytes;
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
    const std::string proposal = OutputNameFor(InputFileName);
    const size_t slash = proposal.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The stem is what the input's name adds to "_dec" and the extension.
    const size_t dot = ExtensionStart(InputFileName);
    const size_t stemEnd = dot == std::string::npos ? InputFileName.size() : dot;
    const auto excess = [](size_t Size, size_t Limit) { return Size > Limit ? Size - Limit : 0; };
    const size_t over = std::max(excess(proposal.size() - start, LongestElement),
                                 excess(proposal.size(), LongestPath));
    if (over == 0)
        return proposal;
    const size_t stem = stemEnd - start;
    // No name fits beside the input: the full one, which the output's
    // opening then refuses with its reason.
    if (over > stem)
        return proposal;
    const size_t keep = Utf8Cut(std::string_view(InputFileName).substr(start, stem), stem - over);
    return InputFileName.substr(0, start + keep) + proposal.substr(start + stem);
}
