#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Process.h"
#include "SignalWav.h"
#include "TestSignal.h"
#include "programme.h"

namespace {

TProcess Decode(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_DECODE_EXE, Args);
}

// The rows of a meter CSV after the header, split into cells.
std::vector<std::vector<std::string>> CsvRows(const std::string& Path) {
    std::istringstream lines(Slurp(Path));
    std::string line;
    std::getline(lines, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// "FILE: reference level -9.6 dB" -> -9.6; NaN when the line is not there.
double ReportedLevel(const std::string& Out, const std::string& File) {
    const std::string head = File + ": reference level ";
    const size_t at = Out.find(head);
    return at == std::string::npos ? std::nan("")
                                   : std::strtod(Out.c_str() + at + head.size(), nullptr);
}

// The level from a file's tone, printed for scripts, is the one --level tone
// decodes at, and the meter then reads the target once the detector has
// settled; with unequal channels each gets its own level.
TEST(KalvoDecodeTone, CalibratesAndDecodesAtTheToneLevel) {
    TTempDir dir;
    const std::vector<double> left = SineTone(48000, 1000.0, -12.0, 6.0);
    const std::vector<double> right = SineTone(48000, 1000.0, -13.5, 6.0);
    struct {
        const char* Name;
        std::vector<double> Right;
        const char* Mode;
        const char* Target;
    } cases[] = {{"equal.wav", left, "later", "0"},
                 {"apart.wav", right, "ii", "0"},
                 {"target.wav", left, "early", "2.5"}};
    for (const auto& c : cases) {
        const std::string in =
            dir.Write(c.Name, SignalWavBytes({48000, 2, 24, false}, left, c.Right));
        const TProcess cal = Decode({"--calibrate", "-m", c.Mode, "--target", c.Target, in});
        ASSERT_EQ(cal.Exit, 0) << cal.Err;
        const double shared = ReportedLevel(cal.Out, in);
        ASSERT_FALSE(std::isnan(shared)) << cal.Out;
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(c.Name, 5) + "_dec.wav")));

        const std::string csv = dir.File("m.csv");
        const TProcess dec = Decode(
            {"-f", "--level", "tone", "-m", c.Mode, "--target", c.Target, "--meters", csv, in});
        ASSERT_EQ(dec.Exit, 0) << dec.Err;
        EXPECT_TRUE(Contains(dec.Out, "from the tone")) << dec.Out;
        const auto rows = CsvRows(csv);
        ASSERT_EQ(rows.size(), 60u);
        const double levelLeft = std::stod(rows[0][6]), levelRight = std::stod(rows[0][7]);
        const double target = std::stod(c.Target);
        if (&c.Right == &cases[1].Right) {
            // 1.5 dB quieter on the right: a level of its own, about 1.5 dB lower.
            EXPECT_TRUE(Contains(cal.Out, "--level ")) << cal.Out;
            EXPECT_NEAR(levelLeft - levelRight, 1.5, 0.15);
            EXPECT_NEAR(shared, (levelLeft + levelRight) / 2, 0.11);
        } else {
            EXPECT_EQ(levelLeft, shared);
            EXPECT_EQ(levelRight, shared);
        }
        // Band 1 of each channel reads the target after the first second,
        // within the 0.1 dB grid's reach and the meter's rounding.
        for (size_t r = 10; r < rows.size(); ++r) {
            EXPECT_NEAR(std::stod(rows[r][2]), target, 0.25) << c.Name << " row " << r;
            EXPECT_NEAR(std::stod(rows[r][4]), target, 0.25) << c.Name << " row " << r;
        }
    }
}

// No level is ever guessed: a file without a usable tone is refused, and
// calibrating it fails with its reason on the script-readable line.
TEST(KalvoDecodeTone, NoToneIsNoLevel) {
    TTempDir dir;
    const TProgramme p = MakeProgramme(44100, 4.0, 3);
    const std::string prog =
        dir.Write("prog.wav", SignalWavBytes({44100, 2, 16, false}, p.Left, p.Right));
    const TProcess cal = Decode({"--calibrate", prog});
    EXPECT_EQ(cal.Exit, 1);
    EXPECT_TRUE(Contains(cal.Out, prog + ": no reference level (no steady tone found)")) << cal.Out;
    const TProcess dec = Decode({"--level", "tone", prog});
    EXPECT_EQ(dec.Exit, 1);
    EXPECT_TRUE(Contains(dec.Err, "No usable line-up tone (no steady tone found): " + prog))
        << dec.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("prog_dec.wav")));

    // A tone so loud that its level lies above the slider is not clamped.
    const std::vector<double> loud = SineTone(44100, 1000.0, -0.5, 4.0);
    const std::string hot = dir.Write("hot.wav", SignalWavBytes({44100, 1, 16, false}, loud));
    const TProcess high = Decode({"--calibrate", "--target", "-10", hot});
    EXPECT_EQ(high.Exit, 1);
    EXPECT_TRUE(Contains(high.Out, "outside -20.0 .. 0.0 dB")) << high.Out;
}

TEST(KalvoDecodeTone, UsageErrors) {
    TTempDir dir;
    const std::string in =
        dir.Write("t.wav", SignalWavBytes({44100, 1, 16, false}, SineTone(44100, 1000, -10, 3)));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tone", "2", in},
                                                 {"--calibrate", "--tone", "1:75", in},
                                                 {"--calibrate", "--tone", "2+0", in},
                                                 {"--calibrate", "-o", dir.File("x.wav"), in},
                                                 {"--level", "-5,", in},
                                                 {"--level", "-5,-25", in},
                                                 {"--level", "-5,-6,-7", in},
                                                 {"--calibrate", "--target", "99", in}}) {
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
