#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WavFileOut.h"
#include "WavHeader.h"

// Signals of doubles (full scale +-1.0) as plain WAV files, their samples
// packed exactly as the decode run packs its output: the one way in which
// this program, its tools and its tests turn signals into WAV bytes.
struct TWavFormat {
    uint32_t Rate = 44100;
    uint16_t Channels = 2;
    uint16_t Bits = 16; // 16, 24 or 32
    bool Float = false; // 32-bit IEEE float
    uint16_t BlockAlign() const { return static_cast<uint16_t>(Channels * (Bits / 8)); }
};

// The header records of such a file with DataBytes of samples.
void FillWavHeader(const TWavFormat& Format, uint32_t DataBytes, THeaderImage& Header,
                   TDataHeader& Data);

struct TSignalWavResult {
    uint64_t Clipped = 0; // integer samples beyond full scale, stored as the limit
    int Error = 0;        // errno of a failed write, 0 when the file is whole
};

// The whole file as bytes. Right is used when Format has two channels (it may
// be shorter than Left: missing samples are 0).
std::vector<uint8_t> SignalWavBytes(const TWavFormat& Format, const std::vector<double>& Left,
                                    const std::vector<double>& Right = {},
                                    uint64_t* Clipped = nullptr);

// Writes a file piece by piece through the program's writer, so that a long
// signal never has to be held whole.
class TSignalWavWriter {
public:
    // Creates (or empties) Path. False with Error() set when it cannot.
    bool Open(const std::string& Path, const TWavFormat& Format);
    // Appends frames (Right as in SignalWavBytes). False once a write failed.
    bool Append(const std::vector<double>& Left, const std::vector<double>& Right = {});
    // Writes the final header and closes the file; the result of the whole file.
    TSignalWavResult Close();
    int Error() const { return FResult.Error; }

private:
    TWavFileOut FOut;
    TWavFormat FFormat;
    TSignalWavResult FResult;
    int64_t FFramesGiven = 0;
};

// Writes the file at Path (created or emptied) through the program's writer.
TSignalWavResult WriteSignalWav(const std::string& Path, const TWavFormat& Format,
                                const std::vector<double>& Left,
                                const std::vector<double>& Right = {});
