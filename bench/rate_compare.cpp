// How much a decode depends on the rate it runs at, judged against the
// spread the described rates already have: the same programme decoded at a
// high rate and resampled down, against it resampled down first and decoded
// there. The pairs 96 -> 48 kHz and 88.2 -> 44.1 kHz are both table rates or
// near them; 192 -> 96 and 176.4 -> 88.2 kHz hold the new rates to them.
// The programme is made at 48 kHz (or 44.1 kHz) and resampled up, so that
// every rate carries the same audio. Resampling is libsoxr's (VHQ); it is
// used here only, never in the product. Prints a Markdown table.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "highcomcalc.h"
#include "programme.h"

namespace {

using TSignal = std::vector<double>;

TSignal Resample(const TSignal& In, double From, double To) {
    TSignal out(static_cast<size_t>(std::ceil(In.size() * To / From)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_error_t e = soxr_oneshot(From, To, 1, In.data(), In.size(), nullptr, out.data(),
                                        out.size(), &done, &io, &q, nullptr);
    if (e) {
        std::fprintf(stderr, "rate_compare: soxr: %s\n", e);
        std::exit(1);
    }
    out.resize(done);
    return out;
}

TSignal Decode(const TSignal& In, int Rate, int Mode) {
    THighComCalc engine;
    engine.SetLevel(-10.0);
    engine.Configure(Rate, 1, Mode);
    const uint32_t block = THighComCalc::BlockLength(Rate);
    TSignal padded = In;
    padded.resize((In.size() + block - 1) / block * block, 0.0);
    TSignal out(padded.size());
    for (size_t i = 0; i < padded.size(); i += block)
        engine.Process(padded.data() + i, nullptr, out.data() + i, nullptr, block);
    out.resize(In.size());
    return out;
}

struct TResidual {
    double RmsDb, PeakDb;
};

// A against B past the first second (the detectors settle) and short of the
// resampler's tail.
TResidual Compare(const TSignal& A, const TSignal& B, double Rate) {
    const size_t from = static_cast<size_t>(Rate), to = std::min(A.size(), B.size()) - 1000;
    double sum = 0.0, peak = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double d = A[i] - B[i];
        sum += d * d;
        peak = std::max(peak, std::fabs(d));
    }
    const auto db = [](double v) { return v > 0 ? 20.0 * std::log10(v) : -999.0; };
    return {db(std::sqrt(sum / static_cast<double>(to - from))), db(peak)};
}

} // namespace

int main() {
    const double seconds = 20.0;
    std::printf("| mode | decoded at | against | residual RMS (dBFS) | residual peak (dBFS) |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const int mode : {1, 2}) {
        for (const auto& [base, high, low] :
             {std::tuple{48000.0, 192000.0, 96000.0}, std::tuple{48000.0, 96000.0, 48000.0},
              std::tuple{44100.0, 176400.0, 88200.0}, std::tuple{44100.0, 88200.0, 44100.0}}) {
            const TSignal source = MakeProgramme(static_cast<uint32_t>(base), seconds, 21).Left;
            const TSignal atHigh = Resample(source, base, high);
            const TSignal atLow = low == base ? source : Resample(source, base, low);
            const TSignal decodedDown =
                Resample(Decode(atHigh, static_cast<int>(high), mode), high, low);
            const TSignal decodedLow = Decode(atLow, static_cast<int>(low), mode);
            const TResidual r = Compare(decodedDown, decodedLow, low);
            std::printf(
                "| %d | %.1f kHz, resampled to %.1f kHz | decoded at %.1f kHz | %.1f | %.1f |\n",
                mode, high / 1000, low / 1000, low / 1000, r.RmsDb, r.PeakDb);
        }
    }
    return 0;
}
