#pragma once

#include <cstdint>

// Reference control rectifier and gain law, written straight from the model
// and sharing no code with the engine's rectifier: a capacitor (DetectorLevel,
// volts) charged by 5.7e-4 A per unit of overdrive while x * LastGain > 1
// (overdrive at most 4.5, level at most 7.3 V), then held for 26 ms with
// the hold resistor and released through the release resistor or, with
// LinearRelease, by a current ramped from 0.732 uA to 14 uA (level at least
// 4.75 V). The gain in dB is linear in the level on each side of 6.23 V:
// CeilingGainDb at 7.3 V, FloorGainDb at 4.75 V. Constructed as a freshly
// initialised rectifier.
struct TPlainRectifier {
    double Capacitance = 2.2e-7;
    double ChargeFactor = 5.7e-4 / 44100 / 2.2e-7;
    double Ceiling = 7.3;
    double Floor = 4.75;
    double DetectorLevel = 4.75;
    double CeilingGainDb = -13.5;
    double FloorGainDb = 12.0;
    double HoldDecay = 0.0;
    double ReleaseDecay = 0.0;
    double RampStart = 0.0;
    double RampEnd = 0.0;
    double RampIncrement = 0.0;
    double RampStep = 0.0;
    int32_t HoldSamples = 1103;
    int32_t HoldCounter = 1103;
    int32_t RampCounter = 551;
    bool HoldEnabled = true;
    bool LinearRelease = false;
    double LastGainDb = 12.0;
    double LastGain;

    TPlainRectifier() { LastGain = GainLaw(DetectorLevel); }

    void Setup(uint32_t SampleRate, bool Hold, double C, double HoldResistance,
               double ReleaseResistance, double FloorDb, bool Linear);

    // One sample of the rectified control signal x >= 0; the gain factor
    // the audio is divided by.
    double Step(double x);

    // The gain factor at level L; keeps its dB in LastGainDb.
    double GainLaw(double L);
};
