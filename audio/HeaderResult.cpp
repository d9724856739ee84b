/*
 * Turns header-parsing results into message prefixes and words the metadata size limit.
 */
#include "HeaderResult.h"

std::string_view HeaderResultText(int32_t Result) {
    switch (Result) {
    case HeaderResult::NoRiff:
        return "No RIFF File: ";
    case HeaderResult::NoWave:
        return "No WAV File: ";
    case HeaderResult::NoFmt:
        return "No fmt chunk in WAV File: ";
    case HeaderResult::NoData:
        return "No data chunk in WAV File: ";
    case HeaderResult::NoDs64:
        return "No ds64 chunk in RF64 File: ";
    case HeaderResult::BadFlac:
        return "Damaged FLAC File: ";
    case HeaderResult::MetadataTooLarge:
        return "Too much metadata in File: ";
    default:
        // Any other result, Ok included, gets an empty prefix.
        return {};
    }
}

std::string MetadataLimitText(uint64_t Limit) {
    // A limit of whole MiB is shown in MiB: 16777216 gives "16 MiB", while 1000000 gives "1000000
    // bytes".
    const std::string Size = Limit % (1 << 20) == 0 ? std::to_string(Limit >> 20) + " MiB"
                                                    : std::to_string(Limit) + " bytes";
    return "more than " + Size + " of metadata";
}
