#pragma once

#include "PlayedWatch.h"
#include "WaveOutDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

typedef struct _snd_pcm snd_pcm_t;

// The output device on ALSA. The default device, or "plughw:N" for device N,
// so that ALSA's plug layer converts what the hardware cannot take (a rate is
// resampled, never played at the wrong speed). A worker thread owns every call
// on the open PCM: it writes the buffers in order and reports each as Done once
// the device's delay says it has been played, so that a player that refills on
// Done keeps only what it queued ahead between itself and the speaker.
class TAlsaWaveOut final : public TWaveOutDevice {
public:
    // The device's own ring: room for more than a player keeps queued ahead
    // (it refills only what has been played), so that a write never waits
    // for room; how soon a sample is heard is the player's queue.
    static constexpr unsigned RingMicroseconds = 250000;
    static constexpr unsigned PeriodMicroseconds = 25000;

    TAlsaWaveOut() = default;
    ~TAlsaWaveOut() override;
    TAlsaWaveOut(const TAlsaWaveOut&) = delete;
    TAlsaWaveOut& operator=(const TAlsaWaveOut&) = delete;

    int DeviceCount() override;
    bool Open(int DeviceId, const TAudioFormat& Format, TWaveNotify Notify) override;
    bool Write(TWaveHeader* Header) override;
    bool Reset() override;
    bool Unprepare(TWaveHeader* Header) override;
    bool Close() override;
    std::string Name(int DeviceId) const override;
    std::string LastError() const override { return FLastError; }
    std::string Failure() const override;
    uint64_t Underruns() const override;

    // Frames handed over by Write since Open, and of those the frames played,
    // as last worked out from the device's delay (at a Reset: when it stopped).
    uint64_t FramesQueued() const;
    uint64_t FramesPlayed() const;
    // FramesPlayed carried forward to now at the playing rate, for measuring
    // how far ahead of the speaker a player is.
    double FramesPlayedNow() const;

private:
    struct TWritten {
        TWaveHeader* Header;
        uint64_t End; // the written-frame count at its last frame
    };

    void Run();
    void Report(TWaveMessage Message, TWaveHeader* Header);
    void WriteQueued(std::unique_lock<std::mutex>& Guard);
    void UpdatePlayed();
    void DropAll(std::unique_lock<std::mutex>& Guard);
    std::chrono::microseconds NextCheck() const;

    snd_pcm_t* FPcm = nullptr;
    TWaveNotify FNotify;
    uint32_t FFrameBytes = 4;
    uint32_t FRate = 8000;
    std::string FLastError;
    std::thread FWorker;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FResetDone;
    std::deque<TWaveHeader*> FQueue; // not yet wholly written; the first maybe in part
    uint64_t FOffset = 0;            // frames of the first queued buffer already written
    std::deque<TWritten> FWritten;   // written, not yet heard
    uint64_t FFramesQueued = 0;
    // Frames written and heard, and the gaps, from the device's delay.
    TPlayedWatch FWatch;
    std::string FFailure;
    bool FStop = false;
    uint64_t FResetsAsked = 0;
    uint64_t FResetsDone = 0;
};
