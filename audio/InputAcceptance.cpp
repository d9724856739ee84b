/*
 * Turns an input into either a reader ready for its blocks or a single refusal text. Both
 * OpenCheckedInput overloads set the reader's name and open it, one by path and one by a given
 * byte source. Both then share CheckOpenedInput, which runs the header read, the format check and
 * the sample layout check in that order and stops at the first that fails.
 */
#include "InputAcceptance.h"

#include <cerrno>
#include <cstring>

#include "FormatCheck.h"
#include "HeaderResult.h"

namespace {

// Everything after the open, the same for every source.
std::string CheckOpenedInput(TWavFileIn& In, const std::string& Name) {
    // A header refusal is its prefix and the name, followed by the reader's own detail in
    // parentheses when it gives one.
    if (const int32_t h = In.ReadHeader(); h != HeaderResult::Ok) {
        std::string refusal = std::string(HeaderResultText(h)) + Name;
        if (!In.HeaderDetail().empty())
            refusal += " (" + In.HeaderDetail() + ")";
        return refusal;
    }
    if (const int32_t f = CheckFormat(In); f != FormatResult::Ok)
        return std::string(FormatCheckText(f)) + Name + " " + FormatCheckDetail(f, In);
    // A layout refusal is the check's own words, a colon and the name, with the detail after a
    // space only when there is one.
    if (const std::string layout = CheckSampleLayout(In); !layout.empty()) {
        const std::string detail = SampleLayoutDetail(In);
        return layout + ": " + Name + (detail.empty() ? "" : " " + detail);
    }
    return {};
}

} // namespace

std::string InputName(const std::string& Path) {
    return Path == "-" ? "standard input" : Path;
}

std::string OpenCheckedInput(TWavFileIn& In, const std::string& Path) {
    In.SetFilename(Path);
    if (!In.Open()) {
        // Devices are refused: a read could block or never end.
        const int err = In.LastError();
        // EINVAL, which the open reports for a device or anything else that is not a regular file,
        // gets its own words; every other errno is shown through strerror.
        return std::string(CannotOpenText) + InputName(Path) + " (" +
               (err == EINVAL ? "not a regular file" : std::strerror(err)) + ")";
    }
    return CheckOpenedInput(In, InputName(Path));
}

std::string OpenCheckedInput(TWavFileIn& In, std::unique_ptr<TByteSource> Source,
                             const std::string& Name) {
    In.SetFilename(Name);
    if (!In.OpenSource(std::move(Source)))
        return std::string(CannotOpenText) + Name;
    return CheckOpenedInput(In, Name);
}
