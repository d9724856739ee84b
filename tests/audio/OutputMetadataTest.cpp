#include <gtest/gtest.h>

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

} // namespace
