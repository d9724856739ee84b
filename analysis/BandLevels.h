#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "GainHistory.h"
#include "RunLoop.h"

// Long-term average spectra of a run's input and output per channel (Welch:
// Hann-windowed frames, their powers averaged; FFTW), as band levels in
// sixth-octave bands from 20 Hz to the Nyquist frequency, a full-scale sine
// reading 0 dB in its band. The same restricted to the quiet passages: the
// frames of the blocks on which the expander pulled down hardest (the
// lowest gain readings, a quarter of the frames), where the noise reduction
// is heard.
struct TSpectra {
    struct TSide {
        std::vector<double> All, Quiet; // dB per band; empty without frames
    };
    std::vector<double> CentreHz; // the bands that hold FFT bins
    int Channels = 0;
    std::array<TSide, 2> In, Out; // per channel
    uint64_t Frames = 0;          // analysed per channel and side
    uint64_t QuietFrames = 0;
    double QuietBelowDb = 0; // quiet: blocks whose mean reading was below this
};

class TSpectrumAnalyser {
public:
    TSpectrumAnalyser();
    ~TSpectrumAnalyser();
    TSpectrumAnalyser(const TSpectrumAnalyser&) = delete;
    TSpectrumAnalyser& operator=(const TSpectrumAnalyser&) = delete;

    // A frame of the largest power of two within a block is taken from
    // every fourth block. History, when given, tells each block's gain
    // readings.
    void Begin(uint32_t SampleRate, int Channels, uint32_t BlockFrames,
               const TGainHistory* History);
    // One block of Frames frames per channel (Right null in mono), the
    // run's Block-th from 0.
    void Add(uint64_t Block, const double* InLeft, const double* InRight, const double* OutLeft,
             const double* OutRight, uint32_t Frames);
    TSpectra Result() const;
    uint32_t FrameLength() const { return FLength; }

private:
    struct TState;
    std::unique_ptr<TState> F;
    uint32_t FLength = 0;
};

// The analyser as a run's tap.
class TSpectrumTap : public TRunTap {
public:
    TSpectrumAnalyser& Analyser() { return FAnalyser; }
    void Block(const TRunBlock& Block) override;

private:
    TSpectrumAnalyser FAnalyser;
    uint64_t FBlock = 0;
};
