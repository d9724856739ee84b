#pragma once

#include <chrono>
#include <cstdint>

// How much of the sound written to an output device has been heard, and the
// gaps: times the device ran out of sound before more came. Worked out from
// the device's delay readings (the frames written and not yet heard, a sound
// server's own latency included) and the times of writes and readings, which
// the caller gives, so that the reasoning can be tried on made-up sequences.
//
// A stream that has not begun to play yet (a sound server starting it, a
// sink waking up) may read a delay of nothing although nothing was heard:
// until a reading shows sound going out, a delay of nothing says nothing,
// unless so long has passed since the write that everything must have been
// played. And a ring that runs dry between two readings is found at the next
// write from the time the last reading said the sound would last.
class TPlayedWatch {
public:
    using TTime = std::chrono::steady_clock::time_point;
    // Time a stream may take to show that it plays before its delay is believed.
    static constexpr std::chrono::milliseconds StartGrace{250};
    // How far past the predicted end of the sound a write must come to be late.
    static constexpr std::chrono::milliseconds LateBy{5};

    // A newly opened device playing Rate frames a second.
    void Begin(uint32_t Rate);
    // Frames handed to the device at Now; a gap before them is counted.
    void Wrote(uint64_t Frames, TTime Now);
    // A delay reading at Now; Running: the device was playing (not waiting
    // for its first frame, not stopped).
    void Delay(int64_t Pending, bool Running, TTime Now);
    // The device stopped for want of sound (an xrun): it has played all.
    void RanDry(TTime Now);
    // The device is lost: what it had counts as played, and no gap.
    void Lost(TTime Now);
    // The device gave no delay this time (busy, suspended).
    void NoReading(TTime Now);
    // Stopped on purpose (a reset): nothing ahead of the speaker, nothing missed.
    void Dropped();

    uint64_t Written() const { return FWritten; }
    uint64_t Played() const { return FPlayed; }
    uint64_t Underruns() const { return FUnderruns; }
    // Whether the last reading found the sound going out.
    bool Running() const { return FRunning; }
    // Played() carried forward to Now at the playing rate, at most Written().
    double PlayedAt(TTime Now) const;

private:
    double FramesIn(std::chrono::steady_clock::duration Time) const;

    uint32_t FRate = 8000;
    uint64_t FWritten = 0;
    uint64_t FPlayed = 0;
    uint64_t FUnderruns = 0;
    // Sound has been seen going out since the last start, restart or reset.
    bool FPlaying = false;
    bool FRunning = false;
    // Nothing was left ahead of the speaker: a gap, if more comes.
    bool FDry = false;
    TTime FReadAt{};       // the last reading
    TTime FWaitFrom{};     // the first write since the stream (re)started
    bool FWaiting = false; // FWaitFrom is set
};
