#include "metersink.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::string_view MeterCaption(double Reading, char (&Buf)[32]) {
    // Readings lie within +-25 dB; the bound only keeps the digit buffers finite.
    double a = std::fabs(Reading);
    if (!(a < 1e9))
        a = std::isnan(a) ? 0.0 : 1e9;

    long long tenths;
    if (a < 100.0) {
        // Below 10 one decimal is kept, from 10 on two significant digits are
        // the units. In long double the product by 10 is exact, so ties round
        // away from zero as they do on paper, not as the binary x * 10 would.
        tenths = a < 10.0 ? std::llroundl(static_cast<long double>(a) * 10.0L)
                          : std::llroundl(static_cast<long double>(a)) * 10;
    } else {
        // Exact decimal digits of the magnitude, rounded by hand to the tens
        // or coarser (only readings far outside any meter come here).
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.30f", a);
        const char* point = std::strchr(digits, '.');
        const int keep = 2 - static_cast<int>(point - digits); // negative: tens, hundreds, ...
        long long n = 0;
        const char* p = digits;
        for (; p < point + keep; ++p)
            n = n * 10 + (*p - '0');
        if (*p >= '5')
            ++n;
        for (int k = keep; k < 1; ++k)
            n *= 10;
        tenths = n;
    }
    const bool negative = Reading < 0 && tenths != 0;
    const int len = std::snprintf(Buf, sizeof Buf, "%s%lld.%lld dB", negative ? "-" : "",
                                  tenths / 10, tenths % 10);
    return std::string_view(Buf, static_cast<size_t>(len));
}
