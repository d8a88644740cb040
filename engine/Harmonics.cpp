#include "engine/Harmonics.h"

#include "core/Presets.h"

#include <algorithm>
#include <cmath>

void HarmonicLayer::applyPreset (const Preset& preset)
{
    const float top = 0.45f * (float) sampleRate;
    inputHighpass.set (std::min (700.0f, top), 0.7f, sampleRate);
    const float hp = clampValue (preset.harmonicsHpHz, 10.0f, top);
    highpass1.set (hp, 0.7f, sampleRate);
    highpass2.set (hp, 0.7f, sampleRate);
    harmAttack = onePoleCoef (0.002, sampleRate);
    harmRelease = onePoleCoef (0.06, sampleRate);
    drive = preset.harmonicsDrive;

    blurCoef = (float) (1.0 - std::exp (-2.0 * 3.14159265358979 * clampValue (preset.blurHz, 20.0f, 6000.0f) / sampleRate));
    const float m = clampValue (preset.blurAmount, 0.0f, 1.0f);
    blurDry = 1.0f - m;
    // Uniform noise through a one-pole has variance c / (2 - c) / 3: normalise it to RMS m.
    blurNorm = m / std::sqrt (blurCoef / (2.0f - blurCoef) / 3.0f);
}

void HarmonicLayer::reset()
{
    inputHighpass.clear();
    highpass1.clear();
    highpass2.clear();
    harmEnv = 0.0f;
    blurState = 0.0f;
    blurSeed = blurStartSeed;
}

namespace
{
// halves (low, high), written over `high`: where `low` is still needed and `high` is not,
// as in the follower, the move needs no copy of `low` first (movsd writes its first operand).
inline lanes::Quad lowPairInto (const lanes::Quad& high, const lanes::Quad& low)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return lanes::halves (low, high);
#else
    return _mm_castpd_ps (_mm_move_sd (_mm_castps_pd (high), _mm_castps_pd (low)));
#endif
}

// x, with its value hidden from the optimiser, which then keeps it as it is rather than
// rebuilding it where it is used.
inline lanes::Quad opaque (lanes::Quad x)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __m128 r = x;
    asm ("" : "+x"(r));
    return r;
#else
    return x;
#endif
}
} // namespace

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::envelopeOf (V y)
{
    using namespace lanes;
    const V ay = absOf (y);
    envelope += (ay - envelope) * select (envelope < ay, attack, release);
    return maxOf (V (1e-5f), envelope);
}

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::shape (V y, V e, V drive, V lo, V hi)
{
    using namespace lanes;
    // Positive half raised 1.5 times, negative half halved: even and odd harmonics.
    const V n = y / e;
    V v = (absOf (n) * V (0.5f) + n) * drive;
    v = clampOf (v, lo, hi);
    return v * (v * v + V (27.0f)) / (V (9.0f) * v * v + V (27.0f)) * e;
}

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::blurGain()
{
    using namespace lanes;
    blur += (bipolarOf (nextRandomOf (seed)) - blur) * blurCoef;
    return blur * blurNorm + blurDry;
}

void HarmonicLayer::render (const float* PLUMO_RESTRICT input, float* PLUMO_RESTRICT out, int numSamples)
{
    // The state lives in locals for the slice.
    Lanes<float, uint32_t> l { inputHighpass, harmEnv, blurState, blurSeed,
                               harmAttack, harmRelease, drive, blurCoef, blurNorm, blurDry };
    Svf hp1 = highpass1, hp2 = highpass2;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = l.in.highpass (input[i]);
        const float h = hp2.highpass (hp1.highpass (l.shape (y, l.envelopeOf (y), l.drive, -3.0f, 3.0f)));
        out[i] = l.blurGain() * h;
    }
    inputHighpass = l.in;
    highpass1 = hp1;
    highpass2 = hp2;
    harmEnv = l.envelope;
    blurState = l.blur;
    blurSeed = l.seed;
}

void HarmonicLayer::renderPair (HarmonicLayer& a, HarmonicLayer& b, const lanes::Quad* PLUMO_RESTRICT input,
                                float* PLUMO_RESTRICT out, int numChannels, int numSamples)
{
    using namespace lanes;
    if (numSamples <= 0)
        return;
    const int n = numSamples;

    // The input high-pass runs sample by sample, both channels in lanes 0 and 1. The
    // envelope follower and the blur noise's one-pole have the same form, so they share a
    // register: {envelope L, R, blur L, R}, each lane stepping towards its target with the
    // attack or release coefficient, the blur lanes with their own coefficient either way.
    // The blur draws come from both channels' generators in lanes 0 and 1 (repeated in 2
    // and 3), one per sample in the order the one-lane form draws them.
    SvfOf<Quad> in = pairOf (a.inputHighpass, b.inputHighpass);
    Quad follow = halves (pair (a.harmEnv, b.harmEnv), pair (a.blurState, b.blurState));
    const Quad blurCoef = pair (a.blurCoef, b.blurCoef);
    const Quad down = halves (pair (a.harmRelease, b.harmRelease), blurCoef);
    // The attack where a lane's follower lies below its target: down ^ (mask & (up ^ down)),
    // the same choice as a select, in two operations.
    const Quad flip = halves (pair (a.harmAttack, b.harmAttack), blurCoef) ^ down;
    QuadSeed seed = pair (a.blurSeed, b.blurSeed);

    const Quad drive = pair (a.drive, b.drive), blurNorm = pair (a.blurNorm, b.blurNorm), blurDry = pair (a.blurDry, b.blurDry);
    // The shaping's clamp bounds are the operands min and max overwrite, so every use
    // takes a copy. Held opaque they are copied from a register or reloaded in one move,
    // where the compiler would otherwise build each copy from a float in two.
    const Quad lowest = opaque (Quad (-3.0f)), highest = opaque (Quad (3.0f));

    constexpr int kMaxSamples = 64; // the engine's slice
    alignas (16) float highpassed[2 * kMaxSamples + 4], followed[4 * kMaxSamples + 4];
    alignas (16) float shaped[2 * kMaxSamples + 4], gains[2 * kMaxSamples + 4];

    // |y| in the follower's lanes and the draws as they are: the sign bits of lanes 0 and 1
    // cleared, as absOf clears them.
    const Quad lowMagnitudes = xsimd::bitwise_cast<Quad> (QuadSeed { 0x7fffffffu, 0x7fffffffu, 0xffffffffu, 0xffffffffu });
    auto follower = [&] (int i)
    {
        const Quad y = in.highpass (input[i]);
        const Quad target = lowPairInto (bipolarOf (nextRandomOf (seed)), y) & lowMagnitudes;
        const Quad coef = down ^ (bitsOf (follow < target) & flip);
        follow += (target - follow) * coef;
        follow.store_aligned (followed + 4 * i);
        return y;
    };
    auto followPair = [&] (int i)
    {
        const Quad y = follower (i);
        lowPairs (y, follower (i + 1)).store_aligned (highpassed + 2 * i);
    };
    // Samples [from, to) through the input high-pass and the follower.
    auto followRange = [&] (int from, int to)
    {
        int i = from;
        for (; i + 2 <= to; i += 2)
            followPair (i);
        if (i < to)
            storeLowPair (highpassed + 2 * i, follower (i));
    };

    // The shaping and the blur gains two samples to a register, left and right of each (an
    // odd last sample is paired with a silent one, whose values are never used).
    auto shapePair = [&] (int i)
    {
        const Quad now = Quad::load_aligned (followed + 4 * i), next = Quad::load_aligned (followed + 4 * i + 4);
        const Quad e = maxOf (Quad (1e-5f), lowPairs (now, next));
        Lanes<Quad, QuadSeed>::shape (Quad::load_aligned (highpassed + 2 * i), e, drive, lowest, highest).store_aligned (shaped + 2 * i);
        (highPairs (now, next) * blurNorm + blurDry).store_aligned (gains + 2 * i);
    };
    auto shapeRange = [&] (int from, int to)
    {
        if (to == n && n % 2 != 0)
        {
            highpassed[2 * n] = highpassed[2 * n + 1] = 0.0f;
            Quad (1.0f).store_aligned (followed + 4 * n);
        }
        for (int i = from; i < to; i += 2)
            shapePair (i);
    };

    // Step i runs the first output high-pass on sample i and the second on sample i - 2,
    // fed what the first gave two steps before, when it is surely ready. The two steps
    // of a shaped pair give the second's output for the two samples before the pair, one
    // register times their blur gains.
    SvfOf<Quad> hp = stagesOf (a.highpass1, b.highpass1, a.highpass2, b.highpass2);
    TwoStepsBack hpOut (hp.hp);
    auto stepPair = [&] (int i, bool both)
    {
        const Quad v = Quad::load_aligned (shaped + 2 * i);
        const Quad g = Quad::load_aligned (gains + 2 * i - 4);
        hp.tick (lowPairs (v, hpOut.earlier));
        hpOut.push (hp.hp);
        if (! both)
        {
            storeHighPair (out + 2 * (i - 2), hp.hp * lowerPair (g));
            return;
        }
        const Quad first = hp.hp;
        hp.tick (highLowPairs (v, hpOut.earlier));
        hpOut.push (hp.hp);
        (highPairs (first, hp.hp) * g).store_unaligned (out + 2 * (i - 2));
    };
    // The first and last two steps, where one of the stages has no sample.
    auto edgeStep = [&] (int i)
    {
        tickStages (hp, lowPairs (i < n ? Quad::load_unaligned (shaped + 2 * i) : Quad (0.0f), hpOut.earlier), i < n, i >= 2 && i <= n + 1);
        hpOut.push (hp.hp);
        if (i >= 2)
            storeHighPair (out + 2 * (i - 2), hp.hp * loadPairs (gains + 2 * (i - 2), gains + 2 * (i - 2)));
    };

    // Each filter tick waits on the one before it, so one filter alone leaves the processor
    // mostly idle. The input high-pass with the follower and the output high-passes depend
    // on each other only through the shaped samples: they run side by side, the output
    // high-passes a chunk behind, on samples already shaped, so each fills the other's waits.
    constexpr int kChunk = 8;
    int ahead = std::min (n, kChunk); // followed and shaped up to here
    followRange (0, ahead);
    shapeRange (0, ahead);
    for (int i = 0; i < std::min (n, 2); ++i)
        edgeStep (i);
    int behind = 2; // the output high-passes' next pair
    while (ahead < n)
    {
        const int end = std::min (ahead + kChunk, n);
        if (end - ahead == kChunk && behind == 2 && ahead == kChunk)
        {
            // A whole second chunk, the output high-passes past their first two steps: they
            // run three pairs beside it and so fall a whole chunk behind, where the loop
            // below keeps them; in loops of a fixed length, as there.
            for (int j = 0; j < kChunk - 2; j += 2)
            {
                followPair (ahead + j);
                stepPair (behind + j, true);
            }
            followPair (ahead + kChunk - 2);
            for (int j = 0; j < kChunk; j += 2)
                shapePair (ahead + j);
            behind += kChunk - 2;
            ahead += kChunk;
        }
        else if (end - ahead == kChunk && behind + kChunk <= ahead)
        {
            // Whole chunks with the output high-passes a whole chunk behind, as from a full
            // slice's third chunk on: the same steps as below, in loops of a fixed length
            // the compiler lays out without their counting and bounds. Each such chunk
            // leaves the next as far behind, so they run on in one loop, their state kept
            // in registers from one chunk to the next.
            do
            {
                for (int j = 0; j < kChunk; j += 2)
                {
                    followPair (ahead + j);
                    stepPair (behind + j, true);
                }
                for (int j = 0; j < kChunk; j += 2)
                    shapePair (ahead + j);
                behind += kChunk;
                ahead += kChunk;
            } while (ahead + kChunk <= n);
        }
        else
        {
            int i = ahead;
            for (; i + 2 <= end && behind + 2 <= ahead; i += 2, behind += 2)
            {
                followPair (i);
                stepPair (behind, true);
            }
            followRange (i, end);
            shapeRange (ahead, end);
            ahead = end;
        }
    }
    for (; behind < n; behind += 2)
        stepPair (behind, behind + 1 < n);
    for (int i = n; i < n + 2; ++i)
        edgeStep (i);

    unpair (in, a.inputHighpass, b.inputHighpass, numChannels);
    unstage (hp, a.highpass1, b.highpass1, a.highpass2, b.highpass2, numChannels);
    HarmonicLayer* const layers[2] = { &a, &b };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        layers[ch]->harmEnv = lane (follow, ch);
        layers[ch]->blurState = lane (follow, 2 + ch);
        layers[ch]->blurSeed = lane (seed, ch);
    }
}
