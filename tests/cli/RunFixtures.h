#pragma once

// WAV files of synthetic programme material, and a decode through the shared
// run, for the run's and the command line's tests.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DecodeRun.h"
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
    return SignalWavBytes({Rate, Channels, Bits, Float}, p.Left, p.Right);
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
