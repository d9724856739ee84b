#pragma once

#include <QString>

#include <cstdint>

// The four numbers of a program file version: major.minor.release.build.
struct TFileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// "major.minor.release"; the build number is not shown.
QString VersionString(const TFileVersion& Version);

// The version this program was built as (the project version, fixed at build time).
TFileVersion ProgramFileVersion();

// The version string of the running program, e.g. "0.9.2".
QString GetExeVersion();
