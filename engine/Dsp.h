#pragma once

#include <cmath>
#include <cstdint>

// Small building blocks shared by every unit of the engine. Anything that needs exp or
// tan is computed by these helpers in prepare, preset changes or control steps, never per
// sample.

// Block functions promise their buffers alias nothing else, so unit state stays in registers.
#define PLUMO_RESTRICT __restrict

// Where the compiler's own choice of inlining costs time: a loop's state that must stay in
// registers across a call, or a cold path kept out of a hot loop.
#if defined(_MSC_VER)
#define PLUMO_ALWAYS_INLINE __forceinline
#define PLUMO_NOINLINE __declspec (noinline)
#else
#define PLUMO_ALWAYS_INLINE inline __attribute__ ((always_inline))
#define PLUMO_NOINLINE __attribute__ ((noinline))
#endif

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// Coefficient of a one-pole smoother y += (x - y) * c with the given time constant.
inline float onePoleCoef (double seconds, double sampleRate)
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

// The same smoother stepped once every `stride` samples.
inline float onePoleCoefStrided (double seconds, double sampleRate, double stride)
{
    return (float) (1.0 - std::exp (-stride / (seconds * sampleRate)));
}

// xorshift32: every random source of the engine owns one state with a fixed seed.
inline uint32_t nextRandom (uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// [-1, 1)
inline float randBipolar (uint32_t s)
{
    return (float) (int32_t) s * 4.656612873077393e-10f; // 2^-31
}

// [0, 1)
inline float randUnipolar (uint32_t s)
{
    return (float) (s >> 8) * 5.9604644775390625e-8f; // 2^-24
}

// White noise of unit variance: uniform [-1, 1) scaled by sqrt(3).
inline float whiteNoise (uint32_t& state)
{
    return randBipolar (nextRandom (state)) * 1.7320508f;
}

inline uint32_t nonZeroSeed (uint32_t seed)
{
    return seed == 0 ? 1u : seed;
}

// Trapezoidal (zero-delay-feedback) state-variable filter. The value type is a lane type
// (engine/Lanes.h): one filter in a float, or up to four independent filters in the lanes
// of a Quad, ticked together with the same operations.
template <typename V>
struct SvfOf
{
    V a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f;
    V ic1eq = 0.0f, ic2eq = 0.0f;
    V lp = 0.0f, bp = 0.0f, hp = 0.0f;

    // Frequency is held to [10, 0.45 * sampleRate] and q to at least 0.05; returns g.
    float set (float frequency, float q, double sampleRate)
    {
        const float top = 0.45f * (float) sampleRate;
        frequency = frequency < 10.0f ? 10.0f : (frequency > top ? top : frequency);
        q = q < 0.05f ? 0.05f : q;
        const float g = std::tan (kPi * frequency / (float) sampleRate);
        k = 1.0f / q;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        return g;
    }

    void tick (V x)
    {
        tickWithoutHighpass (x);
        makeHighpass (x);
    }

    // The tick for a filter read only as low- or band-pass: `hp` keeps its old value, and
    // the caller makes it (`makeHighpass`) for the last tick before anything reads it.
    void tickWithoutHighpass (V x)
    {
        const V t = x - ic2eq;
        bp = a1 * ic1eq + a2 * t;
        lp = ic2eq + a2 * ic1eq + a3 * t;
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;
    }

    // The high-pass output of the last tick, whose input was `x`.
    void makeHighpass (V x)
    {
        hp = x - k * bp - lp;
    }

    V lowpass (V x)  { tick (x); return lp; }
    V highpass (V x) { tick (x); return hp; }
    V bandpass (V x) { tick (x); return k * bp; } // unity gain at the centre

    // Clears the signal state, keeps the coefficients.
    void clear()
    {
        ic1eq = ic2eq = lp = bp = hp = 0.0f;
    }
};

using Svf = SvfOf<float>;

// A smoothed random step generator: a new random target every `period` ticks, reached
// within that period. The random state it draws from belongs to its owner.
struct RandomWalk
{
    float value = 0.0f;
    float target = 0.0f;
    float coef = 0.001f;
    int countdown = 0;
    int period = 1000;

    void configure (double rateHz, double tickRate)
    {
        int p = (int) (tickRate / rateHz);
        if (p < 2)
            p = 1;
        period = p;
        coef = (float) (1.0 - std::exp (-4.0 / (double) p));
    }

    // Back to a new walk's start; the rate stays.
    void restart()
    {
        value = 0.0f;
        target = 0.0f;
        countdown = 0;
    }

    float tick (uint32_t& state)
    {
        if (--countdown <= 0)
        {
            countdown = period;
            target = randBipolar (nextRandom (state));
        }
        value += (target - value) * coef;
        return value;
    }
};

// Whether every sample is a number a signal can be: finite and at most 1e15 (300 dB over
// full scale), so that no gain or square inside the engine leaves the float range. One pass
// without branches over a slice.
inline bool isUsableSignal (const float* x, int numSamples)
{
    int unusable = 0;
    for (int i = 0; i < numSamples; ++i)
        unusable |= ! (std::abs (x[i]) <= 1.0e15f) ? 1 : 0; // false for NaN too
    return unusable == 0;
}

// floor for values well inside the int range, without a library call.
inline int floorToInt (float x)
{
    const int i = (int) x;
    return i - (x < (float) i ? 1 : 0);
}

template <typename T>
constexpr T clampValue (T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
