#pragma once

#include "engine/lanes/Arithmetic.h"

// Random sources in lanes: xorshift32 stepped in every lane, and its draws read out as the
// one-lane forms read them.
namespace lanes
{
// xorshift32 in every lane: for random sources that draw the same number of values in each
// lane (one per sample), the lanes' generators step together.
using QuadSeed = xsimd::batch<uint32_t, Arch>;

inline uint32_t nextRandomOf (uint32_t& s) { return nextRandom (s); }
inline QuadSeed nextRandomOf (QuadSeed& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

inline float bipolarOf (uint32_t s) { return randBipolar (s); }
inline Quad bipolarOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, Arch>> (s)) * Quad (4.656612873077393e-10f);
}

inline QuadSeed pair (uint32_t left, uint32_t right) { return QuadSeed { left, right, left, right }; }
inline uint32_t lane (const QuadSeed& x, int i) { return x.get ((std::size_t) i); }

// randUnipolar in every lane.
inline Quad unipolarOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, Arch>> (s >> 8)) * Quad (5.9604644775390625e-8f);
}
inline float unipolarOf (uint32_t s) { return randUnipolar (s); }

// A choice between two lanes' generators.
inline uint32_t select (bool c, uint32_t a, uint32_t b) { return c ? a : b; }
inline QuadSeed select (const QuadMask& c, const QuadSeed& a, const QuadSeed& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return xsimd::select (QuadSeed::batch_bool_type (c.data), a, b); // both are uint32x4_t
#else
    return xsimd::select (QuadSeed::batch_bool_type (_mm_castps_si128 (c)), a, b);
#endif
}
} // namespace lanes
