/*
 * Checks that MeterCaption turns a dB reading into a caption rounded to at most two significant
 * digits, printed with one decimal and a " dB" suffix, so 3.46 gives "3.5 dB" and 123.4 gives
 * "120.0 dB".
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "TestNames.h"
#include "metersink.h"

namespace {

// One reading and the exact caption expected for it.
struct TCaptionCase {
    double Reading;
    const char* Caption;
};

void PrintTo(const TCaptionCase& C, std::ostream* Os) {
    *Os << NumberText(C.Reading) << " -> \"" << C.Caption << '"';
}

class MeterCaptionCase : public testing::TestWithParam<TCaptionCase> {};

TEST_P(MeterCaptionCase, OneDecimalAtMostTwoSignificantDigits) {
    // The caption is read back as a string from the pointer MeterCaption returns for this buffer.
    char buf[32];
    EXPECT_EQ(std::string(MeterCaption(GetParam().Reading, buf)), GetParam().Caption)
        << GetParam().Reading;
}

// Two significant digits make -12.8 give -13.0 and let 9.96 cross to 10.0, while -0.04 rounds to a
// zero printed without a sign.
INSTANTIATE_TEST_SUITE_P(
    Readings, MeterCaptionCase,
    testing::Values(TCaptionCase{3.46, "3.5 dB"}, TCaptionCase{-0.26, "-0.3 dB"},
                    TCaptionCase{-12.8, "-13.0 dB"}, TCaptionCase{0.0, "0.0 dB"},
                    TCaptionCase{-0.04, "0.0 dB"}, TCaptionCase{0.05, "0.1 dB"},
                    // 0.15 is stored a little below 0.15: it rounds down.
                    TCaptionCase{0.15, "0.1 dB"}, TCaptionCase{-0.25, "-0.3 dB"},
                    TCaptionCase{9.94, "9.9 dB"}, TCaptionCase{9.96, "10.0 dB"},
                    TCaptionCase{13.2, "13.0 dB"}, TCaptionCase{-24.8, "-25.0 dB"},
                    TCaptionCase{-16.4, "-16.0 dB"}, TCaptionCase{14.5, "15.0 dB"},
                    TCaptionCase{123.4, "120.0 dB"},
                    // Exact ties go away from zero; 0.95 is stored just below its tie.
                    TCaptionCase{19.5, "20.0 dB"}, TCaptionCase{-19.5, "-20.0 dB"},
                    TCaptionCase{0.95, "0.9 dB"}, TCaptionCase{-2.25, "-2.3 dB"},
                    TCaptionCase{124.96, "120.0 dB"}),
    [](const auto& info) { return "Reading" + NameText(info.param.Reading); });

} // namespace
