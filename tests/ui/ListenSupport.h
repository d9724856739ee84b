#pragma once

// What the listening tests share: test files of programme material, the
// decode of a file by kalvo-decode (a whole-file decode, the reference for
// what is heard), and the samples of a WAV file's data chunk.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FlacBuilder.h"
#include "SignalWav.h"
#include "WavBuilder.h"
#include "programme.h"

// Programme material, Gain times louder (clipped at full scale when packed),
// in the given format; left and right differ.
inline TBytes ProgrammeWav(const TAudioFormat& Format, double Seconds, uint32_t Seed = 5,
                           double Gain = 4.0) {
    TProgramme p = MakeProgramme(Format.SampleRate, Seconds, Seed);
    for (std::vector<double>* channel : {&p.Left, &p.Right})
        for (double& v : *channel)
            v *= Gain;
    return SignalWavBytes(Format, p.Left, p.Right);
}

// Programme material as a 16-bit stereo FLAC stream at 44.1 kHz, its bytes
// cut to Keep (a copy cut short; SIZE_MAX keeps it whole).
inline TBytes ProgrammeFlac(double Seconds, uint32_t Seed, size_t Keep = SIZE_MAX) {
    const TProgramme p = MakeProgramme(44100, Seconds, Seed);
    std::vector<int32_t> samples(2 * p.Left.size());
    for (size_t i = 0; i < p.Left.size(); ++i) {
        samples[2 * i] = static_cast<int32_t>(std::lround(3 * 8192 * p.Left[i]));
        samples[2 * i + 1] = static_cast<int32_t>(std::lround(3 * 8192 * p.Right[i]));
    }
    TBytes flac = FlacStream(TFlacLayout{}, samples);
    if (Keep < flac.size())
        flac.erase(flac.begin() + static_cast<std::ptrdiff_t>(Keep), flac.end());
    return flac;
}

// ProgrammeFlac damaged in a frame 60 % of the way in: it passes the input
// check and fails only where the run reaches the damage.
inline TBytes DamagedProgrammeFlac(double Seconds, uint32_t Seed) {
    TBytes flac = ProgrammeFlac(Seconds, Seed);
    const size_t audio = FlacAudioStart(flac);
    flac[audio + (flac.size() - audio) * 6 / 10] ^= 0x5A;
    return flac;
}

// The bytes of the data chunk of a WAV file, walking its chunks.
inline TBytes DataChunk(const TBytes& Wav) {
    size_t at = 12;
    while (at + 8 <= Wav.size()) {
        const uint32_t size = Read32(Wav, at + 4);
        const bool data =
            Wav[at] == 'd' && Wav[at + 1] == 'a' && Wav[at + 2] == 't' && Wav[at + 3] == 'a';
        if (data) {
            const size_t end = std::min(Wav.size(), at + 8 + size);
            return TBytes(Wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          Wav.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Samples of 16-bit data, interleaved.
inline std::vector<int16_t> Samples16(const TBytes& Data) {
    std::vector<int16_t> s(Data.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(Data[2 * i] | Data[2 * i + 1] << 8);
    return s;
}

// A whole-file decode by the command-line decoder into Out; its exit status.
inline int DecodeWithCli(const QString& Exe, const QString& In, const QString& Out,
                         const QString& Mode, const QString& Level) {
    QProcess p;
    p.start(Exe, {"-q", "-f", "-m", Mode, "-l", Level, "-o", Out, In});
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
