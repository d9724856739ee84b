#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Process.h"
#include "RunFixtures.h"

namespace {

using TJson = nlohmann::json;

TProcess Decode(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_DECODE_EXE, Args, Setup);
}

// A shell command line, its words quoted.
TProcess Shell(const std::string& Command) {
    return RunProgram("/bin/sh", {"-c", Command});
}

std::string Quoted(const std::string& Word) {
    return "'" + Word + "'";
}

// Where kalvo-decode puts the output of In by default.
std::string WithSuffixDec(const std::string& In) {
    const size_t dot = In.find_last_of('.');
    return In.substr(0, dot) + "_dec" + In.substr(dot);
}

TJson OnlyRecord(const std::string& Report) {
    const std::string text = Slurp(Report);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return TJson::parse(text.substr(0, text.find('\n')), nullptr, false);
}

// The samples of a WAV output as doubles at full scale +-1 (integer or float).
std::vector<double> Samples(const TBytes& Wav) {
    const TBytes fields = FormatFieldsOf(Wav);
    const TBytes data = DataOf(Wav);
    const uint16_t tag = static_cast<uint16_t>(fields[0] | fields[1] << 8);
    const uint16_t bits = static_cast<uint16_t>(fields[14] | fields[15] << 8);
    const size_t width = bits / 8;
    std::vector<double> out;
    for (size_t at = 0; at + width <= data.size(); at += width) {
        if (tag == 3) {
            float f;
            std::memcpy(&f, &data[at], 4);
            out.push_back(f);
        } else {
            int64_t v = 0;
            for (size_t b = 0; b < width; ++b)
                v |= int64_t{data[at + b]} << (8 * b);
            v = (v ^ (int64_t{1} << (bits - 1))) - (int64_t{1} << (bits - 1)); // sign
            out.push_back(static_cast<double>(v) / std::ldexp(1.0, bits - 1));
        }
    }
    return out;
}

// The output's sample format is the user's choice: an integer output of a
// loud decode clips, a float one keeps every value, and the sums and
// formats in the record say what was written.
TEST(KalvoDecodeFormats, SampleFormatChosenForTheOutput) {
    TTempDir dir;
    const std::string in = dir.Write("loud.wav", ProgrammeWav(44100, 2, 16, false, 1.0));
    const struct {
        const char* Choice;
        const char* Format;
        uint16_t Tag, Bits;
        bool Clips;
    } cases[] = {
        {"same", "s16", 1, 16, true}, {"s16", "s16", 1, 16, true},  {"s24", "s24", 1, 24, true},
        {"s32", "s32", 1, 32, true},  {"f32", "f32", 3, 32, false},
    };
    std::vector<double> wide;
    std::vector<std::vector<double>> all;
    for (const auto& c : cases) {
        const std::string out = dir.File(std::string(c.Choice) + ".wav");
        const std::string report = dir.File(std::string(c.Choice) + ".jsonl");
        const TProcess p =
            Decode({"-l", "-20", "--sample-format", c.Choice, "--report", report, "-o", out, in});
        ASSERT_EQ(p.Exit, 0) << p.Err;
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["output"]["sample_format"], c.Format) << c.Choice;
        EXPECT_EQ(r["input"]["sample_format"], "s16");
        EXPECT_EQ(r["clipped_samples"].get<uint64_t>() > 0, c.Clips) << c.Choice;
        EXPECT_EQ(Contains(p.Out, "samples clipped"), c.Clips) << p.Out;
        const TBytes wav = TTempDir::Read(out);
        const TBytes fields = FormatFieldsOf(wav);
        EXPECT_EQ(fields[0] | fields[1] << 8, c.Tag) << c.Choice;
        EXPECT_EQ(fields[14] | fields[15] << 8, c.Bits) << c.Choice;
        EXPECT_EQ(r["output"]["frames"], 44100);
        all.push_back(Samples(wav));
        if (c.Tag == 3)
            wide = all.back();
    }
    // The float output holds what the integer ones clip, and agrees with
    // them (to the 16-bit step) everywhere else.
    ASSERT_EQ(wide.size(), all[0].size());
    double peak = 0;
    size_t beyond = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        peak = std::max(peak, std::fabs(wide[i]));
        if (wide[i] >= 1.0 || wide[i] < -1.0) {
            ++beyond;
            EXPECT_EQ(std::fabs(all[0][i]), all[0][i] > 0 ? 32767.0 / 32768.0 : 1.0) << i;
        } else {
            EXPECT_NEAR(all[0][i], wide[i], 1.0 / 32768.0) << i;
        }
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_GT(beyond, 0u);
    if (HaveTool("soxi")) {
        // Read without a warning, in the format asked for.
        const TProcess info = Shell("soxi " + Quoted(dir.File("f32.wav")));
        EXPECT_EQ(info.Exit, 0);
        EXPECT_TRUE(Contains(info.Out, "32-bit Floating Point PCM")) << info.Out;
        EXPECT_FALSE(Contains(info.Err, "WARN")) << info.Err;
    }
}

// --format flac writes FLAC of the same samples as the WAV decode; a float
// decode cannot go into FLAC and is refused before any output exists.
TEST(KalvoDecodeFormats, FlacOutputHoldsTheSamplesOfTheWavOutput) {
    TTempDir dir;
    const struct { uint16_t Channels, Bits; } cases[] = {{1, 16}, {2, 16}, {1, 24}, {2, 24}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Channels) + "x" + std::to_string(c.Bits);
        const std::string in =
            dir.Write(name + ".wav", ProgrammeWav(44100, c.Channels, c.Bits, false, 0.5));
        const std::string report = dir.File(name + ".jsonl");
        const TProcess flac = Decode({"-m", "ii", "--format", "flac", "--report", report, in});
        ASSERT_EQ(flac.Exit, 0) << flac.Err;
        const TProcess wav = Decode({"-m", "ii", "-o", dir.File(name + "_ref.wav"), in});
        ASSERT_EQ(wav.Exit, 0) << wav.Err;
        const std::string out = dir.File(name + "_dec.flac");
        const TBytes bytes = TTempDir::Read(out);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["output"]["container"], "flac");
        EXPECT_EQ(r["output"]["path"], out);
        // The sums cover the audio whatever the container.
        const TBytes reference = DataOf(TTempDir::Read(dir.File(name + "_ref.wav")));
        const std::string md5 = r["output"]["audio_md5"];
        EXPECT_EQ(md5, Md5sum(dir, reference)) << name;
        if (HaveTool("sox")) {
            const TProcess raw = Shell("sox " + Quoted(out) + " -t raw - | md5sum");
            EXPECT_EQ(raw.Out.substr(0, 32), md5) << name;
        }
        EXPECT_EQ(r["output"]["frames"], reference.size() / (c.Channels * c.Bits / 8));
    }
    const std::string flt = dir.Write("float.wav", ProgrammeWav(44100, 1, 32, true, 0.2));
    const TProcess refused = Decode({"--format", "flac", flt});
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_TRUE(Contains(refused.Err, "FLAC output holds 16- or 24-bit")) << refused.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("float_dec.flac")));
    const TProcess s24 = Decode({"--format", "flac", "--sample-format", "s24", flt});
    EXPECT_EQ(s24.Exit, 0) << s24.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("float_dec.flac")));
}

// -o - writes the decode to standard output: the same bytes as a file when
// its size is known up front, readable by sox at the end of a pipe, with the
// result line on standard error.
TEST(KalvoDecodeFormats, StandardOutputFeedsAPipe) {
    TTempDir dir;
    const std::string in = dir.Write("in.wav", ProgrammeWav(48000, 2, 24, false, 0.5));
    const TProcess file = Decode({"-o", dir.File("ref.wav"), in});
    ASSERT_EQ(file.Exit, 0) << file.Err;
    const TBytes ref = TTempDir::Read(dir.File("ref.wav"));

    const TProcess piped = Decode({"-o", "-", in});
    EXPECT_EQ(piped.Exit, 0) << piped.Err;
    EXPECT_TRUE(TBytes(piped.Out.begin(), piped.Out.end()) == ref) << "piped decode differs";
    EXPECT_TRUE(Contains(piped.Err, in + " -> standard output: Done")) << piped.Err;

    if (HaveTool("sox")) {
        const std::string out = dir.File("out.wav");
        const TProcess p = Shell(std::string(KALVO_DECODE_EXE) + " -q -o - " + Quoted(in) +
                                 " | sox -t wav - " + Quoted(out));
        ASSERT_EQ(p.Exit, 0) << p.Err;
        EXPECT_EQ(DataOf(TTempDir::Read(out)), DataOf(ref));
    }
}

TBytes Text(const std::string& T) {
    return TBytes(T.begin(), T.end());
}

TBytes Join(std::initializer_list<TBytes> Parts) {
    TBytes all;
    for (const TBytes& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A bext payload: the fixed fields (EBU Tech 3285) with a description, then
// a coding history.
TBytes Bext(const std::string& Description, const std::string& History) {
    TBytes b(602, 0);
    std::memcpy(b.data(), Description.data(), std::min<size_t>(Description.size(), 256));
    const TBytes h = Text(History);
    b.insert(b.end(), h.begin(), h.end());
    return b;
}

// A Broadcast WAV as an archive keeps it: every chunk of the input but those
// no longer true comes out unchanged in its place, bext gets the decode's
// line, tools read the result, and the window's run writes the same bytes.
TEST(KalvoDecodeArchive, BroadcastWavKeepsItsChunksAndRecordsTheDecode) {
    TTempDir dir;
    const TBytes samples = DataOf(ProgrammeWav(44100, 2, 16, false, 0.3));
    const TBytes bext = Bext("Side A", "A=ANALOGUE,M=stereo,T=Studer A810\r\n");
    const TBytes list =
        Join({Text("INFO"), Chunk("INAM", Text("Tape 7")), Chunk("ICMT", Text("x"))});
    const TBytes ixml = Text("<BWFXML/>"); // odd: a pad byte follows
    const TBytes cue = Join({TBytes{1, 0, 0, 0}, TBytes(24, 0)});
    const TBytes unknown = Text("kept as it is");
    const std::string in = dir.Write(
        "bwf.wav",
        Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("bext", bext), Chunk("LIST", list),
              Chunk("PEAK", TBytes(24, 7)), Chunk("iXML", ixml), Chunk("data", samples),
              Chunk("md5 ", TBytes(16, 9)), Chunk("cue ", cue), Chunk("zzzz", unknown)}));
    const std::string out = dir.File("bwf_dec.wav");
    const TProcess p = Decode({"-m", "ii", "-l", "-6.5", in});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    const TBytes wav = TTempDir::Read(out);
    const TWavLayout l = WavLayout(wav);
    EXPECT_EQ(l.Ids, (std::vector<std::string>{"JUNK", "fmt ", "bext", "LIST", "iXML", "data",
                                               "cue ", "zzzz", "kalv"}));
    ASSERT_EQ(l.Bodies.size(), 9u);
    EXPECT_EQ(
        l.Bodies[2],
        Join({bext, Text("A=PCM,F=44100,W=16,M=stereo,T=Kalvo Audio Decoder 0.9.2; HighCom II "
                         "decode; reference level -6.5 dB\r\n")}));
    EXPECT_EQ(l.Bodies[3], list);
    EXPECT_EQ(l.Bodies[4], ixml);
    EXPECT_EQ(l.Bodies[6], cue);
    EXPECT_EQ(l.Bodies[7], unknown);
    EXPECT_EQ(l.RiffSize, wav.size() - 8);
    EXPECT_EQ(l.End, wav.size()) << "every chunk whole, with its pad byte";
    EXPECT_EQ(l.DataSize, samples.size());

    const TRunOutcome window = DecodeFile(in, dir.File("window.wav"), 2, -6.5);
    EXPECT_TRUE(window.Output == wav) << "the window's run writes other bytes";

    const TProcess stripped = Decode({"--strip-metadata", "-o", dir.File("bare.wav"), in});
    ASSERT_EQ(stripped.Exit, 0) << stripped.Err;
    const TBytes bare = TTempDir::Read(dir.File("bare.wav"));
    // Only the audio, and the run's own record of it.
    EXPECT_EQ(WavLayout(bare).Ids, (std::vector<std::string>{"JUNK", "fmt ", "data", "kalv"}));
    EXPECT_EQ(WavLayout(bare).End, bare.size());

    for (const std::string& file : {out, dir.File("bare.wav")}) {
        if (HaveTool("soxi")) {
            const TProcess info = Shell("soxi -s " + Quoted(file));
            EXPECT_EQ(info.Exit, 0) << info.Err;
            EXPECT_EQ(info.Out, std::to_string(samples.size() / 4) + "\n") << file;
            EXPECT_FALSE(Contains(info.Err, "WARN")) << info.Err;
        }
        if (HaveTool("sndfile-info")) {
            const TProcess info = Shell("sndfile-info " + Quoted(file));
            EXPECT_EQ(info.Exit, 0) << info.Out;
            EXPECT_TRUE(Contains(info.Out, "Frames      : " + std::to_string(samples.size() / 4)))
                << info.Out;
        }
    }
}

// RF64, BW64 and the sizes streaming writers leave decode as the plain file
// does, and the record names the container.
TEST(KalvoDecodeArchive, OtherWavLayoutsDecodeAsThePlainFile) {
    TTempDir dir;
    const TBytes fmt = Chunk("fmt ", FmtBody(1, 1, 48000, 3, 24));
    const TBytes data = Chunk("data", DataOf(ProgrammeWav(48000, 1, 24, false, 0.25)));
    const TBytes plain = Riff({fmt, data});
    TBytes streamed = plain;
    Put32At(streamed, 4, 0xFFFFFFFF);
    Put32At(streamed, 12 + fmt.size() + 4, 0xFFFFFFFF);
    const struct {
        const char* Name;
        TBytes File;
        const char* Container;
    } cases[] = {
        {"plain.wav", plain, "wav"},
        {"rf64.wav", Rf64({fmt, data}), "rf64"},
        {"bw64.wav", Rf64({fmt, data}, "BW64"), "bw64"},
        {"stream.wav", streamed, "wav"},
        {"riff0.wav", WithRiffSize(plain, 0), "wav"},
    };
    TBytes reference;
    for (const auto& c : cases) {
        const std::string in = dir.Write(c.Name, c.File);
        const std::string report = dir.File(std::string(c.Name) + ".jsonl");
        const TProcess p = Decode({"--report", report, in});
        ASSERT_EQ(p.Exit, 0) << c.Name << ": " << p.Err;
        const TBytes out = DataOf(TTempDir::Read(WithSuffixDec(in)));
        if (reference.empty())
            reference = out;
        EXPECT_EQ(out, reference) << c.Name;
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["input"]["container"], c.Container) << c.Name;
        EXPECT_EQ(r["output"]["container"], "wav") << c.Name;
        EXPECT_EQ(r["input"]["frames"], 12000) << c.Name;
    }
}

// FLAC in gives FLAC out, of the samples the same audio gives in WAV; the
// record's sums are those of the audio whatever the container; a stored MD5
// that does not match the audio is reported.
TEST(KalvoDecodeArchive, FlacInFlacOut) {
    if (!HaveTool("sox"))
        GTEST_SKIP() << "sox makes the FLAC inputs";
    TTempDir dir;
    const struct { uint16_t Channels, Bits; } cases[] = {{2, 16}, {1, 24}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Channels) + "x" + std::to_string(c.Bits);
        const std::string wav =
            dir.Write(name + ".wav", ProgrammeWav(96000, c.Channels, c.Bits, false, 0.4));
        const std::string flac = dir.File(name + ".flac");
        ASSERT_EQ(Shell("sox " + Quoted(wav) + " " + Quoted(flac)).Exit, 0);
        const std::string report = dir.File(name + ".jsonl");
        const TProcess p = Decode({"-m", "early", "--report", report, flac});
        ASSERT_EQ(p.Exit, 0) << p.Err;
        ASSERT_EQ(Decode({"-m", "early", "-o", dir.File(name + "_ref.wav"), wav}).Exit, 0);
        const TProcess asWav = Decode({"-m", "early", "--format", "wav", flac});
        ASSERT_EQ(asWav.Exit, 0) << asWav.Err;

        const TBytes out = TTempDir::Read(dir.File(name + "_dec.flac"));
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "fLaC");
        const TBytes reference = DataOf(TTempDir::Read(dir.File(name + "_ref.wav")));
        EXPECT_EQ(DataOf(TTempDir::Read(dir.File(name + "_dec.wav"))), reference) << name;
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["input"]["container"], "flac");
        EXPECT_EQ(r["output"]["container"], "flac");
        EXPECT_EQ(r["input"]["audio_md5"], Md5sum(dir, DataOf(TTempDir::Read(wav)))) << name;
        EXPECT_EQ(r["output"]["audio_md5"], Md5sum(dir, reference)) << name;
        EXPECT_EQ(r["input"]["stored_md5_mismatch"], false);
        const TProcess raw =
            Shell("sox " + Quoted(dir.File(name + "_dec.flac")) + " -t raw - | md5sum");
        EXPECT_EQ(raw.Out.substr(0, 32), r["output"]["audio_md5"]) << name;
    }
    // The stored MD5 (STREAMINFO bytes 18..33) spoilt: decoded, with a warning.
    TBytes spoilt = TTempDir::Read(dir.File("2x16.flac"));
    spoilt[8 + 18] ^= 0xFF;
    const std::string bad = dir.Write("spoilt.flac", spoilt);
    const TProcess p = Decode({"--report", dir.File("spoilt.jsonl"), bad});
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_TRUE(Contains(p.Err, bad + ": warning: the MD5 signature stored in the file is not that "
                                      "of its audio"))
        << p.Err;
    EXPECT_EQ(OnlyRecord(dir.File("spoilt.jsonl"))["input"]["stored_md5_mismatch"], true);
}

// A Broadcast WAV of version 2 (loudness fields as its maker measured them),
// with LIST, iXML, PEAK and a cue chunk behind the data.
struct TArchiveWav {
    TBytes Bext, List, Ixml, Cue, Samples;
};

TArchiveWav ArchiveWav() {
    TArchiveWav w;
    w.Bext = Bext("Side A", "A=ANALOGUE,M=stereo,T=Studer A810\r\n");
    std::memcpy(&w.Bext[256], "Tape archive", 12);
    std::memcpy(&w.Bext[320], "1978-05-12", 10);
    w.Bext[346] = 2;
    for (size_t at = 412; at < 422; at += 2)
        w.Bext[at] = 0x55; // stale values
    w.List = Join({Text("INFO"), Chunk("INAM", Text("Tape 7"))});
    w.Ixml = Text("<BWFXML/>");
    w.Cue = Join({TBytes{1, 0, 0, 0}, TBytes{1, 0, 0, 0}, TBytes(20, 0)});
    w.Samples = DataOf(ProgrammeWav(44100, 2, 16, false, 3.0));
    return w;
}

TBytes FileOf(const TArchiveWav& W) {
    return Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("bext", W.Bext),
                 Chunk("LIST", W.List), Chunk("iXML", W.Ixml), Chunk("PEAK", TBytes(24, 7)),
                 Chunk("data", W.Samples), Chunk("cue ", W.Cue)});
}

// The coding history of a bext, line by line.
std::vector<std::string> HistoryLines(const TBytes& Bext) {
    std::vector<std::string> lines;
    std::string text(Bext.begin() + 602, Bext.end());
    text.erase(text.find_last_not_of('\0') + 1);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

std::vector<int> LoudnessFields(const TBytes& Bext) {
    std::vector<int> f;
    for (size_t at = 412; at < 422; at += 2)
        f.push_back(static_cast<int16_t>(Bext[at] | Bext[at + 1] << 8));
    return f;
}

// The WAV file flac -d --keep-foreign-metadata restores from Flac, as bytes;
// empty (with a failure) when flac refuses.
TBytes RestoredByFlac(TTempDir& Dir, const std::string& Flac) {
    const std::string restored = Dir.File("restored.wav");
    const TProcess d =
        Shell("flac -s -f -d --keep-foreign-metadata -o " + Quoted(restored) + " " + Quoted(Flac));
    EXPECT_EQ(d.Exit, 0) << d.Err;
    return d.Exit == 0 ? TTempDir::Read(restored) : TBytes();
}

// WAV -> FLAC -> WAV keeps every chunk and records both decodes; flac
// itself restores the chunks from our FLAC (with our line, without PEAK);
// the FLAC has a seek table and padding; a version-2 bext's loudness is
// what the decode measured, or unset when it was not measured.
TEST(KalvoDecodeArchive, ChunksSurviveAChangeOfContainer) {
    TTempDir dir;
    const TArchiveWav w = ArchiveWav();
    const std::string in = dir.Write("bwf.wav", FileOf(w));
    const std::string flac = dir.File("bwf.flac"), back = dir.File("back.wav");
    ASSERT_EQ(Decode({"-m", "ii", "-l", "-6.5", "-o", flac, in}).Exit, 0);
    const TProcess p = Decode({"-m", "ii", "-l", "-6.5", "--format", "wav", "-o", back, flac});
    ASSERT_EQ(p.Exit, 0) << p.Err;

    const TBytes wav = TTempDir::Read(back);
    const TWavLayout l = WavLayout(wav);
    // The FLAC's record is of the first decode; this one writes its own.
    ASSERT_EQ(l.Ids, (std::vector<std::string>{"JUNK", "fmt ", "bext", "LIST", "iXML", "data",
                                               "cue ", "kalv"}));
    EXPECT_EQ(l.End, wav.size());
    EXPECT_EQ(l.Bodies[3], w.List);
    EXPECT_EQ(l.Bodies[4], w.Ixml);
    EXPECT_EQ(l.Bodies[6], w.Cue);
    const TBytes& bext = l.Bodies[2];
    EXPECT_TRUE(std::equal(w.Bext.begin(), w.Bext.begin() + 412, bext.begin()))
        << "description, originator, date, version as they were";
    EXPECT_EQ(LoudnessFields(bext), std::vector<int>(5, 0x7FFF)) << "stale values unset";
    const std::string line = "A=PCM,F=44100,W=16,M=stereo,T=Kalvo Audio Decoder " +
                             ProgramVersion() + "; HighCom II decode; reference level -6.5 dB";
    EXPECT_EQ(HistoryLines(bext),
              (std::vector<std::string>{"A=ANALOGUE,M=stereo,T=Studer A810", line, line}));

    if (HaveTool("metaflac")) {
        const TProcess list = Shell("metaflac --list " + Quoted(flac));
        EXPECT_EQ(list.Exit, 0) << list.Err;
        EXPECT_TRUE(Contains(list.Out, "type: 3 (SEEKTABLE)")) << list.Out;
        EXPECT_TRUE(Contains(list.Out, "type: 1 (PADDING)")) << list.Out;
        EXPECT_TRUE(Contains(list.Out, "comment[0]: TITLE=Tape 7")) << list.Out;
    }
    if (HaveTool("flac")) {
        const TWavLayout rl = WavLayout(RestoredByFlac(dir, flac));
        EXPECT_EQ(rl.Ids,
                  (std::vector<std::string>{"fmt ", "bext", "LIST", "iXML", "data", "cue "}));
        ASSERT_EQ(rl.Bodies.size(), 6u);
        EXPECT_EQ(HistoryLines(rl.Bodies[1]),
                  (std::vector<std::string>{"A=ANALOGUE,M=stereo,T=Studer A810", line}));
        EXPECT_EQ(rl.Bodies[5], w.Cue);
    }

    // Measured, the loudness goes into the bext as the record states it.
    const std::string measured = dir.File("measured.wav"), report = dir.File("r.jsonl");
    const TProcess m =
        Decode({"-m", "ii", "-l", "-6.5", "--loudness", "--report", report, "-o", measured, in});
    ASSERT_EQ(m.Exit, 0) << m.Err;
    const TJson out = OnlyRecord(report)["output"]["loudness"];
    const TWavLayout ml = WavLayout(TTempDir::Read(measured));
    ASSERT_GE(ml.Bodies.size(), 3u);
    const std::vector<int> fields = LoudnessFields(ml.Bodies[2]);
    const char* names[] = {"integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs",
                           "max_short_term_lufs"};
    // The record states tenths, the bext hundredths.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(fields[i], 100 * out[names[i]].get<double>(), 5.0) << names[i];
}

// A master that flac made with --keep-foreign-metadata decodes to a FLAC
// whose restored WAV carries our line and no PEAK: its chunks are read as
// chunks, not copied stale.
TEST(KalvoDecodeArchive, FlacKeptChunksAreMadeTrue) {
    if (!HaveTool("flac"))
        GTEST_SKIP() << "flac (installed by scripts/setup.sh) makes the master";
    TTempDir dir;
    const TArchiveWav w = ArchiveWav();
    const std::string in = dir.Write("bwf.wav", FileOf(w));
    const std::string master = dir.File("master.flac"), out = dir.File("master_dec.flac");
    ASSERT_EQ(Shell("flac -s --keep-foreign-metadata -o " + Quoted(master) + " " + Quoted(in)).Exit,
              0);
    const TProcess p = Decode({"-m", "ii", "-l", "-6.5", master});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    const TBytes r = RestoredByFlac(dir, out);
    const TWavLayout rl = WavLayout(r);
    EXPECT_EQ(rl.Ids, (std::vector<std::string>{"fmt ", "bext", "LIST", "iXML", "data", "cue "}));
    ASSERT_EQ(rl.Bodies.size(), 6u);
    EXPECT_EQ(HistoryLines(rl.Bodies[1]).back(),
              "A=PCM,F=44100,W=16,M=stereo,T=Kalvo Audio Decoder " + ProgramVersion() +
                  "; HighCom II decode; reference level -6.5 dB");
    EXPECT_EQ(rl.Bodies[2], w.List);
    // The audio is the decode of the WAV.
    ASSERT_EQ(Decode({"-m", "ii", "-l", "-6.5", "-o", dir.File("ref.wav"), in}).Exit, 0);
    EXPECT_EQ(DataOf(r), DataOf(TTempDir::Read(dir.File("ref.wav"))));
}

// "-" reads a WAV stream from standard input: a stream whose header states
// its size gives the bytes of the file decode even into a pipe; one of
// unknown size gives a stream of unknown size; both feed sox.
TEST(KalvoDecodeArchive, StandardInputToStandardOutput) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 2, 16, false, 0.4);
    const std::string in = dir.Write("in.wav", wav);
    ASSERT_EQ(Decode({"-o", dir.File("ref.wav"), in}).Exit, 0);
    const TBytes ref = TTempDir::Read(dir.File("ref.wav"));
    TBytes streamed = wav;
    Put32At(streamed, 4, 0xFFFFFFFF);
    Put32At(streamed, 40, 0xFFFFFFFF);
    const struct {
        const char* Name;
        TBytes Input;
        bool SizesKnown;
    } cases[] = {{"sized", wav, true}, {"streamed", streamed, false}};
    for (const auto& c : cases) {
        const std::string bytes(c.Input.begin(), c.Input.end());
        const std::string report = dir.File(std::string(c.Name) + ".jsonl");
        const TProcess p = Decode({"--report", report, "-", "-o", "-"}, {.Stdin = &bytes});
        ASSERT_EQ(p.Exit, 0) << c.Name << ": " << p.Err;
        EXPECT_TRUE(Contains(p.Err, "standard input -> standard output: Done")) << p.Err;
        const TBytes out(p.Out.begin(), p.Out.end());
        EXPECT_EQ(DataOf(out), DataOf(ref)) << c.Name;
        if (c.SizesKnown) {
            EXPECT_TRUE(out == ref) << "a sized stream gives the file decode's bytes";
        } else {
            EXPECT_EQ(WavLayout(out).RiffSize, 0xFFFFFFFFu);
            EXPECT_EQ(WavLayout(out).DataSize, 0xFFFFFFFFu);
        }
        const TJson r = OnlyRecord(report);
        EXPECT_EQ(r["input"]["path"], "-");
        EXPECT_EQ(r["output"]["path"], "-");
        EXPECT_EQ(r["input"]["audio_md5"], Md5sum(dir, DataOf(wav)));
        EXPECT_EQ(r["output"]["audio_md5"], Md5sum(dir, DataOf(ref)));

        const TProcess toFile = Decode({"-f", "-", "-o", dir.File("file.wav")}, {.Stdin = &bytes});
        ASSERT_EQ(toFile.Exit, 0) << toFile.Err;
        EXPECT_TRUE(TTempDir::Read(dir.File("file.wav")) == ref) << c.Name;

        if (HaveTool("sox")) {
            const std::string file = dir.Write(std::string(c.Name) + ".in", c.Input);
            const std::string out = dir.File(std::string(c.Name) + "_sox.wav");
            const TProcess pipe = Shell("cat " + Quoted(file) + " | " + KALVO_DECODE_EXE +
                                        " -q - -o - | sox -t wav - " + Quoted(out));
            ASSERT_EQ(pipe.Exit, 0) << pipe.Err;
            EXPECT_EQ(DataOf(TTempDir::Read(out)), DataOf(ref)) << c.Name;
        }
    }
}

} // namespace
