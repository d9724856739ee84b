/*
 * Measures a line-up tone in a file read through TSignalReader, either by scanning the first
 * seconds with a TToneScan and reopening the file to read the stretch found, or by reading a
 * stretch given in seconds. Only the stretch's samples are kept, in the result's Stretch, and
 * MeasureFrames measures them whole. A stop flag is polled between blocks, and a stop returns with
 * Stopped set. A given stretch that the file cannot wholly supply adds a StretchCut warning saying
 * how much was measured.
 */
#include "ToneFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "SignalReader.h"
#include "ToneWindow.h"

namespace {

bool Stopped(const std::atomic<bool>* Stop) {
    return Stop && Stop->load(std::memory_order_relaxed);
}

// Frames [Start, Start + Frames) of an open file, or fewer where it ends or
// a stop request came; Seen is how far it read.
void ReadStretch(TSignalReader& In, size_t Start, size_t Frames, TSignal& Out, size_t& Seen,
                 const std::atomic<bool>* Stop) {
    // The reservation is capped so that a long request does not allocate its whole length before
    // the file shows how much it holds.
    Out.Rate = In.Rate();
    Out.Channels = In.Channels();
    const size_t reserve =
        std::min<size_t>(Frames, SecondsToFrames(MaxStretchSeconds, Out.Rate) * 2);
    for (uint32_t c = 0; c < Out.Channels; ++c) {
        Out.Samples[c].clear();
        Out.Samples[c].reserve(reserve);
    }
    const size_t end = Start + Frames;
    size_t pos = 0;
    // The reader starts at the file's beginning, so frames before Start are read and dropped; each
    // block copies only its overlap with [Start, end), as frames 1000 to 4095 of a first block of
    // 4096 when Start is 1000.
    while (pos < end && !Stopped(Stop)) {
        const uint32_t n = In.Next();
        if (n == 0)
            break;
        const size_t from = std::max(pos, Start), to = std::min(pos + n, end);
        for (uint32_t c = 0; c < Out.Channels && from < to; ++c)
            Out.Samples[c].insert(Out.Samples[c].end(), In.Channel(c) + (from - pos),
                                  In.Channel(c) + (to - pos));
        pos += n;
    }
    // When the file ends first, Seen is its length in frames, which the caller uses to say where
    // it ends.
    Seen = pos;
}

} // namespace

TToneFile MeasureToneFile(const std::string& Path, const TToneRequest& Request,
                          const std::atomic<bool>* Stop) {
    TToneFile result;
    auto stopped = [&] {
        result.Stopped = true;
        result.Error = "Stopped before the tone was measured: " + Path;
        return result;
    };
    TSignalReader in;
    if (!(result.Error = in.Open(Path)).empty())
        return result;
    size_t start = 0, frames = 0;
    double searched = 0.0;
    if (Request.Search) {
        // The last block is cut at the limit, so the scan covers exactly SearchSeconds, or the
        // whole file when it is shorter.
        const size_t limit = SecondsToFrames(Request.SearchSeconds, in.Rate());
        TToneScan scan(in.Rate(), in.Channels());
        size_t pos = 0;
        while (pos < limit) {
            if (Stopped(Stop))
                return stopped();
            const uint32_t n = in.Next();
            if (n == 0)
                break;
            const size_t take = std::min<size_t>(n, limit - pos);
            scan.Add(in.Channel(0), in.Channel(1), take);
            pos += take;
        }
        // A 20 s file searched for 60 s gives 20.0 s here.
        searched = static_cast<double>(pos) / in.Rate();
        // Without a stretch the result holds no samples, only the rate, the channels, Searched and
        // the NoSteadyTone warning.
        if (!SearchStretch(scan, in.Rate(), start, frames)) {
            TToneMeasurement& m = result.Measurement;
            m.Rate = in.Rate();
            m.Channels = in.Channels();
            m.Searched = true;
            m.Warnings = MeasurementWarnings(m, searched);
            result.Stretch.Rate = m.Rate;
            result.Stretch.Channels = m.Channels;
            return result;
        }
        // The reader goes forward only: the stretch's samples come from a second pass.
        if (!(result.Error = in.Open(Path)).empty())
            return result;
    } else {
        start = SecondsToFrames(Request.StartSeconds, in.Rate());
        frames = std::min(SecondsToFrames(Request.LengthSeconds, in.Rate()),
                          SecondsToFrames(MaxFileStretchSeconds, in.Rate()));
    }

    size_t seen = 0;
    ReadStretch(in, start, frames, result.Stretch, seen, Stop);
    if (Stopped(Stop))
        return stopped();
    // Every channel copies the same frame range, so channel 0's count holds for all.
    const size_t got = result.Stretch.Samples[0].size();
    TToneMeasurement m = MeasureFrames(result.Stretch.View(), 0, got);
    // As MeasureStretch: a stretch past the end starts where the data ends.
    m.StartFrame = std::min(start, seen);
    m.Searched = Request.Search;
    // What the search found is a tone, unless the file changed under it.
    if (Request.Search && got == frames)
        m.Found = true;
    m.Warnings = MeasurementWarnings(m, searched);
    if (!Request.Search) {
        // A stretch asked for is measured where the file has it: say where not.
        const double rate = in.Rate();
        const std::string asked =
            Decimal1(Request.StartSeconds) + " s for " + Decimal1(Request.LengthSeconds) + " s";
        // A 30 s file asked for a stretch from 40 s measures nothing; its NoSteadyTone warning is
        // replaced by a StretchCut saying the stretch starts past the end at 30.0 s.
        if (got == 0 && start >= seen) {
            std::erase_if(m.Warnings,
                          [](const auto& W) { return W.Kind == TWarningKind::NoSteadyTone; });
            m.Warnings.push_back({TWarningKind::StretchCut, -1,
                                  "The stretch asked for (" + asked +
                                      ") starts past the file's end at " + Decimal1(seen / rate) +
                                      " s: nothing measured"});
        } else if (got < frames) {
            m.Warnings.push_back({TWarningKind::StretchCut, -1,
                                  "The stretch asked for (" + asked +
                                      ") runs past the file's end at " + Decimal1(seen / rate) +
                                      " s: " + Decimal1(got / rate) + " s measured"});
        } else if (SecondsToFrames(Request.LengthSeconds, in.Rate()) > frames) {
            // Reached when the file supplied the whole cut stretch: 900 s asked for is measured
            // over its first 600.0 s.
            m.Warnings.push_back({TWarningKind::StretchCut, -1,
                                  "The stretch asked for (" + asked +
                                      ") is measured over its first " + Decimal1(got / rate) +
                                      " s"});
        }
    }
    result.Measurement = std::move(m);
    return result;
}
