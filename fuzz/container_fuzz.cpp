// libFuzzer target: arbitrary bytes through the reader's container parsing
// (RIFF chunk walk and kept chunks, RF64/BW64 ds64 sizes, streaming sizes,
// FLAC through libFLAC with its kept blocks and MD5) from memory that seeks,
// from memory read as a stream, and without keeping metadata. All three
// must agree: a stream reads what a file reads, and metadata never changes
// the audio.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "FormatCheck.h"
#include "WavFileIn.h"

namespace {

// A FLAC input can unfold a few bytes into hours of audio; this many blocks
// of each reader are compared.
constexpr int MaxBlocks = 48;

uint64_t Hash(const uint8_t* Data, size_t Size) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < Size; ++i)
        h = (h ^ Data[i]) * 1099511628211ULL;
    return h;
}

struct TRead {
    int32_t Header = 0;
    std::vector<uint8_t> Data;
    bool Ended = false;
};

TRead ReadThrough(TWavFileIn& In, bool Repeat) {
    TRead R;
    R.Header = In.ReadHeader();
    if (R.Header < HeaderResult::MetadataTooLarge || R.Header > HeaderResult::Ok ||
        HeaderResultText(R.Header).empty() != (R.Header == HeaderResult::Ok))
        std::abort();
    if (R.Header != HeaderResult::Ok) {
        // A refusal leaves nothing of the file behind.
        if (In.SampleRate() != 0 || In.BlockAlign() != 0 || !In.Metadata().Empty() ||
            In.ReadBlock() != 0)
            std::abort();
        return R;
    }
    const int32_t format = CheckFormat(In);
    if (format < FormatResult::BadRate || format > FormatResult::Ok ||
        FormatCheckText(format).empty() != (format == FormatResult::Ok))
        std::abort();
    In.SetRepeatFile(Repeat);
    const uint64_t stated = In.DataBytes();
    for (int i = 0; i < MaxBlocks; ++i) {
        const uint32_t n = In.ReadBlock();
        if (n > In.BytesPerBlock() || n > TWavFileIn::BufferSize)
            std::abort();
        if (n == 0) {
            R.Ended = !Repeat;
            break;
        }
        R.Data.insert(R.Data.end(), In.Buffer(), In.Buffer() + n);
    }
    // A stated size is never passed on one pass.
    if (!Repeat && stated != TWavFileIn::UnknownSize && R.Data.size() > stated)
        std::abort();
    return R;
}

bool SameChunks(const TMetadata& A, const TMetadata& B) {
    if (A.Chunks.size() != B.Chunks.size() || A.FlacBlocks.size() != B.FlacBlocks.size())
        return false;
    for (size_t i = 0; i < A.Chunks.size(); ++i)
        if (A.Chunks[i].Id != B.Chunks[i].Id || A.Chunks[i].Data != B.Chunks[i].Data ||
            A.Chunks[i].AfterData != B.Chunks[i].AfterData)
            return false;
    for (size_t i = 0; i < A.FlacBlocks.size(); ++i)
        if (A.FlacBlocks[i].Type != B.FlacBlocks[i].Type ||
            A.FlacBlocks[i].Data != B.FlacBlocks[i].Data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const uint64_t h = Hash(Data, Size);
    // Mostly the real limit; sometimes one small enough to be reached.
    const uint64_t limit = (h & 3) == 0 ? (h >> 8) % 512 : TWavFileIn::DefaultMetadataLimit;
    const bool repeat = ((h >> 4) & 7) == 0;

    TWavFileIn file, stream, bare;
    for (TWavFileIn* In : {&file, &stream})
        In->SetMetadataLimit(limit);
    bare.SetKeepMetadata(false);
    if (!file.OpenSource(std::make_unique<TMemoryByteSource>(Data, Size)) ||
        !stream.OpenSource(std::make_unique<TMemoryByteSource>(Data, Size, true)) ||
        !bare.OpenSource(std::make_unique<TMemoryByteSource>(Data, Size)))
        std::abort();
    const TRead a = ReadThrough(file, repeat);
    const TRead b = ReadThrough(stream, false);
    const TRead c = ReadThrough(bare, false);

    // Metadata never changes what the audio is.
    if (c.Header == HeaderResult::MetadataTooLarge || !bare.Metadata().Empty())
        std::abort();
    if (a.Header != HeaderResult::MetadataTooLarge) {
        if (c.Header != a.Header)
            std::abort();
        if (!repeat && a.Data != c.Data)
            std::abort();
    }

    // A stream reads what a file reads. Only metadata past the limit behind
    // the data shows later in a stream: as a read error, not a refusal.
    if (a.Header == HeaderResult::MetadataTooLarge && b.Header == HeaderResult::Ok) {
        if (b.Ended && stream.ReadError().rfind("the chunks behind the audio", 0) != 0)
            std::abort();
        return 0;
    }
    if (a.Header != b.Header || file.HeaderDetail() != stream.HeaderDetail() ||
        file.Container() != stream.Container() || file.FormatTag() != stream.FormatTag() ||
        file.Channels() != stream.Channels() || file.SampleRate() != stream.SampleRate() ||
        file.BlockAlign() != stream.BlockAlign() || file.DataStart() != stream.DataStart())
        std::abort();
    if (!repeat && a.Data != b.Data)
        std::abort();
    if (!repeat && a.Ended && b.Ended &&
        (!SameChunks(file.Metadata(), stream.Metadata()) ||
         file.ReadError() != stream.ReadError() || file.Md5Mismatch() != stream.Md5Mismatch()))
        std::abort();
    return 0;
}
