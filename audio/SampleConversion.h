#pragma once

#include <cstdint>
#include <string>

#include "AudioFormat.h"

// Conversion between the raw sample bytes of a block and per-channel arrays of
// doubles. Integer full scale is +-1.0 (after a single-precision rounding);
// float samples are taken as they are. The layout is chosen once per block
// from the run's copies of BlockAlign, Channels and FormatTag:
//   BlockAlign 2: 16-bit mono    3: 24-bit mono
//              4: mono float (FormatTag 3) or 32-bit mono; with 2 channels 16-bit stereo
//              6: 24-bit stereo  8: float stereo (FormatTag 3) or 32-bit stereo
//   anything else: nothing is converted.
// Frame k lies at byte k * BlockAlign; every frame whose first byte is below n
// is converted, a frame cut short by n included, so Buffer must hold n rounded
// up to whole frames (the 76800-byte component buffers do).
// Nothing here allocates or throws.
struct TSampleFormat {
    uint32_t BlockAlign = 0;
    uint32_t Channels = 0;
    uint32_t FormatTag = 0;
};

// The conversion's layout of a format: the one place where it is made.
inline TSampleFormat SampleFormatOf(const TAudioFormat& Format) {
    return {Format.BlockAlign(), Format.Channels, Format.Tag()};
}

struct TUnpackResult {
    uint32_t Frames = 0;    // frames converted
    uint32_t NonFinite = 0; // float samples that were NaN or infinite, stored as 0.0
};

struct TPackResult {
    uint32_t Frames = 0;  // frames converted
    uint32_t Clipped = 0; // integer samples the pack saturated, see PackBlock
};

// Bytes -> InLeft (and InRight for the stereo layouts). At most MaxFrames
// frames are converted: the length of the arrays. A stereo layout without
// InRight, or no InLeft, converts nothing.
TUnpackResult UnpackBlock(const TSampleFormat& Format, const uint8_t* Buffer, uint32_t n,
                          double* InLeft, double* InRight, uint32_t MaxFrames);

// OutLeft (and OutRight) -> bytes, into the first n bytes of Buffer (and the rest
// of a frame cut short by n). Integer samples: NaN packs as 0, everything else
// clips to the format's range. Float samples: NaN packs as 0.0, values beyond
// the single-precision range clip to +-FLT_MAX.
//
// Clipped counts the integer samples whose value, rounded to single precision
// and scaled by S = 2^(N-1), truncates to a number outside -S .. S-1, so that
// the pack stores the nearest limit instead. So +1.0 and above clip; -1.0 is
// exactly -S and does not, nor does anything above -(S+1)/S, as truncation goes
// toward zero. A value that only reaches 1.0 by the single-precision rounding
// clips as well. NaN (packed as 0) is not counted. Float output never counts.
// Every sample converted is counted, the rest of a frame cut short by n too.
TPackResult PackBlock(const TSampleFormat& Format, const double* OutLeft, const double* OutRight,
                      uint8_t* Buffer, uint32_t n, uint32_t MaxFrames);

// Truncates x toward zero and clips it to -Limit .. Limit-1; returns the low
// 32 bits. NaN gives 0. Limit must be at least 1 (0 is returned otherwise).
int32_t ClipTrunc(double x, int64_t Limit);

// Empty when UnpackBlock and PackBlock can carry the format whole: 1 or 2
// channels, format tag 1 or 3, containers of 2, 3 or 4 bytes with BlockAlign =
// Channels x container, more than 8 and at most container x 8 bits, float only
// as 32 bits. Otherwise a text for the user, without the file name.
std::string CheckSampleLayout(const TSampleFormat& Format, uint32_t BitsPerSample);
// The same for a format: its layout and its valid bits.
inline std::string CheckSampleLayout(const TAudioFormat& Format) {
    return CheckSampleLayout(SampleFormatOf(Format), Format.ValidBits);
}
