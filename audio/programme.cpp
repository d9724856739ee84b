/*
 * Builds two channels of synthetic programme material, each a run of random-length segments
 * holding a sine tone, a three-sine chord, a noise burst or faint hiss at a random level.
 * MakeChannel draws each segment's length, kind, level and frequencies from one TRandom.
 * FillSegment draws its noise from that same generator, so the order of the draws fixes every
 * sample. MakeProgramme gives each channel its own seed, derived from the caller's seed.
 */
#include "programme.h"

#include <cmath>
#include <numbers>

#include "Random.h"

namespace {

void FillSegment(std::vector<double>& Out, size_t Begin, size_t End, uint32_t Rate, int Kind,
                 double Amplitude, const double (&Freq)[3], TRandom& Rng) {
    const double tau = 2.0 * std::numbers::pi;
    // At 48000 Hz the ramp is 240 frames. Below 200 Hz it is 0, both fade tests below are then
    // false, and nothing is divided by zero.
    const size_t ramp = Rate / 200; // 5 ms fades keep the segment edges click-free
    for (size_t i = Begin; i < End; ++i) {
        const double t = static_cast<double>(i - Begin) / Rate;
        double v = 0.0;
        switch (Kind) {
        case 0: // tone
            v = std::sin(tau * Freq[0] * t);
            break;
        case 1: // chord
            v = (std::sin(tau * Freq[0] * t) + std::sin(tau * Freq[1] * t) +
                 std::sin(tau * Freq[2] * t)) /
                3.0;
            break;
        case 2: // noise burst
            v = Rng.Range(-1.0, 1.0);
            break;
        default: // near-silence: hiss far down
            v = Rng.Range(-1.0, 1.0) * 0.001;
            break;
        }
        double fade = 1.0;
        if (i - Begin < ramp)
            fade = static_cast<double>(i - Begin) / ramp;
        else if (End - i < ramp)
            fade = static_cast<double>(End - i) / ramp;
        Out[i] = v * Amplitude * fade;
    }
}

std::vector<double> MakeChannel(uint32_t Rate, size_t Frames, uint64_t Seed) {
    std::vector<double> out(Frames, 0.0);
    TRandom rng{Seed * 0x9E3779B97F4A7C15ULL + 1};
    size_t pos = 0;
    while (pos < Frames) {
        // Each segment lasts 0.3 to 2.5 s, which is 13230 to 110250 frames at 44100 Hz. The last
        // segment is cut short at Frames.
        const size_t len = static_cast<size_t>(rng.Range(0.3, 2.5) * Rate);
        const size_t end = pos + len < Frames ? pos + len : Frames;
        const int kind = static_cast<int>(rng.Next() % 4);
        const double dbfs = rng.Range(-60.0, -1.0);
        const double freq[3] = {rng.Range(40.0, 12000.0), rng.Range(100.0, 2000.0),
                                rng.Range(2000.0, 9000.0)};
        // This turns dBFS into a linear gain: -20 dBFS gives 0.1 and -1 dBFS gives about 0.891.
        FillSegment(out, pos, end, Rate, kind, std::pow(10.0, dbfs / 20.0), freq, rng);
        pos = end;
    }
    return out;
}

} // namespace

TProgramme MakeProgramme(uint32_t SampleRate, double Seconds, uint32_t Seed) {
    const auto frames = static_cast<size_t>(Seconds * SampleRate);
    // Seed 0 gives channel seeds 1 and 2, and Seed 1 gives 3 and 4, so no two caller seeds share a
    // channel seed.
    return {MakeChannel(SampleRate, frames, 2ULL * Seed + 1),
            MakeChannel(SampleRate, frames, 2ULL * Seed + 2)};
}
