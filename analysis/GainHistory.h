#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "metersink.h"

// Every reading the meters receive during a run, kept for the whole run: one
// float per bar and block (0.1 s), 16 bytes a block (a 3-hour tape holds
// 108,000 blocks, 1.7 MB). Written by the engine's thread, read by others
// (a picture drawn while the run goes on, the spectra's choice of quiet
// passages): every access holds a lock.
class TGainHistory {
public:
    static constexpr int Bars = 4; // left band 1, left band 2, right band 1, right band 2
    // Bar b (1..4) as the meters number them: 1 left, 2 left band 2, 3
    // right, 4 right band 2.
    static constexpr int IndexOfBar(int Bar) {
        return Bar == 1 ? 0 : Bar == 2 ? 1 : Bar == 3 ? 2 : 3;
    }

    // A new run: SecondsPerBlock is the blocks' length; Channels 1 or 2;
    // TwoBand for the two-band mode (bars 2 and 4 in use).
    void Begin(double SecondsPerBlock, int Channels, bool TwoBand);
    // One block's readings, in dB, by index (IndexOfBar); unused bars ignored.
    void Add(const std::array<float, Bars>& Readings);

    size_t Blocks() const;
    double SecondsPerBlock() const;
    int Channels() const;
    bool TwoBand() const;
    // Whether index i holds readings in this run.
    bool Used(int Index) const;
    float At(size_t Block, int Index) const;
    // The mean of the used readings of a block: how hard the expander
    // worked on it, for choosing quiet passages.
    float Mean(size_t Block) const;

    // The readings of Index over blocks [First, Last) reduced to Width
    // columns, each the least and greatest reading of the blocks it covers
    // (a column of no block has Empty set): an hour draws in a few
    // milliseconds, however many blocks.
    struct TColumn {
        float Min = 0, Max = 0;
        bool Empty = true;
    };
    std::vector<TColumn> Columns(int Index, size_t First, size_t Last, size_t Width) const;
    // The least and greatest used reading of the whole run (0, 0 without any).
    std::pair<float, float> Range() const;

private:
    mutable std::mutex FLock;
    std::vector<std::array<float, Bars>> FBlocks;
    double FSecondsPerBlock = 0.1;
    int FChannels = 2;
    bool FTwoBand = false;
};

// A meter sink that keeps every reading in a history and passes everything
// on to the sink behind it (the window's meters, the command line's CSV).
class THistorySink : public TMeterSink {
public:
    THistorySink(TGainHistory& History, TMeterSink* Next) : FHistory(History), FNext(Next) {}
    void SetExactReading(int Bar, double Db) override;
    void SetReading(int Bar, int Position, std::string_view Caption) override;
    void RepaintLabels(bool BandMeters) override;

private:
    TGainHistory& FHistory;
    TMeterSink* FNext;
    std::array<float, TGainHistory::Bars> FBlock{};
};
