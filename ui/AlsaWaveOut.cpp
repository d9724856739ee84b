#include "AlsaWaveOut.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <vector>

namespace {

// ALSA prints its complaints on stderr; the program says in its own window
// what went wrong.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t PcmFormat(const TAudioFormat& Format) {
    if (Format.IsFloat())
        return Format.BitsPerSample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
    if (Format.Encoding != TSampleEncoding::Integer)
        return SND_PCM_FORMAT_UNKNOWN;
    switch (Format.BitsPerSample) {
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

std::string SampleText(const TAudioFormat& Format) {
    return std::to_string(Format.BitsPerSample) +
           (Format.IsFloat() ? "-bit float samples" : "-bit integer samples");
}

// Why the device would not open, in words a user can act on.
std::string OpenReason(int Error) {
    switch (-Error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no sound card or sound server was found";
    case EBUSY:
    case EAGAIN:
        return "it is busy (another program is using it)";
    case EACCES:
    case EPERM:
        return "no permission to use it";
    default:
        return std::string("it cannot be opened (") + snd_strerror(Error) + ")";
    }
}

std::string SetupReason(int Error) {
    return std::string("it cannot be set up (") + snd_strerror(Error) + ")";
}

// Hardware parameters through the plug layer, then start on the first frame.
std::string Setup(snd_pcm_t* Pcm, const TAudioFormat& Format) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (int e = snd_pcm_hw_params_any(Pcm, hw); e < 0)
        return SetupReason(e);
    snd_pcm_hw_params_set_rate_resample(Pcm, hw, 1);
    if (int e = snd_pcm_hw_params_set_access(Pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0)
        return SetupReason(e);
    if (snd_pcm_hw_params_set_format(Pcm, hw, PcmFormat(Format)) < 0)
        return "it cannot take " + SampleText(Format);
    if (snd_pcm_hw_params_set_channels(Pcm, hw, static_cast<unsigned>(Format.Channels)) < 0)
        return "it cannot take " + std::to_string(Format.Channels) +
               (Format.Channels == 1 ? " channel" : " channels");
    // Exactly the file's rate: a rate the device cannot play is converted by
    // the plug layer or refused here, never played at another speed.
    if (snd_pcm_hw_params_set_rate(Pcm, hw, static_cast<unsigned>(Format.SampleRate), 0) < 0)
        return "it cannot play " + std::to_string(Format.SampleRate) + " Hz";
    unsigned ring = TAlsaWaveOut::RingMicroseconds;
    unsigned period = TAlsaWaveOut::PeriodMicroseconds;
    int dir = 0;
    snd_pcm_hw_params_set_buffer_time_near(Pcm, hw, &ring, &dir);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(Pcm, hw, &period, &dir);
    if (int e = snd_pcm_hw_params(Pcm, hw); e < 0)
        return SetupReason(e);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_hw_params_get_period_size(hw, &periodFrames, &dir);
    if (int e = snd_pcm_sw_params_current(Pcm, sw); e < 0)
        return SetupReason(e);
    // A player that keeps less than the ring queued must still be heard.
    snd_pcm_sw_params_set_start_threshold(Pcm, sw, 1);
    snd_pcm_sw_params_set_avail_min(Pcm, sw, std::max<snd_pcm_uframes_t>(1, periodFrames));
    if (int e = snd_pcm_sw_params(Pcm, sw); e < 0)
        return SetupReason(e);
    if (int e = snd_pcm_prepare(Pcm); e < 0)
        return SetupReason(e);
    return {};
}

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

std::string TAlsaWaveOut::Name(int DeviceId) const {
    return DeviceId < 0 ? std::string("default") : "plughw:" + std::to_string(DeviceId);
}

bool TAlsaWaveOut::Open(int DeviceId, const TAudioFormat& Format, TWaveNotify Notify) {
    FLastError.clear();
    if (FPcm) {
        FLastError = "it is open already";
        return false;
    }
    if (PcmFormat(Format) == SND_PCM_FORMAT_UNKNOWN || Format.Channels < 1 || Format.Channels > 2 ||
        Format.SampleRate == 0) {
        FLastError = "the program cannot give it " + SampleText(Format) + " in " +
                     std::to_string(Format.Channels) +
                     (Format.Channels == 1 ? " channel at " : " channels at ") +
                     std::to_string(Format.SampleRate) + " Hz";
        return false;
    }
    static std::once_flag QuietOnce;
    std::call_once(QuietOnce, [] { snd_lib_error_set_handler(Quiet); });

    const std::string DeviceName = Name(DeviceId);
    snd_pcm_t* Pcm = nullptr;
    // Not blocking: a busy device is refused at once, and the worker never
    // waits inside a write where a reset could not reach it.
    if (int e = snd_pcm_open(&Pcm, DeviceName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        e < 0) {
        FLastError = OpenReason(e);
        return false;
    }
    if (std::string Failed = Setup(Pcm, Format); !Failed.empty()) {
        snd_pcm_close(Pcm);
        FLastError = std::move(Failed);
        return false;
    }
    FPcm = Pcm;
    FNotify = std::move(Notify);
    FFrameBytes = Format.BlockAlign();
    FRate = static_cast<uint32_t>(Format.SampleRate);
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FQueue.clear();
        FWritten.clear();
        FOffset = 0;
        FFramesQueued = 0;
        FWatch.Begin(FRate);
        FFailure.clear();
        FStop = false;
    }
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
        FFramesQueued += Header->BufferLength / FFrameBytes;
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

std::string TAlsaWaveOut::Failure() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFailure;
}

uint64_t TAlsaWaveOut::Underruns() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FWatch.Underruns();
}

uint64_t TAlsaWaveOut::FramesQueued() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFramesQueued;
}

uint64_t TAlsaWaveOut::FramesPlayed() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FWatch.Played();
}

double TAlsaWaveOut::FramesPlayedNow() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FWatch.PlayedAt(std::chrono::steady_clock::now());
}

void TAlsaWaveOut::Report(TWaveMessage Message, TWaveHeader* Header) {
    if (FNotify)
        FNotify(Message, Header);
}

// Writes what the ring takes, in order; a buffer is done with once wholly written.
void TAlsaWaveOut::WriteQueued(std::unique_lock<std::mutex>& Guard) {
    while (!FQueue.empty() && !FStop && FResetsAsked == FResetsDone) {
        TWaveHeader* Header = FQueue.front();
        const uint64_t Frames = Header->BufferLength / FFrameBytes;
        if (FOffset < Frames) {
            const char* From = Header->Data + FOffset * FFrameBytes;
            Guard.unlock();
            snd_pcm_sframes_t Written =
                snd_pcm_writei(FPcm, From, static_cast<snd_pcm_uframes_t>(Frames - FOffset));
            bool Underrun = false;
            if (Written == -EPIPE || Written == -ESTRPIPE) {
                Underrun = true;
                snd_pcm_recover(FPcm, static_cast<int>(Written), 1);
            }
            Guard.lock();
            if (Written == -EAGAIN)
                return; // the ring is full
            const auto Now = std::chrono::steady_clock::now();
            if (Underrun) {
                // The ring ran dry: everything written has been heard, and
                // the sound that comes now follows a gap.
                FWatch.RanDry(Now);
                continue;
            }
            const bool Failed = Written < 0;
            if (Failed) {
                // The device failed: the rest of this buffer is dropped, so that
                // the player is never left waiting for it, and learns why.
                if (FFailure.empty())
                    FFailure = std::string("it stopped playing (") +
                               snd_strerror(static_cast<int>(Written)) + ")";
                Written = static_cast<snd_pcm_sframes_t>(Frames - FOffset);
            }
            FOffset += static_cast<uint64_t>(Written);
            FWatch.Wrote(static_cast<uint64_t>(Written), Now);
            if (Failed)
                FWatch.Lost(Now);
            if (FOffset < Frames)
                continue;
        }
        FWritten.push_back({Header, FWatch.Written()});
        FQueue.pop_front();
        FOffset = 0;
    }
}

// Played = written less the device's delay (which a sound server makes
// include its own latency), as TPlayedWatch reads it; a ring that ran dry
// has played everything.
void TAlsaWaveOut::UpdatePlayed() {
    const snd_pcm_state_t State = snd_pcm_state(FPcm);
    snd_pcm_sframes_t Delay = 0;
    const int Error = snd_pcm_delay(FPcm, &Delay);
    const auto Now = std::chrono::steady_clock::now();
    if (State == SND_PCM_STATE_XRUN || Error == -EPIPE) {
        snd_pcm_prepare(FPcm);
        std::lock_guard<std::mutex> Guard(FLock);
        FWatch.RanDry(Now);
        return;
    }
    std::lock_guard<std::mutex> Guard(FLock);
    // A started stream whose delay cannot be had has lost its device (a
    // card unplugged, a sound server gone): everything written counts as
    // played, so the buffers come back, and the player learns why.
    if (Error < 0 && Error != -EAGAIN && Error != -ESTRPIPE && State != SND_PCM_STATE_PREPARED) {
        if (FFailure.empty())
            FFailure = std::string("it stopped playing (") + snd_strerror(Error) + ")";
        FWatch.Lost(Now);
        return;
    }
    if (Error == 0)
        FWatch.Delay(Delay, State == SND_PCM_STATE_RUNNING, Now);
    else
        FWatch.NoReading(Now);
}

// Stops the sound where it is and hands every buffer back.
void TAlsaWaveOut::DropAll(std::unique_lock<std::mutex>& Guard) {
    const bool Sounding = FWatch.Written() > FWatch.Played();
    Guard.unlock();
    if (Sounding)
        UpdatePlayed();
    snd_pcm_drop(FPcm);
    snd_pcm_prepare(FPcm);
    Guard.lock();
    std::vector<TWaveHeader*> Dropped;
    for (const TWritten& W : FWritten)
        Dropped.push_back(W.Header);
    Dropped.insert(Dropped.end(), FQueue.begin(), FQueue.end());
    FWritten.clear();
    FQueue.clear();
    FOffset = 0;
    // The ring is empty now: nothing is ahead of the speaker, and nothing
    // was missed.
    FWatch.Dropped();
    FFramesQueued = FWatch.Written();
    Guard.unlock();
    for (TWaveHeader* Header : Dropped)
        Report(TWaveMessage::Done, Header);
    Guard.lock();
}

// When to look at the delay again: when the oldest written buffer should have
// been heard, within bounds.
std::chrono::microseconds TAlsaWaveOut::NextCheck() const {
    constexpr std::chrono::microseconds Shortest{1000}, Longest{PeriodMicroseconds};
    if (FWritten.empty())
        return Longest;
    const uint64_t Played = FWatch.Played();
    const uint64_t Ahead = FWritten.front().End > Played ? FWritten.front().End - Played : 0;
    const std::chrono::microseconds Until{Ahead * 1000000 / std::max<uint32_t>(1, FRate)};
    return std::clamp(Until, Shortest, Longest);
}

void TAlsaWaveOut::Run() {
    std::unique_lock<std::mutex> Guard(FLock);
    for (;;) {
        if (FStop || FResetsAsked > FResetsDone) {
            const uint64_t Answered = FResetsAsked;
            DropAll(Guard);
            FResetsDone = Answered;
            FResetDone.notify_all();
            if (FStop)
                return;
            continue;
        }
        WriteQueued(Guard);
        // Only with sound on its way: there is nothing to learn before, and a
        // sound server's stream answers the delay with an error until then.
        if (!FWritten.empty()) {
            Guard.unlock();
            UpdatePlayed();
            Guard.lock();
        }
        std::vector<TWaveHeader*> Heard;
        while (!FWritten.empty() && FWritten.front().End <= FWatch.Played()) {
            Heard.push_back(FWritten.front().Header);
            FWritten.pop_front();
        }
        if (!Heard.empty()) {
            Guard.unlock();
            for (TWaveHeader* Header : Heard)
                Report(TWaveMessage::Done, Header);
            Guard.lock();
            continue;
        }
        const size_t Waiting = FQueue.size();
        auto Woken = [&] { return FStop || FResetsAsked > FResetsDone || FQueue.size() > Waiting; };
        if (FWritten.empty() && FQueue.empty())
            FWake.wait(Guard, Woken);
        else
            FWake.wait_for(Guard, NextCheck(), Woken);
    }
}
