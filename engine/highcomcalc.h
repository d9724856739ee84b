#pragma once

#include <cstdint>
#include <memory>

#include "controlglr.h"
#include "leadlagfilt.h"
#include "metersink.h"

// The decoder engine: configured once per run, then fed one block of doubles
// per channel (full scale +-1.0) at a time. Modes: 0 early, 1 later, 2 two-band;
// anything else copies the samples through.
class THighComCalc {
public:
    static constexpr int NumSections = 16;
    static constexpr int NumRectifiers = 4;
    static constexpr int NumWorkBufs = 8;
    // What the meters show is a rectifier's GainDb less these offsets: the
    // single-band modes' one band, and the two-band mode's bands 1 and 2.
    static constexpr double SingleBandMeterOffsetDb = 0.3;
    static constexpr double BandOneMeterOffsetDb = 4.4;
    static constexpr double BandTwoMeterOffsetDb = 0.8;

    THighComCalc();
    ~THighComCalc() = default;
    THighComCalc(const THighComCalc&) = delete;
    THighComCalc& operator=(const THighComCalc&) = delete;

    void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode);
    // The reference level of both channels, in dB.
    void SetLevel(double Db);
    // A level of its own for each channel, to make up for a channel imbalance
    // on the tape; equal levels give exactly what SetLevel gives.
    void SetChannelLevels(double LeftDb, double RightDb);
    double Level() const { return FLevel; }
    double LevelRight() const { return FLevelRight; }

    // Decodes Count samples per channel; InRight/OutRight may be null. Returns
    // Count, or 0 when refused (not configured, Count 0, left arrays absent, or
    // in a decode mode more than WorkBufLength() samples).
    uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                     uint32_t Count);

    // A decode mode's block in three stages, for a caller that runs them on
    // different threads: Filter (the sections, no feedback) and Rectify (the
    // rectifiers, then the meters) each in block order, on one thread each;
    // Combine at any time after its block's Rectify. Work holds the block
    // between them, in arrays of the caller's, and the levels Filter used so
    // that the block is combined with them. Process is the three in a row
    // on the engine's own work arrays: the same bits either way.
    struct TBlockWork {
        double* Buf[NumWorkBufs] = {};
        uint32_t Count = 0;
        bool Stereo = false;
        double Level = 1.0, LevelRight = 1.0;
        double GainDb[NumRectifiers] = {}; // each rectifier's at the block's end
    };
    // False, and nothing done, where Process would refuse the block or the
    // mode is not a decode mode. Stereo when configured so and InRight is given.
    bool Filter(const double* InLeft, const double* InRight, TBlockWork& Work, uint32_t Count);
    void Rectify(TBlockWork& Work);
    // Rectify split by channel, for a caller that runs the two channels'
    // rectifiers on two threads (they share no state): each channel's in
    // block order on one thread, then HandOffMeters once both have run.
    void RectifyChannel(TBlockWork& Work, int Channel);
    void HandOffMeters(const TBlockWork& Work);
    // OutRight is written only for a stereo block.
    void Combine(const TBlockWork& Work, double* OutLeft, double* OutRight) const;

    // The meters are written after every decoded block; null silences them.
    void SetMeterSink(TMeterSink* Sink) { FMeterSink = Sink; }

    int32_t Channels() const { return FChannels; }
    int32_t SampleRate() const { return FSampleRate; }
    int32_t Mode() const { return FMode; }
    uint32_t WorkBufLength() const { return FWorkBufLength; }
    const double* WorkBuf(int i) const { return FWorkBuf[i].get(); }
    const TLeadLagFilt& Section(int i) const { return FSections[i]; }
    const TControlGlr& Rectifier(int i) const { return FRectifiers[i]; }

    // Whether the two-band filters use four-lane vectors (AVX, where the
    // processor has it). Both ways give the same bits; tests switch it off
    // to check that.
    static bool WideVectors();
    static void SetWideVectors(bool Use);

    // Work array length for a sample rate: one 0.1 s block, 9600 at unknown rates.
    static uint32_t BlockLength(int32_t SampleRate);

private:
    void SetupSingleBand();
    void SetupTwoBand();
    void FilterSingleBand(const double* InLeft, const double* InRight, const TBlockWork& Work);
    // Rectifiers First to First + N - 1 (N 1, 2 or 4) over their work arrays.
    void RunRectifiers(int First, int N, TBlockWork& Work);

    int32_t FChannels = 0;
    int32_t FSampleRate = 0;
    int32_t FMode = 0;
    double FLevel = 1.0;      // left channel (and both, unless set apart)
    double FLevelRight = 1.0; // right channel
    std::unique_ptr<double[]> FWorkBuf[NumWorkBufs];
    uint32_t FWorkBufLength = 0;
    TLeadLagFilt FSections[NumSections];
    TControlGlr FRectifiers[NumRectifiers];
    TMeterSink* FMeterSink = nullptr;
};
