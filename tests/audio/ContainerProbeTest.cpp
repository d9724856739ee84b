/*
 * Checks that ProbeContainer names the container from the first ProbeBytes bytes of each case, and
 * that OtherContainerText describes any start it does not take. Each case is one test parameter,
 * and its name is used both when printing the case and as the test's name.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ContainerProbe.h"

namespace {

struct TProbeCase {
    const char* Name;
    // Only four bytes are given per case; any further bytes of the array are zero-filled.
    uint8_t First[ProbeBytes];
    TProbedContainer Kind;
    // A null value means the case checks the kind alone.
    const char* Other; // OtherContainerText for Other, else null
};

// Lets gtest report a failing case by its name instead of dumping its bytes.
void PrintTo(const TProbeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ContainerProbeTest : public testing::TestWithParam<TProbeCase> {};

TEST_P(ContainerProbeTest, PicksTheModuleOrSaysWhatItIs) {
    const auto& C = GetParam();
    EXPECT_EQ(ProbeContainer(C.First), C.Kind);
    // Only the Other cases carry a text, so recognised kinds skip the second check.
    if (C.Other) {
        EXPECT_EQ(OtherContainerText(C.First), C.Other);
    }
}

// The generator turns Name into the test name, so every name must be unique and hold only letters,
// digits or underscores; LowerCaseRiff shows the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Starts, ContainerProbeTest,
    testing::Values(
        TProbeCase{"Riff", {'R', 'I', 'F', 'F'}, TProbedContainer::Riff, nullptr},
        TProbeCase{"Rf64", {'R', 'F', '6', '4'}, TProbedContainer::Rf64, nullptr},
        TProbeCase{"Bw64", {'B', 'W', '6', '4'}, TProbedContainer::Bw64, nullptr},
        TProbeCase{"Flac", {'f', 'L', 'a', 'C'}, TProbedContainer::Flac, nullptr},
        TProbeCase{"Id3", {'I', 'D', '3', 4}, TProbedContainer::Id3ThenFlac, nullptr},
        TProbeCase{"LowerCaseRiff",
                   {'r', 'i', 'f', 'f'},
                   TProbedContainer::Other,
                   "it starts with the bytes 72 69 66 66"},
        TProbeCase{"Aiff", {'F', 'O', 'R', 'M'}, TProbedContainer::Other, "it is an AIFF file"},
        TProbeCase{"Ogg", {'O', 'g', 'g', 'S'}, TProbedContainer::Other, "it is an Ogg file"},
        TProbeCase{"Mp3Sync",
                   {0xFF, 0xFB, 0x90, 0x00},
                   TProbedContainer::Other,
                   "it looks like an MP3 or AAC stream"},
        TProbeCase{"NotSync",
                   {0xFF, 0x1F, 0x00, 0x00},
                   TProbedContainer::Other,
                   "it starts with the bytes FF 1F 00 00"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
