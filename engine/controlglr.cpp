/*
 * Gives the expander's rectifier its state: Init sets fixed defaults at 44100 Hz, and Setup turns
 * a sample rate, capacitor and resistors into per-sample charge, decay and ramp constants.
 */
#include "controlglr.h"

void TControlGlr::Init() {
    Capacitance = 2.2e-7;
    // Charge per sample is current over sample rate over capacitance: 5.7e-4 / 44100 / 2.2e-7 ≈
    // 0.0588 V per unit of overdrive.
    ChargeFactor = 5.7e-4 / 44100 / 2.2e-7;
    Floor = 4.75;
    Ceiling = 7.3;
    DetectorLevel = Floor;
    CeilingGainDb = -13.5;
    FloorGainDb = 12.0;
    HoldDecay = 0.0;
    ReleaseDecay = 0.0;
    RampStep = 0.0;
    RampStart = 0.0;
    RampEnd = 0.0;
    RampIncrement = 0.0;
    HoldSamples = 1103;
    HoldCounter = 1103;
    RampCounter = 551;
    HoldEnabled = true;
    LinearRelease = false;
    LastGainDb = 12.0;
    // At the 4.75 V floor, d = -1.48, so the gain law gives 12 dB, matching LastGainDb.
    LastGain = GainLaw(DetectorLevel);
}

void TControlGlr::Setup(uint32_t SampleRate, bool HoldEnabledArg, double C, double HoldResistance,
                        double ReleaseResistance, double FloorGainDbArg, bool LinearReleaseArg) {
    const double fs = SampleRate;
    Capacitance = C;
    ChargeFactor = 5.7e-4 / fs / C;
    HoldSamples = static_cast<int32_t>(fs * 0.026);
    HoldDecay = std::exp(-1.0 / (fs * C * HoldResistance));
    ReleaseDecay = std::exp(-1.0 / (fs * C * ReleaseResistance));
    FloorGainDb = FloorGainDbArg;
    HoldCounter = HoldSamples;
    RampCounter = HoldSamples / 2;
    RampStart = 7.32e-7 / fs / C;
    RampEnd = 1.4e-5 / fs / C;
    RampStep = RampStart;
    // The ramp grows linearly from RampStart and reaches RampEnd after RampCounter released
    // samples.
    RampIncrement = (RampEnd - RampStart) / RampCounter;
    HoldEnabled = HoldEnabledArg;
    LinearRelease = LinearReleaseArg;
    // Floor, Ceiling and CeilingGainDb come only from Init, so Init must run before Setup.
    ResetLevel();
}
