#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "AudioFormat.h"

// The sound device as a run's sink: it plays buffers that it asks the run to
// fill, and reports each buffer it has played, so that the device paces the
// run. The window's sound output implements it; tests use a fake.
class TPlaybackDevice {
public:
    using TBufferPlayedEvent = std::function<void(char* Data, uint32_t Bytes)>;
    // Fills up to Capacity bytes (whole frames) and returns how many; 0 when
    // there is nothing more to play.
    using TFillBufferEvent = std::function<uint32_t(char* Data, uint32_t Capacity)>;

    virtual ~TPlaybackDevice() = default;

    virtual void SetBufferTime(int Milliseconds) = 0;
    virtual void SetBufferCount(int Count) = 0;
    virtual void SetOnFillBuffer(TFillBufferEvent Value) = 0;
    virtual void SetOnBufferPlayed(TBufferPlayedEvent Value) = 0;
    // Opens the device for Format; empty when open, otherwise the message for
    // the user, naming the device and why it cannot play.
    virtual std::string OpenPlayback(const TAudioFormat& Format) = 0;
    // Bytes of one play buffer of the open playback.
    virtual int32_t BufferBytes() const = 0;
    // Fills every buffer and starts playing; each played buffer is refilled.
    virtual void StartPlayback() = 0;
    virtual bool StopPlayback() = 0;
    virtual bool CloseDevice() = 0;
    // Why the open device stopped playing; empty while it plays.
    virtual std::string PlaybackFailure() const = 0;
    // Times the open device ran out of sound since it was opened.
    virtual uint64_t Underruns() const = 0;
};
