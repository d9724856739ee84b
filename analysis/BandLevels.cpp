/*
 * Builds long-term band spectra of a run's input and output. Begin sizes an FFTW real-to-complex
 * plan to the largest power of two within a block, builds a Hann window and maps each FFT bin to a
 * sixth-octave band. Add windows one frame from each selected block and adds its bin powers into
 * sums kept per gain class, side, channel and band. Result turns those sums into dB levels, once
 * over all frames and once over the quietest classes. TSpectrumTap numbers a run's blocks in order
 * and feeds them to Add. Plan creation and destruction go through one process-wide mutex.
 */
#include "BandLevels.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace {

// FFTW's planner is not thread-safe, and batch jobs run side by side.
std::mutex& PlannerLock() {
    static std::mutex Lock;
    return Lock;
}

constexpr double LowestHz = 20.0;
constexpr int BandsPerOctave = 6;
// Gain classes for the choice of quiet passages: 3 dB each from -60 dB.
constexpr int Classes = 30;
constexpr double ClassLowDb = -60.0, ClassDb = 3.0;
constexpr double QuietShare = 0.25;
// A frame from every fourth block: a few per cent of a decode's time, and an
// hour's tape still gives 9,000 frames to average.
constexpr uint64_t BlockStep = 4;

// Example: -45 dB gives floor((−45+60)/3) = 5. Anything below -60 dB falls into class 0, and
// anything from 27 dB up falls into class 29.
int ClassOf(float Db) {
    const int C = static_cast<int>(std::floor((Db - ClassLowDb) / ClassDb));
    return std::clamp(C, 0, Classes - 1);
}

} // namespace

// The FFTW buffers and plan for one Begin, with the band map and the power sums; F owns it, and
// only a Begin that succeeds installs it.
struct TSpectrumAnalyser::TState {
    uint32_t Rate = 0;
    int Channels = 1;
    const TGainHistory* History = nullptr;
    double* In = nullptr;
    fftw_complex* Out = nullptr;
    fftw_plan Plan = nullptr;
    std::vector<double> Window;
    double Scale = 0;             // bin power = Scale * |X|^2
    std::vector<int> BandOfBin;   // -1: outside the bands
    std::vector<double> CentreHz; // every band, empty or not
    // Power sums per gain class (Classes, and one for blocks without
    // readings), side (0 in, 1 out), channel and band.
    std::vector<double> Sums;
    std::vector<uint64_t> FramesOfClass;
    // Class is the outermost index, then side, then channel, then band. The channel stride is
    // always 2, so in mono the second channel's slots stay zero.
    size_t At(int Class, int Side, int Channel, size_t Band) const {
        return ((static_cast<size_t>(Class) * 2 + static_cast<size_t>(Side)) * 2 +
                static_cast<size_t>(Channel)) *
                   CentreHz.size() +
               Band;
    }
    // Destroying a plan also goes through the planner, so it takes the same lock as planning.
    ~TState() {
        std::lock_guard Hold(PlannerLock());
        if (Plan)
            fftw_destroy_plan(Plan);
        fftw_free(In);
        fftw_free(Out);
    }
};

TSpectrumAnalyser::TSpectrumAnalyser() = default;
TSpectrumAnalyser::~TSpectrumAnalyser() = default;

void TSpectrumAnalyser::Begin(uint32_t SampleRate, int Channels, uint32_t BlockFrames,
                              const TGainHistory* History) {
    // Both are cleared first, so a refused or failed Begin leaves the analyser off: Add then
    // returns at once and Result is empty.
    F.reset();
    FLength = 0;
    if (SampleRate == 0 || BlockFrames < 4 || Channels < 1 || Channels > 2)
        return;
    auto S = std::make_unique<TState>();
    S->Rate = SampleRate;
    S->Channels = Channels;
    S->History = History;
    // The frame length is the largest power of two not above BlockFrames: 1000 gives 512 and 4096
    // gives 4096. Refusing blocks under 4 frames keeps N at 4 or more.
    uint32_t N = 1;
    while (N * 2 <= BlockFrames)
        N *= 2;
    {
        std::lock_guard Hold(PlannerLock());
        S->In = fftw_alloc_real(N);
        S->Out = fftw_alloc_complex(N / 2 + 1);
        // FFTW_ESTIMATE picks a plan without running trial transforms.
        S->Plan = fftw_plan_dft_r2c_1d(static_cast<int>(N), S->In, S->Out, FFTW_ESTIMATE);
    }
    if (!S->Plan)
        return;
    S->Window.resize(N);
    double SumSquares = 0;
    for (uint32_t n = 0; n < N; ++n) {
        // This is a periodic Hann window, since it divides by N and not N - 1.
        S->Window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / N);
        SumSquares += S->Window[n] * S->Window[n];
    }
    // A sine of amplitude A sums to A^2 / 2 over its lobe.
    S->Scale = 2.0 / (static_cast<double>(N) * SumSquares);
    const double Nyquist = SampleRate / 2.0;
    // Bands are numbered relative to 1 kHz, and band k is centred at 1000 · 2^(k/6). 20 Hz gives
    // ceil(−33.86) = −33, a 22.1 Hz centre. A 48 kHz Nyquist gives floor(27.51) = 27, a 22.6 kHz
    // centre.
    const int FirstBand =
        static_cast<int>(std::ceil(BandsPerOctave * std::log2(LowestHz / 1000.0)));
    const int LastBand = static_cast<int>(std::floor(BandsPerOctave * std::log2(Nyquist / 1000.0)));
    for (int k = FirstBand; k <= LastBand; ++k)
        S->CentreHz.push_back(1000.0 * std::exp2(static_cast<double>(k) / BandsPerOctave));
    S->BandOfBin.assign(N / 2 + 1, -1);
    // Half is half a band's width, a ratio of 2^(1/12). The loop skips the DC bin 0 and the
    // Nyquist bin N/2, and it skips bins below 20/Half, about 18.9 Hz.
    const double Half = std::exp2(0.5 / BandsPerOctave);
    for (uint32_t i = 1; i < N / 2; ++i) {
        const double Hz = static_cast<double>(i) * SampleRate / N;
        if (Hz < LowestHz / Half || S->CentreHz.empty())
            continue;
        const double Position = BandsPerOctave * std::log2(Hz / 1000.0) - FirstBand;
        // A bin goes to the band whose centre is nearest on the log scale. For example, 1 kHz
        // gives a position of 0 − (−33) = 33, which is band 33. Positions past the last band leave
        // the bin at -1.
        const auto Band = static_cast<size_t>(std::lround(std::max(0.0, Position)));
        if (Band < S->CentreHz.size())
            S->BandOfBin[i] = static_cast<int>(Band);
    }
    // There are Classes + 1 class rows, and the last row takes blocks without gain readings.
    S->Sums.assign(static_cast<size_t>(Classes + 1) * 2 * 2 * S->CentreHz.size(), 0.0);
    S->FramesOfClass.assign(Classes + 1, 0);
    FLength = N;
    F = std::move(S);
}

void TSpectrumAnalyser::Add(uint64_t Block, const double* InLeft, const double* InRight,
                            const double* OutLeft, const double* OutRight, uint32_t Frames) {
    // Every fourth block, and only a whole frame.
    if (!F || Block % BlockStep != 0 || Frames < FLength)
        return;
    TState& S = *F;
    int Class = Classes; // no readings
    // A block beyond the history, or a run without one, goes to the no-readings row.
    if (S.History && Block < S.History->Blocks())
        Class = ClassOf(S.History->Mean(static_cast<size_t>(Block)));
    const double* Signals[2][2] = {{InLeft, InRight}, {OutLeft, OutRight}};
    for (int Side = 0; Side < 2; ++Side)
        for (int Ch = 0; Ch < S.Channels; ++Ch) {
            const double* X = Signals[Side][Ch];
            // In mono the right signals are null, but Channels already limits the loop to 1.
            if (!X)
                continue;
            for (uint32_t n = 0; n < FLength; ++n)
                S.In[n] = X[n] * S.Window[n];
            // The plan always reads In and writes Out, the buffers it was made with, so the
            // windowed frame has to be copied into In.
            fftw_execute(S.Plan);
            double* Sum = &S.Sums[S.At(Class, Side, Ch, 0)];
            // Bin 0 is skipped, and BandOfBin marks bin N/2 as -1, so only the bins mapped in
            // Begin add power.
            for (size_t i = 1; i < S.BandOfBin.size(); ++i)
                if (const int Band = S.BandOfBin[i]; Band >= 0)
                    Sum[Band] += S.Scale * (S.Out[i][0] * S.Out[i][0] + S.Out[i][1] * S.Out[i][1]);
        }
    // The frame is counted once per block. Result divides each side's and channel's sums by these
    // counts.
    ++S.FramesOfClass[static_cast<size_t>(Class)];
}

TSpectra TSpectrumAnalyser::Result() const {
    TSpectra R;
    if (!F)
        return R;
    const TState& S = *F;
    R.Channels = S.Channels;
    const size_t Bands = S.CentreHz.size();
    // The bands that hold a bin.
    std::vector<bool> Held(Bands, false);
    // Bands narrower than the bin spacing can hold no bin. At 48 kHz with N = 4096 the bins are
    // 11.7 Hz apart, so some low bands stay empty. Those bands are dropped from every result
    // vector, which keeps the levels parallel to CentreHz.
    for (const int Band : S.BandOfBin)
        if (Band >= 0)
            Held[static_cast<size_t>(Band)] = true;
    for (size_t b = 0; b < Bands; ++b)
        if (Held[b])
            R.CentreHz.push_back(S.CentreHz[b]);
    for (const uint64_t N : S.FramesOfClass)
        R.Frames += N;
    // Quiet: the lowest gain classes that make up a quarter of the frames
    // with readings (at least the lowest class that has any).
    uint64_t WithReadings = R.Frames - S.FramesOfClass[Classes], Taken = 0;
    int QuietClasses = 0;
    // Example: 1000 frames with readings and class counts of 0, 100 and 300. Class 0 adds nothing,
    // but Taken == 0 keeps the loop going. Class 1 makes 100, which is below 250. Class 2 makes
    // 400 and stops it. That gives three quiet classes and QuietBelowDb = −51 dB. With no readings
    // at all, QuietFrames is 0 and the quiet levels are empty.
    while (QuietClasses < Classes && WithReadings > 0 &&
           (Taken == 0 || static_cast<double>(Taken) < QuietShare * WithReadings)) {
        Taken += S.FramesOfClass[static_cast<size_t>(QuietClasses)];
        ++QuietClasses;
    }
    R.QuietFrames = Taken;
    R.QuietBelowDb = ClassLowDb + ClassDb * QuietClasses;
    const auto Levels = [&](int Side, int Ch, int ClassEnd, uint64_t Count) {
        std::vector<double> Db;
        if (Count == 0)
            return Db;
        for (size_t b = 0; b < Bands; ++b) {
            if (!Held[b])
                continue;
            double Power = 0;
            for (int c = 0; c < ClassEnd; ++c)
                Power += S.Sums[S.At(c, Side, Ch, b)];
            Power /= static_cast<double>(Count);
            // The average power per frame is A²/2 for a sine. Adding 3.01 dB makes a full-scale
            // sine read 0 dB. The 1e-30 floor turns a silent band into about −297 dB rather than
            // minus infinity.
            Db.push_back(10.0 * std::log10(std::max(Power, 1e-30)) + 10.0 * std::log10(2.0));
        }
        return Db;
    };
    for (int Ch = 0; Ch < S.Channels; ++Ch) {
        // All sums every row, including the no-readings row, over all frames. Quiet sums only the
        // quiet classes over their own frame count.
        R.In[static_cast<size_t>(Ch)] = {Levels(0, Ch, Classes + 1, R.Frames),
                                         Levels(0, Ch, QuietClasses, R.QuietFrames)};
        R.Out[static_cast<size_t>(Ch)] = {Levels(1, Ch, Classes + 1, R.Frames),
                                          Levels(1, Ch, QuietClasses, R.QuietFrames)};
    }
    return R;
}

// Blocks are numbered from 0 in the order they arrive. That number picks every fourth block and
// indexes the gain history.
void TSpectrumTap::Block(const TRunBlock& Block) {
    FAnalyser.Add(FBlock++, Block.InLeft, Block.InRight, Block.OutLeft, Block.OutRight,
                  Block.Frames);
}
