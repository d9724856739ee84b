#pragma once

#include <cstdint>

// The one description of audio that readers give, writers take, and runs,
// playback and the front ends pass around.

// The container a file came in or goes out in.
enum class TContainer { Wav, Rf64, Bw64, Flac };

// How a sample's bits are read. The values are the WAV format tags, so that
// a file's other tags (A-law, ADPCM, ...) can be held and named in a refusal.
enum class TSampleEncoding : uint16_t { Unknown = 0, Integer = 1, Float = 3 };

struct TAudioFormat {
    static constexpr uint64_t UnknownFrames = UINT64_MAX;

    TContainer Container = TContainer::Wav;
    TSampleEncoding Encoding = TSampleEncoding::Unknown;
    // The width of a sample's container in bits (16, 24, 32): a frame is
    // Channels of them. A file's frame size that is not whole bytes per
    // channel shows here as such a width, so that the layout check refuses it.
    uint32_t BitsPerSample = 0;
    // The bits that carry the signal, at most BitsPerSample (20 in a 24-bit
    // container); what a WAV header states as its bits per sample.
    uint32_t ValidBits = 0;
    uint32_t Channels = 0;
    uint32_t SampleRate = 0;
    uint64_t Frames = UnknownFrames;

    // The format is known (a header was read, or a sample format chosen).
    constexpr bool Known() const { return Encoding != TSampleEncoding::Unknown; }
    constexpr bool IsFloat() const { return Encoding == TSampleEncoding::Float; }
    // The WAV format tag of the encoding.
    constexpr uint16_t Tag() const { return static_cast<uint16_t>(Encoding); }
    constexpr uint32_t BlockAlign() const { return Channels * BitsPerSample / 8; }
    constexpr uint32_t ByteRate() const { return SampleRate * BlockAlign(); }
    // Sample bytes of Frames, or UnknownFrames when they are not known.
    constexpr uint64_t DataBytes() const {
        return Frames == UnknownFrames ? UnknownFrames : Frames * BlockAlign();
    }
};

// The container width that holds ValidBits: whole bytes.
constexpr uint32_t ContainerBits(uint32_t ValidBits) {
    return (ValidBits + 7) / 8 * 8;
}

// A sample format alone, without rate or channels: what an output is asked
// to hold. Unknown encoding and 0 bits keep the input's.
constexpr TAudioFormat SampleFormatOnly(TSampleEncoding Encoding, uint32_t Bits) {
    TAudioFormat F;
    F.Encoding = Encoding;
    F.BitsPerSample = ContainerBits(Bits);
    F.ValidBits = Bits;
    return F;
}

// Integer PCM or float samples at Rate; Bits in whole-byte containers.
constexpr TAudioFormat PcmFormat(uint32_t Rate, uint32_t Channels, uint32_t Bits,
                                 TSampleEncoding Encoding = TSampleEncoding::Integer,
                                 TContainer Container = TContainer::Wav) {
    TAudioFormat F = SampleFormatOnly(Encoding, Bits);
    F.Container = Container;
    F.SampleRate = Rate;
    F.Channels = Channels;
    return F;
}

// The format an output of In gets when Chosen (see SampleFormatOnly) asks for
// a sample format, in Container: In's own when nothing changes (its bits in a
// wider container too), else Chosen's encoding and bits in whole bytes.
constexpr TAudioFormat OutputFormatOf(const TAudioFormat& In, const TAudioFormat& Chosen,
                                      TContainer Container) {
    TAudioFormat Out = In;
    Out.Container = Container;
    const TSampleEncoding Encoding = Chosen.Known() ? Chosen.Encoding : In.Encoding;
    const uint32_t Bits = Chosen.ValidBits != 0 ? Chosen.ValidBits : In.ValidBits;
    if (Encoding == In.Encoding && Bits == In.ValidBits)
        return Out;
    Out.Encoding = Encoding;
    Out.ValidBits = Bits;
    Out.BitsPerSample = ContainerBits(Bits);
    return Out;
}
