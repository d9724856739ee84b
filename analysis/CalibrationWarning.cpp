/*
 * Gives the fixed names of warning kinds, channel words, the nearest line-up tone and the
 * one-decimal number texts used in warnings.
 */
#include "CalibrationWarning.h"

#include <cmath>
#include <cstdio>

// A value not listed gives "?".
std::string_view WarningName(TWarningKind Kind) {
    switch (Kind) {
    case TWarningKind::NoSteadyTone:
        return "no-steady-tone";
    case TWarningKind::ToneClips:
        return "tone-clips";
    case TWarningKind::ChannelsDiffer:
        return "channels-differ";
    case TWarningKind::FrequencyFar:
        return "frequency-far";
    case TWarningKind::Unsteady:
        return "unsteady";
    case TWarningKind::StretchTooShort:
        return "stretch-too-short";
    case TWarningKind::StretchCut:
        return "stretch-cut";
    case TWarningKind::LevelOutOfRange:
        return "level-out-of-range";
    case TWarningKind::LevelUnreachable:
        return "level-unreachable";
    case TWarningKind::EncodedToneClips:
        return "encoded-tone-clips";
    case TWarningKind::FrequencyOutside:
        return "frequency-outside";
    }
    return "?";
}

// Any index other than 0 or 1 gives an empty name.
std::string_view ChannelName(int Channel) {
    switch (Channel) {
    case 0:
        return "left";
    case 1:
        return "right";
    default:
        return "";
    }
}

double NearestLineUpTone(double FrequencyHz) {
    double best = LineUpTonesHz[0];
    // The distance is relative to each tone, so the ratio decides rather than the gap in Hz. On a
    // tie the earlier tone stays.
    for (const double f : LineUpTonesHz) {
        if (std::fabs(FrequencyHz - f) / f < std::fabs(FrequencyHz - best) / best)
            best = f;
    }
    return best;
}

bool FrequencyIsFar(double FrequencyHz) {
    const double f = NearestLineUpTone(FrequencyHz);
    return std::fabs(FrequencyHz - f) > FrequencyFarFraction * f;
}

std::string SignedDb(double Db) {
    char buf[32];
    // Rounded first, so that -0.04 shows as 0.0, not -0.0.
    const double r = std::round(Db * 10.0) / 10.0;
    // Non-zero values carry a sign: 3 gives "+3.0" and −1.25 gives "−1.3" (the rounding goes away
    // from zero).
    std::snprintf(buf, sizeof buf, r == 0.0 ? "%.1f" : "%+.1f", r == 0.0 ? 0.0 : r);
    return buf;
}

std::string Decimal1(double V) {
    char buf[32];
    // This rounds as SignedDb does but prints no plus sign, so −0.04 gives "0.0".
    const double r = std::round(V * 10.0) / 10.0;
    std::snprintf(buf, sizeof buf, "%.1f", r == 0.0 ? 0.0 : r);
    return buf;
}
