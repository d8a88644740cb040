// What every medium but the cloud passes through after its comb: the saturation with its
// follower, the tone low-pass, and the gain of the drop, the level and the vhs chop.
#include "engine/grain/GainSteps.h"

#include <type_traits>

using namespace grain;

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
    const int smoothers = movingSmoothers (*this, dropState, levelState);

    // Nothing moves and the gain is exactly 1 (the cloud's): each sample, a finite value,
    // would be multiplied by 1, which gives its own bits, and no state would change.
    if (smoothers == none && envelope == nullptr && ! toneFilterOn && chopDepth <= 0.0f
        && xsimd::all ((Quad (1.0f) - dropState) * levelState * Quad (makeup) == Quad (1.0f)))
        return;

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
    const int whole = numSamples / 2;
    const bool oddTail = (numSamples & 1) != 0;
    const int units = whole + (oddTail ? 1 : 0);
    if (units == 0)
        return;
    GainSteps<m, shaped, chopKind> steps (*this, dropState, levelState, chopState, envelope);
    auto& shape = steps.shape;
    SvfOf<Quad> tone = toneState;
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
            const Quad g = steps.gains();
            buffer[2 * p] = lowpass (lowerPair (x)) * lowerPair (g);
            buffer[2 * p + 1] = lowpass (upperPair (x)) * upperPair (g);
        };
        int p = 0;
        for (; p + std::max (kAhead, 1) < whole; ++p)
        {
            if constexpr (shaped)
                pairs[p + kAhead] = shape.two (pairs[p + kAhead]);
            filter (p);
            steps.advance();
        }
        for (; p < whole; ++p)
        {
            filter (p);
            if (p + 1 < units)
                steps.advance();
        }
        if (! oddTail)
            tone.makeHighpass (upperPair (pairs[whole - 1]));
        i = 2 * whole;
    }
    else
    {
        for (; i + 1 < numSamples; i += 2)
            steps.pair (buffer, i, i + 2 < numSamples);
    }
    if (oddTail)
    {
        if constexpr (toneOn)
        {
            Quad x = pairs[i / 2];
            if constexpr (shaped)
                x = shape.one (x);
            buffer[i] = tone.lowpass (x) * lowerPair (steps.gains());
        }
        else
        {
            steps.one (buffer, i);
        }
    }
    toneState = tone;
    steps.store (envelope, dropState, levelState, chopState, oddTail);
}
