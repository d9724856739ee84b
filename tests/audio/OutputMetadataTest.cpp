#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OutputMetadata.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Le32(uint32_t V) {
    return {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V >> 16),
            static_cast<uint8_t>(V >> 24)};
}

TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes All;
    for (const TBytes& P : Parts)
        All.insert(All.end(), P.begin(), P.end());
    return All;
}

TBytes Id(const char* Text) {
    return TBytes(Text, Text + 4);
}

// A "riff" application block holding Bytes.
TFlacBlock Riff(const TBytes& Bytes) {
    return {2, Cat({Id("riff"), Bytes})};
}

TBytes ChunkBytes(const char* Name, const TBytes& Body) {
    return Cat({Id(Name), Le32(static_cast<uint32_t>(Body.size())), Body});
}

const TBytes Ixml = {'<', 'x', '/', '>'};
const TFlacBlock Picture = {6, {1, 2, 3}};

struct TForeignCase {
    const char* Name;
    std::vector<TFlacBlock> Blocks;
    bool Taken; // the riff blocks became chunks
};

// flac's blocks become chunks only as the whole set flac writes: a RIFF or
// RF64 header first, then chunks, with the data chunk's header among them.
TEST(OutputMetadata, ForeignChunksAreTakenOnlyFromAWholeSet) {
    const TFlacBlock Header = Riff(Cat({Id("RIFF"), Le32(100), Id("WAVE")}));
    const TFlacBlock Rf64Header = Riff(Cat({Id("RF64"), Le32(0xFFFFFFFF), Id("WAVE")}));
    const TFlacBlock Fmt = Riff(ChunkBytes("fmt ", TBytes(16, 1)));
    const TFlacBlock Ds64 = Riff(ChunkBytes("ds64", TBytes(28, 0)));
    const TFlacBlock Data = Riff(Cat({Id("data"), Le32(80)}));
    const TFlacBlock Xml = Riff(ChunkBytes("iXML", Ixml));
    const TFlacBlock Cue = Riff(ChunkBytes("cue ", TBytes(4, 0)));
    const TForeignCase Cases[] = {
        {"Riff", {Picture, Header, Fmt, Xml, Data, Cue}, true},
        {"Rf64", {Rf64Header, Ds64, Fmt, Xml, Data}, true},
        {"NoHeader", {Fmt, Xml, Data}, false},
        {"NoData", {Header, Fmt, Xml}, false},
        {"TwoDataHeaders", {Header, Fmt, Data, Data}, false},
        {"CutChunkHeader", {Header, Fmt, Riff({'i', 'X'}), Data}, false},
    };
    for (const TForeignCase& C : Cases) {
        TMetadata M;
        M.FlacBlocks = C.Blocks;
        TakeForeignChunks(M);
        EXPECT_EQ(M.ForeignChunks, C.Taken) << C.Name;
        if (!C.Taken) {
            EXPECT_EQ(M.FlacBlocks, C.Blocks) << C.Name;
            EXPECT_TRUE(M.Chunks.empty()) << C.Name;
            continue;
        }
        std::vector<TChunk> Expected = {{{'i', 'X', 'M', 'L'}, Ixml, false}};
        if (std::string(C.Name) == "Riff")
            Expected.push_back({{'c', 'u', 'e', ' '}, TBytes(4, 0), true});
        EXPECT_EQ(M.Chunks, Expected) << C.Name;
        const std::vector<TFlacBlock> Rest = std::string(C.Name) == "Riff"
                                                 ? std::vector<TFlacBlock>{Picture}
                                                 : std::vector<TFlacBlock>{};
        EXPECT_EQ(M.FlacBlocks, Rest) << C.Name;
    }
}

// Data past what a RIFF size can state makes the set RF64, with a ds64 that
// states the sizes; read back, the set gives the same chunks.
TEST(OutputMetadata, LargeDataMakesTheForeignSetRf64) {
    TMetadata M;
    M.Chunks = {{{'i', 'X', 'M', 'L'}, Ixml, false}};
    const TAudioFormat Format = PcmFormat(96000, 2, 24, TSampleEncoding::Integer, TContainer::Flac);
    for (const uint64_t Data : {uint64_t{6000}, uint64_t{5} << 30}) {
        const std::vector<TFlacBlock> Blocks = OutputFlacBlocks(M, Format, Data, {});
        ASSERT_GE(Blocks.size(), 4u);
        const bool Rf64 = Data > 0xFFFFFFFFu;
        const TBytes& Head = Blocks[0].Data;
        EXPECT_EQ(std::string(Head.begin() + 4, Head.begin() + 8), Rf64 ? "RF64" : "RIFF");
        if (Rf64) {
            const TBytes& Ds64 = Blocks[1].Data;
            ASSERT_EQ(Ds64.size(), 4u + 8 + 28);
            uint64_t DataSize = 0;
            for (int i = 7; i >= 0; --i)
                DataSize = (DataSize << 8) | Ds64[12 + 8 + static_cast<size_t>(i)];
            EXPECT_EQ(DataSize, Data);
        }
        TMetadata Back;
        Back.FlacBlocks = Blocks;
        TakeForeignChunks(Back);
        EXPECT_TRUE(Back.ForeignChunks);
        EXPECT_EQ(Back.Chunks, M.Chunks);
    }
}

// ---- One whole bext ----

// A bext's first Size bytes: a description, an originator, a version, a
// TimeReference and a UMID of their own, then History.
TBytes BextBytes(const std::string& Description, const std::string& History,
                 size_t Size = BextFixedSize, uint8_t Version = 1) {
    TBytes B(BextFixedSize, 0);
    std::copy(Description.begin(), Description.end(), B.begin());
    const std::string Originator = "Archive";
    std::copy(Originator.begin(), Originator.end(), B.begin() + 256);
    for (size_t i = 338; i < 346; ++i)
        B[i] = static_cast<uint8_t>(i); // TimeReference
    B[346] = Version;
    for (size_t i = 348; i < 412; ++i)
        B[i] = static_cast<uint8_t>(0xA0 + i % 7); // UMID
    B.resize(Size);
    if (Size >= BextFixedSize)
        B.insert(B.end(), History.begin(), History.end());
    return B;
}

TChunk BextChunk(const TBytes& Body, bool AfterData = false) {
    return {{'b', 'e', 'x', 't'}, Body, AfterData};
}

std::string FieldOf(const TBytes& B, size_t At, size_t Size) {
    const auto Begin = B.begin() + static_cast<std::ptrdiff_t>(At);
    return std::string(Begin, std::find(Begin, Begin + static_cast<std::ptrdiff_t>(Size), 0));
}

std::vector<std::string> HistoryOf(const TBytes& B) {
    std::vector<std::string> Lines;
    std::string Text = FieldOf(B, BextFixedSize, B.size() - BextFixedSize);
    for (size_t At = 0; At < Text.size();) {
        const size_t End = Text.find("\r\n", At);
        Lines.push_back(Text.substr(At, End - At));
        At = End == std::string::npos ? Text.size() : End + 2;
    }
    return Lines;
}

struct TBextMendCase {
    const char* Name;
    std::vector<TChunk> Chunks;
    std::string Description, Originator; // the output's
    std::vector<std::string> History;    // the output's lines before the decode's
    // The input bext whose fields from the originator up to KeptUpTo the
    // output keeps (the rest up to the loudness is 0), if any.
    size_t FieldsOf = SIZE_MAX, KeptUpTo = 0;
    size_t Changes = 0; // phrases MetadataChanges gives
};

// A bext cut short of its fixed fields, or more than one, becomes one whole
// bext in the place of the first, with what could be read of them and the
// decode's line; the change is told. A FLAC output's "riff" blocks and its
// Vorbis comment hold the same.
TEST(OutputMetadata, BextsAreMadeOneWholeBext) {
    const std::string Deck = "A=ANALOGUE,M=stereo,T=Deck", Card = "A=PCM,F=48000,T=Card";
    const TBytes Whole = BextBytes("First", Deck + "\r\n");
    const TBytes Second = BextBytes("Second", Card + "\r\n" + Deck + "\r\n");
    const TChunk Xml = {{'i', 'X', 'M', 'L'}, Ixml, false};
    const TBextMendCase Cases[] = {
        {"OneWhole", {BextChunk(Whole), Xml}, "First", "Archive", {Deck}, 0, 412, 0},
        {"Short",
         {Xml, BextChunk(BextBytes("Side A", "", 100), true)},
         "Side A",
         "",
         {},
         SIZE_MAX,
         0,
         1},
        // Cut in the middle of the second letter of two bytes.
        {"ShortCutInAText",
         {BextChunk(BextBytes("Seite \xC3\x84\xC3\x96", "", 9))},
         "Seite \xC3\x84",
         "",
         {},
         SIZE_MAX,
         0,
         1},
        // Every field before the UMID whole, and the UMID cut.
        {"ShortHoldsMostFields",
         {BextChunk(BextBytes("Side B", "", 400, 2))},
         "Side B",
         "Archive",
         {},
         0,
         348,
         1},
        {"Two",
         {BextChunk(Whole), Xml, BextChunk(Second)},
         "First",
         "Archive",
         {Deck, Card},
         0,
         412,
         1},
        {"TwoShort",
         {BextChunk(BextBytes("Cut", "", 300)), BextChunk(BextBytes("Other", "", 200))},
         "Cut",
         "Archive",
         {},
         0,
         300,
         3},
        {"ShortThenWhole",
         {BextChunk(BextBytes("Cut", "", 300)), BextChunk(Second, true)},
         "Second",
         "Archive",
         {Card, Deck},
         1,
         412,
         2},
    };
    const std::string Line = "A=PCM,F=48000,W=16,M=stereo,T=x";
    const TDecodeRecord Record{Line, std::nullopt, {}};
    for (const TBextMendCase& C : Cases) {
        TMetadata M;
        M.Chunks = C.Chunks;
        const std::vector<TChunk> Out = OutputChunks(M, Record);
        std::vector<const TChunk*> Bexts;
        for (const TChunk& O : Out)
            if (std::string(O.Id.begin(), O.Id.end()) == "bext")
                Bexts.push_back(&O);
        ASSERT_EQ(Bexts.size(), 1u) << C.Name;
        const TBytes& B = Bexts[0]->Data;
        ASSERT_GE(B.size(), BextFixedSize) << C.Name;
        EXPECT_EQ(B.size() % 2, 0u) << C.Name;
        const auto First = std::find_if(C.Chunks.begin(), C.Chunks.end(), [](const TChunk& In) {
            return std::string(In.Id.begin(), In.Id.end()) == "bext";
        });
        EXPECT_EQ(Bexts[0]->AfterData, First->AfterData) << C.Name << ": in the first's place";
        EXPECT_EQ(Out[0].Id, C.Chunks[0].Id) << C.Name << ": in the first's place";
        EXPECT_EQ(FieldOf(B, 0, 256), C.Description) << C.Name;
        EXPECT_EQ(FieldOf(B, 256, 32), C.Originator) << C.Name;
        std::vector<std::string> History = C.History;
        History.push_back(Line);
        EXPECT_EQ(HistoryOf(B), History) << C.Name;
        if (C.FieldsOf != SIZE_MAX) {
            const TBytes& In = C.Chunks[C.FieldsOf].Data;
            const auto Kept = static_cast<std::ptrdiff_t>(C.KeptUpTo);
            EXPECT_TRUE(std::equal(In.begin() + 256, In.begin() + Kept, B.begin() + 256)) << C.Name;
            // A version not held is 1, as in a bext made anew.
            TBytes Rest(412 - C.KeptUpTo, 0);
            if (C.KeptUpTo <= 346)
                Rest[346 - C.KeptUpTo] = 1;
            EXPECT_EQ(TBytes(B.begin() + Kept, B.begin() + 412), Rest)
                << C.Name << ": a field cut short is not kept";
        }
        // Version 2 says that its loudness is not known.
        if (B[346] == 2) {
            EXPECT_EQ(TBytes(B.begin() + 412, B.begin() + 422),
                      (TBytes{0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}))
                << C.Name;
        }
        EXPECT_EQ(MetadataChanges(M, TContainer::Wav, Record).size(), C.Changes) << C.Name;
        EXPECT_EQ(TagsOfChunks(M.Chunks).History, C.History) << C.Name;

        const TAudioFormat Format =
            PcmFormat(48000, 2, 16, TSampleEncoding::Integer, TContainer::Flac);
        size_t RiffBexts = 0;
        for (const TFlacBlock& F : OutputFlacBlocks(M, Format, 4000, Record))
            RiffBexts += F.Type == 2 && F.Data.size() >= 8 &&
                         std::string(F.Data.begin() + 4, F.Data.begin() + 8) == "bext";
        EXPECT_EQ(RiffBexts, 1u) << C.Name;
    }
}

// A chunk that a "riff" block cannot hold (16 MiB less one byte, with the
// block's id and the chunk's header and pad byte) is left out of a FLAC
// output, and named; one that just fits is kept.
TEST(OutputMetadata, ChunksTooLargeForAFlacBlockAreNamed) {
    constexpr size_t MaxBody = (size_t{1} << 24) - 1;
    const size_t Fits = MaxBody - 4 - 8 - 1; // even: no pad byte
    const std::array<char, 4> Huge = {'h', 'u', 'g', '\x01'};
    TMetadata M;
    M.Chunks = {{{'i', 'X', 'M', 'L'}, Ixml, false},
                {{'b', 'i', 'g', ' '}, TBytes(Fits, 1), false},
                {Huge, TBytes(Fits + 1, 2), true}};
    const TDecodeRecord Record{"A=PCM,F=48000,W=16,M=stereo,T=x", std::nullopt, {}};
    const std::vector<TLeftOutChunk> LeftOut = ChunksLeftOutOfFlac(M, Record);
    EXPECT_EQ(LeftOut, (std::vector<TLeftOutChunk>{{Huge, Fits + 1}}));
    EXPECT_EQ(LeftOutHistoryText(LeftOut),
              "; 'hug\\x01' chunk (16.0 MiB) left out: too large for FLAC");
    const std::vector<std::string> Changes = MetadataChanges(M, TContainer::Flac, Record);
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_EQ(Changes[0].rfind("'hug\\x01' chunk of " + std::to_string(Fits + 1) + " bytes", 0), 0u)
        << Changes[0];
    EXPECT_TRUE(MetadataChanges(M, TContainer::Wav, Record).empty());

    const TAudioFormat Format = PcmFormat(48000, 2, 16, TSampleEncoding::Integer, TContainer::Flac);
    std::vector<std::string> Ids;
    for (const TFlacBlock& F : OutputFlacBlocks(M, Format, 4000, Record)) {
        EXPECT_LE(F.Data.size(), MaxBody);
        if (F.Type == 2 && F.Data.size() >= 8)
            Ids.emplace_back(F.Data.begin() + 4, F.Data.begin() + 8);
    }
    EXPECT_EQ(Ids, (std::vector<std::string>{"RIFF", "fmt ", "bext", "iXML", "big ", "data"}));
}

} // namespace
