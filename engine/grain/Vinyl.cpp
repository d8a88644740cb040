// The vinyl surface: crackles and pops ringing through their bodies, and the turning
// surface noise, one by one or in lanes.
#include "engine/grain/GainSteps.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using namespace grain;

namespace
{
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

// The vinyl's pass on its own: no gain steps.
struct NoGain
{
    void pair (lanes::Quad*, int, bool) {}
    void one (lanes::Quad*, int) {}
};
} // namespace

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

void GrainStage::vinylPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                            const float* PLUMO_RESTRICT ratio, float dose, int count, int numSamples)
{
    // The draws of a stretch are kept for its filters: a longer pass goes as stretches of
    // that length, each ending and starting the surface chain as a slice does.
    NoGain noGain;
    for (; numSamples > kVinylRun; numSamples -= kVinylRun, buffer += kVinylRun, followGain += kVinylRun, ratio += kVinylRun)
        vinylRun (buffer, followGain, ratio, dose, count, kVinylRun, noGain);
    vinylRun (buffer, followGain, ratio, dose, count, numSamples, noGain);
}

void GrainStage::gainVinylPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                                const float* PLUMO_RESTRICT ratio, lanes::Quad* envelope, lanes::Quad& drop,
                                lanes::Quad& level, lanes::Quad& chop, float dose, int count, int numSamples)
{
    auto run = [&] (auto moving, auto shaped)
    {
        GainSteps<decltype (moving)::value, decltype (shaped)::value, wrapping> steps (*this, drop, level, chop, envelope);
        vinylRun (buffer, followGain, ratio, dose, count, numSamples, steps);
        steps.store (envelope, drop, level, chop, (numSamples & 1) != 0);
    };
    auto withShape = [&] (auto moving)
    {
        if (envelope != nullptr)
            run (moving, std::true_type {});
        else
            run (moving, std::false_type {});
    };
    const int smoothers = movingSmoothers (*this, drop, level);
    if (smoothers == (dropMoves | levelMoves))
        withShape (std::integral_constant<int, dropMoves | levelMoves> {});
    else if (smoothers == levelMoves)
        withShape (std::integral_constant<int, levelMoves> {});
    else
        withShape (std::integral_constant<int, none> {});
}

template <typename Gain>
void GrainStage::vinylRun (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                           const float* PLUMO_RESTRICT ratio, float dose, int count, int numSamples, Gain& gainState)
{
    using namespace lanes;
    constexpr int kStretch = kVinylRun;
    if (numSamples <= 0)
        return;
    // The gain's steps in a local for the pass: behind the reference, the stores to the
    // buffer would send their state through memory at every pair, in the follower's chain.
    Gain gain = gainState;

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
    // The seeds step in the processor's integer registers, one channel each: their chain of
    // dependent steps, three to a sample, sets the pace of the pass, and there it neither
    // waits for the filters' arithmetic nor holds it up. Each step is the one-lane form's.
    uint32_t seedLeft = channelSeed[0], seedRight = channelSeed[second];
    const int32_t crackleTop = highestFiringDraw (crackleChance), popTop = highestFiringDraw (popChance);

    // One sample's draws of both channels, the surface noise as a channel pair. A quiet
    // sample takes three draws in every channel; a crackle or a pop takes more, so a sample
    // where one fires is drawn again in its channel, and the bodies of that channel are
    // retuned for it: the event holds the bodies' coefficients and impulses from that
    // sample on. A draw s fires when s >> 8 is at most its top (highestFiringDraw).
    auto drawNext = [&] (int i)
    {
        const uint32_t beforeLeft = seedLeft, beforeRight = seedRight;
        const uint32_t crackleLeft = nextRandom (seedLeft), crackleRight = nextRandom (seedRight);
        const uint32_t popLeft = nextRandom (seedLeft), popRight = nextRandom (seedRight);
        const uint32_t noiseLeft = nextRandom (seedLeft), noiseRight = nextRandom (seedRight);
        noises[i] = bipolarOf (pair (noiseLeft, noiseRight));
        auto fires = [] (uint32_t draw, int32_t top) { return (int32_t) (draw >> 8) <= top; };
        const bool left = fires (crackleLeft, crackleTop) || fires (popLeft, popTop);
        const bool right = fires (crackleRight, crackleTop) || fires (popRight, popTop);
        if (! (left || right))
            return;

        // Out of line, on the event's own record. The bodies' coefficients are as the last
        // event left them (the filters, running behind, may not have reached it yet).
        const int fired = (left ? 1 : 0) | (right && count > 1 ? 2 : 0);
        const QuadSeed seeds = pair (seedLeft, seedRight);
        const VinylLanes& tuned = eventCount > 0 ? events[eventCount - 1].lanes
                                                 : VinylLanes { seeds, noises[i], bodies.a1, bodies.a2, bodies.a3, bodies.k, Quad (0.0f) };
        Event& e = events[eventCount++];
        e.at = i;
        e.lanes = VinylLanes { seeds, noises[i], tuned.a1, tuned.a2, tuned.a3, tuned.k, Quad (0.0f) };
        events[eventCount].at = -1;
        redrawVinyl (e.lanes, pair (beforeLeft, beforeRight), fired, crackleChance, popChance, count);
        seedLeft = lane (e.lanes.seeds, 0);
        seedRight = lane (e.lanes.seeds, 1);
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
    // The gain's steps take each sample pair before its first sample gets its noise.
    auto emit = [&] (int i, const Quad& clicks)
    {
        if ((i & 1) == 0)
        {
            if (i + 1 < numSamples)
                gain.pair (buffer, i, i + 2 < numSamples);
            else
                gain.one (buffer, i);
        }
        const Quad noise = clicks + upperPair (clicks) + Quad (0.5f) * upperPair (surfaces.hp) * level;
        buffer[i] += lowerPair (noise * doseV * Quad (followGain[i]) * Quad (ratio[i]));
    };
    // Samples i and i + 1 at once, in the lower and the upper pair of lanes: the same
    // operations in each lane as `emit`, on half as many vectors.
    auto emitTwo = [&] (int i, const Quad& clicks, const Quad& hp, const Quad& nextClicks, const Quad& nextHp)
    {
        gain.pair (buffer, i, i + 2 < numSamples);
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

    gainState = gain;
    channelSeed[0] = seedLeft;
    if (count > 1)
        channelSeed[1] = seedRight;
    for (int ch = 0; ch < count; ++ch)
    {
        crackleBody[ch] = laneOf (bodies, ch);
        popBody[ch] = laneOf (bodies, 2 + ch);
        surfaceLowpass[ch] = laneOf (surfaces, ch);
        surfaceHighpass[ch] = laneOf (surfaces, 2 + ch);
    }
}
