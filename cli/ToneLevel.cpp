/*
 * Turns the command line's tone-stretch and per-channel level texts into a request and tenths of a
 * dB, measures one file's line-up tone, and formats the --calibrate report. MeasureToneLevel
 * measures the file, calibrates only when a tone was found, proposes levels from both, and records
 * a refusal naming the file when no level results. ToneLevelReport reads that same TToneLevel
 * back. Both use Unusable, so the reason in the refusal and in the report's first line agree.
 * Times take seconds or m:ss, and every level is held to the slider's 0.1 dB grid from -20 to 0
 * dB.
 */
#include "ToneLevel.h"

#include "CommandLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "OwnRecord.h"

namespace {

// The stretch measured when --tone names only its start.
constexpr double DefaultToneSeconds = 20.0;

// Seconds from "12.5" or "1:02.5"; false for anything else.
bool ParseTime(const std::string& Text, double& Seconds) {
    // The part before a colon is whole minutes; without a colon the whole text is seconds.
    const size_t colon = Text.find(':');
    const char* start = Text.c_str();
    char* end = nullptr;
    double minutes = 0.0;
    if (colon != std::string::npos) {
        const std::string m = Text.substr(0, colon);
        minutes = std::strtod(m.c_str(), &end);
        // The minute text must be digits only, so an empty, signed or fractional minute part such
        // as "-1:00" or "1.5:00" fails even though strtod read it.
        if (m.empty() || *end != '\0' || m.find_first_not_of("0123456789") != std::string::npos)
            return false;
        start = Text.c_str() + colon + 1;
    }
    // Decimal seconds only: strtod would also take "0x10", "1e1" and "inf".
    if (!IsPlainDecimal(start))
        return false;
    Seconds = std::strtod(start, &end);
    // After a colon the seconds must stay below 60, so "1:75" is refused while "75" alone means 75
    // s; negative values, empty text and trailing characters fail too.
    if (end == start || *end != '\0' || !std::isfinite(Seconds) || Seconds < 0 ||
        (colon != std::string::npos && Seconds >= 60.0))
        return false;
    // Example: "1:02.5" gives 1 minute and 2.5 s, so 62.5 s.
    Seconds += 60.0 * minutes;
    return true;
}

std::string Db2(double Db) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", Db);
    return buf;
}

// Minutes and seconds with one decimal, the seconds zero-padded to width four: 62.5 s prints as
// "1:02.5" and 5 s as "0:05.0".
std::string Clock(double Seconds) {
    char buf[32];
    const int minutes = static_cast<int>(Seconds / 60.0);
    std::snprintf(buf, sizeof buf, "%d:%04.1f", minutes, Seconds - 60.0 * minutes);
    return buf;
}

// Why a calibration gives no level to decode at, or empty.
std::string Unusable(const TToneLevel& L) {
    // Maps the proposal's reason to the words shown after "no reference level". None means the
    // level can be used, and file or calibration errors pass their own text through.
    const TLevelProposal& p = L.Proposal;
    switch (p.Reason) {
    case TNoLevel::None:
        return {};
    case TNoLevel::FileError:
    case TNoLevel::CalibrationError:
        return p.Error;
    case TNoLevel::NoTone:
        return "no steady tone found";
    case TNoLevel::NoToneInStretch:
        return "no tone in the stretch";
    case TNoLevel::Unreachable:
        return "the tone gives no level";
    case TNoLevel::ChannelOffSlider:
        return std::string(ChannelName(p.Channel)) + " channel needs " + Decimal1(p.Db) +
               " dB, outside -20.0 .. 0.0 dB";
    case TNoLevel::SharedOffSlider:
        return "the level " + Decimal1(p.Db) + " dB lies outside -20.0 .. 0.0 dB";
    }
    // Reached only for a reason value outside the cases above, which then gives no reason.
    return {};
}

} // namespace

// Rounds to tenths and refuses any value more than 1e-6 tenth off the grid. Example: -6.4 gives
// -64, while -6.45 rounds to -65 but lies 0.5 tenth away and is refused. NaN fails the range test,
// because both comparisons are false.
std::optional<int32_t> LevelTenths(double Db) {
    const long tenths = std::lround(Db * 10.0);
    if (!(Db >= -20.0 && Db <= 0.0) || std::fabs(Db * 10.0 - static_cast<double>(tenths)) > 1e-6)
        return std::nullopt;
    return static_cast<int32_t>(tenths);
}

std::string ParseToneStretch(const std::string& Text, TToneRequest& Request) {
    // Without '+', substr(0, npos) takes the whole text as the start, and the default length
    // stays.
    const size_t plus = Text.find('+');
    double start = 0.0, length = DefaultToneSeconds;
    // A length must be positive, so "0:05+0" is refused; "0:05+20" gives a start of 5 s and a
    // length of 20 s.
    if (!ParseTime(Text.substr(0, plus), start) ||
        (plus != std::string::npos && (!ParseTime(Text.substr(plus + 1), length) || length <= 0)))
        return Text + " is not START[+LENGTH] (seconds or m:ss, for example 0:05+20)";
    // Naming a stretch turns off the search for a tone.
    Request.Search = false;
    Request.StartSeconds = start;
    Request.LengthSeconds = length;
    return {};
}

std::string ParseChannelLevels(const std::string& Text, int32_t& LeftTenths, int32_t& RightTenths) {
    const size_t comma = Text.find(',');
    const std::string bad =
        "level " + Text + " is not L,R with both between -20 and 0 in steps of 0.1";
    // A single level without a comma is not a pair and is refused here.
    if (comma == std::string::npos)
        return bad;
    char* end = nullptr;
    const std::string l = Text.substr(0, comma), r = Text.substr(comma + 1);
    // "-10,0" is -10.0 written with a decimal comma far more often than a
    // left level of -10 and a right one of 0: a pair's levels are each signed
    // or written with a point, so that it cannot be typed by accident.
    auto plain = [](const std::string& Part) {
        return !Part.empty() && Part[0] != '-' && Part[0] != '+' &&
               Part.find('.') == std::string::npos;
    };
    // Example: in "-10,0" the right part is unsigned and has no point, so the message proposes
    // -10.0; "-10.0,-9.5" and "-10,+0" pass this test.
    if (plain(l) || plain(r))
        return "level " + Text + " has a comma: levels take a decimal point (" + l + "." + r +
               "), and a level per channel is L,R with each level signed or with a point "
               "(-10.0,-9.5)";
    // NotDecimal gives why a part is not plain decimal text, or empty; its reason is shown after
    // "level".
    for (const std::string* part : {&l, &r})
        if (const std::string why = NotDecimal(*part); !why.empty())
            return "level " + why;
    const double left = std::strtod(l.c_str(), &end);
    if (l.empty() || *end != '\0')
        return bad;
    const double right = std::strtod(r.c_str(), &end);
    if (r.empty() || *end != '\0')
        return bad;
    // Both levels must lie on the 0.1 dB grid within -20 .. 0 dB, and nothing is stored unless
    // both pass; "-10.0,-9.5" stores -100 and -95 tenths.
    const auto lt = LevelTenths(left), rt = LevelTenths(right);
    if (!lt || !rt)
        return bad;
    LeftTenths = *lt;
    RightTenths = *rt;
    return {};
}

TToneLevel MeasureToneLevel(const std::string& Path, const TToneRequest& Request, TDecodeMode Mode,
                            const TToneRule& Rule, const std::atomic<bool>* Stop) {
    TToneLevel l;
    l.Mode = Mode;
    // A file that cannot be read ends here with its error as the refusal, and Calibration and
    // Proposal stay at their defaults.
    l.Tone = MeasureToneFile(Path, Request, Stop);
    if (!l.Tone.Error.empty()) {
        l.Refusal = l.Tone.Error;
        return l;
    }
    // Calibration runs only on a found tone; otherwise the proposal is made with the default
    // calibration.
    if (l.Tone.Measurement.Found)
        l.Calibration = Calibrate(l.Tone.Stretch.View(), Mode, Rule, Stop);
    l.Proposal = ProposeToneLevels(l.Tone, l.Calibration);
    // The refusal wraps the reason and names the file, for the caller to print.
    if (const std::string why = Unusable(l); !why.empty())
        l.Refusal = "No usable line-up tone (" + why + "): " + Path;
    return l;
}

std::string ToneLevelReport(const std::string& Path, const TToneLevel& L) {
    const TToneMeasurement& m = L.Tone.Measurement;
    const TCalibration& c = L.Calibration;
    // A level is only right for the variant it was found for, and the
    // default one is easily taken for granted: every level names it.
    const std::string variant = ModeWords(ModeValue(L.Mode));
    std::string out;
    // A read error gives only the first line, because there is no measurement to detail.
    if (!L.Tone.Error.empty())
        return Path + ": " + variant + ", no reference level (" + L.Tone.Error + ")\n";
    const std::string why = Unusable(L);
    // The headline level is held in tenths, so -64 prints as "-6.4 dB".
    if (why.empty())
        out = Path + ": " + variant + ", reference level " +
              Decimal1(L.Proposal.HeadlineTenths / 10.0) + " dB\n";
    else
        out = Path + ": " + variant + ", no reference level (" + why + ")\n";

    // The tone lines appear whenever any frames were measured, even when no level is usable, so a
    // refused calibration still shows what was heard.
    if (m.Frames > 0) {
        out += "  tone " + std::string(m.Searched ? "found" : "measured") + " at " +
               Clock(m.StartSeconds()) + " for " + Decimal1(m.LengthSeconds()) + " s\n";
        // At most two channels are reported, and a one-channel file is labelled mono.
        for (int ch = 0; ch < static_cast<int>(m.Channels) && ch < 2; ++ch) {
            const TChannelTone& t = m.Channel[ch];
            out += "  " + std::string(m.Channels == 1 ? "mono" : ChannelName(ch)) + ": ";
            if (!t.Tone) {
                out += "no tone, RMS " + Decimal1(t.RmsDbfs) + " dBFS\n";
                continue;
            }
            out += Decimal1(t.FrequencyHz) + " Hz, RMS " + Decimal1(t.RmsDbfs) + " dBFS, peak " +
                   Decimal1(t.PeakDbfs) + " dBFS, level spread " + Db2(t.LevelSpreadDb) +
                   " dB, frequency spread " + Db2(t.FrequencySpread) + " %" +
                   (t.Clips() ? ", clips" : "") + "\n";
        }
    }
    if (m.Found) {
        // For a tone recorded encoded, the peak shown is that of the decoded tone, and the line
        // says so.
        const bool encoded = c.Rule.Recording == TToneRecording::Encoded;
        out += "  mode \"" + std::string(DecodeModeInfo(c.Mode).Label) + "\", tone " +
               std::string(ToneRecordingInfo(c.Rule.Recording).Words) + " at " +
               SignedDb(c.Rule.ToneLevelDb) + " dB from the reference level\n";
        for (int ch = 0; ch < static_cast<int>(c.Channels) && ch < 2; ++ch) {
            const TChannelLevel& cl = c.Channel[ch];
            if (cl.Found)
                out += "  " + std::string(c.Channels == 1 ? "mono" : ChannelName(ch)) + ": " +
                       variant + ", level " + Db2(cl.ExactDb) + " dB exactly, " +
                       Decimal1(cl.GridDb) + " dB on the slider (tone peak " + Db2(cl.PeakDb) +
                       " dBFS" + (encoded ? " decoded" : "") + ")\n";
        }
        // When the channels want different levels and those levels are usable, the report prints
        // the -m and --level pair that sets each one.
        if (c.PerChannel && why.empty())
            out += "  the channels want levels " + Decimal1(c.Channel[0].GridDb) + " and " +
                   Decimal1(c.Channel[1].GridDb) + " dB: -m " +
                   std::string(DecodeModeInfo(L.Mode).Name) + " --level " +
                   Decimal1(c.Channel[0].GridDb) + "," + Decimal1(c.Channel[1].GridDb) +
                   " sets each\n";
    }
    // Warnings from the measurement come before those from the calibration.
    for (const auto* list : {&m.Warnings, &c.Warnings})
        for (const TCalibrationWarning& w : *list)
            out += "  warning: " + w.Text + "\n";
    return out;
}
