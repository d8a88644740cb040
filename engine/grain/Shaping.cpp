// What every medium but the cloud passes through after its comb: the saturation with its
// follower, the tone low-pass, and the gain of the drop, the level and the vhs chop.
#include "engine/grain/GrainParts.h"

#include <type_traits>

using namespace grain;

namespace
{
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
} // namespace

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
