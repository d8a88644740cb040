#include "engine/Grain.h"

#include <algorithm>
#include <cmath>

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
} // namespace

void GrainStage::prepare (double rate)
{
    sampleRate = rate;

    for (int ch = 0; ch < 2; ++ch)
    {
        comb[ch].assign (kCombSize, 0.0f);
        cloudBuffer[ch].assign (kCloudSize, 0.0f);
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

    const int L = grainLength;
    const float sr = (float) sampleRate;
    float total = 0.0f;

    for (int k = 0; k < 3; ++k)
    {
        const int sum = 2 * L * k;
        for (int j = 0; j < 2; ++j)
        {
            auto& g = grains[ch][2 * k + j];
            if (g.countdown < 1)
            {
                // The first grains are staggered by L / 6 so the cloud starts evenly.
                g.length = L;
                if (g.started)
                    g.countdown = L;
                else
                    g.countdown = j == 0 ? L - sum / 6 : L - (L + sum) / 6;
                g.started = true;

                const float u = randUnipolar (nextRandom (channelSeed[ch]));
                g.rate = u < 0.45f ? 1.0f : (u < 0.7f ? 2.0f : (u < 0.85f ? 0.5f : -1.0f));
                const float v = randUnipolar (nextRandom (channelSeed[ch]));
                // Forward grains start far enough back not to overtake the write position.
                g.readPos = (float) w - (0.056f * v + 0.004f) * sr - (g.rate > 0.0f ? (float) L * g.rate : 0.0f);
                g.gain = std::abs (g.rate) == 1.0f ? 1.0f : 1.5f;
            }

            const int c = g.countdown;
            const int i0 = floorToInt (g.readPos);
            const float frac = g.readPos - (float) i0;
            const float a = buffer[(size_t) (i0 & (kCloudSize - 1))];
            const float b = buffer[(size_t) ((i0 + 1) & (kCloudSize - 1))];
            const float sample = a + (b - a) * frac;
            g.readPos += g.rate;
            g.countdown = c - 1;
            const float p = 1.0f - (float) c / (float) g.length;
            const float win = 4.0f * p * (1.0f - p);
            total += sample * (0.225f * win + 0.775f) * win * g.gain;
        }
    }

    // Equal-power crossfade from the direct air to the grain cloud.
    const float m = std::min (1.4f * amount, 1.0f);
    return std::sqrt (1.0f - m) * input + std::sqrt (m) * total * 0.57735026f * 1.3f * ratio; // 1 / sqrt(3)
}

float GrainStage::vinylNoise (int ch)
{
    uint32_t& state = channelSeed[ch];
    const float sr = (float) sampleRate;

    const uint32_t s = nextRandom (state);
    if (crackleRate / sr > randUnipolar (s))
    {
        const uint32_t h = nextRandom (state);
        const uint32_t signDraw = nextRandom (state);
        // Mostly small crackles; the largest, for draws near 0, reach about 1.38.
        crackleImpulse[ch] = std::min (1.6f, 0.05f / std::pow (randUnipolar (h) + 0.012f, 0.75f))
                           * (randBipolar (signDraw) > 0.0f ? 1.0f : -1.0f);
        const uint32_t f = nextRandom (state);
        const uint32_t g = nextRandom (state);
        crackleBody[ch].set (randUnipolar (g) * 4200.0f + 1900.0f, randUnipolar (f) + 1.1f, sampleRate);
    }

    const uint32_t r = nextRandom (state);
    uint32_t t = r;
    nextRandom (t); // the sign is read one step ahead without consuming it
    const float sign = randBipolar (t) > 0.0f ? 1.0f : -1.0f;
    if (popRate / sr > randUnipolar (r))
    {
        state = t;
        const uint32_t first = nextRandom (state);
        const uint32_t second = nextRandom (state);
        popImpulse[ch] = (randUnipolar (first) + 1.2f) * sign;
        popBody[ch].set (randUnipolar (second) * 700.0f + 700.0f, 0.9f, sampleRate);
    }

    const float crackle = crackleBody[ch].bandpass (crackleImpulse[ch]);
    const float pop = popBody[ch].bandpass (popImpulse[ch]);
    crackleImpulse[ch] = popImpulse[ch] = 0.0f;

    const float surface = surfaceHighpass[ch].highpass (surfaceLowpass[ch].lowpass (randBipolar (nextRandom (state))));
    return 7.0f * crackle + 5.0f * pop + 0.5f * surface * surfaceLevel;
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
        eachChannel (buffer, first, count, numSamples, [&] (int ch, float* b)
        {
            for (int i = 0; i < numSamples; ++i)
                b[i] = cloudGrains (ch, b[i], ratio[i]);
        });

    if (combMix > 0.0f)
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

    if (sat > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const V b = buffer[i];
            const V ab = absOf (b);
            env += (ab - env) * select (env < ab, attack, release);
            const V e = maxOf (V (1e-6f), env);
            // The +0.25 bias makes the curve asymmetric; 0.24546485 is the curve's value
            // at the bias, removed so silence stays silent, and 0.93974704 its span.
            const V d = clampOf (halfDrive * b / e + V (0.25f), V (-3.0f), V (3.0f));
            const V curve = ((d * d + V (27.0f)) * d / (V (9.0f) * d * d + V (27.0f)) - V (0.24546485f)) * V (1.0f / 0.93974704f) * e * inverseHalfDrive;
            buffer[i] = b + (curve - b) * satV;
        }
    }

    if (toneOn)
        for (int i = 0; i < numSamples; ++i)
            buffer[i] = tone.lowpass (buffer[i]);

    for (int i = 0; i < numSamples; ++i)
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
        buffer[i] *= g;
    }

    if (isVinyl)
        eachChannel (buffer, first, count, numSamples, [&] (int ch, float* b)
        {
            for (int i = 0; i < numSamples; ++i)
                b[i] += vinylNoise (ch) * vinylDose * followGain[i] * ratio[i];
        });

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
