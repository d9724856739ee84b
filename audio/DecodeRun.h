#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Metadata.h"
#include "SampleConversion.h"
#include "WavHeader.h"

class TWavFileIn;
class TWavFileOut;
class THighComCalc;

// The run flags of the host (the main window or the command line).
struct TRunFlags {
    bool Running = false;
    bool AbortRequested = false;
    bool EndOfInput = false;

    // What the Abort button does to the flags: the run ends after the block in hand.
    void Abort() {
        Running = false;
        AbortRequested = true;
    }
};

// What the host supplies to a run: the event pump between blocks and the
// places where the run's texts go.
class TRunHost {
public:
    virtual ~TRunHost() = default;
    // Runs every pending event (Abort, the level slider, painting) and returns.
    virtual void ProcessMessages() = 0;
    virtual void ShowTime(std::string_view Text) = 0;   // "elapsed time: N msec"
    virtual void ShowStatus(std::string_view Text) = 0; // "Done", "aborted" or an error
    // The run ended by itself while Running is still set: the host's Start
    // button click that returns it to idle.
    virtual void RunEnded() = 0;
    // After each block has been written: data bytes read so far and in all
    // (0 when the input's length is not known before its end).
    virtual void BlockDone(uint64_t /*BytesDone*/, uint64_t /*BytesTotal*/) {}
};

// EndedEarly: the input ended before the length its header states; what it
// held was decoded, in whole frames.
enum class TRunStatus { Done, Aborted, Failed, EndedEarly };

struct TRunResult {
    TRunStatus Status = TRunStatus::Failed;
    std::string Message;      // the status text shown
    uint32_t ElapsedTime = 0; // milliseconds
    int64_t DataBytes = 0;    // sample bytes that reached the output (in WAV layout)
    uint64_t Frames = 0;      // frames that reached the output
    uint64_t FramesRead = 0;  // frames read from the input
    // The frames the input's header states, or UnknownFrames.
    uint64_t FramesStated = UnknownFrames;
    static constexpr uint64_t UnknownFrames = UINT64_MAX;
    uint64_t NonFinite = 0; // float input samples that were NaN or infinite, read as 0
    uint64_t Clipped = 0;   // integer output samples beyond full scale (see PackBlock)
    double ClipPeak = 0.0;  // the largest decoded magnitude where samples clipped (1.0 full scale)
    bool Md5Mismatch = false; // a FLAC input's stored MD5 is not that of its audio
};

inline constexpr std::string_view ChannelsErrorText = "Error: Only 1 or 2 channels supported";
inline constexpr std::string_view CountErrorText =
    "Error: Number of processed samples does not match data";
inline constexpr std::string_view WriteErrorText = "Error: Cannot write output file: ";
inline constexpr std::string_view StreamHeaderErrorText =
    "Error: Output is a pipe and the decode is not complete: its header states the whole input";
inline constexpr std::string_view RateErrorText = "Error: Not supported sampling rate";
// Followed by the reader's words: a FLAC input damaged, or a read error.
inline constexpr std::string_view ReadErrorText = "Error: Cannot read the whole input: ";

// The status text of a run whose input ended early: "input ends early: 7.4 s
// of 12.0 s" (without " of ..." when the length is not known).
std::string EndedEarlyText(uint64_t FramesRead, uint64_t FramesStated, uint32_t SampleRate);
// WriteErrorText with the reason of Error ("No space left on device", "File
// too large" for a file-size limit), whatever the container.
std::string WriteErrorMessage(int Error);

// The frames an input's header states, or TRunResult::UnknownFrames.
uint64_t StatedFrames(const TWavFileIn& In);

// How a run ends once it has stopped reading: aborted, the input not read
// whole (a read error, or data that ended early after FramesRead frames), or
// done. The decode run and the playback run both end with it, so that
// listening reports what a decode of the same input reports.
struct TRunEnding {
    TRunStatus Status = TRunStatus::Done;
    std::string Message;
};
TRunEnding RunEnding(const TWavFileIn& In, const TRunFlags& Flags, uint64_t FramesRead);

// Empty when Container can hold In decoded in the Chosen sample format (see
// SampleFormatOnly: what it leaves unknown keeps the input's); otherwise the
// text the run would stop with before writing anything. A front end calls it
// before creating the output.
std::string CheckOutputFormat(const TWavFileIn& In, TContainer Container,
                              const TAudioFormat& Chosen);

// What every run checks before its first sample, in this order: one or two
// channels, a layout the conversion reads, blocks that fit the engine's work
// arrays (WorkBufLength frames). Empty, or the run's error text.
std::string RunStartRefusal(const TWavFileIn& In, uint32_t WorkBufLength);

// What a run passes its blocks through: the decoder engine, or the encoder.
// One call per block, never per sample.
class TBlockProcessor {
public:
    virtual ~TBlockProcessor() = default;
    virtual void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) = 0;
    // As the engine's Process: Count, or 0 when refused.
    virtual uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft,
                             double* OutRight, uint32_t Count) = 0;
    // The longest block Process takes.
    virtual uint32_t WorkBufLength() const = 0;
};

// The decoder engine as a block processor.
class TEngineBlocks : public TBlockProcessor {
public:
    explicit TEngineBlocks(THighComCalc& Engine) : FEngine(Engine) {}
    void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) override;
    uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                     uint32_t Count) override;
    uint32_t WorkBufLength() const override;

private:
    THighComCalc& FEngine;
};

// The system's millisecond clock, wrapping at 2^32.
uint32_t MillisecondClock();

// One decode from an open reader (header parsed) into an open writer. Runs on
// the caller's thread to its end; Host.ProcessMessages runs once per block.
class TDecodeRun {
public:
    TDecodeRun(TWavFileIn& In, TWavFileOut& Out, THighComCalc& Engine, TRunFlags& Flags,
               TRunHost& Host);
    // The same run through another block processor (the encoder).
    TDecodeRun(TWavFileIn& In, TWavFileOut& Out, TBlockProcessor& Processor, TRunFlags& Flags,
               TRunHost& Host);

    TRunResult StartProcess(int32_t Mode);

    // Whether the output keeps the input's metadata (true by default): WAV
    // chunks other than those ChunkKept leaves out, or FLAC blocks, with the
    // coding history line added to a bext chunk or as a FLAC comment. False
    // leaves only the audio.
    bool KeepMetadata() const { return FKeepMetadata; }
    void SetKeepMetadata(bool V) { FKeepMetadata = V; }
    // The text after "T=" in the coding history line. Empty (the default):
    // DecodeProvenance of the mode and the engine's levels when the run is
    // built on the engine, the program and version alone otherwise (the
    // encoder's host says what it did).
    const std::string& Provenance() const { return FProvenance; }
    void SetProvenance(std::string V) { FProvenance = std::move(V); }
    // The output's sample format: integer <-> float and width changes go
    // through the run's conversion, unpacked as the input and packed as the
    // output. An integer output, a narrower one too (16 bits of a 24-bit
    // input), takes each value rounded to single precision, scaled and
    // truncated toward zero, clipped at full scale (PackBlock): no dither, the
    // same bytes on every run.
    const TAudioFormat& OutputFormat() const { return FOutputFormat; }
    void SetOutputFormat(const TAudioFormat& Chosen) { FOutputFormat = Chosen; }
    // The provenance text a run of Mode writes when none is set.
    std::string DefaultProvenance(int32_t Mode) const;

    // Exposed for tests: the run's conversion and engine steps.
    TUnpackResult UnpackBlock(uint32_t n);
    TPackResult PackBlock(uint32_t n);
    uint32_t ProcessBlock(uint32_t Count);

private:
    TRunResult Finish(TRunStatus Status, std::string Message);
    bool BeginOutput(int32_t Mode);
    // Output bytes of n input bytes: whole frames, a frame cut short counted whole.
    uint32_t OutputBytes(uint32_t n) const;
    // The frames the input's header states, or TRunResult::UnknownFrames.

    TWavFileIn& FIn;
    TWavFileOut& FOut;
    std::unique_ptr<TEngineBlocks> FEngineBlocks; // when built on the engine
    THighComCalc* FDecoder = nullptr;             // the same engine
    TBlockProcessor& FEngine;
    TRunFlags& FFlags;
    TRunHost& FHost;

    bool FKeepMetadata = true;
    std::string FProvenance;
    std::string FHistoryText; // the coding history's text as begun
    uint64_t FBytesRead = 0;
    TAudioFormat FOutputFormat; // the sample format asked for

    uint32_t FStartTime = 0;
    TSampleFormat FFormat;    // the input's samples
    TAudioFormat FOutAudio;   // what the output holds
    TSampleFormat FOutFormat; // its samples
    bool FSameFormat = true;
    bool FBegun = false;
    uint32_t FFramesPerBlock = 0;
    std::unique_ptr<double[]> FInLeft, FInRight, FOutLeft, FOutRight;
    uint64_t FNonFinite = 0;
    uint64_t FClipped = 0;
    double FClipPeak = 0.0;
};
