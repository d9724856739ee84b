// Writes the fuzzers' seed corpus into a folder: small valid WAV and FLAC
// files of every accepted layout, RF64/BW64, chunked broadcast files, sizes
// left by streaming writers, and the shapes the reader must walk or refuse.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "FlacBuilder.h"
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
    return SampleBytes(
        PcmFormat(44100, Channels, Bits, Float ? TSampleEncoding::Float : TSampleEncoding::Integer),
        ch[0], ch[1]);
}

// The same rising tone as integers of Bits bits, interleaved, for FLAC.
std::vector<int32_t> Ints(uint32_t Frames, uint32_t Channels, uint32_t Bits) {
    const double full = std::ldexp(1.0, static_cast<int>(Bits) - 1) - 1.0;
    std::vector<int32_t> v;
    for (uint32_t k = 0; k < Frames; ++k)
        for (uint32_t c = 0; c < Channels; ++c)
            v.push_back(static_cast<int32_t>(full * std::pow(10.0, -3.0 + 2.9 * k / Frames) *
                                             std::sin(0.07 * k * (c + 1))));
    return v;
}

int Written = 0;

bool Save(const std::string& Dir, const std::string& Name, const TBytes& B,
          const char* Extension = ".wav") {
    if (B.empty()) {
        std::fprintf(stderr, "%s: not made\n", Name.c_str());
        return false;
    }
    const std::string path = Dir + "/" + Name + Extension;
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

    // Broadcast WAV: chunks of odd sizes before and behind the data.
    {
        TBytes info;
        AddId(info, "INFO");
        const TBytes name = Chunk("INAM", {'s', 'i', 'd', 'e', ' ', 'A', 0});
        info.insert(info.end(), name.begin(), name.end());
        const TBytes bwf[] = {Chunk("bext", Pattern(603)), Chunk("LIST", info),
                              Chunk("iXML", Pattern(9)), Chunk("cue ", Pattern(28)),
                              Chunk("axml", Pattern(5))};
        ok &= Save(dir, "bwf_chunks",
                   Riff({bwf[0], bwf[1], fmt16, bwf[2], Chunk("data", data16), bwf[3], bwf[4]}));
        TBytes odd = data16;
        odd.resize(odd.size() - 1);
        ok &= Save(dir, "bwf_odd_data", Riff({bwf[0], fmt16, Chunk("data", odd), bwf[4]}));
        // RF64 and BW64 with their ds64 sizes, chunks on both sides.
        ok &= Save(dir, "rf64", Rf64({bwf[0], fmt16, Chunk("data", data16), bwf[1]}));
        ok &= Save(dir, "bw64", Rf64({fmt16, Chunk("data", data16), bwf[2]}, "BW64"));
    }
    // RF64 whose LIST size is in the ds64 table, and one without any ds64.
    {
        TBytes b;
        AddId(b, "RF64");
        Add32(b, 0xFFFFFFFF);
        AddId(b, "WAVE");
        const uint64_t riff = 4 + (8 + 40) + (8 + 16) + (8 + 6) + (8 + data16.size());
        for (const TBytes& c : {Chunk("ds64", Ds64Body(riff, data16.size(), Frames, {{"LIST", 6}})),
                                fmt16, ChunkWithSize("LIST", 0xFFFFFFFF, Pattern(6)),
                                ChunkWithSize("data", 0xFFFFFFFF, data16)})
            b.insert(b.end(), c.begin(), c.end());
        ok &= Save(dir, "rf64_table", b);
        TBytes none = Riff({fmt16, ChunkWithSize("data", 0xFFFFFFFF, data16)});
        std::memcpy(none.data(), "RF64", 4);
        ok &= Save(dir, "rf64_no_ds64", none);
        TBytes zero;
        AddId(zero, "RF64");
        Add32(zero, 0xFFFFFFFF);
        AddId(zero, "WAVE");
        for (const TBytes& c :
             {Chunk("ds64", Ds64Body(0, 0, 0)), fmt16, ChunkWithSize("data", 0xFFFFFFFF, data16)})
            zero.insert(zero.end(), c.begin(), c.end());
        ok &= Save(dir, "rf64_streaming", zero);
    }
    // Sizes left by streaming writers; the last frame cut short.
    {
        TBytes d = data16;
        d.resize(d.size() - 1);
        for (const auto& [name, riff, data] :
             {std::tuple{"stream_0_0", 0u, 0u},
              std::tuple{"stream_ff_ff", 0xFFFFFFFFu, 0xFFFFFFFFu},
              std::tuple{"stream_riff_data_ff", 1000u, 0xFFFFFFFFu},
              std::tuple{"stream_ff_0", 0xFFFFFFFFu, 0u}})
            ok &=
                Save(dir, name, WithRiffSize(Riff({fmt16, ChunkWithSize("data", data, d)}), riff));
    }
    // FLAC: every accepted layout, kept blocks, an ID3 tag, unknown length,
    // refused depths, and damage.
    {
        for (const uint32_t bits : {16u, 24u})
            for (const uint32_t ch : {1u, 2u}) {
                const uint32_t rate = bits == 16 ? 44100 : 96000;
                ok &=
                    Save(dir, "flac_i" + std::to_string(bits) + (ch == 1 ? "_mono" : "_stereo"),
                         FlacStream({rate, ch, bits, true, 576}, Ints(Frames, ch, bits)), ".flac");
            }
        const TBytes flac = FlacStream({48000, 2, 16, true, 576}, Ints(Frames, 2, 16));
        const TBytes blocks =
            WithFlacBlocks(flac, {{4, VorbisCommentBody("seed", {"TITLE=side A", "DATE=1987"})},
                                  {6, PictureBody(3, "image/png", "sleeve", Pattern(64))},
                                  {2, {'t', 'e', 's', 't', 1, 2, 3}},
                                  {1, TBytes(10)}});
        ok &= Save(dir, "flac_blocks", blocks, ".flac");
        TBytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
        const TBytes tag = Pattern(20);
        id3.insert(id3.end(), tag.begin(), tag.end());
        id3.insert(id3.end(), flac.begin(), flac.end());
        ok &= Save(dir, "flac_id3", id3, ".flac");
        TFlacLayout pipe{44100, 2, 24, false, 576};
        ok &= Save(dir, "flac_unknown_length", FlacStream(pipe, Ints(Frames, 2, 24)), ".flac");
        ok &= Save(dir, "flac_i20", FlacStream({44100, 1, 20, true, 576}, Ints(Frames, 1, 20)),
                   ".flac");
        ok &=
            Save(dir, "flac_i8", FlacStream({44100, 2, 8, true, 576}, Ints(Frames, 2, 8)), ".flac");
        TBytes cut = flac;
        cut.resize(cut.size() * 2 / 3);
        ok &= Save(dir, "flac_cut", cut, ".flac");
        TBytes damaged = flac;
        damaged[FlacAudioStart(flac) + (flac.size() - FlacAudioStart(flac)) / 2] ^= 0x21;
        ok &= Save(dir, "flac_damaged", damaged, ".flac");
        TBytes md5 = flac;
        md5[FlacMd5Offset] ^= 1;
        ok &= Save(dir, "flac_md5_wrong", md5, ".flac");
    }

    std::printf("%d seed files in %s\n", Written, dir.c_str());
    return ok ? 0 : 1;
}
