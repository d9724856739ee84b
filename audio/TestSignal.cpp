/*
 * Generates one-channel signals of doubles from a rate and a length in seconds; each generator
 * sizes its output through Frames and turns dBFS into gain through Amplitude.
 */
#include "TestSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Random.h"

namespace {

constexpr double Tau = 2.0 * std::numbers::pi;

size_t Frames(uint32_t Rate, double Seconds) {
    // Negative lengths give 0 frames; 0.0001 s at 44100 Hz is 4.41 frames, rounded to 4.
    const double n = std::round(std::max(Seconds, 0.0) * Rate);
    return static_cast<size_t>(n);
}

double Amplitude(double Dbfs) {
    // 0 dBFS gives 1.0, -20 dBFS gives 0.1.
    return std::pow(10.0, Dbfs / 20.0);
}

} // namespace

std::vector<double> SineTone(uint32_t Rate, double FrequencyHz, double LevelDbfs, double Seconds) {
    std::vector<double> out(Frames(Rate, Seconds));
    const double a = Amplitude(LevelDbfs), w = Tau * FrequencyHz / Rate;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = a * std::sin(w * static_cast<double>(i));
    return out;
}

std::vector<double> ToneBursts(uint32_t Rate, double FrequencyHz,
                               const std::vector<double>& LevelsDbfs, double BurstSeconds,
                               double GapSeconds) {
    const size_t burst = Frames(Rate, BurstSeconds), gap = Frames(Rate, GapSeconds);
    // At 44100 Hz the edge is 44 frames, capped at half a burst: a 60-frame burst gets 30-frame
    // edges.
    const size_t edge = std::min(Frames(Rate, 0.001), burst / 2);
    std::vector<double> out;
    out.reserve(LevelsDbfs.size() * (burst + gap));
    const double w = Tau * FrequencyHz / Rate;
    for (const double level : LevelsDbfs) {
        const double a = Amplitude(level);
        for (size_t i = 0; i < burst; ++i) {
            const size_t fromEdge = std::min(i, burst - 1 - i);
            // Rises from 0 at either end to 1 edge frames in; an edge of 0 never reaches the
            // cosine, so nothing divides by zero.
            const double fade =
                fromEdge < edge ? 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / edge) : 1.0;
            out.push_back(a * fade * std::sin(w * static_cast<double>(i)));
        }
        out.insert(out.end(), gap, 0.0);
    }
    return out;
}

std::vector<double> LevelStaircase(uint32_t Rate, double FrequencyHz, double FromDbfs,
                                   double ToDbfs, double StepDb, double StepSeconds) {
    // A zero step becomes 1 dB, and its sign is ignored: From and To set the direction.
    const double step = std::fabs(StepDb) > 0 ? std::fabs(StepDb) : 1.0;
    // The 1e-9 keeps a quotient just under a whole number from losing its last step. From -40 to 0
    // in 15 dB steps gives 2, so the levels are -40, -25 and -10.
    const auto steps = static_cast<size_t>(std::floor(std::fabs(ToDbfs - FromDbfs) / step + 1e-9));
    const double sign = ToDbfs >= FromDbfs ? 1.0 : -1.0;
    const size_t each = Frames(Rate, StepSeconds);
    std::vector<double> out((steps + 1) * each);
    const double w = Tau * FrequencyHz / Rate;
    for (size_t s = 0; s <= steps; ++s) {
        const double a = Amplitude(FromDbfs + sign * step * static_cast<double>(s));
        for (size_t i = s * each; i < (s + 1) * each; ++i)
            out[i] = a * std::sin(w * static_cast<double>(i));
    }
    return out;
}

std::vector<double> LogSweep(uint32_t Rate, double FromHz, double ToHz, double LevelDbfs,
                             double Seconds) {
    std::vector<double> out(Frames(Rate, Seconds));
    const double a = Amplitude(LevelDbfs);
    const double ratio = std::log(ToHz / FromHz);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / Rate;
        // Phase of f(t) = FromHz * (ToHz / FromHz)^(t / Seconds).
        const double phase = std::fabs(ratio) > 1e-12
                                 ? Tau * FromHz * Seconds / ratio * std::expm1(t / Seconds * ratio)
                                 : Tau * FromHz * t;
        out[i] = a * std::sin(phase);
    }
    return out;
}

std::vector<double> PinkNoise(uint32_t Rate, double LevelDbfs, double Seconds, uint32_t Seed) {
    std::vector<double> out(Frames(Rate, Seconds));
    // The seed is widened to 64 bits before mixing, so distinct seeds give distinct starting
    // values.
    TRandom rng{Seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL};
    // White noise through a sum of first-order low-passes whose poles are
    // spread over the audio band: within 0.05 dB of -3 dB per octave.
    double b[7] = {};
    double sum = 0.0;
    for (double& y : out) {
        const double white = 2.0 * rng.Uniform() - 1.0;
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        y = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        // b[6] is updated after the sum, so its term lands one sample later.
        b[6] = white * 0.115926;
        sum += y * y;
    }
    // An empty or all-zero output is left unscaled, which avoids dividing by a zero RMS.
    if (!out.empty() && sum > 0) {
        const double scale =
            Amplitude(LevelDbfs) / std::sqrt(sum / static_cast<double>(out.size()));
        for (double& y : out)
            y *= scale;
    }
    return out;
}

std::vector<double> Silence(uint32_t Rate, double Seconds) {
    return std::vector<double>(Frames(Rate, Seconds), 0.0);
}
