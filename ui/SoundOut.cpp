/*
 * Plays PCM through a wave-output device using a set of equally sized buffers, each with a header
 * that the device reports back on. The device's reports may come from any thread. They pass
 * through a shared link to a QObject, so NotifyHandler runs on that object's thread, and the link
 * can be cut once the component is destroyed. OpenPlayback opens the device and allocates the
 * buffers, and StartPlayback fills and queues every buffer through OnFillBuffer. After that, each
 * Done report refills and requeues the finished buffer until the filler gives nothing or
 * StopPlayback is called. CloseDevice stops and closes the device, runs events for a bounded time
 * while it waits for the Close report, and then frees the buffers.
 */
#include "SoundOut.h"

#include "AlsaWaveOut.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

// The notification window: reports from any thread are posted to it and run
// on its thread. Once it is gone, late reports are dropped.
struct TSoundOut::TNotifyLink {
    std::mutex Lock;
    QObject* Window = nullptr;
    TSoundOut* Owner = nullptr;
};

TSoundOut::TSoundOut(std::unique_ptr<TWaveOutDevice> Device)
    : FNotifyLink(std::make_shared<TNotifyLink>()), FDevice(std::move(Device)) {
    if (!FDevice)
        FDevice = std::make_unique<TAlsaWaveOut>();
    // The QObject belongs to the constructing thread, so queued reports run on that thread.
    FNotifyLink->Window = new QObject;
    FNotifyLink->Owner = this;
    FDevicePresent = FDevice->DeviceCount() > 0;
}

TSoundOut::~TSoundOut() {
    CloseDevice();
    {
        // The window is cleared under the same lock the callbacks take, so no callback can be
        // posting to it while it is deleted, and any callback after this finds null.
        std::lock_guard<std::mutex> Guard(FNotifyLink->Lock);
        delete FNotifyLink->Window;
        FNotifyLink->Window = nullptr;
        FNotifyLink->Owner = nullptr;
    }
    FDevicePresent = false;
}

TWaveNotify TSoundOut::NotifyTarget() const {
    // The callback captures the shared link rather than this, so a device that calls after
    // destruction still reaches valid memory.
    return [Link = FNotifyLink](TWaveMessage Message, TWaveHeader* Header) {
        std::lock_guard<std::mutex> Guard(Link->Lock);
        if (!Link->Window)
            return;
        TSoundOut* Owner = Link->Owner;
        QMetaObject::invokeMethod(
            Link->Window, [Owner, Message, Header] { Owner->NotifyHandler(Message, Header); },
            Qt::QueuedConnection);
    };
}

void TSoundOut::SetSampleRate(int Value) {
    if (Value == FSampleRate)
        return;
    FSampleRate = Value;
    Reallocate();
}

void TSoundOut::SetBufferTime(int Value) {
    if (Value == FBufferTime)
        return;
    FBufferTime = Value;
    Reallocate();
}

void TSoundOut::SetChannels(int Value) {
    if (Value == FChannels)
        return;
    // A value of 1 or less stores 1 and anything larger stores 2; for example, 6 stores 2.
    FChannels = Value <= 1 ? 1 : 2;
    Reallocate();
}

void TSoundOut::SetBitsPerSample(int Value) {
    if (Value == FBitsPerSample)
        return;
    FBitsPerSample = 16;
    Reallocate();
}

void TSoundOut::Reallocate() {
    // While closed, only the setting changes, and the next open sizes the buffers.
    if (!FOpen)
        return;
    FreeBuffers();
    AllocBuffers();
}

void TSoundOut::SetBufferCount(int Value) {
    // For example, 1 becomes 2 and 40 becomes 16.
    Value = std::clamp(Value, 2, MaxBufferCount);
    if (Value == FBufferCount)
        return;
    FBufferCount = Value;
    Reallocate();
}

bool TSoundOut::AllocBuffers() {
    FreeBuffers();
    // Whole frames, so that the device never gets part of a sample; wide
    // arithmetic, so that large settings cannot wrap into a plausible size.
    const int64_t Frames = int64_t{FSampleRate} * FBufferTime / 1000;
    // The width comes from FPlayFormat, not FBitsPerSample. For example, 8000 Hz and 500 ms give
    // 4000 frames, and at 16 bits and 2 channels that is 16000 bytes.
    const int64_t Bytes = Frames * (FPlayFormat.BitsPerSample / 8) * FChannels;
    if (Frames < 0 || Bytes < 0 || Bytes > std::numeric_limits<int32_t>::max()) {
        FBufferBytes = 0;
        return false;
    }
    FBufferBytes = static_cast<int32_t>(Bytes);
    const auto Size = static_cast<size_t>(Bytes);
    for (int I = 0; I < FBufferCount; ++I) {
        // The value-initialised nothrow array is zeroed and yields null instead of throwing.
        std::unique_ptr<char[]> Buffer(new (std::nothrow) char[Size]());
        if (!Buffer) {
            FreeBuffers();
            FBufferBytes = 0;
            return false;
        }
        auto Header = std::make_unique<TWaveHeader>();
        // The header points into the buffer held in FBuffers; both vectors are filled in the same
        // order and cleared together.
        Header->Data = Buffer.get();
        Header->BufferLength = static_cast<uint32_t>(FBufferBytes);
        Header->Loops = 1;
        FBuffers.push_back(std::move(Buffer));
        FHeaders.push_back(std::move(Header));
    }
    return true;
}

void TSoundOut::FreeBuffers() {
    FHeaders.clear();
    FBuffers.clear();
}

TWaveHeader* TSoundOut::Header(int Index) const {
    // The index is 1-based, so Header(1) is FHeaders[0].
    return Index >= 1 && Index <= static_cast<int>(FHeaders.size())
               ? FHeaders[static_cast<size_t>(Index - 1)].get()
               : nullptr;
}

bool TSoundOut::Owns(const TWaveHeader* Header) const {
    // Headers from stale reports or freed buffers fail this pointer match, so they are ignored.
    return Header && std::any_of(FHeaders.begin(), FHeaders.end(),
                                 [Header](const auto& H) { return H.get() == Header; });
}

std::string TSoundOut::OpenPlayback(const TAudioFormat& Format) {
    const std::string Device = "Cannot play on sound device \"" + DeviceName() + "\": ";
    if (FOpen)
        return Device + "it is playing already";
    // These are set before AllocBuffers because it takes the sample width from FPlayFormat and the
    // channel count from FChannels.
    FPlayFormat = Format;
    FSampleRate = Format.SampleRate;
    FChannels = Format.Channels;
    if (!FDevice->Open(FDeviceId, Format, NotifyTarget())) {
        const std::string Why = FDevice->LastError();
        FPlayFormat = DefaultPlayFormat;
        return Device + (Why.empty() ? std::string("it refused to open") : Why);
    }
    // FOpen is set first so that, on failure, CloseDevice really closes the device.
    FOpen = true;
    FPlaying = false;
    // A buffer smaller than one block holds no whole frame; for example, a BufferTime of 0 gives 0
    // bytes.
    if (!AllocBuffers() || FBufferBytes < static_cast<int32_t>(Format.BlockAlign())) {
        CloseDevice();
        FPlayFormat = DefaultPlayFormat;
        return Device + "no room for its play buffers";
    }
    return {};
}

std::string TSoundOut::PlaybackFailure() const {
    const std::string Why = FOpen ? FDevice->Failure() : std::string();
    return Why.empty() ? Why : "Error: sound device \"" + DeviceName() + "\": " + Why;
}

uint64_t TSoundOut::Underruns() const {
    return FOpen ? FDevice->Underruns() : 0;
}

void TSoundOut::StartPlayback() {
    if (!FOpen || FHeaders.empty())
        return;
    // This must be set before the fills, because Refill queues buffers only while playing.
    FPlaying = true;
    // Refill may end playback (nothing to play): walk a copy of the list.
    std::vector<TWaveHeader*> All;
    for (const auto& H : FHeaders)
        All.push_back(H.get());
    for (TWaveHeader* H : All)
        if (FPlaying && Owns(H))
            Refill(H);
}

// A buffer gets what the player has and goes to the device, or rests when
// there is nothing more.
void TSoundOut::Refill(TWaveHeader* Header) {
    const uint32_t Filled =
        FOnFillBuffer ? FOnFillBuffer(Header->Data, static_cast<uint32_t>(FBufferBytes)) : 0;
    // A buffer that gets nothing is not queued, so no Done report will come back for it.
    if (Filled == 0 || !FPlaying || !Owns(Header))
        return;
    // The length is clamped in case the filler claims more bytes than it was given.
    Header->BufferLength = std::min(Filled, static_cast<uint32_t>(FBufferBytes));
    QueueBuffer(Header);
}

void TSoundOut::NotifyHandler(TWaveMessage Message, TWaveHeader* Header) {
    switch (Message) {
    case TWaveMessage::Open:
        FOpen = true;
        break;
    case TWaveMessage::Close:
        // CloseDevice polls this flag while it waits.
        FClosed = true;
        break;
    case TWaveMessage::Done:
        // A report for a buffer that has since been freed is stale.
        if (!Owns(Header))
            break;
        ++FPlayedCount;
        if (FOnBufferPlayed)
            FOnBufferPlayed(Header->Data, Header->BufferLength);
        // The handler may have stopped playback and freed the buffers.
        if (!FPlaying || !Owns(Header))
            break;
        if (FOnFillBuffer)
            Refill(Header);
        else
            QueueBuffer(Header); // the two buffers alternate unchanged
        break;
    }
}

void TSoundOut::QueueBuffer(TWaveHeader* Header) {
    if (!Header)
        return;
    FDevice->Write(Header);
    ++FQueuedCount;
}

bool TSoundOut::StopPlayback() {
    if (!FPlaying)
        return false;
    // The Done reports from Reset run later on the event loop, after FPlaying is false, so they
    // are counted and passed to OnBufferPlayed but not requeued.
    FDevice->Reset();
    for (const auto& H : FHeaders)
        FDevice->Unprepare(H.get());
    FPlaying = false;
    return true;
}

bool TSoundOut::CloseDevice() {
    if (!FOpen)
        return false;
    StopPlayback();
    FClosed = false;
    FDevice->Close();
    // Let the close report arrive, but do not wait for it forever.
    FCloseRounds = 0;
    // The Close report comes through a queued call, so it can only arrive while events are
    // processed here. The loop runs at most 101 rounds.
    while (!FClosed && FCloseRounds <= 100) {
        QCoreApplication::processEvents();
        ++FCloseRounds;
    }
    FOpen = false;
    // The buffers are freed only after the close, so the device no longer uses them.
    FreeBuffers();
    FPlayFormat = DefaultPlayFormat;
    return true;
}
