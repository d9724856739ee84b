// Writes the fuzzer's seed corpus into a folder: small valid WAV files of every
// accepted layout, and the header shapes the reader must walk or refuse.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "WavBuilder.h"

namespace {

// Frames of a tone that rises from near silence to near full scale, so that
// the expander's gain moves; the channels differ in frequency.
TBytes Samples(uint32_t Frames, uint16_t Channels, uint16_t Bits, bool Float) {
    std::vector<double> ch[2];
    for (int c = 0; c < 2; ++c) {
        ch[c].resize(Frames);
        for (uint32_t k = 0; k < Frames; ++k)
            ch[c][k] = std::pow(10.0, -3.0 + 2.9 * k / Frames) * std::sin(0.07 * k * (c + 1));
    }
    return SampleBytes({44100, Channels, Bits, Float}, ch[0], ch[1]);
}

int Written = 0;

bool Save(const std::string& Dir, const std::string& Name, const TBytes& B) {
    const std::string path = Dir + "/" + Name + ".wav";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(B.data(), 1, B.size(), f) == B.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(path.c_str());
        return false;
    }
    ++Written;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    constexpr uint32_t Frames = 1500; // a few blocks at 10 ms, well under the fuzzer's max_len

    // Every accepted layout at every accepted rate.
    struct TLayout {
        const char* Name;
        uint16_t Tag, Bits;
    };
    for (const TLayout& l : {TLayout{"i16", 1, 16}, TLayout{"i24", 1, 24}, TLayout{"i32", 1, 32},
                             TLayout{"f32", 3, 32}})
        for (const uint16_t ch : {uint16_t{1}, uint16_t{2}})
            for (const uint32_t rate : {44100u, 48000u, 96000u}) {
                const auto align = static_cast<uint16_t>(ch * l.Bits / 8);
                const std::string name =
                    std::string(l.Name) + (ch == 1 ? "_mono_" : "_stereo_") + std::to_string(rate);
                ok &= Save(dir, name,
                           Riff({Chunk("fmt ", FmtBody(l.Tag, ch, rate, align, l.Bits)),
                                 Chunk("data", Samples(Frames, ch, l.Bits, l.Tag == 3))}));
            }

    const TBytes fmt16 = FmtBody(1, 2, 44100, 4, 16);
    const TBytes data16 = Samples(Frames, 2, 16, false);

    // 20 bits in 3-byte containers.
    ok &= Save(dir, "i20_in_24",
               Riff({Chunk("fmt ", FmtBody(1, 1, 48000, 3, 20)),
                     Chunk("data", Samples(Frames, 1, 24, false))}));
    // An 18-byte format chunk (cbSize 0).
    {
        TBytes f = fmt16;
        Add16(f, 0);
        ok &= Save(dir, "fmt18", Riff({Chunk("fmt ", f), Chunk("data", data16)}));
    }
    // Extensible headers: integer PCM, float, and an unknown sub-format.
    ok &= Save(dir, "ext_pcm24",
               Riff({Chunk("fmt ", ExtensibleBody(2, 96000, 6, 24, 1)),
                     Chunk("data", Samples(Frames, 2, 24, false))}));
    ok &= Save(dir, "ext_float",
               Riff({Chunk("fmt ", ExtensibleBody(1, 48000, 4, 32, 3)),
                     Chunk("data", Samples(Frames, 1, 32, true))}));
    ok &= Save(dir, "ext_other",
               Riff({Chunk("fmt ", ExtensibleBody(2, 44100, 4, 16, 2)), Chunk("data", data16)}));
    // LIST chunks before and after the format chunk; an odd-sized chunk with its pad byte.
    {
        TBytes info;
        AddId(info, "INFO");
        const TBytes name = Chunk("INAM", {'t', 'a', 'p', 'e', ' ', '1', 0});
        info.insert(info.end(), name.begin(), name.end());
        ok &= Save(dir, "list_first",
                   Riff({Chunk("LIST", info), Chunk("fmt ", fmt16), Chunk("data", data16)}));
        ok &= Save(dir, "list_between",
                   Riff({Chunk("fmt ", fmt16), Chunk("LIST", info), Chunk("data", data16)}));
        ok &= Save(dir, "odd_chunk",
                   Riff({Chunk("fmt ", fmt16), Chunk("junk", {1, 2, 3}), Chunk("data", data16)}));
        // The same odd chunk written without its pad byte.
        ok &= Save(
            dir, "odd_no_pad",
            Riff({Chunk("fmt ", fmt16), Chunk("junk", {1, 2, 3}, false), Chunk("data", data16)}));
    }
    // Odd data size in a 16-bit stereo file: a frame cut short at the end.
    {
        TBytes d = data16;
        d.resize(d.size() - 3);
        ok &= Save(dir, "data_odd", Riff({Chunk("fmt ", fmt16), Chunk("data", d)}));
    }
    // The data size promises more than the file holds, and less.
    ok &= Save(dir, "data_truncated",
               Riff({Chunk("fmt ", fmt16), ChunkWithSize("data", 1000000, data16)}));
    ok &= Save(dir, "data_short", Riff({Chunk("fmt ", fmt16), ChunkWithSize("data", 100, data16)}));
    ok &= Save(dir, "data_empty", Riff({Chunk("fmt ", fmt16), Chunk("data", {})}));
    // A RIFF size that ends inside the format chunk, and one far past the file.
    {
        TBytes b = Riff({Chunk("fmt ", fmt16), Chunk("data", data16)});
        TBytes small = b;
        small[4] = 20;
        small[5] = small[6] = small[7] = 0;
        ok &= Save(dir, "riff_small", small);
        TBytes big = b;
        big[4] = big[5] = big[6] = big[7] = 0xFF;
        ok &= Save(dir, "riff_big", big);
    }
    // Refused shapes: no data chunk, short format chunk, header cut off.
    ok &= Save(dir, "no_data", Riff({Chunk("fmt ", fmt16)}));
    {
        TBytes f(fmt16.begin(), fmt16.begin() + 12);
        ok &= Save(dir, "fmt12", Riff({Chunk("fmt ", f), Chunk("data", data16)}));
        TBytes cut = Riff({Chunk("fmt ", fmt16)});
        cut.resize(30);
        ok &= Save(dir, "header_cut", cut);
    }
    // Layouts the run must stop on before any sample: 8-bit, 3 channels,
    // 0 channels, a block align that is not channels x container, 64-bit float.
    ok &= Save(
        dir, "u8",
        Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 1, 8)), Chunk("data", TBytes(Frames, 0x80))}));
    ok &= Save(
        dir, "ch3",
        Riff({Chunk("fmt ", FmtBody(1, 3, 44100, 6, 16)), Chunk("data", Pattern(6 * Frames))}));
    ok &=
        Save(dir, "ch0", Riff({Chunk("fmt ", FmtBody(1, 0, 44100, 2, 16)), Chunk("data", data16)}));
    ok &= Save(dir, "align_odd",
               Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 5, 16)), Chunk("data", data16)}));
    ok &=
        Save(dir, "f64", Riff({Chunk("fmt ", FmtBody(3, 1, 44100, 8, 64)), Chunk("data", data16)}));
    ok &= Save(dir, "rate_22050",
               Riff({Chunk("fmt ", FmtBody(1, 2, 22050, 4, 16)), Chunk("data", data16)}));
    // Float samples that are not numbers, and beyond full scale.
    {
        TBytes d;
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::max(),
                                  -4.0f,
                                  4.0f,
                                  1e-40f,
                                  0.5f};
        for (uint32_t k = 0; k < Frames; ++k) {
            uint32_t u;
            std::memcpy(&u, &specials[k % 8], 4);
            Add32(d, u);
            Add32(d, u);
        }
        ok &= Save(dir, "f32_specials",
                   Riff({Chunk("fmt ", FmtBody(3, 2, 44100, 8, 32)), Chunk("data", d)}));
    }
    // Full-scale square wave in 16 bits: the decoder's gain drives the output to the clip.
    {
        TBytes d;
        for (uint32_t k = 0; k < Frames; ++k) {
            const uint16_t v = (k / 20) % 2 ? 0x7FFF : 0x8000;
            Add16(d, v);
            Add16(d, v);
        }
        ok &= Save(dir, "i16_square", Riff({Chunk("fmt ", fmt16), Chunk("data", d)}));
    }

    std::printf("%d seed files in %s\n", Written, dir.c_str());
    return ok ? 0 : 1;
}
