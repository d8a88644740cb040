#include "engine/Grain.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr int kBlock = 64;           // block settings are renewed every 64 samples
constexpr float kTurnStep = 35.5584f; // x 1/sampleRate per block: 0.5556 Hz, 33 1/3 rpm

// 4-point Catmull-Rom interpolation between y1 and y2.
template <typename V>
inline V cubicHermite (V y0, V y1, V y2, V y3, V t)
{
    const V c1 = V (0.5f) * (y2 - y0);
    const V c2 = y0 - V (2.5f) * y1 + V (2.0f) * y2 - V (0.5f) * y3;
    const V c3 = V (0.5f) * (y3 - y0) + V (1.5f) * (y1 - y2);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// A recurrence that does not hang on the signal, stepped a sample pair at a time: sample i
// in lanes 0 and 1 and sample i + 1 in lanes 2 and 3, from the channel pair's value before
// the first. Every lane takes its own channel's steps in order, so the pair's values are
// the bits of the sample-by-sample steps, while the work that follows them takes both
// samples at once.
template <typename Step>
struct PairSteps
{
    Step step;
    lanes::Quad now, done;

    PairSteps (const lanes::Quad& value, Step s) : step (s), done (value)
    {
        const lanes::Quad next = step (value);
        now = lanes::lowPairs (next, step (next));
    }

    void advance()
    {
        done = now;
        now = step (step (now));
    }

    // The channel pair's value after the slice, each pair taken having been advanced past:
    // the first lanes of the last pair where an odd sample ended the slice in it, or else
    // its second lanes (with no sample at all, the value it started from).
    lanes::Quad last (bool oddTail) const { return oddTail ? lanes::lowerPair (done) : lanes::upperPair (done); }
    // The same where the last pair taken was not advanced past (and there was one).
    lanes::Quad lastTaken (bool oddTail) const { return oddTail ? lanes::lowerPair (now) : lanes::upperPair (now); }
};

// A filter read back from its lane of four, coefficients included.
Svf laneOf (const SvfOf<lanes::Quad> q, int n)
{
    Svf f;
    f.a1 = lanes::lane (q.a1, n);
    f.a2 = lanes::lane (q.a2, n);
    f.a3 = lanes::lane (q.a3, n);
    f.k = lanes::lane (q.k, n);
    f.ic1eq = lanes::lane (q.ic1eq, n);
    f.ic2eq = lanes::lane (q.ic2eq, n);
    f.lp = lanes::lane (q.lp, n);
    f.bp = lanes::lane (q.bp, n);
    f.hp = lanes::lane (q.hp, n);
    return f;
}

// The signal state of the lanes in `keep` as it was before the last tick.
void keepLanes (SvfOf<lanes::Quad>& f, const SvfOf<lanes::Quad>& before, const lanes::QuadMask& keep)
{
    f.ic1eq = lanes::select (keep, before.ic1eq, f.ic1eq);
    f.ic2eq = lanes::select (keep, before.ic2eq, f.ic2eq);
    f.lp = lanes::select (keep, before.lp, f.lp);
    f.bp = lanes::select (keep, before.bp, f.bp);
    f.hp = lanes::select (keep, before.hp, f.hp);
}

// The lanes read the comb line with its first three samples repeated past the end, so that
// the four points of every cubic read lie side by side; they renew the copies on each
// slice, so that the one-lane form writes the line as it always did.
inline void writeComb (float* line, int write, float x)
{
    line[write] = x;
    if (write < 3)
        line[write + GrainStage::kCombSize] = x;
}

// Four samples from `write` on, wrapping round the line's end. The line holds three floats
// past its copies, so that a run starting on one of the first three samples can go to the
// copies whole; a run that crosses the end puts its wrapped samples on the copies first.
inline void writeComb (float* line, int write, const lanes::Quad& x)
{
    constexpr int size = GrainStage::kCombSize;
    x.store_unaligned (line + write);
    if (write < 3)
    {
        x.store_unaligned (line + write + size);
    }
    else if (write > size - 4)
    {
        for (int k = 0; k < 3; ++k)
            line[k] = line[size + k];
    }
}

// Lane n of a register's masked line offsets: they are never negative, and as unsigned
// they need no widening before they index the line.
inline uint32_t offsetOf (const int32_t (&stored)[4], int n)
{
    return (uint32_t) stored[n];
}

// A register's line offsets stored for their lanes' reads. Four reads from one store take
// fewer instructions than moving each lane out of the register, which the compiler would
// otherwise do: the empty statement tells it the offsets may have changed in memory.
inline void storeOffsets (const lanes::QuadInt& offsets, int32_t (&stored)[4])
{
    offsets.store_aligned (stored);
#if defined(__GNUC__)
    __asm__ ("" : "+m" (stored));
#endif
}

// A cloud grain's window with countdown c of its length, and the shape that scales it once
// more: the grain's read is taken by the shape, then by the window.
template <typename V>
inline V cloudWindowOf (const V& c, const V& length)
{
    const V p = V (1.0f) - c / length;
    return V (4.0f) * p * (V (1.0f) - p);
}
template <typename V>
inline V cloudShapeOf (const V& win)
{
    return V (0.225f) * win + V (0.775f);
}

// The lanes read the cloud line with its first sample repeated past the end, so that every
// interpolated read takes two neighbouring floats; renewed like the comb line's copies.
inline void writeCloud (float* line, int write, float x)
{
    line[write] = x;
    if (write == 0)
        line[GrainStage::kCloudSize] = x;
}
// The saturation curve at follower level e.
template <typename W>
inline W saturateOf (const W& b, const W& e, const W& halfDrive, const W& inverseHalfDrive, const W& sat)
{
    using namespace lanes;
    // The +0.25 bias makes the curve asymmetric; 0.24546485 is the curve's value at the
    // bias, removed so silence stays silent, and 0.93974704 its span.
    const W d = clampOf (halfDrive * b / e + W (0.25f), W (-3.0f), W (3.0f));
    const W curve = ((d * d + W (27.0f)) * d / (W (9.0f) * d * d + W (27.0f)) - W (0.24546485f)) * W (1.0f / 0.93974704f) * e * inverseHalfDrive;
    return b + (curve - b) * sat;
}

// The follower and the curve on the channel pair. Two samples at a time: the follower
// steps sample i, then sample i + 1 from there, in lanes 0 and 1, and the curve (with its
// divisions) takes both samples in the four lanes. The follower's choice of coefficient is
// release ^ (mask & (attack ^ release)): the bits of a selection, in two operations.
struct Saturation
{
    lanes::Quad release, flip, halfDrive, inverseHalfDrive, sat, env;

    lanes::Quad follow (const lanes::Quad& e, const lanes::Quad& ab) const
    {
        return e + (ab - e) * (release ^ (lanes::bitsOf (e < ab) & flip));
    }
    lanes::Quad curve (const lanes::Quad& b, const lanes::Quad& e) const
    {
        return saturateOf (b, lanes::maxOf (lanes::Quad (1e-6f), e), halfDrive, inverseHalfDrive, sat);
    }
    // Samples i and i + 1 as a pair (lanes 0 and 1 of b[0] and b[1]).
    lanes::Quad two (const lanes::Quad* b) { return two (lanes::lowPairs (b[0], b[1])); }
    // Samples i and i + 1 in lanes 0 and 1 and in lanes 2 and 3 of x.
    lanes::Quad two (const lanes::Quad& x)
    {
        const lanes::Quad ab = lanes::absOf (x);
        const lanes::Quad ei = follow (env, ab);
        env = follow (ei, lanes::upperPair (ab));
        return curve (x, lanes::lowPairs (ei, env));
    }
    // One sample, in both halves.
    lanes::Quad one (const lanes::Quad& b)
    {
        env = follow (env, lanes::absOf (b));
        return lanes::lowerPair (curve (b, env));
    }
};

Saturation saturationOf (const GrainStage& stage, const lanes::Quad& envelope)
{
    const lanes::Quad attack (stage.satAttack), release (stage.satRelease);
    return Saturation { release, attack ^ release, lanes::Quad (stage.drive * 0.5f), lanes::Quad (1.0f / (stage.drive * 0.5f)),
                        lanes::Quad (stage.satMix), envelope };
}

// Which parts of the gain move in a slice, as bits: the smoothers that do not hold their
// value for it (a moving drop steps the level too), and the chop.
enum Moving { none = 0, levelMoves = 1, dropMoves = 2, chopMoves = 4 };

// How the chop's phase goes through a slice: it may wrap round; it surely does not (its
// steps are plain additions); or it does not and stays at or past the window's width all
// along (the gain keeps its value).
enum ChopKind { wrapping, steady, closed };

// The comb pass on the channel pair in lanes: `count` channels' lines and write positions,
// the smoothed delay (the channels in lanes 0 and 1) and the block settings. The output
// goes back into `buffer`, or with `packed` into `pairs` as sample pairs: sample 2p in
// lanes 0 and 1 of pairs[p] and sample 2p + 1 in lanes 2 and 3 (a last odd sample in both
// halves). Without `clamped` the delays are known to lie in the line's range; `count`
// channels write their lines.
template <bool clamped, bool packed, int count>
void combPass (float* const (&channelLines)[2], int (&writePositions)[2], lanes::Quad& delayState, const lanes::Quad delayTarget,
               const lanes::Quad mix, const lanes::Quad norm, const lanes::Quad smooth,
               lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, int numSamples)
{
    using namespace lanes;
    constexpr int kCombSize = GrainStage::kCombSize;
    constexpr int mask = kCombSize - 1;
    // The state in locals for the loop: the vector stores may alias anything, and would
    // otherwise have the caller's copies stored and reloaded on every pass.
    int writes[2] = { writePositions[0], writePositions[1] };
    float* const lines[2] = { channelLines[0], channelLines[1] };
    const float* const laneLines[4] = { lines[0], lines[1], lines[0], lines[1] };
    // The reads of sample i reach from the sample it writes to 2041 samples back, short of
    // the places samples i + 1 to i + 3 write (2047 to 2045 back): the writes of four
    // samples can go first, four floats of a channel at a time, and then their reads, two
    // samples at a time. The smoothed delay and the write position step as sample pairs.
    PairSteps delays (delayState, [delayTarget, smooth] (const Quad& d) { return d + (delayTarget - d) * smooth; });
    // The write positions as whole numbers, which wrap with a mask; as floats they are exact.
    QuadInt write { writes[0], writes[1], (writes[0] + 1) & mask, (writes[1] + 1) & mask };

    // Samples 2p and 2p + 1 (or 2p alone, the last and odd one) from `in`, their input pair.
    auto readPair = [&] (int p, bool two, const Quad& in)
    {
        const Quad d = clamped ? clampOf (delays.now, Quad (2.0f), Quad (2040.0f)) : delays.now;
        const Quad pos = xsimd::to_float (write) - d;
        delays.advance();
        write = (write + QuadInt (2)) & QuadInt (mask);
        const Quad floor = floorOf (pos);
        const Quad t = pos - floor;
        alignas (16) int32_t at[4];
        ((xsimd::to_int (floor) - QuadInt (1)) & QuadInt (mask)).store_aligned (at);
        // Rows of four points per lane, turned into the four points' lanes.
        const Quad ri = Quad::load_unaligned (laneLines[0] + offsetOf (at, 0)), rj = Quad::load_unaligned (laneLines[2] + offsetOf (at, 2));
        const Quad si = Quad::load_unaligned (laneLines[1] + offsetOf (at, 1)), sj = Quad::load_unaligned (laneLines[3] + offsetOf (at, 3));
        const Quad lo_i = xsimd::zip_lo (ri, si), hi_i = xsimd::zip_hi (ri, si);
        const Quad lo_j = xsimd::zip_lo (rj, sj), hi_j = xsimd::zip_hi (rj, sj);
        const Quad read = cubicHermite (lowPairs (lo_i, lo_j), highPairs (lo_i, lo_j),
                                        lowPairs (hi_i, hi_j), highPairs (hi_i, hi_j), t);
        const Quad out = (read * mix + in) * norm;
        if constexpr (packed)
        {
            pairs[p] = two ? out : lowerPair (out);
        }
        else
        {
            buffer[2 * p] = lowerPair (out);
            if (two)
                buffer[2 * p + 1] = upperPair (out);
        }
    };

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        // Both sample pairs' inputs, and from them the four samples of each channel.
        const Quad first = lowPairs (buffer[i], buffer[i + 1]), second = lowPairs (buffer[i + 2], buffer[i + 3]);
        const Quad lanesOf[2] = { evenLanes (first, second), oddLanes (first, second) };
        for (int c = 0; c < count; ++c)
        {
            writeComb (lines[c], writes[c], lanesOf[c]);
            writes[c] = (writes[c] + 4) & mask;
        }
        readPair (i / 2, true, first);
        readPair (i / 2 + 1, true, second);
    }
    if (i < numSamples)
    {
        for (int n = i; n < numSamples; ++n)
        {
            alignas (16) float b[4];
            buffer[n].store_aligned (b);
            for (int c = 0; c < count; ++c)
            {
                writeComb (lines[c], writes[c], b[c]);
                writes[c] = (writes[c] + 1) & mask;
            }
        }
        for (; i < numSamples; i += 2)
        {
            const bool two = i + 1 < numSamples;
            readPair (i / 2, two, lowPairs (buffer[i], buffer[two ? i + 1 : i]));
        }
    }

    delayState = delays.last ((numSamples & 1) != 0);
    writePositions[0] = writes[0];
    writePositions[1] = writes[1];
}

void combPair (float* const (&lines)[2], int (&writes)[2], lanes::Quad& delay, const lanes::Quad delayTarget,
               const lanes::Quad mix, const lanes::Quad norm, const lanes::Quad smooth,
               lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, int count, int numSamples)
{
    using namespace lanes;
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < 3; ++k)
            lines[c][GrainStage::kCombSize + k] = lines[c][k];
    // The clamp gives its input back while the delay and its target both lie in [2, 2040]
    // and the smoother's coefficient c in [0, 1/2]: a step d + (t - d) * c then stays
    // between d and t. The rounded difference has the exact one's sign and at most its size
    // times (1 + 2^-24), the rounded product at most half that, so the exact sum lies
    // between d and t, and so does its rounding (d and t being floats). NaN fails the test.
    auto within = [] (const Quad& x) { return xsimd::all ((x >= Quad (2.0f)) & (x <= Quad (2040.0f))); };
    const bool unclamped = within (delay) && within (delayTarget) && xsimd::all ((smooth >= Quad (0.0f)) & (smooth <= Quad (0.5f)));
    auto run = [&] (auto pass) { pass (lines, writes, delay, delayTarget, mix, norm, smooth, buffer, pairs, numSamples); };
    auto withCount = [&] (auto clamped, auto packed)
    {
        constexpr bool c = decltype (clamped)::value, p = decltype (packed)::value;
        count > 1 ? run (combPass<c, p, 2>) : run (combPass<c, p, 1>);
    };
    if (pairs != nullptr)
        unclamped ? withCount (std::false_type {}, std::true_type {}) : withCount (std::true_type {}, std::true_type {});
    else
        unclamped ? withCount (std::false_type {}, std::false_type {}) : withCount (std::true_type {}, std::false_type {});
}

} // namespace

int32_t GrainStage::highestFiringDraw (float chance)
{
    const float scaled = chance * 16777216.0f;
    if (! (scaled > 0.0f))
        return -1; // never fires, NaN included
    if (scaled >= 16777216.0f)
        return 16777215; // always fires
    return (int32_t) std::ceil (scaled) - 1;
}

void GrainStage::prepare (double rate)
{
    sampleRate = rate;

    for (int ch = 0; ch < 2; ++ch)
    {
        comb[ch].assign (kCombSize + 6, 0.0f);
        cloudBuffer[ch].assign (kCloudSize + 1, 0.0f);
        surfaceLowpass[ch].set (std::min (4200.0f, 0.45f * (float) rate), 0.6f, rate);
        surfaceHighpass[ch].set (std::min (700.0f, 0.45f * (float) rate), 0.7f, rate);
    }

    satAttack = onePoleCoef (0.004, rate);
    satRelease = onePoleCoef (0.09, rate);

    const double tickRate = rate / kBlock;
    wow.configure (0.7, tickRate);
    flutter.configure (10.0, tickRate);
    jitter.configure (27.0, tickRate);

    dropSmooth = onePoleCoef (0.003, rate);
    levelSmooth = onePoleCoef (0.006, rate);
    combSmooth = onePoleCoef (0.012, rate);

    grainLength = clampValue ((int) (0.045 * rate), 64, 4096);
    cloudWindow.assign ((size_t) (4 * (grainLength + 1)), 0.0f);
    for (int c = 1; c <= grainLength; ++c)
    {
        const float win = cloudWindowOf ((float) c, (float) grainLength);
        float* const entry = cloudWindow.data() + 4 * c;
        entry[0] = entry[1] = cloudShapeOf (win);
        entry[2] = entry[3] = win;
    }

    reset();
}

void GrainStage::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (comb[ch].begin(), comb[ch].end(), 0.0f);
        std::fill (cloudBuffer[ch].begin(), cloudBuffer[ch].end(), 0.0f);
        combWrite[ch] = cloudWrite[ch] = 0;
        satEnv[ch] = 0.0f;
        dropSmoothed[ch] = 0.0f;
        combDelaySmoothed[ch] = 0.0f;
        crackleImpulse[ch] = popImpulse[ch] = 0.0f;
        crackleBody[ch].clear();
        popBody[ch].clear();
        surfaceLowpass[ch].clear();
        surfaceHighpass[ch].clear();
        toneLowpass[ch].clear();
        levelSmoothed[ch] = 1.0f;
        for (auto& g : grains[ch])
            g = Grain();
    }

    dropTarget = 0.0f;
    dropCountdown = 0;
    turnPhase = 0.0f;
    blockCountdown = 0;
    chopPhase[0] = 0.0f;
    chopPhase[1] = 0.5f; // the two channels' chops half a cycle apart
    monoAmount = 0.0f;

    // The random sources and the walks they drive start again as in a new stage.
    seed = kSeed;
    channelSeed[0] = kChannelSeeds[0];
    channelSeed[1] = kChannelSeeds[1];
    wow.restart();
    flutter.restart();
    jitter.restart();
}

void GrainStage::update (int newType, float newAmount, int numSamples)
{
    type = newType;
    amount = newAmount;

    blockCountdown -= numSamples;
    if (blockCountdown > 0)
        return;
    blockCountdown = kBlock;

    const float x = amount;
    const float x2 = x * x;
    const float K = std::min (1.5f * x, 1.0f);
    const float ms = 0.001f * (float) sampleRate;
    const float sr = (float) sampleRate;

    const float A = wow.tick (seed);
    const float B = flutter.tick (seed);
    const float C = jitter.tick (seed);
    turnPhase += kTurnStep / sr;
    if (turnPhase >= 1.0f)
        turnPhase -= 1.0f;
    const float F = std::sin (kTwoPi * turnPhase);

    drive = 1.0f;
    satMix = 0.0f;
    combMix = 0.0f;
    chopDepth = 0.0f;
    chopWidth = 0.14f;
    pitchOffset = 0.0f;
    monoAmount = 0.0f;
    crackleGain = 1.0f;
    crackleRate = 0.0f;
    popRate = 0.0f;
    float cut = 0.0f, q = 0.7f, lvl = 1.0f;

    switch (type)
    {
        case tape:
        {
            pitchOffset = (0.04f * B + 0.2f * A) * x + 0.22f * x2 * A;
            combMix = std::min (0.97f, 0.85f * K + 0.12f * x2);
            const float e = (0.1f * x2 + 0.06f) * B;
            combDelay[0] = ((1.1f * x2 + 0.75f) * A + 0.95f + e) * ms;
            combDelay[1] = ((1.1f * x2 + 0.8f) * A + 1.1f - e) * ms;
            drive = 5.0f * x + 1.0f + 7.0f * x2;
            satMix = std::min (1.4f * x, 1.0f);
            cut = std::exp2 (-0.8f * x) * 21000.0f;
            const float rx = std::sqrt (x);
            makeup = 0.75f * x * rx + 1.0f + 0.9f * x2 * rx;
            q = 0.7f * x + 0.7f + 0.6f * x2;
            lvl = (0.3f * A + 0.55f * B) * x + 1.0f + 0.15f * x2 * B;
            break;
        }

        case vhs:
        {
            pitchOffset = (0.05f * A + 0.09f * C) * x + 0.08f * x2 * C;
            combMix = std::min (0.9f, 0.6f * K + 0.25f * x2);
            combDelay[0] = ((0.25f * x2 + 0.22f) * C + 0.42f + 0.08f * A) * ms;
            combDelay[1] = (0.47f - (0.25f * x2 + 0.2f) * C + 0.08f * A) * ms;
            drive = 8.0f * x + 1.0f + 8.0f * x2;
            satMix = std::min (1.6f * x, 1.0f);
            cut = std::exp2 (-1.25f * x) * 20000.0f;
            chopWidth = 0.1f * x2 + 0.14f;
            chopDepth = std::min (1.0f, 0.8f * std::min (1.3f * x, 1.0f) + 0.2f * x2);
            chopStep = (0.03f * C + 1.0f) * 50.0f / sr; // the 50 Hz head buzz
            monoAmount = std::min (0.9f, 0.55f * x + 0.25f * x2);
            makeup = 1.5f * x2 * x + 1.05f * x + 1.0f;
            q = 1.5f * x + 0.7f + x2;
            lvl = 0.22f * x * C + 1.0f;

            if (dropCountdown < 1)
            {
                dropTarget = 0.0f;
                const uint32_t s = nextRandom (seed);
                if ((3.2f * x + 6.0f * x2) * (float) kBlock / sr > randUnipolar (s))
                {
                    dropTarget = (0.45f * randUnipolar (nextRandom (seed)) + 0.55f) * K;
                    dropCountdown = (int) ((0.07f * randUnipolar (nextRandom (seed)) + 0.012f) * sr); // 12 to 82 ms
                }
            }
            else
            {
                dropCountdown -= kBlock;
            }
            break;
        }

        case vinyl:
            pitchOffset = 0.06f * x2 * F + 0.03f * x * F;
            drive = 2.0f * x2 + 1.5f * x + 1.0f;
            satMix = std::min (x, 1.0f);
            makeup = 0.28f * x + 1.0f;
            crackleGain = 0.6f * x2 + 1.0f;
            crackleRate = 120.0f * x + 8.0f + 420.0f * x2;
            popRate = 1.6f * x + 5.0f * x2;
            lvl = 0.14f * x * F + 1.0f;
            break;

        case cloud:
        default:
            makeup = 1.0f;
            break;
    }

    if (type != vhs)
    {
        dropTarget = 0.0f;
        dropCountdown = 0;
    }

    if (cut > 0.0f && x > 0.0f)
    {
        toneFilterOn = true;
        toneLowpass[0].set (cut, q, sampleRate);
        toneLowpass[1].set (cut, q, sampleRate);
    }
    else
    {
        toneFilterOn = false;
    }

    combNorm = 1.0f / std::sqrt (combMix * combMix + 1.0f);
    levelTarget = std::max (0.15f, lvl);
    surfaceLevel = 0.35f * F + 1.0f;
}

float GrainStage::cloudGrains (int ch, float input, float ratio)
{
    auto& buffer = cloudBuffer[ch];
    const int w = cloudWrite[ch];
    buffer[(size_t) w] = input;
    cloudWrite[ch] = (w + 1) & (kCloudSize - 1);

    float total = 0.0f;

    for (int k = 0; k < 3; ++k)
    {
        for (int j = 0; j < 2; ++j)
        {
            auto& g = grains[ch][2 * k + j];
            if (g.countdown < 1)
                restartGrain (g, channelSeed[ch], 2 * k + j, w);

            const int c = g.countdown;
            const int i0 = floorToInt (g.readPos);
            const float frac = g.readPos - (float) i0;
            const float a = buffer[(size_t) (i0 & (kCloudSize - 1))];
            const float b = buffer[(size_t) ((i0 + 1) & (kCloudSize - 1))];
            const float sample = a + (b - a) * frac;
            g.readPos += g.rate;
            g.countdown = c - 1;
            const float win = cloudWindowOf ((float) c, (float) g.length);
            total += sample * cloudShapeOf (win) * win * g.gain;
        }
    }

    // Equal-power crossfade from the direct air to the grain cloud.
    const float m = std::min (1.4f * amount, 1.0f);
    return std::sqrt (1.0f - m) * input + std::sqrt (m) * total * 0.57735026f * 1.3f * ratio; // 1 / sqrt(3)
}

void GrainStage::restartGrain (Grain& g, uint32_t& state, int index, int w)
{
    const int L = grainLength;
    const float sr = (float) sampleRate;
    const int j = index & 1;
    const int sum = 2 * L * (index >> 1);

    // The first grains are staggered by L / 6 so the cloud starts evenly.
    g.length = L;
    if (g.started)
        g.countdown = L;
    else
        g.countdown = j == 0 ? L - sum / 6 : L - (L + sum) / 6;
    g.started = true;

    const float u = randUnipolar (nextRandom (state));
    g.rate = u < 0.45f ? 1.0f : (u < 0.7f ? 2.0f : (u < 0.85f ? 0.5f : -1.0f));
    const float v = randUnipolar (nextRandom (state));
    // Forward grains start far enough back not to overtake the write position.
    g.readPos = (float) w - (0.056f * v + 0.004f) * sr - (g.rate > 0.0f ? (float) L * g.rate : 0.0f);
    g.gain = std::abs (g.rate) == 1.0f ? 1.0f : 1.5f;
}

// Out of line: the grains rarely leave the lanes' path.
PLUMO_NOINLINE void GrainStage::cloudOneLane (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count,
                                              int from, int numSamples)
{
    for (int i = from; i < numSamples; ++i)
    {
        const lanes::Quad in = buffer[i];
        const float l = cloudGrains (0, lanes::lane (in, 0), ratio[i]);
        const float r = count > 1 ? cloudGrains (1, lanes::lane (in, 1), ratio[i]) : l;
        buffer[i] = lanes::fromChannels<lanes::Quad> (l, r);
    }
}

void GrainStage::cloudPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count, int numSamples)
{
    using namespace lanes;
    constexpr int mask = kCloudSize - 1;
    const int second = count > 1 ? 1 : 0; // one channel fills both lanes of each pair
    float* const lines[2] = { cloudBuffer[0].data(), cloudBuffer[second].data() };
    const float* const laneLines[4] = { lines[0], lines[1], lines[0], lines[1] };

    // Quad j holds grain 2j of both channels in lanes 0 and 1 and grain 2j + 1 in lanes 2
    // and 3, so the channel pairs of the six grains add up in the grains' order.
    Grain* laneGrains[3][4];
    for (int j = 0; j < 3; ++j)
    {
        laneGrains[j][0] = &grains[0][2 * j];
        laneGrains[j][1] = &grains[second][2 * j];
        laneGrains[j][2] = &grains[0][2 * j + 1];
        laneGrains[j][3] = &grains[second][2 * j + 1];
    }

    const float m = std::min (1.4f * amount, 1.0f);
    const Quad direct (std::sqrt (1.0f - m)), wet (std::sqrt (m));
    // A grain reads from 4 to 60 ms behind the sample being written, and up to two grain
    // lengths further: one at rate 2 starts two lengths back and gains one length on the
    // writes, one at rate -1 falls behind them. While the slice and that reach fit in the
    // line, no read of the slice meets a sample the slice writes later, nor a place its
    // later writes take: the slice's samples can all go in first, four floats at a time.
    const float sr = (float) sampleRate;
    const bool writeFirst = 0.004f * sr >= 2.0f
                         && 0.06f * sr + 2.0f * (float) grainLength + (float) numSamples + 2.0f < (float) kCloudSize;
    if (writeFirst)
    {
        for (int ch = 0; ch < count; ++ch)
        {
            float* const line = lines[ch];
            int w = cloudWrite[ch];
            int i = 0;
            for (; i + 4 <= numSamples; i += 4)
            {
                const Quad x = ch == 0 ? column<0> (buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3])
                                       : column<1> (buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]);
                if (w <= kCloudSize - 4)
                {
                    x.store_unaligned (line + w);
                }
                else
                {
                    alignas (16) float v[4];
                    x.store_aligned (v);
                    for (int k = 0; k < 4; ++k)
                        line[(w + k) & mask] = v[k];
                }
                w = (w + 4) & mask;
            }
            for (; i < numSamples; ++i, w = (w + 1) & mask)
                line[w] = lane (buffer[i], ch);
        }
    }
    for (int ch = 0; ch < count; ++ch)
        lines[ch][kCloudSize] = lines[ch][0];

    // In runs between grain starts: a grain starts only when its countdown runs out, and
    // its draws come from its own channel's source, so each channel's starts at the head of
    // a run take their draws in grain order as sample by sample they would.
    for (int start = 0; start < numSamples;)
    {
        int run = numSamples - start;
        for (int ch = 0; ch < count; ++ch)
            for (int k = 0; k < kGrains; ++k)
            {
                Grain& g = grains[ch][k];
                if (g.countdown < 1)
                    restartGrain (g, channelSeed[ch], k, cloudWrite[ch]);
                run = std::min (run, g.countdown);
            }

        // Both channels' grains start and restart in step, so each channel pair of a quad's
        // grains counts down together and, with the table's length, takes its windows from
        // the table, an entry lower at every sample. A channel left out for a while comes
        // back out of step: the rest of the slice then takes the one-lane form.
        const int tableLength = (int) cloudWindow.size() / 4 - 1;
        bool tabled = tableLength == grainLength;
        const float* window[3][2];
        for (int j = 0; j < 3; ++j)
            for (int h = 0; h < 2; ++h)
            {
                const Grain& g = *laneGrains[j][2 * h];
                const Grain& o = *laneGrains[j][2 * h + 1];
                tabled = tabled && g.countdown == o.countdown && g.length == tableLength && o.length == tableLength
                      && g.countdown <= tableLength;
                window[j][h] = cloudWindow.data() + 4 * std::min (g.countdown, tableLength);
            }
        if (! tabled)
        {
            cloudOneLane (buffer, ratio, count, start, numSamples);
            return;
        }

        Quad pos[3], rate[3], gain[3];
        for (int j = 0; j < 3; ++j)
        {
            alignas (16) float v[3][4];
            for (int l = 0; l < 4; ++l)
            {
                const Grain& g = *laneGrains[j][l];
                v[0][l] = g.readPos;
                v[1][l] = g.rate;
                v[2][l] = g.gain;
            }
            pos[j] = Quad::load_aligned (v[0]);
            rate[j] = Quad::load_aligned (v[1]);
            gain[j] = Quad::load_aligned (v[2]);
        }

        int write0 = cloudWrite[0], write1 = cloudWrite[second];
        for (int i = start; i < start + run; ++i)
        {
            const Quad in = buffer[i];
            if (! writeFirst)
            {
                alignas (16) float x[4];
                in.store_aligned (x);
                writeCloud (lines[0], write0, x[0]);
                write0 = (write0 + 1) & mask;
                if (count > 1)
                {
                    writeCloud (lines[1], write1, x[1]);
                    write1 = (write1 + 1) & mask;
                }
            }

            Quad total (0.0f);
            for (int j = 0; j < 3; ++j)
            {
                const Quad floor = floorOf (pos[j]);
                const Quad frac = pos[j] - floor;
                alignas (16) int32_t at[4];
                storeOffsets (xsimd::to_int (floor) & QuadInt (mask), at);
                const Quad lo = loadPairs (laneLines[0] + offsetOf (at, 0), laneLines[1] + offsetOf (at, 1));
                const Quad hi = loadPairs (laneLines[2] + offsetOf (at, 2), laneLines[3] + offsetOf (at, 3));
                Quad a, b;
                splitNeighbours (lo, hi, a, b);
                const Quad sample = a + (b - a) * frac;
                pos[j] += rate[j];
                const int n = 4 * (i - start);
                const Quad early = Quad::load_unaligned (window[j][0] - n);
                const Quad late = Quad::load_unaligned (window[j][1] - n);
                const Quad part = sample * lowPairs (early, late) * highPairs (early, late) * gain[j];
                total += part;
                total += upperPair (part);
            }

            const Quad out = direct * in + wet * total * Quad (0.57735026f) * Quad (1.3f) * Quad (ratio[i]); // 1 / sqrt(3)
            buffer[i] = lowerPair (out);
        }

        for (int j = 0; j < 3; ++j)
        {
            alignas (16) float v[4];
            pos[j].store_aligned (v);
            for (int l = 0; l < 4; ++l)
                if ((l & 1) < count)
                    laneGrains[j][l]->readPos = v[l];
        }
        if (writeFirst)
        {
            write0 = (write0 + run) & mask;
            write1 = (write1 + run) & mask;
        }
        cloudWrite[0] = write0;
        if (count > 1)
            cloudWrite[1] = write1;
        for (int ch = 0; ch < count; ++ch)
            for (auto& g : grains[ch])
                g.countdown -= run;
        start += run;
    }
}

// The rare events out of line, so that the draws of a quiet sample stay a short inline run.
void GrainStage::drawCrackle (uint32_t& state, VinylDraws& d)
{
    const uint32_t h = nextRandom (state);
    const uint32_t signDraw = nextRandom (state);
    // Mostly small crackles; the largest, for draws near 0, reach about 1.38.
    d.crackled = true;
    d.crackle = std::min (1.6f, 0.05f / std::pow (randUnipolar (h) + 0.012f, 0.75f))
              * (randBipolar (signDraw) > 0.0f ? 1.0f : -1.0f);
    const uint32_t f = nextRandom (state);
    const uint32_t g = nextRandom (state);
    d.crackleHz = randUnipolar (g) * 4200.0f + 1900.0f;
    d.crackleQ = randUnipolar (f) + 1.1f;
}

void GrainStage::drawPop (uint32_t& state, VinylDraws& d)
{
    // The sign was read one step ahead, where the state now stands.
    const float sign = randBipolar (state) > 0.0f ? 1.0f : -1.0f;
    const uint32_t first = nextRandom (state);
    const uint32_t second = nextRandom (state);
    d.popped = true;
    d.pop = (randUnipolar (first) + 1.2f) * sign;
    d.popHz = randUnipolar (second) * 700.0f + 700.0f;
}

float GrainStage::vinylNoise (int ch)
{
    const float sr = (float) sampleRate;
    const VinylDraws d = drawVinyl (channelSeed[ch], crackleRate / sr, popRate / sr);
    if (d.crackled)
    {
        crackleImpulse[ch] = d.crackle;
        crackleBody[ch].set (d.crackleHz, d.crackleQ, sampleRate);
    }
    if (d.popped)
    {
        popImpulse[ch] = d.pop;
        popBody[ch].set (d.popHz, 0.9f, sampleRate);
    }

    const float crackle = crackleBody[ch].bandpass (crackleImpulse[ch]);
    const float pop = popBody[ch].bandpass (popImpulse[ch]);
    crackleImpulse[ch] = popImpulse[ch] = 0.0f;

    const float surface = surfaceHighpass[ch].highpass (surfaceLowpass[ch].lowpass (d.surface));
    return 7.0f * crackle + 5.0f * pop + 0.5f * surface * surfaceLevel;
}

// A sample where a crackle or a pop fires, drawn again from the seeds it started with in
// the channels where one fires (`fired`, a bit per channel): their seeds after it, their
// surface noise and the lanes of the bodies they retune with their impulses. The other
// channel's lanes keep the quiet sample's draws, which are what it takes.
void GrainStage::redrawVinyl (VinylLanes& q, const lanes::QuadSeed& before, int fired, float crackleChance,
                              float popChance, int count) const
{
    using namespace lanes;
    alignas (16) uint32_t state[4], from[4];
    alignas (16) float v[6][4];
    Quad* const fields[6] = { &q.noise, &q.a1, &q.a2, &q.a3, &q.k, &q.impulse };
    q.seeds.store_aligned (state);
    before.store_aligned (from);
    for (int j = 0; j < 6; ++j)
        fields[j]->store_aligned (v[j]);
    for (int ch = 0; ch < count; ++ch)
    {
        if ((fired & (1 << ch)) == 0)
            continue;
        uint32_t s = from[ch];
        const VinylDraws d = drawVinyl (s, crackleChance, popChance);
        Svf crackle, pop;
        if (d.crackled)
            crackle.set (d.crackleHz, d.crackleQ, sampleRate);
        if (d.popped)
            pop.set (d.popHz, 0.9f, sampleRate);
        for (int l = 0; l < 4; ++l)
        {
            if (count > 1 && (l & 1) != ch)
                continue; // one channel fills both lanes of each pair
            state[l] = s;
            v[0][l] = d.surface;
            const bool isPop = l >= 2;
            if (isPop ? d.popped : d.crackled)
            {
                const Svf& body = isPop ? pop : crackle;
                v[1][l] = body.a1;
                v[2][l] = body.a2;
                v[3][l] = body.a3;
                v[4][l] = body.k;
                v[5][l] = isPop ? d.pop : d.crackle;
            }
        }
    }
    q.seeds = QuadSeed::load_aligned (state);
    for (int j = 0; j < 6; ++j)
        *fields[j] = Quad::load_aligned (v[j]);
}

namespace
{
// p[0], p[0], p[1], p[1]: two samples' scalars, each for both lanes of its pair.
inline lanes::Quad repeatedPairOf (const float* p)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vdup_n_f32 (p[0]), vdup_n_f32 (p[1]));
#else
    const __m128 two = _mm_unpacklo_ps (_mm_load_ss (p), _mm_load_ss (p + 1));
    return _mm_unpacklo_ps (two, two);
#endif
}
} // namespace

void GrainStage::vinylPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                            const float* PLUMO_RESTRICT ratio, float dose, int count, int numSamples)
{
    using namespace lanes;
    // The draws of a stretch are kept for its filters: a longer pass goes as stretches of
    // that length, each ending and starting the surface chain as a slice does.
    constexpr int kStretch = 64;
    for (; numSamples > kStretch; numSamples -= kStretch, buffer += kStretch, followGain += kStretch, ratio += kStretch)
        vinylPair (buffer, followGain, ratio, dose, count, kStretch);
    if (numSamples <= 0)
        return;

    const int second = count > 1 ? 1 : 0; // one channel fills both lanes of each pair
    const float sr = (float) sampleRate;
    const float crackleChance = crackleRate / sr, popChance = popRate / sr;

    // The crackle bodies in lanes 0 and 1 and the pop bodies in lanes 2 and 3 tick together.
    // The surface low-pass and high-pass are a chain: the high-pass lanes run one sample
    // behind the low-pass lanes, on what those gave the tick before.
    SvfOf<Quad> bodies = lanes::stagesOf (crackleBody[0], crackleBody[second], popBody[0], popBody[second]);
    SvfOf<Quad> surfaces = lanes::stagesOf (surfaceLowpass[0], surfaceLowpass[second], surfaceHighpass[0], surfaceHighpass[second]);
    const QuadMask upper = Quad { 0.0f, 0.0f, 1.0f, 1.0f } != Quad (0.0f);
    const Quad weights { 7.0f, 7.0f, 5.0f, 5.0f };
    const Quad level (surfaceLevel), doseV (dose);

    // The random draws hang on nothing but the seeds, and the filters on nothing but the
    // draws: the draws run kLead samples ahead of the filters, into a short store, so that
    // the seeds' chain of steps and the filters' chains overlap instead of each sample's
    // filters waiting on its draws.
    constexpr int kLead = 4;
    alignas (16) Quad noises[kStretch];
    struct Event
    {
        int at;
        VinylLanes lanes;
    } events[kStretch + 1];
    int eventCount = 0;
    events[0].at = -1; // the slot after the last event never matches a sample
    QuadSeed seeds = pair (channelSeed[0], channelSeed[second]);
    // The seeds' lanes 2 and 3 repeat lanes 0 and 1, so the crackle's draws of the channel
    // pair and the pop's share one test: crackle in lanes 0 and 1, pop in lanes 2 and 3.
    const QuadInt tops { highestFiringDraw (crackleChance), highestFiringDraw (crackleChance),
                         highestFiringDraw (popChance), highestFiringDraw (popChance) };

    // One sample's draws of both channels, the surface noise as a channel pair. A quiet
    // sample takes three draws in every lane; a crackle or a pop takes more, so a sample
    // where one fires is drawn again in its channel, and the bodies of that channel are
    // retuned for it: the event holds the bodies' coefficients and impulses from that
    // sample on.
    auto drawNext = [&] (int i)
    {
        const QuadSeed before = seeds;
        const Quad crackleDraw = xsimd::bitwise_cast<Quad> (nextRandomOf (seeds));
        const Quad popDraw = xsimd::bitwise_cast<Quad> (nextRandomOf (seeds));
        noises[i] = bipolarOf (nextRandomOf (seeds));
        const QuadInt draws = xsimd::bitwise_cast<QuadInt> (xsimd::bitwise_cast<QuadSeed> (lowPairs (crackleDraw, popDraw)) >> 8);
        const auto quiet = draws > tops;
        if (xsimd::all (quiet))
            return;

        // Out of line, on the event's own record, so that the quiet path keeps its values
        // in registers. The bodies' coefficients are as the last event left them (the
        // filters, running behind, may not have reached it yet).
        alignas (16) int32_t quietLanes[4];
        xsimd::select (quiet, QuadInt (1), QuadInt (0)).store_aligned (quietLanes);
        int fired = 0;
        for (int ch = 0; ch < count; ++ch)
            fired |= quietLanes[ch] == 0 || quietLanes[2 + ch] == 0 ? 1 << ch : 0;
        const VinylLanes& tuned = eventCount > 0 ? events[eventCount - 1].lanes
                                                 : VinylLanes { seeds, noises[i], bodies.a1, bodies.a2, bodies.a3, bodies.k, Quad (0.0f) };
        Event& e = events[eventCount++];
        e.at = i;
        e.lanes = VinylLanes { seeds, noises[i], tuned.a1, tuned.a2, tuned.a3, tuned.k, Quad (0.0f) };
        events[eventCount].at = -1;
        redrawVinyl (e.lanes, before, fired, crackleChance, popChance, count);
        seeds = e.lanes.seeds;
        noises[i] = e.lanes.noise;
    };

    // Sample i ticks the bodies on its impulse (retuned where an event fell on it) and the
    // surface low-pass on the noise of sample i + 1, the high-pass on sample i.
    int e = 0;
    auto clicksOf = [&] (int i)
    {
        Quad impulse (0.0f);
        if (events[e].at == i) // past the last event, the guard below
        {
            const VinylLanes& tuned = events[e++].lanes;
            bodies.a1 = tuned.a1;
            bodies.a2 = tuned.a2;
            bodies.a3 = tuned.a3;
            bodies.k = tuned.k;
            impulse = tuned.impulse;
        }
        return bodies.bandpass (impulse) * weights;
    };
    auto emit = [&] (int i, const Quad& clicks)
    {
        const Quad noise = clicks + upperPair (clicks) + Quad (0.5f) * upperPair (surfaces.hp) * level;
        buffer[i] += lowerPair (noise * doseV * Quad (followGain[i]) * Quad (ratio[i]));
    };
    // Samples i and i + 1 at once, in the lower and the upper pair of lanes: the same
    // operations in each lane as `emit`, on half as many vectors.
    auto emitTwo = [&] (int i, const Quad& clicks, const Quad& hp, const Quad& nextClicks, const Quad& nextHp)
    {
        const Quad noise = lowPairs (clicks, nextClicks) + highPairs (clicks, nextClicks)
                         + Quad (0.5f) * highPairs (hp, nextHp) * level;
        const Quad out = noise * doseV * repeatedPairOf (followGain + i) * repeatedPairOf (ratio + i);
        buffer[i] += lowerPair (out);
        buffer[i + 1] += upperPair (out);
    };

    const int lead = std::min (kLead, numSamples);
    for (int j = 0; j < lead; ++j)
        drawNext (j);
    {
        const SvfOf<Quad> before = surfaces;
        surfaces.tick (lowPairs (noises[0], surfaces.lp));
        keepLanes (surfaces, before, upper); // the high-pass waits for its first input
    }

    const int last = numSamples - 1;
    auto step = [&] (int i)
    {
        const Quad clicks = clicksOf (i);
        surfaces.tick (lowPairs (noises[i + 1], surfaces.lp));
        emit (i, clicks);
    };
    // Two samples a pass, whose outputs share one emit; an odd one left goes alone.
    int i = 0;
    for (; i + 1 + lead < numSamples; i += 2)
    {
        drawNext (i + lead);
        const Quad clicks = clicksOf (i);
        surfaces.tick (lowPairs (noises[i + 1], surfaces.lp));
        const Quad hp = surfaces.hp;
        drawNext (i + 1 + lead);
        const Quad nextClicks = clicksOf (i + 1);
        surfaces.tick (lowPairs (noises[i + 2], surfaces.lp));
        emitTwo (i, clicks, hp, nextClicks, surfaces.hp);
    }
    for (; i + lead < numSamples; ++i)
    {
        drawNext (i + lead);
        step (i);
    }
    for (; i < last; ++i)
        step (i);
    {
        const Quad clicks = clicksOf (last);
        const SvfOf<Quad> before = surfaces;
        surfaces.tick (lowPairs (Quad (0.0f), surfaces.lp));
        keepLanes (surfaces, before, ~upper); // the low-pass has had the slice's last sample
        emit (last, clicks);
    }

    for (int ch = 0; ch < count; ++ch)
        channelSeed[ch] = lane (seeds, ch);
    for (int ch = 0; ch < count; ++ch)
    {
        crackleBody[ch] = laneOf (bodies, ch);
        popBody[ch] = laneOf (bodies, 2 + ch);
        surfaceLowpass[ch] = laneOf (surfaces, ch);
        surfaceHighpass[ch] = laneOf (surfaces, 2 + ch);
    }
}

void GrainStage::processChannel (int ch, float* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                                 const float* PLUMO_RESTRICT ratio, int numSamples)
{
    if (amount <= 0.0f)
        return; // clean: the air passes unchanged and no state moves
    processLanes (ch, 1, buffer, followGain, ratio, numSamples);
}

void GrainStage::processPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                              const float* PLUMO_RESTRICT ratio, int numChannels, int numSamples)
{
    if (amount <= 0.0f)
        return;
    processLanes (0, numChannels, buffer, followGain, ratio, numSamples);
}

void GrainStage::saturatePair (lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad& envelope, int numSamples) const
{
    Saturation shape = saturationOf (*this, envelope);
    const int whole = numSamples / 2;
    for (int p = 0; p < whole; ++p)
        pairs[p] = shape.two (pairs[p]);
    if ((numSamples & 1) != 0)
        pairs[whole] = shape.one (pairs[whole]);
    envelope = shape.env;
}

void GrainStage::gainPair (lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad* envelope,
                           lanes::Quad& dropState, lanes::Quad& levelState, lanes::Quad& chopState,
                           SvfOf<lanes::Quad>& toneState, int numSamples) const
{
    using namespace lanes;
    const Quad drop = dropState, level = levelState;

    // The drop and the level do not hang on the signal: a smoother whose next step gives
    // its value again, bit for bit, has come to rest, and as nothing else changes in the
    // slice every later step gives it again. A resting one holds for the slice; one
    // stepped although it rests keeps its value, so a pass that steps more than it must
    // gives the same bits.
    auto rests = [] (const Quad& x, const Quad& next)
    {
        return xsimd::all (xsimd::bitwise_cast<QuadInt> (x) == xsimd::bitwise_cast<QuadInt> (next));
    };
    const bool dropMoving = ! rests (drop, drop + (Quad (dropTarget) - drop) * Quad (dropSmooth));
    const bool levelMoving = ! rests (level, level + (Quad (levelTarget) - level) * Quad (levelSmooth));
    const int smoothers = dropMoving ? dropMoves | levelMoves : (levelMoving ? levelMoves : none);

    // The chop's phase c steps to fl (c + s). With s >= 0 that is never below c, and (below
    // 2) never more than 2^-24 above c + s. The steps of a pass, at most numSamples + 4 of
    // them, so stay below 1 (none wraps) while c0 + (numSamples + 4) (s + 2^-24) < 1 in each
    // channel's lanes (0 and 1, which the pass starts from; the test allows 2^-23 and takes
    // the sum in doubles), and none falls below c0: with c0 at or past the width, the
    // window stays closed. NaN fails the tests and leaves the wrapping pass.
    int chopKind = wrapping;
    if (chopDepth > 0.0f && chopStep >= 0.0f)
    {
        const double reach = (double) (numSamples + 4) * ((double) chopStep + 0x1p-23);
        const float c0[2] = { lane (chopState, 0), lane (chopState, 1) };
        if ((double) c0[0] + reach < 1.0 && (double) c0[1] + reach < 1.0)
            chopKind = c0[0] >= chopWidth && c0[1] >= chopWidth ? closed : steady;
    }

    // With the tone low-pass the pass reads its input from `pairs`. The curve goes in the
    // same pass, where its divisions fill the filter's waits, unless the chop leaves it too
    // many values for the registers: then it takes a pass of its own before.
    if (toneFilterOn && envelope != nullptr && chopDepth > 0.0f)
    {
        saturatePair (pairs, *envelope, numSamples);
        envelope = nullptr;
    }

    // Each kind of pass a function of its own, so that each loop's values get the
    // registers to themselves.
    auto run = [&] (auto tone, auto shape, auto moving, auto chop)
    {
        gainPass<decltype (tone)::value, decltype (moving)::value, decltype (shape)::value, decltype (chop)::value> (
            buffer, pairs, envelope, dropState, levelState, chopState, toneState, numSamples);
    };
    using Off = std::false_type;
    using On = std::true_type;
    using Wrapping = std::integral_constant<int, wrapping>;
    auto withSmoothers = [&] (auto tone, auto shape)
    {
        if (smoothers == (dropMoves | levelMoves))
            run (tone, shape, std::integral_constant<int, dropMoves | levelMoves> {}, Wrapping {});
        else if (smoothers == levelMoves)
            run (tone, shape, std::integral_constant<int, levelMoves> {}, Wrapping {});
        else
            run (tone, shape, std::integral_constant<int, none> {}, Wrapping {});
    };
    // With the chop, all of the gain's parts step (a resting smoother keeps its value),
    // which spares the code a pass for each combination.
    using Chopped = std::integral_constant<int, dropMoves | levelMoves | chopMoves>;
    auto withChop = [&] (auto tone, auto shape)
    {
        if (chopDepth <= 0.0f)
            withSmoothers (tone, shape);
        else if constexpr (decltype (tone)::value && ! decltype (shape)::value)
        {
            if (chopKind == closed)
                run (tone, shape, Chopped {}, std::integral_constant<int, closed> {});
            else if (chopKind == steady)
                run (tone, shape, Chopped {}, std::integral_constant<int, steady> {});
            else
                run (tone, shape, Chopped {}, Wrapping {});
        }
        else
            run (tone, shape, Chopped {}, Wrapping {});
    };
    if (toneFilterOn && envelope != nullptr)
        withSmoothers (On {}, On {}); // no chop here: it took the curve to a pass of its own
    else if (toneFilterOn)
        withChop (On {}, Off {});
    else if (envelope != nullptr)
        withChop (Off {}, On {});
    else
        withChop (Off {}, Off {});
}

// Two samples at a time: the smoothers and the chop phase step as pairs, and the gain they
// give (with the chop's division) takes both samples at once.
template <bool toneOn, int m, bool shaped, int chopKind>
void GrainStage::gainPass (lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad* envelope,
                           lanes::Quad& dropState, lanes::Quad& levelState, lanes::Quad& chopState,
                           SvfOf<lanes::Quad>& toneState, int numSamples) const
{
    using namespace lanes;
    constexpr bool dropOn = (m & dropMoves) != 0, levelOn = (m & levelMoves) != 0, chopOn = (m & chopMoves) != 0;
    const Quad dropTo (dropTarget), dropCoef (dropSmooth), levelTo (levelTarget), levelCoef (levelSmooth);
    const Quad gainScale (makeup), width (chopWidth), step (chopStep), depth (chopDepth);
    const Quad drop = dropState, level = levelState;
    PairSteps drops (drop, [&] (const Quad& d) { return d + (dropTo - d) * dropCoef; });
    PairSteps levels (level, [&] (const Quad& l) { return l + (levelTo - l) * levelCoef; });
    PairSteps chops (chopState, [&] (const Quad& c)
    {
        const Quad n = c + step;
        if constexpr (chopKind != wrapping)
            return n; // never 1 or more: n - 0 is n
        else
            return n - (bitsOf (n >= Quad (1.0f)) & Quad (1.0f)); // n - 0 is n
    });
    const Quad kept = Quad (1.0f) - drop, still = kept * level * gainScale;
    auto gains = [&]
    {
        Quad g = still;
        if constexpr (dropOn)
            g = (Quad (1.0f) - drops.now) * levels.now * gainScale;
        else if constexpr (levelOn)
            g = kept * levels.now * gainScale;
        if constexpr (chopOn && chopKind != closed)
        {
            const Quad c = chops.now;
            g = select (c < width, g * (Quad (1.0f) - (Quad (1.0f) - c / width) * depth), g);
        }
        return g;
    };
    // The steppers move on after each pair but the last, whose values are the state left.
    auto advance = [&]
    {
        if constexpr (chopOn)
            chops.advance();
        if constexpr (dropOn)
            drops.advance();
        if constexpr (levelOn)
            levels.advance();
    };
    const int whole = numSamples / 2;
    const bool oddTail = (numSamples & 1) != 0;
    const int units = whole + (oddTail ? 1 : 0);
    if (units == 0)
        return;
    SvfOf<Quad> tone = toneState;
    struct Unshaped {};
    std::conditional_t<shaped, Saturation, Unshaped> shape {};
    if constexpr (shaped)
        shape = saturationOf (*this, *envelope);
    int i = 0;
    if constexpr (toneOn)
    {
        // With the curve in the pass, it runs kAhead pairs ahead of the low-pass, in place:
        // its divisions then overlap the filter's steps, which wait on each other.
        constexpr int kAhead = shaped ? 4 : 0;
        if constexpr (shaped)
            for (int p = 0; p < std::min (kAhead, whole); ++p)
                pairs[p] = shape.two (pairs[p]);
        // Only the low-pass is read: the high-pass output is made once, for the last tick.
        auto lowpass = [&] (const Quad& x)
        {
            tone.tickWithoutHighpass (x);
            return tone.lp;
        };
        auto filter = [&] (int p)
        {
            const Quad x = pairs[p];
            const Quad g = gains();
            buffer[2 * p] = lowpass (lowerPair (x)) * lowerPair (g);
            buffer[2 * p + 1] = lowpass (upperPair (x)) * upperPair (g);
        };
        int p = 0;
        for (; p + std::max (kAhead, 1) < whole; ++p)
        {
            if constexpr (shaped)
                pairs[p + kAhead] = shape.two (pairs[p + kAhead]);
            filter (p);
            advance();
        }
        for (; p < whole; ++p)
        {
            filter (p);
            if (p + 1 < units)
                advance();
        }
        if (! oddTail)
            tone.makeHighpass (upperPair (pairs[whole - 1]));
        i = 2 * whole;
    }
    else
    {
        for (; i + 1 < numSamples; i += 2)
        {
            const Quad g = gains();
            if constexpr (shaped)
            {
                const Quad out = shape.two (buffer + i) * g;
                buffer[i] = lowerPair (out);
                buffer[i + 1] = upperPair (out);
            }
            else
            {
                buffer[i] *= lowerPair (g);
                buffer[i + 1] *= upperPair (g);
            }
            if (i + 2 < numSamples)
                advance();
        }
    }
    if (oddTail)
    {
        Quad x = toneOn ? pairs[i / 2] : buffer[i];
        if constexpr (shaped)
            x = shape.one (x);
        buffer[i] = (toneOn ? tone.lowpass (x) : x) * lowerPair (gains());
    }
    toneState = tone;
    if constexpr (shaped)
        *envelope = shape.env;
    if constexpr (dropOn)
        dropState = drops.lastTaken (oddTail);
    if constexpr (levelOn)
        levelState = levels.lastTaken (oddTail);
    if constexpr (chopOn)
        chopState = chops.lastTaken (oddTail);
}

template <typename V>
void GrainStage::processLanes (int first, int count, V* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                               const float* PLUMO_RESTRICT ratio, int numSamples)
{
    using namespace lanes;
    constexpr int kLanes = sizeof (V) / sizeof (float);

    // The channels' state lives in locals for the slice.
    float* lines[2] = { comb[first].data(), comb[count > 1 ? 1 : first].data() };
    int writes[2] = { combWrite[first], combWrite[count > 1 ? 1 : first] };
    V delay = channelsOf<V> (combDelaySmoothed, first, count);
    const V delayTarget = channelsOf<V> (combDelay, first, count);
    V env = channelsOf<V> (satEnv, first, count);
    V drop = channelsOf<V> (dropSmoothed, first, count), level = channelsOf<V> (levelSmoothed, first, count);
    V chop = channelsOf<V> (chopPhase, first, count);
    SvfOf<V> tone = channelsOf<V> (toneLowpass, first, count);

    // Block settings as locals: the comb line is plain float memory, so the compiler would
    // otherwise reload every member after each write to it.
    const bool isCloud = type == cloud, isVinyl = type == vinyl;
    const V mix = combMix, norm = combNorm, smooth = combSmooth;
    const float sat = satMix;
    const V satV = sat, attack = satAttack, release = satRelease;
    const V halfDrive = drive * 0.5f;
    const V inverseHalfDrive = 1.0f / (drive * 0.5f);
    const bool toneOn = toneFilterOn;
    const V dropTo = dropTarget, dropCoef = dropSmooth, levelTo = levelTarget, levelCoef = levelSmooth;
    const V gainScale = makeup, width = chopWidth, step = chopStep;
    const float depth = chopDepth;
    const V depthV = depth;
    const float vinylDose = std::min (1.5f * amount, 1.0f) * 4.0f * crackleGain;
    constexpr int mask = kCombSize - 1;

    // Stage by stage over the slice: each stage's state only depends on its own past and on
    // the stage before it at the same sample, and short loops let the divisions of many
    // samples overlap.
    if (isCloud)
    {
        if constexpr (std::is_same_v<V, Quad>)
            cloudPair (buffer, ratio, count, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                buffer[i] = cloudGrains (first, buffer[i], ratio[i]);
    }

    if constexpr (std::is_same_v<V, Quad>)
    {
        // The lanes' comb runs with the passes after it, below.
    }
    else if (combMix > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const V b = buffer[i];
            delay += (delayTarget - delay) * smooth;
            const V d = clampOf (delay, V (2.0f), V (2040.0f));
            // The reads gather from each channel's own line, lane by lane.
            alignas (16) float bl[kLanes], dl[kLanes];
            storeLanes (bl, b);
            storeLanes (dl, d);
            float tl[2] = {}, y0[2] = {}, y1[2] = {}, y2[2] = {}, y3[2] = {};
            for (int c = 0; c < std::min (kLanes, 2); ++c)
            {
                const int lc = c < count ? c : 0;
                float* const line = lines[lc];
                const int write = writes[lc];
                if (c < count)
                    line[write] = bl[c];
                const float pos = (float) write - dl[c];
                const int i1 = floorToInt (pos);
                tl[c] = pos - (float) i1;
                y0[c] = line[(i1 - 1) & mask];
                y1[c] = line[i1 & mask];
                y2[c] = line[(i1 + 1) & mask];
                y3[c] = line[(i1 + 2) & mask];
            }
            for (int c = 0; c < count; ++c)
                writes[c] = (writes[c] + 1) & mask;
            const V read = cubicHermite (fromChannels<V> (y0[0], y0[1]), fromChannels<V> (y1[0], y1[1]), fromChannels<V> (y2[0], y2[1]),
                                         fromChannels<V> (y3[0], y3[1]), fromChannels<V> (tl[0], tl[1]));
            buffer[i] = (read * mix + b) * norm;
        }
    }

    auto follow = [&] (const V& b)
    {
        const V ab = absOf (b);
        env += (ab - env) * select (env < ab, attack, release);
        return maxOf (V (1e-6f), env);
    };
    auto saturate = [&] (const V& b, const V& e) { return saturateOf (b, e, halfDrive, inverseHalfDrive, satV); };
    auto gain = [&]
    {
        drop += (dropTo - drop) * dropCoef;
        level += (levelTo - level) * levelCoef;
        V g = (V (1.0f) - drop) * level * gainScale;
        if (depth > 0.0f)
        {
            chop += step;
            chop = select (chop >= V (1.0f), chop - V (1.0f), chop);
            g = select (chop < width, g * (V (1.0f) - (V (1.0f) - chop / width) * depthV), g);
        }
        return g;
    };

    if constexpr (std::is_same_v<V, Quad>)
    {
        // The gain's pass saturates first itself, which spares the buffer's store and
        // reload between the two; with the tone low-pass, the curve's divisions fill the
        // filter's waits.
        const bool saturated = sat > 0.0f;
        if (toneOn)
        {
            // The comb's output, as sample pairs, straight into the pass that saturates,
            // filters and applies the gain, a block at a time.
            for (int start = 0; start < numSamples; start += kBlock)
            {
                const int n = std::min (kBlock, numSamples - start);
                Quad* const part = buffer + start;
                Quad pairs[kBlock / 2];
                if (combMix > 0.0f)
                    combPair (lines, writes, delay, delayTarget, mix, norm, smooth, part, pairs, count, n);
                else
                    for (int p = 0; 2 * p < n; ++p)
                        pairs[p] = lowPairs (part[2 * p], part[std::min (2 * p + 1, n - 1)]);
                gainPair (part, pairs, saturated ? &env : nullptr, drop, level, chop, tone, n);
            }
        }
        else
        {
            if (combMix > 0.0f)
                combPair (lines, writes, delay, delayTarget, mix, norm, smooth, buffer, nullptr, count, numSamples);
            gainPair (buffer, nullptr, saturated ? &env : nullptr, drop, level, chop, tone, numSamples);
        }
    }
    else
    {
        if (sat > 0.0f)
            for (int i = 0; i < numSamples; ++i)
            {
                const V b = buffer[i];
                buffer[i] = saturate (b, follow (b));
            }

        if (toneOn)
            for (int i = 0; i < numSamples; ++i)
                buffer[i] = tone.lowpass (buffer[i]);

        for (int i = 0; i < numSamples; ++i)
            buffer[i] *= gain();
    }

    if (isVinyl)
    {
        if constexpr (std::is_same_v<V, Quad>)
            vinylPair (buffer, followGain, ratio, vinylDose, count, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                buffer[i] += vinylNoise (first) * vinylDose * followGain[i] * ratio[i];
    }

    combWrite[first] = writes[0];
    if (count > 1)
        combWrite[1] = writes[1];
    storeChannels (delay, combDelaySmoothed, first, count);
    storeChannels (env, satEnv, first, count);
    storeChannels (drop, dropSmoothed, first, count);
    storeChannels (level, levelSmoothed, first, count);
    storeChannels (chop, chopPhase, first, count);
    storeChannels (tone, toneLowpass, first, count);
}
