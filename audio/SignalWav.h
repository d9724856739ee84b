#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioFormat.h"
#include "WavFileOut.h"
#include "WavHeader.h"

// Signals of doubles (full scale +-1.0) as plain WAV files, their samples
// packed exactly as the decode run packs its output: the one way in which
// this program, its tools and its tests turn signals into WAV bytes.
// Formats: 1 or 2 channels of 16-, 24- or 32-bit integers or 32-bit floats.
inline constexpr TAudioFormat DefaultSignalFormat = PcmFormat(44100, 2, 16);

// The header records of such a file with DataBytes of samples.
void FillWavHeader(const TAudioFormat& Format, uint32_t DataBytes, THeaderImage& Header,
                   TDataHeader& Data);

struct TSignalWavResult {
    uint64_t Clipped = 0; // integer samples beyond full scale, stored as the limit
    int Error = 0;        // errno of a failed write, 0 when the file is whole
};

// The whole file as bytes. Right is used when Format has two channels (it may
// be shorter than Left: missing samples are 0).
std::vector<uint8_t> SignalWavBytes(const TAudioFormat& Format, const std::vector<double>& Left,
                                    const std::vector<double>& Right = {},
                                    uint64_t* Clipped = nullptr);

// Writes a file piece by piece through the program's writer, so that a long
// signal never has to be held whole.
class TSignalWavWriter {
public:
    static constexpr uint64_t UnknownFrames = UINT64_MAX;

    // Creates (or empties) Path. False with Error() set when it cannot. A
    // file that cannot seek (a pipe) gets its header once, first: with the
    // sizes of PlannedFrames, or, when that is not known, with 0xFFFFFFFF as
    // its RIFF and data sizes (data to the end, as streaming writers leave it).
    bool Open(const std::string& Path, const TAudioFormat& Format,
              uint64_t PlannedFrames = UnknownFrames);
    // Appends frames (Right as in SignalWavBytes). False once a write failed.
    bool Append(const std::vector<double>& Left, const std::vector<double>& Right = {});
    // Writes the final header and closes the file; the result of the whole file.
    TSignalWavResult Close();
    int Error() const { return FResult.Error; }

private:
    TWavFileOut FOut;
    TAudioFormat FFormat = DefaultSignalFormat;
    TSignalWavResult FResult;
    int64_t FFramesGiven = 0;
    uint64_t FPlannedFrames = UnknownFrames;
    bool FStream = false;
};

// Writes the file at Path (created or emptied) through the program's writer.
TSignalWavResult WriteSignalWav(const std::string& Path, const TAudioFormat& Format,
                                const std::vector<double>& Left,
                                const std::vector<double>& Right = {});
