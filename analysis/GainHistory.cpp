/*
 * Keeps a run's meter readings, four floats per block, behind one mutex, and reduces them for
 * drawing and for choosing quiet passages. THistorySink fills a pending block by bar in
 * SetExactReading and hands it to the history in RepaintLabels, passing every call on to the next
 * sink. Begin resets the blocks and the layout that Used reads.
 */
#include "GainHistory.h"

#include <algorithm>

void TGainHistory::Begin(double SecondsPerBlock, int Channels, bool TwoBand) {
    std::lock_guard Hold(FLock);
    FBlocks.clear();
    FSecondsPerBlock = SecondsPerBlock;
    FChannels = Channels;
    FTwoBand = TwoBand;
}

void TGainHistory::Add(const std::array<float, Bars>& Readings) {
    std::lock_guard Hold(FLock);
    FBlocks.push_back(Readings);
}

size_t TGainHistory::Blocks() const {
    std::lock_guard Hold(FLock);
    return FBlocks.size();
}

double TGainHistory::SecondsPerBlock() const {
    std::lock_guard Hold(FLock);
    return FSecondsPerBlock;
}

int TGainHistory::Channels() const {
    std::lock_guard Hold(FLock);
    return FChannels;
}

bool TGainHistory::TwoBand() const {
    std::lock_guard Hold(FLock);
    return FTwoBand;
}

// Indices 2 and 3 are the right channel and odd indices the second band: in mono with one band
// only index 0 counts.
bool TGainHistory::Used(int Index) const {
    std::lock_guard Hold(FLock);
    const bool Right = Index >= 2, SecondBand = Index % 2 == 1;
    return (!Right || FChannels == 2) && (!SecondBand || FTwoBand);
}

// A block past the end reads as 0 rather than failing.
float TGainHistory::At(size_t Block, int Index) const {
    std::lock_guard Hold(FLock);
    return Block < FBlocks.size() ? FBlocks[Block][static_cast<size_t>(Index)] : 0.0f;
}

// Takes no lock itself, since Used and At each lock FLock and a std::mutex must not be locked
// twice by one thread.
float TGainHistory::Mean(size_t Block) const {
    float Sum = 0;
    int Count = 0;
    for (int i = 0; i < Bars; ++i)
        if (Used(i)) {
            Sum += At(Block, i);
            ++Count;
        }
    return Count > 0 ? Sum / static_cast<float>(Count) : 0.0f;
}

// Blocks [0, 10) in 4 columns give columns of blocks 0-1, 2-4, 5-6 and 7-9; blocks [0, 2) in 4
// columns give each block two columns.
std::vector<TGainHistory::TColumn> TGainHistory::Columns(int Index, size_t First, size_t Last,
                                                         size_t Width) const {
    std::vector<TColumn> Out(Width);
    std::lock_guard Hold(FLock);
    Last = std::min(Last, FBlocks.size());
    if (Width == 0 || First >= Last)
        return Out;
    const size_t Span = Last - First;
    for (size_t c = 0; c < Width; ++c) {
        // Blocks [from, to) fall in column c; a column narrower than a block
        // shows the block under it.
        size_t From = First + c * Span / Width, To = First + (c + 1) * Span / Width;
        if (To == From)
            To = From + 1;
        if (From >= Last)
            continue;
        TColumn& Col = Out[c];
        Col.Min = Col.Max = FBlocks[From][static_cast<size_t>(Index)];
        Col.Empty = false;
        for (size_t b = From + 1; b < std::min(To, Last); ++b) {
            const float V = FBlocks[b][static_cast<size_t>(Index)];
            Col.Min = std::min(Col.Min, V);
            Col.Max = std::max(Col.Max, V);
        }
    }
    return Out;
}

// Used is asked before FLock is taken, since it locks FLock itself.
std::pair<float, float> TGainHistory::Range() const {
    bool Use[Bars];
    for (int i = 0; i < Bars; ++i)
        Use[i] = Used(i);
    std::lock_guard Hold(FLock);
    bool Any = false;
    float Lo = 0, Hi = 0;
    for (const auto& Block : FBlocks)
        for (int i = 0; i < Bars; ++i) {
            if (!Use[i])
                continue;
            const float V = Block[static_cast<size_t>(i)];
            Lo = Any ? std::min(Lo, V) : V;
            Hi = Any ? std::max(Hi, V) : V;
            Any = true;
        }
    return {Lo, Hi};
}

// A bar outside 1 to 4 is still passed on but not stored; a bar not sent in a block keeps its
// previous value in FBlock.
void THistorySink::SetExactReading(int Bar, double Db) {
    if (Bar >= 1 && Bar <= TGainHistory::Bars)
        FBlock[static_cast<size_t>(TGainHistory::IndexOfBar(Bar))] = static_cast<float>(Db);
    if (FNext)
        FNext->SetExactReading(Bar, Db);
}

void THistorySink::SetReading(int Bar, int Position, std::string_view Caption) {
    if (FNext)
        FNext->SetReading(Bar, Position, Caption);
}

// The last call of a block's hand-off: the block is complete.
void THistorySink::RepaintLabels(bool BandMeters) {
    FHistory.Add(FBlock);
    if (FNext)
        FNext->RepaintLabels(BandMeters);
}
