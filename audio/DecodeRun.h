#pragma once

#include <functional>
#include <optional>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "AudioFormat.h"
#include "Metadata.h"
#include "OutputMetadata.h"
#include "OwnRecord.h"
#include "RunLoop.h"
#include "SampleConversion.h"

class TWavFileIn;
class TWavFileOut;
class THighComCalc;

inline constexpr std::string_view WriteErrorText = "Error: Cannot write output file: ";
inline constexpr std::string_view StreamHeaderErrorText =
    "Error: Output is a pipe and the decode is not complete: its header states the whole input";
// WriteErrorText with the reason of Error ("No space left on device", "File
// too large" for a file-size limit), whatever the container.
std::string WriteErrorMessage(int Error);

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

    // The output's loudness for its bext, asked at the end of a run that
    // wrote the whole input (a tap measured it); none: the bext says it is
    // not known.
    void SetLoudnessOf(std::function<std::optional<TBextLoudness>()> V) {
        FLoudnessOf = std::move(V);
    }

    // What the output's own record (OwnRecord.h) says of the run: its step,
    // its levels in tenths of a dB and where they came from. Unset: a decode
    // at the engine's levels, set by hand.
    void SetRecordSettings(std::string Step, int32_t LeftTenths, int32_t RightTenths,
                           std::string LevelSource);
    // Where the engine's levels came from ("set" or "tone") when no
    // SetRecordSettings names the run's settings.
    void SetLevelSource(std::string V) { FLevelSource = std::move(V); }
    // The record the last run wrote (or would have written).
    const TOwnRecord& OwnRecord() const { return FRecord; }

    // Sees every block the run writes (checksums for the records, pictures).
    void AddTap(TRunTap& Tap) { FLoop.AddTap(Tap); }
    // Read and write on a second thread while the engine runs (see TRunLoop).
    void SetOverlap(bool V) { FLoop.SetOverlap(V); }

private:
    class TFileSink;

    TRunResult Finish(TRunStatus Status, std::string Message);
    // The writer's failure as the run reports it.
    std::string WriteFailure() const;
    bool BeginOutput(int32_t Mode);
    void BeginRecord(int32_t Mode);
    // Output bytes of n input bytes: whole frames, a frame cut short counted whole.
    uint32_t OutputBytes(uint32_t n) const;

    TWavFileIn& FIn;
    TWavFileOut& FOut;
    std::unique_ptr<TEngineBlocks> FEngineBlocks; // when built on the engine
    THighComCalc* FDecoder = nullptr;             // the same engine
    TRunFlags& FFlags;
    TRunHost& FHost;
    TRunLoop FLoop;
    TClipTap FClips;

    bool FKeepMetadata = true;
    std::string FProvenance;
    std::function<std::optional<TBextLoudness>()> FLoudnessOf;
    std::string FHistoryText; // the coding history's text as begun
    bool FRecordSet = false;
    std::string FLevelSource = "set";
    TOwnRecord FRecord;
    // The input's fingerprint for the record, taken as it is read.
    struct TPrintTap : TRunTap {
        void Block(const TRunBlock& Block) override;
        bool Active = false;
        TAudioFingerprint Print;
    } FPrint;
    TAudioFormat FOutputFormat; // the sample format asked for

    uint32_t FStartTime = 0;
    TSampleFormat FFormat;    // the input's samples
    TAudioFormat FOutAudio;   // what the output holds
    TSampleFormat FOutFormat; // its samples
    bool FSameFormat = true;
};
