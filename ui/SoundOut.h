#pragma once

#include "WaveOutDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

// Plays PCM through an output device with alternating buffers. Its first use,
// two 16-bit buffers that go straight back to the device as they finish, is
// kept as it was; playback of a file's own samples (OpenPlayback, then
// StartPlayback) refills each finished buffer through OnFillBuffer, so the
// device's reports pace the player.
class TSoundOut : public TPlaybackDevice {
public:
    static constexpr int MaxBufferCount = 16;

    // Without a device the system's sound output (ALSA) is used.
    explicit TSoundOut(std::unique_ptr<TWaveOutDevice> Device = nullptr);
    virtual ~TSoundOut();
    TSoundOut(const TSoundOut&) = delete;
    TSoundOut& operator=(const TSoundOut&) = delete;

    int SampleRate() const { return FSampleRate; }
    void SetSampleRate(int Value);
    int BufferTime() const { return FBufferTime; }
    void SetBufferTime(int Value) override;
    int Channels() const { return FChannels; }
    void SetChannels(int Value);
    int BitsPerSample() const { return FBitsPerSample; }
    void SetBitsPerSample(int Value);
    const TBufferPlayedEvent& OnBufferPlayed() const { return FOnBufferPlayed; }
    void SetOnBufferPlayed(TBufferPlayedEvent Value) override {
        FOnBufferPlayed = std::move(Value);
    }
    const TFillBufferEvent& OnFillBuffer() const { return FOnFillBuffer; }
    void SetOnFillBuffer(TFillBufferEvent Value) override { FOnFillBuffer = std::move(Value); }
    // Play buffers, 2 to MaxBufferCount: what a player keeps queued ahead.
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value) override;

    // BufferCount() zeroed play buffers of SampleRate * BufferTime / 1000 whole
    // frames (2 bytes per sample, or the width of the open playback's samples)
    // and their headers. False, with no buffers, when that size is negative,
    // does not fit in 32 bits or cannot be allocated.
    bool AllocBuffers();
    void FreeBuffers();

    // Opens the device for Format (a file's rate, channels and sample layout)
    // with BufferCount() buffers of BufferTime() ms; SampleRate and Channels
    // take the format's values. Empty when open, otherwise the message for the
    // user, naming the device and why it cannot play.
    std::string OpenPlayback(const TAudioFormat& Format) override;
    // Fills every buffer through OnFillBuffer and queues those that got
    // samples; from now on each buffer the device has played is refilled and
    // queued again, until OnFillBuffer gives nothing or StopPlayback.
    void StartPlayback() override;
    // The format of the open playback.
    const TAudioFormat& PlayFormat() const { return FPlayFormat; }
    std::string DeviceName() const { return FDevice->Name(FDeviceId); }
    // Why the open device stopped playing, as a message naming it; empty
    // while it plays.
    std::string PlaybackFailure() const override;
    // Underruns of the open device since it was opened (see TWaveOutDevice).
    uint64_t Underruns() const override;

    // Hands a header to the device.
    void QueueBuffer(TWaveHeader* Header);
    // Stops playing and takes both buffers back; false when not playing.
    bool StopPlayback() override;
    // Closes an open device, waiting a bounded number of event rounds for it
    // to report the close; false when it was not open.
    bool CloseDevice() override;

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
    int32_t BufferBytes() const override { return FBufferBytes; }
    // Header 1 to BufferCount(); null while no buffers are allocated.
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
    bool Owns(const TWaveHeader* Header) const;
    void Refill(TWaveHeader* Header);

    int FSampleRate = 8000;
    int FBufferTime = 500;
    int FChannels = 2;
    int FBitsPerSample = 16;
    TBufferPlayedEvent FOnBufferPlayed;
    TFillBufferEvent FOnFillBuffer;
    int FBufferCount = 2;
    TAudioFormat FPlayFormat = DefaultPlayFormat; // its sample width sizes the buffers

    std::shared_ptr<TNotifyLink> FNotifyLink;
    std::vector<std::unique_ptr<TWaveHeader>> FHeaders;
    std::vector<std::unique_ptr<char[]>> FBuffers;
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
