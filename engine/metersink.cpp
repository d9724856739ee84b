#include "metersink.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::string_view MeterCaption(double Reading, char (&Buf)[32]) {
    // Readings lie within +-25 dB; the bound only keeps the digit buffer finite.
    double a = std::fabs(Reading);
    if (!(a < 1e9))
        a = std::isnan(a) ? 0.0 : 1e9;

    // Exact decimal digits of the magnitude, so ties round away from zero as
    // they do on paper, not as the binary product x * 10 would.
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.30f", a);
    const char* point = std::strchr(digits, '.');
    const int intDigits = (digits[0] == '0') ? 0 : static_cast<int>(point - digits);
    int keep = 2 - intDigits; // fractional digits kept: two significant digits ...
    if (keep > 1)
        keep = 1; // ... but never more than one decimal

    // Digits up to the kept position form an integer; the next digit rounds it.
    long long n = 0;
    const char* p = digits;
    // Last kept character: after the point for one decimal, before it otherwise.
    const char* end = keep > 0 ? point + keep : point + keep - 1;
    for (; p <= end && *p; ++p) {
        if (*p != '.')
            n = n * 10 + (*p - '0');
    }
    const char next = (*p == '.') ? p[1] : *p;
    if (next >= '5')
        ++n;

    long long tenths = n;
    for (int k = keep; k < 1; ++k)
        tenths *= 10;
    const bool negative = Reading < 0 && tenths != 0;
    const int len = std::snprintf(Buf, sizeof Buf, "%s%lld.%lld dB", negative ? "-" : "",
                                  tenths / 10, tenths % 10);
    return std::string_view(Buf, static_cast<size_t>(len));
}
