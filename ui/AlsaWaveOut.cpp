#include "AlsaWaveOut.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <string>

namespace {
// Frames per write: bounds how long a reset or close waits for the worker.
constexpr snd_pcm_uframes_t ChunkFrames = 1024;
} // namespace

TAlsaWaveOut::~TAlsaWaveOut() {
    Close();
}

int TAlsaWaveOut::DeviceCount() {
    int Count = 0;
    int Card = -1;
    while (snd_card_next(&Card) == 0 && Card >= 0)
        ++Count;
    return Count;
}

bool TAlsaWaveOut::Open(int DeviceId, const TWaveFormat& Format, TWaveNotify Notify) {
    if (FPcm || Format.BitsPerSample != 16 || Format.Channels < 1 || Format.Channels > 2 ||
        Format.SampleRate <= 0)
        return false;
    const std::string Name =
        DeviceId < 0 ? std::string("default") : "plughw:" + std::to_string(DeviceId);
    snd_pcm_t* Pcm = nullptr;
    if (snd_pcm_open(&Pcm, Name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return false;
    if (snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(Format.Channels),
                           static_cast<unsigned>(Format.SampleRate), 1, 500000) < 0) {
        snd_pcm_close(Pcm);
        return false;
    }
    FPcm = Pcm;
    FNotify = std::move(Notify);
    FFrameBytes = 2u * static_cast<uint32_t>(Format.Channels);
    FStop = false;
    FWorker = std::thread(&TAlsaWaveOut::Run, this);
    Report(TWaveMessage::Open, nullptr);
    return true;
}

bool TAlsaWaveOut::Write(TWaveHeader* Header) {
    if (!FPcm || !Header)
        return false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FQueue.push_back(Header);
    }
    FWake.notify_all();
    return true;
}

bool TAlsaWaveOut::Reset() {
    if (!FPcm)
        return false;
    std::unique_lock<std::mutex> Guard(FLock);
    const uint64_t Ticket = ++FResetsAsked;
    FWake.notify_all();
    // Once the worker has answered, it no longer touches any queued buffer.
    FResetDone.wait(Guard, [&] { return FResetsDone >= Ticket; });
    return true;
}

bool TAlsaWaveOut::Unprepare(TWaveHeader* Header) {
    // ALSA copies from the caller's buffer on each write: nothing to release.
    return FPcm && Header;
}

bool TAlsaWaveOut::Close() {
    if (!FPcm)
        return false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FWorker.join();
    snd_pcm_close(FPcm);
    FPcm = nullptr;
    Report(TWaveMessage::Close, nullptr);
    FNotify = nullptr;
    return true;
}

void TAlsaWaveOut::Report(TWaveMessage Message, TWaveHeader* Header) {
    if (FNotify)
        FNotify(Message, Header);
}

void TAlsaWaveOut::Run() {
    std::unique_lock<std::mutex> Guard(FLock);
    for (;;) {
        FWake.wait(Guard, [&] { return FStop || FResetsAsked > FResetsDone || !FQueue.empty(); });
        if (FStop || FResetsAsked > FResetsDone) {
            // Drop what is queued and hand every buffer back as done.
            const uint64_t Answered = FResetsAsked;
            std::deque<TWaveHeader*> Dropped;
            Dropped.swap(FQueue);
            Guard.unlock();
            snd_pcm_drop(FPcm);
            snd_pcm_prepare(FPcm);
            for (TWaveHeader* Header : Dropped)
                Report(TWaveMessage::Done, Header);
            Guard.lock();
            FResetsDone = Answered;
            FResetDone.notify_all();
            if (FStop)
                return;
            continue;
        }
        TWaveHeader* Header = FQueue.front();
        Guard.unlock();
        const snd_pcm_uframes_t Frames = Header->BufferLength / FFrameBytes;
        snd_pcm_uframes_t Offset = 0;
        bool Interrupted = false;
        while (Offset < Frames) {
            {
                std::lock_guard<std::mutex> Check(FLock);
                if (FStop || FResetsAsked > FResetsDone) {
                    Interrupted = true;
                    break;
                }
            }
            const snd_pcm_uframes_t Count = std::min(ChunkFrames, Frames - Offset);
            snd_pcm_sframes_t Written =
                snd_pcm_writei(FPcm, Header->Data + Offset * FFrameBytes, Count);
            if (Written < 0)
                Written = snd_pcm_recover(FPcm, static_cast<int>(Written), 1);
            if (Written < 0)
                break; // the device failed: give the buffer back as played
            Offset += static_cast<snd_pcm_uframes_t>(Written);
        }
        Guard.lock();
        // An interrupted buffer stays queued and is handed back by the reset.
        if (!Interrupted) {
            FQueue.pop_front();
            Guard.unlock();
            Report(TWaveMessage::Done, Header);
            Guard.lock();
        }
    }
}
