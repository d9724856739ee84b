#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SampleConversion.h"

class TWavFileIn;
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
    // After each block has been written (in an overlapped run: processed and
    // its meters handed off, its write under way): data bytes read so far
    // and in all (0 when the input's length is not known before its end).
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
    // The input's data was read to its end and every block of it passed the run.
    bool ReadToEnd = false;
    // What the output does not keep of the input's metadata as it was (see
    // MetadataChanges): a phrase each, for a warning.
    std::vector<std::string> MetadataChanges;
};

inline constexpr std::string_view ChannelsErrorText = "Error: Only 1 or 2 channels supported";
inline constexpr std::string_view CountErrorText =
    "Error: Number of processed samples does not match data";
inline constexpr std::string_view RateErrorText = "Error: Not supported sampling rate";
// Followed by the reader's words: a FLAC input damaged, or a read error.
inline constexpr std::string_view ReadErrorText = "Error: Cannot read the whole input: ";

// The status text of a run whose input ended early: "input ends early: 7.4 s
// of 12.0 s" (without " of ..." when the length is not known).
std::string EndedEarlyText(uint64_t FramesRead, uint64_t FramesStated, uint32_t SampleRate);

// The frames an input's header states, or TRunResult::UnknownFrames.
uint64_t StatedFrames(const TWavFileIn& In);

// How a run ends once it has stopped reading: aborted, the input not read
// whole (a read error, or data that ended early after FramesRead frames), or
// done. Every configuration of the loop ends with it, so that listening
// reports what a decode of the same input reports.
struct TRunEnding {
    TRunStatus Status = TRunStatus::Done;
    std::string Message;
};
TRunEnding RunEnding(const TWavFileIn& In, const TRunFlags& Flags, uint64_t FramesRead);

// What every run checks before its first sample, in this order: one or two
// channels, a layout the conversion reads, blocks that fit the engine's work
// arrays (WorkBufLength frames). Empty, or the run's error text.
std::string RunStartRefusal(const TWavFileIn& In, uint32_t WorkBufLength);

// The system's millisecond clock, wrapping at 2^32.
uint32_t MillisecondClock();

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

    // A processor whose block splits into stages that can run on two
    // threads, for the overlapped run. In block order: Prepare (the work
    // with no feedback) and Feedback lane 0 on the caller's thread,
    // Feedback lane 1 on the second thread (the lanes share no state), and
    // Finish (the meters and the block's output) on the caller's thread
    // once both lanes have run. The same bits as Process.
    // A block's work between the stages, of Frames frames, made after
    // Configure; null where the processor does not split.
    class TStageWork {
    public:
        virtual ~TStageWork() = default;
    };
    virtual std::unique_ptr<TStageWork> MakeStageWork(uint32_t /*Frames*/) { return nullptr; }
    // False where Process would refuse the block.
    virtual bool Prepare(const double* /*InLeft*/, const double* /*InRight*/, uint32_t /*Count*/,
                         TStageWork& /*Work*/) {
        return false;
    }
    virtual void Feedback(TStageWork& /*Work*/, int /*Lane*/) {}
    virtual void Finish(TStageWork& /*Work*/, double* /*OutLeft*/, double* /*OutRight*/) {}
};

// The decoder engine as a block processor.
class TEngineBlocks : public TBlockProcessor {
public:
    explicit TEngineBlocks(THighComCalc& Engine) : FEngine(Engine) {}
    void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) override;
    uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                     uint32_t Count) override;
    uint32_t WorkBufLength() const override;
    // The stages: the filters, each channel's rectifiers, then the meters
    // and the divisions.
    std::unique_ptr<TStageWork> MakeStageWork(uint32_t Frames) override;
    bool Prepare(const double* InLeft, const double* InRight, uint32_t Count,
                 TStageWork& Work) override;
    void Feedback(TStageWork& Work, int Lane) override;
    void Finish(TStageWork& Work, double* OutLeft, double* OutRight) override;

private:
    THighComCalc& FEngine;
};

// One block as it passes through the loop. The samples are the block's
// whole length (a short last block is zero-filled); Frames are those read.
struct TRunBlock {
    const uint8_t* InBytes = nullptr; // as read, in WAV layout
    uint32_t InCount = 0;
    const double* InLeft = nullptr;
    const double* InRight = nullptr; // null for mono
    const double* OutLeft = nullptr;
    const double* OutRight = nullptr;
    uint32_t Frames = 0;
    const uint8_t* OutBytes = nullptr; // as the sink took them; null without a byte sink
    uint32_t OutCount = 0;
    uint64_t Clipped = 0; // samples the sink's packing clipped
};

// Sees every block after the sink has taken it (records, pictures). A tap
// nobody added costs nothing; one that is added must not stall the loop.
class TRunTap {
public:
    virtual ~TRunTap() = default;
    virtual void Block(const TRunBlock& Block) = 0;
};

// Takes whole processed blocks (the file writer).
class TBlockSink {
public:
    virtual ~TBlockSink() = default;
    // Packs and takes Block's output; sets OutBytes, OutCount and Clipped.
    // Empty, or the failure text that ends the run.
    virtual std::string Take(TRunBlock& Block) = 0;
};

// The one run loop: a source (the reader), a block processor, and a sink
// that either takes whole blocks as fast as they come (a file) or pulls
// frames as it needs them (the sound device, through NextBlock and
// Process). The work arrays live here, sized to one block of the input.
class TRunLoop {
public:
    static constexpr uint64_t AllBlocks = UINT64_MAX;

    TRunLoop(TWavFileIn& In, TBlockProcessor& Processor, TRunFlags& Flags, TRunHost& Host);

    TRunLoop(const TRunLoop&) = delete;
    TRunLoop& operator=(const TRunLoop&) = delete;
    ~TRunLoop();

    void AddTap(TRunTap& Tap) { FTaps.push_back(&Tap); }
    // Read and write on a second thread while the processor runs (false by
    // default): the next block is read and the last one written while this
    // one is processed. The host and the flags stay on the caller's thread,
    // and so does the processor, but for the stages of one that splits,
    // which the two threads share: its settings must hold still during the
    // run. The reader, the sink and the taps move to the second thread, so
    // their events must not touch what the caller's thread uses. The bytes
    // are the same either way.
    bool Overlap() const { return FOverlap; }
    void SetOverlap(bool V) { FOverlap = V; }
    // Whether an overlapped run shares a splitting processor's stages
    // between its threads (true by default). Off where the reading and
    // writing already fill the second thread (FLAC's coding).
    bool ShareStages() const { return FShareStages; }
    void SetShareStages(bool V) { FShareStages = V; }
    // Configures the processor for Mode, checks the input (RunStartRefusal)
    // and makes the work arrays. Empty, or the refusal.
    std::string Begin(int32_t Mode);
    // Frees the work arrays.
    void End();

    // The next block of the input unpacked into InLeft/InRight; false at the
    // end of the data, with EndOfInput set even when the reader has no
    // end-of-data handler, so that no loop can spin.
    bool NextBlock();
    // The processor over Count frames of the block in hand from From.
    bool Process(uint32_t From, uint32_t Count);
    // Block by block until the end of the data, an abort or MaxBlocks: read,
    // process, let the host's events run, then hand the block to Sink and
    // the taps and report it to the host. Without a sink (running silently
    // up to a start position) blocks are neither taken nor reported. Empty,
    // or the text of the failure that ended it.
    std::string Run(TBlockSink* Sink, uint64_t MaxBlocks = AllBlocks);
    // How the run ends, from the flags and what was read.
    TRunEnding Ending() const;
    // The end of the data was reached and every block before it passed the
    // sink (not merely read ahead).
    bool ReadToEnd() const { return FReadToEnd; }

    const TSampleFormat& Format() const { return FFormat; }
    uint32_t FramesPerBlock() const { return FFramesPerBlock; }
    // The block in hand: its bytes and its whole frames.
    uint32_t BlockBytes() const { return FBlockBytes; }
    uint32_t BlockFrames() const {
        return FFormat.BlockAlign ? FBlockBytes / FFormat.BlockAlign : 0;
    }
    const double* InLeft() const { return FWork.InLeft.get(); }
    const double* InRight() const { return FWork.InRight.get(); }
    const double* OutLeft() const { return FWork.OutLeft.get(); }
    const double* OutRight() const { return FWork.OutRight.get(); }
    uint64_t BytesRead() const { return FBytesRead; }
    uint64_t FramesRead() const { return FFormat.BlockAlign ? FBytesRead / FFormat.BlockAlign : 0; }
    uint64_t NonFinite() const { return FNonFinite; }

private:
    // One block's arrays (value-initialised: frames a short last block
    // leaves unconverted are 0) and, in the overlapped run, its bytes as read.
    struct TSlot {
        std::unique_ptr<double[]> InLeft, InRight, OutLeft, OutRight;
        std::vector<uint8_t> Bytes;
        uint32_t Count = 0; // bytes read; 0: the end of the data
        uint64_t NonFinite = 0;
        uint64_t BytesThrough = 0; // the data bytes read up to this block's end
        std::unique_ptr<TBlockProcessor::TStageWork> Stage; // a splitting processor's
    };

    // Arrays of one block of the input; its bytes and the processor's
    // stage work too when Overlapped.
    void MakeSlot(TSlot& Slot, bool Overlapped) const;
    std::string RunOverlapped(TBlockSink& Sink);
    // Reads the next block into Slot (on the second thread); Before holds
    // the block before it.
    void ReadInto(TSlot& Slot, const TSlot& Before);
    TRunBlock BlockOf(const TSlot& Slot, const uint8_t* Bytes, uint32_t Count) const;
    // The sink takes Block, then the taps see it; empty, or the sink's failure.
    std::string Hand(TBlockSink& Sink, TRunBlock& Block);
    // The input's whole data; 0 for "not known before its end".
    uint64_t TotalBytes() const;

    TWavFileIn& FIn;
    TBlockProcessor& FProcessor;
    TRunFlags& FFlags;
    TRunHost& FHost;
    std::vector<TRunTap*> FTaps;

    TSampleFormat FFormat;
    uint32_t FFramesPerBlock = 0;
    uint32_t FBlockBytes = 0;
    uint64_t FBytesRead = 0;
    uint64_t FNonFinite = 0;
    bool FReadToEnd = false;
    bool FOverlap = false;
    bool FShareStages = true;
    TSlot FWork; // the sequential run's arrays
};

// Counts the samples a sink clipped, and the largest decoded magnitude in the
// blocks that clipped (1.0 full scale); the others cost nothing.
class TClipTap : public TRunTap {
public:
    void Block(const TRunBlock& Block) override;
    void Reset() { *this = TClipTap(); }
    uint64_t Clipped() const { return FClipped; }
    double Peak() const { return FPeak; }

private:
    uint64_t FClipped = 0;
    double FPeak = 0.0;
};
