#include "Calibration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ToneWindow.h"
#include "highcomcalc.h"

namespace {

// Lengths of the pieces between two readings, in turn.
constexpr uint32_t ReadingSteps[] = {53, 59, 61, 67, 71, 73, 79, 83};
constexpr int MaxEngineRuns = 40;
// The first guess of a search, the middle of the slider.
constexpr double FirstGuessDb = -10.0;
// A first look at the level runs on the stretch's first ProbeSeconds.
constexpr double ProbeSeconds = SettleSeconds + 1.0;

bool SupportedRate(uint32_t Rate) {
    return Rate == 44100 || Rate == 48000 || Rate == 96000;
}

// A stretch too short to settle is read over its second half.
size_t SettleFrames(size_t Frames, uint32_t Rate) {
    return std::min(SecondsToFrames(SettleSeconds, Rate), Frames / 2);
}

// One engine, configured afresh for every run over a channel.
class TReadingRun {
public:
    TReadingRun(uint32_t Rate, TDecodeMode Mode)
        : FRate(Rate), FMode(Mode), FOut(THighComCalc::BlockLength(static_cast<int32_t>(Rate))) {}

    double Reading(std::span<const double> X, double LevelDb) {
        FEngine.Configure(static_cast<int32_t>(FRate), 1, ModeValue(FMode));
        FEngine.SetLevel(LevelDb);
        const size_t settle = SettleFrames(X.size(), FRate);
        double sum = 0.0;
        size_t readings = 0, pos = 0, step = 0;
        while (pos < X.size()) {
            const auto n =
                static_cast<uint32_t>(std::min<size_t>(ReadingSteps[step], X.size() - pos));
            step = (step + 1) % std::size(ReadingSteps);
            FEngine.Process(X.data() + pos, nullptr, FOut.data(), nullptr, n);
            pos += n;
            if (pos > settle) {
                sum += FEngine.Rectifier(0).GainDb();
                ++readings;
            }
        }
        ++FRuns;
        return sum / static_cast<double>(readings) - BandOneOffsetDb(FMode);
    }

    int Runs() const { return FRuns; }

private:
    uint32_t FRate;
    TDecodeMode FMode;
    THighComCalc FEngine;
    std::vector<double> FOut;
    int FRuns = 0;
};

// The level at which the settled reading of X meets Target, from Guess.
TChannelLevel SolveLevel(TReadingRun& Run, std::span<const double> X, double Target, double Guess) {
    TChannelLevel r;
    // The reading is above the target at Below and under it at Above.
    double below = NAN, fBelow = 0.0, above = NAN, fAbove = 0.0;
    int lastMoved = 0; // +1 Below, -1 Above: Illinois halves the end that stays twice
    double level = std::clamp(Guess, SearchMinDb, SearchMaxDb);
    for (int i = 0; i < MaxEngineRuns; ++i) {
        const double reading = Run.Reading(X, level);
        const double f = reading - Target;
        r.ExactDb = level;
        r.ReadingDb = reading;
        if (std::fabs(f) <= ReadingToleranceDb) {
            r.Found = true;
            break;
        }
        if (f > 0.0) {
            if (lastMoved == 1)
                fAbove /= 2.0;
            below = level;
            fBelow = f;
            lastMoved = 1;
        } else {
            if (lastMoved == -1)
                fBelow /= 2.0;
            above = level;
            fAbove = f;
            lastMoved = -1;
        }
        double next;
        if (!std::isnan(below) && !std::isnan(above)) {
            if (above - below <= 1e-6) {
                // The reading jumps over the target here: as near as it gets.
                r.Found = true;
                break;
            }
            next = below + (above - below) * fBelow / (fBelow - fAbove);
            if (!(next > below && next < above))
                next = 0.5 * (below + above);
        } else {
            // Only one side known yet: the reading falls by about 1 dB per dB.
            next = std::clamp(level + f, SearchMinDb, SearchMaxDb);
            if (next == level) {
                r.Range = f > 0.0 ? TLevelRange::Above : TLevelRange::Below;
                break;
            }
        }
        level = next;
    }
    if (r.Found) {
        r.GridDb = SliderGrid(r.ExactDb);
        r.Range = SliderRange(r.GridDb);
    }
    return r;
}

double MeanSquareDb(std::span<const double> X) {
    double s = 0.0;
    for (const double x : X)
        s += x * x;
    return X.empty() || s == 0.0 ? -200.0 : 10.0 * std::log10(s / static_cast<double>(X.size()));
}

std::string Subject(uint32_t Channels, int Channel) {
    return Channels < 2 ? "The tone" : "The " + std::string(ChannelName(Channel)) + " channel";
}

} // namespace

double BandOneOffsetDb(TDecodeMode Mode) {
    return Mode == TDecodeMode::Two ? THighComCalc::BandOneMeterOffsetDb
                                    : THighComCalc::SingleBandMeterOffsetDb;
}

double SliderGrid(double Db) {
    const double g = std::round(Db / SliderStepDb) * SliderStepDb;
    return g == 0.0 ? 0.0 : g;
}

TLevelRange SliderRange(double GridDb) {
    // Half a step of slack: the grid's tenths are not exact in binary.
    if (GridDb < SliderMinDb - SliderStepDb / 2)
        return TLevelRange::Below;
    if (GridDb > SliderMaxDb + SliderStepDb / 2)
        return TLevelRange::Above;
    return TLevelRange::Inside;
}

double SettledReading(std::span<const double> Channel, uint32_t Rate, TDecodeMode Mode,
                      double LevelDb) {
    if (Channel.empty())
        return NAN;
    TReadingRun run(Rate, Mode);
    return run.Reading(Channel, LevelDb);
}

TCalibration Calibrate(const TSignalView& Stretch, TDecodeMode Mode, double TargetDb) {
    TCalibration c;
    c.Mode = Mode;
    c.TargetDb = TargetDb;
    c.Channels = Stretch.Channels;
    if (Stretch.Channels != 1 && Stretch.Channels != 2) {
        c.Error = "Only 1 or 2 channels can be calibrated";
        return c;
    }
    if (!SupportedRate(Stretch.Rate)) {
        c.Error = "Not supported sampling rate: " + std::to_string(Stretch.Rate) +
                  " Hz (44100, 48000 and 96000 Hz are accepted)";
        return c;
    }
    const size_t frames = Stretch.Frames();
    if (frames == 0 || (Stretch.Channels == 2 && Stretch.Samples[1].size() != frames)) {
        c.Error = frames == 0 ? "The stretch holds no samples"
                              : "The channels of the stretch differ in length";
        return c;
    }
    if (static_cast<double>(frames) < MinStretchSeconds * Stretch.Rate)
        c.Warnings.push_back(
            {TWarningKind::StretchTooShort, -1,
             "The stretch is " + Decimal1(static_cast<double>(frames) / Stretch.Rate) +
                 " s long; the detector needs " + Decimal1(SettleSeconds) + " s to settle and " +
                 Decimal1(MinReadSeconds) + " s more to be read"});

    TReadingRun run(Stretch.Rate, Mode);
    for (int ch = 0; ch < static_cast<int>(Stretch.Channels); ++ch) {
        const std::span<const double> x = Stretch.Samples[ch];
        const int runsBefore = run.Runs();
        double guess = FirstGuessDb;
        if (ch == 1 && c.Channel[0].Found) {
            // The right channel's level is the left one's, moved by their difference.
            guess = c.Channel[0].ExactDb + MeanSquareDb(x) - MeanSquareDb(Stretch.Samples[0]);
        } else if (const size_t probe = SecondsToFrames(ProbeSeconds, Stretch.Rate);
                   2 * probe < frames) {
            guess += run.Reading(x.first(probe), guess) - TargetDb;
        }
        c.Channel[ch] = SolveLevel(run, x, TargetDb, guess);
        c.Channel[ch].EngineRuns = run.Runs() - runsBefore;
    }

    double sum = 0.0;
    int found = 0;
    for (int ch = 0; ch < static_cast<int>(Stretch.Channels); ++ch) {
        const TChannelLevel& l = c.Channel[ch];
        const std::string who = Subject(Stretch.Channels, ch);
        if (l.Found) {
            sum += l.ExactDb;
            ++found;
            if (l.Range != TLevelRange::Inside)
                c.Warnings.push_back(
                    {TWarningKind::LevelOutOfRange, ch,
                     who + " needs a level of " + SignedDb(l.GridDb) + " dB, " +
                         (l.Range == TLevelRange::Above ? "above the slider's highest, 0.0 dB"
                                                        : "below the slider's lowest, -20.0 dB")});
        } else {
            c.Warnings.push_back({TWarningKind::TargetUnreachable, ch,
                                  who + "'s reading cannot reach " + SignedDb(TargetDb) +
                                      " dB at any level from " + SignedDb(SearchMinDb) + " to " +
                                      SignedDb(SearchMaxDb) + " dB: the tone is " +
                                      (l.Range == TLevelRange::Above ? "too loud" : "too quiet") +
                                      " for the detector"});
        }
    }
    if (found > 0) {
        c.SharedFound = true;
        c.SharedDb = SliderGrid(sum / found);
        c.SharedRange = SliderRange(c.SharedDb);
    }
    c.PerChannel = Stretch.Channels == 2 && c.Channel[0].Found && c.Channel[1].Found &&
                   std::fabs(c.Channel[0].ExactDb - c.Channel[1].ExactDb) > PerChannelDb;
    return c;
}
