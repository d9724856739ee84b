#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Metadata.h"

class TWavFileIn;

// Texts the window and the command line show for a refused file; each is
// followed by the file name.
inline constexpr std::string_view CannotOpenText = "Cannot open: ";
inline constexpr std::string_view CannotAccessText = "Cannot access: ";
// The output is the file being read, under any name: writing it would empty it.
inline constexpr std::string_view OutputIsInputText = "The output cannot be the input file: ";

// The decode rates as a person reads them: "32000, 44100, ... and 192000 Hz".
std::string AcceptedRatesText();

// Results of CheckFormat.
namespace FormatResult {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t BadFormat = -1;   // sample format (or FLAC bit depth)
inline constexpr int32_t BadChannels = -2; // more than 2 channels
inline constexpr int32_t BadRate = -3;     // not a decode rate (DecodeRates)
} // namespace FormatResult

// The accepted input formats, in the order the tests decide: more than 2
// channels BadChannels; a sample rate not among DecodeRates (32000 to
// 192000 Hz) BadRate; in a WAV container integer PCM (tag 1) of any width and IEEE
// float (tag 3) of 32 bits Ok, anything else BadFormat; FLAC of 16 or 24 bits
// Ok, of any other depth BadFormat.
int32_t CheckFormat(uint32_t FormatTag, uint32_t Channels, uint32_t SampleRate,
                    uint32_t BitsPerSample, TContainer Container = TContainer::Wav);
int32_t CheckFormat(const TWavFileIn& Reader);

// Message prefix for a CheckFormat result (FormatResult), or empty for Ok and
// any other value.
std::string_view FormatCheckText(int32_t Result);
// What the file has and what is accepted, in parentheses, for a CheckFormat
// refusal of Reader, to follow the message and file name; empty for any
// other value. For instance "(11025 Hz; 32000, 44100, 48000, 88200, 96000,
// 176400 and 192000 Hz are accepted)".
std::string FormatCheckDetail(int32_t Result, const TWavFileIn& Reader);

// What is accepted and a conversion that makes the file so, in parentheses,
// for a CheckSampleLayout refusal of Reader (samples of 8 bits or less), to
// follow the message and file name; empty for any other refusal.
std::string SampleLayoutDetail(const TWavFileIn& Reader);

// The conversion's layout check (CheckSampleLayout) on a reader whose header
// is parsed: empty, or the error text the run would stop with before its
// first sample. A front end calls it before creating the output.
std::string CheckSampleLayout(const TWavFileIn& Reader);
