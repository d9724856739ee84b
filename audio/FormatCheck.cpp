#include "FormatCheck.h"

#include "WavFileIn.h"

int32_t CheckFormat(uint32_t FormatTag, uint32_t Channels, uint32_t SampleRate,
                    uint32_t BitsPerSample) {
    if (Channels > 2)
        return -2;
    if (SampleRate != 44100 && SampleRate != 48000 && SampleRate != 96000)
        return -3;
    if (FormatTag == 1)
        return 0;
    if (FormatTag == 3 && BitsPerSample == 32)
        return 0;
    return -1;
}

int32_t CheckFormat(const TWavFileIn& Reader) {
    return CheckFormat(Reader.FormatTag(), Reader.Channels(), Reader.SampleRate(),
                       Reader.BitsPerSample());
}

std::string_view HeaderResultText(int32_t Result) {
    switch (Result) {
    case -1:
        return "No RIFF File: ";
    case -2:
        return "No WAV File: ";
    case -3:
        return "No fmt chunk in WAV File: ";
    case -4:
        return "No data chunk in WAV File: ";
    default:
        return {};
    }
}

std::string_view FormatCheckText(int32_t Result) {
    switch (Result) {
    case -1:
        return "Not supported audio format: ";
    case -2:
        return "Not supported number of audio channels: ";
    case -3:
        return "Not supported sampling rate: ";
    default:
        return {};
    }
}

std::string DefaultOutputName(const std::string& InputFileName) {
    size_t Characters = 0;
    for (const char c : InputFileName)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++Characters;
    if (Characters >= 240)
        return "output.wav";
    const size_t Slash = InputFileName.find_last_of('/');
    const size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
    const size_t Dot = InputFileName.find_last_of('.');
    if (Dot == std::string::npos || Dot < NameStart)
        return InputFileName + "_dec";
    return InputFileName.substr(0, Dot) + "_dec" + InputFileName.substr(Dot);
}
