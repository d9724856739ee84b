/*
 * Decides whether an input's format can be decoded and words the refusals. CheckFormat tests the
 * channels, then the rate, then the sample format. FormatCheckText gives a result's message
 * prefix, and FormatCheckDetail the parenthesised detail that follows the file name.
 * SampleLayoutDetail and CheckSampleLayout serve the later layout check in the same way.
 */
#include "FormatCheck.h"

#include "SampleConversion.h"
#include "WavFileIn.h"
#include "WavHeader.h"
#include "coefftable.h"

using namespace WavHeader;

int32_t CheckFormat(uint32_t FormatTag, uint32_t Channels, uint32_t SampleRate,
                    uint32_t BitsPerSample, TContainer Container) {
    // The order decides the result when several tests fail: a 3-channel FLAC at 11025 Hz gets
    // BadChannels.
    if (Channels > 2)
        return FormatResult::BadChannels;
    if (!IsDecodeRate(SampleRate))
        return FormatResult::BadRate;
    // FLAC takes only integer PCM of 16 or 24 bits. A WAV container lets integer PCM of any width
    // through here and leaves the narrower limits to CheckSampleLayout.
    if (Container == TContainer::Flac)
        return FormatTag == FormatPcm && (BitsPerSample == 16 || BitsPerSample == 24)
                   ? FormatResult::Ok
                   : FormatResult::BadFormat;
    if (FormatTag == FormatPcm)
        return FormatResult::Ok;
    if (FormatTag == FormatFloat && BitsPerSample == 32)
        return FormatResult::Ok;
    return FormatResult::BadFormat;
}

std::string AcceptedRatesText() {
    std::string text;
    const size_t n = std::size(DecodeRates);
    for (size_t i = 0; i < n; ++i)
        text += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + std::to_string(DecodeRates[i]);
    return text + " Hz";
}

int32_t CheckFormat(const TWavFileIn& Reader) {
    return CheckFormat(Reader.FormatTag(), Reader.Channels(), Reader.SampleRate(),
                       Reader.BitsPerSample(), Reader.Container());
}

std::string_view FormatCheckText(int32_t Result) {
    switch (Result) {
    case FormatResult::BadFormat:
        return "Not supported audio format: ";
    case FormatResult::BadChannels:
        return "Not supported number of audio channels: ";
    case FormatResult::BadRate:
        return "Not supported sampling rate: ";
    default:
        return {};
    }
}

namespace {

// The sample format as a person would name it: "64-bit float", "format tag 6
// (A-law)".
std::string FormatName(uint32_t Tag, uint32_t Bits) {
    switch (Tag) {
    case FormatPcm:
        return std::to_string(Bits) + "-bit integer PCM";
    case FormatFloat:
        return std::to_string(Bits) + "-bit float";
    case FormatExtensible:
        // The reader resolves the integer and float sub-formats; this is another.
        return "extensible format of another kind";
    case 2:
        return "format tag 2 (ADPCM)";
    case 6:
        return "format tag 6 (A-law)";
    case 7:
        return "format tag 7 (mu-law)";
    case 0x11:
        return "format tag 17 (IMA ADPCM)";
    case 0x55:
        return "format tag 85 (MPEG Layer 3)";
    default:
        return "format tag " + std::to_string(Tag);
    }
}

} // namespace

std::string FormatCheckDetail(int32_t Result, const TWavFileIn& Reader) {
    switch (Result) {
    case FormatResult::BadFormat:
        if (Reader.Container() == TContainer::Flac) {
            // A conversion that loses nothing: wider FLAC, or WAV for more than 24 bits.
            const uint32_t bits = Reader.BitsPerSample();
            // A 12-bit FLAC is pointed to 16 bits and a 20-bit one to 24 bits; a depth of 24 bits
            // or more is pointed to WAV.
            const std::string convert = bits < 16   ? "sox in.flac -b 16 out.flac"
                                        : bits < 24 ? "sox in.flac -b 24 out.flac"
                                                    : "sox in.flac out.wav";
            return "(" + std::to_string(bits) +
                   "-bit FLAC; FLAC of 16 or 24 bits is accepted; convert it first, for "
                   "example: " +
                   convert + ")";
        }
        // What CheckFormat and CheckSampleLayout let through together.
        return "(" + FormatName(Reader.FormatTag(), Reader.BitsPerSample()) +
               "; integer PCM of 9 to 32 bits and 32-bit float are accepted)";
    case FormatResult::BadChannels:
        return "(" + std::to_string(Reader.Channels()) + " channels; 1 or 2 are accepted)";
    case FormatResult::BadRate:
        // Below 29 kHz the band-2 control shelf's 14.5 kHz pole lies above
        // the Nyquist frequency: the filter cannot be made at that rate.
        if (Reader.SampleRate() > 0 && Reader.SampleRate() < 29000)
            return "(" + std::to_string(Reader.SampleRate()) +
                   " Hz: too low for the expander's 14.5 kHz control filter; " +
                   AcceptedRatesText() + " are accepted)";
        return "(" + std::to_string(Reader.SampleRate()) + " Hz; " + AcceptedRatesText() +
               " are accepted)";
    default:
        return {};
    }
}

std::string SampleLayoutDetail(const TWavFileIn& Reader) {
    // Samples widened to 16 bits lose nothing.
    if ((Reader.FormatTag() == FormatPcm || Reader.FormatTag() == FormatFloat) &&
        Reader.BitsPerSample() <= 8)
        return "(integer PCM of 9 to 32 bits and 32-bit float are accepted; convert it first, "
               "for example: sox in.wav -b 16 out.wav)";
    return {};
}

std::string CheckSampleLayout(const TWavFileIn& Reader) {
    // Passes the reader's parsed format to the format overload of CheckSampleLayout.
    return CheckSampleLayout(Reader.Format());
}
