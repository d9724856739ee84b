// What the reader's tests share: the three ways a test hands its bytes to
// the reader, reading to the end, and test samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteSource.h"
#include "WavBytes.h"
#include "WavFileIn.h"

// How a test hands its bytes to the reader: a file by name, memory that
// seeks, and memory that behaves as a pipe on standard input.
enum class TSource { File, Memory, Stream };

inline const char* SourceName(TSource S) {
    return S == TSource::File ? "File" : S == TSource::Memory ? "Memory" : "Stream";
}

inline void Open(TWavFileIn& Reader, const TBytes& Bytes, TSource S, const TTempDir& Dir,
                 const std::string& Name = "in.bin") {
    if (S == TSource::File) {
        Reader.SetFilename(Dir.Write(Name, Bytes));
        ASSERT_TRUE(Reader.Open());
    } else {
        ASSERT_TRUE(
            Reader.OpenSource(std::make_unique<TMemoryByteSource>(Bytes, S == TSource::Stream)));
    }
}

// Every block to the end of the data; a reader that never ends fails the test.
struct TReadAll {
    TBytes Data;
    std::vector<uint32_t> Blocks;
};

inline TReadAll ReadAll(TWavFileIn& Reader) {
    TReadAll R;
    for (int i = 0; i < 100000; ++i) {
        const uint32_t N = Reader.ReadBlock();
        if (N == 0)
            return R;
        R.Blocks.push_back(N);
        R.Data.insert(R.Data.end(), Reader.Buffer(), Reader.Buffer() + N);
    }
    ADD_FAILURE() << "the data does not end";
    return R;
}

// Samples of Bits bits: a tone with noise, the extremes of the range first.
inline std::vector<int32_t> TestSamples(uint32_t Frames, uint32_t Channels, uint32_t Bits) {
    const int64_t Max = (int64_t{1} << (Bits - 1)) - 1;
    std::vector<int32_t> V;
    uint32_t Noise = 12345;
    for (uint32_t k = 0; k < Frames; ++k)
        for (uint32_t c = 0; c < Channels; ++c) {
            Noise = Noise * 1664525u + 1013904223u;
            const double Tone =
                0.7 * std::sin(2.0 * std::numbers::pi * (440.0 + 110.0 * c) * k / 44100.0);
            int64_t S = static_cast<int64_t>(Tone * static_cast<double>(Max)) +
                        static_cast<int32_t>(Noise >> 24) - 128;
            if (k == 0)
                S = c == 0 ? Max : -Max - 1;
            V.push_back(static_cast<int32_t>(std::clamp(S, -Max - 1, Max)));
        }
    return V;
}

// Samples of a ramp that wraps, within -1000..1000.
inline std::vector<int32_t> Ramp(size_t Count) {
    std::vector<int32_t> V(Count);
    for (size_t i = 0; i < Count; ++i)
        V[i] = static_cast<int32_t>(i * 37 % 2001) - 1000;
    return V;
}
