/*
 * Turns the version numbers that the build defines into a fixed four-part file version, and
 * formats its first three numbers as the program's version string.
 */
#include "GetExeVersionUnit.h"

#if !defined(KALVO_VERSION_MAJOR) || !defined(KALVO_VERSION_MINOR) ||                              \
    !defined(KALVO_VERSION_PATCH) || !defined(KALVO_VERSION_TWEAK)
#error "the build must define the program version (KALVO_VERSION_MAJOR .. KALVO_VERSION_TWEAK)"
#endif

namespace {

// Each number has 16 bits in a file version.
constexpr uint16_t Part(unsigned long long Value) {
    // BuiltVersion is constexpr, so a number above 65535 reaches the throw during constant
    // evaluation and the build fails rather than truncating.
    return Value <= 0xFFFF ? static_cast<uint16_t>(Value)
                           : throw "a version number does not fit in 16 bits";
}

constexpr TFileVersion BuiltVersion{Part(KALVO_VERSION_MAJOR), Part(KALVO_VERSION_MINOR),
                                    Part(KALVO_VERSION_PATCH), Part(KALVO_VERSION_TWEAK)};

} // namespace

QString VersionString(const TFileVersion& Version) {
    return QStringLiteral("%1.%2.%3").arg(Version.Major).arg(Version.Minor).arg(Version.Release);
}

TFileVersion ProgramFileVersion() {
    return BuiltVersion;
}

QString GetExeVersion() {
    return VersionString(ProgramFileVersion());
}
