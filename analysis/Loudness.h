#pragma once

#include <cstdint>
#include <memory>

#include "OutputMetadata.h"
#include "RunLoop.h"

// EBU R 128 loudness of a stream of samples (libebur128): integrated
// loudness, loudness range, true peak, and the largest momentary and
// short-term loudness seen at the end of each piece fed (a run feeds 0.1 s
// blocks, the meters' 10 Hz).
struct TLoudness {
    bool Measured = false;
    double IntegratedLufs = 0.0; // -inf when every block was gated out
    double RangeLu = 0.0;
    double TruePeakDbtp = 0.0;
    double MaxMomentaryLufs = 0.0;
    double MaxShortTermLufs = 0.0;
};

// The bext's loudness fields of a measurement: hundredths, Unset where a value
// is not finite (silence has no integrated loudness).
TBextLoudness BextLoudnessOf(const TLoudness& L);

class TLoudnessMeter {
public:
    TLoudnessMeter();
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    // False when libebur128 refuses the layout.
    bool Begin(uint32_t SampleRate, uint32_t Channels);
    // Right is ignored in mono. Samples beyond +-1 are clipped there when
    // ClipToFullScale (what an integer file holds).
    void Add(const double* Left, const double* Right, uint32_t Frames, bool ClipToFullScale);
    TLoudness Result() const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// Measures a run's input and output as blocks pass (for the records). The
// output is measured as written: clipped to full scale in a block whose
// integer packing clipped.
class TLoudnessTap : public TRunTap {
public:
    bool Begin(uint32_t SampleRate, uint32_t Channels);
    void Block(const TRunBlock& Block) override;
    TLoudness Input() const { return FIn.Result(); }
    TLoudness Output() const { return FOut.Result(); }

private:
    TLoudnessMeter FIn, FOut;
    bool FBegun = false;
};
