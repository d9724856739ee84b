#pragma once

#include <array>

// Six coefficients in the order b0, gain, b1, a1, b2, a2.
using TCoeffSet = std::array<double, 6>;

// One recursive section of first or second order with an output gain:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// y1 and y2 hold the output before the gain; the gain never enters the
// recursion. Sums are accumulated left to right, in double.
//
// TLane is double, or a vector of doubles (one section per lane) with +, -
// and *, each IEEE per lane, whose TLaneTraits say how to fill all lanes with
// one value. Every lane then does the scalar section's operations in the same
// order, so its bits are the scalar section's. The steps are always inlined:
// a vector section runs in the instruction set of the function that calls it
// and is never emitted on its own.
template <class TLane> struct TLaneTraits {
    static constexpr TLane Splat(double x) { return x; }
};

template <class TLane> struct TLeadLagFiltT {
    static constexpr TLane Splat(double x) { return TLaneTraits<TLane>::Splat(x); }

    TLane b0 = Splat(1.0);
    TLane gain = Splat(1.0);
    TLane b1 = Splat(0.0);
    TLane a1 = Splat(0.0);
    TLane b2 = Splat(0.0);
    TLane a2 = Splat(0.0);
    TLane x0 = Splat(0.0);
    TLane x1 = Splat(0.0);
    TLane y1 = Splat(0.0);
    TLane x2 = Splat(0.0);
    TLane y2 = Splat(0.0);

    void Init() { *this = TLeadLagFiltT{}; }

    void SetCoeffs(const TCoeffSet& c) {
        b0 = Splat(c[0]);
        gain = Splat(c[1]);
        b1 = Splat(c[2]);
        a1 = Splat(c[3]);
        b2 = Splat(c[4]);
        a2 = Splat(c[5]);
    }

    [[gnu::always_inline]] TLane FirstOrder(const TLane& x) {
        x0 = x;
        const TLane y = b0 * x0 + b1 * x1 - a1 * y1;
        x1 = x0;
        y1 = y;
        return y;
    }

    [[gnu::always_inline]] TLane FirstOrderGain(const TLane& x) { return gain * FirstOrder(x); }

    [[gnu::always_inline]] TLane SecondOrderGain(const TLane& x) {
        x0 = x;
        const TLane y = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y;
        return gain * y;
    }
};

using TLeadLagFilt = TLeadLagFiltT<double>;
