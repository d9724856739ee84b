#include "SoundOut.h"

#include "AlsaWaveOut.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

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
    FNotifyLink->Window = new QObject;
    FNotifyLink->Owner = this;
    FDevicePresent = FDevice->DeviceCount() > 0;
}

TSoundOut::~TSoundOut() {
    CloseDevice();
    {
        std::lock_guard<std::mutex> Guard(FNotifyLink->Lock);
        delete FNotifyLink->Window;
        FNotifyLink->Window = nullptr;
        FNotifyLink->Owner = nullptr;
    }
    FDevicePresent = false;
}

TWaveNotify TSoundOut::NotifyTarget() const {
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
    if (!FOpen)
        return;
    FreeBuffers();
    AllocBuffers();
}

bool TSoundOut::AllocBuffers() {
    FreeBuffers();
    // Wide arithmetic: large settings must not wrap into a plausible size.
    const int64_t Bytes =
        int64_t{2} * FSampleRate * FChannels * static_cast<int64_t>(FBufferTime) / 1000;
    if (Bytes < 0 || Bytes > std::numeric_limits<int32_t>::max()) {
        FBufferBytes = 0;
        return false;
    }
    FBufferBytes = static_cast<int32_t>(Bytes);
    const auto Size = static_cast<size_t>(Bytes);
    FBuffer1.reset(new (std::nothrow) char[Size]());
    FBuffer2.reset(new (std::nothrow) char[Size]());
    if (!FBuffer1 || !FBuffer2) {
        FreeBuffers();
        FBufferBytes = 0;
        return false;
    }
    FHeader1 = std::make_unique<TWaveHeader>();
    FHeader1->Data = FBuffer1.get();
    FHeader1->BufferLength = static_cast<uint32_t>(FBufferBytes);
    FHeader1->Loops = 1;
    FHeader2 = std::make_unique<TWaveHeader>(*FHeader1);
    FHeader2->Data = FBuffer2.get();
    return true;
}

void TSoundOut::FreeBuffers() {
    FHeader1.reset();
    FHeader2.reset();
    FBuffer1.reset();
    FBuffer2.reset();
}

TWaveHeader* TSoundOut::Header(int Index) const {
    return Index == 1 ? FHeader1.get() : Index == 2 ? FHeader2.get() : nullptr;
}

void TSoundOut::NotifyHandler(TWaveMessage Message, TWaveHeader* Header) {
    switch (Message) {
    case TWaveMessage::Open:
        FOpen = true;
        break;
    case TWaveMessage::Close:
        FClosed = true;
        break;
    case TWaveMessage::Done:
        // A report for a buffer that has since been freed is stale.
        if (!Header || (Header != FHeader1.get() && Header != FHeader2.get()))
            break;
        ++FPlayedCount;
        if (FOnBufferPlayed)
            FOnBufferPlayed(Header->Data, Header->BufferLength);
        // The two buffers alternate: a finished one goes straight back.
        if (FPlaying)
            QueueBuffer(Header);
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
    FDevice->Reset();
    FDevice->Unprepare(FHeader1.get());
    FDevice->Unprepare(FHeader2.get());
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
    while (!FClosed && FCloseRounds <= 100) {
        QCoreApplication::processEvents();
        ++FCloseRounds;
    }
    FOpen = false;
    FreeBuffers();
    return true;
}
