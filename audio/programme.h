#pragma once

#include <cstdint>
#include <vector>

// Synthetic programme material for tests and benchmarks: segments of tones,
// chords, noise bursts and near-silence at levels from -60 to -1 dBFS, the
// same for the same seed on every machine.
struct TProgramme {
    std::vector<double> Left;
    std::vector<double> Right;
};

TProgramme MakeProgramme(uint32_t SampleRate, double Seconds, uint32_t Seed);
