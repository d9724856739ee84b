#pragma once

// A walk over the chunks of a WAV output, written for the tests apart from
// the writer: RF64 takes the data size from ds64, a data size of 0xFFFFFFFF
// in plain RIFF runs to the end, and a pad byte follows every odd chunk.

#include <cstdint>
#include <string>
#include <vector>

#include "WavBuilder.h"

inline constexpr uint32_t Unknown32 = 0xFFFFFFFF;

inline std::string Str(const TBytes& B) {
    return std::string(B.begin(), B.end());
}
inline uint64_t Le64At(const TBytes& B, size_t At) {
    return uint64_t{Read32(B, At)} | (uint64_t{Read32(B, At + 4)} << 32);
}

struct TWalkChunk {
    std::string Id;
    uint32_t Size = 0;
    TBytes Body;
};

struct TWalk {
    std::string Riff;
    uint32_t RiffSize = 0;
    std::string Wave;
    std::vector<TWalkChunk> Chunks;
    bool PadsZero = true;
    bool Whole = false; // the walk ended exactly at the end of the file
    uint64_t Ds64Riff = 0, Ds64Data = 0, Ds64Frames = 0;

    std::vector<std::string> Ids() const {
        std::vector<std::string> R;
        for (const auto& C : Chunks)
            R.push_back(C.Id);
        return R;
    }
    const TWalkChunk* Find(const std::string& Id) const {
        for (const auto& C : Chunks)
            if (C.Id == Id)
                return &C;
        return nullptr;
    }
};

inline TWalk Walk(const TBytes& F) {
    TWalk W;
    if (F.size() < 12)
        return W;
    W.Riff = Str(TBytes(F.begin(), F.begin() + 4));
    W.RiffSize = Read32(F, 4);
    W.Wave = Str(TBytes(F.begin() + 8, F.begin() + 12));
    size_t P = 12;
    while (P + 8 <= F.size()) {
        TWalkChunk C;
        C.Id = Str(TBytes(F.begin() + P, F.begin() + P + 4));
        C.Size = Read32(F, P + 4);
        uint64_t Size = C.Size;
        if (C.Id == "ds64" && C.Size >= 24) {
            W.Ds64Riff = Le64At(F, P + 8);
            W.Ds64Data = Le64At(F, P + 16);
            W.Ds64Frames = Le64At(F, P + 24);
        }
        if (C.Id == "data" && C.Size == Unknown32)
            Size = W.Riff == "RF64" ? W.Ds64Data : F.size() - P - 8;
        if (P + 8 + Size > F.size())
            return W;
        C.Body.assign(F.begin() + static_cast<std::ptrdiff_t>(P + 8),
                      F.begin() + static_cast<std::ptrdiff_t>(P + 8 + Size));
        P += 8 + Size;
        if (Size % 2 != 0) {
            W.PadsZero = W.PadsZero && P < F.size() && F[P] == 0;
            ++P;
        }
        W.Chunks.push_back(std::move(C));
    }
    W.Whole = P == F.size();
    return W;
}
