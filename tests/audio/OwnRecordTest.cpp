#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OwnRecord.h"
#include "WavBytes.h"

namespace {

TAudioFormat Stereo16() {
    TAudioFormat F;
    F.Encoding = TSampleEncoding::Integer;
    F.BitsPerSample = F.ValidBits = 16;
    F.Channels = 2;
    F.SampleRate = 44100;
    return F;
}

TOwnRecord Sample() {
    TOwnRecord R;
    R.Version = "9.9";
    R.Mode = 2;
    R.LeftTenths = -70;
    R.RightTenths = -58;
    R.LevelSource = "tone";
    R.Input = Stereo16();
    R.Input.Frames = 441000;
    R.Fingerprint = "0123456789abcdef";
    R.HeadHash = "fedcba9876543210";
    R.HeadBytes = TAudioFingerprint::EndBytes;
    R.Output = Stereo16();
    R.Frames = 441000;
    R.Complete = true;
    R.Clipped = 12;
    R.ClipPeakDb = 0.4;
    return R;
}

// A record takes the same room whatever it says (the final one takes the
// place of the first), reads back as it was written, and nothing else
// reads as one.
TEST(OwnRecord, TextTakesItsRoomAndReadsBack) {
    TOwnRecord Begun = Sample();
    Begun.Complete = false;
    Begun.Frames = 0;
    Begun.Fingerprint.clear();
    Begun.ClipPeakDb.reset();
    for (const TOwnRecord& R : {Sample(), Begun}) {
        const std::string Text = OwnRecordText(R);
        EXPECT_EQ(Text.size(), OwnRecordRoom);
        const std::optional<TOwnRecord> Back = ParseOwnRecord(Text);
        ASSERT_TRUE(Back);
        EXPECT_EQ(OwnRecordText(*Back), Text);
        EXPECT_EQ(Back->RightTenths, -58);
        EXPECT_EQ(Back->Complete, R.Complete);
    }
    for (const std::string Other : {"", "{}", "not json", "{\"kind\":\"something else\"}", "[1,2]"})
        EXPECT_FALSE(ParseOwnRecord(Other)) << Other;
}

std::string Print(const std::vector<uint8_t>& Bytes, size_t Piece) {
    TAudioFingerprint P;
    P.Begin(Stereo16());
    for (size_t At = 0; At < Bytes.size(); At += Piece)
        P.Add(Bytes.data() + At, std::min(Piece, Bytes.size() - At));
    return P.Text();
}

// The fingerprint is of the audio alone, however it is handed over, and of
// its two ends: a change at either end or in the length shows, one in the
// middle of a long recording does not (the price of reading only the ends).
TEST(OwnRecord, FingerprintReadsTheEndsAndTheLength) {
    std::vector<uint8_t> Audio(3 * TAudioFingerprint::EndBytes + 4);
    for (size_t I = 0; I < Audio.size(); ++I)
        Audio[I] = static_cast<uint8_t>(I * 7 + I / 251);
    const std::string Whole = Print(Audio, Audio.size());
    EXPECT_EQ(Whole.size(), 16u);
    EXPECT_EQ(Print(Audio, 4096), Whole);
    EXPECT_EQ(Print(Audio, 1000), Whole);

    auto Changed = [&Audio](size_t At) {
        std::vector<uint8_t> C = Audio;
        C[At] ^= 1;
        return C;
    };
    EXPECT_NE(Print(Changed(0), 4096), Whole);
    EXPECT_NE(Print(Changed(Audio.size() - 1), 4096), Whole);
    EXPECT_EQ(Print(Changed(Audio.size() / 2), 4096), Whole);
    std::vector<uint8_t> Longer = Audio;
    Longer.insert(Longer.begin() + static_cast<long>(Audio.size() / 2), 4, 0);
    EXPECT_NE(Print(Longer, 4096), Whole);

    // From a file: the two ends read where they lie give the same.
    TTempDir Dir;
    const std::string Path = Dir.Write(
        "in.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", Audio)}));
    EXPECT_EQ(AudioFingerprint(Path), Whole);
    TAudioFingerprint Head;
    Head.Begin(Stereo16());
    Head.Add(Audio.data(), 1000);
    EXPECT_EQ(AudioHeadHash(Path, 1000), Head.HeadText());
    EXPECT_EQ(AudioFingerprint(Dir.Write("notes.txt", {'x'})), "");
}

} // namespace
