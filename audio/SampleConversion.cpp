#include "SampleConversion.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t IntegerTag = static_cast<uint32_t>(TSampleEncoding::Integer);
constexpr uint32_t FloatTag = static_cast<uint32_t>(TSampleEncoding::Float);

enum class TLayout { None, Int16, Int24, Int32, Float32 };

struct TDispatch {
    TLayout Layout = TLayout::None;
    bool Stereo = false;
};

TDispatch Dispatch(const TSampleFormat& F) {
    switch (F.BlockAlign) {
    case 2:
        return {TLayout::Int16, false};
    case 3:
        return {TLayout::Int24, false};
    case 4:
        if (F.Channels == 1)
            return {F.FormatTag == FloatTag ? TLayout::Float32 : TLayout::Int32, false};
        return {TLayout::Int16, true};
    case 6:
        return {TLayout::Int24, true};
    case 8:
        return {F.FormatTag == FloatTag ? TLayout::Float32 : TLayout::Int32, true};
    default:
        return {};
    }
}

constexpr uint32_t Width(TLayout L) {
    switch (L) {
    case TLayout::Int16:
        return 2;
    case TLayout::Int24:
        return 3;
    default:
        return 4;
    }
}

uint32_t FrameCount(uint32_t n, uint32_t BlockAlign, uint32_t MaxFrames) {
    const uint32_t Frames = n / BlockAlign + (n % BlockAlign != 0 ? 1 : 0);
    return Frames < MaxFrames ? Frames : MaxFrames;
}

template <uint32_t Bytes> double UnpackInt(const uint8_t* p) {
    constexpr uint32_t Bits = Bytes * 8;
    constexpr double Scale = static_cast<double>(uint64_t{1} << (Bits - 1));
    uint32_t u = 0;
    for (uint32_t i = 0; i < Bytes; ++i)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    // Sign-extend from the top bit of the sample.
    const auto v = static_cast<int32_t>(u << (32 - Bits)) >> (32 - Bits);
    // The single-precision step keeps 24 significant bits, as the format has always done.
    // Scale is a power of two, so multiplying by its inverse is the division, exactly.
    return static_cast<double>(static_cast<float>(v)) * (1.0 / Scale);
}

double UnpackFloat(const uint8_t* p, uint32_t& NonFinite) {
    uint32_t u = 0;
    for (uint32_t i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    float f;
    std::memcpy(&f, &u, sizeof f);
    if (!std::isfinite(f)) {
        ++NonFinite;
        return 0.0;
    }
    return static_cast<double>(f);
}

// The sample value of an output double: rounded to single precision, scaled,
// truncated and clipped as ClipTrunc does; Clipped counts a value the clip
// changed. Written as selects, without branches: this runs for every output
// sample.
template <uint32_t Bytes> int32_t QuantizeInt(double y, uint32_t& Clipped) {
    constexpr uint32_t Bits = Bytes * 8;
    constexpr int64_t Scale = int64_t{1} << (Bits - 1);
    // Anything beyond +-2 clips the same way; bounding it first keeps the float
    // conversion defined for huge values and infinities.
    y = y == y ? y : 0.0;
    y = y < -2.0 ? -2.0 : y;
    y = y > 2.0 ? 2.0 : y;
    const double x = static_cast<double>(static_cast<float>(y)) * static_cast<double>(Scale);
    if constexpr (Bytes < 4) {
        // |x| <= 2^24: the 32-bit truncation is exact.
        int32_t t = static_cast<int32_t>(x);
        Clipped += static_cast<uint32_t>(t < -Scale) + static_cast<uint32_t>(t > Scale - 1);
        t = t < -Scale ? static_cast<int32_t>(-Scale) : t;
        t = t > Scale - 1 ? static_cast<int32_t>(Scale - 1) : t;
        return t;
    } else {
        // Truncation toward zero leaves x in (-S-1, -S] at -S: not clipped.
        constexpr double S = static_cast<double>(Scale);
        Clipped += static_cast<uint32_t>(x >= S) + static_cast<uint32_t>(x <= -S - 1.0);
        return ClipTrunc(x, Scale);
    }
}

// QuantizeInt for 16- and 24-bit samples, two at a time in SSE2 registers:
// the same operations lane by lane (select, clamp, round to single, scale,
// truncate, clip), so the same values. Returns the samples clipped.
template <uint32_t Bytes> uint32_t QuantizeInts(const double* In, int32_t* Q, uint32_t n) {
    static_assert(Bytes < 4, "32-bit samples are truncated in 64 bits");
    using v2d = double __attribute__((vector_size(16)));
    using v2f = float __attribute__((vector_size(8)));
    using v2i = int32_t __attribute__((vector_size(8)));
    constexpr int32_t Scale = int32_t{1} << (Bytes * 8 - 1);
    const v2d zero = {0.0, 0.0}, lo = {-2.0, -2.0}, hi = {2.0, 2.0};
    const v2d scale = {static_cast<double>(Scale), static_cast<double>(Scale)};
    const v2i qlo = {-Scale, -Scale}, qhi = {Scale - 1, Scale - 1};
    // Each lane subtracts the all-ones mask of a clipped sample: +1.
    v2i clipped = {0, 0};
    uint32_t j = 0;
    for (; j + 2 <= n; j += 2) {
        v2d y;
        std::memcpy(&y, In + j, sizeof y);
        y = y == y ? y : zero;
        y = y < lo ? lo : y;
        y = y > hi ? hi : y;
        const v2d x = __builtin_convertvector(__builtin_convertvector(y, v2f), v2d) * scale;
        v2i t = __builtin_convertvector(x, v2i);
        const v2i below = t < qlo;
        const v2i above = t > qhi;
        clipped -= below | above;
        t = below ? qlo : t;
        t = above ? qhi : t;
        std::memcpy(Q + j, &t, sizeof t);
    }
    uint32_t Clipped = static_cast<uint32_t>(clipped[0]) + static_cast<uint32_t>(clipped[1]);
    for (; j < n; ++j)
        Q[j] = QuantizeInt<Bytes>(In[j], Clipped);
    return Clipped;
}

template <uint32_t Bytes> void PackInt(double y, uint8_t* p, uint32_t& Clipped) {
    const auto v = static_cast<uint32_t>(QuantizeInt<Bytes>(y, Clipped));
    for (uint32_t i = 0; i < Bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PackFloat(double y, uint8_t* p) {
    if (std::isnan(y))
        y = 0.0;
    else if (y > FLT_MAX)
        y = FLT_MAX;
    else if (y < -FLT_MAX)
        y = -FLT_MAX;
    const float f = static_cast<float>(y);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    for (uint32_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

template <TLayout L> double UnpackOne(const uint8_t* p, uint32_t& NonFinite) {
    if constexpr (L == TLayout::Int16)
        return UnpackInt<2>(p);
    else if constexpr (L == TLayout::Int24)
        return UnpackInt<3>(p);
    else if constexpr (L == TLayout::Int32)
        return UnpackInt<4>(p);
    else
        return UnpackFloat(p, NonFinite);
}

template <TLayout L> void PackOne(double y, uint8_t* p, uint32_t& Clipped) {
    if constexpr (L == TLayout::Int16)
        PackInt<2>(y, p, Clipped);
    else if constexpr (L == TLayout::Int24)
        PackInt<3>(y, p, Clipped);
    else if constexpr (L == TLayout::Int32)
        PackInt<4>(y, p, Clipped);
    else
        PackFloat(y, p);
}

template <TLayout L>
uint32_t UnpackFrames(const uint8_t* Buf, uint32_t Frames, bool Stereo, double* Left,
                      double* Right) {
    constexpr uint32_t W = Width(L);
    uint32_t NonFinite = 0;
    if (Stereo) {
        for (uint32_t k = 0; k < Frames; ++k) {
            Left[k] = UnpackOne<L>(Buf + k * 2 * W, NonFinite);
            Right[k] = UnpackOne<L>(Buf + k * 2 * W + W, NonFinite);
        }
    } else {
        for (uint32_t k = 0; k < Frames; ++k)
            Left[k] = UnpackOne<L>(Buf + k * W, NonFinite);
    }
    return NonFinite;
}

// One channel of a block: samples Out[0..Frames) to every Stride-th byte group;
// returns the samples clipped. Integer samples are quantised a chunk at a time
// into a small array first, a loop the compiler can run in vector registers.
template <TLayout L>
uint32_t PackChannel(const double* Out, uint32_t Frames, uint32_t Stride, uint8_t* Buf) {
    constexpr uint32_t W = Width(L);
    uint32_t Clipped = 0;
    if constexpr (L == TLayout::Float32 || L == TLayout::Int32) {
        for (uint32_t k = 0; k < Frames; ++k)
            PackOne<L>(Out[k], Buf + k * Stride, Clipped);
    } else {
        constexpr uint32_t Chunk = 256;
        int32_t q[Chunk];
        for (uint32_t k0 = 0; k0 < Frames; k0 += Chunk) {
            const uint32_t n = Frames - k0 < Chunk ? Frames - k0 : Chunk;
            Clipped += QuantizeInts<W>(Out + k0, q, n);
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t* p = Buf + (k0 + j) * Stride;
                const auto v = static_cast<uint32_t>(q[j]);
                for (uint32_t b = 0; b < W; ++b)
                    p[b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
    return Clipped;
}

#if defined(__SSE2__)
// 16-bit output, the common case, in SSE2: the same steps as QuantizeInt lane
// by lane; the saturating pack to 16 bits is the final clip. Returns the
// frames done (the caller packs the rest) and adds the samples the pack
// saturated to Clipped.
__m128i Quantize16(__m128d y) {
    const __m128d lo = _mm_set1_pd(-2.0), hi = _mm_set1_pd(2.0);
    y = _mm_and_pd(y, _mm_cmpeq_pd(y, y)); // NaN -> 0
    y = _mm_min_pd(_mm_max_pd(y, lo), hi);
    const __m128d x = _mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(y)), _mm_set1_pd(32768.0));
    return _mm_cvttpd_epi32(x); // two int32 in the low half, |t| <= 65536
}

// All ones in each lane that the saturating pack changes.
__m128i Outside16(__m128i t) {
    return _mm_or_si128(_mm_cmpgt_epi32(t, _mm_set1_epi32(32767)),
                        _mm_cmplt_epi32(t, _mm_set1_epi32(-32768)));
}

uint32_t PackInt16Fast(const double* Left, const double* Right, uint32_t Frames, bool Stereo,
                       uint8_t* Buf, uint32_t& Clipped) {
    static_assert(std::endian::native == std::endian::little);
    uint32_t k = 0;
    // Subtracting a lane's all-ones mask counts it; summed once at the end.
    __m128i clipped = _mm_setzero_si128();
    if (Stereo) {
        for (; k + 2 <= Frames; k += 2) {
            const __m128i l = Quantize16(_mm_loadu_pd(Left + k));
            const __m128i r = Quantize16(_mm_loadu_pd(Right + k));
            const __m128i lr = _mm_unpacklo_epi32(l, r); // L0 R0 L1 R1
            clipped = _mm_sub_epi32(clipped, Outside16(lr));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Buf + 4 * k), _mm_packs_epi32(lr, lr));
        }
    } else {
        for (; k + 4 <= Frames; k += 4) {
            const __m128i a = Quantize16(_mm_loadu_pd(Left + k));
            const __m128i b = Quantize16(_mm_loadu_pd(Left + k + 2));
            const __m128i ab = _mm_unpacklo_epi64(a, b);
            clipped = _mm_sub_epi32(clipped, Outside16(ab));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Buf + 2 * k), _mm_packs_epi32(ab, ab));
        }
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), clipped);
    Clipped += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return k;
}
#endif

// Returns the samples clipped.
template <TLayout L>
uint32_t PackFrames(const double* Left, const double* Right, uint32_t Frames, bool Stereo,
                    uint8_t* Buf) {
    constexpr uint32_t W = Width(L);
    uint32_t Clipped = 0;
#if defined(__SSE2__)
    if constexpr (L == TLayout::Int16) {
        const uint32_t done = PackInt16Fast(Left, Right, Frames, Stereo, Buf, Clipped);
        const uint32_t frameBytes = Stereo ? 2 * W : W;
        Left += done;
        Right = Stereo ? Right + done : Right;
        Buf += done * frameBytes;
        Frames -= done;
    }
#endif
    if (Stereo) {
        Clipped += PackChannel<L>(Left, Frames, 2 * W, Buf);
        Clipped += PackChannel<L>(Right, Frames, 2 * W, Buf + W);
    } else {
        Clipped += PackChannel<L>(Left, Frames, W, Buf);
    }
    return Clipped;
}

} // namespace

int32_t ClipTrunc(double x, int64_t Limit) {
    if (Limit < 1 || Limit > (int64_t{1} << 62) || std::isnan(x))
        return 0;
    // Compared as doubles before any conversion, so no value out of the
    // 64-bit range is ever converted.
    int64_t t;
    if (x >= static_cast<double>(Limit))
        t = Limit - 1;
    else if (x <= -static_cast<double>(Limit))
        t = -Limit;
    else
        t = static_cast<int64_t>(x);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t)));
}

TUnpackResult UnpackBlock(const TSampleFormat& Format, const uint8_t* Buffer, uint32_t n,
                          double* InLeft, double* InRight, uint32_t MaxFrames) {
    const TDispatch D = Dispatch(Format);
    if (D.Layout == TLayout::None || !Buffer || !InLeft || (D.Stereo && !InRight))
        return {};
    TUnpackResult R;
    R.Frames = FrameCount(n, Format.BlockAlign, MaxFrames);
    switch (D.Layout) {
    case TLayout::Int16:
        R.NonFinite = UnpackFrames<TLayout::Int16>(Buffer, R.Frames, D.Stereo, InLeft, InRight);
        break;
    case TLayout::Int24:
        R.NonFinite = UnpackFrames<TLayout::Int24>(Buffer, R.Frames, D.Stereo, InLeft, InRight);
        break;
    case TLayout::Int32:
        R.NonFinite = UnpackFrames<TLayout::Int32>(Buffer, R.Frames, D.Stereo, InLeft, InRight);
        break;
    case TLayout::Float32:
        R.NonFinite = UnpackFrames<TLayout::Float32>(Buffer, R.Frames, D.Stereo, InLeft, InRight);
        break;
    case TLayout::None:
        break;
    }
    return R;
}

TPackResult PackBlock(const TSampleFormat& Format, const double* OutLeft, const double* OutRight,
                      uint8_t* Buffer, uint32_t n, uint32_t MaxFrames) {
    const TDispatch D = Dispatch(Format);
    if (D.Layout == TLayout::None || !Buffer || !OutLeft || (D.Stereo && !OutRight))
        return {};
    TPackResult R;
    R.Frames = FrameCount(n, Format.BlockAlign, MaxFrames);
    switch (D.Layout) {
    case TLayout::Int16:
        R.Clipped = PackFrames<TLayout::Int16>(OutLeft, OutRight, R.Frames, D.Stereo, Buffer);
        break;
    case TLayout::Int24:
        R.Clipped = PackFrames<TLayout::Int24>(OutLeft, OutRight, R.Frames, D.Stereo, Buffer);
        break;
    case TLayout::Int32:
        R.Clipped = PackFrames<TLayout::Int32>(OutLeft, OutRight, R.Frames, D.Stereo, Buffer);
        break;
    case TLayout::Float32:
        PackFrames<TLayout::Float32>(OutLeft, OutRight, R.Frames, D.Stereo, Buffer);
        break;
    case TLayout::None:
        break;
    }
    return R;
}

std::string CheckSampleLayout(const TSampleFormat& Format, uint32_t BitsPerSample) {
    const auto Describe = [&] {
        return std::to_string(Format.Channels) + " channel(s), " + std::to_string(BitsPerSample) +
               " bit/sample, " + std::to_string(Format.BlockAlign) + " byte/frame";
    };
    if (Format.Channels != 1 && Format.Channels != 2)
        return "Error: Only 1 or 2 channels supported";
    if (Format.FormatTag != IntegerTag && Format.FormatTag != FloatTag)
        return "Error: Not supported audio format " + std::to_string(Format.FormatTag);
    if (BitsPerSample <= 8)
        return "Error: Samples of 8 bit or less not supported (" + Describe() + ")";
    const uint32_t Container = Format.BlockAlign / Format.Channels;
    if (Format.BlockAlign % Format.Channels != 0 || Container < 2 || Container > 4 ||
        (BitsPerSample + 7) / 8 != Container)
        return "Error: Not supported sample layout (" + Describe() + ")";
    if (Format.FormatTag == FloatTag && BitsPerSample != 32)
        return "Error: Not supported float format (" + Describe() + ")";
    return {};
}
