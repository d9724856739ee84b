#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "Process.h"
#include "RunFixtures.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "programme.h"

namespace {

TProcess Decode(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_DECODE_EXE, Args);
}

// "FILE: HighCom II, reference level -9.6 dB" -> -9.6; NaN when the line is
// not there.
double ReportedLevel(const std::string& Out, const std::string& File) {
    const size_t line = Out.find(File + ": ");
    const size_t end = Out.find('\n', line);
    const std::string head = ", reference level ";
    const size_t at = Out.find(head, line);
    return line == std::string::npos || at > end
               ? std::nan("")
               : std::strtod(Out.c_str() + at + head.size(), nullptr);
}

// Tapes as an archive gets them: a 1 kHz line-up tone, then programme, all
// through the compander (made by kalvo-encode), or the tone recorded flat 6 dB
// under the reference before the encoded programme; one tape made with its
// channels 1.5 dB apart. --calibrate finds the level each tape was made at,
// the report says by which rule, and --level tone then decodes the tape back
// into what was recorded (a level 2 dB off leaves a difference near -30 dBFS).
TEST(KalvoDecodeTone, FindsTheLevelTheTapeWasMadeAt) {
    TTempDir dir;
    const uint32_t rate = 48000;
    const TProgramme p = MakeProgramme(rate, 3.0, 11);
    const struct {
        const char* Name;
        const char* Mode;
        double Left, Right;   // the levels the tape was made at
        const char* Recorded; // how the tone went onto the tape
        double ToneLevel;     // the tone against the reference
        std::string Says;     // in the report
    } cases[] = {
        {"later", "later", -7.3, -7.3, "encoded", 0.0, "reference level -7.3 dB"},
        {"apart", "ii", -12.0, -13.5, "encoded", 0.0, "--level -12.0,-13.5 sets each"},
        {"flat", "early", -9.4, -9.4, "flat", -6.0, "tone recorded flat at -6.0 dB"},
    };
    for (const auto& c : cases) {
        const std::string name = c.Name;
        const bool flat = std::string(c.Recorded) == "flat";
        std::vector<double> toneL = SineTone(rate, 1000.0, c.Left + c.ToneLevel, 6.0);
        std::vector<double> toneR = SineTone(rate, 1000.0, c.Right + c.ToneLevel, 6.0);
        // A pause after the tone, as on a tape, lets the decoder's state after
        // a flat tone meet the encoder's before the programme starts.
        const std::vector<double> pause = Silence(rate, 1.0);
        std::vector<double> left = toneL, right = toneR;
        for (const auto* part : {&pause, &p.Left})
            left.insert(left.end(), part->begin(), part->end());
        for (const auto* part : {&pause, &p.Right})
            right.insert(right.end(), part->begin(), part->end());
        const std::string original =
            dir.Write(name + ".wav",
                      SignalWavBytes(PcmFormat(rate, 2, 32, TSampleEncoding::Float), left, right));
        char levels[32];
        std::snprintf(levels, sizeof levels, "%.1f,%.1f", c.Left, c.Right);
        const std::string tape = dir.File(name + "_tape.wav");
        const TProcess enc =
            RunProgram(KALVO_ENCODE_EXE, {"-m", c.Mode, "-l", levels, "-o", tape, original});
        ASSERT_EQ(enc.Exit, 0) << enc.Err;
        if (flat) {
            // The tone as it was, then the encoded programme.
            std::vector<double> e = FloatSamples(TTempDir::Read(tape));
            for (size_t i = 0; i < toneL.size(); ++i) {
                e[2 * i] = toneL[i];
                e[2 * i + 1] = toneR[i];
            }
            std::vector<double> el(e.size() / 2), er(e.size() / 2);
            for (size_t i = 0; i < el.size(); ++i) {
                el[i] = e[2 * i];
                er[i] = e[2 * i + 1];
            }
            dir.Write(name + "_tape.wav",
                      SignalWavBytes(PcmFormat(rate, 2, 32, TSampleEncoding::Float), el, er));
        }
        const std::vector<std::string> rule = {"-m",       c.Mode,         "--tone-recorded",
                                               c.Recorded, "--tone-level", flat ? "-6" : "0"};
        std::vector<std::string> args = rule;
        args.insert(args.begin(), "--calibrate");
        args.push_back(tape);
        const TProcess cal = Decode(args);
        ASSERT_EQ(cal.Exit, 0) << cal.Err;
        EXPECT_TRUE(Contains(cal.Out, c.Says)) << cal.Out;
        EXPECT_NEAR(ReportedLevel(cal.Out, tape), (c.Left + c.Right) / 2, 0.051) << cal.Out;

        const std::string decoded = dir.File(name + "_dec.wav");
        args = rule;
        args.insert(args.end(), {"--level", "tone", "-o", decoded, tape});
        const TProcess dec = Decode(args);
        ASSERT_EQ(dec.Exit, 0) << dec.Err;
        EXPECT_TRUE(Contains(dec.Out, "from the tone")) << dec.Out;
        // The programme comes back as it was recorded, to float storage.
        const std::vector<double> x = FloatSamples(TTempDir::Read(original));
        const std::vector<double> y = FloatSamples(TTempDir::Read(decoded));
        ASSERT_EQ(x.size(), y.size());
        double worst = 0.0;
        for (size_t i = 2 * (toneL.size() + pause.size()); i < x.size(); ++i)
            worst = std::max(worst, std::fabs(y[i] - x[i]));
        EXPECT_LT(worst, 1e-3) << c.Name;
    }
}

// A level holds for one variant only: the report names the variant it was
// found for on its first line and on every line with a level, whether -m
// chose it or not, so that a tape of another variant is not decoded at a
// level that is wrong for it.
TEST(KalvoDecodeTone, EveryLevelNamesItsVariant) {
    TTempDir dir;
    const uint32_t rate = 48000;
    const std::string original =
        dir.Write("tone.wav", SignalWavBytes(PcmFormat(rate, 2, 32, TSampleEncoding::Float),
                                             SineTone(rate, 1000.0, -6.5, 5.0),
                                             SineTone(rate, 1000.0, -8.0, 5.0)));
    const std::string tape = dir.File("tape.wav");
    const TProcess enc =
        RunProgram(KALVO_ENCODE_EXE, {"-m", "ii", "-l", "-6.5,-8.0", "-o", tape, original});
    ASSERT_EQ(enc.Exit, 0) << enc.Err;
    const struct {
        std::vector<std::string> Mode;
        std::string Words, Name;
    } cases[] = {
        {{}, "HighCom (later version)", "later"},
        {{"-m", "early"}, "HighCom (early version)", "early"},
        {{"-m", "ii"}, "HighCom II", "ii"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.Mode;
        args.insert(args.begin(), "--calibrate");
        args.push_back(tape);
        const TProcess cal = Decode(args);
        ASSERT_EQ(cal.Exit, 0) << cal.Err;
        std::istringstream lines(cal.Out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line.rfind(tape + ": " + c.Words + ", reference level ", 0), 0u) << cal.Out;
        int levelLines = 0;
        while (std::getline(lines, line)) {
            if (!Contains(line, "dB exactly"))
                continue;
            ++levelLines;
            EXPECT_TRUE(Contains(line, ": " + c.Words + ", level ")) << line;
        }
        EXPECT_EQ(levelLines, 2) << cal.Out;
        EXPECT_TRUE(Contains(cal.Out, "-m " + c.Name + " --level ")) << cal.Out;
    }
    const TProcess ii = Decode({"--calibrate", "-m", "ii", tape});
    EXPECT_NEAR(ReportedLevel(ii.Out, tape), -7.25, 0.051) << ii.Out;
    EXPECT_TRUE(Contains(ii.Out, "  left: HighCom II, level -6.50 dB exactly")) << ii.Out;
    EXPECT_TRUE(Contains(ii.Out, "-m ii --level -6.5,-8.0 sets each")) << ii.Out;
}

// No level is ever guessed: a file without a usable tone is refused, and
// calibrating it fails with its reason on the script-readable line.
TEST(KalvoDecodeTone, NoToneIsNoLevel) {
    TTempDir dir;
    const TProgramme p = MakeProgramme(44100, 4.0, 3);
    const std::string prog =
        dir.Write("prog.wav", SignalWavBytes(PcmFormat(44100, 2, 16), p.Left, p.Right));
    const TProcess cal = Decode({"--calibrate", prog});
    EXPECT_EQ(cal.Exit, 1);
    EXPECT_TRUE(Contains(cal.Out, prog + ": HighCom (later version), no reference level (no steady "
                                         "tone found)"))
        << cal.Out;
    const TProcess dec = Decode({"--level", "tone", prog});
    EXPECT_EQ(dec.Exit, 1);
    EXPECT_TRUE(Contains(dec.Err, "No usable line-up tone (no steady tone found): " + prog))
        << dec.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("prog_dec.wav")));

    // A tone so loud that its level lies above the slider is not clamped.
    const std::vector<double> loud = SineTone(44100, 1000.0, -0.5, 4.0);
    const std::string hot = dir.Write("hot.wav", SignalWavBytes(PcmFormat(44100, 1, 16), loud));
    const TProcess high =
        Decode({"--calibrate", "--tone-recorded", "flat", "--tone-level", "-12", hot});
    EXPECT_EQ(high.Exit, 1);
    EXPECT_TRUE(Contains(high.Out, "outside -20.0 .. 0.0 dB")) << high.Out;
}

TEST(KalvoDecodeTone, UsageErrors) {
    TTempDir dir;
    const std::string in =
        dir.Write("t.wav", SignalWavBytes(PcmFormat(44100, 1, 16), SineTone(44100, 1000, -10, 3)));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tone", "2", in},
                                                 {"--calibrate", "--tone", "1:75", in},
                                                 {"--calibrate", "--tone", "2+0", in},
                                                 {"--calibrate", "-o", dir.File("x.wav"), in},
                                                 {"--level", "-5,", in},
                                                 {"--level", "-5,-25", in},
                                                 {"--level", "-5,-6,-7", in},
                                                 {"--calibrate", "--tone-level", "99", in},
                                                 {"--calibrate", "--tone-level", "nan", in},
                                                 {"--calibrate", "--target", "0", in}}) {
        const TProcess p = Decode(args);
        EXPECT_EQ(p.Exit, 2) << args[1];
        EXPECT_FALSE(p.Err.empty());
    }
    EXPECT_EQ(RunProgram(KALVO_ENCODE_EXE, {"--level", "tone", in}).Exit, 2);
    EXPECT_EQ(RunProgram(KALVO_ENCODE_EXE, {"--calibrate", in}).Exit, 2);
    const TProcess given = Decode({"--calibrate", "--tone", "0:01+1.5", in});
    EXPECT_EQ(given.Exit, 0) << given.Err;
    EXPECT_TRUE(Contains(given.Out, "measured at 0:01.0 for 1.5 s")) << given.Out;
    // A given stretch is read once, so standard input will do.
    const TBytes wav = TTempDir::Read(in);
    const std::string bytes(wav.begin(), wav.end());
    const TProcess piped =
        RunProgram(KALVO_DECODE_EXE, {"--calibrate", "--tone", "0:01+1.5", "-"}, {.Stdin = &bytes});
    EXPECT_EQ(piped.Exit, 0) << piped.Err;
    ASSERT_EQ(given.Out.rfind(in + ": ", 0), 0u) << given.Out;
    EXPECT_EQ(piped.Out, "standard input: " + given.Out.substr(in.size() + 2));
}

} // namespace
