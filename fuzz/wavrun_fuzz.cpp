// libFuzzer target: arbitrary bytes as an input (WAV, RF64, FLAC, ...) from
// memory through the one input check and a whole decode run into a scratch
// output, which must then read back as a WAV file holding exactly the data
// the run reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "ByteSource.h"
#include "DecodeRun.h"
#include "FormatCheck.h"
#include "SignalReader.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "WavHeader.h"
#include "highcomcalc.h"

namespace {

std::string ScratchOut;

// A FLAC input can unfold a few bytes into hours of audio; the run stops
// (as Abort does) after this many blocks.
constexpr uint32_t MaxBlocks = 64;

// The command line's host, plus an Abort after a chosen number of blocks.
class TFuzzHost : public TRunHost {
public:
    TFuzzHost(TRunFlags& Flags, uint32_t AbortAfter) : FFlags(Flags), FAbortAfter(AbortAfter) {}

    void ProcessMessages() override {
        ++FBlocks;
        if (((FAbortAfter != 0 && FBlocks >= FAbortAfter) || FBlocks >= MaxBlocks) &&
            FFlags.Running)
            FFlags.Abort();
    }
    void ShowTime(std::string_view) override {}
    void ShowStatus(std::string_view) override {}
    void RunEnded() override { FFlags.Abort(); }
    void BlockDone(uint64_t Done, uint64_t Total) override {
        // A block never passes the stated data size.
        if (Done > Total && Total != 0)
            std::abort();
    }

private:
    TRunFlags& FFlags;
    uint32_t FAbortAfter;
    uint32_t FBlocks = 0;
};

// FNV-1a: the mode, level and abort point follow from the bytes, so every
// seed file is a plain input and its mutations spread over all modes.
uint64_t Hash(const uint8_t* Data, size_t Size) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < Size; ++i)
        h = (h ^ Data[i]) * 1099511628211ULL;
    return h;
}

// Whatever the run ended with, the output reads back (or stayed empty): its
// RIFF size is the file's, and its data chunk holds exactly what the run wrote.
void CheckOutput(const TRunResult& Result) {
    struct stat st;
    if (::stat(ScratchOut.c_str(), &st) != 0 || Result.DataBytes < 0)
        std::abort();
    // A format the output cannot hold is refused before anything is written.
    if (st.st_size == 0 && Result.Status == TRunStatus::Failed && Result.DataBytes == 0)
        return;
    TWavFileIn back;
    back.SetFilename(ScratchOut);
    if (!back.Open() || back.ReadHeader() != HeaderResult::Ok)
        std::abort();
    const auto data = static_cast<uint64_t>(Result.DataBytes);
    const auto size = static_cast<uint64_t>(st.st_size);
    if (back.DataBytes() != data || back.DataStart() < 0 ||
        static_cast<uint64_t>(back.DataStart()) + data + (data & 1) > size ||
        WavHeader::Get32(back.HeaderImage().data() + WavHeader::RiffSizeOfs) + uint64_t{8} != size)
        std::abort();
    uint64_t read = 0;
    for (uint32_t n; (n = back.ReadBlock()) != 0;)
        read += n;
    if (read != data)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvofuzzXXXXXX";
    if (!::mkdtemp(dir.data()))
        std::abort();
    ScratchOut = dir + "/out.wav";
    // The folder goes when the fuzzer exits normally; a crash leaves it for a look.
    static const std::string Dir = dir;
    std::atexit([] {
        ::unlink(ScratchOut.c_str());
        ::rmdir(Dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const uint64_t h = Hash(Data, Size);
    const auto mode = static_cast<int32_t>(h & 3);                  // 3 copies through
    const auto levelTenths = -static_cast<int32_t>((h >> 2) % 201); // -20.0 .. 0.0 dB
    // One input in eight is aborted after 1 to 4 blocks.
    const uint32_t abortAfter = ((h >> 10) & 7) == 0 ? 1 + static_cast<uint32_t>((h >> 13) & 3) : 0;
    // One in four comes as a stream (standard input).
    const bool stream = ((h >> 16) & 3) == 0;

    TWavFileIn in;
    const std::string refusal =
        OpenCheckedInput(in, std::make_unique<TMemoryByteSource>(Data, Size, stream), "fuzz input");
    // The one decision agrees with its parts: a refusal leaves the header
    // unparsed or the format refused, with the part's own message.
    const int32_t format = CheckFormat(in);
    if (format < FormatResult::BadRate || format > FormatResult::Ok ||
        FormatCheckText(format).empty() != (format == FormatResult::Ok))
        std::abort();
    if (refusal.empty() != (format == FormatResult::Ok && CheckSampleLayout(in).empty()))
        std::abort();
    // A run needs a parsed header; the hosts refuse a failed check, but the
    // run's own checks must hold without it too.
    if (in.SampleRate() == 0 && in.Channels() == 0 && in.BlockAlign() == 0)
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
    // What the input check accepts, the run takes: it fails only on what
    // the data turned out to be (a damaged FLAC stream).
    if (refusal.empty() && result.Status == TRunStatus::Failed && in.ReadError().empty())
        std::abort();
    // Every byte of a WAV input's output was read from its data.
    if (in.Container() != TContainer::Flac && result.DataBytes > static_cast<int64_t>(Size))
        std::abort();
    CheckOutput(result);
    return 0;
}
