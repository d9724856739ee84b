/*
 * Implements the reference rectifier: Setup turns component values into per-sample factors, Step
 * advances the detector voltage by one sample, and GainLaw maps that voltage to a gain.
 */
#include "plainrectifier.h"

#include <cmath>

void TPlainRectifier::Setup(uint32_t SampleRate, bool Hold, double C, double HoldResistance,
                            double ReleaseResistance, double FloorDb, bool Linear) {
    const double fs = SampleRate;
    Capacitance = C;
    // From I = C dV/dt, 5.7e-4 A over one sample period raises the level by 5.7e-4 / fs / C volts
    // per unit of overdrive.
    ChargeFactor = 5.7e-4 / fs / C;
    HoldSamples = static_cast<int32_t>(fs * 0.026);
    // Models RC discharge over one sample: each step multiplies the level by exp(-1/(fs R C)).
    HoldDecay = std::exp(-1.0 / (fs * C * HoldResistance));
    ReleaseDecay = std::exp(-1.0 / (fs * C * ReleaseResistance));
    FloorGainDb = FloorDb;
    HoldCounter = HoldSamples;
    RampCounter = HoldSamples / 2;
    RampStart = 7.32e-7 / fs / C;
    RampEnd = 1.4e-5 / fs / C;
    RampStep = RampStart;
    RampIncrement = (RampEnd - RampStart) / RampCounter;
    HoldEnabled = Hold;
    LinearRelease = Linear;
    DetectorLevel = Floor;
}

double TPlainRectifier::Step(double x) {
    // Using the previous sample's gain feeds the rectifier's own output back into its charging.
    const double overdrive = x * LastGain;
    if (overdrive > 1.0) {
        // Charging restarts the hold time and the ramp.
        HoldCounter = HoldSamples;
        RampCounter = HoldSamples / 2;
        RampStep = RampStart;
        const double v = overdrive > 4.5 ? 4.5 : overdrive;
        DetectorLevel = DetectorLevel + (v - 1.0) * ChargeFactor;
        if (DetectorLevel > Ceiling)
            DetectorLevel = Ceiling;
    } else {
        // With HoldEnabled false the counter never falls, so the level always decays by HoldDecay
        // and the release branch is never reached.
        if (HoldEnabled)
            --HoldCounter;
        if (HoldCounter > 0) {
            DetectorLevel = DetectorLevel * HoldDecay;
        } else {
            HoldCounter = 0;
            if (!LinearRelease) {
                DetectorLevel = DetectorLevel * ReleaseDecay;
            } else if (--RampCounter > 0) {
                RampStep = RampStep + RampIncrement;
                DetectorLevel = DetectorLevel - RampStep;
            } else {
                DetectorLevel = DetectorLevel - RampEnd;
            }
        }
        if (DetectorLevel < Floor)
            DetectorLevel = Floor;
    }
    LastGain = GainLaw(DetectorLevel);
    return LastGain;
}

double TPlainRectifier::GainLaw(double L) {
    // 6.23 V maps to 0 dB. 7.3 V, 1.07 above it, gives CeilingGainDb, and 4.75 V, 1.48 below,
    // gives FloorGainDb; 12 dB is a factor of about 3.98.
    const double d = L - 6.0 - 0.23;
    LastGainDb = d > 0.0 ? d / 1.07 * CeilingGainDb : d / (-1.48) * FloorGainDb;
    return std::pow(10.0, LastGainDb / 20.0);
}
