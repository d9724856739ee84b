// libFuzzer target: arbitrary bytes as a WAV file through the reader, the
// format check and a whole decode run into a scratch output, whose header must
// then describe exactly what the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "DecodeRun.h"
#include "FormatCheck.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WavHeader.h"
#include "highcomcalc.h"

namespace {

std::string ScratchIn, ScratchOut;

// The command line's host, plus an Abort after a chosen number of blocks.
class TFuzzHost : public TRunHost {
public:
    TFuzzHost(TRunFlags& Flags, uint32_t AbortAfter) : FFlags(Flags), FAbortAfter(AbortAfter) {}

    void ProcessMessages() override {
        if (FAbortAfter != 0 && ++FBlocks >= FAbortAfter && FFlags.Running) {
            FFlags.Abort();
        }
    }
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view) override {}
    void RunEnded() override { FFlags.Abort(); }
    void BlockDone(uint64_t Done, uint64_t Total) override {
        // The data size is 32 bits and a block never passes it.
        if (Done > Total && Total != 0)
            std::abort();
    }

private:
    TRunFlags& FFlags;
    uint32_t FAbortAfter;
    uint32_t FBlocks = 0;
};

// FNV-1a: the mode, level and abort point follow from the bytes, so every
// seed file is a plain WAV and its mutations spread over all modes.
uint64_t Hash(const uint8_t* Data, size_t Size) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < Size; ++i)
        h = (h ^ Data[i]) * 1099511628211ULL;
    return h;
}

bool WriteFile(const std::string& Name, const uint8_t* Data, size_t Size) {
    std::FILE* f = std::fopen(Name.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(Data, 1, Size, f) == Size;
    return std::fclose(f) == 0 && ok;
}

// Whatever the run ended with, the output must be a 44-byte header whose
// sizes match the data that follows it.
void CheckOutput(const TRunResult& Result) {
    struct stat st;
    if (::stat(ScratchOut.c_str(), &st) != 0)
        std::abort();
    uint8_t h[TWavFileOut::HeaderSize] = {};
    std::FILE* f = std::fopen(ScratchOut.c_str(), "rb");
    if (!f)
        std::abort();
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // Odd data is followed by its pad byte, which the RIFF size counts.
    const int64_t pad = Result.DataBytes & 1;
    if (got != sizeof h || Result.DataBytes < 0 ||
        static_cast<int64_t>(st.st_size) != TWavFileOut::HeaderSize + Result.DataBytes + pad)
        std::abort();
    const auto data = static_cast<uint32_t>(Result.DataBytes);
    if (WavHeader::Get32(h + WavHeader::RiffSizeOfs) !=
            data + static_cast<uint32_t>(pad) + TWavFileOut::HeaderSize - 8 ||
        WavHeader::Get32(h + WavHeader::FmtSizeOfs) != 16 ||
        WavHeader::Get32(h + 36 + WavHeader::DataSizeOfs) != data)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvofuzzXXXXXX";
    if (!::mkdtemp(dir.data()))
        std::abort();
    ScratchIn = dir + "/in.wav";
    ScratchOut = dir + "/out.wav";
    // The folder goes when the fuzzer exits normally; a crash leaves it for a look.
    static const std::string Dir = dir;
    std::atexit([] {
        ::unlink(ScratchIn.c_str());
        ::unlink(ScratchOut.c_str());
        ::rmdir(Dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!WriteFile(ScratchIn, Data, Size))
        std::abort();
    const uint64_t h = Hash(Data, Size);
    const auto mode = static_cast<int32_t>(h & 3);                  // 3 copies through
    const auto levelTenths = -static_cast<int32_t>((h >> 2) % 201); // -20.0 .. 0.0 dB
    // One input in eight is aborted after 1 to 4 blocks.
    const uint32_t abortAfter = ((h >> 10) & 7) == 0 ? 1 + static_cast<uint32_t>((h >> 13) & 3) : 0;

    TWavFileIn in;
    in.SetFilename(ScratchIn);
    if (!in.Open())
        std::abort();
    const int32_t header = in.ReadHeader();
    if (header < -4 || header > 0 || HeaderResultText(header).empty() != (header == 0))
        std::abort();
    const int32_t format = CheckFormat(in);
    if (format < -3 || format > 0 || FormatCheckText(format).empty() != (format == 0))
        std::abort();
    // A run needs a parsed header; the hosts refuse a failed format check, but
    // the run's own checks must hold without it too.
    if (header != 0)
        return 0;

    TWavFileOut out;
    if (!out.OpenFile(ScratchOut))
        std::abort();
    THighComCalc engine;
    engine.SetLevel(levelTenths / 10.0);
    TRunFlags flags;
    in.SetOnEOFReached([&flags] { flags.EndOfInput = true; });
    TFuzzHost host(flags, abortAfter);
    TDecodeRun run(in, out, engine, flags, host);
    flags.Running = true;
    const TRunResult result = run.StartProcess(mode);
    if (result.Status == TRunStatus::Done && result.Message != "Done")
        std::abort();
    // Every byte delivered was read from the file's data.
    if (result.DataBytes > static_cast<int64_t>(Size))
        std::abort();
    CheckOutput(result);
    return 0;
}
