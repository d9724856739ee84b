#pragma once

#include "WaveOutDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

typedef struct _snd_pcm snd_pcm_t;

// The output device on ALSA. Buffers are played by a worker thread that owns
// every call on the open PCM; it reports each finished buffer as Done.
class TAlsaWaveOut final : public TWaveOutDevice {
public:
    TAlsaWaveOut() = default;
    ~TAlsaWaveOut() override;
    TAlsaWaveOut(const TAlsaWaveOut&) = delete;
    TAlsaWaveOut& operator=(const TAlsaWaveOut&) = delete;

    int DeviceCount() override;
    bool Open(int DeviceId, const TWaveFormat& Format, TWaveNotify Notify) override;
    bool Write(TWaveHeader* Header) override;
    bool Reset() override;
    bool Unprepare(TWaveHeader* Header) override;
    bool Close() override;

private:
    void Run();
    void Report(TWaveMessage Message, TWaveHeader* Header);

    snd_pcm_t* FPcm = nullptr;
    TWaveNotify FNotify;
    uint32_t FFrameBytes = 4;
    std::thread FWorker;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FResetDone;
    std::deque<TWaveHeader*> FQueue;
    bool FStop = false;
    uint64_t FResetsAsked = 0;
    uint64_t FResetsDone = 0;
};
