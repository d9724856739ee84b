#pragma once

#include "WaveOutDevice.h"

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

// Plays 16-bit PCM through an output device with two alternating buffers.
// The program carries one with its defaults and never opens the device; the
// component itself has no operation that opens it or starts playback.
class TSoundOut {
public:
    using TBufferPlayedEvent = std::function<void(char* Data, uint32_t Bytes)>;

    // Without a device the system's sound output (ALSA) is used.
    explicit TSoundOut(std::unique_ptr<TWaveOutDevice> Device = nullptr);
    virtual ~TSoundOut();
    TSoundOut(const TSoundOut&) = delete;
    TSoundOut& operator=(const TSoundOut&) = delete;

    int SampleRate() const { return FSampleRate; }
    void SetSampleRate(int Value);
    int BufferTime() const { return FBufferTime; }
    void SetBufferTime(int Value);
    int Channels() const { return FChannels; }
    void SetChannels(int Value);
    int BitsPerSample() const { return FBitsPerSample; }
    void SetBitsPerSample(int Value);
    const TBufferPlayedEvent& OnBufferPlayed() const { return FOnBufferPlayed; }
    void SetOnBufferPlayed(TBufferPlayedEvent Value) { FOnBufferPlayed = std::move(Value); }

    // Two zeroed play buffers of 2 * SampleRate * Channels * BufferTime / 1000
    // bytes and their headers. False, with no buffers, when that size is
    // negative, does not fit in 32 bits or cannot be allocated.
    bool AllocBuffers();
    void FreeBuffers();

    // Hands a header to the device.
    void QueueBuffer(TWaveHeader* Header);
    // Stops playing and takes both buffers back; false when not playing.
    bool StopPlayback();
    // Closes an open device, waiting a bounded number of event rounds for it
    // to report the close; false when it was not open.
    bool CloseDevice();

    // Where the device reports to; whoever opens the device passes this on.
    // Reports are handled on the thread that created the component.
    TWaveNotify NotifyTarget() const;

    TWaveOutDevice& Device() { return *FDevice; }
    int DeviceId() const { return FDeviceId; }
    bool DevicePresent() const { return FDevicePresent; }
    bool IsOpen() const { return FOpen; }
    bool IsPlaying() const { return FPlaying; }
    bool IsClosed() const { return FClosed; }
    int QueuedCount() const { return FQueuedCount; }
    int PlayedCount() const { return FPlayedCount; }
    int32_t BufferBytes() const { return FBufferBytes; }
    // Header 1 or 2; null while no buffers are allocated.
    TWaveHeader* Header(int Index) const;
    // Event rounds the last CloseDevice waited.
    int CloseRounds() const { return FCloseRounds; }

protected:
    // For a player built on this component; nothing here starts playback.
    void SetPlaying(bool Value) { FPlaying = Value; }

private:
    struct TNotifyLink;

    void NotifyHandler(TWaveMessage Message, TWaveHeader* Header);
    void Reallocate();

    int FSampleRate = 8000;
    int FBufferTime = 500;
    int FChannels = 2;
    int FBitsPerSample = 16;
    TBufferPlayedEvent FOnBufferPlayed;

    std::shared_ptr<TNotifyLink> FNotifyLink;
    std::unique_ptr<TWaveHeader> FHeader1;
    std::unique_ptr<TWaveHeader> FHeader2;
    std::unique_ptr<char[]> FBuffer1;
    std::unique_ptr<char[]> FBuffer2;
    int32_t FBufferBytes = 0;
    int FDeviceId = -1;
    bool FDevicePresent = false;
    bool FOpen = false;
    bool FPlaying = false;
    bool FClosed = false;
    int FQueuedCount = 0;
    int FPlayedCount = 0;
    int FCloseRounds = 0;
    std::unique_ptr<TWaveOutDevice> FDevice;
};
