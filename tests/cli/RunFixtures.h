#pragma once

// WAV files of synthetic programme material, and a decode through the shared
// run, for the run's and the command line's tests.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DecodeRun.h"
#include "WavBytes.h"
#include "WavFileIn.h"
#include "WavFileOut.h"
#include "highcomcalc.h"
#include "programme.h"

// Integer PCM of Bits (16, 24, 32) or 32-bit float (Float), Seconds long.
inline TBytes ProgrammeWav(uint32_t Rate, uint16_t Channels, uint16_t Bits, bool Float,
                           double Seconds, uint32_t Seed = 1) {
    const TProgramme p = MakeProgramme(Rate, Seconds, Seed);
    const uint16_t bytes = Bits / 8;
    TBytes data;
    data.reserve(p.Left.size() * Channels * bytes);
    for (size_t i = 0; i < p.Left.size(); ++i) {
        for (uint16_t c = 0; c < Channels; ++c) {
            const double v = 4.0 * (c == 0 ? p.Left[i] : p.Right[i]); // louder than the material
            if (Float) {
                const float f = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                Add32(data, u);
            } else {
                const double scale = std::ldexp(1.0, Bits - 1);
                const double clipped = std::fmax(-1.0, std::fmin(v, 1.0 - 1.0 / scale));
                const auto s = static_cast<int64_t>(std::lround(clipped * scale));
                for (uint16_t b = 0; b < bytes; ++b)
                    data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b)));
            }
        }
    }
    const auto align = static_cast<uint16_t>(Channels * bytes);
    return Riff(
        {Chunk("fmt ", FmtBody(Float ? 3 : 1, Channels, Rate, align, Bits)), Chunk("data", data)});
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
