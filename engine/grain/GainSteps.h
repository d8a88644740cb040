#pragma once

// The gain's steps on the channel pair, two samples at a time: the saturation with its
// follower, and the gain of the drop, the level and the vhs chop. The gain pass runs them
// on its own; the vinyl runs them inside its own pass, where they fill the waits of its
// random draws and filters (they hang on nothing the vinyl computes). For the grain files
// only.

#include "engine/grain/GrainParts.h"

namespace grain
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

inline Saturation saturationOf (const GrainStage& stage, const lanes::Quad& envelope)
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

// The drop and the level do not hang on the signal: a smoother whose next step gives its
// value again, bit for bit, has come to rest, and as nothing else changes in the slice
// every later step gives it again. A resting one holds for the slice; one stepped although
// it rests keeps its value, so a pass that steps more than it must gives the same bits.
inline int movingSmoothers (const GrainStage& stage, const lanes::Quad& drop, const lanes::Quad& level)
{
    using namespace lanes;
    auto rests = [] (const Quad& x, const Quad& next)
    {
        return xsimd::all (xsimd::bitwise_cast<QuadInt> (x) == xsimd::bitwise_cast<QuadInt> (next));
    };
    const bool dropMoving = ! rests (drop, drop + (Quad (stage.dropTarget) - drop) * Quad (stage.dropSmooth));
    const bool levelMoving = ! rests (level, level + (Quad (stage.levelTarget) - level) * Quad (stage.levelSmooth));
    return dropMoving ? dropMoves | levelMoves : (levelMoving ? levelMoves : none);
}

// One smoother's step toward its target.
struct SmootherStep
{
    lanes::Quad to, coef;
    lanes::Quad operator() (const lanes::Quad& x) const { return x + (to - x) * coef; }
};

// The chop phase's step, wrapping at 1 where it may.
template <int chopKind>
struct ChopStep
{
    lanes::Quad step;
    lanes::Quad operator() (const lanes::Quad& c) const
    {
        using namespace lanes;
        const Quad n = c + step;
        if constexpr (chopKind != wrapping)
            return n; // never 1 or more: n - 0 is n
        else
            return n - (bitsOf (n >= Quad (1.0f)) & Quad (1.0f)); // n - 0 is n
    }
};

// The smoothers and the chop phase step as pairs, and the gain they give (with the chop's
// division) takes both samples at once. `moving` says which parts move (Moving), `shaped`
// whether the curve comes first.
template <int moving, bool shaped, int chopKind>
struct GainSteps
{
    static constexpr bool dropOn = (moving & dropMoves) != 0, levelOn = (moving & levelMoves) != 0,
                          chopOn = (moving & chopMoves) != 0;
    struct Unshaped
    {
    };

    lanes::Quad gainScale, width, depth, kept, still;
    PairSteps<SmootherStep> drops, levels;
    PairSteps<ChopStep<chopKind>> chops;
    std::conditional_t<shaped, Saturation, Unshaped> shape {};

    GainSteps (const GrainStage& stage, const lanes::Quad& drop, const lanes::Quad& level, const lanes::Quad& chop,
               const lanes::Quad* envelope)
        : gainScale (stage.makeup), width (stage.chopWidth), depth (stage.chopDepth), kept (lanes::Quad (1.0f) - drop),
          still (kept * level * gainScale),
          drops (drop, SmootherStep { lanes::Quad (stage.dropTarget), lanes::Quad (stage.dropSmooth) }),
          levels (level, SmootherStep { lanes::Quad (stage.levelTarget), lanes::Quad (stage.levelSmooth) }),
          chops (chop, ChopStep<chopKind> { lanes::Quad (stage.chopStep) })
    {
        if constexpr (shaped)
            shape = saturationOf (stage, *envelope);
    }

    // The gain of the pair taken now.
    lanes::Quad gains() const
    {
        using namespace lanes;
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
    }

    // The steppers move on after each pair but the last, whose values are the state left.
    void advance()
    {
        if constexpr (chopOn)
            chops.advance();
        if constexpr (dropOn)
            drops.advance();
        if constexpr (levelOn)
            levels.advance();
    }

    // Samples i and i + 1 of `buffer` in place, without the tone low-pass; `more` where
    // another pair or an odd sample follows.
    void pair (lanes::Quad* PLUMO_RESTRICT buffer, int i, bool more)
    {
        using namespace lanes;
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
        if (more)
            advance();
    }

    // The odd sample i that ends the slice, in place, without the tone low-pass.
    void one (lanes::Quad* PLUMO_RESTRICT buffer, int i)
    {
        lanes::Quad x = buffer[i];
        if constexpr (shaped)
            x = shape.one (x);
        buffer[i] = x * lanes::lowerPair (gains());
    }

    // The state the slice leaves, after `oddTail` (whether an odd sample ended it).
    void store (lanes::Quad* envelope, lanes::Quad& drop, lanes::Quad& level, lanes::Quad& chop, bool oddTail) const
    {
        if constexpr (shaped)
            *envelope = shape.env;
        if constexpr (dropOn)
            drop = drops.lastTaken (oddTail);
        if constexpr (levelOn)
            level = levels.lastTaken (oddTail);
        if constexpr (chopOn)
            chop = chops.lastTaken (oddTail);
    }
};
} // namespace grain
