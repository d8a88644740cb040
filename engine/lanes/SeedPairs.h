#pragma once

#include "engine/lanes/Random.h"

// Both channels' xorshift32 generators stepped in general-purpose registers, each draw
// handed to the lanes as a channel pair. A generator's steps are one chain of shifts and
// XORs, each waiting on the one before; in SIMD registers every such operation takes two
// cycles on some processors (AMD's recent cores among them), in general-purpose registers
// one, so a source that draws every sample runs up to twice as fast this way. The two
// channels' chains are independent and run side by side. The draws are the bits the lanes'
// own generators give.
namespace lanes
{
struct SeedPair
{
    uint32_t left, right;
};

// Two draws as a pair in lanes 0 and 1, repeated in 2 and 3, as the lanes' generators give them.
inline QuadSeed drawPair (uint32_t left, uint32_t right)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return pair (left, right);
#else
    const __m128i both = _mm_unpacklo_epi32 (_mm_cvtsi32_si128 ((int) left), _mm_cvtsi32_si128 ((int) right));
    return _mm_unpacklo_epi64 (both, both);
#endif
}

inline QuadSeed nextRandomOf (SeedPair& s)
{
    const uint32_t left = nextRandom (s.left), right = nextRandom (s.right);
    return drawPair (left, right);
}

// A choice between two pairs' generators, lane 0 choosing the left, lane 1 the right.
inline SeedPair select (const QuadMask& c, const SeedPair& a, const SeedPair& b)
{
    const int bits = laneBitsOf (c);
    return { (bits & 1) != 0 ? a.left : b.left, (bits & 2) != 0 ? a.right : b.right };
}
} // namespace lanes
