#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PlaybackDevice.h"
#include "RunLoop.h"
#include "SampleConversion.h"
#include "metersink.h"

class THighComCalc;
class TWavFileIn;

// What the listener hears: the decode (A) or the input as it is on the tape (B).
enum class TListenSource { Decoded, Input };

// The decode played in real time: the run loop of a decode (reader,
// conversion, engine, meters, run flags), but the blocks go to the sound
// device instead of a file, and the device pulls them: each buffer it has played is
// refilled from the next frames of the input, so only BuffersAhead buffers of
// BufferTime ms are ever ahead of the speaker. Between reports the window's
// thread is free. The engine always runs on the input; A/B only chooses, with
// a short crossfade, which of the two signals is packed for the device.
class TPlaybackRun {
public:
    // 100 ms ahead of the speaker: a change (A/B, the level) is heard at
    // most that late, as each buffer is made with the settings of its time.
    // Shorter buffers keep the queue nearer that whole: when a buffer has
    // been heard and its refill is due, 80 ms are still queued (75 ms with
    // four of 25 ms). 10 ms buffers ran a sound server's rate conversion dry
    // again and again (docs/listening.md).
    static constexpr int BufferTime = 20; // ms per play buffer
    static constexpr int BuffersAhead = 5;
    static constexpr int CrossfadeTime = 15; // ms

    enum class TStart {
        Playing, // the sound runs; the run ends later, from a device report or Abort
        Ended,   // the run is over already (aborted while seeking, nothing to play, an error)
        Refused, // the device cannot play: nothing was read, nothing changed
    };

    // Meters get the engine's readings as their buffer is heard; the engine's
    // meter hand-off belongs to the run until it ends.
    TPlaybackRun(TWavFileIn& In, THighComCalc& Engine, TPlaybackDevice& Sound, TRunFlags& Flags,
                 TRunHost& Host, TMeterSink* Meters);
    ~TPlaybackRun();
    TPlaybackRun(const TPlaybackRun&) = delete;
    TPlaybackRun& operator=(const TPlaybackRun&) = delete;

    // Opens the device for the reader's format, runs the engine silently from
    // the start of the data up to StartFrame (letting window events run once
    // per block, as the decode run does), then starts the sound. With Refused,
    // Message() says why and the reader has not been read.
    TStart Start(int32_t Mode, uint64_t StartFrame, TListenSource Source = TListenSource::Decoded);
    // Stops the sound at once and ends the run as "aborted"; nothing when it
    // has ended already. The host calls it after its flags have been set.
    void Abort();
    // A/B: from the next buffer on, the crossfade towards Source begins.
    void SetSource(TListenSource Source);
    TListenSource Source() const { return FTarget; }

    bool Active() const { return FStarted && !FFinished; }
    // Running the engine silently up to the start position: nothing is heard yet.
    bool Seeking() const { return FSeeking; }
    bool Finished() const { return FFinished; }
    const std::string& Message() const { return FMessage; }
    const TRunResult& Result() const { return FResult; }
    // Called once the run has ended, after the host's RunEnded.
    void SetOnEnded(std::function<void(const TRunResult&)> Value) { FOnEnded = std::move(Value); }
    // Dropouts: times the device ran out of sound before the next buffer came
    // (a gap was heard). OnDropout is called when their count grows.
    uint64_t Dropouts() const { return FDropouts; }
    void SetOnDropout(std::function<void()> Value) { FOnDropout = std::move(Value); }

    uint64_t StartFrame() const { return FStartFrame; }
    // Frames handed to the device since StartFrame, and of those the frames
    // it has reported played.
    uint64_t FramesQueued() const { return FQueuedFrames; }
    uint64_t FramesHeard() const { return FHeardFrames; }
    uint32_t CrossfadeFrames() const { return FFadeFrames; }

private:
    // Keeps the engine's readings of the buffer being filled, to hand them to
    // the window's meters when that buffer is heard.
    struct TReadings {
        struct TRow {
            bool Set = false;
            int Position = 0;
            uint8_t Length = 0;
            std::array<char, 24> Caption{};
        };
        std::array<TRow, 4> Rows{};
        bool Repaint = false;
        bool Bands = false;
    };
    class TMeterRecorder : public TMeterSink {
    public:
        TReadings Latest;
        bool Silent = false;
        void SetReading(int Bar, int Position, std::string_view Caption) override;
        void RepaintLabels(bool BandMeters) override;
    };

    uint32_t Fill(char* Data, uint32_t Capacity);
    void BufferPlayed(char* Data, uint32_t Bytes);
    bool NextBlock();
    void Mix(uint32_t From, uint32_t Count, uint32_t To);
    void ShowReadings(const TReadings& R);
    void End();
    void CountDropouts();
    void Finish(TRunStatus Status, std::string Message);
    void ReleaseDevice();

    TWavFileIn& FIn;
    THighComCalc& FEngineCalc;
    TEngineBlocks FEngine;
    TPlaybackDevice& FSound;
    TRunFlags& FFlags;
    TRunHost& FHost;
    TMeterSink* FMeters;
    TMeterRecorder FRecorder;
    std::function<void(const TRunResult&)> FOnEnded;
    std::function<void()> FOnDropout;
    uint64_t FDropouts = 0;

    TRunLoop FLoop;
    uint32_t FStartTime = 0;
    std::unique_ptr<double[]> FMixLeft, FMixRight; // one play buffer
    uint32_t FMixFrames = 0;
    uint32_t FBlockFrames = 0; // whole frames of the block in hand
    uint32_t FBlockPos = 0;    // the next of them to play
    uint64_t FStartFrame = 0;
    uint64_t FQueuedFrames = 0;
    uint64_t FHeardFrames = 0;
    int FInFlight = 0;
    std::vector<std::pair<const char*, TReadings>> FBufferReadings;

    TListenSource FTarget = TListenSource::Decoded;
    uint32_t FFadeFrames = 1;
    uint32_t FFade = 1; // 0: all input .. FFadeFrames: all decode

    bool FStarted = false;
    bool FSeeking = false;
    bool FFinished = false;
    std::string FMessage;
    TRunResult FResult;
};
