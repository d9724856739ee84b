// kalvo-makewav: writes a WAV file of synthetic programme material for the
// whole-process benchmarks. The material is made 60 s at a time (seed, seed+1,
// ...), so a long file never has to be held in memory; a file of at most 60 s
// holds exactly MakeProgramme(rate, seconds, seed), the engine benchmark's audio
// for seed 7 at 44.1 kHz.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programme.h"

namespace {

constexpr double PieceSeconds = 60.0;

// Both writers emit the least significant byte first, because the WAV header and sample data are
// little-endian.
void Put16(std::vector<uint8_t>& B, uint32_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

void Usage(const char* Self) {
    std::fprintf(stderr,
                 "usage: %s [-c 1|2] [-r 44100|48000|96000] [-b 16|24|32|32f] [-s SEED] "
                 "OUT.wav SECONDS\n"
                 "  writes SECONDS of synthetic programme material (default stereo, 44100 Hz, "
                 "16-bit, seed 7)\n",
                 Self);
}

// Rejects empty text, trailing characters, range errors from strtoul and values wider than 32
// bits. On failure Value is left untouched, so the default stays.
bool ParseUnsigned(const char* Text, uint32_t& Value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(Text, &end, 10);
    if (errno != 0 || end == Text || *end != '\0' || v > 0xFFFFFFFFUL)
        return false;
    Value = static_cast<uint32_t>(v);
    return true;
}

// One sample in the file's format: integers rounded and clipped to their
// range, floats as they are.
void AddSample(std::vector<uint8_t>& B, double X, uint32_t Bits, bool Float) {
    if (Float) {
        const float f = static_cast<float>(X);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Put32(B, u);
        return;
    }
    // Full scale is 2^(Bits-1). At 16 bits, X = 1.0 gives 32768, which is clamped to 32767, and X
    // = -1.0 gives -32768.
    const double scale = std::ldexp(1.0, static_cast<int>(Bits) - 1);
    const double v = std::clamp(std::nearbyint(X * scale), -scale, scale - 1.0);
    // The two's-complement pattern goes through int32_t and only its low Bits/8 bytes are written,
    // so -1 at 24 bits becomes FF FF FF.
    const auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
    for (uint32_t i = 0; i < Bits / 8; ++i)
        B.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

} // namespace

int main(int argc, char** argv) {
    uint32_t channels = 2, rate = 44100, bits = 16, seed = 7;
    bool isFloat = false;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(argv[0]);
            return 0;
        }
        // An option that comes last on the command line has no value, so it falls through and is
        // taken as a positional argument.
        if ((a == "-c" || a == "-r" || a == "-b" || a == "-s") && i + 1 < argc) {
            const std::string v = argv[++i];
            bool ok = true;
            if (a == "-c")
                ok = ParseUnsigned(v.c_str(), channels) && (channels == 1 || channels == 2);
            else if (a == "-r")
                ok = ParseUnsigned(v.c_str(), rate) && rate > 0;
            else if (a == "-s")
                ok = ParseUnsigned(v.c_str(), seed);
            else if (v == "32f")
                bits = 32, isFloat = true;
            else
                ok = ParseUnsigned(v.c_str(), bits) && (bits == 16 || bits == 24 || bits == 32);
            if (!ok) {
                std::fprintf(stderr, "%s: bad value for %s: %s\n", argv[0], a.c_str(), v.c_str());
                return 2;
            }
            continue;
        }
        args.push_back(argv[i]);
    }
    double seconds = 0;
    // There must be exactly two positionals, the output path and the length. A length that does
    // not parse reads as 0 and is refused.
    if (args.size() != 2 || (seconds = std::strtod(args[1], nullptr)) <= 0) {
        Usage(argv[0]);
        return 2;
    }

    // This is the byte count of one frame; stereo 24-bit gives 6.
    const uint32_t align = channels * bits / 8;
    const auto frames = static_cast<uint64_t>(std::llround(seconds * rate));
    const uint64_t dataBytes = frames * align;
    // The RIFF size field holds 36 plus the data size and is only 32 bits wide.
    if (dataBytes > 0xFFFFFFFFULL - 36) {
        std::fprintf(stderr, "%s: %g s do not fit a WAV file\n", argv[0], seconds);
        return 2;
    }
    std::FILE* f = std::fopen(args[0], "wb");
    if (!f) {
        std::perror(args[0]);
        return 1;
    }
    std::vector<uint8_t> b;
    // The header is 44 bytes: the RIFF chunk header, a 16-byte fmt chunk, then the data chunk
    // header.
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    Put32(b, static_cast<uint32_t>(36 + dataBytes));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    // Format tag 3 means IEEE float and 1 means integer PCM.
    Put16(b, isFloat ? 3 : 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, static_cast<uint32_t>(dataBytes));
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();

    const auto pieceFrames = static_cast<uint64_t>(PieceSeconds * rate);
    // Each 60 s piece uses seed plus the piece index, so piece 0 matches MakeProgramme with the
    // given seed. The loop stops at the first failed write.
    for (uint64_t done = 0, piece = 0; ok && done < frames; ++piece) {
        // At 44100 Hz a piece is 2646000 frames, and the last piece takes whatever remains.
        const uint64_t n = std::min(pieceFrames, frames - done);
        const TProgramme p =
            MakeProgramme(rate, static_cast<double>(n) / rate, seed + static_cast<uint32_t>(piece));
        b.clear();
        for (uint64_t k = 0; k < n; ++k) {
            // The programme may come out a frame short of n: pad with silence.
            const double l = k < p.Left.size() ? p.Left[k] : 0.0;
            AddSample(b, l, bits, isFloat);
            if (channels == 2)
                AddSample(b, k < p.Right.size() ? p.Right[k] : 0.0, bits, isFloat);
        }
        ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
        done += n;
    }
    // fclose is checked too, because buffered data may fail only when it is flushed.
    if (std::fclose(f) != 0 || !ok) {
        std::perror(args[0]);
        return 1;
    }
    return 0;
}
