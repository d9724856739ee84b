/*
 * Finds the reference level per channel from a line-up tone stretch. Calibrate first checks the
 * channels, rate and length. It then reads each channel's recorded sine peak. For a flat tone, the
 * level is that peak less the rule's offset. For an encoded tone, SolveLevel searches for the
 * level at which a mono decode returns the tone at the level plus the offset, starting from the
 * flat reading, a short probe decode or the left channel's result. One TDecodeRuns engine serves
 * all decodes: it is reconfigured for each one, counts the decodes and watches the stop flag.
 * Warnings are gathered afterwards, and the found levels are averaged onto the slider grid.
 */
#include "Calibration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "FormatCheck.h"
#include "ToneWindow.h"
#include "coefftable.h"
#include "highcomcalc.h"

namespace {

// This caps the decodes of one SolveLevel. Using them all up without meeting the tolerance leaves
// Found false.
constexpr int MaxEngineRuns = 40;
// A first look at the level runs on the stretch's first ProbeSeconds.
constexpr double ProbeSeconds = SettleSeconds + 1.0;

// A stretch too short to settle is read over its second half.
size_t SettleFrames(size_t Frames, uint32_t Rate) {
    // Example: if the settle time comes to 24000 frames, a 30000-frame stretch is read from frame
    // 15000.
    return std::min(SecondsToFrames(SettleSeconds, Rate), Frames / 2);
}

double SinePeakDbfs(std::span<const double> X) {
    TPeriodPower p;
    p.Add(X.data(), X.size());
    return p.SinePeakDbfs();
}

// One engine, configured afresh for every decode of a channel.
class TDecodeRuns {
public:
    // FOut holds one engine block, and Peak decodes X in chunks of that size.
    TDecodeRuns(uint32_t Rate, TDecodeMode Mode, const std::atomic<bool>* Stop)
        : FRate(Rate), FMode(Mode), FStop(Stop),
          FOut(THighComCalc::BlockLength(static_cast<int32_t>(Rate))) {}

    // The settled peak of X decoded at LevelDb; NaN when stopped.
    double Peak(std::span<const double> X, double LevelDb) {
        FEngine.Configure(static_cast<int32_t>(FRate), 1, ModeValue(FMode));
        FEngine.SetLevel(LevelDb);
        const size_t settle = SettleFrames(X.size(), FRate);
        TPeriodPower power;
        for (size_t pos = 0; pos < X.size();) {
            // The stop flag is checked before each chunk. A stopped decode returns NaN and is not
            // counted in Runs.
            if (Stopped())
                return NAN;
            const auto n = static_cast<uint32_t>(std::min<size_t>(FOut.size(), X.size() - pos));
            FEngine.Process(X.data() + pos, nullptr, FOut.data(), nullptr, n);
            // from is the part of this chunk still inside the settle time. Example: with settle
            // 15000, a 1024-frame chunk at 14336 skips 664 frames and reads 360. Later chunks are
            // read whole.
            const size_t from = pos < settle ? std::min<size_t>(settle - pos, n) : 0;
            power.Add(FOut.data() + from, n - from);
            pos += n;
        }
        ++FRuns;
        return power.SinePeakDbfs();
    }

    bool Stopped() const { return FStop && FStop->load(std::memory_order_relaxed); }
    int Runs() const { return FRuns; }

private:
    uint32_t FRate;
    TDecodeMode FMode;
    const std::atomic<bool>* FStop;
    THighComCalc FEngine;
    std::vector<double> FOut;
    int FRuns = 0;
};

// The level at which X decodes to a peak of the level plus Offset, from Guess.
TChannelLevel SolveLevel(TDecodeRuns& Run, std::span<const double> X, double Offset, double Guess) {
    TChannelLevel r;
    // The peak is above its aim at Below and under it at Above.
    double below = NAN, fBelow = 0.0, above = NAN, fAbove = 0.0;
    int lastMoved = 0; // +1 Below, -1 Above: Illinois halves the end that stays twice
    // A guess outside SearchMinDb..SearchMaxDb is pulled to the nearer end.
    double level = std::clamp(Guess, SearchMinDb, SearchMaxDb);
    for (int i = 0; i < MaxEngineRuns; ++i) {
        const double peak = Run.Peak(X, level);
        if (std::isnan(peak))
            return r;
        // A positive f means the decoded peak is too high for this level. Because the difference
        // falls as the level rises, the answer lies above, so this level becomes the Below end.
        const double f = peak - level - Offset;
        r.ExactDb = level;
        r.PeakDb = peak;
        // r keeps the last level and peak even when no answer is found.
        if (std::fabs(f) <= PeakToleranceDb) {
            r.Found = true;
            break;
        }
        if (f > 0.0) {
            // When the same end moves twice in a row, the kept value at the other end is halved.
            // This stops false position from creeping toward the answer from one side only.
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
            // A bracket narrower than 1e-6 dB is accepted as found even though the miss exceeds
            // PeakToleranceDb.
            if (above - below <= 1e-6) {
                // The peak jumps over its aim here: as near as it gets.
                r.Found = true;
                break;
            }
            // Example: below −10 with f +2 and above −6 with f −1 gives −10 + 4·2/3 = −7.33.
            next = below + (above - below) * fBelow / (fBelow - fAbove);
            // If rounding puts the estimate on or outside an end, the bracket is halved instead.
            if (!(next > below && next < above))
                next = 0.5 * (below + above);
        } else {
            // One side known: the difference falls by 1 to 2 dB per dB, so a
            // step of f lands on the aim or past it, which brackets it.
            next = std::clamp(level + f, SearchMinDb, SearchMaxDb);
            // next can equal level only when clamping holds it at a search end. The aim then lies
            // beyond the search range, on the side shown by f's sign.
            if (next == level) {
                r.Range = f > 0.0 ? TLevelRange::Above : TLevelRange::Below;
                break;
            }
        }
        level = next;
    }
    // GridDb and Range are set only for a found level. Otherwise Range is what the search left.
    if (r.Found) {
        r.GridDb = SliderGrid(r.ExactDb);
        r.Range = SliderRange(r.GridDb);
    }
    return r;
}

// In mono the text speaks of the tone; in stereo it names the channel.
std::string Subject(uint32_t Channels, int Channel) {
    return Channels < 2 ? "The tone" : "The " + std::string(ChannelName(Channel)) + " channel";
}

uint64_t ClippedSamples(std::span<const double> X) {
    return static_cast<uint64_t>(
        std::count_if(X.begin(), X.end(), [](double x) { return std::fabs(x) >= ClipLevel; }));
}

} // namespace

// An unlisted value falls back to the first entry, the encoded recording.
const TToneRecordingInfo& ToneRecordingInfo(TToneRecording Recording) {
    for (const TToneRecordingInfo& r : ToneRecordings)
        if (r.Recording == Recording)
            return r;
    return ToneRecordings[0];
}

// Only an exact match of a Name gives a recording; any other text gives nullopt.
std::optional<TToneRecording> ToneRecordingByName(std::string_view Name) {
    for (const TToneRecordingInfo& r : ToneRecordings)
        if (r.Name == Name)
            return r.Recording;
    return std::nullopt;
}

double SliderGrid(double Db) {
    const double g = std::round(Db / SliderStepDb) * SliderStepDb;
    // This maps −0.0 to 0.0. For example, −0.04 rounds to −0 × 0.1, which would otherwise keep its
    // sign.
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

double DecodedPeakDb(std::span<const double> Channel, uint32_t Rate, TDecodeMode Mode,
                     double LevelDb) {
    // An empty channel gives NaN without building an engine. There is no stop flag here, so the
    // decode always runs through.
    if (Channel.empty())
        return NAN;
    TDecodeRuns run(Rate, Mode, nullptr);
    return run.Peak(Channel, LevelDb);
}

TCalibration Calibrate(const TSignalView& Stretch, TDecodeMode Mode, const TToneRule& Rule,
                       const std::atomic<bool>* Stop) {
    TCalibration c;
    c.Mode = Mode;
    c.Rule = Rule;
    c.Channels = Stretch.Channels;
    if (Stretch.Channels != 1 && Stretch.Channels != 2) {
        c.Error = "Only 1 or 2 channels can be calibrated";
        return c;
    }
    if (!IsDecodeRate(Stretch.Rate)) {
        c.Error = "Not supported sampling rate: " + std::to_string(Stretch.Rate) + " Hz (" +
                  AcceptedRatesText() + " are accepted)";
        return c;
    }
    const size_t frames = Stretch.Frames();
    if (frames == 0 || (Stretch.Channels == 2 && Stretch.Samples[1].size() != frames)) {
        c.Error = frames == 0 ? "The stretch holds no samples"
                              : "The channels of the stretch differ in length";
        return c;
    }
    const bool encoded = Rule.Recording == TToneRecording::Encoded;
    // A short stretch only draws a warning; the calibration still runs.
    if (encoded && static_cast<double>(frames) < MinStretchSeconds * Stretch.Rate)
        c.Warnings.push_back(
            {TWarningKind::StretchTooShort, -1,
             "The stretch is " + Decimal1(static_cast<double>(frames) / Stretch.Rate) +
                 " s long; the decoder needs " + Decimal1(SettleSeconds) + " s to settle and " +
                 Decimal1(MinReadSeconds) + " s more to be read"});

    // One engine serves both channels. Each channel's EngineRuns is the difference in Runs across
    // its search, probe included.
    TDecodeRuns run(Stretch.Rate, Mode, Stop);
    double recordedPeak[2] = {-200.0, -200.0};
    for (int ch = 0; ch < static_cast<int>(Stretch.Channels); ++ch) {
        const std::span<const double> x = Stretch.Samples[ch];
        recordedPeak[ch] = SinePeakDbfs(x);
        TChannelLevel& l = c.Channel[ch];
        // Under the floor there is no tone to read: no level, and no decodes.
        if (recordedPeak[ch] < ToneFloorDbfs) {
            l.Range = TLevelRange::Below;
            continue;
        }
        // Example: a flat tone with a −8 dBFS peak and an offset of −6 dB gives an exact level of
        // −2 dB.
        if (!encoded) {
            l.Found = true;
            l.PeakDb = recordedPeak[ch];
            l.ExactDb = recordedPeak[ch] - Rule.ToneLevelDb;
            l.GridDb = SliderGrid(l.ExactDb);
            l.Range = SliderRange(l.GridDb);
            continue;
        }
        const int runsBefore = run.Runs();
        // The flat reading is the first guess; the right channel's is the
        // left one's level, moved by their difference.
        double guess = recordedPeak[ch] - Rule.ToneLevelDb;
        if (ch == 1 && c.Channel[0].Found) {
            guess = c.Channel[0].ExactDb + recordedPeak[1] - recordedPeak[0];
        } else if (const size_t probe = SecondsToFrames(ProbeSeconds, Stretch.Rate);
                   2 * probe < frames) {
            // The step SolveLevel would take from there.
            const double peak = run.Peak(x.first(probe), guess);
            if (!std::isnan(peak))
                guess = peak - Rule.ToneLevelDb;
        }
        l = SolveLevel(run, x, Rule.ToneLevelDb, guess);
        l.EngineRuns = run.Runs() - runsBefore;
    }
    // A stop discards the levels and warnings gathered so far and returns only the mode, rule,
    // channels and error.
    if (run.Stopped()) {
        TCalibration stopped;
        stopped.Mode = Mode;
        stopped.Rule = Rule;
        stopped.Channels = Stretch.Channels;
        stopped.Stopped = true;
        stopped.Error = "Stopped before the level was found";
        return stopped;
    }

    double sum = 0.0;
    int found = 0;
    for (int ch = 0; ch < static_cast<int>(Stretch.Channels); ++ch) {
        const TChannelLevel& l = c.Channel[ch];
        const std::string who = Subject(Stretch.Channels, ch);
        if (encoded) {
            // Clipping while the detector settles (an encoded tone's onset
            // overshoots) is not in the part that is read.
            const size_t settle = SettleFrames(frames, Stretch.Rate);
            if (const uint64_t clipped = ClippedSamples(Stretch.Samples[ch].subspan(settle));
                clipped > 0)
                c.Warnings.push_back(
                    {TWarningKind::EncodedToneClips, ch,
                     who + " clips (" + std::to_string(clipped) +
                         (clipped == 1 ? " sample" : " samples") +
                         " at full scale): a clipped encoded tone does not decode back to its "
                         "level, so this level is not to be trusted"});
        }
        // Every found level counts toward the shared mean, even one outside the slider.
        if (l.Found) {
            sum += l.ExactDb;
            ++found;
            if (l.Range != TLevelRange::Inside)
                c.Warnings.push_back(
                    {TWarningKind::LevelOutOfRange, ch,
                     who + " needs a level of " + SignedDb(l.GridDb) + " dB, " +
                         (l.Range == TLevelRange::Above ? "above the slider's highest, 0.0 dB"
                                                        : "below the slider's lowest, -20.0 dB")});
        } else if (recordedPeak[ch] < ToneFloorDbfs) {
            c.Warnings.push_back({TWarningKind::LevelUnreachable, ch,
                                  who + " holds no tone (below " + SignedDb(ToneFloorDbfs) +
                                      " dBFS): it gives no level"});
        } else {
            c.Warnings.push_back({TWarningKind::LevelUnreachable, ch,
                                  who + " does not decode back to its level at any level from " +
                                      SignedDb(SearchMinDb) + " to " + SignedDb(SearchMaxDb) +
                                      " dB: the tone is " +
                                      (l.Range == TLevelRange::Above ? "too loud" : "too quiet") +
                                      " for the decoder"});
        }
    }
    // Example: levels of −6.03 and −6.41 give a mean of −6.22, which is −6.2 on the grid. Their
    // exact difference of 0.38 is over 0.3, so PerChannel is set.
    if (found > 0) {
        c.SharedFound = true;
        c.SharedDb = SliderGrid(sum / found);
        c.SharedRange = SliderRange(c.SharedDb);
    }
    c.PerChannel = Stretch.Channels == 2 && c.Channel[0].Found && c.Channel[1].Found &&
                   std::fabs(c.Channel[0].ExactDb - c.Channel[1].ExactDb) > PerChannelDb;
    return c;
}
