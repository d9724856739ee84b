#pragma once

#include <cmath>
#include <cstdint>

// Control rectifier and gain law of the expander.
//
// The detector is a capacitor (DetectorLevel, volts, kept in [Floor, Ceiling])
// charged by 5.7e-4 A per unit of overdrive while x * LastGain > 1, held for
// 26 ms and then released exponentially through ReleaseResistance or, with
// LinearRelease, by a ramped constant current. The gain law is linear in dB
// on both sides of 6.23 V: CeilingGainDb at 7.3 V, FloorGainDb at 4.75 V.
struct TControlGlr {
    double Capacitance;
    double ChargeFactor;
    double DetectorLevel;
    double CeilingGainDb;
    double FloorGainDb;
    double Ceiling;
    double Floor;
    double HoldDecay;
    double ReleaseDecay;
    double RampStep;
    double RampStart;
    double RampEnd;
    double RampIncrement;
    double LastGain;
    double LastGainDb;
    int32_t HoldSamples;
    int32_t HoldCounter;
    int32_t RampCounter;
    bool HoldEnabled;
    bool LinearRelease;

    void Init();
    void Setup(uint32_t SampleRate, bool HoldEnabled, double Capacitance, double HoldResistance,
               double ReleaseResistance, double FloorGainDb, bool LinearRelease);

    // One detector step for x >= 0; returns the gain factor the audio is divided by.
    double ProcessSample(double x) {
        DetectorStep(x);
        LastGain = GainLaw(DetectorLevel);
        return LastGain;
    }

    // Level to gain factor; stores the gain in dB in LastGainDb.
    double GainLaw(double L) {
        LastGainDb = GainLawDb(L);
        return std::pow(10.0, LastGainDb / 20.0);
    }

    double GainLawDb(double L) const {
        const double d = L - 6.0 - 0.23;
        if (d > 0.0)
            return d / 1.07 * CeilingGainDb;
        return d / (-1.48) * FloorGainDb;
    }

    double GainDb() const { return -LastGainDb; }
    void ResetLevel() { DetectorLevel = Floor; }

    // Moves DetectorLevel by one sample, everything of ProcessSample but the gain law.
    void DetectorStep(double x) {
        double v = x * LastGain;
        if (v > 1.0) {
            HoldCounter = HoldSamples;
            RampCounter = HoldSamples / 2;
            RampStep = RampStart;
            if (v > 4.5)
                v = 4.5;
            DetectorLevel = DetectorLevel + (v - 1.0) * ChargeFactor;
            if (DetectorLevel > Ceiling)
                DetectorLevel = Ceiling;
        } else {
            if (HoldEnabled)
                HoldCounter = HoldCounter - 1;
            if (HoldCounter > 0) {
                DetectorLevel = DetectorLevel * HoldDecay;
            } else {
                if (LinearRelease) {
                    RampCounter = RampCounter - 1;
                    if (RampCounter > 0) {
                        RampStep = RampStep + RampIncrement;
                        DetectorLevel = DetectorLevel - RampStep;
                    } else {
                        DetectorLevel = DetectorLevel - RampEnd;
                    }
                } else {
                    DetectorLevel = DetectorLevel * ReleaseDecay;
                }
                HoldCounter = 0;
            }
            if (DetectorLevel < Floor)
                DetectorLevel = Floor;
        }
    }
};
