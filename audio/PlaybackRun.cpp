#include "PlaybackRun.h"

#include <algorithm>
#include <cstring>

#include "WavFileIn.h"
#include "highcomcalc.h"

TPlaybackRun::TPlaybackRun(TWavFileIn& In, THighComCalc& Engine, TPlaybackDevice& Sound,
                           TRunFlags& Flags, TRunHost& Host, TMeterSink* Meters)
    : FIn(In), FEngineCalc(Engine), FEngine(Engine), FSound(Sound), FFlags(Flags), FHost(Host),
      FMeters(Meters), FLoop(In, FEngine, Flags, Host) {}

TPlaybackRun::~TPlaybackRun() {
    if (FStarted && !FFinished) {
        ReleaseDevice();
        FEngineCalc.SetMeterSink(FMeters);
        FIn.Close();
    }
    if (FStarted) {
        FSound.SetOnFillBuffer(nullptr);
        FSound.SetOnBufferPlayed(nullptr);
    }
}

void TPlaybackRun::TMeterRecorder::SetReading(int Bar, int Position, std::string_view Caption) {
    if (Silent || Bar < 1 || Bar > 4)
        return;
    TReadings::TRow& Row = Latest.Rows[static_cast<size_t>(Bar - 1)];
    Row.Set = true;
    Row.Position = Position;
    Row.Length = static_cast<uint8_t>(std::min(Caption.size(), Row.Caption.size()));
    std::memcpy(Row.Caption.data(), Caption.data(), Row.Length);
}

void TPlaybackRun::TMeterRecorder::RepaintLabels(bool BandMeters) {
    if (Silent)
        return;
    Latest.Repaint = true;
    Latest.Bands = BandMeters;
}

TPlaybackRun::TStart TPlaybackRun::Start(int32_t Mode, uint64_t StartFrame, TListenSource Source) {
    FStartTime = MillisecondClock();
    FStartFrame = StartFrame;
    FTarget = Source;
    const uint32_t sampleRate = FIn.SampleRate();

    // The decode run's checks, in its order, before anything is read.
    FStarted = true;
    if (std::string refusal = FLoop.Begin(Mode); !refusal.empty()) {
        Finish(TRunStatus::Failed, std::move(refusal));
        return TStart::Ended;
    }

    // The device takes the file's own samples: the same packing as a file gets.
    const TSampleFormat& f = FLoop.Format();
    const TAudioFormat format = FIn.Format();
    FSound.SetBufferTime(BufferTime);
    FSound.SetBufferCount(BuffersAhead);
    FSound.SetOnFillBuffer([this](char* Data, uint32_t Capacity) { return Fill(Data, Capacity); });
    FSound.SetOnBufferPlayed([this](char* Data, uint32_t Bytes) {
        if (!FFinished)
            BufferPlayed(Data, Bytes);
    });
    FMessage = FSound.OpenPlayback(format);
    if (!FMessage.empty()) {
        FStarted = false;
        FLoop.End();
        FSound.SetOnFillBuffer(nullptr);
        FSound.SetOnBufferPlayed(nullptr);
        return TStart::Refused;
    }

    FMixFrames = static_cast<uint32_t>(FSound.BufferBytes()) / f.BlockAlign;
    FMixLeft = std::make_unique<double[]>(FMixFrames);
    if (f.Channels == 2)
        FMixRight = std::make_unique<double[]>(FMixFrames);
    FFadeFrames = std::max<uint32_t>(1, sampleRate * CrossfadeTime / 1000);
    FFade = Source == TListenSource::Decoded ? FFadeFrames : 0;

    // Silently from the start of the data, block by block as a decode runs,
    // so that what is heard from StartFrame on is what a whole decode gives.
    // Nothing is heard yet: the host learns of the position only from played
    // buffers, so that an Abort here keeps the chosen start.
    FRecorder.Silent = true;
    FEngineCalc.SetMeterSink(&FRecorder);
    FSeeking = true;
    std::string failure = FLoop.Run(nullptr, StartFrame / FLoop.FramesPerBlock());
    FSeeking = false;
    if (!failure.empty()) {
        Finish(TRunStatus::Failed, std::move(failure));
        return TStart::Ended;
    }
    if (FFlags.AbortRequested) {
        End();
        return TStart::Ended;
    }
    const auto offset = static_cast<uint32_t>(StartFrame % FLoop.FramesPerBlock());
    if (offset > 0 && NextBlock()) {
        FBlockPos = std::min(offset, FBlockFrames);
        if (FBlockPos > 0 && !FLoop.Process(0, FBlockPos)) {
            Finish(TRunStatus::Failed, std::string(CountErrorText));
            return TStart::Ended;
        }
    }
    FRecorder.Silent = false;
    FRecorder.Latest = {};
    // A/B may have been switched while seeking.
    FFade = FTarget == TListenSource::Decoded ? FFadeFrames : 0;

    FSound.StartPlayback();
    // Nothing was left to play (the start lies at or past the end, or the
    // input could not be read that far).
    if (!FFinished && FInFlight == 0)
        End();
    return FFinished ? TStart::Ended : TStart::Playing;
}

// The next block of the input in hand; false at the end of the data.
bool TPlaybackRun::NextBlock() {
    if (!FLoop.NextBlock())
        return false;
    // Whole frames only: the device takes no part of a frame.
    FBlockFrames = FLoop.BlockFrames();
    FBlockPos = 0;
    return true;
}

uint32_t TPlaybackRun::Fill(char* Data, uint32_t Capacity) {
    if (FFinished || FFlags.AbortRequested)
        return 0;
    const TSampleFormat& format = FLoop.Format();
    const uint32_t want = std::min(Capacity / format.BlockAlign, FMixFrames);
    uint32_t made = 0;
    while (made < want) {
        if (FBlockPos >= FBlockFrames) {
            if (!NextBlock())
                break;
            continue;
        }
        const uint32_t take = std::min(want - made, FBlockFrames - FBlockPos);
        const uint32_t at = FBlockPos;
        // The engine runs on the input whatever is heard, so that A is always
        // the settled decode.
        if (!FLoop.Process(at, take)) {
            Finish(TRunStatus::Failed, std::string(CountErrorText));
            return 0;
        }
        Mix(at, take, made);
        FBlockPos += take;
        made += take;
    }
    if (made == 0)
        return 0;
    const uint32_t bytes = made * format.BlockAlign;
    ::PackBlock(format, FMixLeft.get(), FMixRight.get(), reinterpret_cast<uint8_t*>(Data), bytes,
                made);

    // The readings of this buffer wait until it is heard.
    auto slot = std::find_if(FBufferReadings.begin(), FBufferReadings.end(),
                             [Data](const auto& S) { return S.first == Data; });
    if (slot == FBufferReadings.end())
        slot = FBufferReadings.insert(FBufferReadings.end(), {Data, TReadings{}});
    slot->second = FRecorder.Latest;
    FRecorder.Latest = {};

    FQueuedFrames += made;
    ++FInFlight;
    return bytes;
}

// Out (decode) and In (input) of frames From.. of the block in hand into the
// play buffer's frames To.., moving one step of the crossfade per frame
// towards the chosen source; away from a crossfade a sample is copied as it is.
void TPlaybackRun::Mix(uint32_t From, uint32_t Count, uint32_t To) {
    const bool stereo = FMixRight != nullptr;
    for (uint32_t i = 0; i < Count;) {
        const uint32_t goal = FTarget == TListenSource::Decoded ? FFadeFrames : 0;
        if (FFade == goal) {
            const double* left = (goal ? FLoop.OutLeft() : FLoop.InLeft()) + From + i;
            std::copy(left, left + (Count - i), FMixLeft.get() + To + i);
            if (stereo) {
                const double* right = (goal ? FLoop.OutRight() : FLoop.InRight()) + From + i;
                std::copy(right, right + (Count - i), FMixRight.get() + To + i);
            }
            return;
        }
        FFade = FFade < goal ? FFade + 1 : FFade - 1;
        const uint32_t k = From + i;
        auto blend = [this](double Decoded, double Input) {
            if (FFade == FFadeFrames)
                return Decoded;
            if (FFade == 0)
                return Input;
            const double g = static_cast<double>(FFade) / FFadeFrames;
            return g * Decoded + (1.0 - g) * Input;
        };
        FMixLeft[To + i] = blend(FLoop.OutLeft()[k], FLoop.InLeft()[k]);
        if (stereo)
            FMixRight[To + i] = blend(FLoop.OutRight()[k], FLoop.InRight()[k]);
        ++i;
    }
}

void TPlaybackRun::SetSource(TListenSource Source) {
    FTarget = Source;
}

void TPlaybackRun::BufferPlayed(char* Data, uint32_t Bytes) {
    --FInFlight;
    // A device that stopped playing ends the run, rather than a run that
    // races on unheard.
    if (std::string failure = FSound.PlaybackFailure(); !failure.empty()) {
        Finish(TRunStatus::Failed, std::move(failure));
        return;
    }
    FHeardFrames += Bytes / FLoop.Format().BlockAlign;
    CountDropouts();
    const auto slot = std::find_if(FBufferReadings.begin(), FBufferReadings.end(),
                                   [Data](const auto& S) { return S.first == Data; });
    if (slot != FBufferReadings.end()) {
        ShowReadings(slot->second);
        slot->second = {};
    }
    FHost.BlockDone((FStartFrame + FHeardFrames) * FLoop.Format().BlockAlign, FIn.DataBytes());
    const bool drained = FFlags.EndOfInput && FBlockPos >= FBlockFrames;
    if (FInFlight == 0 && (drained || FFlags.AbortRequested))
        End();
}

// The run's outcome as a decode of the same input decides it.
void TPlaybackRun::End() {
    TRunEnding ending = FLoop.Ending();
    Finish(ending.Status, std::move(ending.Message));
}

void TPlaybackRun::CountDropouts() {
    const uint64_t count = FSound.Underruns();
    if (count <= FDropouts)
        return;
    FDropouts = count;
    if (FOnDropout)
        FOnDropout();
}

void TPlaybackRun::ShowReadings(const TReadings& R) {
    if (!FMeters)
        return;
    for (size_t i = 0; i < R.Rows.size(); ++i)
        if (R.Rows[i].Set)
            FMeters->SetReading(static_cast<int>(i + 1), R.Rows[i].Position,
                                std::string_view(R.Rows[i].Caption.data(), R.Rows[i].Length));
    if (R.Repaint)
        FMeters->RepaintLabels(R.Bands);
}

void TPlaybackRun::Abort() {
    // While seeking the run sees the flags after the block in hand.
    if (!FStarted || FFinished || FSeeking)
        return;
    Finish(TRunStatus::Aborted, "aborted");
}

void TPlaybackRun::ReleaseDevice() {
    FSound.StopPlayback();
    FSound.CloseDevice();
}

// Every way out of a started run ends here: the sound stops, the meters go
// back to the window, the arrays go, the input closes, the host returns to idle.
void TPlaybackRun::Finish(TRunStatus Status, std::string Message) {
    if (FFinished)
        return;
    FFinished = true;
    // The count goes with the device.
    FDropouts = std::max(FDropouts, FSound.Underruns());
    ReleaseDevice();
    FEngineCalc.SetMeterSink(FMeters);

    FResult.ElapsedTime = MillisecondClock() - FStartTime;
    FHost.ShowTime("elapsed time: " + std::to_string(FResult.ElapsedTime) + " msec");
    FHost.ShowStatus(Message);
    FResult.Status = Status;
    FResult.Message = std::move(Message);
    FResult.DataBytes = static_cast<int64_t>(FHeardFrames * FLoop.Format().BlockAlign);

    FLoop.End();
    FMixLeft.reset();
    FMixRight.reset();
    FIn.Close();
    if (FFlags.Running)
        FHost.RunEnded();
    if (FOnEnded)
        FOnEnded(FResult);
}
