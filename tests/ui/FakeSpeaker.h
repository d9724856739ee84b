#pragma once

// A sound device for the tests: it plays nothing by itself. The test plays
// the buffers it holds, in order, whenever it likes (Play), and so decides
// the pacing; what was played is kept as bytes. It can refuse to open with a
// reason. What it saw outlives it (TSpeakerLog).

#include <QCoreApplication>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "WaveOutDevice.h"

struct TSpeakerLog {
    bool Refuse = false;    // Open refuses ...
    std::string Refusal;    // ... giving this reason
    std::string Failure;    // set: the open device has stopped playing, for this reason
    uint64_t Underruns = 0; // the open device's count, as the test sets it
    bool Open = false;
    int Opens = 0;
    int Resets = 0;
    int Writes = 0;
    size_t MostPending = 0;        // the most buffers ever queued at once
    int WritesAfterReset = 0;      // writes after the last reset
    TAudioFormat Format;           // of the last Open
    std::vector<uint8_t> Heard;    // every byte played, in order
    std::vector<uint32_t> Lengths; // of each buffer played
    std::deque<TWaveHeader*> Pending;
    TWaveNotify Notify;
};

class TFakeSpeaker final : public TWaveOutDevice {
public:
    explicit TFakeSpeaker(std::shared_ptr<TSpeakerLog> Log) : FLog(std::move(Log)) {}

    int DeviceCount() override { return 1; }
    bool Open(int, const TAudioFormat& Format, TWaveNotify Notify) override {
        if (FLog->Refuse)
            return false;
        FLog->Open = true;
        ++FLog->Opens;
        FLog->Format = Format;
        FLog->Notify = std::move(Notify);
        FLog->Notify(TWaveMessage::Open, nullptr);
        return true;
    }
    bool Write(TWaveHeader* Header) override {
        FLog->Pending.push_back(Header);
        ++FLog->Writes;
        ++FLog->WritesAfterReset;
        FLog->MostPending = std::max(FLog->MostPending, FLog->Pending.size());
        return true;
    }
    bool Reset() override {
        ++FLog->Resets;
        FLog->WritesAfterReset = 0;
        for (TWaveHeader* Header : FLog->Pending)
            FLog->Notify(TWaveMessage::Done, Header);
        FLog->Pending.clear();
        return true;
    }
    bool Unprepare(TWaveHeader*) override { return true; }
    bool Close() override {
        FLog->Open = false;
        FLog->Notify(TWaveMessage::Close, nullptr);
        return true;
    }
    std::string LastError() const override { return FLog->Refusal; }
    std::string Failure() const override { return FLog->Failure; }
    uint64_t Underruns() const override { return FLog->Underruns; }

private:
    std::shared_ptr<TSpeakerLog> FLog;
};

// Plays up to Count of the queued buffers, as a device does, reporting each
// as Done; the reports reach the player when its thread handles events, so a
// busy window gets several at once. Returns how many were played.
inline int Play(TSpeakerLog& Log, int Count = 1) {
    int played = 0;
    while (played < Count && !Log.Pending.empty()) {
        TWaveHeader* h = Log.Pending.front();
        Log.Pending.pop_front();
        Log.Heard.insert(Log.Heard.end(), h->Data, h->Data + h->BufferLength);
        Log.Lengths.push_back(h->BufferLength);
        Log.Notify(TWaveMessage::Done, h);
        ++played;
    }
    return played;
}

// Plays everything until the player stops refilling; then lets the last
// reports arrive.
inline void PlayToTheEnd(TSpeakerLog& Log, int PerRound = 1) {
    for (int guard = 0; guard < 100000 && Play(Log, PerRound) > 0; ++guard)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
