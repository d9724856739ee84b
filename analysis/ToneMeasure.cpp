/*
 * Measures a tone on one or two channels in 0.1 s windows from ToneWindow and turns the result
 * into warnings. MeasureFrames measures a frame range per channel and decides Found;
 * MeasureStretch first clamps seconds to the signal; FindTone scans the opening seconds with a
 * TToneScan, and SearchStretch turns its best run of windows into a frame range.
 * MeasurementWarnings derives the warnings from a finished measurement and the seconds searched,
 * and MeasureFrames and FindTone call it last so that they match the fields.
 */
#include "ToneMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ToneWindow.h"

// Only the first two channels are viewed; the spans point into Samples and hold only while those
// vectors are neither freed nor grown.
TSignalView TSignal::View() const {
    TSignalView v;
    v.Rate = Rate;
    v.Channels = Channels;
    for (uint32_t c = 0; c < Channels && c < 2; ++c)
        v.Samples[c] = Samples[c];
    return v;
}

namespace {

// The stretch's totals, and its 0.1 s windows for the spreads and the
// frequency. A last window shorter than half a window only adds to the totals.
TChannelTone MeasureChannel(std::span<const double> X, uint32_t Rate) {
    TChannelTone t;
    if (X.empty())
        return t;
    const size_t w = WindowFrames(Rate);
    double sumSquares = 0.0, peak = 0.0, cycles = 0.0, span = 0.0;
    size_t windows = 0, tonal = 0;
    double lowDb = std::numeric_limits<double>::infinity(), highDb = -lowDb;
    double lowHz = lowDb, highHz = -lowDb;
    // The RMS, the peak and the clipped samples take every window; the spreads and the frequency
    // take only the counted windows.
    for (size_t pos = 0; pos < X.size(); pos += w) {
        const size_t n = std::min(w, X.size() - pos);
        const TWindowTone win = MeasureWindow(X.data() + pos, n);
        sumSquares += win.SumSquares;
        peak = std::max(peak, win.Peak);
        t.ClippedSamples += win.Clipped;
        // At 48 kHz, a stretch of 10000 frames gives windows of 4800, 4800 and 400 frames, and the
        // last adds only to the totals; a stretch of 400 frames alone still counts as one window.
        if (2 * n < w && windows > 0)
            continue;
        ++windows;
        lowDb = std::min(lowDb, win.ToneRmsDbfs());
        highDb = std::max(highDb, win.ToneRmsDbfs());
        if (win.Tonal()) {
            ++tonal;
            // The frequency pools crossings and spans over all tonal windows instead of averaging
            // each window's frequency, so windows with longer spans weigh more.
            cycles += win.Crossings - 1;
            span += win.LastCrossing - win.FirstCrossing;
            lowHz = std::min(lowHz, win.FrequencyHz(Rate));
            highHz = std::max(highHz, win.FrequencyHz(Rate));
        }
    }
    t.RmsDbfs = Dbfs(std::sqrt(sumSquares / static_cast<double>(X.size())));
    t.PeakDbfs = Dbfs(peak);
    t.LevelSpreadDb = highDb - lowDb;
    // More than half the counted windows must be tonal: 6 of 10, not 5.
    t.Tone = 2 * tonal > windows;
    if (tonal > 0 && span > 0.0) {
        t.FrequencyHz = cycles / span * Rate;
        // The spread is the range of window frequencies in percent of the pooled frequency: 990 to
        // 1010 Hz around 1000 Hz is 2.0 %.
        t.FrequencySpread = (highHz - lowHz) / t.FrequencyHz * 100.0;
    }
    return t;
}

// " on the left channel", or nothing in mono.
std::string OnChannel(const TToneMeasurement& M, int Channel) {
    if (M.Channels < 2)
        return "";
    return " on the " + std::string(ChannelName(Channel)) + " channel";
}

} // namespace

// Two channels each holding a tone, at frequencies SameFrequency does not take as one.
bool TwoTones(const TToneMeasurement& M) {
    return M.Channels == 2 && M.Channel[0].Tone && M.Channel[1].Tone &&
           !SameFrequency(M.Channel[1].FrequencyHz, M.Channel[0].FrequencyHz);
}

// The range must lie inside the signal, since subspan does not clamp; MeasureStretch clamps it.
// Found needs a tone on at least one channel and not two different tones, and FrequencyHz is the
// mean over the channels with a tone.
TToneMeasurement MeasureFrames(const TSignalView& Signal, size_t StartFrame, size_t Frames) {
    TToneMeasurement m;
    m.Rate = Signal.Rate;
    m.Channels = Signal.Channels;
    m.StartFrame = StartFrame;
    m.Frames = Frames;
    double sumHz = 0.0;
    int tones = 0;
    for (uint32_t c = 0; c < Signal.Channels && c < 2; ++c) {
        m.Channel[c] = MeasureChannel(Signal.Samples[c].subspan(StartFrame, Frames), Signal.Rate);
        if (m.Channel[c].Tone) {
            sumHz += m.Channel[c].FrequencyHz;
            ++tones;
        }
    }
    m.Found = tones > 0 && !TwoTones(m);
    m.FrequencyHz = tones > 0 ? sumHz / tones : 0.0;
    m.Warnings = MeasurementWarnings(m, 0.0);
    return m;
}

// A start past the end becomes the end and the length 0: 12 s into a 10 s signal at 48 kHz
// measures 0 frames from frame 480000.
TToneMeasurement MeasureStretch(const TSignalView& Signal, double StartSeconds,
                                double LengthSeconds) {
    const size_t frames = Signal.Frames();
    const size_t start = std::min(SecondsToFrames(StartSeconds, Signal.Rate), frames);
    const size_t length = std::min(SecondsToFrames(LengthSeconds, Signal.Rate), frames - start);
    return MeasureFrames(Signal, start, length);
}

// The best run loses one window at each end: 52 windows from window 10 give 50 windows starting at
// window 11. Fewer than 3 windows leave nothing; the rest must last MinToneSeconds, and the
// stretch is cut to MaxStretchSeconds.
bool SearchStretch(const TToneScan& Scan, uint32_t Rate, size_t& StartFrame, size_t& Frames) {
    const size_t w = WindowFrames(Rate);
    StartFrame = 0;
    Frames = 0;
    if (Scan.BestWindows() < 3)
        return false;
    const size_t windows = Scan.BestWindows() - 2;
    if (static_cast<double>(windows * w) < MinToneSeconds * Rate)
        return false;
    StartFrame = (Scan.BestFirst() + 1) * w;
    Frames = std::min(windows * w, SecondsToFrames(MaxStretchSeconds, Rate));
    return true;
}

// Found is set from the search, overriding MeasureFrames' own test, and the warnings are made
// again with the seconds scanned.
TToneMeasurement FindTone(const TSignalView& Signal, double SearchSeconds) {
    const size_t frames = std::min(Signal.Frames(), SecondsToFrames(SearchSeconds, Signal.Rate));
    TToneScan scan(Signal.Rate, Signal.Channels);
    scan.Add(Signal.Samples[0].data(), Signal.Channels == 2 ? Signal.Samples[1].data() : nullptr,
             frames);
    size_t start = 0, length = 0;
    TToneMeasurement m;
    if (SearchStretch(scan, Signal.Rate, start, length)) {
        m = MeasureFrames(Signal, start, length);
        m.Found = true;
    } else {
        m.Rate = Signal.Rate;
        m.Channels = Signal.Channels;
    }
    m.Searched = true;
    m.Warnings = MeasurementWarnings(m, static_cast<double>(frames) / Signal.Rate);
    return m;
}

TSignalView StretchView(const TSignalView& Signal, const TToneMeasurement& Measurement) {
    TSignalView v = Signal;
    for (uint32_t c = 0; c < Signal.Channels && c < 2; ++c)
        v.Samples[c] = Signal.Samples[c].subspan(Measurement.StartFrame, Measurement.Frames);
    return v;
}

// Whole-signal warnings carry channel -1. A channel without a tone gets its own NoSteadyTone only
// when the measurement is Found, so a missing tone is not reported twice.
std::vector<TCalibrationWarning> MeasurementWarnings(const TToneMeasurement& M,
                                                     double SearchedSeconds) {
    std::vector<TCalibrationWarning> w;
    if (!M.Found) {
        if (M.Searched)
            w.push_back({TWarningKind::NoSteadyTone, -1,
                         "No steady tone of at least " + Decimal1(MinToneSeconds) +
                             " s in the first " + Decimal1(SearchedSeconds) + " s"});
        else
            w.push_back({TWarningKind::NoSteadyTone, -1,
                         "No steady tone in the stretch of " + Decimal1(M.LengthSeconds()) +
                             " s from " + Decimal1(M.StartSeconds()) + " s"});
    }
    if (TwoTones(M))
        w.push_back({TWarningKind::NoSteadyTone, -1,
                     "The channels hold different tones (" + Decimal1(M.Channel[0].FrequencyHz) +
                         " Hz left, " + Decimal1(M.Channel[1].FrequencyHz) +
                         " Hz right): a line-up tone has one frequency"});
    for (int c = 0; c < static_cast<int>(M.Channels) && c < 2; ++c) {
        const TChannelTone& t = M.Channel[c];
        if (M.Found && !t.Tone)
            w.push_back({TWarningKind::NoSteadyTone, c, "No steady tone" + OnChannel(M, c)});
        if (t.Clips())
            w.push_back({TWarningKind::ToneClips, c,
                         "The tone clips" + OnChannel(M, c) + ": " +
                             std::to_string(t.ClippedSamples) + " samples at full scale"});
        if (t.Tone &&
            (t.LevelSpreadDb > UnsteadyLevelDb || t.FrequencySpread > UnsteadyFrequencyPercent))
            w.push_back({TWarningKind::Unsteady, c,
                         "The tone" + OnChannel(M, c) + " is unsteady: its level varies by " +
                             Decimal1(t.LevelSpreadDb) + " dB and its frequency by " +
                             Decimal1(t.FrequencySpread) +
                             " % (a dropout, or more than one tone?)"});
    }
    if (M.Channels == 2 && M.Channel[0].Tone && M.Channel[1].Tone) {
        // Left -12.3 and right -10.9 dBFS differ by 1.4 dB, above the 1 dB threshold.
        const double d = std::fabs(M.Channel[0].RmsDbfs - M.Channel[1].RmsDbfs);
        if (d > ChannelsDifferDb)
            w.push_back({TWarningKind::ChannelsDiffer, -1,
                         "The channels differ by " + Decimal1(d) + " dB (left " +
                             SignedDb(M.Channel[0].RmsDbfs) + " dBFS, right " +
                             SignedDb(M.Channel[1].RmsDbfs) + " dBFS RMS)"});
    }
    // A FrequencyHz of 0 means no frequency was measured and gives neither frequency warning; a
    // 150 Hz tone gets both, being outside the band and far from 315 Hz.
    if (M.Found && M.FrequencyHz > 0.0 &&
        (M.FrequencyHz < SureBandLowHz || M.FrequencyHz > SureBandHighHz))
        w.push_back({TWarningKind::FrequencyOutside, -1,
                     "The tone is at " + Decimal1(M.FrequencyHz) +
                         " Hz, outside 200 Hz to 5 kHz: a tape's response there is commonly "
                         "within " +
                         Decimal1(OutsideSpreadDb) +
                         " dB of its response at the usual tones, "
                         "against " +
                         Decimal1(SureBandSpreadDb) +
                         " dB inside, and the level follows it dB for dB"});
    if (M.Found && M.FrequencyHz > 0.0 && FrequencyIsFar(M.FrequencyHz))
        w.push_back(
            {TWarningKind::FrequencyFar, -1,
             "The tone is at " + Decimal1(M.FrequencyHz) +
                 " Hz, more than 5 % from the usual line-up tones (315, 333, 400, 1000 Hz)"});
    return w;
}
