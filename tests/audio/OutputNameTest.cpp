/*
 * Tests two ways of deriving an output file name from an input path. DefaultOutputName puts "_dec"
 * before the extension of the final path component. When the name would pass 255 bytes or the path
 * 4095, it shortens the stem by whole UTF-8 characters, and it returns the long name if there is
 * no stem to shorten. OutputNameFor puts a given suffix in the same place; when handed a
 * container, it swaps the extension for wav or flac unless the old one already names that
 * container. Both treat a leading dot as the start of an extension.
 */
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "OutputName.h"

namespace {

struct TNameCase {
    std::string Name;
    std::string In;
    std::string Out;
};

// Long names are cut, with their length, so that a failure stays readable.
std::string Shown(const std::string& S) {
    // A string of up to 40 bytes is shown whole; a longer one is shown as its first and last 12
    // bytes around "..." plus its length, so a 259-byte name stays one short line.
    if (S.size() <= 40)
        return '"' + S + '"';
    return '"' + S.substr(0, 12) + "..." + S.substr(S.size() - 12) + "\" (" +
           std::to_string(S.size()) + " bytes)";
}

void PrintTo(const TNameCase& C, std::ostream* Os) {
    *Os << C.Name << ": " << Shown(C.In) << " -> " << Shown(C.Out);
}

class DefaultOutputNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(DefaultOutputNameTest, Name) {
    EXPECT_EQ(DefaultOutputName(GetParam().In), GetParam().Out);
}

// N copies of S; empty when N is 0 or less.
std::string Repeat(const std::string& S, int N) {
    std::string R;
    for (int i = 0; i < N; ++i)
        R += S;
    return R;
}

// Byte counts, traced: 251 a's and ".wav" make a 255-byte name, so the stem loses the 4 bytes that
// "_dec" adds. 125 two-byte characters and "a" make a 251-byte stem that must drop to 247, and
// cutting whole characters ends at 246. 20 folders of 201 bytes, a slash and 74 bytes make 4095,
// so 4 n's go. Characters239 and Characters240 stay under 255 after "_dec" and are not cut.
INSTANTIATE_TEST_SUITE_P(
    Names, DefaultOutputNameTest,
    testing::Values(
        TNameCase{"Plain", "input.wav", "input_dec.wav"},
        TNameCase{"UpperCaseExtensionInFolder", "/tapes/side A.WAV", "/tapes/side A_dec.WAV"},
        TNameCase{"TwoDots", "take.1.wav", "take.1_dec.wav"},
        TNameCase{"DotInFolderOnly", "/tapes.d/take", "/tapes.d/take_dec"},
        TNameCase{"Hidden", "/tapes/.take", "/tapes/_dec.take"},
        TNameCase{"Characters239", Repeat("a", 235) + ".wav", Repeat("a", 235) + "_dec.wav"},
        TNameCase{"Characters240", Repeat("a", 236) + ".wav", Repeat("a", 236) + "_dec.wav"},
        TNameCase{"PathOf255", "/tapes/" + Repeat("b", 244) + ".wav",
                  "/tapes/" + Repeat("b", 244) + "_dec.wav"},
        // A name may have NAME_MAX (255) bytes: "_dec" takes its room from the stem.
        TNameCase{"NameOf255Bytes", "/t/" + Repeat("a", 251) + ".wav",
                  "/t/" + Repeat("a", 247) + "_dec.wav"},
        TNameCase{"NameOf251Bytes", "/t/" + Repeat("a", 247) + ".wav",
                  "/t/" + Repeat("a", 247) + "_dec.wav"},
        // Cut between two characters: 250 bytes of two-byte characters and an "a".
        TNameCase{"Utf8NameOf255Bytes", "/t/" + Repeat("\xC3\xA9", 125) + "a.wav",
                  "/t/" + Repeat("\xC3\xA9", 123) + "_dec.wav"},
        // A path may have PATH_MAX - 1 (4095) bytes.
        TNameCase{"PathOf4095Bytes",
                  Repeat("/" + Repeat("d", 200), 20) + "/" + Repeat("n", 70) + ".wav",
                  Repeat("/" + Repeat("d", 200), 20) + "/" + Repeat("n", 66) + "_dec.wav"},
        // Nothing of the name can give way: the whole proposal, refused when opened.
        TNameCase{"OnlyALongExtension", "/t/." + Repeat("x", 254), "/t/_dec." + Repeat("x", 254)}),
    [](const auto& Info) { return Info.param.Name; });

struct TRuleCase {
    const char* Name;
    std::string In;
    std::string_view Suffix;
    // nullopt keeps the input's extension; a container replaces it by wav or flac unless it
    // already names that container, in any case.
    std::optional<TContainer> Container;
    std::string Out;
};

void PrintTo(const TRuleCase& C, std::ostream* Os) {
    *Os << C.Name << ": " << Shown(C.In) << " -> " << Shown(C.Out);
}

class OutputNameForTest : public testing::TestWithParam<TRuleCase> {};

TEST_P(OutputNameForTest, Name) {
    const TRuleCase& c = GetParam();
    EXPECT_EQ(OutputNameFor(c.In, c.Suffix, c.Container), c.Out);
}

// Short names for the three container choices, so each row fits on one line.
constexpr std::optional<TContainer> Same;
constexpr std::optional<TContainer> Wav = TContainer::Wav;
constexpr std::optional<TContainer> Flac = TContainer::Flac;

// Only the last dot of the final path component counts: "x.wav.flac" as WAV gives "x.wav_dec.wav",
// and a dot that appears only in a folder leaves the name without an extension.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameForTest,
    testing::Values(
        TRuleCase{"Wav", "tape.wav", "_dec", Same, "tape_dec.wav"},
        TRuleCase{"FlacUpperCase", "x/tape.side1.FLAC", "_dec", Same, "x/tape.side1_dec.FLAC"},
        TRuleCase{"UnknownExtension", "x.take", "_dec", Same, "x_dec.take"},
        TRuleCase{"NoExtension", "take", "_dec", Same, "take_dec"},
        TRuleCase{"DotInFolderOnly", "a.b/take", "_dec", Same, "a.b/take_dec"},
        // A leading dot starts the extension as any other: the window's rule.
        TRuleCase{"HiddenWithoutExtension", "dir/.take", "_dec", Same, "dir/_dec.take"},
        TRuleCase{"HiddenFlac", ".flac", "_dec", Same, "_dec.flac"},
        TRuleCase{"HiddenWithExtension", "dir/.take.wav", "_dec", Same, "dir/.take_dec.wav"},
        TRuleCase{"OtherSuffix", "tape.wav", "_enc", Same, "tape_enc.wav"},
        // No fallback for long names: that is the window's dialog's.
        TRuleCase{"LongPath", std::string(300, 'd') + "/" + std::string(240, 'n') + ".wav", "_dec",
                  Same, std::string(300, 'd') + "/" + std::string(240, 'n') + "_dec.wav"},
        TRuleCase{"FlacAsWav", "tape.flac", "_dec", Wav, "tape_dec.wav"},
        TRuleCase{"WavKeepsItsCase", "a.WAV", "_dec", Wav, "a_dec.WAV"},
        TRuleCase{"FlacKeepsItsCase", "a.Flac", "_dec", Flac, "a_dec.Flac"},
        TRuleCase{"NoExtensionAsWav", "take", "_dec", Wav, "take_dec.wav"},
        TRuleCase{"DotInFolderAsFlac", "a.b/c", "_dec", Flac, "a.b/c_dec.flac"},
        TRuleCase{"UnknownAsFlac", "x.take", "_dec", Flac, "x_dec.flac"},
        TRuleCase{"HiddenAsWav", ".hidden", "_dec", Wav, "_dec.wav"},
        TRuleCase{"LastExtensionOnly", "x.wav.flac", "_dec", Wav, "x.wav_dec.wav"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
