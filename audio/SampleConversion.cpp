#include "SampleConversion.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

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
            return {F.FormatTag == 3 ? TLayout::Float32 : TLayout::Int32, false};
        return {TLayout::Int16, true};
    case 6:
        return {TLayout::Int24, true};
    case 8:
        return {F.FormatTag == 3 ? TLayout::Float32 : TLayout::Int32, true};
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
    return static_cast<double>(static_cast<float>(v)) / Scale;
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

template <uint32_t Bytes> void PackInt(double y, uint8_t* p) {
    constexpr uint32_t Bits = Bytes * 8;
    constexpr int64_t Scale = int64_t{1} << (Bits - 1);
    // Anything beyond +-2 clips the same way; bounding it first keeps the float
    // conversion defined for huge values and infinities. Written as selects,
    // without branches: this runs for every output sample.
    y = y == y ? y : 0.0;
    y = y < -2.0 ? -2.0 : y;
    y = y > 2.0 ? 2.0 : y;
    const double x = static_cast<double>(static_cast<float>(y)) * static_cast<double>(Scale);
    uint32_t v;
    if constexpr (Bytes < 4) {
        // |x| <= 2^24: the 32-bit truncation is exact, and clipping it to the
        // sample range is what ClipTrunc does.
        int32_t t = static_cast<int32_t>(x);
        t = t < -Scale ? static_cast<int32_t>(-Scale) : t;
        t = t > Scale - 1 ? static_cast<int32_t>(Scale - 1) : t;
        v = static_cast<uint32_t>(t);
    } else {
        v = static_cast<uint32_t>(ClipTrunc(x, Scale));
    }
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

template <TLayout L> void PackOne(double y, uint8_t* p) {
    if constexpr (L == TLayout::Int16)
        PackInt<2>(y, p);
    else if constexpr (L == TLayout::Int24)
        PackInt<3>(y, p);
    else if constexpr (L == TLayout::Int32)
        PackInt<4>(y, p);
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

template <TLayout L>
void PackFrames(const double* Left, const double* Right, uint32_t Frames, bool Stereo,
                uint8_t* Buf) {
    constexpr uint32_t W = Width(L);
    if (Stereo) {
        for (uint32_t k = 0; k < Frames; ++k) {
            PackOne<L>(Left[k], Buf + k * 2 * W);
            PackOne<L>(Right[k], Buf + k * 2 * W + W);
        }
    } else {
        for (uint32_t k = 0; k < Frames; ++k)
            PackOne<L>(Left[k], Buf + k * W);
    }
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

uint32_t PackBlock(const TSampleFormat& Format, const double* OutLeft, const double* OutRight,
                   uint8_t* Buffer, uint32_t n, uint32_t MaxFrames) {
    const TDispatch D = Dispatch(Format);
    if (D.Layout == TLayout::None || !Buffer || !OutLeft || (D.Stereo && !OutRight))
        return 0;
    const uint32_t Frames = FrameCount(n, Format.BlockAlign, MaxFrames);
    switch (D.Layout) {
    case TLayout::Int16:
        PackFrames<TLayout::Int16>(OutLeft, OutRight, Frames, D.Stereo, Buffer);
        break;
    case TLayout::Int24:
        PackFrames<TLayout::Int24>(OutLeft, OutRight, Frames, D.Stereo, Buffer);
        break;
    case TLayout::Int32:
        PackFrames<TLayout::Int32>(OutLeft, OutRight, Frames, D.Stereo, Buffer);
        break;
    case TLayout::Float32:
        PackFrames<TLayout::Float32>(OutLeft, OutRight, Frames, D.Stereo, Buffer);
        break;
    case TLayout::None:
        break;
    }
    return Frames;
}

std::string CheckSampleLayout(const TSampleFormat& Format, uint32_t BitsPerSample) {
    const auto Describe = [&] {
        return std::to_string(Format.Channels) + " channel(s), " + std::to_string(BitsPerSample) +
               " bit/sample, " + std::to_string(Format.BlockAlign) + " byte/frame";
    };
    if (Format.Channels != 1 && Format.Channels != 2)
        return "Error: Only 1 or 2 channels supported";
    if (Format.FormatTag != 1 && Format.FormatTag != 3)
        return "Error: Not supported audio format " + std::to_string(Format.FormatTag);
    if (BitsPerSample <= 8)
        return "Error: Samples of 8 bit or less not supported (" + Describe() + ")";
    const uint32_t Container = Format.BlockAlign / Format.Channels;
    if (Format.BlockAlign % Format.Channels != 0 || Container < 2 || Container > 4 ||
        (BitsPerSample + 7) / 8 != Container)
        return "Error: Not supported sample layout (" + Describe() + ")";
    if (Format.FormatTag == 3 && BitsPerSample != 32)
        return "Error: Not supported float format (" + Describe() + ")";
    return {};
}
