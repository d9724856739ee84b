// What the writer's tests share: a layout to write, the writing itself, the
// fixture, chunks, and test samples in WAV layout.
#pragma once

#include <optional>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "FlacBuilder.h"
#include "FlacEncoder.h"
#include "FlacRead.h"
#include "Metadata.h"
#include "PipeCapture.h"
#include "RiffWalk.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"

inline TBytes Bytes(const std::string& S) {
    return TBytes(S.begin(), S.end());
}

inline TChunk MakeChunk(const char* Id, const TBytes& Body, bool AfterData = false) {
    TChunk C;
    std::copy(Id, Id + 4, C.Id.begin());
    C.Data = Body;
    C.AfterData = AfterData;
    return C;
}

// A bext payload: the 602 bytes of fixed fields (a recognisable pattern),
// then History.
inline TBytes BextBody(const std::string& History) {
    TBytes B = Pattern(BextFixedSize);
    B.insert(B.end(), History.begin(), History.end());
    return B;
}

// A bext of the given fields, version and CodingHistory.
inline TBytes BextOf(const std::string& Description, const std::string& Originator,
                     const std::string& Date, uint16_t Version, const std::string& History) {
    TBytes B(BextFixedSize, 0);
    std::copy(Description.begin(), Description.end(), B.begin());
    std::copy(Originator.begin(), Originator.end(), B.begin() + 256);
    std::copy(Date.begin(), Date.end(), B.begin() + 320);
    B[346] = static_cast<uint8_t>(Version);
    B.insert(B.end(), History.begin(), History.end());
    return B;
}

// What an output is made of, and the run's order through a writer.
struct TOutLayout {
    uint16_t Tag = 1;
    uint16_t Channels = 2;
    uint32_t Rate = 48000;
    uint16_t Bits = 16;
    TMetadata Meta;
    std::string History;
    std::optional<TBextLoudness> Loudness; // set after BeginData, as a run measures it
    uint64_t Threshold = TWavFileOut::DefaultRf64Threshold;
    TContainer Container = TContainer::Wav;
    uint64_t Planned = 0; // planned data bytes; UnknownSize, or 0 for the data's own size
    uint16_t Align() const { return static_cast<uint16_t>(Channels * ((Bits + 7) / 8)); }
    TAudioFormat Format() const {
        return PcmFormat(Rate, Channels, Bits, static_cast<TSampleEncoding>(Tag), Container);
    }
};

inline void SetUp(TWavFileOut& W, const TOutLayout& S, size_t DataBytes) {
    W.SetFormat(S.Format());
    W.SetContainer(S.Container);
    W.SetRf64Threshold(S.Threshold);
    W.SetMetadata(S.Meta);
    W.SetCodingHistory(S.History);
    W.SetPlannedDataBytes(S.Planned != 0 ? S.Planned : DataBytes);
}

// Data in blocks of at most Block bytes; returns what EndData returned.
inline bool WriteOutput(TWavFileOut& W, const std::string& Path, const TOutLayout& S,
                        const TBytes& Data, size_t Block = 4000) {
    EXPECT_TRUE(W.OpenFile(Path));
    SetUp(W, S, Data.size());
    if (!W.BeginData())
        return false;
    W.SetLoudness(S.Loudness);
    for (size_t At = 0; At < Data.size(); At += Block) {
        const size_t N = std::min(Block, Data.size() - At);
        std::memcpy(W.Buffer(), Data.data() + At, N);
        EXPECT_EQ(W.WriteBlock(static_cast<int32_t>(N)), static_cast<int32_t>(N));
    }
    const bool Ok = W.EndData();
    W.Close();
    return Ok;
}

class ContainerOutTest : public testing::Test {
protected:
    TTempDir Dir;
    TWavFileOut Writer;

    TBytes Write(const TOutLayout& S, const TBytes& Data, const std::string& Name = "out.wav") {
        EXPECT_TRUE(WriteOutput(Writer, Dir.File(Name), S, Data));
        return TTempDir::Read(Dir.File(Name));
    }
};

inline void AddBe(TBytes& B, uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// Samples of Bits over the whole range, the extremes included, from a fixed
// generator; and their WAV-layout bytes.
inline std::vector<int32_t> TestSamples(size_t Count, uint16_t Bits) {
    std::vector<int32_t> S(Count);
    const int64_t Min = -(int64_t{1} << (Bits - 1)), Max = (int64_t{1} << (Bits - 1)) - 1;
    uint32_t X = 12345;
    for (size_t i = 0; i < Count; ++i) {
        X = X * 1664525u + 1013904223u;
        S[i] = static_cast<int32_t>(static_cast<int32_t>(X) >> (32 - Bits));
    }
    if (Count > 3) {
        S[1] = static_cast<int32_t>(Min);
        S[2] = static_cast<int32_t>(Max);
        S[3] = 0;
    }
    return S;
}

inline TBytes LittleEndian(const std::vector<int32_t>& Samples, uint16_t Bits) {
    TBytes B;
    for (const int32_t V : Samples)
        for (int i = 0; i < Bits / 8; ++i)
            B.push_back(static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * i)));
    return B;
}
