#pragma once

// WAV files of synthetic programme material, and a decode through the shared
// run, for the run's and the command line's tests.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "DecodeRun.h"
#include "SafeOutput.h"
#include "SignalWav.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"
#include "programme.h"

// Integer PCM of Bits (16, 24, 32) or 32-bit float (Float), Seconds long,
// louder than the material (integer formats clip where it passes full scale).
inline TBytes ProgrammeWav(uint32_t Rate, uint16_t Channels, uint16_t Bits, bool Float,
                           double Seconds, uint32_t Seed = 1) {
    TProgramme p = MakeProgramme(Rate, Seconds, Seed);
    for (std::vector<double>* channel : {&p.Left, &p.Right})
        for (double& v : *channel)
            v *= 4.0;
    return SignalWavBytes(
        PcmFormat(Rate, Channels, Bits, Float ? TSampleEncoding::Float : TSampleEncoding::Integer),
        p.Left, p.Right);
}

// A WAV file's chunks as the tests read them, walked here apart from the
// program's reader: where the format fields and the data lie, and what the
// sizes say.
struct TWavLayout {
    std::string Magic;            // "RIFF", "RF64"
    uint32_t RiffSize = 0;        // as stated
    size_t FmtAt = 0;             // payload of "fmt "
    uint32_t FmtSize = 0;         // as stated
    size_t DataAt = 0;            // payload of "data"; 0 without one
    uint32_t DataSize = 0;        // as stated
    std::vector<std::string> Ids; // every chunk in file order
    std::vector<TBytes> Bodies;   // their payloads (data's left empty)
    size_t End = 0;               // where the walk ended: the file's size when whole
};

inline TWavLayout WavLayout(const TBytes& Wav) {
    TWavLayout l;
    if (Wav.size() < 12)
        return l;
    l.Magic.assign(Wav.begin(), Wav.begin() + 4);
    l.RiffSize = Read32(Wav, 4);
    for (size_t at = 12; at + 8 <= Wav.size();) {
        const std::string id(Wav.begin() + static_cast<std::ptrdiff_t>(at),
                             Wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const uint32_t size = Read32(Wav, at + 4);
        l.Ids.push_back(id);
        const size_t bodyEnd = std::min<size_t>(Wav.size(), at + 8 + uint64_t{size});
        l.Bodies.emplace_back(
            id == "data" ? Wav.end() : Wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
            id == "data" ? Wav.end() : Wav.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
        if (id == "fmt ") {
            l.FmtAt = at + 8;
            l.FmtSize = size;
        } else if (id == "data") {
            l.DataAt = at + 8;
            l.DataSize = size;
        }
        at += 8 + uint64_t{size} + (size & 1);
        l.End = at;
    }
    return l;
}

// The samples of the data chunk (to the end of the file at most).
inline TBytes DataOf(const TBytes& Wav) {
    const TWavLayout l = WavLayout(Wav);
    if (l.DataAt == 0)
        return {};
    const size_t end = std::min(Wav.size(), l.DataAt + l.DataSize);
    return TBytes(Wav.begin() + static_cast<std::ptrdiff_t>(l.DataAt),
                  Wav.begin() + static_cast<std::ptrdiff_t>(end));
}

// The samples of a float WAV file (as SignalWavBytes or the run writes
// them), interleaved.
inline std::vector<double> FloatSamples(const TBytes& Wav) {
    const TBytes data = DataOf(Wav);
    std::vector<double> out(data.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, data.data() + 4 * i, 4);
        out[i] = f;
    }
    return out;
}

// The 16 bytes of format fields.
inline TBytes FormatFieldsOf(const TBytes& Wav) {
    const TWavLayout l = WavLayout(Wav);
    if (l.FmtAt == 0 || l.FmtAt + 16 > Wav.size())
        return {};
    return TBytes(Wav.begin() + static_cast<std::ptrdiff_t>(l.FmtAt),
                  Wav.begin() + static_cast<std::ptrdiff_t>(l.FmtAt + 16));
}

// The sizes describe the file: the RIFF size its length, the data size what
// follows the data chunk's header, less a pad byte and the chunks behind the
// data (a partial output's history, moved there, and the run's own record),
// which run to the end.
inline void ExpectSizesDescribe(const TBytes& Wav) {
    const TWavLayout l = WavLayout(Wav);
    EXPECT_EQ(l.Magic, "RIFF");
    EXPECT_EQ(l.RiffSize, Wav.size() - 8);
    ASSERT_NE(l.DataAt, 0u);
    EXPECT_LE(l.DataAt + l.DataSize + (l.DataSize & 1), Wav.size());
    EXPECT_EQ(l.End, Wav.size());
    const auto data = std::find(l.Ids.begin(), l.Ids.end(), "data");
    for (auto behind = data + 1; behind != l.Ids.end(); ++behind)
        EXPECT_TRUE(*behind == "bext" || *behind == "LIST" || *behind == "kalv") << *behind;
}

// A host that records what the run shows and can act on the n-th block.
class TTestHost : public TRunHost {
public:
    explicit TTestHost(TRunFlags& Flags) : FFlags(Flags) {}
    int Pumps = 0;
    int RunEndedCalls = 0;
    int AbortAtPump = -1; // presses Abort during this pump (1 = first block)
    std::string Time, Status;

    void ProcessMessages() override {
        if (++Pumps == AbortAtPump) {
            FFlags.Abort();
        }
    }
    void ShowTime(std::string_view Text) override { Time = Text; }
    void ShowStatus(std::string_view Text) override { Status = Text; }
    void RunEnded() override {
        ++RunEndedCalls;
        FFlags.Abort();
    }

private:
    TRunFlags& FFlags;
};

struct TRunOutcome {
    int32_t HeaderResult = 0;
    TRunResult Result;
    TBytes Output;
    int Pumps = 0;
    int RunEndedCalls = 0;
    std::string Time, Status;
};

// Decodes In into Out as the window does: open, parse, run with the flags set;
// Abort is pressed during pump AbortAtPump when that is 1 or more.
inline TRunOutcome DecodeFile(const std::string& In, const std::string& Out, int32_t Mode,
                              double LevelDb, int AbortAtPump = -1, bool AssignEof = true) {
    TRunOutcome o;
    TWavFileIn in;
    TWavFileOut out;
    THighComCalc engine;
    engine.SetLevel(LevelDb);
    TRunFlags flags;
    TTestHost host(flags);
    host.AbortAtPump = AbortAtPump;
    if (AssignEof)
        in.SetOnEOFReached([&flags] { flags.EndOfInput = true; });
    in.SetFilename(In);
    if (!in.Open())
        return o;
    o.HeaderResult = in.ReadHeader();
    if (!out.OpenFile(Out))
        return o;
    flags.Running = true;
    TDecodeRun run(in, out, engine, flags, host);
    o.Result = run.StartProcess(Mode);
    if (std::filesystem::is_regular_file(Out)) // not /dev/full
        o.Output = TTempDir::Read(Out);
    o.Pumps = host.Pumps;
    o.RunEndedCalls = host.RunEndedCalls;
    o.Time = host.Time;
    o.Status = host.Status;
    return o;
}

// Waits until Dir holds a temporary file of more than Bytes; its path.
inline std::string WaitForTemporaryFile(const std::string& Dir, uintmax_t Bytes = 100000) {
    for (int i = 0; i < 20000; ++i) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Dir, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(TSafeOutput::TemporaryMark, 0) != 0)
                continue;
            // A file moved into place meanwhile has no size: file_size then
            // gives -1, which is no size at all.
            const uintmax_t size = e.file_size(ec);
            if (!ec && size > Bytes)
                return e.path().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no run started in " << Dir;
    return {};
}
