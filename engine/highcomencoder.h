#pragma once

#include <cstdint>

#include "controlglr.h"
#include "decodestep.h"
#include "highcomcalc.h"
#include "leadlagfilt.h"

// Gain factors of the detector levels a rectifier last met: the same level
// gives the same dB and power of ten, so each is computed once.
struct TGainMemo {
    static constexpr int Slots = 4;
    double Level[Slots];
    double Gain[Slots];
    double Db[Slots];
    int Next;
};

// The exact inverse of THighComCalc: for a mode, rate and reference level it
// turns a signal x into the signal e that the decoder, freshly configured
// with the same mode, rate and level, decodes back into x.
//
// Per sample, the decoder's state fixes a map from the next input sample to
// the next output sample. The encoder finds the input that gives the wanted
// output and then steps its own copy of the decoder's state with that input,
// so the two states stay the same bits. The map jumps where a rectifier
// switches between release and charging (release has already let the level
// fall; charging starts from the unchanged level): a sample that wants a
// value inside such a gap gets the nearest value the map reaches and counts
// as a jump sample. Every other sample decodes to within ExactTolerance of x.
//
// Encoded samples are returned as they are: encoding raises quiet passages
// and high frequencies, so they can exceed full scale.
// How near a round trip through a file comes, in dBFS of peak error for each
// mode (engine numbering), at every rate, where no encoded sample clipped.
// Not the in-memory exactness above: the file rounds the encoded samples, and
// a rounding can set the decoder's detector on another path than the
// encoder's copy took, for a while (longest after a loud low tone in the
// early version). The worst that bench/roundtrip_bound.sh measured (early
// -21.1, later -45.0, II -50.4 dBFS) with 2 dB to spare.
inline constexpr double FileRoundTripBoundDbfs[3] = {-19.0, -43.0, -48.0};

class THighComEncoder {
public:
    // The largest decode error (full scale 1.0) of a sample that is not a jump sample.
    static constexpr double ExactTolerance = 1e-12;

    THighComEncoder();
    THighComEncoder(const THighComEncoder&) = delete;
    THighComEncoder& operator=(const THighComEncoder&) = delete;

    // As THighComCalc::Configure: clears the state, the jump count and the
    // largest jump error. Modes other than 0, 1, 2 pass samples through.
    void Configure(int32_t SampleRate, int32_t Channels, int32_t Mode);
    // Reference level in dB, as THighComCalc::SetLevel; applies from the next Process.
    void SetLevel(double Db);
    // A level for each channel, as THighComCalc::SetChannelLevels.
    void SetChannelLevels(double LeftDb, double RightDb);
    double Level() const { return FLevel; }
    double LevelRight() const { return FLevelRight; }

    // Encodes Count samples per channel; InRight/OutRight may be null. The
    // channels and refusals are the decoder's: the left channel always, the
    // right one when configured for two channels and both right arrays are
    // given; 0 when not configured, Count is 0 or a left array is absent.
    // Unlike the decoder, any Count is accepted. Allocates nothing.
    uint32_t Process(const double* InLeft, const double* InRight, double* OutLeft, double* OutRight,
                     uint32_t Count);

    // Channel samples since Configure whose target lay in a gap of the map.
    uint64_t JumpSamples() const { return FJumpSamples; }
    // The largest decode error of those samples (0 when there were none).
    double LargestJumpError() const { return FLargestJumpError; }

    int32_t SampleRate() const { return FModel.SampleRate(); }
    int32_t Channels() const { return FModel.Channels(); }
    int32_t Mode() const { return FModel.Mode(); }

    // The decoder state the encoder has reached, in the engine's numbering:
    // equal to that of a decoder that has decoded everything encoded so far.
    TLeadLagFilt Section(int i) const;
    TControlGlr Rectifier(int i) const;

private:
    template <class TChain>
    void EncodeChannels(TChain (&Chains)[2], const double* InLeft, const double* InRight,
                        double* OutLeft, double* OutRight, uint32_t Count, bool Stereo);

    THighComCalc FModel; // configured as the decoder; holds the initial state
    double FLevel = 1.0;
    double FLevelRight = 1.0;
    TSingleBandChain FSingle[2];
    TTwoBandChain FTwo[2];
    TGainMemo FMemo[2][2]; // channel, band
    uint64_t FJumpSamples = 0;
    double FLargestJumpError = 0.0;
};
