#include "PlayedWatch.h"

#include <algorithm>

void TPlayedWatch::Begin(uint32_t Rate) {
    *this = TPlayedWatch();
    FRate = std::max<uint32_t>(1, Rate);
}

double TPlayedWatch::FramesIn(std::chrono::steady_clock::duration Time) const {
    return std::chrono::duration<double>(Time).count() * FRate;
}

void TPlayedWatch::Wrote(uint64_t Frames, TTime Now) {
    // Written later than the last reading said the sound would last: the
    // ring ran dry in between.
    if (FPlaying && FRunning && !FDry && FPlayed < FWritten &&
        FPlayed + FramesIn(Now - FReadAt - LateBy) >= static_cast<double>(FWritten)) {
        FPlayed = FWritten;
        FDry = true;
    }
    if (FDry) {
        ++FUnderruns;
        FDry = false;
        // The new sound starts the stream again: it has to show it plays.
        FPlaying = false;
        FRunning = false;
        FWaiting = false;
    }
    if (!FPlaying && !FWaiting) {
        FWaitFrom = Now;
        FWaiting = true;
    }
    FWritten += Frames;
}

void TPlayedWatch::Delay(int64_t Pending, bool Running, TTime Now) {
    FReadAt = Now;
    // Waiting for its first frame, or stopped: nothing was heard meanwhile.
    if (!Running) {
        FRunning = false;
        return;
    }
    const uint64_t ahead =
        std::min<uint64_t>(FWritten, static_cast<uint64_t>(std::max<int64_t>(0, Pending)));
    const uint64_t heard = FWritten - ahead;
    if (!FPlaying) {
        const bool goesOut = ahead > 0 && heard > FPlayed;
        // Long enough since the write for everything to have been played.
        const bool allPlayed =
            ahead == 0 && FWaiting &&
            FramesIn(Now - FWaitFrom - StartGrace) >= static_cast<double>(FWritten - FPlayed);
        if (!goesOut && !allPlayed) {
            FRunning = false;
            return;
        }
        FPlaying = true;
    }
    FPlayed = std::max(FPlayed, heard);
    FRunning = true;
    // A sound server's stream may play on through silence instead of
    // stopping: nothing left ahead of the speaker is a dry ring.
    if (ahead == 0)
        FDry = true;
}

void TPlayedWatch::RanDry(TTime Now) {
    FPlayed = FWritten;
    FRunning = false;
    FDry = true;
    FReadAt = Now;
}

void TPlayedWatch::Lost(TTime Now) {
    FPlayed = FWritten;
    FRunning = false;
    FReadAt = Now;
}

void TPlayedWatch::NoReading(TTime Now) {
    FRunning = false;
    FReadAt = Now;
}

void TPlayedWatch::Dropped() {
    FWritten = FPlayed;
    FRunning = false;
    FDry = false;
    FPlaying = false;
    FWaiting = false;
}

double TPlayedWatch::PlayedAt(TTime Now) const {
    double played = static_cast<double>(FPlayed);
    if (FRunning)
        played = std::min(played + FramesIn(Now - FReadAt), static_cast<double>(FWritten));
    return played;
}
