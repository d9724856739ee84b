#pragma once

#include <cstdint>
#include <vector>

// Test signals for decks, companders and our own tests: one channel each,
// full scale +-1.0, the same samples on every machine. Tone levels are peak
// levels in dBFS (a sine at 0 dBFS touches full scale); noise levels are RMS.
// A length in seconds becomes the nearest whole number of frames.

std::vector<double> SineTone(uint32_t Rate, double FrequencyHz, double LevelDbfs, double Seconds);

// A burst of BurstSeconds at each level in turn, each followed by GapSeconds
// of silence; 1 ms raised-cosine edges keep the bursts free of clicks.
std::vector<double> ToneBursts(uint32_t Rate, double FrequencyHz,
                               const std::vector<double>& LevelsDbfs, double BurstSeconds,
                               double GapSeconds);

// One tone in steps of StepDb from FromDbfs to ToDbfs (both included), each
// StepSeconds long, with a continuous phase.
std::vector<double> LevelStaircase(uint32_t Rate, double FrequencyHz, double FromDbfs,
                                   double ToDbfs, double StepDb, double StepSeconds);

// A sine whose frequency rises exponentially from FromHz to ToHz.
std::vector<double> LogSweep(uint32_t Rate, double FromHz, double ToHz, double LevelDbfs,
                             double Seconds);

// Noise with a -3 dB per octave spectrum, scaled to an RMS of LevelDbfs.
std::vector<double> PinkNoise(uint32_t Rate, double LevelDbfs, double Seconds, uint32_t Seed);

std::vector<double> Silence(uint32_t Rate, double Seconds);
