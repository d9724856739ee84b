#pragma once

#include <cstdint>

// xorshift64*: our own generator, so that generated signals do not depend on
// the standard library's distributions and are the same on every machine.
struct TRandom {
    uint64_t State;
    uint64_t Next() {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return State * 2685821657736338717ULL;
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Range(double Lo, double Hi) { return Lo + (Hi - Lo) * Uniform(); }
};
