/*
 * Holds the analog filter behind each row of the coefficient table and maps it to a sample rate by
 * the bilinear transform, prewarped so that each row's UnwarpedHz lands unchanged. RateCoeffs
 * takes the table's rounded set at the rates it has a column for and the full-precision transform
 * at other decode rates, and WorstResponseDb sweeps that set's digital magnitude against its
 * prototype's. The rows are built once, on the first PrototypeOfRow call.
 */
#include "prototypes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

double FromDb(double Db) {
    return std::pow(10.0, Db / 20.0);
}

// The two control filters share one Q, and their passband gain puts the
// response's peak at exactly 1.
constexpr double ControlQ = 1.2153132;
// For Q above 1/sqrt 2 a second-order low-pass or high-pass peaks at Q / sqrt(1 - 1/(4 Q^2)) times
// its passband gain; this is the reciprocal, so with it as Scale the peak is 1.
double ControlPassband() {
    return std::sqrt(1.0 - 1.0 / (4.0 * ControlQ * ControlQ)) / ControlQ;
}
// f0 times this is the low-pass's unwarped frequency; f0 divided by it the
// high-pass's.
double ControlWarpFactor() {
    // A second-order low-pass equals its passband gain again where w^2 = w0^2 (2 - 1/Q^2); with
    // ControlQ the factor is about 1.150, so the low-pass row's f0 is about 5575 Hz.
    return std::sqrt(2.0 - 1.0 / (ControlQ * ControlQ));
}

TAnalogPrototype Shelf(double PoleHz, double ZeroHz, double Scale, double OutputGain,
                       int Decimals) {
    using K = TAnalogPrototype::TKind;
    return {K::Shelf1, PoleHz, ZeroHz, Scale, 0.0, OutputGain, Decimals};
}

const TAnalogPrototype* MakeRows() {
    using K = TAnalogPrototype::TKind;
    static const TAnalogPrototype Rows[CoeffRows] = {
        {K::HighPass1, 5.0, 0.0, 1.0, 0.0, 1.0, 10},
        Shelf(1250.0, 1250.0 / 0.26, 0.26, 1.0, 10),
        Shelf(9000.0, 900.0, 1.0, 9.9, 8),
        {K::LowPass1, 4750.0, 0.0, 1.0, 0.0, 1.0, 5},
        {K::HighPass1, 4750.0, 0.0, 1.0, 0.0, 1.0, 5},
        // Unwarped at 6412.5 Hz and 3453.25 Hz.
        {K::LowPass2, 6412.5 / ControlWarpFactor(), 0.0, ControlPassband(), ControlQ, 1.37, 8},
        {K::HighPass2, 3453.25 * ControlWarpFactor(), 0.0, ControlPassband(), ControlQ, 1.55, 8},
        // -8 dB at high frequencies, -6.5 dB and -11.5 dB at DC.
        Shelf(93.6, 93.6 / FromDb(-8.0), FromDb(-8.0), 1.2735, 10),
        Shelf(274.88, 274.88 * FromDb(-6.5), 1.0, 2.0, 10),
        Shelf(14500.0, 14500.0 * FromDb(-11.5), 1.0, 3.7583740429, 10),
    };
    return Rows;
}

} // namespace

const TAnalogPrototype& PrototypeOfRow(int Row) {
    static const TAnalogPrototype* rows = MakeRows();
    return rows[Row];
}

double TAnalogPrototype::UnwarpedHz() const {
    switch (Kind) {
    case TKind::LowPass2:
        return PoleHz * std::sqrt(2.0 - 1.0 / (Q * Q));
    case TKind::HighPass2:
        return PoleHz / std::sqrt(2.0 - 1.0 / (Q * Q));
    default:
        return PoleHz;
    }
}

double TAnalogPrototype::Magnitude(double Hz) const {
    const std::complex<double> s(0.0, TwoPi * Hz);
    const double wp = TwoPi * PoleHz;
    std::complex<double> h;
    switch (Kind) {
    case TKind::HighPass1:
        h = s / (s + wp);
        break;
    case TKind::LowPass1:
        h = wp / (s + wp);
        break;
    case TKind::Shelf1:
        h = Scale * (s + TwoPi * ZeroHz) / (s + wp);
        break;
    case TKind::LowPass2:
        h = Scale * wp * wp / (s * s + wp / Q * s + wp * wp);
        break;
    case TKind::HighPass2:
        h = Scale * s * s / (s * s + wp / Q * s + wp * wp);
        break;
    }
    return std::abs(h) * OutputGain;
}

TCoeffSet BilinearCoeffs(const TAnalogPrototype& P, double SampleRate) {
    using K = TAnalogPrototype::TKind;
    const double wu = TwoPi * P.UnwarpedHz();
    // s = c (1 - 1/z) / (1 + 1/z), with wu mapped to itself.
    const double c = wu / std::tan(wu / (2.0 * SampleRate));
    const double wp = TwoPi * P.PoleHz;
    if (P.Kind == K::LowPass2 || P.Kind == K::HighPass2) {
        // Substituting s into Scale w2 / (s^2 + wp/Q s + w2), or its high-pass form, and clearing
        // (1 + 1/z)^2 gives numerators n, 2n, n or n, -2n, n; dividing by a0 makes the leading
        // denominator coefficient 1.
        const double w2 = wp * wp, cc = c * c, damp = wp / P.Q * c;
        const double a0 = cc + damp + w2;
        const double a1 = 2.0 * (w2 - cc);
        const double a2 = cc - damp + w2;
        const double n = P.Scale * (P.Kind == K::LowPass2 ? w2 : cc);
        const double b1 = P.Kind == K::LowPass2 ? 2.0 * n : -2.0 * n;
        return {n / a0, P.OutputGain, b1 / a0, a1 / a0, n / a0, a2 / a0};
    }
    // H(s) = (n1 s + n0) / (s + wp)
    double n1 = 0.0, n0 = 0.0;
    switch (P.Kind) {
    case K::HighPass1:
        n1 = 1.0;
        break;
    case K::LowPass1:
        n0 = wp;
        break;
    default:
        n1 = P.Scale;
        n0 = P.Scale * TwoPi * P.ZeroHz;
        break;
    }
    // Clearing (1 + 1/z) leaves d = c + wp as the leading denominator coefficient, by which every
    // coefficient is divided.
    const double d = c + wp;
    return {(n1 * c + n0) / d, P.OutputGain, (n0 - n1 * c) / d, (wp - c) / d, 0.0, 0.0};
}

bool RateCoeffs(int Row, int SampleRate, TCoeffSet& Out) {
    if (const int col = RateColumn(SampleRate); col >= 0) {
        Out = HighComCoeffs[Row][col];
        return true;
    }
    if (!IsDecodeRate(SampleRate))
        return false;
    Out = BilinearCoeffs(PrototypeOfRow(Row), SampleRate);
    return true;
}

double DigitalMagnitude(const TCoeffSet& C, double Hz, double SampleRate) {
    const std::complex<double> z1 = std::polar(1.0, -TwoPi * Hz / SampleRate); // 1/z
    const std::complex<double> num = C[0] + C[2] * z1 + C[4] * z1 * z1;
    const std::complex<double> den = 1.0 + C[3] * z1 + C[5] * z1 * z1;
    return std::abs(num / den) * C[1];
}

double WorstResponseDb(int Row, int SampleRate, double* AtHz) {
    TCoeffSet c;
    if (!RateCoeffs(Row, SampleRate, c))
        return std::nan("");
    const TAnalogPrototype& p = PrototypeOfRow(Row);
    // At 44100 Hz the sweep stops at 19845 Hz; each step multiplies by 10^(1/400), giving 400
    // points a decade.
    const double top = std::min(20000.0, 0.45 * SampleRate);
    const double step = std::pow(10.0, 1.0 / 400);
    double worst = 0.0, at = 0.0;
    for (double hz = 20.0; hz <= top; hz *= step) {
        const double d = 20.0 * std::log10(DigitalMagnitude(c, hz, SampleRate) / p.Magnitude(hz));
        // Only a strictly larger deviation replaces the worst, so the first frequency of a tie is
        // reported; when every deviation is 0 the result and AtHz stay 0.
        if (std::fabs(d) > std::fabs(worst)) {
            worst = d;
            at = hz;
        }
    }
    if (AtHz)
        *AtHz = at;
    return worst;
}

double RoundedTo(double Value, int Decimals) {
    // RoundedTo(1.23456, 2) scales to 123.456, rounds half away from zero to 123 and divides back
    // to 1.23.
    const double scale = std::pow(10.0, Decimals);
    return std::round(Value * scale) / scale;
}
