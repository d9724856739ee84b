#pragma once

#include <atomic>
#include <string>

#include "ToneMeasure.h"

// A line-up tone measured in a WAV file, read through the program's reader
// and conversion block by block, and only as far as the measurement needs.

// A given stretch is held in memory (8 bytes per sample and channel); a
// longer one is cut to its first 10 minutes, as Measurement.Frames says.
inline constexpr double MaxFileStretchSeconds = 600.0;

struct TToneRequest {
    // Search the first SearchSeconds (FindTone); otherwise measure the
    // stretch of LengthSeconds from StartSeconds (MeasureStretch).
    bool Search = true;
    double SearchSeconds = DefaultSearchSeconds;
    double StartSeconds = 0.0;
    double LengthSeconds = 0.0;
};

struct TToneFile {
    // Empty when the file was read; otherwise a message that names it.
    std::string Error;
    // A stop request ended the reading (Error says so).
    bool Stopped = false;
    TToneMeasurement Measurement;
    // The samples of the measured stretch, for Calibrate.
    TSignal Stretch;
};

// Refuses what the decode run refuses (a file it cannot open, a header it
// cannot parse, a format it does not take) with the decoder's own messages.
// A search reads the file twice, up to SearchSeconds and then up to the
// end of the stretch it found, and never holds more than the stretch.
// Stop, when set, is looked at after every block read.
TToneFile MeasureToneFile(const std::string& Path, const TToneRequest& Request,
                          const std::atomic<bool>* Stop = nullptr);
