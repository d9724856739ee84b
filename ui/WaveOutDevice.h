#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "PlaybackDevice.h"

// One play buffer as handed to the output device.
struct TWaveHeader {
    char* Data = nullptr;
    uint32_t BufferLength = 0;
    uint32_t BytesRecorded = 0;
    uintptr_t User = 0;
    uint32_t Flags = 0;
    uint32_t Loops = 0;
    TWaveHeader* Next = nullptr;
    uintptr_t Reserved = 0;
};

// What an output device reports; the numbers are those of the notification
// messages the component has always handled.
enum class TWaveMessage : int { Open = 955, Close = 956, Done = 957 };

// Where a device sends its reports. It may be called from any thread; the
// receiver hands the report on to its own thread.
using TWaveNotify = std::function<void(TWaveMessage, TWaveHeader*)>;

// What a device is set to before a file's format comes.
inline constexpr TAudioFormat DefaultPlayFormat = PcmFormat(8000, 2, 16);

// An output device that plays buffers in the order given and reports Open,
// each buffer it has finished playing (Done) and Close through its TWaveNotify.
class TWaveOutDevice {
public:
    virtual ~TWaveOutDevice() = default;

    // Number of output devices on the system.
    virtual int DeviceCount() = 0;
    // Opens device DeviceId (-1: the default device) for play buffers of
    // Format's samples, interleaved and little-endian as a WAV file holds
    // them (BitsPerSample is the container); false when refused.
    virtual bool Open(int DeviceId, const TAudioFormat& Format, TWaveNotify Notify) = 0;
    // Queues a buffer; it stays the caller's and must live until reported Done.
    virtual bool Write(TWaveHeader* Header) = 0;
    // Stops playing and reports every queued buffer as Done.
    virtual bool Reset() = 0;
    // Releases what the device prepared for a buffer.
    virtual bool Unprepare(TWaveHeader* Header) = 0;
    // Closes the device; Close is reported when it is done.
    virtual bool Close() = 0;

    // The name the user knows the device by, such as "default".
    virtual std::string Name(int DeviceId) const {
        return DeviceId < 0 ? "default" : "device " + std::to_string(DeviceId);
    }
    // Why the last Open was refused, for a message after the device's name;
    // empty when it was not.
    virtual std::string LastError() const { return {}; }
    // Why the open device stopped playing (it went away, the server ended);
    // empty while it plays. It may be set from the device's own thread.
    virtual std::string Failure() const { return {}; }
    // Underruns since Open: times the device ran out of buffers to play and
    // more came after (a gap was heard). Running out at the end, or at a
    // Reset, is none. It may be counted on the device's own thread.
    virtual uint64_t Underruns() const { return 0; }
};
