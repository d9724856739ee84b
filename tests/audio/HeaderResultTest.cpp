/*
 * Pins the message prefix that HeaderResultText gives for each header result code: -1 to -4 and
 * the named NoDs64, BadFlac and MetadataTooLarge codes each have a text, while -8 and 0 give an
 * empty string.
 */
#include <gtest/gtest.h>

#include "HeaderResult.h"

namespace {

TEST(HeaderResultTextTest, MessagesByResult) {
    EXPECT_EQ(HeaderResultText(-1), "No RIFF File: ");
    EXPECT_EQ(HeaderResultText(-2), "No WAV File: ");
    EXPECT_EQ(HeaderResultText(-3), "No fmt chunk in WAV File: ");
    EXPECT_EQ(HeaderResultText(-4), "No data chunk in WAV File: ");
    EXPECT_EQ(HeaderResultText(HeaderResult::NoDs64), "No ds64 chunk in RF64 File: ");
    EXPECT_EQ(HeaderResultText(HeaderResult::BadFlac), "Damaged FLAC File: ");
    EXPECT_EQ(HeaderResultText(HeaderResult::MetadataTooLarge), "Too much metadata in File: ");
    EXPECT_EQ(HeaderResultText(-8), "");
    EXPECT_EQ(HeaderResultText(0), "");
}

} // namespace
